/*
 * Checks a two-way loudspeaker model against reference values worked out here. A set of mode
 * settings and an acoustic setup go down three routes: straight to SpeakerResponse, into an
 * oscillator renderer, or through SpeakerFir into a streaming FIR renderer. Rendered samples are
 * turned back into level and phase by MeasureTone or by sweep deconvolution, then mostly compared
 * with Expected, which multiplies and sums the chains and driver curves on its own. Phase checks
 * hold only when the delays on a route are counted, so the FIR tests add the bulk delay inside the
 * filter to the renderer's latency. The tests share constants and helpers but no mutable state.
 */
#include "acousticmodel.h"
#include "firrenderer.h"
#include "oscillatorrenderer.h"
#include "prediction.h"
#include "sweep.h"
#include "testsignals.h"
#include "tone.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <random>
#include <thread>

using namespace testsignals;

namespace {

// At this rate the 9600-sample windows used below last 0.2 s, so a tone at a multiple of 5 Hz
// fills them with whole cycles.
constexpr double kFs = 48000.0;

// A mode with settings away from their defaults on every channel.
CData BusyMode() {
    CData m;
    m.SetEqBand(CH_MAIN, 1, 250, -4.5f, 2.0f);
    m.SetEqBand(CH_HIGH, 0, 2500, 5.0f, 4.0f);
    m.SetEqBand(CH_LOW, 0, 100, 6.0f, 1.0f);
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1800);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BW12, 16000);
    m.SetCrossover(CH_LOW, 0, XO_HP_BW12, 40);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW24, 1800);
    m.SetGain(CH_HIGH, -4.5f);
    m.SetGain(CH_LOW, -2.0f);
    // Expected has no sign term for this flag, so the inversion has to come out of ChainResponse;
    // reverseLow is a separate sign on top of it.
    m.SetFlag(FLAG_INVERT_LOW, 1);
    // 6 dB under the 60 dB unity point, a factor of about 0.501.
    m.SetVolume(54);
    // In milliseconds: 72 samples at 48 kHz, or one and a half turns of phase at 1 kHz.
    m.SetDelay(1.5f);
    return m;
}

// Lets the data rows select settings by a plain int; 0 is the default mode and any other value the
// busy one.
CData ModeNamed(int which) {
    return which == 0 ? CData() : BusyMode();
}

// The acoustic response at f computed here from the speaker's filter chains (prediction.h) and
// the driver curves: volume (60 dB = unity) · Main delay · (High chain · tweeter ± Low chain ·
// woofer).
Complex Expected(const CData& mode, double f, bool reverseLow) {
    const Complex high = ChainResponse(mode, CH_HIGH, {f}).front();
    const Complex low = ChainResponse(mode, CH_LOW, {f}).front();
    const Complex tweeter = InterpolateResponse(DefaultTweeterResponse(), {f}).value.front();
    const Complex woofer = InterpolateResponse(DefaultWooferResponse(), {f}).value.front();
    // Volume counts as amplitude decibels: 54 gives 10^(-6/20), about 0.501.
    const double volume = std::pow(10.0, (mode.GetVolume() - 60.0) / 20.0);
    const Complex delay = std::polar(1.0, -2.0 * kPi * f * mode.GetDelay() / 1000.0);
    // The ways are summed as complex numbers because near the crossover both play and their phases
    // decide whether they add or cancel. The reversal touches the low way alone; volume and delay
    // apply to both.
    return volume * delay * (high * tweeter + (reverseLow ? -1.0 : 1.0) * low * woofer);
}

// Uniform in [-1, 1). A fixed seed repeats the samples from run to run, though another standard
// library may draw different ones.
std::vector<float> RandomSignal(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x)
        v = dist(gen);
    return x;
}

// The slow but obvious reference for the FIR renderer. Input before sample 0 counts as zero, and
// the result is cut to the length of x, so the filter's tail is dropped. The k <= n condition
// keeps the unsigned index n - k from wrapping. Summing in double keeps the reference's rounding
// far below that of the float output.
std::vector<double> DirectConvolution(const std::vector<float>& x, const std::vector<double>& h) {
    std::vector<double> y(x.size(), 0.0);
    for (size_t n = 0; n < x.size(); ++n)
        for (size_t k = 0; k < h.size() && k <= n; ++k)
            y[n] += h[k] * double(x[n - k]);
    return y;
}

// The FIR's response at f, with its first `delay` samples of latency taken out.
Complex FirResponse(const std::vector<double>& fir, double f, double delay) {
    Complex sum;
    // A single-frequency Fourier sum, so f need not fall on an FFT bin. A lone 1.0 at index
    // `delay` gives exactly 1 at any f, which is what taking out the latency means.
    for (size_t n = 0; n < fir.size(); ++n)
        sum += fir[n] * std::polar(1.0, -2.0 * kPi * f * (double(n) - delay) / kFs);
    return sum;
}

// A failing QVERIFY2 returns from this helper only: the test is marked as failed, but the caller's
// loop carries on and may report further frequencies. The angle difference is wrapped, so 179
// against -179 degrees counts as 2 degrees and not 358.
void CompareComplex(Complex got, Complex want, double dbTolerance, double degTolerance, double f) {
    const double dDb = LevelDb(got) - LevelDb(want);
    const double dDeg = AngleDiff(PhaseDeg(got), PhaseDeg(want));
    QVERIFY2(std::abs(dDb) <= dbTolerance && std::abs(dDeg) <= degTolerance,
             qPrintable(QString("%1 Hz: %2 dB, %3 deg off").arg(f).arg(dDb).arg(dDeg)));
}

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests, so a new test
// has to be declared among them. A slot ending in _data fills the table for the slot of the same
// name, which then runs once per row. The class has no fields, so tests can be run singly or
// reordered.
class TestAcousticModel : public QObject {
    Q_OBJECT
private slots:
    void defaultDriversAsDocumented_data();
    void defaultDriversAsDocumented();
    void defaultDriversHaveMinimumPhase();
    void volumeAndDelay();
    void polarityAndWiringFault();
    void driversSitAndSoundAsSetUp_data();
    void driversSitAndSoundAsSetUp();
    void oscillatorLevelAndPhaseAreTheChains_data();
    void oscillatorLevelAndPhaseAreTheChains();
    void oscillatorChangesDoNotClick();
    void oscillatorSwitchesOffToSilence();
    void oscillatorNoiseHasTheChainsPower();
    void oscillatorTakesSettingsFromAnotherThread();
    void streamingEqualsDirectConvolution_data();
    void streamingEqualsDirectConvolution();
    void newFirTakesOverAtABlockBoundary();
    void speakerFirMatchesResponse_data();
    void speakerFirMatchesResponse();
    void sineThroughFirRenderer();
    void sweepThroughFirRendererMeasuresTheChain();
};

void TestAcousticModel::defaultDriversAsDocumented_data() {
    // Column names and types have to match the QFETCH lines of the test itself; a mismatch shows
    // up only at run time.
    QTest::addColumn<bool>("tweeter");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("db");
    QTest::addColumn<double>("tolerance");
    // At a second-order section's corner its magnitude is its Q.
    QTest::newRow("woofer at its 50 Hz corner") << false << 50.0 << DbOf(0.707) << 0.01;
    QTest::newRow("woofer at its 4 kHz roll-off") << false << 4000.0 << DbOf(0.707) << 0.01;
    // Butterworth high-pass an octave and a third below its corner: x²/sqrt(1 + x⁴), x = 0.4.
    QTest::newRow("woofer at 20 Hz") << false << 20.0 << DbOf(0.16 / std::sqrt(1.0256)) << 0.01;
    QTest::newRow("woofer in its passband") << false << 300.0 << 0.0 << 0.05;
    QTest::newRow("tweeter at its 1.2 kHz corner") << true << 1200.0 << DbOf(0.8) << 0.01;
    QTest::newRow("tweeter at its 24 kHz roll-off") << true << 24000.0 << DbOf(0.707) << 0.01;
    // Butterworth low-pass at x = 0.75: 1/sqrt(1 + x⁴).
    QTest::newRow("tweeter at 18 kHz")
        << true << 18000.0 << DbOf(1.0 / std::sqrt(1.31640625)) << 0.05;
    // The tolerance is wider here because a Q of 0.8 leaves a slight rise above the corner: at x =
    // 5 the high-pass gives 25/sqrt(24² + 25/0.64), about 1.008 or +0.07 dB, and the 24 kHz
    // roll-off takes back some 0.02 dB.
    QTest::newRow("tweeter in its passband") << true << 6000.0 << 0.0 << 0.1;
}

void TestAcousticModel::defaultDriversAsDocumented() {
    QFETCH(bool, tweeter);
    QFETCH(double, freq);
    QFETCH(double, db);
    QFETCH(double, tolerance);
    const FreqResponse d = tweeter ? DefaultTweeterResponse() : DefaultWooferResponse();
    // Checked before interpolating, so that the rows' frequencies, 20 Hz to 24 kHz, lie well
    // inside the table.
    QVERIFY(d.freq.front() <= 5.0 && d.freq.back() >= 96000.0);
    const double got = LevelDb(InterpolateResponse(d, {freq}).value.front());
    QVERIFY2(std::abs(got - db) < tolerance, qPrintable(QString::number(got)));
}

void TestAcousticModel::defaultDriversHaveMinimumPhase() {
    for (const FreqResponse& d : {DefaultTweeterResponse(), DefaultWooferResponse()}) {
        // This phase is derived from the levels alone. If the curve's own phase agrees with it,
        // the curve carries no extra delay or all-pass turn.
        const std::vector<double> minimum = MinimumPhaseDeg(d.freq, LevelsDb(d));
        const std::vector<double> phase = UnwrappedPhaseDeg(d);
        // Only the audible band is compared: phase derived from levels depends on the curve on
        // both sides of a frequency, so it is least accurate near the ends of the table.
        for (size_t i = 0; i < d.Size(); ++i)
            if (d.freq[i] >= 20.0 && d.freq[i] <= 20000.0)
                QVERIFY2(std::abs(AngleDiff(phase[i], minimum[i])) < 0.5,
                         qPrintable(QString::number(d.freq[i])));
    }
}

void TestAcousticModel::volumeAndDelay() {
    const std::vector<double> freqs = {30, 200, 1000, 1234, 8000, 19000};
    CData mode = BusyMode();
    // Unity volume and no delay make this the reference; the two settings are the only things
    // changed before the second call.
    mode.SetVolume(60);
    mode.SetDelay(0.0f);
    const AcousticSetup setup = DefaultAcousticSetup();
    const std::vector<Complex> reference = SpeakerResponse(mode, setup, freqs);
    mode.SetVolume(54);
    mode.SetDelay(2.5f);
    const std::vector<Complex> changed = SpeakerResponse(mode, setup, freqs);
    for (size_t i = 0; i < freqs.size(); ++i) {
        // Dividing cancels the chains and drivers and leaves volume and delay. At 1 kHz the 2.5 ms
        // delay turns the phase by -900 degrees, which is the same angle as 180, hence the wrapped
        // comparison.
        const Complex ratio = changed[i] / reference[i];
        QVERIFY(std::abs(LevelDb(ratio) + 6.0) < 1e-9);
        QVERIFY(std::abs(AngleDiff(PhaseDeg(ratio), -360.0 * freqs[i] * 0.0025)) < 1e-6);
    }
}

void TestAcousticModel::driversSitAndSoundAsSetUp_data() {
    QTest::addColumn<double>("highDelayMs");
    QTest::addColumn<double>("lowDelayMs");
    QTest::addColumn<double>("highGainDb");
    QTest::addColumn<double>("lowGainDb");
    QTest::addColumn<bool>("reverseHigh");
    QTest::newRow("tweeter 0.2 ms behind") << 0.2 << 0.0 << 0.0 << 0.0 << false;
    QTest::newRow("woofer 0.3 ms behind, 3 dB less") << 0.0 << 0.3 << 0.0 << -3.0 << false;
    // This row also moves the tweeter back by 0.1 ms, so delay, gain and sign act on one driver
    // together.
    QTest::newRow("tweeter reversed and 4 dB hotter") << 0.1 << 0.0 << 4.0 << 0.0 << true;
}

// Each driver's offset is a pure delay of its own sound, its sensitivity a gain and its wiring a
// sign: the response is the drivers' chains summed with those, at every frequency.
void TestAcousticModel::driversSitAndSoundAsSetUp() {
    QFETCH(double, highDelayMs);
    QFETCH(double, lowDelayMs);
    QFETCH(double, highGainDb);
    QFETCH(double, lowGainDb);
    QFETCH(bool, reverseHigh);
    const CData mode = BusyMode();
    AcousticSetup setup = DefaultAcousticSetup();
    setup.highDelayMs = highDelayMs;
    setup.lowDelayMs = lowDelayMs;
    setup.highGainDb = highGainDb;
    setup.lowGainDb = lowGainDb;
    setup.reverseHigh = reverseHigh;
    const std::vector<double> freqs = LogFrequencyGrid(20.0, 20000.0, 6);
    const std::vector<Complex> got = SpeakerResponse(mode, setup, freqs);
    // The single-way references start from the default setup, so they serve as plain chains only
    // while its delays and gains are zero and its wiring is normal.
    AcousticSetup alone = DefaultAcousticSetup();
    // An all-zero curve mutes the woofer. Assigning the same number of values keeps the curve
    // matched to its frequency list.
    alone.lowDriver.value.assign(alone.lowDriver.Size(), Complex(0.0, 0.0));
    const std::vector<Complex> high = SpeakerResponse(mode, alone, freqs);
    // Starting afresh brings the woofer back before the tweeter is muted.
    alone = DefaultAcousticSetup();
    alone.highDriver.value.assign(alone.highDriver.Size(), Complex(0.0, 0.0));
    const std::vector<Complex> low = SpeakerResponse(mode, alone, freqs);
    for (size_t i = 0; i < freqs.size(); ++i) {
        // Radians of phase per millisecond of delay: at 1 kHz a 0.2 ms offset gives -0.4π, or -72
        // degrees.
        const double w = -2.0 * kPi * freqs[i] / 1000.0;
        const Complex expected =
            std::polar((reverseHigh ? -1.0 : 1.0) * std::pow(10.0, highGainDb / 20.0),
                       w * highDelayMs) *
                high[i] +
            std::polar(std::pow(10.0, lowGainDb / 20.0), w * lowDelayMs) * low[i];
        // The error is relative to the expected sum; the 1e-6 keeps the bound above zero where the
        // two ways nearly cancel.
        QVERIFY2(std::abs(got[i] - expected) <= 1e-9 * (std::abs(expected) + 1e-6),
                 qPrintable(QString::number(freqs[i])));
    }
}

// Crossed over at 2 kHz with fourth-order filters (two Butterworth sections each way), the
// default drivers sum without a dip when wired correctly, and with a deep one when the woofer is
// reversed; an octave and more away from the crossover one way alone plays and the wiring does
// not show.
void TestAcousticModel::polarityAndWiringFault() {
    const std::vector<double> freqs = LogFrequencyGrid(50.0, 16000.0, 12);
    CData mode;
    mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    AcousticSetup setup = DefaultAcousticSetup();
    const std::vector<Complex> normal = SpeakerResponse(mode, setup, freqs);
    setup.reverseLow = true;
    const std::vector<Complex> reversed = SpeakerResponse(mode, setup, freqs);
    // Inverting the High output with the woofer reversed is the correct wiring upside down.
    CData inverted = mode;
    inverted.SetFlag(FLAG_INVERT_HIGH, 1);
    const std::vector<Complex> both = SpeakerResponse(inverted, setup, freqs);
    // Starting from 0 dB, this keeps the lowest level the reversed wiring reaches near the
    // crossover.
    double dip = 0;
    for (size_t i = 0; i < freqs.size(); ++i) {
        // Flipping both ways negates the sum, so adding it to the normal response must leave
        // nothing but rounding.
        QVERIFY(std::abs(both[i] + normal[i]) <= 1e-12 * std::abs(normal[i]));
        const double f = freqs[i];
        // Two octaves out, the fading way is down to about (1/4)⁴ = 1/256 of the other, so
        // changing its sign can move the level by no more than about 0.07 dB.
        if (f < 500 || f > 8000)
            QVERIFY2(std::abs(LevelDb(normal[i]) - LevelDb(reversed[i])) < 0.1,
                     qPrintable(QString::number(f)));
        if (f > 1000 && f < 4000) {
            QVERIFY2(LevelDb(normal[i]) > -2.0, qPrintable(QString::number(f)));
            dip = std::min(dip, LevelDb(reversed[i]));
        }
    }
    QVERIFY2(dip < -6.0, qPrintable(QString::number(dip)));
    // The same through the sum of the ways as computed here.
    for (size_t i = 0; i < freqs.size(); ++i) {
        // The reversal is passed as an argument because it belongs to the setup, while Expected
        // sees only the mode.
        CompareComplex(reversed[i], Expected(mode, freqs[i], true), 1e-9, 1e-9, freqs[i]);
        CompareComplex(normal[i], Expected(mode, freqs[i], false), 1e-9, 1e-9, freqs[i]);
    }
}

void TestAcousticModel::oscillatorLevelAndPhaseAreTheChains_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("reverseLow");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("levelDb");
    // Two modes, two wirings and six frequencies make 24 rows. All six frequencies complete whole
    // cycles in the measuring window: 50 Hz makes 10 of them in 0.2 s.
    for (int mode = 0; mode < 2; ++mode)
        for (bool reverse : {false, true})
            for (double f : {50.0, 200.0, 1000.0, 1500.0, 5000.0, 15000.0})
                QTest::addRow("%s%s, %g Hz", mode ? "busy mode" : "default mode",
                              reverse ? ", low reversed" : "", f)
                    << mode << reverse << f << (f < 1000 ? -6.0 : -40.0);
}

void TestAcousticModel::oscillatorLevelAndPhaseAreTheChains() {
    QFETCH(int, mode);
    QFETCH(bool, reverseLow);
    QFETCH(double, freq);
    QFETCH(double, levelDb);
    const CData m = ModeNamed(mode);
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    COscillatorRenderer osc(kFs);
    osc.SetChain(m, setup);
    // The fields in order: on or off, level in dB, frequency in Hz, and noise instead of a sine.
    osc.SetOscillator({true, levelDb, freq, false});
    std::vector<float> out(24000);
    // In odd pieces, as an audio device asks for them.
    for (size_t done = 0; done < out.size();) {
        // 24000 samples make 72 pieces of 333 and a last one of 24, so the phase and filter state
        // have to carry over between calls for the tone to stay pure.
        const size_t n = std::min<size_t>(333, out.size() - done);
        osc.Render(out.data() + done, n);
        done += n;
    }
    // 0.1 s in, well past the 5 ms switch-on ramp.
    const size_t start = 4800;
    const ToneMeasurement t = MeasureTone(out.data() + start, 9600, freq, kFs);
    const Complex h = Expected(m, freq, reverseLow);
    QVERIFY2(std::abs(t.levelDb - (levelDb + LevelDb(h))) < 0.01,
             qPrintable(QString("%1 dB, expected %2").arg(t.levelDb).arg(levelDb + LevelDb(h))));
    // The oscillator's own phase at `start` is 2π·f·start/fs.
    const double phase = 360.0 * freq * double(start) / kFs + PhaseDeg(h);
    QVERIFY2(std::abs(AngleDiff(t.phaseDeg, phase)) < 0.05,
             qPrintable(QString::number(t.phaseDeg)));
    // A jump at one of the piece boundaries would spread energy into the harmonics and show up
    // here.
    QVERIFY(t.thdPercent < 0.001);
}

void TestAcousticModel::oscillatorChangesDoNotClick() {
    const CData mode;
    const AcousticSetup setup = DefaultAcousticSetup();
    COscillatorRenderer osc(kFs);
    osc.SetChain(mode, setup);
    const double a = std::pow(10.0, -3.0 / 20.0);
    // Switching on ramps up over 5 ms (240 samples).
    osc.SetOscillator({true, -3.0, 1000.0, false});
    std::vector<float> out(9600);
    osc.Render(out.data(), 4800);
    // Peak value of the settled 1 kHz tone after the speaker's response, not just the oscillator's
    // own amplitude.
    const double steady = a * std::abs(SpeakerResponse(mode, setup, {1000.0}).front());
    // Bounds the samples by a straight-line envelope: at n = 119 at most half the steady peak is
    // allowed. The 1e-7 leaves room for float rounding where the envelope is tiny.
    for (size_t n = 0; n < 240; ++n)
        QVERIFY(std::abs(out[n]) <= steady * double(n + 1) / 240.0 * 1.0001 + 1e-7);
    // A step in frequency and level, with the phase of the chain changing too.
    osc.SetOscillator({true, -9.0, 3000.0, false});
    // Written directly behind the first tone, so the step search below also crosses the moment of
    // change.
    osc.Render(out.data() + 4800, 4800);
    double maxStep = 0;
    for (size_t n = 1; n < out.size(); ++n)
        maxStep = std::max(maxStep, double(std::abs(out[n] - out[n - 1])));
    // No sample moves more than the steeper of the two steady sines does.
    const double amp3k =
        std::pow(10.0, -9.0 / 20.0) * std::abs(SpeakerResponse(mode, setup, {3000.0}).front());
    // Neighbouring samples of a sine with peak A differ by at most 2A·sin(πf/fs): about 0.131 A at
    // 1 kHz and 0.390 A at 3 kHz. The 10 percent added in the check leaves room for the ramp.
    const double bound = std::max(steady * 2.0 * std::sin(kPi * 1000.0 / kFs),
                                  amp3k * 2.0 * std::sin(kPi * 3000.0 / kFs));
    QVERIFY2(maxStep <= bound * 1.1, qPrintable(QString("%1 > %2").arg(maxStep).arg(bound)));
    // And the new tone is there once the ramp is over.
    const ToneMeasurement t = MeasureTone(out.data() + 4800 + 512, 4096, 3000.0, kFs);
    QVERIFY(std::abs(t.amplitude / amp3k - 1.0) < 1e-4);
}

void TestAcousticModel::oscillatorSwitchesOffToSilence() {
    COscillatorRenderer osc(kFs);
    osc.SetChain(BusyMode(), DefaultAcousticSetup());
    osc.SetOscillator({true, 0.0, 440.0, false});
    std::vector<float> out(4800);
    osc.Render(out.data(), out.size());
    // One sample alone could sit on a zero crossing. At 440 Hz the phase moves 3.3 degrees per
    // sample, so two neighbours cannot both be zero while the tone plays.
    QVERIFY(std::abs(out.back()) > 0 || std::abs(out[out.size() - 2]) > 0);
    osc.SetOscillator({false, 0.0, 440.0, false});
    osc.Render(out.data(), out.size());
    // The ramp down takes 240 samples; nothing after it.
    QVERIFY(std::abs(out[10]) > 0);
    // QCOMPARE's float tolerance scales with the smaller value, so against 0 only an exact zero
    // passes.
    for (size_t n = 240; n < out.size(); ++n)
        QCOMPARE(out[n], 0.0f);
    // Without a chain the oscillator is silent.
    COscillatorRenderer bare(kFs);
    bare.SetOscillator({true, 0.0, 440.0, false});
    // The buffer still starts with the earlier ramp-down, so this passes only if Render writes
    // zeros over it instead of leaving it untouched.
    bare.Render(out.data(), out.size());
    for (float v : out)
        QCOMPARE(v, 0.0f);
}

void TestAcousticModel::oscillatorNoiseHasTheChainsPower() {
    const CData mode = BusyMode();
    const AcousticSetup setup = DefaultAcousticSetup();
    COscillatorRenderer osc(kFs);
    osc.SetChain(mode, setup);
    const double level = -10.0;
    osc.SetOscillator({true, level, 1000.0, true});
    std::vector<float> out(size_t(kFs) * 4);
    osc.Render(out.data(), out.size());
    double power = 0;
    // Leaves out the first half second, where the ramp and the filling of the filter would lower
    // the average.
    const size_t skip = size_t(kFs / 2);
    for (size_t n = skip; n < out.size(); ++n)
        power += double(out[n]) * out[n];
    power /= double(out.size() - skip);
    // White noise uniform in ±A has power A²/3 spread evenly up to fs/2; the chain weights it by
    // the mean of |H|² over that band.
    const size_t bins = 4096;
    double gain = 0;
    for (size_t k = 1; k <= bins; ++k) {
        // Bin midpoints, about 5.86 Hz apart, starting near 2.9 Hz; this keeps both 0 Hz and fs/2
        // out of the mean.
        const double f = (double(k) - 0.5) * (kFs / 2) / double(bins);
        gain += std::norm(Expected(mode, f, false));
    }
    gain /= double(bins);
    // With level = 20·log10(A), 10^(level/10) is A²: at -10 dB it is 0.1, giving a power of 0.033
    // before the chain's weighting.
    const double expected = std::pow(10.0, level / 10.0) / 3.0 * gain;
    QVERIFY2(std::abs(10.0 * std::log10(power / expected)) < 0.3,
             qPrintable(QString::number(10.0 * std::log10(power / expected))));
}

// Settings and chains change on a control thread while the audio thread renders; once the
// control thread is done, the output is what its last settings ask for.
void TestAcousticModel::oscillatorTakesSettingsFromAnotherThread() {
    COscillatorRenderer osc(kFs);
    const AcousticSetup setup = DefaultAcousticSetup();
    osc.SetChain(CData(), setup);
    std::atomic<bool> done{false};
    // Cycles through on and off, levels from -20 to -26 dB, frequencies from 100 to 7463 Hz, and
    // sine or noise, swapping the chain at i = 0, 50, 100 and 150.
    std::thread control([&] {
        for (int i = 0; i < 200; ++i) {
            osc.SetOscillator({i % 3 != 0, -20.0 - i % 7, 100.0 + 37.0 * i, i % 5 == 0});
            if (i % 50 == 0)
                osc.SetChain(i % 100 == 0 ? BusyMode() : CData(), setup);
        }
        osc.SetChain(BusyMode(), setup);
        osc.SetOscillator({true, -12.0, 2000.0, false});
        // Set last: once the rendering loop sees it, the final chain and tone have already been
        // handed over.
        done = true;
    });
    std::vector<float> out(256);
    // May run any number of times, even none, depending on scheduling. The tone's phase at the end
    // is therefore unknown, and only level and residual are checked.
    while (!done)
        osc.Render(out.data(), out.size());
    // Joined ahead of the first QVERIFY, which returns on failure; destroying a thread that is
    // still joinable would end the program.
    control.join();
    // The noise of earlier settings runs out of the FIR within its length (8192 samples).
    out.resize(24000);
    osc.Render(out.data(), out.size());
    // Starts 12000 samples in, beyond the 8192 over which old input can linger.
    const ToneMeasurement t = MeasureTone(out.data() + 12000, 9600, 2000.0, kFs);
    QVERIFY(std::abs(t.levelDb - (-12.0 + LevelDb(Expected(BusyMode(), 2000.0, false)))) < 0.01);
    QVERIFY(t.residualDb < t.levelDb - 100.0);
}

void TestAcousticModel::streamingEqualsDirectConvolution_data() {
    QTest::addColumn<int>("taps");
    QTest::addColumn<int>("maxTaps");
    QTest::addColumn<int>("partition");
    QTest::addColumn<std::vector<int>>("blocks"); // sizes of the calls, repeated
    QTest::newRow("1000 taps, samples one by one") << 1000 << 8192 << 256 << std::vector<int>{1};
    QTest::newRow("1000 taps, odd blocks") << 1000 << 8192 << 256 << std::vector<int>{7, 300, 1};
    QTest::newRow("full length, partition-sized blocks")
        << 4096 << 4096 << 256 << std::vector<int>{256};
    QTest::newRow("shorter than a partition, large blocks")
        << 20 << 512 << 64 << std::vector<int>{1000, 3};
    // 777 is 6·128 + 9, so the last partition is mostly empty. Calls of 129 and 127 samples end
    // alternately one past a partition edge and exactly on one.
    QTest::newRow("length not a multiple of the partition")
        << 777 << 777 << 128 << std::vector<int>{129, 127};
}

void TestAcousticModel::streamingEqualsDirectConvolution() {
    QFETCH(int, taps);
    QFETCH(int, maxTaps);
    QFETCH(int, partition);
    QFETCH(std::vector<int>, blocks);
    std::vector<double> fir(static_cast<size_t>(taps));
    std::mt19937 gen{uint32_t(taps)};
    std::normal_distribution<double> dist(0.0, 0.1);
    for (double& v : fir)
        v = dist(gen);
    const std::vector<float> x = RandomSignal(12000, 5);
    CFirRenderer r{size_t(maxTaps), size_t(partition)};
    // Output can start only when a whole partition of input has been collected, so the delay is
    // one partition whatever the FIR's length.
    QCOMPARE(r.Latency(), size_t(partition));
    r.SetFir(fir);
    std::vector<float> y(x.size());
    size_t done = 0;
    for (size_t call = 0; done < x.size(); ++call) {
        // The block sizes repeat in turn, and the last call is cut to the samples that remain.
        const size_t n = std::min(size_t(blocks[call % blocks.size()]), x.size() - done);
        r.Process(x.data() + done, y.data() + done, n);
        done += n;
    }
    const std::vector<double> want = DirectConvolution(x, fir);
    const size_t p = size_t(partition);
    // Nothing has been filtered yet during the first partition, so these outputs must be exact
    // zeros.
    for (size_t n = 0; n < p; ++n)
        QCOMPARE(y[n], 0.0f);
    // Sample n answers to input n - p. The bound mixes an absolute and a relative part, since the
    // renderer's output is float.
    for (size_t n = p; n < y.size(); ++n)
        QVERIFY2(
            std::abs(double(y[n]) - want[n - p]) < 1e-5 * (1.0 + std::abs(want[n - p])),
            qPrintable(QString("sample %1: %2, expected %3").arg(n).arg(y[n]).arg(want[n - p])));
}

void TestAcousticModel::newFirTakesOverAtABlockBoundary() {
    const size_t p = 64;
    CFirRenderer r(256, p);
    const std::vector<double> a = {1.0, 0.5, -0.25};
    std::vector<double> b(200);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = std::cos(0.1 * double(i)) / double(i + 1);
    const std::vector<float> x = RandomSignal(2000, 9);
    std::vector<float> y(x.size());
    r.SetFir(a);
    r.Process(x.data(), y.data(), 1000);
    // 1000 is 15·64 + 40, so the new FIR arrives in the middle of a block.
    r.SetFir(b);
    r.Process(x.data() + 1000, y.data() + 1000, 1000);
    // The block holding sample 1000 (960..1023) is filtered at its end, with the new FIR: every
    // output from then on is the input's whole history through b.
    const std::vector<double> wantA = DirectConvolution(x, a);
    const std::vector<double> wantB = DirectConvolution(x, b);
    const size_t firstNew = 1024; // the block completed after the swap
    // Output 1023 belongs to input 959, the last sample of the last block completed before the
    // swap.
    for (size_t n = p; n < firstNew; ++n)
        QVERIFY(std::abs(double(y[n]) - wantA[n - p]) < 1e-5);
    // Begins at output 1088, which answers to input 1024. With 200 taps that sum reaches back to
    // input 825, so input from before the swap has to survive SetFir.
    for (size_t n = firstNew + p; n < y.size(); ++n)
        QVERIFY2(std::abs(double(y[n]) - wantB[n - p]) < 1e-5, qPrintable(QString::number(n)));
}

void TestAcousticModel::speakerFirMatchesResponse_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("reverseLow");
    QTest::newRow("default mode") << 0 << false;
    QTest::newRow("busy mode") << 1 << false;
    QTest::newRow("busy mode, low reversed") << 1 << true;
}

void TestAcousticModel::speakerFirMatchesResponse() {
    QFETCH(int, mode);
    QFETCH(bool, reverseLow);
    const CData m = ModeNamed(mode);
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    const std::vector<double> fir = SpeakerFir(m, setup, kFs);
    // The length is fixed and does not depend on the settings.
    QCOMPARE(fir.size(), kDefaultFirTaps);
    // The tolerances are far wider than for SpeakerResponse because a filter of finite length can
    // only approximate the chain. The bulk delay is built into the FIR and has to come out before
    // phases are compared.
    for (double f : {40.0, 63.0, 100.0, 250.0, 997.0, 1000.0, 1800.0, 4000.0, 10000.0, 16000.0})
        CompareComplex(FirResponse(fir, f, double(kDefaultFirBulkDelay)),
                       Expected(m, f, reverseLow), 0.05, 0.5, f);
}

void TestAcousticModel::sineThroughFirRenderer() {
    const CData m = BusyMode();
    CFirRenderer r;
    r.SetFir(SpeakerFir(m, DefaultAcousticSetup(), kFs));
    // Two delays add up: the bulk delay inside the FIR and the partition the renderer collects
    // first.
    const double latency = double(kDefaultFirBulkDelay + r.Latency());
    for (double f : {100.0, 1000.0, 6000.0}) {
        // Clears the previous tone's history. The FIR is set only once, before the loop, so it has
        // to outlast Reset.
        r.Reset();
        const std::vector<float> x = ToFloat(Sine(24000, f, kFs, 0.5, 0.0));
        std::vector<float> y(x.size());
        r.Process(x.data(), y.data(), y.size());
        const size_t start = 12000;
        const ToneMeasurement t = MeasureTone(y.data() + start, 9600, f, kFs);
        const Complex h = Expected(m, f, false);
        QVERIFY(std::abs(t.levelDb - (DbOf(0.5) + LevelDb(h))) < 0.05);
        // The input sine starts at phase 0, so at `start` the output shows the phase the input had
        // `latency` samples earlier, turned by the chain.
        const double phase = 360.0 * f * (double(start) - latency) / kFs + PhaseDeg(h);
        QVERIFY2(std::abs(AngleDiff(t.phaseDeg, phase)) < 0.5,
                 qPrintable(QString::number(AngleDiff(t.phaseDeg, phase))));
    }
}

// The measurement chain end to end: a sweep played through the busy mode's FIR, deconvolved and
// gated, gives the model's response within 0.2 dB and 3 degrees.
void TestAcousticModel::sweepThroughFirRendererMeasuresTheChain() {
    const CData m = BusyMode();
    CFirRenderer r;
    r.SetFir(SpeakerFir(m, DefaultAcousticSetup(), kFs));
    // The defaults have to describe a sweep sampled at kFs, the rate used for the FIR and the
    // gate.
    SweepParams p;
    std::vector<float> x = GenerateLogSweep(p);
    // Half a second of silence lets the delayed end of the sweep and the filter's decay come out
    // of the renderer.
    x.resize(x.size() + 24000, 0.0f);
    std::vector<float> y(x.size());
    r.Process(x.data(), y.data(), x.size());
    // Deconvolves with a freshly generated sweep, since x now carries the padding.
    const std::vector<double> impulse = ImpulseFromSweep(y, GenerateLogSweep(p));
    const double start = DefaultGateStart(impulse, kFs);
    const double latency = double(kDefaultFirBulkDelay + r.Latency()) / kFs;
    for (double f : LogFrequencyGrid(200.0, 10000.0, 3)) {
        // A 0.15 s gate resolves about 6.7 Hz, fine enough for this grid, which starts at 200 Hz.
        const FreqResponse g = GatedResponse(impulse, kFs, start, 0.15, {f});
        // The gated response takes its phase from the start of the gate, so only the part of the
        // latency after that point is left to turn it.
        const Complex want =
            Expected(m, f, false) * std::polar(1.0, -2.0 * kPi * f * (latency - start));
        CompareComplex(g.value.front(), want, 0.2, 3.0, f);
    }
}

// Runs without a GUI application, so no display is needed. The include after it brings in the
// meta-object code that Q_OBJECT needs for a class defined in a .cpp file.
QTEST_GUILESS_MAIN(TestAcousticModel)
#include "tst_acousticmodel.moc"
