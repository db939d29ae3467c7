#include "tunedesign.h"

#include "message.h"
#include "paramtable.h"
#include "prediction.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The grid the sum is judged on, and the one the crossover frequencies are chosen from.
constexpr int kDesignPointsPerOctave = 24;
constexpr int kCrossoverPointsPerOctave = 12;
// How far apart the two ways' crossover frequencies may lie, in octaves.
constexpr double kCrossoverSpreadOctaves = 0.5;
// Where both ways count (within this many dB of each other) the sum must lie within
// kInPhaseDb of the ways' power sum; a candidate beyond costs more than any that is not.
constexpr double kBothWaysDb = 6.0;
constexpr double kInPhaseDb = 1.0;
constexpr double kOutOfPhaseCost = 1e6;
// The offsets the alignment tries.
constexpr double kAlignCoarseMs = 0.025;
constexpr double kAlignStepMs = 0.001;

constexpr std::array<int, 4> kHighPass = {XO_HP_BW12, XO_HP_BW24, XO_HP_BW36, XO_HP_BW48};
constexpr std::array<int, 4> kLowPass = {XO_LP_BW12, XO_LP_BW24, XO_LP_BW36, XO_LP_BW48};

double WeightedMean(const std::vector<double>& v, const std::vector<double>& w, size_t from,
                    size_t to) {
    double s = 0.0, sw = 0.0;
    for (size_t i = from; i < to; ++i) {
        s += w[i] * v[i];
        sw += w[i];
    }
    return sw > 0.0 ? s / sw : 0.0;
}

// RMS and largest deviation of levels from target (weighted); relative: after the mean
// difference is taken out.
EqFitError Deviation(const std::vector<double>& levels, const std::vector<double>& target,
                     const std::vector<double>& weight, bool relative) {
    std::vector<double> d(levels.size());
    for (size_t i = 0; i < d.size(); ++i)
        d[i] = levels[i] - target[i];
    const double mean = relative ? WeightedMean(d, weight, 0, d.size()) : 0.0;
    EqFitError e;
    double s = 0.0, sw = 0.0;
    for (size_t i = 0; i < d.size(); ++i) {
        const double x = d[i] - mean;
        s += weight[i] * x * x;
        sw += weight[i];
        e.max = std::max(e.max, std::abs(x));
    }
    e.rms = sw > 0.0 ? std::sqrt(s / sw) : 0.0;
    return e;
}

// The largest distance of the sum from the ways' power sum where both count, dB.
double PhaseError(const std::vector<Complex>& high, const std::vector<Complex>& low) {
    double worst = 0.0;
    for (size_t i = 0; i < high.size(); ++i) {
        const double h = std::norm(high[i]), l = std::norm(low[i]);
        if (h <= 0.0 || l <= 0.0 || std::abs(10.0 * std::log10(h / l)) > kBothWaysDb)
            continue;
        worst = std::max(worst, std::abs(10.0 * std::log10(std::norm(high[i] + low[i]) / (h + l))));
    }
    return worst;
}

// Where a driver plays (within 6 dB of its passband), Hz; false when it cannot be told.
bool Plays(int ch, const FreqResponse& driver, double& lo, double& hi) {
    CData open;
    open.SetCrossover(CH_HIGH, 0, XO_HP_BYPASS, 1000);
    open.SetCrossover(CH_HIGH, 1, XO_LP_BYPASS, 1000);
    open.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, 1000);
    open.SetCrossover(CH_LOW, 1, XO_LP_BYPASS, 1000);
    return UsableFitRange(open, ch, driver, lo, hi);
}

// A driver's response at freq; nothing where it is not known (a way measured through its
// processing is known only where that let enough through).
std::vector<Complex> Known(const FreqResponse& driver, const std::vector<double>& freq) {
    std::vector<Complex> v = InterpolateResponse(driver, freq).value;
    for (size_t i = 0; i < freq.size(); ++i)
        if (freq[i] < driver.freq.front() || freq[i] > driver.freq.back())
            v[i] = Complex(0.0, 0.0);
    return v;
}

// The speaker's sum through mode at freq: each way's chain times its driver where it is known.
FreqResponse SumOf(const CData& mode, const FreqResponse& high, const FreqResponse& low,
                   const std::vector<double>& freq) {
    const std::vector<Complex> h = Known(high, freq), l = Known(low, freq);
    const std::vector<Complex> ch = ChainResponse(mode, CH_HIGH, freq);
    const std::vector<Complex> cl = ChainResponse(mode, CH_LOW, freq);
    FreqResponse sum{freq, std::vector<Complex>(freq.size())};
    for (size_t i = 0; i < freq.size(); ++i)
        sum.value[i] = ch[i] * h[i] + cl[i] * l[i];
    return sum;
}

// One crossover: the types and frequencies of both ways and the High way's polarity.
struct Crossover {
    int highType = XO_HP_BW24;
    int lowType = XO_LP_BW24;
    double highHz = 2000.0;
    double lowHz = 2000.0;
    bool invertHigh = false;
    double highGainDb = 0.0;
    double lowGainDb = 0.0;
};

} // namespace

WayAlignment AlignWays(const FreqResponse& highHeard, const FreqResponse& lowHeard,
                       const FreqResponse& sumHeard, double maxMs) {
    const std::vector<double>& freq = sumHeard.freq;
    const std::vector<Complex> h = InterpolateResponse(highHeard, freq).value;
    const std::vector<Complex> l = InterpolateResponse(lowHeard, freq).value;
    std::vector<size_t> both;
    for (size_t i = 0; i < freq.size(); ++i)
        if (std::abs(LevelDb(h[i]) - LevelDb(l[i])) <= 20.0)
            both.push_back(i);
    const std::vector<double> weight = LogFrequencyWeights(freq, freq.front(), freq.back());
    double total = 0.0;
    for (size_t i : both)
        total += weight[i] * std::norm(sumHeard.value[i]);
    // The sum is the two ways, each shifted by its own offset against the sum's time base.
    const auto mismatch = [&](double highMs, double lowMs) {
        double e = 0.0;
        for (size_t i : both) {
            const double w = -2.0 * kPi * freq[i] / 1000.0;
            const Complex model =
                h[i] * std::polar(1.0, w * highMs) + l[i] * std::polar(1.0, w * lowMs);
            e += weight[i] * std::norm(sumHeard.value[i] - model);
        }
        return total > 0.0 ? std::sqrt(e / total) : 1.0;
    };
    WayAlignment best;
    if (both.empty())
        return best;
    // A coarse look at every pair of offsets, then the best pair's neighbourhood to the
    // microsecond.
    double bestHigh = 0.0, bestLow = 0.0, bestE = mismatch(0.0, 0.0);
    const auto look = [&](double centreHigh, double centreLow, double span, double step) {
        for (double a = centreHigh - span; a <= centreHigh + span + 1e-12; a += step)
            for (double b = centreLow - span; b <= centreLow + span + 1e-12; b += step) {
                const double e = mismatch(a, b);
                if (e < bestE) {
                    bestE = e;
                    bestHigh = a;
                    bestLow = b;
                }
            }
    };
    look(0.0, 0.0, maxMs, kAlignCoarseMs);
    look(bestHigh, bestLow, kAlignCoarseMs, kAlignStepMs * 2.0);
    look(bestHigh, bestLow, kAlignStepMs * 2.0, kAlignStepMs);
    const double bestMs = bestLow - bestHigh;
    best.lowLateMs = bestMs;
    best.mismatch = bestE;
    return best;
}

TuneDesign DesignSpeaker(const CData& mode, const FreqResponse& high, const FreqResponse& low,
                         const TuneOptions& options,
                         const std::function<bool(double fraction)>& progress) {
    TuneDesign out;
    out.mode = mode;
    const auto said = [&](double fraction) { return !progress || progress(fraction); };
    if (high.Size() < 2 || low.Size() < 2) {
        out.error = FormatMessage(QEL_MESSAGE("Tune", "each driver needs a measurement"));
        return out;
    }
    // The sum is known from where the Low driver is known up to where the High driver is.
    const double lo = std::max(options.rangeLow, low.freq.front());
    const double hi = std::min(options.rangeHigh, high.freq.back());
    if (!(lo > 0.0 && hi > 2.0 * lo)) {
        out.error =
            FormatMessage(QEL_MESSAGE("Tune", "the range must span an octave that both drivers' "
                                              "measurements cover"));
        return out;
    }
    double highLo = 0, highHi = 0, lowLo = 0, lowHi = 0;
    if (!Plays(CH_HIGH, high, highLo, highHi) || !Plays(CH_LOW, low, lowLo, lowHi)) {
        out.error = FormatMessage(QEL_MESSAGE("Tune", "a driver's measurement has no passband"));
        return out;
    }

    const std::vector<double> freq = LogFrequencyGrid(lo, hi, kDesignPointsPerOctave);
    const std::vector<double> weight = LogFrequencyWeights(freq, lo, hi);
    const size_t n = freq.size();
    std::vector<double> hDb(n), lDb(n);
    // The target: its shape at the level asked for, or else at the quieter driver's passband
    // (the gains only cut).
    std::vector<double> target = EqTargetShape(options.target, freq);
    const double level = options.target.useLevel
                             ? options.target.level
                             : std::min(-PassbandOffset(high), -PassbandOffset(low));
    const double shift = level - WeightedMean(target, weight, 0, n);
    for (double& t : target)
        t += shift;

    // Each driver is first made to follow the target by its own bands, wherever it plays within
    // the range; the crossover is then chosen for the drivers as their bands make them (so that
    // the bands cannot turn a way's phase through the crossover afterwards).
    CData m = mode;
    m.SetCrossover(CH_HIGH, 0, XO_HP_BYPASS, m.GetCrossover(CH_HIGH, 0).freq);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BYPASS, m.GetCrossover(CH_HIGH, 1).freq);
    m.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, m.GetCrossover(CH_LOW, 0).freq);
    m.SetCrossover(CH_LOW, 1, XO_LP_BYPASS, m.GetCrossover(CH_LOW, 1).freq);
    m.SetFlag(FLAG_INVERT_HIGH, 0);
    m.SetFlag(FLAG_INVERT_LOW, 0);
    m.SetGain(CH_HIGH, 0.0f);
    m.SetGain(CH_LOW, 0.0f);
    for (int ch : {CH_HIGH, CH_LOW, CH_MAIN})
        for (int band = 0; band < BAND_COUNT; ++band) {
            const EqBand d = CData::DefaultEqBand(ch, band);
            m.SetEqBand(ch, band, d.freq, 0.0f, d.q);
        }
    const auto fit = [&](int ch, const FreqResponse& measured, double from, double to, double p0,
                         double p1) {
        EqFitOptions o = options.target;
        o.rangeLow = from;
        o.rangeHigh = to;
        const size_t i0 = size_t(std::lower_bound(freq.begin(), freq.end(), from) - freq.begin());
        const size_t i1 = size_t(std::upper_bound(freq.begin(), freq.end(), to) - freq.begin());
        o.useLevel = true;
        o.level = WeightedMean(target, weight, i0, i1);
        const EqFitResult r =
            FitChannelEq(m, ch, measured, o, [&](double f) { return said(p0 + (p1 - p0) * f); });
        if (r.cancelled)
            return false;
        if (r.error.empty())
            for (int band = 0; band < BAND_COUNT; ++band)
                m.SetEqBand(ch, band, r.bands[band].freq, r.bands[band].boost, r.bands[band].q);
        return true;
    };
    if (!fit(CH_HIGH, high, std::max(lo, highLo), std::min(hi, highHi), 0.0, 0.3) ||
        !fit(CH_LOW, low, std::max(lo, lowLo), std::min(hi, lowHi), 0.3, 0.6)) {
        out.error = "cancelled";
        return out;
    }
    std::vector<Complex> h = Known(high, freq);
    std::vector<Complex> l = Known(low, freq);
    const std::vector<Complex> highBands = ChainResponse(m, CH_HIGH, freq, PART_EQ);
    const std::vector<Complex> lowBands = ChainResponse(m, CH_LOW, freq, PART_EQ);
    for (size_t i = 0; i < n; ++i) {
        h[i] *= highBands[i];
        l[i] *= lowBands[i];
        hDb[i] = LevelDb(h[i]);
        lDb[i] = LevelDb(l[i]);
    }

    // The crossover frequencies tried: around where both drivers play, inside the range, and an
    // octave inside what is known of each driver (so that its filter has cut what is not known
    // by at least 12 dB).
    const double xoMin =
        std::max({lo * 1.5, highLo * 0.8, high.freq.front() * 2.0, MinOf(ParamKind::XO_FREQ)});
    const double xoMax =
        std::min({hi / 1.5, lowHi * 1.25, low.freq.back() / 2.0, MaxOf(ParamKind::XO_FREQ)});
    std::vector<double> corners;
    if (xoMin < xoMax) {
        for (double f : LogFrequencyGrid(xoMin, xoMax, kCrossoverPointsPerOctave))
            corners.push_back(std::round(f));
    } else {
        corners.push_back(std::round(std::clamp(std::sqrt(highLo * lowHi), lo * 1.5, hi / 1.5)));
    }
    // Each way's filters at every corner, once.
    std::vector<std::vector<std::vector<Complex>>> hp(kHighPass.size()), lp(kLowPass.size());
    for (size_t t = 0; t < kHighPass.size(); ++t)
        for (double c : corners) {
            std::vector<Complex> a(n), b(n);
            for (size_t i = 0; i < n; ++i) {
                a[i] = CrossoverResponse(kHighPass[t], freq[i], c);
                b[i] = CrossoverResponse(kLowPass[t], freq[i], c);
            }
            hp[t].push_back(std::move(a));
            lp[t].push_back(std::move(b));
        }
    // Each way's gain puts its passband on the target over its side of the crossover.
    std::vector<double> highGap(n), lowGap(n);
    for (size_t i = 0; i < n; ++i) {
        highGap[i] = target[i] - hDb[i];
        lowGap[i] = target[i] - lDb[i];
    }
    const auto gainOf = [&](const std::vector<double>& gap, size_t from, size_t to) {
        return std::clamp(std::round(WeightedMean(gap, weight, from, to) * 10.0) / 10.0,
                          MinOf(ParamKind::GAIN), MaxOf(ParamKind::GAIN));
    };

    Crossover best;
    double bestCost = HUGE_VAL;
    std::vector<Complex> sh(n), sl(n);
    std::vector<double> sum(n);
    for (size_t a = 0; a < corners.size(); ++a) {
        if (!said(0.6 + 0.2 * double(a) / double(corners.size()))) {
            out.error = "cancelled";
            return out;
        }
        for (size_t b = 0; b < corners.size(); ++b) {
            if (std::abs(std::log2(corners[a] / corners[b])) > kCrossoverSpreadOctaves)
                continue;
            const double split = std::sqrt(corners[a] * corners[b]);
            const size_t k =
                size_t(std::lower_bound(freq.begin(), freq.end(), split) - freq.begin());
            const double gh = gainOf(highGap, k, n), gl = gainOf(lowGap, 0, k);
            const double ah = std::pow(10.0, gh / 20.0), al = std::pow(10.0, gl / 20.0);
            for (size_t th = 0; th < kHighPass.size(); ++th)
                for (size_t tl = 0; tl < kLowPass.size(); ++tl)
                    for (bool invert : {false, true}) {
                        const double sign = invert ? -ah : ah;
                        for (size_t i = 0; i < n; ++i) {
                            sh[i] = sign * h[i] * hp[th][a][i];
                            sl[i] = al * l[i] * lp[tl][b][i];
                            sum[i] = LevelDb(sh[i] + sl[i]);
                        }
                        const EqFitError e = Deviation(sum, target, weight, false);
                        const double phase = PhaseError(sh, sl);
                        // Out of phase is out of the question while any pair adds in phase;
                        // among those that do not, the least out of phase wins.
                        const double cost =
                            phase <= kInPhaseDb ? e.rms * e.rms : kOutOfPhaseCost + phase;
                        if (cost < bestCost) {
                            bestCost = cost;
                            best = {kHighPass[th], kLowPass[tl], corners[a], corners[b],
                                    invert,        gh,           gl};
                        }
                    }
        }
    }

    m.SetCrossover(CH_HIGH, 0, best.highType, uint32_t(best.highHz));
    m.SetCrossover(CH_LOW, 1, best.lowType, uint32_t(best.lowHz));
    m.SetFlag(FLAG_INVERT_HIGH, best.invertHigh ? 1 : 0);
    m.SetGain(CH_HIGH, float(best.highGainDb));
    m.SetGain(CH_LOW, float(best.lowGainDb));
    // Main's bands over the sum: they turn both ways alike, so the ways stay in phase.
    if (!fit(CH_MAIN, SumOf(m, high, low, freq), lo, hi, 0.8, 1.0)) {
        out.error = "cancelled";
        return out;
    }

    const bool relative = !options.target.useLevel;
    const auto levels = [&](const CData& d) {
        const FreqResponse heard = SumOf(d, high, low, freq);
        std::vector<double> db(heard.Size());
        for (size_t i = 0; i < db.size(); ++i)
            db[i] = LevelDb(heard.value[i]);
        return db;
    };
    out.before = Deviation(levels(mode), target, weight, relative);
    out.predictedDb = levels(m);
    out.after = Deviation(out.predictedDb, target, weight, relative);
    const std::vector<Complex> wh = ChainResponse(m, CH_HIGH, freq);
    const std::vector<Complex> wl = ChainResponse(m, CH_LOW, freq);
    const std::vector<Complex> h0 = Known(high, freq);
    const std::vector<Complex> l0 = Known(low, freq);
    for (size_t i = 0; i < n; ++i) {
        sh[i] = wh[i] * h0[i];
        sl[i] = wl[i] * l0[i];
    }
    out.phaseErrorDb = PhaseError(sh, sl);
    out.freq = freq;
    out.targetDb = target;
    out.mode = m;
    return out;
}

EqFitError DeviationFromTarget(const TuneDesign& design, const FreqResponse& heard) {
    const std::vector<double> weight =
        LogFrequencyWeights(design.freq, design.freq.front(), design.freq.back());
    return Deviation(InterpolateLevelsDb(heard, design.freq), design.targetDb, weight, true);
}
