/*
 * Tests the automatic equaliser fit, FitChannelEq, on synthetic measurements whose right answer is
 * known or can be computed another way. Most tests build a FreqResponse, set EqFitOptions and run
 * the fit, then check the returned bands, the errors before and after, and the problem the fit
 * solved. That problem, with its grid, weights, target and range, is reused to score other bands
 * in the same terms. Several tests recompute a reported figure independently, from the band
 * formula, from PredictChannel or from a slower reference fit, so that the fit is not judged by
 * its own code alone.
 */
#include "data.h"
#include "eqfit.h"
#include "measurement.h"
#include "prediction.h"
#include "referencefit.h"

#include <QtTest>

#include <cmath>

namespace {

// A response with the same level and zero phase at each frequency, used as a blank that ApplyBand
// then shapes.
FreqResponse Flat(const std::vector<double>& freq, double db) {
    FreqResponse r;
    r.freq = freq;
    r.value.assign(freq.size(), FromLevelPhase(db, 0.0));
    return r;
}

// r times one of the speaker's own bands.
void ApplyBand(FreqResponse& r, double f0, double boost, double q) {
    // Multiplying the complex responses adds their levels in dB, so repeated calls stack bands in
    // any order.
    for (size_t i = 0; i < r.Size(); ++i)
        r.value[i] *= PeakingResponse(r.freq[i], f0, boost, q);
}

// Rounds to tenths in double and compares after going back to float, so a float that is merely the
// nearest to a tenth passes: 0.7f gives 7, then 0.7, then 0.7f again. 1.25 becomes 1.3 and fails.
bool OnTenths(float v) {
    return float(std::round(double(v) * 10.0) / 10.0) == v;
}

// How far bands with others reach beyond maxCut..maxBoost, from the graph's band formula, on a
// 1/96-octave grid over 20..20000 Hz and at every band centre (<= 0: within). Where the others
// alone already reach beyond a limit, their own level is the limit.
double Crossing(const EqBand bands[BAND_COUNT], const std::vector<EqBand>& others, double maxBoost,
                double maxCut) {
    // The band centres are added because the peak of a narrow band can fall between two grid
    // points and be missed.
    std::vector<double> at = LogFrequencyGrid(20.0, 20000.0, 96);
    for (int b = 0; b < BAND_COUNT; ++b)
        at.push_back(bands[b].freq);
    for (const EqBand& b : others)
        at.push_back(b.freq);
    // Starts below any real result, so a fit well within the limits returns a negative margin
    // instead of 0.
    double worst = -HUGE_VAL;
    for (double f : at) {
        Complex h = 1.0, o = 1.0;
        for (int b = 0; b < BAND_COUNT; ++b)
            h *= PeakingResponse(f, bands[b].freq, bands[b].boost, bands[b].q);
        for (const EqBand& b : others)
            o *= PeakingResponse(f, b.freq, b.boost, b.q);
        // With a boost limit of 6 dB and the others alone at 8 dB, the limit at that frequency is
        // 8, and a total of 8.5 is 0.5 dB beyond. The cut side mirrors this: at a limit of -12
        // with the others at 0, a total of -12.5 is also 0.5 beyond.
        const double all = LevelDb(h * o), alone = LevelDb(o);
        worst = std::max({worst, all - std::max(maxBoost, alone), std::min(maxCut, alone) - all});
    }
    return worst;
}

// Returns a reference into the given vector, which must therefore outlive the result and must not
// be empty. An unknown name yields the first case, so a misspelt row would quietly test another
// driver.
const reference::DriverCase& DriverNamed(const std::vector<reference::DriverCase>& all,
                                         const QString& name) {
    for (const reference::DriverCase& c : all)
        if (name == c.name)
            return c;
    return all.front();
}

// One row per reference driver. Only the names are used here, so 50 points are enough; the tests
// build the drivers again with 500.
void AddDriverRows() {
    QTest::addColumn<QString>("driver");
    for (const reference::DriverCase& c : reference::Drivers(50))
        QTest::newRow(c.name) << QString(c.name);
}

} // namespace

// Each slot is a separate test that runs its own fits; the class holds no state between them.
class TestEqFit : public QObject {
    Q_OBJECT
private slots:
    void fitIsAsGoodAsCarefulReference_data();
    void fitIsAsGoodAsCarefulReference();
    void combinedLevelStaysWithinLimits_data();
    void combinedLevelStaysWithinLimits();
    void defaultRangeLeavesRollOffsAlone();
    void givenRangeIsUsedAsGiven();
    void denseAndSparseMeasurementsGiveTheSameBands();
    void nothingToGainLeavesBandsFlat();
    void progressReportsAndCancels_data();
    void progressReportsAndCancels();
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

void TestEqFit::fitIsAsGoodAsCarefulReference_data() {
    AddDriverRows();
}

// The reference fit receives the very problem that FitChannelEq built, so both results are scored
// on the same grid, weights and target by EqDeviation.
void TestEqFit::fitIsAsGoodAsCarefulReference() {
    QFETCH(QString, driver);
    const std::vector<reference::DriverCase> all = reference::Drivers(500);
    const reference::DriverCase& c = DriverNamed(all, driver);
    const EqFitResult r = FitChannelEq(c.mode, c.channel, c.measurement, EqFitOptions());
    QVERIFY2(r.error.empty(), r.error.c_str());
    const reference::Result ref = reference::Fit(r.problem, 4);
    const EqFitError refErr = EqDeviation(r.problem, ref.bands);
    qInfo("%s: fit rms %.3f dB; reference rms %.3f dB; before %.3f dB", c.name, r.after.rms,
          refErr.rms, r.before.rms);
    // Allows 1 percent plus 0.005 dB: against a reference of 0.500 dB the fit may reach 0.510. The
    // fixed part keeps the test meaningful when the reference error is close to zero.
    QVERIFY2(r.after.rms <= 1.01 * refErr.rms + 0.005,
             qPrintable(QString("%1 vs %2").arg(r.after.rms).arg(refErr.rms)));
    QVERIFY(r.after.rms < r.before.rms);
    // No two bands work against each other: opposite boosts a third of an octave apart or less.
    for (int i = 0; i < BAND_COUNT; ++i)
        for (int j = i + 1; j < BAND_COUNT; ++j) {
            // A negative product means that one band boosts and the other cuts. Such a pair must
            // lie at least kCancellingOctaves apart; 1000 and 1200 Hz, for example, are only 0.26
            // octaves apart. A flat band has a product of zero and passes.
            const EqBand& a = r.bands[i];
            const EqBand& b = r.bands[j];
            QVERIFY2(a.boost * b.boost >= 0.0f ||
                         std::abs(std::log2(double(a.freq) / b.freq)) >= kCancellingOctaves,
                     qPrintable(QString("%1 Hz %2 dB beside %3 Hz %4 dB")
                                    .arg(a.freq)
                                    .arg(a.boost)
                                    .arg(b.freq)
                                    .arg(b.boost)));
        }
}

// Every driver runs with 6 and -12 dB, then three of them with other pairs of limits. The names in
// the extra rows must match a reference driver, because DriverNamed falls back to the first one.
void TestEqFit::combinedLevelStaysWithinLimits_data() {
    QTest::addColumn<QString>("driver");
    QTest::addColumn<double>("maxBoost");
    QTest::addColumn<double>("maxCut");
    for (const reference::DriverCase& c : reference::Drivers(50))
        QTest::newRow(c.name) << QString(c.name) << 6.0 << -12.0;
    QTest::newRow("woofer, 3 and -6") << "woofer" << 3.0 << -6.0;
    QTest::newRow("deep dip, 10 and -3") << "deep dip" << 10.0 << -3.0;
    // 1.25 is no whole tenth, so the highest single boost that can be stored within it is 1.2 dB.
    QTest::newRow("tweeter, 1.25 and -20") << "tweeter" << 1.25 << -20.0;
}

void TestEqFit::combinedLevelStaysWithinLimits() {
    QFETCH(QString, driver);
    QFETCH(double, maxBoost);
    QFETCH(double, maxCut);
    const std::vector<reference::DriverCase> all = reference::Drivers(500);
    const reference::DriverCase& c = DriverNamed(all, driver);
    EqFitOptions o;
    o.maxBoost = maxBoost;
    o.maxCut = maxCut;
    // The whole span, roll-offs included, pulls hardest at the limits.
    for (bool whole : {false, true}) {
        // A range end of 0 asks the fit to take that end from the measurement, so each row runs
        // once with the automatic range and once with the full one.
        o.rangeLow = whole ? 20.0 : 0.0;
        o.rangeHigh = whole ? 20000.0 : 0.0;
        const EqFitResult r = FitChannelEq(c.mode, c.channel, c.measurement, o);
        QVERIFY2(r.error.empty(), r.error.c_str());
        // A way is heard through the Main bands as well, so these count towards its combined
        // level. For Main itself the list stays empty.
        std::vector<EqBand> others;
        if (c.channel != CH_MAIN)
            for (int b = 0; b < BAND_COUNT; ++b)
                others.push_back(c.mode.GetEqBand(CH_MAIN, b));
        const double crossing = Crossing(r.bands, others, maxBoost, maxCut);
        QVERIFY2(crossing <= 1e-4, qPrintable(QString("%1 dB beyond").arg(crossing)));
        // The span of the whole chain is compared with the plain limits for Main only. On a way,
        // the Main bands alone may already lie beyond them, a case that Crossing allows for.
        const EqLevelSpan span = CombinedBandLevels(r.problem, r.bands);
        if (c.channel == CH_MAIN)
            QVERIFY(span.high <= maxBoost + 1e-6 && span.low >= maxCut - 1e-6);
        for (const EqBand& b : r.bands) {
            QVERIFY(double(b.boost) <= maxBoost + 1e-6);
            QVERIFY(OnTenths(b.boost) && OnTenths(b.q));
        }
        QVERIFY(r.after.rms < r.before.rms);
    }
}

// Follows the automatic range from UsableFitRange into the fit, then checks what the bands do
// outside the roll-off points, and last how a crossover narrows the range.
void TestEqFit::defaultRangeLeavesRollOffsAlone() {
    const FreqResponse woofer = reference::Woofer(500);
    double low = 0, high = 0;
    QVERIFY(UsableFitRange(CData(), CH_MAIN, woofer, low, high));
    // Each end lies where its roll-off has begun but is about 6 dB down at most (the +-3 dB
    // ripple moves the edge a little either way); the 20 Hz end, 14 dB down, is left out.
    qInfo("woofer usable range %.1f..%.1f Hz", low, high);
    // Judges the edge by how far the woofer's 50 Hz high-pass is down there, not by a fixed
    // frequency, since the ripple shifts the edge.
    QVERIFY2(reference::HighPass2Db(low, 50.0) > -8.0 && reference::HighPass2Db(low, 50.0) < -1.0,
             qPrintable(QString::number(low)));
    QVERIFY2(reference::LowPass2Db(high, 2000.0) > -6.0 &&
                 reference::LowPass2Db(high, 2000.0) < -1.0,
             qPrintable(QString::number(high)));

    const EqFitResult r = FitChannelEq(CData(), CH_MAIN, woofer, EqFitOptions());
    QVERIFY(r.error.empty());
    QVERIFY(r.problem.rangeFromMeasurement);
    // Without a range in the options the fit must arrive at exactly the ends that UsableFitRange
    // reports.
    QCOMPARE(r.problem.rangeLow, low);
    QCOMPARE(r.problem.rangeHigh, high);
    for (const EqBand& b : r.bands) {
        QVERIFY(b.freq >= low && b.freq <= high);
        QVERIFY(double(b.boost) <= 6.0);
    }
    // The roll-offs are not filled in: beyond the driver's -3 dB points (about 50 Hz and 2 kHz,
    // moved a little by the ripple) the bands together hardly lift it (a boost just inside may
    // reach out a little; without this rule the fit put +5 dB at 36 Hz).
    QVERIFY2(r.problem.liftLow > 40.0 && r.problem.liftLow < 65.0,
             qPrintable(QString::number(r.problem.liftLow)));
    QVERIFY2(r.problem.liftHigh > 1500.0 && r.problem.liftHigh < 2600.0,
             qPrintable(QString::number(r.problem.liftHigh)));
    // Looks only at frequencies outside liftLow..liftHigh, sums the bands in dB there and keeps
    // the largest sum.
    double lift = -HUGE_VAL;
    for (double f : LogFrequencyGrid(20.0, 20000.0, 96)) {
        if (f >= r.problem.liftLow && f <= r.problem.liftHigh)
            continue;
        double sum = 0;
        for (const EqBand& b : r.bands)
            sum += reference::BandDb(f, b.freq, b.boost, b.q);
        lift = std::max(lift, sum);
    }
    qInfo("largest lift beyond the roll-off points %.2f dB", lift);
    QVERIFY2(lift <= 1.5, qPrintable(QString::number(lift)));

    // A way's crossover band limits it further; a bypassed filter does not.
    CData mode;
    // Both corners lie inside the woofer's own usable range, so the crossover decides both ends
    // and they come out as exactly 100 and 800 Hz.
    mode.SetCrossover(CH_LOW, 0, XO_HP_BW24, 100);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 800);
    QVERIFY(UsableFitRange(mode, CH_LOW, woofer, low, high));
    QCOMPARE(low, 100.0);
    QCOMPARE(high, 800.0);
    // The bypassed filter still has 100 Hz stored, yet the low end falls back to the
    // measurement's, below 70 Hz.
    mode.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, 100);
    QVERIFY(UsableFitRange(mode, CH_LOW, woofer, low, high));
    QVERIFY(low < 70.0 && high == 800.0);
    // The Main channel has no crossover.
    double mainLow = 0, mainHigh = 0;
    // The Low crossover set above stops at 800 Hz; a Main range reaching past 1200 Hz shows that
    // it was ignored.
    QVERIFY(UsableFitRange(mode, CH_MAIN, woofer, mainLow, mainHigh));
    QVERIFY(mainHigh > 1200.0);
    // Nothing left: the crossover band lies outside the measured span.
    FreqResponse part = woofer;
    // Frequencies and values are paired by index, so both arrays must be cut to the same length.
    part.freq.resize(100);
    part.value.resize(100);
    mode.SetCrossover(CH_LOW, 0, XO_HP_BW24, 5000);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BYPASS, 800);
    QVERIFY(!UsableFitRange(mode, CH_LOW, part, low, high));
}

// A range given in the options is taken as it stands, even where it runs into the roll-offs, and
// each end is handled separately.
void TestEqFit::givenRangeIsUsedAsGiven() {
    const FreqResponse woofer = reference::Woofer(500);
    EqFitOptions o;
    o.rangeLow = 30.0;
    o.rangeHigh = 5000.0;
    EqFitProblem p;
    QCOMPARE(BuildEqFitProblem(CData(), CH_MAIN, woofer, o, p), std::string());
    QVERIFY(!p.rangeFromMeasurement);
    QCOMPARE(p.rangeLow, 30.0);
    QCOMPARE(p.rangeHigh, 5000.0);
    // One end given, the other from the measurement.
    o.rangeHigh = 0.0;
    QCOMPARE(BuildEqFitProblem(CData(), CH_MAIN, woofer, o, p), std::string());
    double low = 0, high = 0;
    QVERIFY(UsableFitRange(CData(), CH_MAIN, woofer, low, high));
    // The flag is set as soon as one of the two ends comes from the measurement.
    QVERIFY(p.rangeFromMeasurement);
    QCOMPARE(p.rangeLow, 30.0);
    QCOMPARE(p.rangeHigh, high);
}

// One measurement has 200 times as many points as the other. Both are brought onto a fit grid of
// the same size, so density must not weigh on the result.
void TestEqFit::denseAndSparseMeasurementsGiveTheSameBands() {
    const EqFitResult sparse =
        FitChannelEq(CData(), CH_MAIN, reference::Woofer(500), EqFitOptions());
    const EqFitResult dense =
        FitChannelEq(CData(), CH_MAIN, reference::Woofer(100000), EqFitOptions());
    QVERIFY(sparse.error.empty() && dense.error.empty());
    QCOMPARE(sparse.problem.freq.size(), dense.problem.freq.size());
    QVERIFY(std::abs(sparse.problem.rangeLow / dense.problem.rangeLow - 1.0) < 0.01);
    QVERIFY(std::abs(sparse.problem.rangeHigh / dense.problem.rangeHigh - 1.0) < 0.01);
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand& s = sparse.bands[b];
        const EqBand& d = dense.bands[b];
        // Bands are compared by index, so their order must agree too. The Q tolerance grows with
        // Q, as a narrow band's Q is less sharply determined: at Q 5 it is 0.15 + 0.10 = 0.25.
        QVERIFY2(std::abs(double(s.freq) / d.freq - 1.0) < 0.01 &&
                     std::abs(s.boost - d.boost) < 0.15f &&
                     std::abs(s.q - d.q) < 0.15f + 0.02f * d.q,
                 qPrintable(QString("band %1: %2 Hz %3 dB Q %4 vs %5 Hz %6 dB Q %7")
                                .arg(b + 1)
                                .arg(s.freq)
                                .arg(s.boost)
                                .arg(s.q)
                                .arg(d.freq)
                                .arg(d.boost)
                                .arg(d.q)));
    }
    QVERIFY(std::abs(sparse.after.rms - dense.after.rms) < 0.02);
}

void TestEqFit::nothingToGainLeavesBandsFlat() {
    // No boost and no cut allowed: the only bands within the limits are flat ones.
    EqFitOptions o;
    // Zero is a valid limit on both sides; the fit must succeed with flat bands and not report an
    // error.
    o.maxBoost = 0.0;
    o.maxCut = 0.0;
    const EqFitResult r = FitChannelEq(CData(), CH_MAIN, reference::Woofer(300), o);
    QVERIFY(r.error.empty());
    for (int b = 0; b < BAND_COUNT; ++b)
        QCOMPARE(r.bands[b].boost, 0.0f);
    EqBand flat[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        flat[b] = CData::DefaultEqBand(CH_MAIN, b);
    // A band with no boost has no effect whatever its frequency and Q, so the default bands must
    // give the same error as the fit's result.
    QCOMPARE(r.after.rms, EqDeviation(r.problem, flat).rms);
}

void TestEqFit::progressReportsAndCancels_data() {
    // Reported fractions never pass 1, so 2.0 lets the fit run to its end, while 0.0 stops it at
    // the first report.
    QTest::addColumn<double>("stopAt"); // the first fraction at or past which it says stop
    QTest::newRow("never") << 2.0;
    QTest::newRow("at once") << 0.0;
    QTest::newRow("midway") << 0.4;
    QTest::newRow("near the end") << 0.85;
}

void TestEqFit::progressReportsAndCancels() {
    QFETCH(double, stopAt);
    std::vector<double> seen;
    bool calledAfterStop = false, stopped = false;
    // The drivers are temporaries that live until the full expression ends, so the mode and the
    // measurement stay valid for the whole fit. The callback returns false to stop it.
    const EqFitResult r =
        FitChannelEq(reference::Drivers(400)[1].mode, CH_HIGH,
                     reference::Drivers(400)[1].measurement, EqFitOptions(), [&](double f) {
                         // Tested before stopped is updated, so the call that asks for the stop is
                         // not counted, only one that comes after it.
                         calledAfterStop = calledAfterStop || stopped;
                         seen.push_back(f);
                         stopped = f >= stopAt;
                         return !stopped;
                     });
    QVERIFY(!seen.empty());
    // Fractions must stay within 0..1 and never go backwards, also in a run that is cut short.
    for (size_t i = 0; i < seen.size(); ++i) {
        QVERIFY(seen[i] >= 0.0 && seen[i] <= 1.0);
        QVERIFY(i == 0 || seen[i] >= seen[i - 1]);
    }
    if (stopAt > 1.0) {
        QVERIFY(!r.cancelled && r.error.empty());
        QCOMPARE(seen.back(), 1.0);
        QVERIFY(r.after.rms < r.before.rms);
    } else {
        // A cancelled fit reports itself twice, through the flag and through the error text, so a
        // caller that checks only the error does not take its bands for a result.
        QVERIFY(r.cancelled);
        QCOMPARE(r.error, std::string("cancelled"));
        QVERIFY(!calledAfterStop);
    }
}

void TestEqFit::resonancesAreFoundAgain() {
    const EqFitResult r =
        FitChannelEq(CData(), CH_MAIN, reference::SyntheticDriver(300), EqFitOptions());
    QVERIFY(r.error.empty());
    for (const reference::Resonance& res : reference::DriverResonances()) {
        // For a resonance of +6 dB at 1000 Hz, a band between about 933 and 1072 Hz counts if it
        // cuts by more than 3.6 dB with a Q above 1.5.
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
    // Whole hertz and whole tenths, so the exact inverse can be stored: 4.0 dB at 63 Hz with Q 5.0
    // is undone by -4.0 dB with the same frequency and Q. The -5.5 dB band needs +5.5, still under
    // the 6 dB boost limit.
    ApplyBand(m, 63, 4.0, 5.0);
    ApplyBand(m, 410, -5.5, 2.2);
    ApplyBand(m, 1700, 3.0, 7.5);
    ApplyBand(m, 5200, -3.0, 1.1);
    ApplyBand(m, 12000, 2.5, 3.0);
    EqFitOptions o;
    // The level is fixed at 80 dB. A level taken from the measurement's mean would include the
    // bands' own contribution and leave an offset to correct.
    o.useLevel = true;
    o.level = 80.0;
    const EqFitResult r = FitChannelEq(CData(), CH_MAIN, m, o);
    QVERIFY(r.error.empty());
    QVERIFY2(r.after.rms < 0.05 && r.after.max < 0.2,
             qPrintable(QString("%1 %2").arg(r.after.rms).arg(r.after.max)));
}

// The rows vary the boost limit and the range, including a range wider than the frequencies a band
// can take.
void TestEqFit::limitsAndStepsAreKept_data() {
    QTest::addColumn<double>("maxBoost");
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("defaults") << 6.0 << 20.0 << 20000.0;
    QTest::newRow("no boost") << 0.0 << 20.0 << 20000.0;
    QTest::newRow("boost 1.25") << 1.25 << 20.0 << 20000.0;
    QTest::newRow("all of it") << 20.0 << 20.0 << 20000.0;
    // Bands sit on whole hertz, so a range starting at 300.5 allows 301 as the lowest centre.
    QTest::newRow("mid range") << 6.0 << 300.5 << 3000.0;
    QTest::newRow("beyond the bands") << 6.0 << 5.0 << 40000.0;
}

void TestEqFit::limitsAndStepsAreKept() {
    QFETCH(double, maxBoost);
    QFETCH(double, low);
    QFETCH(double, high);
    // A driver with a deep dip, a broad hump and steep ends asks for every extreme.
    FreqResponse m = Flat(LogFrequencyGrid(5.0, 40000.0, 24), 85.0);
    // Filling this dip would take 20 dB of boost, more than most rows allow, and the broad 15 dB
    // hump calls for a very low Q.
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
        // The range is cut to what a band can hold: for 5..40000 Hz the centres must still lie in
        // 20..20000.
        QVERIFY(b.freq >= std::max(20.0, std::ceil(low)) && b.freq <= std::min(20000.0, high));
        QVERIFY(double(b.boost) <= maxBoost + 1e-6 && b.boost >= -20.0f);
        QVERIFY(b.q >= 0.1f && b.q <= 15.0f);
        QVERIFY(OnTenths(b.boost) && OnTenths(b.q));
    }
    QVERIFY(r.after.rms < r.before.rms);
}

// Writes the fitted bands into a CData and reads them back. If the fit returned values off the
// stored steps or outside the clamps, they would change on the way and the reported error would
// not describe the mode in use.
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
    // The fitted mode's prediction, seen through the same chain at the fit's points (the sparse
    // measurement interpolated there), deviates by the reported rms.
    const FreqResponse p = PredictChannel(
        mode, CH_HIGH, InterpolateResponse(reference::SyntheticDriver(200), r.problem.freq));
    const std::vector<double> db = LevelsDb(p);
    // The crossover is part of the prediction but not of the fit, so its level is taken out again
    // below.
    const std::vector<Complex> xo = ChainResponse(mode, CH_HIGH, p.freq, PART_CROSSOVER);
    // The same without the fitted bands, for the roll-off rule: beyond the driver's -3 dB points
    // a level below the target counts as on target.
    const CData flat;
    // The same measurement through default bands, which have no boost, gives the level the driver
    // has without help.
    const FreqResponse p0 = PredictChannel(
        flat, CH_HIGH, InterpolateResponse(reference::SyntheticDriver(200), r.problem.freq));
    const std::vector<double> db0 = LevelsDb(p0);
    const std::vector<Complex> xo0 = ChainResponse(flat, CH_HIGH, p.freq, PART_CROSSOVER);
    double s = 0, sw = 0;
    for (size_t i = 0; i < p.Size(); ++i) {
        // Deviation of the equalised chain from a flat target at the problem's level.
        double d = db[i] - LevelDb(xo[i]) - r.problem.level;
        // Beyond the roll-off points a shortfall is forgiven but added lift is not. With the bare
        // driver 8 dB below target, the correction is +8; if the bands raise it by 1 dB, d goes
        // from -7 to 1, so only their lift counts. A driver above target gets no correction.
        const double base = db0[i] - LevelDb(xo0[i]) - r.problem.level;
        if (p.freq[i] < r.problem.liftLow || p.freq[i] > r.problem.liftHigh)
            d += std::max(base, 0.0) - base;
        s += r.problem.weight[i] * d * d;
        sw += r.problem.weight[i];
    }
    // Weighted root mean square with the fit's own weights; it must match the reported rms almost
    // exactly.
    QVERIFY(std::abs(std::sqrt(s / sw) - r.after.rms) < 1e-6);
}

// An rmsBefore of 0 or more is the exact error expected before the fit. The value -1 asks only
// that the error be above 1 dB.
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
    // The target lies 6 dB above a chain that is flat at 74 dB, so the error is 6 dB at each
    // point, and so is the rms.
    QTest::newRow("high at 80 dB") << int(CH_HIGH) << true << 80.0 << 6.0;
    QTest::newRow("main ignores gain") << int(CH_MAIN) << true << 80.0 << 0.0;
    QTest::newRow("high, nothing cancels") << int(CH_HIGH) << false << nan << -1.0;
}

void TestEqFit::chainTakesMainBandsAndGainNotCrossover() {
    QFETCH(int, channel);
    QFETCH(bool, mainCancels);
    QFETCH(double, level);
    QFETCH(double, rmsBefore);
    // On the fit's own grid, so that thinning changes nothing.
    FreqResponse m = Flat(LogFrequencyGrid(20.0, 20000.0, kFitPointsPerOctave), 80.0);
    ApplyBand(m, 1000, 6.0, 2.0);
    CData mode; // its crossovers (High from 1 kHz, Low up to 1 kHz) must not count
    // Set in every row, so the Main row also proves that the High gain stays out of the Main
    // chain.
    mode.SetGain(CH_HIGH, -6.0f);
    if (mainCancels)
        mode.SetEqBand(CH_MAIN, 2, 1000, -6.0f, 2.0f);
    EqFitOptions o;
    o.rangeLow = 20.0;
    o.rangeHigh = 20000.0;
    // NaN cannot serve as a level, so the flag is left off for it and the fit uses its own
    // default.
    o.useLevel = !std::isnan(level);
    o.level = level;
    const EqFitResult r = FitChannelEq(mode, channel, m, o);
    QVERIFY(r.error.empty());
    if (rmsBefore >= 0)
        QVERIFY2(std::abs(r.before.rms - rmsBefore) < 1e-6,
                 qPrintable(QString::number(r.before.rms)));
    else
        QVERIFY(r.before.rms > 1.0);
    // The Main bands already in the mode count in the error before the fit. That error is zero
    // here, and the fit must not spoil it.
    if (mainCancels && channel == CH_MAIN)
        QVERIFY(r.after.rms <= r.before.rms + 1e-9);
}

void TestEqFit::defaultLevelIsLogFrequencyMean() {
    // Linearly spaced, 10 dB higher in the top octave: nine of ten octaves at 80 dB.
    FreqResponse m;
    // 20 to 20480 Hz is ten octaves. With points every 10 Hz, about half of them lie in the top
    // octave, so a plain mean over points would be near 85 dB, while the mean over log frequency
    // is (9 x 80 + 90) / 10 = 81.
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
    // Thinned to 48 points per octave over the ten octaves, ends included.
    QCOMPARE(p.freq.size(), size_t(10 * kFitPointsPerOctave + 1));
    // Both ends of the range must be grid points exactly, not the nearest ones.
    QCOMPARE(p.freq.front(), 20.0);
    QCOMPARE(p.freq.back(), 20480.0);
}

// Runs one target shape in three forms, as an absolute curve, as a curve around 0 dB and as a
// slope, and expects the same target and boosts from each.
void TestEqFit::targetCurveIsFollowedWithinItsSpan() {
    const FreqResponse m = Flat(LogFrequencyGrid(20.0, 20000.0, 24), 80.0);
    // Target: a fall of 1 dB per octave from 80 dB at 100 Hz to 10 kHz.
    FreqResponse target;
    // Two points are enough. They lie log2(100) = 6.64 octaves apart, so the curve ends at 73.36
    // dB.
    target.freq = {100.0, 10000.0};
    target.value = {FromLevelPhase(80.0, 0), FromLevelPhase(80.0 - std::log2(100.0), 0)};
    EqFitOptions o;
    o.useTargetCurve = true;
    o.targetCurve = target;
    const EqFitResult r = FitChannelEq(CData(), CH_MAIN, m, o);
    QVERIFY(r.error.empty());
    // No range is given, and the measurement runs from 20 to 20000 Hz, so these ends come from the
    // span of the target curve.
    QCOMPARE(r.problem.rangeLow, 100.0);
    QCOMPARE(r.problem.rangeHigh, 10000.0);
    QVERIFY(r.problem.freq.front() >= 100.0 && r.problem.freq.back() <= 10000.0);
    // A 6.6 dB fall, levelled: about 1.9 dB RMS from the flat measurement.
    QVERIFY(r.before.rms > 1.5);
    QVERIFY2(r.after.rms < 0.3, qPrintable(QString::number(r.after.rms)));
    // The target is relative: levelled to the measurement's mean over the range. The same
    // shape as a house curve around 0 dB, or as a slope alone, is the same target.
    QCOMPARE(std::round(r.problem.level * 100.0), 8000.0);
    // The same curve shifted down by 80 dB, from 0 to -6.64 dB.
    FreqResponse house = target;
    for (Complex& v : house.value)
        v = FromLevelPhase(LevelDb(v) - 80.0, 0);
    EqFitOptions relative = o;
    relative.targetCurve = house;
    // A slope has no span of its own, so the range has to be given to match that of the curve.
    EqFitOptions slope;
    slope.slopeDbPerOctave = -1.0;
    slope.rangeLow = 100.0;
    slope.rangeHigh = 10000.0;
    for (const EqFitOptions& same : {relative, slope}) {
        const EqFitResult other = FitChannelEq(CData(), CH_MAIN, m, same);
        QVERIFY(other.error.empty());
        QCOMPARE(other.problem.target.size(), r.problem.target.size());
        for (size_t i = 0; i < r.problem.target.size(); ++i)
            QVERIFY2(std::abs(other.problem.target[i] - r.problem.target[i]) < 1e-6,
                     qPrintable(QString::number(r.problem.freq[i])));
        for (int b = 0; b < BAND_COUNT; ++b)
            QCOMPARE(other.bands[b].boost, r.bands[b].boost);
    }
    // A level given places the target's mean there.
    EqFitOptions given = relative;
    // The curve runs around 0 dB, yet its mean must land on 74: a given level overrides both the
    // curve's own height and the measurement's mean.
    given.useLevel = true;
    given.level = 74.0;
    const EqFitResult at = FitChannelEq(CData(), CH_MAIN, m, given);
    // The mean is taken with the fit's weights, since that is the mean which is placed at the
    // level.
    double sum = 0.0, weights = 0.0;
    for (size_t i = 0; i < at.problem.target.size(); ++i) {
        sum += at.problem.weight[i] * at.problem.target[i];
        weights += at.problem.weight[i];
    }
    QVERIFY2(std::abs(sum / weights - 74.0) < 1e-9, qPrintable(QString::number(sum / weights)));
}

// Each row breaks one rule and names the start of the message it must produce.
void TestEqFit::impossibleFitsAreRefused_data() {
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::addColumn<double>("maxBoost");
    QTest::addColumn<double>("maxCut");
    QTest::addColumn<QString>("message");
    // The measurement has 12 points per octave, steps of about 6 percent, so only two fall within
    // 1000..1100 Hz.
    QTest::newRow("too few points")
        << 1000.0 << 1100.0 << 6.0 << -12.0 << "only 2 measurement points";
    QTest::newRow("outside the measurement") << 30000.0 << 40000.0 << 6.0 << -12.0 << "only 0";
    QTest::newRow("reversed range") << 2000.0 << 1000.0 << 6.0 << -12.0 << "the range must run";
    // Zero means that an end is not given, but a negative end is an error and must not be treated
    // the same way.
    QTest::newRow("negative range") << -20.0 << 1000.0 << 6.0 << -12.0 << "the range must run";
    QTest::newRow("negative boost limit")
        << 20.0 << 20000.0 << -1.0 << -12.0 << "the highest boost";
    // Boost limits must lie in 0..20 dB and cut limits in -20..0 dB, the span a band can store; 25
    // and -21 are both outside.
    QTest::newRow("boost limit too high")
        << 20.0 << 20000.0 << 25.0 << -12.0 << "the highest boost";
    QTest::newRow("positive cut limit") << 20.0 << 20000.0 << 6.0 << 0.5 << "the deepest cut";
    QTest::newRow("cut limit too deep") << 20.0 << 20000.0 << 6.0 << -21.0 << "the deepest cut";
}

// Compares only the beginning of the message, so the text after it may change freely. The
// measurement itself is valid, which leaves the options as the cause.
void TestEqFit::impossibleFitsAreRefused() {
    QFETCH(double, low);
    QFETCH(double, high);
    QFETCH(double, maxBoost);
    QFETCH(double, maxCut);
    QFETCH(QString, message);
    EqFitOptions o;
    o.rangeLow = low;
    o.rangeHigh = high;
    o.maxBoost = maxBoost;
    o.maxCut = maxCut;
    const EqFitResult r =
        FitChannelEq(CData(), CH_HIGH, Flat(LogFrequencyGrid(20.0, 20000.0, 12), 80.0), o);
    QVERIFY2(QString::fromStdString(r.error).startsWith(message), r.error.c_str());
}

// Creates a QCoreApplication but no GUI, so the tests run without a display.
QTEST_GUILESS_MAIN(TestEqFit)
#include "tst_eqfit.moc"
