#include "testsignals.h"
#include "tone.h"

#include <QtTest>

#include <cmath>

using namespace testsignals;

namespace {

constexpr double kFs = 48000.0;

ToneMeasurement Measure(const std::vector<double>& x, double f) {
    const std::vector<float> s = ToFloat(x);
    return MeasureTone(s.data(), s.size(), f, kFs);
}

} // namespace

class TestTone : public QObject {
    Q_OBJECT
private slots:
    void levelAndPhaseOfPureSine_data();
    void levelAndPhaseOfPureSine();
    void levelInNoise_data();
    void levelInNoise();
    void harmonicsAndThd_data();
    void harmonicsAndThd();
    void noSignalIsNotPresent_data();
    void noSignalIsNotPresent();
    void tooShortBlockMeasuresNothing();
    void settlesAfterStep_data();
    void settlesAfterStep();
    void neverSettles_data();
    void neverSettles();
    void settlesInNoiseWithAllowance_data();
    void settlesInNoiseWithAllowance();
};

void TestTone::levelAndPhaseOfPureSine_data() {
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("levelDb");
    QTest::addColumn<double>("phaseDeg");
    QTest::addColumn<int>("samples");
    const double freqs[] = {20, 31.5, 100, 997, 1000, 3150, 10000, 15000, 20000};
    const double levels[] = {0, -20, -60};
    const double phases[] = {-170, 0, 45, 120, 180};
    // Block lengths that hold whole periods of some frequencies and not of others.
    const int lengths[] = {12000, 12345, 4801};
    int row = 0;
    for (double f : freqs) {
        for (int k = 0; k < 3; ++k, ++row) {
            const double level = levels[(row + k) % 3];
            const double phase = phases[(row * 2 + k) % 5];
            const int n = f < 50 ? 12345 : lengths[(row + k) % 3];
            QTest::addRow("%g Hz %g dB %g deg %d", f, level, phase, n) << f << level << phase << n;
        }
    }
}

void TestTone::levelAndPhaseOfPureSine() {
    QFETCH(double, freq);
    QFETCH(double, levelDb);
    QFETCH(double, phaseDeg);
    QFETCH(int, samples);
    const double amplitude = std::pow(10.0, levelDb / 20.0);
    const ToneMeasurement m = Measure(Sine(size_t(samples), freq, kFs, amplitude, phaseDeg), freq);
    QCOMPARE(m.samples, size_t(samples));
    QVERIFY2(std::abs(m.levelDb - levelDb) < 0.001, qPrintable(QString::number(m.levelDb)));
    QVERIFY(std::abs(m.amplitude / amplitude - 1.0) < 1e-4);
    QVERIFY2(std::abs(AngleDiff(m.phaseDeg, phaseDeg)) < 0.01,
             qPrintable(QString::number(m.phaseDeg)));
    QVERIFY(m.phaseDeg > -180.0 && m.phaseDeg <= 180.0);
    QVERIFY(m.signalPresent);
    // Only float rounding is left over.
    QVERIFY2(m.residualDb < levelDb - 120.0, qPrintable(QString::number(m.residualDb)));
    QVERIFY(m.thdPercent < 1e-4);
}

void TestTone::levelInNoise_data() {
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("levelDb");
    QTest::addColumn<double>("noiseRmsDb");
    QTest::addColumn<int>("samples");
    QTest::addColumn<double>("toleranceDb");
    QTest::newRow("1 kHz 40 dB above") << 1000.0 << -20.0 << -60.0 << 48000 << 0.01;
    QTest::newRow("100 Hz 20 dB above") << 100.0 << -30.0 << -50.0 << 24000 << 0.1;
    // The tone lies 10 dB below the noise's RMS but far above the noise in its own bandwidth.
    QTest::newRow("5 kHz below broadband noise") << 5000.0 << -50.0 << -40.0 << 48000 << 0.5;
}

void TestTone::levelInNoise() {
    QFETCH(double, freq);
    QFETCH(double, levelDb);
    QFETCH(double, noiseRmsDb);
    QFETCH(int, samples);
    QFETCH(double, toleranceDb);
    std::vector<double> x = Sine(size_t(samples), freq, kFs, std::pow(10.0, levelDb / 20.0), 30.0);
    const double rms = std::pow(10.0, noiseRmsDb / 20.0);
    AddGaussianNoise(x, rms, 11);
    const ToneMeasurement m = Measure(x, freq);
    QVERIFY2(std::abs(m.levelDb - levelDb) < toleranceDb, qPrintable(QString::number(m.levelDb)));
    QVERIFY(m.signalPresent);
    // The residual is the noise: its RMS as a sine's level is RMS·√2.
    QVERIFY2(std::abs(m.residualDb - DbOf(rms * std::sqrt(2.0))) < 0.1,
             qPrintable(QString::number(m.residualDb)));
    QVERIFY2(std::abs(m.noiseDb - DbOf(rms * std::sqrt(kPi / samples))) < 0.1,
             qPrintable(QString::number(m.noiseDb)));
}

void TestTone::harmonicsAndThd_data() {
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("a2"); // relative to the fundamental
    QTest::addColumn<double>("a3");
    QTest::addColumn<bool>("measures2");
    QTest::addColumn<bool>("measures3");
    QTest::newRow("1 kHz, 1 % second") << 1000.0 << 0.01 << 0.0 << true << true;
    QTest::newRow("1 kHz, 0.5 % second, 2 % third") << 1000.0 << 0.005 << 0.02 << true << true;
    QTest::newRow("50 Hz, 10 % third") << 50.0 << 0.0 << 0.1 << true << true;
    // The third harmonic at 30 kHz is above Nyquist and not generated either.
    QTest::newRow("10 kHz, 3 % second") << 10000.0 << 0.03 << 0.0 << true << false;
    QTest::newRow("15 kHz: both above Nyquist") << 15000.0 << 0.0 << 0.0 << false << false;
}

void TestTone::harmonicsAndThd() {
    QFETCH(double, freq);
    QFETCH(double, a2);
    QFETCH(double, a3);
    QFETCH(bool, measures2);
    QFETCH(bool, measures3);
    const size_t n = 24000;
    const double a1 = 0.5;
    std::vector<double> x = Sine(n, freq, kFs, a1, 10.0);
    const std::vector<double> h2 = Sine(n, 2 * freq, kFs, a1 * a2, 77.0);
    const std::vector<double> h3 = Sine(n, 3 * freq, kFs, a1 * a3, -40.0);
    for (size_t i = 0; i < n; ++i)
        x[i] += h2[i] + h3[i] + 0.01; // and a DC offset
    const ToneMeasurement m = Measure(x, freq);
    QCOMPARE(m.harmonic2Measured, measures2);
    QCOMPARE(m.harmonic3Measured, measures3);
    QVERIFY(std::abs(m.levelDb - DbOf(a1)) < 0.001);
    QVERIFY(std::abs(AngleDiff(m.phaseDeg, 10.0)) < 0.01);
    if (a2 > 0)
        QVERIFY2(std::abs(m.harmonic2Db - DbOf(a1 * a2)) < 0.01,
                 qPrintable(QString::number(m.harmonic2Db)));
    if (a3 > 0)
        QVERIFY(std::abs(m.harmonic3Db - DbOf(a1 * a3)) < 0.01);
    const double thd = 100.0 * std::sqrt(a2 * a2 + a3 * a3);
    QVERIFY2(std::abs(m.thdPercent - thd) < 0.001 + 0.001 * thd,
             qPrintable(QString::number(m.thdPercent)));
    QVERIFY(m.residualDb < DbOf(a1) - 110.0);
}

void TestTone::noSignalIsNotPresent_data() {
    QTest::addColumn<double>("toneFreq"); // 0: no tone at all
    QTest::addColumn<double>("toneDb");
    QTest::addColumn<double>("measuredFreq");
    QTest::addColumn<double>("noiseRmsDb");
    QTest::addColumn<uint>("seed");
    QTest::newRow("silence") << 0.0 << 0.0 << 1000.0 << -300.0 << 0u;
    for (uint seed = 1; seed <= 10; ++seed)
        QTest::addRow("noise only, seed %u", seed) << 0.0 << 0.0 << 1000.0 << -40.0 << seed;
    QTest::newRow("tone below the noise in its bandwidth")
        << 1000.0 << -90.0 << 1000.0 << -40.0 << 1u;
    QTest::newRow("another frequency") << 1000.0 << -6.0 << 1500.0 << -80.0 << 1u;
}

void TestTone::noSignalIsNotPresent() {
    QFETCH(double, toneFreq);
    QFETCH(double, toneDb);
    QFETCH(double, measuredFreq);
    QFETCH(double, noiseRmsDb);
    QFETCH(uint, seed);
    const size_t n = 4800;
    std::vector<double> x(n, 0.0);
    if (toneFreq > 0)
        x = Sine(n, toneFreq, kFs, std::pow(10.0, toneDb / 20.0), 0.0);
    if (noiseRmsDb > -300)
        AddGaussianNoise(x, std::pow(10.0, noiseRmsDb / 20.0), seed);
    const ToneMeasurement m = Measure(x, measuredFreq);
    QVERIFY(!m.signalPresent);
    QVERIFY(m.samples == n);
}

void TestTone::tooShortBlockMeasuresNothing() {
    // 20 Hz needs 2400 samples for one period.
    const std::vector<double> x = Sine(2000, 20.0, kFs, 1.0, 0.0);
    const ToneMeasurement m = Measure(x, 20.0);
    QCOMPARE(m.samples, size_t(0));
    QVERIFY(!m.signalPresent);
    QCOMPARE(m.levelDb, kToneSilenceDb);
}

// A capture of 1 kHz at -10 dBFS stepping at sample `step` to 2 kHz at -6 dBFS, whose amplitude
// approaches its final value as 1 − e^(−t/τ) (a filter settling), in faint noise.
void TestTone::settlesAfterStep_data() {
    QTest::addColumn<double>("tauMs");
    QTest::addColumn<int>("step");
    QTest::newRow("instant, on a block boundary") << 0.0 << 9600;
    QTest::newRow("instant, inside a block") << 0.0 << 10000;
    QTest::newRow("tau 10 ms") << 10.0 << 10000;
    QTest::newRow("tau 20 ms") << 20.0 << 7000;
}

void TestTone::settlesAfterStep() {
    QFETCH(double, tauMs);
    QFETCH(int, step);
    const size_t n = 48000;
    const std::vector<double> before = Sine(n, 1000.0, kFs, std::pow(10.0, -10.0 / 20), 0.0);
    const std::vector<double> after = Sine(n, 2000.0, kFs, std::pow(10.0, -6.0 / 20), 0.0);
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i) {
        if (i < size_t(step)) {
            x[i] = before[i];
        } else {
            const double t = double(i - size_t(step)) / kFs;
            x[i] = after[i] * (tauMs > 0 ? -std::expm1(-t / (tauMs / 1000.0)) : 1.0);
        }
    }
    AddGaussianNoise(x, 1e-5, 3);
    const std::vector<float> s = ToFloat(x);
    const std::optional<size_t> settled = FindToneSettled(s.data(), n, 2000.0, kFs);
    QVERIFY(settled.has_value());
    // The default sub-block is 10 ms (480 samples) at 2 kHz.
    const size_t block = 480;
    if (tauMs == 0) {
        // The first whole block after the step.
        QCOMPARE(*settled, (size_t(step) + block - 1) / block * block);
    } else {
        // Three blocks agree within 0.1 dB once the level is within about 0.16 dB of its end,
        // about 4 τ after the step.
        const double afterMs = double(*settled - size_t(step)) / kFs * 1000.0;
        QVERIFY2(afterMs >= 3.0 * tauMs && afterMs <= 5.0 * tauMs + 20.0,
                 qPrintable(QString::number(afterMs)));
    }
    // From there on the level is the final one.
    const ToneMeasurement m = MeasureTone(s.data() + *settled + 3 * block, 4 * block, 2000.0, kFs);
    QVERIFY(std::abs(m.levelDb + 6.0) < 0.1);
}

void TestTone::neverSettles_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("no tone") << 0;
    QTest::newRow("too short") << 1;
    QTest::newRow("level keeps falling") << 2;
}

void TestTone::neverSettles() {
    QFETCH(int, kind);
    std::vector<double> x;
    if (kind == 0) {
        x.assign(48000, 0.0);
        AddGaussianNoise(x, 0.01, 5);
    } else if (kind == 1) {
        x = Sine(1000, 2000.0, kFs, 0.5, 0.0);
    } else {
        x = Sine(48000, 2000.0, kFs, 0.5, 0.0);
        // 1 dB per 10 ms block.
        for (size_t i = 0; i < x.size(); ++i)
            x[i] *= std::pow(10.0, -double(i) / 480.0 / 20.0);
    }
    const std::vector<float> s = ToFloat(x);
    QVERIFY(!FindToneSettled(s.data(), s.size(), 2000.0, kFs).has_value());
}

void TestTone::settlesInNoiseWithAllowance_data() {
    QTest::addColumn<double>("noiseRms");
    QTest::addColumn<double>("allowance");
    QTest::addColumn<bool>("settles");
    // A tone of amplitude 0.1 (RMS 0.07): in 10 ms blocks, noise 20 dB below its RMS moves its
    // level by about 0.04 dB, noise 9 dB above by about 1.1 dB.
    QTest::newRow("quiet, fixed tolerance") << 0.007 << 0.0 << true;
    QTest::newRow("noisy, fixed tolerance") << 0.2 << 0.0 << false;
    QTest::newRow("noisy, with allowance") << 0.2 << 4.0 << true;
    QTest::newRow("noise alone, with allowance") << -0.2 << 4.0 << false;
}

// Noise makes the blocks of a steady tone disagree by more than a fixed tolerance; the
// allowance lets it settle, and does not let noise alone pass as a tone.
void TestTone::settlesInNoiseWithAllowance() {
    QFETCH(double, noiseRms);
    QFETCH(double, allowance);
    QFETCH(bool, settles);
    // A fifth of a second: 19 runs of three blocks.
    std::vector<double> x = Sine(9600, 2000.0, kFs, noiseRms < 0 ? 0.0 : 0.1, 0.0);
    AddGaussianNoise(x, std::abs(noiseRms), 11);
    const std::vector<float> s = ToFloat(x);
    const std::optional<size_t> settled =
        FindToneSettled(s.data(), s.size(), 2000.0, kFs, 0.1, 0, 3, allowance);
    QCOMPARE(settled.has_value(), settles);
    if (settles)
        QVERIFY2(*settled <= 9600 / 2, qPrintable(QString::number(*settled)));
}

QTEST_GUILESS_MAIN(TestTone)
#include "tst_tone.moc"
