#include "data.h"
#include "eqfit.h"
#include "measurement.h"
#include "prediction.h"
#include "referencefit.h"

#include <QtTest>

#include <cmath>

namespace {

FreqResponse Flat(const std::vector<double>& freq, double db) {
    FreqResponse r;
    r.freq = freq;
    r.value.assign(freq.size(), FromLevelPhase(db, 0.0));
    return r;
}

// r times one of the speaker's own bands.
void ApplyBand(FreqResponse& r, double f0, double boost, double q) {
    for (size_t i = 0; i < r.Size(); ++i)
        r.value[i] *= PeakingResponse(r.freq[i], f0, boost, q);
}

bool OnTenths(float v) {
    return float(std::round(double(v) * 10.0) / 10.0) == v;
}

} // namespace

class TestEqFit : public QObject {
    Q_OBJECT
private slots:
    void fitIsAsGoodAsCarefulReference();
    void resonancesAreFoundAgain();
    void ownBandsAreUndoneExactly();
    void limitsAndStepsAreKept_data();
    void limitsAndStepsAreKept();
    void resultIsJudgedAsStored();
    void chainTakesMainBandsAndGainNotCrossover_data();
    void chainTakesMainBandsAndGainNotCrossover();
    void defaultLevelIsLogFrequencyMean();
    void targetCurveIsFollowedWithinItsSpan();
    void impossibleFitsAreRefused_data();
    void impossibleFitsAreRefused();
};

void TestEqFit::fitIsAsGoodAsCarefulReference() {
    const FreqResponse driver = reference::SyntheticDriver(500);
    const EqFitResult r = FitChannelEq(CData(), CH_HIGH, driver, EqFitOptions());
    QVERIFY(r.error.empty());
    const reference::Result ref = reference::Fit(r.problem, 4);
    const EqFitError refErr = EqDeviation(r.problem, ref.bands);
    qInfo("fit rms %.3f dB max %.3f dB; reference rms %.3f dB max %.3f dB (%.3f unrounded)",
          r.after.rms, r.after.max, refErr.rms, refErr.max, ref.rmsUnrounded);
    QVERIFY2(r.after.rms <= refErr.rms + 0.01, qPrintable(QString::number(r.after.rms)));
    QVERIFY(r.after.rms < 0.25 * r.before.rms);
}

void TestEqFit::resonancesAreFoundAgain() {
    const EqFitResult r =
        FitChannelEq(CData(), CH_LOW, reference::SyntheticDriver(300), EqFitOptions());
    QVERIFY(r.error.empty());
    for (const reference::Resonance& res : reference::DriverResonances()) {
        bool found = false;
        for (const EqBand& b : r.bands) {
            const double octaves = std::abs(std::log2(double(b.freq) / res.freq));
            // A band near the resonance that works against it with comparable strength.
            if (octaves < 0.1 && double(b.boost) * res.gainDb < 0 &&
                std::abs(double(b.boost)) > 0.6 * std::abs(res.gainDb) && b.q > 1.5f)
                found = true;
        }
        QVERIFY2(found, qPrintable(QString("%1 Hz").arg(res.freq)));
    }
}

void TestEqFit::ownBandsAreUndoneExactly() {
    // A response made by five bands on the stored steps is undone to near nothing.
    FreqResponse m = Flat(LogFrequencyGrid(20.0, 20000.0, 48), 80.0);
    ApplyBand(m, 63, 4.0, 5.0);
    ApplyBand(m, 410, -5.5, 2.2);
    ApplyBand(m, 1700, 3.0, 7.5);
    ApplyBand(m, 5200, -3.0, 1.1);
    ApplyBand(m, 12000, 2.5, 3.0);
    EqFitOptions o;
    o.useLevel = true;
    o.level = 80.0;
    const EqFitResult r = FitChannelEq(CData(), CH_MAIN, m, o);
    QVERIFY(r.error.empty());
    QVERIFY2(r.after.rms < 0.05 && r.after.max < 0.2,
             qPrintable(QString("%1 %2").arg(r.after.rms).arg(r.after.max)));
}

void TestEqFit::limitsAndStepsAreKept_data() {
    QTest::addColumn<double>("maxBoost");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("defaults") << 6.0 << 20.0 << 20000.0;
    QTest::newRow("no boost") << 0.0 << 20.0 << 20000.0;
    QTest::newRow("boost 1.25") << 1.25 << 20.0 << 20000.0;
    QTest::newRow("all of it") << 20.0 << 20.0 << 20000.0;
    QTest::newRow("mid range") << 6.0 << 300.5 << 3000.0;
    QTest::newRow("beyond the bands") << 6.0 << 5.0 << 40000.0;
}

void TestEqFit::limitsAndStepsAreKept() {
    QFETCH(double, maxBoost);
    QFETCH(double, low);
    QFETCH(double, high);
    // A driver with a deep dip, a broad hump and steep ends asks for every extreme.
    FreqResponse m = Flat(LogFrequencyGrid(5.0, 40000.0, 24), 85.0);
    ApplyBand(m, 900, -20.0, 9.0);
    ApplyBand(m, 150, 15.0, 0.3);
    for (size_t i = 0; i < m.Size(); ++i)
        m.value[i] *= CrossoverResponse(XO_HP_BW24, m.freq[i], 60.0) *
                      CrossoverResponse(XO_LP_BW12, m.freq[i], 10000.0);
    EqFitOptions o;
    o.maxBoost = maxBoost;
    o.rangeLow = low;
    o.rangeHigh = high;
    const EqFitResult r = FitChannelEq(CData(), CH_HIGH, m, o);
    QVERIFY2(r.error.empty(), r.error.c_str());
    for (const EqBand& b : r.bands) {
        QVERIFY(b.freq >= std::max(20.0, std::ceil(low)) && b.freq <= std::min(20000.0, high));
        QVERIFY(double(b.boost) <= maxBoost + 1e-6 && b.boost >= -20.0f);
        QVERIFY(b.q >= 0.1f && b.q <= 15.0f);
        QVERIFY(OnTenths(b.boost) && OnTenths(b.q));
    }
    QVERIFY(r.after.rms < r.before.rms);
}

void TestEqFit::resultIsJudgedAsStored() {
    const EqFitResult r =
        FitChannelEq(CData(), CH_HIGH, reference::SyntheticDriver(200), EqFitOptions());
    QVERIFY(r.error.empty());
    CData mode;
    for (int b = 0; b < BAND_COUNT; ++b)
        mode.SetEqBand(CH_HIGH, b, r.bands[b].freq, r.bands[b].boost, r.bands[b].q);
    EqBand stored[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b) {
        stored[b] = mode.GetEqBand(CH_HIGH, b);
        QCOMPARE(stored[b].freq, r.bands[b].freq);
        QCOMPARE(stored[b].boost, r.bands[b].boost);
        QCOMPARE(stored[b].q, r.bands[b].q);
    }
    const EqFitError e = EqDeviation(r.problem, stored);
    QCOMPARE(e.rms, r.after.rms);
    QCOMPARE(e.max, r.after.max);
    // The fitted mode's prediction, seen through the same chain, deviates by the reported rms.
    const FreqResponse p = PredictChannel(mode, CH_HIGH, reference::SyntheticDriver(200));
    const std::vector<double> db = LevelsDb(p);
    const std::vector<Complex> xo = ChainResponse(mode, CH_HIGH, p.freq, PART_CROSSOVER);
    double s = 0, sw = 0;
    for (size_t i = 0; i < p.Size(); ++i) {
        const double d = db[i] - LevelDb(xo[i]) - r.problem.level;
        s += r.problem.weight[i] * d * d;
        sw += r.problem.weight[i];
    }
    QVERIFY(std::abs(std::sqrt(s / sw) - r.after.rms) < 1e-6);
}

void TestEqFit::chainTakesMainBandsAndGainNotCrossover_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("mainCancels"); // the Main bands undo the driver's resonance
    QTest::addColumn<double>("level");     // flat target, NaN: the default
    QTest::addColumn<double>("rmsBefore");
    const double nan = std::nan("");
    QTest::newRow("high, Main cancels") << int(CH_HIGH) << true << nan << 0.0;
    QTest::newRow("low, Main cancels") << int(CH_LOW) << true << nan << 0.0;
    // High gain is -6 dB: the chain sits at 74 dB.
    QTest::newRow("high at 74 dB") << int(CH_HIGH) << true << 74.0 << 0.0;
    QTest::newRow("high at 80 dB") << int(CH_HIGH) << true << 80.0 << 6.0;
    QTest::newRow("main ignores gain") << int(CH_MAIN) << true << 80.0 << 0.0;
    QTest::newRow("high, nothing cancels") << int(CH_HIGH) << false << nan << -1.0;
}

void TestEqFit::chainTakesMainBandsAndGainNotCrossover() {
    QFETCH(int, channel);
    QFETCH(bool, mainCancels);
    QFETCH(double, level);
    QFETCH(double, rmsBefore);
    FreqResponse m = Flat(LogFrequencyGrid(20.0, 20000.0, 24), 80.0);
    ApplyBand(m, 1000, 6.0, 2.0);
    CData mode; // its crossovers (High from 1 kHz, Low up to 1 kHz) must not count
    mode.SetGain(CH_HIGH, -6.0f);
    if (mainCancels)
        mode.SetEqBand(CH_MAIN, 2, 1000, -6.0f, 2.0f);
    EqFitOptions o;
    o.useLevel = !std::isnan(level);
    o.level = level;
    const EqFitResult r = FitChannelEq(mode, channel, m, o);
    QVERIFY(r.error.empty());
    if (rmsBefore >= 0)
        QVERIFY2(std::abs(r.before.rms - rmsBefore) < 1e-6,
                 qPrintable(QString::number(r.before.rms)));
    else
        QVERIFY(r.before.rms > 1.0);
    if (mainCancels && channel == CH_MAIN)
        QVERIFY(r.after.rms <= r.before.rms + 1e-9);
}

void TestEqFit::defaultLevelIsLogFrequencyMean() {
    // Linearly spaced, 10 dB higher in the top octave: nine of ten octaves at 80 dB.
    FreqResponse m;
    for (double f = 20.0; f <= 20480.0; f += 10.0) {
        m.freq.push_back(f);
        m.value.push_back(FromLevelPhase(f > 10240.0 ? 90.0 : 80.0, 0.0));
    }
    EqFitOptions o;
    o.rangeLow = 20.0;
    o.rangeHigh = 20480.0;
    EqFitProblem p;
    QCOMPARE(BuildEqFitProblem(CData(), CH_MAIN, m, o, p), std::string());
    QVERIFY2(std::abs(p.level - 81.0) < 0.05, qPrintable(QString::number(p.level)));
    QCOMPARE(p.freq.size(), m.Size());
}

void TestEqFit::targetCurveIsFollowedWithinItsSpan() {
    const FreqResponse m = Flat(LogFrequencyGrid(20.0, 20000.0, 24), 80.0);
    // Target: a fall of 1 dB per octave from 80 dB at 100 Hz to 10 kHz.
    FreqResponse target;
    target.freq = {100.0, 10000.0};
    target.value = {FromLevelPhase(80.0, 0), FromLevelPhase(80.0 - std::log2(100.0), 0)};
    EqFitOptions o;
    o.useTargetCurve = true;
    o.targetCurve = target;
    const EqFitResult r = FitChannelEq(CData(), CH_MAIN, m, o);
    QVERIFY(r.error.empty());
    QCOMPARE(r.problem.rangeLow, 100.0);
    QCOMPARE(r.problem.rangeHigh, 10000.0);
    QVERIFY(r.problem.freq.front() >= 100.0 && r.problem.freq.back() <= 10000.0);
    QVERIFY(std::isnan(r.problem.level));
    QVERIFY(r.before.rms > 2.0);
    QVERIFY2(r.after.rms < 0.3, qPrintable(QString::number(r.after.rms)));
}

void TestEqFit::impossibleFitsAreRefused_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("maxBoost");
    QTest::addColumn<QString>("message");
    QTest::newRow("too few points") << 1000.0 << 1100.0 << 6.0 << "only 2 measurement points";
    QTest::newRow("outside the measurement") << 30000.0 << 40000.0 << 6.0 << "only 0";
    QTest::newRow("reversed range") << 2000.0 << 1000.0 << 6.0 << "the range must run";
    QTest::newRow("negative boost limit") << 20.0 << 20000.0 << -1.0 << "the highest boost";
    QTest::newRow("boost limit too high") << 20.0 << 20000.0 << 25.0 << "the highest boost";
}

void TestEqFit::impossibleFitsAreRefused() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, maxBoost);
    QFETCH(QString, message);
    EqFitOptions o;
    o.rangeLow = low;
    o.rangeHigh = high;
    o.maxBoost = maxBoost;
    const EqFitResult r =
        FitChannelEq(CData(), CH_HIGH, Flat(LogFrequencyGrid(20.0, 20000.0, 12), 80.0), o);
    QVERIFY2(QString::fromStdString(r.error).startsWith(message), r.error.c_str());
}

QTEST_GUILESS_MAIN(TestEqFit)
#include "tst_eqfit.moc"
