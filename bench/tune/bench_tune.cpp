// Prints how long the speaker design takes from two drivers' responses at twelve points per
// octave (goal: at most 2 s), and how the sum it predicts compares with the best of a random
// multi-start search over the same crossover parameters (each way's type and continuous
// frequency, the High way's polarity, each way's gain), the design's bands kept: the design's RMS
// over the reference's (goal: at most 1.0). The drivers are the acoustic virtual speaker's with
// the faults a tuning must find.
//
// Usage: bench_tune [RANDOM_STARTS]   (default 3000)

#include "acousticmodel.h"
#include "faultydrivers.h"
#include "prediction.h"
#include "tunedesign.h"

#include <QElapsedTimer>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>

namespace {

struct Case {
    const char* name;
    AcousticSetup setup;
};

// A driver's response at twelve points per octave.
FreqResponse AtTwelfths(const FreqResponse& driver) {
    return InterpolateResponse(driver, LogFrequencyGrid(20.0, 20000.0, 12));
}

// The RMS of the predicted sum of mode from the design's target, the level taken out.
double Rms(const CData& mode, const FreqResponse& high, const FreqResponse& low,
           const TuneDesign& d) {
    const std::vector<Complex> h = InterpolateResponse(high, d.freq).value;
    const std::vector<Complex> l = InterpolateResponse(low, d.freq).value;
    const std::vector<Complex> ch = ChainResponse(mode, CH_HIGH, d.freq);
    const std::vector<Complex> cl = ChainResponse(mode, CH_LOW, d.freq);
    const std::vector<double> w = LogFrequencyWeights(d.freq, d.freq.front(), d.freq.back());
    std::vector<double> dev(d.freq.size());
    double mean = 0.0, sw = 0.0;
    for (size_t i = 0; i < dev.size(); ++i) {
        dev[i] = LevelDb(ch[i] * h[i] + cl[i] * l[i]) - d.targetDb[i];
        mean += w[i] * dev[i];
        sw += w[i];
    }
    mean /= sw;
    double s = 0.0;
    for (size_t i = 0; i < dev.size(); ++i)
        s += w[i] * (dev[i] - mean) * (dev[i] - mean);
    return std::sqrt(s / sw);
}

} // namespace

int main(int argc, char** argv) {
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3000;
    std::vector<Case> cases;
    cases.push_back({"default drivers", DefaultAcousticSetup()});
    AcousticSetup s = DefaultAcousticSetup();
    s.lowDriver = WithPeak(s.lowDriver, 900.0, 6.0, 4.0);
    s.highDriver = WithPeak(s.highDriver, 5000.0, -5.0, 3.0);
    s.highDelayMs = 0.2;
    cases.push_back({"peaky woofer, tweeter with a dip 0.2 ms behind", s});
    cases.push_back({"woofer reversed, tweeter 4 dB hot 0.3 ms behind", MiswiredSpeaker(0.0)});

    std::mt19937 rng(1);
    const std::array<int, 4> hpTypes = {XO_HP_BW12, XO_HP_BW24, XO_HP_BW36, XO_HP_BW48};
    const std::array<int, 4> lpTypes = {XO_LP_BW12, XO_LP_BW24, XO_LP_BW36, XO_LP_BW48};
    double worstTime = 0.0, worstRatio = 0.0;
    for (const Case& c : cases) {
        const FreqResponse high = Placed(AtTwelfths(c.setup.highDriver), c.setup.highGainDb,
                                         c.setup.highDelayMs, c.setup.reverseHigh);
        const FreqResponse low = Placed(AtTwelfths(c.setup.lowDriver), c.setup.lowGainDb,
                                        c.setup.lowDelayMs, c.setup.reverseLow);
        QElapsedTimer timer;
        timer.start();
        const TuneDesign d = DesignSpeaker(CData(), high, low, TuneOptions());
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!d.error.empty()) {
            std::fprintf(stderr, "bench_tune: %s: %s\n", c.name, d.error.c_str());
            return 1;
        }
        const double ours = Rms(d.mode, high, low, d);
        // The reference: random crossovers around the design's, the design's bands kept.
        const double centre = std::sqrt(double(d.mode.GetCrossover(CH_HIGH, 0).freq) *
                                        double(d.mode.GetCrossover(CH_LOW, 1).freq));
        std::uniform_real_distribution<double> octaves(-1.5, 1.5), gain(-6.0, 0.0);
        std::uniform_int_distribution<int> type(0, 3), sign(0, 1);
        double reference = HUGE_VAL;
        for (int k = 0; k < starts; ++k) {
            CData m = d.mode;
            m.SetCrossover(CH_HIGH, 0, hpTypes[size_t(type(rng))],
                           uint32_t(std::round(centre * std::exp2(octaves(rng)))));
            m.SetCrossover(CH_LOW, 1, lpTypes[size_t(type(rng))],
                           uint32_t(std::round(centre * std::exp2(octaves(rng)))));
            m.SetFlag(FLAG_INVERT_HIGH, sign(rng));
            m.SetGain(CH_HIGH, float(std::round(gain(rng) * 10.0) / 10.0));
            m.SetGain(CH_LOW, float(std::round(gain(rng) * 10.0) / 10.0));
            reference = std::min(reference, Rms(m, high, low, d));
        }
        worstTime = std::max(worstTime, seconds);
        worstRatio = std::max(worstRatio, ours / reference);
        std::printf("%s: design %.2f s, rms %.3f dB (before %.2f dB), in phase within %.2f dB; "
                    "best of %d random crossovers %.3f dB; ratio %.2f\n",
                    c.name, seconds, ours, d.before.rms, d.phaseErrorDb, starts, reference,
                    ours / reference);
    }
    std::printf("slowest design %.2f s (goal: at most 2 s); largest ratio to the reference %.2f "
                "(goal: at most 1.0)\n",
                worstTime, worstRatio);
    return 0;
}
