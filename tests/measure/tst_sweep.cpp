#include "fft.h"
#include "sweep.h"
#include "testsignals.h"

#include <QtTest>

#include <cmath>

using namespace testsignals;

namespace {

constexpr double kFs = 48000.0;

std::vector<double> ToDouble(const std::vector<float>& x) {
    return std::vector<double>(x.begin(), x.end());
}

// Third-octave centres from 100 Hz to 10 kHz.
std::vector<double> PassbandFrequencies() {
    std::vector<double> f;
    for (int i = 0; i <= 20; ++i)
        f.push_back(100.0 * std::pow(10.0, i / 10.0));
    return f;
}

// Checks measured against expected (complex) within the level and phase tolerances.
void CompareResponse(const FreqResponse& measured, const std::vector<Complex>& expected,
                     double dbTolerance, double degTolerance) {
    for (size_t i = 0; i < measured.Size(); ++i) {
        const double dDb = LevelDb(measured.value[i]) - LevelDb(expected[i]);
        const double dDeg = AngleDiff(PhaseDeg(measured.value[i]), PhaseDeg(expected[i]));
        QVERIFY2(std::abs(dDb) <= dbTolerance && std::abs(dDeg) <= degTolerance,
                 qPrintable(
                     QString("%1 Hz: %2 dB, %3 deg off").arg(measured.freq[i]).arg(dDb).arg(dDeg)));
    }
}

// A half-second sweep over the audio band and half an octave beyond, as measurements play it.
SweepParams ShortSweep() {
    SweepParams p;
    p.f1 = 35.0;
    p.f2 = 21000.0;
    p.durationSec = 0.5;
    return p;
}

} // namespace

class TestSweep : public QObject {
    Q_OBJECT
private slots:
    void sweepLevelLengthAndFades();
    void sweepSpectrumFalls3DbPerOctave();
    void pureDelayGivesLinearPhase_data();
    void pureDelayGivesLinearPhase();
    void knownFilterThroughSweep_data();
    void knownFilterThroughSweep();
    void loopbackReferenceRemovesOutputChain();
    void harmonicDistortionLandsBeforeTheImpulse();
    void gateTakesSamplesAcrossTheWrap();
    void repeatWithADropoutIsSetAside();
    void repeatsAgreeBelowTheFloor();
    void repeatsInOneStreamAreFoundEach_data();
    void repeatsInOneStreamAreFoundEach();
    void noiseAloneHasNoRepeat();
    void repeatPeriodKeepsTheNextRepeatsDistortionOut();
    void longerGateShowsWhatTheShortOneCut_data();
    void longerGateShowsWhatTheShortOneCut();
    void sweepItselfIsRecognised_data();
    void sweepItselfIsRecognised();
};

void TestSweep::sweepLevelLengthAndFades() {
    SweepParams p;
    p.durationSec = 1.5;
    p.levelDb = -12.0;
    const std::vector<float> s = GenerateLogSweep(p);
    QCOMPARE(s.size(), size_t(72000));
    const double amplitude = std::pow(10.0, -12.0 / 20.0);
    double peak = 0;
    for (float v : s)
        peak = std::max(peak, double(std::abs(v)));
    QVERIFY(peak <= amplitude * 1.000001 && peak > amplitude * 0.999);
    QCOMPARE(s.front(), 0.0f);
    QVERIFY(std::abs(s.back()) < 1e-6);
    // Inside the fade-in (10 ms) the envelope rises: the first millisecond stays low.
    for (size_t i = 0; i < 48; ++i)
        QVERIFY(std::abs(s[i]) < 0.03 * amplitude);
    QCOMPARE(SweepTimeAt(p, p.f1), 0.0);
    QVERIFY(std::abs(SweepTimeAt(p, p.f2) - p.durationSec) < 1e-12);
}

void TestSweep::sweepSpectrumFalls3DbPerOctave() {
    SweepParams p;
    p.durationSec = 4.0;
    const std::vector<float> s = GenerateLogSweep(p);
    const size_t n = NextPowerOfTwo(s.size());
    const std::vector<Complex> spectrum = RealFft(ToDouble(s), n);
    // Energy in octave bands centred at 125 Hz, 1 kHz and 8 kHz.
    auto bandDb = [&](double centre) {
        double e = 0;
        size_t count = 0;
        for (size_t k = 1; k < spectrum.size(); ++k) {
            const double f = double(k) * kFs / double(n);
            if (f >= centre / std::sqrt(2.0) && f < centre * std::sqrt(2.0)) {
                e += std::norm(spectrum[k]);
                ++count;
            }
        }
        return 10.0 * std::log10(e / double(count));
    };
    QVERIFY(std::abs(bandDb(125) - bandDb(1000) - 9.0) < 0.3);
    QVERIFY(std::abs(bandDb(1000) - bandDb(8000) - 9.0) < 0.3);
}

void TestSweep::pureDelayGivesLinearPhase_data() {
    QTest::addColumn<int>("delay");
    QTest::newRow("none") << 0;
    QTest::newRow("1 ms") << 48;
    QTest::newRow("25.7 ms") << 1234;
}

void TestSweep::pureDelayGivesLinearPhase() {
    QFETCH(int, delay);
    SweepParams p;
    p.durationSec = 1.0;
    const std::vector<double> sweep = ToDouble(GenerateLogSweep(p));
    const std::vector<double> recorded = Delayed(sweep, size_t(delay), 4800);
    const std::vector<double> impulse = ImpulseFromSweep(ToFloat(recorded), ToFloat(sweep));
    QCOMPARE(PeakIndex(impulse), size_t(delay));
    const double start = DefaultGateStart(impulse, kFs);
    QVERIFY(std::abs(start - (delay / kFs - kGatePrePeakSec)) < 1e-12);
    const std::vector<double> freqs = PassbandFrequencies();
    // Relative to the gate start: the delay seen is the 1 ms ahead of the peak.
    std::vector<Complex> expected;
    for (double f : freqs)
        expected.push_back(std::polar(1.0, -2.0 * kPi * f * kGatePrePeakSec));
    CompareResponse(GatedResponse(impulse, kFs, start, 0.05, freqs), expected, 0.05, 1.0);
    // Relative to the excitation's start (time 0): the whole delay.
    expected.clear();
    for (double f : freqs)
        expected.push_back(std::polar(1.0, -2.0 * kPi * f * delay / kFs));
    CompareResponse(GatedResponse(impulse, kFs, start, 0.05, freqs, 0.25, 0.0), expected, 0.05,
                    1.0);
}

void TestSweep::knownFilterThroughSweep_data() {
    QTest::addColumn<int>("delay");
    QTest::addColumn<double>("levelDb");
    QTest::newRow("10 ms, -6 dBFS") << 480 << -6.0;
    QTest::newRow("3.1 ms, -30 dBFS") << 150 << -30.0;
}

// A system of a delay, a high-pass at 80 Hz and a +6 dB peak at 1 kHz, measured with a 2 s
// sweep: the gated response equals the system's exact response within 0.2 dB and 3 degrees,
// its phase taken relative to the gate start.
void TestSweep::knownFilterThroughSweep() {
    QFETCH(int, delay);
    QFETCH(double, levelDb);
    SweepParams p;
    p.levelDb = levelDb;
    const std::vector<double> sweep = ToDouble(GenerateLogSweep(p));
    const Biquad hp = HighPass(80.0, 0.7, kFs);
    const Biquad peak = Peaking(1000.0, 6.0, 2.0, kFs);
    const std::vector<double> recorded =
        peak.Filter(hp.Filter(Delayed(sweep, size_t(delay), 24000)));
    const std::vector<double> impulse = ImpulseFromSweep(ToFloat(recorded), ToFloat(sweep));
    QVERIFY(std::abs(long(PeakIndex(impulse)) - delay) <= 2);
    const double start = DefaultGateStart(impulse, kFs);
    const std::vector<double> freqs = PassbandFrequencies();
    std::vector<Complex> expected;
    for (double f : freqs)
        expected.push_back(hp.Response(f, kFs) * peak.Response(f, kFs) *
                           std::polar(1.0, -2.0 * kPi * f * (delay / kFs - start)));
    CompareResponse(GatedResponse(impulse, kFs, start, 0.1, freqs), expected, 0.2, 3.0);
}

// The sound card delays its output by 3000 samples and filters it (a gain of 0.5 and a
// first-order low-pass); the loopback channel records that signal, the microphone records it
// after the acoustic path (a delay of 240 samples and a peak). Dividing by the loopback leaves
// the acoustic path alone.
void TestSweep::loopbackReferenceRemovesOutputChain() {
    SweepParams p;
    const std::vector<double> sweep = ToDouble(GenerateLogSweep(p));
    const Biquad card{0.5 * 0.3, 0.0, 0.0, -0.7, 0.0}; // 0.5 · 0.3/(1 − 0.7 z^-1) at DC
    const std::vector<double> reference = card.Filter(Delayed(sweep, 3000, 24000));
    const Biquad acoustic = Peaking(2500.0, -8.0, 1.5, kFs);
    const std::vector<double> mic = acoustic.Filter(Delayed(reference, 240, 0));

    const std::vector<double> direct = ImpulseFromSweep(ToFloat(mic), ToFloat(sweep));
    QVERIFY(std::abs(long(PeakIndex(direct)) - 3240) <= 2);

    const std::vector<double> impulse = ImpulseFromSweep(ToFloat(mic), ToFloat(reference));
    QVERIFY(std::abs(long(PeakIndex(impulse)) - 240) <= 2);
    const double start = DefaultGateStart(impulse, kFs);
    const std::vector<double> freqs = PassbandFrequencies();
    std::vector<Complex> expected;
    for (double f : freqs)
        expected.push_back(acoustic.Response(f, kFs) *
                           std::polar(1.0, -2.0 * kPi * f * (240.0 / kFs - start)));
    CompareResponse(GatedResponse(impulse, kFs, start, 0.1, freqs), expected, 0.2, 3.0);
}

// A recording with 10 % second-harmonic distortion: the distortion's impulse lies before time
// 0, at minus the time the sweep takes for an octave, and the gated linear response stays flat.
void TestSweep::harmonicDistortionLandsBeforeTheImpulse() {
    SweepParams p;
    const std::vector<double> sweep = ToDouble(GenerateLogSweep(p));
    const double a = std::pow(10.0, p.levelDb / 20.0);
    std::vector<double> recorded = Delayed(sweep, 0, 24000);
    // x + k·x² has a second harmonic of amplitude k·a²/2 for a sine of amplitude a.
    const double k = 2.0 * 0.1 / a;
    for (double& v : recorded)
        v += k * v * v;
    const std::vector<double> impulse = ImpulseFromSweep(ToFloat(recorded), ToFloat(sweep));
    QCOMPARE(PeakIndex(impulse), size_t(0));
    const long octave = std::lround(SweepTimeAt(p, 2.0 * p.f1) * kFs);
    // The largest sample of the negative times, apart from the linear impulse's own rise in
    // the 10 ms before it, lies at −octave.
    double best = 0;
    long bestAt = 0;
    for (long i = 480; i < long(impulse.size()) / 2; ++i) {
        const double v = std::abs(impulse[impulse.size() - size_t(i)]);
        if (v > best) {
            best = v;
            bestAt = -i;
        }
    }
    QVERIFY2(std::abs(bestAt + octave) <= 3, qPrintable(QString::number(bestAt)));
    // The second harmonic's response, gated around its own impulse, has the level of the
    // distortion (−20 dB) in the middle of the band.
    const FreqResponse h2 =
        GatedResponse(impulse, kFs, -double(octave) / kFs - 0.001, 0.05, {500.0, 1000.0, 2000.0});
    for (const Complex& v : h2.value)
        QVERIFY2(std::abs(LevelDb(v) + 20.0) < 0.5, qPrintable(QString::number(LevelDb(v))));
    // The linear part alone: flat, at time 0, which is 1 ms after the gate start.
    const std::vector<double> freqs = PassbandFrequencies();
    std::vector<Complex> expected;
    for (double f : freqs)
        expected.push_back(std::polar(1.0, -2.0 * kPi * f * kGatePrePeakSec));
    CompareResponse(GatedResponse(impulse, kFs, DefaultGateStart(impulse, kFs), 0.1, freqs),
                    expected, 0.2, 3.0);
}

void TestSweep::gateTakesSamplesAcrossTheWrap() {
    // An impulse of two spikes: one at the last sample (time −1 sample), one at sample 2.
    std::vector<double> impulse(64, 0.0);
    impulse[63] = 1.0;
    impulse[2] = 0.5;
    const double f = 3000.0;
    // Gate from −2 samples, 10 samples long, no taper, reference at time 0.
    const FreqResponse r = GatedResponse(impulse, kFs, -2.0 / kFs, 10.0 / kFs, {f}, 0.0, 0.0);
    const Complex expected =
        std::polar(1.0, 2.0 * kPi * f / kFs) + 0.5 * std::polar(1.0, -2.0 * kPi * f * 2.0 / kFs);
    QVERIFY(std::abs(r.value[0] - expected) < 1e-12);
    // A gate that ends before sample 2 leaves it out.
    const FreqResponse early = GatedResponse(impulse, kFs, -2.0 / kFs, 3.0 / kFs, {f}, 0.0, 0.0);
    QVERIFY(std::abs(early.value[0] - std::polar(1.0, 2.0 * kPi * f / kFs)) < 1e-12);
}

// Three recordings of one system, each with its own noise; in the second the sound path drops
// out for 20 ms while the sweep passes 1 kHz. The spoilt repeat differs from the others by far
// more than a decibel near 1 kHz; the two clean ones agree, are the pair kept, and their mean is
// the system's response.
void TestSweep::repeatWithADropoutIsSetAside() {
    SweepParams p;
    const std::vector<double> sweep = ToDouble(GenerateLogSweep(p));
    const Biquad peak = Peaking(3000.0, 6.0, 2.0, kFs);
    const std::vector<double> freqs = PassbandFrequencies();
    std::vector<FreqResponse> runs;
    for (uint32_t run = 0; run < 3; ++run) {
        std::vector<double> recorded = peak.Filter(Delayed(sweep, 240, 24000));
        AddGaussianNoise(recorded, 1e-4, 7 + run);
        if (run == 1) {
            const size_t at = size_t((SweepTimeAt(p, 1000.0) - 0.01) * kFs) + 240;
            std::fill(recorded.begin() + long(at), recorded.begin() + long(at + 960), 0.0);
        }
        const std::vector<double> impulse = ImpulseFromSweep(ToFloat(recorded), ToFloat(sweep));
        const double start = DefaultGateStart(impulse, kFs);
        runs.push_back(
            GatedResponse(impulse, kFs, start, 0.1, freqs, 0.25, start + kGatePrePeakSec));
    }
    const RepeatDifference spoilt = CompareRepeats(runs[0], runs[1]);
    QVERIFY2(spoilt.worstDb > 3.0, qPrintable(QString::number(spoilt.worstDb)));
    QVERIFY2(spoilt.atHz > 700.0 && spoilt.atHz < 1400.0, qPrintable(QString::number(spoilt.atHz)));
    // The comparison is symmetric.
    QCOMPARE(CompareRepeats(runs[1], runs[0]).worstDb, spoilt.worstDb);

    const ClosestRepeats closest = FindClosestRepeats(runs);
    QCOMPARE(closest.first, size_t(0));
    QCOMPARE(closest.second, size_t(2));
    QVERIFY(closest.difference.worstDb < 0.1);
    const FreqResponse mean = MeanOfRepeats(runs[0], runs[2]);
    for (size_t i = 0; i < freqs.size(); ++i)
        QVERIFY2(std::abs(LevelDb(mean.value[i]) - LevelDb(peak.Response(freqs[i], kFs))) < 0.2,
                 qPrintable(QString::number(freqs[i])));
}

// Levels far below the loudest point count at the floor: two repeats that differ only in the
// noise of a deep notch agree.
void TestSweep::repeatsAgreeBelowTheFloor() {
    FreqResponse a, b;
    a.freq = b.freq = {100.0, 1000.0, 10000.0};
    a.value = {Complex(1.0), Complex(1e-3), Complex(0.5)};
    b.value = {Complex(1.0), Complex(1e-4), Complex(0.5)};
    QCOMPARE(CompareRepeats(a, b).worstDb, 0.0);
    const RepeatDifference d = CompareRepeats(a, b, 70.0);
    QVERIFY(std::abs(d.worstDb - 10.0) < 1e-9);
    QCOMPARE(d.atHz, 1000.0);
}

void TestSweep::repeatsInOneStreamAreFoundEach_data() {
    QTest::addColumn<int>("delay");
    QTest::addColumn<int>("dropout"); // samples of silence the path inserts in the first repeat
    QTest::newRow("short path") << 2400 << 0;
    QTest::newRow("2 s path") << 96000 << 0;
    QTest::newRow("20 ms dropout") << 2400 << 960;
}

// Three repeats of a sweep through a delay and a peak: each repeat's impulse is found, a
// dropout moves the later ones by its length, and each repeat's gated response is the system's.
void TestSweep::repeatsInOneStreamAreFoundEach() {
    QFETCH(int, delay);
    QFETCH(int, dropout);
    const SweepParams p = ShortSweep();
    const std::vector<float> sweep = GenerateLogSweep(p);
    const size_t period = RepeatPeriod(p, 0.2);
    const size_t lead = 4800;
    const std::vector<float> played = RepeatSweep(sweep, lead, period, 3);
    QCOMPARE(played.size(), lead + 2 * period + sweep.size());
    std::vector<double> path = Delayed(ToDouble(played), size_t(delay), 24000);
    if (dropout > 0) {
        // The sound stops for a moment while the first sweep passes 1 kHz and goes on later.
        const size_t at = size_t(delay) + lead + size_t(SweepTimeAt(p, 1000.0) * kFs);
        path.insert(path.begin() + long(at), size_t(dropout), 0.0);
    }
    const Biquad peak = Peaking(2000.0, 6.0, 2.0, kFs);
    const std::vector<float> recorded = ToFloat(peak.Filter(path));
    const std::vector<double> impulse = ImpulseFromSweep(recorded, sweep);
    const std::vector<size_t> peaks = FindRepeatPeaks(impulse, period, 3, recorded.size());
    QCOMPARE(peaks.size(), size_t(3));
    // A repeat that the dropout broke in two has no one place: the later repeats are found.
    for (size_t k = dropout > 0 ? 1 : 0; k < 3; ++k) {
        const long expected = long(delay) + long(lead + k * period) + (k > 0 ? dropout : 0);
        QVERIFY2(std::abs(long(peaks[k]) - expected) <= 2,
                 qPrintable(QString("repeat %1 at %2, not %3").arg(k).arg(peaks[k]).arg(expected)));
    }
    const std::vector<double> freqs = PassbandFrequencies();
    for (size_t k = dropout > 0 ? 1 : 0; k < 3; ++k) {
        const double at = double(peaks[k]) / kFs;
        const FreqResponse r =
            GatedResponse(impulse, kFs, at - kGatePrePeakSec, 0.1, freqs, 0.25, at);
        for (size_t i = 0; i < freqs.size(); ++i)
            QVERIFY2(std::abs(LevelDb(r.value[i]) - LevelDb(peak.Response(freqs[i], kFs))) < 0.2,
                     qPrintable(QString("repeat %1, %2 Hz").arg(k).arg(freqs[i])));
    }
    // A recording that stops before the last repeat gives the repeats it holds.
    const std::vector<float> cut(recorded.begin(), recorded.begin() + long(peaks[2]) - 100);
    QCOMPARE(FindRepeatPeaks(ImpulseFromSweep(cut, sweep), period, 3, cut.size()).size(),
             size_t(2));
}

void TestSweep::noiseAloneHasNoRepeat() {
    SweepParams p;
    p.durationSec = 0.5;
    const std::vector<float> sweep = GenerateLogSweep(p);
    std::vector<double> noise(96000, 0.0);
    AddGaussianNoise(noise, 0.01, 3);
    const std::vector<float> recorded = ToFloat(noise);
    const std::vector<double> impulse = ImpulseFromSweep(recorded, sweep);
    QVERIFY(FindRepeatPeaks(impulse, 30000, 2, recorded.size()).empty());
    QVERIFY(FindRepeatPeaks(std::vector<double>(1000, 0.0), 300, 2, 1000).empty());
}

// A recording of two repeats with strong 2nd to 5th harmonic distortion: the repeats lie far
// enough apart that the first one's gate, even twice as long, holds none of the second one's
// distortion products, and its linear response stays flat.
void TestSweep::repeatPeriodKeepsTheNextRepeatsDistortionOut() {
    const SweepParams p = ShortSweep();
    const double gate = 0.2;
    const std::vector<float> sweep = GenerateLogSweep(p);
    const size_t period = RepeatPeriod(p, 2.0 * gate);
    QVERIFY(period >= sweep.size() + size_t(0.05 * kFs));
    std::vector<double> recorded = Delayed(ToDouble(RepeatSweep(sweep, 0, period, 2)), 480, 48000);
    const double a = std::pow(10.0, p.levelDb / 20.0);
    for (double& v : recorded) {
        const double x = v / a;
        v = a * (x + 0.1 * x * x + 0.1 * x * x * x + 0.05 * std::pow(x, 4) + 0.05 * std::pow(x, 5));
    }
    const std::vector<float> rec = ToFloat(recorded);
    const std::vector<double> impulse = ImpulseFromSweep(rec, sweep);
    const std::vector<size_t> peaks = FindRepeatPeaks(impulse, period, 2, rec.size());
    QCOMPARE(peaks.size(), size_t(2));
    const double at = double(peaks[0]) / kFs;
    const std::vector<double> freqs = PassbandFrequencies();
    const FreqResponse shortGate =
        GatedResponse(impulse, kFs, at - kGatePrePeakSec, gate, freqs, 0.25, at);
    const FreqResponse longGate =
        GatedResponse(impulse, kFs, at - kGatePrePeakSec, 2.0 * gate, freqs, 0.25, at);
    QCOMPARE(HighestDisagreement(shortGate, longGate, 0.1, 20000.0), 0.0);
    // The linear part of x + 0.1x³ + 0.05x⁵ at the fundamental: 1 + 0.075 + 0.03125.
    const double linear = 20.0 * std::log10(1.0 + 0.075 + 0.03125);
    for (size_t i = 0; i < freqs.size(); ++i)
        QVERIFY2(std::abs(LevelDb(longGate.value[i]) - linear) < 0.3,
                 qPrintable(QString("%1 Hz: %2 dB").arg(freqs[i]).arg(LevelDb(longGate.value[i]))));
}

void TestSweep::longerGateShowsWhatTheShortOneCut_data() {
    QTest::addColumn<double>("q");
    QTest::addColumn<double>("gate");
    QTest::addColumn<double>("lowestHz");  // the highest disagreement lies at or above this
    QTest::addColumn<double>("highestHz"); // and at or below this; 0: none
    QTest::newRow("60 Hz resonance, Q 14, 100 ms") << 14.0 << 0.1 << 55.0 << 100.0;
    QTest::newRow("60 Hz resonance, Q 14, 400 ms") << 14.0 << 0.4 << 55.0 << 70.0;
    QTest::newRow("60 Hz resonance, Q 3, 100 ms") << 3.0 << 0.1 << 50.0 << 75.0;
    QTest::newRow("60 Hz resonance, Q 3, 200 ms") << 3.0 << 0.2 << 0.0 << 0.0;
    QTest::newRow("no resonance, 100 ms") << 0.0 << 0.1 << 0.0 << 0.0;
}

// A system that rings at 60 Hz (a +10 dB peak of quality q) on a 2nd-order high-pass at 40 Hz:
// where the gate cut the ringing short, the gate twice as long differs by more than the
// tolerance, up to about the resonance; a system that has rung down agrees.
void TestSweep::longerGateShowsWhatTheShortOneCut() {
    QFETCH(double, q);
    QFETCH(double, gate);
    QFETCH(double, lowestHz);
    QFETCH(double, highestHz);
    std::vector<double> impulse(96000, 0.0);
    impulse[480] = 1.0;
    impulse = HighPass(40.0, 0.7, kFs).Filter(impulse);
    if (q > 0.0)
        impulse = Peaking(60.0, 10.0, q, kFs).Filter(impulse);
    const std::vector<double> freqs = LogFrequencyGrid(30.0, 16000.0, 24);
    const double at = 480.0 / kFs;
    const FreqResponse shortGate =
        GatedResponse(impulse, kFs, at - kGatePrePeakSec, gate, freqs, 0.25, at);
    const FreqResponse longGate =
        GatedResponse(impulse, kFs, at - kGatePrePeakSec, 2.0 * gate, freqs, 0.25, at);
    const double cut =
        HighestDisagreement(shortGate, longGate, kGateToleranceDb, kGateCheckPeriods / gate);
    QVERIFY2(cut >= lowestHz && cut <= highestHz, qPrintable(QString::number(cut)));
}

void TestSweep::sweepItselfIsRecognised_data() {
    QTest::addColumn<double>("peakDb"); // a peak at 3 kHz in the path
    QTest::addColumn<double>("gain");
    QTest::addColumn<bool>("unchanged");
    QTest::newRow("the sweep itself") << 0.0 << 1.0 << true;
    QTest::newRow("0.5 dB peak") << 0.5 << 1.0 << false;
    QTest::newRow("0.3 dB quieter") << 0.0 << std::pow(10.0, -0.3 / 20.0) << false;
    QTest::newRow("inverted") << 0.0 << -1.0 << false;
}

void TestSweep::sweepItselfIsRecognised() {
    QFETCH(double, peakDb);
    QFETCH(double, gain);
    QFETCH(bool, unchanged);
    const SweepParams p = ShortSweep();
    const std::vector<double> sweep = ToDouble(GenerateLogSweep(p));
    std::vector<double> recorded = Delayed(sweep, 2400, 9600);
    if (peakDb != 0.0)
        recorded = Peaking(3000.0, peakDb, 1.0, kFs).Filter(recorded);
    for (double& v : recorded)
        v *= gain;
    const std::vector<double> impulse = ImpulseFromSweep(ToFloat(recorded), ToFloat(sweep));
    const double at = double(PeakIndex(impulse)) / kFs;
    const FreqResponse r = GatedResponse(impulse, kFs, at - kGatePrePeakSec, 0.1,
                                         LogFrequencyGrid(50.0, 16000.0, 6), 0.25, at);
    QCOMPARE(IsUnchangedSignal(r), unchanged);
}

QTEST_GUILESS_MAIN(TestSweep)
#include "tst_sweep.moc"
