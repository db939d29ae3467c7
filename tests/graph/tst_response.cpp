/*
 * Checks the calculation behind the response curve as plain numbers, without painting. Single
 * filter terms are compared with worked decibel values first, then the frequency grid, then whole
 * curves that start at the gain and add one term per filter. A recurring rule is that filters are
 * evaluated as drawn: frequency and boost are first snapped to the plot area's whole pixels, so
 * expected values depend on the area's size. Several areas are chosen so that the numbers fall on
 * whole rows.
 */
#include "response.h"

#include <QtTest>

#include <cmath>

namespace {

constexpr int XO_HP_BYPASS_CODE = 2;
constexpr int XO_LP_BYPASS_CODE = 15;

// The field order is type, frequency, boost, Q. Tests that need an odd combination, such as a
// crossover code with a boost, fill the struct directly.
ResponseFilter Band(double freq, double boost, double q) {
    return ResponseFilter{FILTER_EQ_BAND, freq, boost, q};
}

ResponseFilter Crossover(int type, double freq) {
    return ResponseFilter{type, freq, 0.0, 1.0};
}

// A plot area L..R, T..B.
PlotRect Area(int left, int top, int right, int bottom) {
    return PlotRect{left, top, right, bottom};
}

} // namespace

class TestResponse : public QObject {
    Q_OBJECT
private slots:
    void workedTermsAtOneKilohertz_data();
    void workedTermsAtOneKilohertz();
    void termAtCornerIsExact_data();
    void termAtCornerIsExact();
    void peakingCutMirrorsBoost();
    void gridFollowsPixelColumns();
    void lastGridPointIsTwentyKilohertzForAnyWidth_data();
    void lastGridPointIsTwentyKilohertzForAnyWidth();
    void zeroWidthGridIsAllTwentyHertz();
    void noFiltersGiveFlatLineAtGain_data();
    void noFiltersGiveFlatLineAtGain();
    void bypassAndUnknownCodesAddNothing_data();
    void bypassAndUnknownCodesAddNothing();
    void zeroBoostBandAddsNothing();
    void curvePassesThroughMarkerAsDrawn();
    void outOfRangeValueComesBackAsAxisMinimum();
    void termsAddInOrderOnTopOfGain();
    void deepRollOffIsComputedUnclamped();
};

void TestResponse::workedTermsAtOneKilohertz_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("boost");
    QTest::addColumn<double>("q");
    QTest::addColumn<double>("f");
    QTest::addColumn<double>("expected");
    QTest::newRow("peak +6 at F") << FILTER_EQ_BAND << 6.0 << 1.0 << 1000.0 << 6.000;
    // An octave below and an octave above must give the same 1.982 dB, because the bell is
    // symmetric on a log frequency axis.
    QTest::newRow("peak +6 octave below") << FILTER_EQ_BAND << 6.0 << 1.0 << 500.0 << 1.982;
    QTest::newRow("peak +6 octave above") << FILTER_EQ_BAND << 6.0 << 1.0 << 2000.0 << 1.982;
    QTest::newRow("peak -6 octave below") << FILTER_EQ_BAND << -6.0 << 1.0 << 500.0 << -1.982;
    QTest::newRow("peak +20 q0.1 at 20 Hz") << FILTER_EQ_BAND << 20.0 << 0.1 << 20.0 << 3.495;
    QTest::newRow("hp n1 at F") << 7 << 0.0 << 1.0 << 1000.0 << -3.010;
    // Codes 7 to 10 are high-passes with n = 1 to 4, and the loss grows with n: 4 · 3.010 = 12.041
    // dB at the corner.
    QTest::newRow("hp n4 at F") << 10 << 0.0 << 1.0 << 1000.0 << -12.041;
    // One octave below the corner, 10 · log10(1 + 2^4) = 12.304 dB; two octaves below, 10 ·
    // log10(1 + 4^4) = 24.099 dB. That is about 12 dB per octave for each n.
    QTest::newRow("hp n1 octave below") << 7 << 0.0 << 1.0 << 500.0 << -12.304;
    QTest::newRow("hp n1 two octaves below") << 7 << 0.0 << 1.0 << 250.0 << -24.099;
    QTest::newRow("lp n1 octave above") << 20 << 0.0 << 1.0 << 2000.0 << -12.304;
}

void TestResponse::workedTermsAtOneKilohertz() {
    QFETCH(int, type);
    QFETCH(double, boost);
    QFETCH(double, q);
    QFETCH(double, f);
    QFETCH(double, expected);
    const double term = ResponseTerm(ResponseFilter{type, 1000.0, boost, q}, f);
    // Half a unit of the third decimal, the precision the expected values are written with.
    QVERIFY2(std::fabs(term - expected) < 0.0005, qPrintable(QString::number(term, 'f', 6)));
}

void TestResponse::termAtCornerIsExact_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("expected");
    // n runs over codes 7 to 10 for high-passes and 20 to 23 for low-passes. Each n loses a
    // further 3.0103 dB at the corner.
    for (int n = 1; n <= 4; ++n) {
        QTest::addRow("hp n%d", n) << (6 + n) << -10.0 * std::log10(2.0) * n;
        QTest::addRow("lp n%d", n) << (19 + n) << -10.0 * std::log10(2.0) * n;
    }
    // The -1 is not a filter code but a mark for the test function, which builds a band instead of
    // a crossover for any negative type.
    QTest::newRow("band +13.5") << -1 << 13.5;
}

void TestResponse::termAtCornerIsExact() {
    QFETCH(int, type);
    QFETCH(double, expected);
    const ResponseFilter f = type < 0 ? Band(3150.0, 13.5, 4.2) : Crossover(type, 3150.0);
    QVERIFY(std::fabs(ResponseTerm(f, 3150.0) - expected) < 1e-9);
}

void TestResponse::peakingCutMirrorsBoost() {
    for (double f : {31.5, 200.0, 777.0, 1000.0, 5000.0, 19000.0}) {
        const double up = ResponseTerm(Band(1000.0, 9.0, 2.0), f);
        const double down = ResponseTerm(Band(1000.0, -9.0, 2.0), f);
        QVERIFY(std::fabs(up + down) < 1e-9);
        // Symmetric about the centre on a log axis.
        const double mirrored = ResponseTerm(Band(1000.0, 9.0, 2.0), 1000.0 * 1000.0 / f);
        QVERIFY(std::fabs(up - mirrored) < 1e-9);
    }
}

void TestResponse::gridFollowsPixelColumns() {
    // Grid point h takes column trunc(h · W / 500) and that column's frequency. With W = 700,
    // point 1 is column 1 (20.198 Hz), point 250 column 350 and point 499 column 698.
    const std::vector<double> f = ResponseGrid(Area(0, 0, 700, 300), ScaleRange{20, 20000, true});
    QCOMPARE(int(f.size()), 501);
    QCOMPARE(f[0], 20.0);
    QVERIFY(std::fabs(f[1] - 20.198) < 0.001);
    QVERIFY(std::fabs(f[250] - 632.455) < 0.001);
    QVERIFY(std::fabs(f[499] - 19609.14) < 0.01);
    QVERIFY(std::fabs(f[500] - 20000.0) < 1e-9);

    // Columns are counted from the left edge: shifting the area changes nothing.
    const std::vector<double> g = ResponseGrid(Area(37, 5, 737, 305), ScaleRange{20, 20000, true});
    QCOMPARE(g, f);

    // Narrower than the grid: neighbours share columns and the grid never descends.
    const std::vector<double> n = ResponseGrid(Area(0, 0, 120, 50), ScaleRange{20, 20000, true});
    QCOMPARE(n[1], n[0]);
    for (size_t i = 1; i < n.size(); ++i)
        QVERIFY(n[i] >= n[i - 1]);
}

void TestResponse::lastGridPointIsTwentyKilohertzForAnyWidth_data() {
    QTest::addColumn<int>("width");
    // Covers a single pixel, the widths around the 500 steps and widths that do not divide evenly.
    // Point 500 always lies at exactly W, so truncation must not cost the last column.
    for (int w : {1, 3, 7, 499, 500, 501, 700, 932, 1234, 4096})
        QTest::addRow("w%d", w) << w;
}

void TestResponse::lastGridPointIsTwentyKilohertzForAnyWidth() {
    QFETCH(int, width);
    const ResponseCurve c =
        ComputeResponse({Band(1000.0, 6.0, 1.0)}, 0.0, Area(11, 0, 11 + width, 300));
    QCOMPARE(int(c.freq.size()), RESPONSE_RESOLUTION + 1);
    QVERIFY(std::fabs(c.freq.back() - 20000.0) < 1e-6);
    QCOMPARE(c.freq.front(), 20.0);
}

void TestResponse::zeroWidthGridIsAllTwentyHertz() {
    // With no width every point is column 0. The grid must come out as the axis minimum and not as
    // a division by zero.
    const ResponseCurve c = ComputeResponse({Band(1000.0, 6.0, 1.0)}, -3.0, Area(40, 0, 40, 300));
    for (double f : c.freq)
        QCOMPARE(f, 20.0);
}

void TestResponse::noFiltersGiveFlatLineAtGain_data() {
    QTest::addColumn<double>("gain");
    QTest::newRow("main") << 0.0;
    QTest::newRow("output -7.5") << -7.5;
    QTest::newRow("output -20") << -20.0;
}

void TestResponse::noFiltersGiveFlatLineAtGain() {
    QFETCH(double, gain);
    const ResponseCurve c = ComputeResponse({}, gain, Area(0, 0, 800, 300));
    QCOMPARE(int(c.level.size()), 501);
    for (double l : c.level)
        QCOMPARE(l, gain);
}

void TestResponse::bypassAndUnknownCodesAddNothing_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("hp bypass") << XO_HP_BYPASS_CODE;
    QTest::newRow("lp bypass") << XO_LP_BYPASS_CODE;
    // 6, 11, 19 and 24 are the direct neighbours of the valid ranges 7–10 and 20–23, so a bound
    // that is off by one shows up here.
    QTest::newRow("0") << 0;
    QTest::newRow("6") << 6;
    QTest::newRow("11") << 11;
    QTest::newRow("19") << 19;
    QTest::newRow("24") << 24;
    QTest::newRow("negative") << -3;
}

void TestResponse::bypassAndUnknownCodesAddNothing() {
    QFETCH(int, type);
    const ResponseCurve c =
        ComputeResponse({ResponseFilter{type, 1000.0, 12.0, 2.0}}, -2.0, Area(0, 0, 640, 300));
    for (double l : c.level)
        QCOMPARE(l, -2.0);
}

void TestResponse::zeroBoostBandAddsNothing() {
    // The height of 300 matters: 0 dB is 40 · 300 / 60 = 200 whole rows up, so the drawn boost is
    // exactly 0. A height that put it between rows would leave a small cut.
    const ResponseCurve c = ComputeResponse({Band(300.0, 0.0, 0.7)}, 0.0, Area(0, 0, 640, 300));
    for (double l : c.level)
        QVERIFY(std::fabs(l) < 1e-12);
}

void TestResponse::curvePassesThroughMarkerAsDrawn() {
    // W = 700: 1000 Hz lies in column trunc(700·(3 − log10 20)/3) = 396, grid point 283
    // (trunc(283·1.4) = 396). H = 350: +6 dB lies trunc(46·350/60) = 268 rows up.
    const PlotRect area = Area(0, 0, 700, 350);
    const ResponseCurve c = ComputeResponse({Band(1000.0, 6.0, 1.0)}, 0.0, area);
    const double fDrawn = 20.0 * std::pow(10.0, 396.0 * 3.0 / 700.0);
    const double gDrawn = -40.0 + 268.0 * 60.0 / 350.0;
    QVERIFY(std::fabs(c.freq[283] - fDrawn) < 1e-9);
    QVERIFY(std::fabs(c.level[283] - gDrawn) < 1e-9);
    // 268 rows give 45.943 dB above −40, so the +6 dB band peaks at 5.943. Curve and marker are
    // cut to the same row and therefore meet.
    QVERIFY(gDrawn < 6.0 && gDrawn > 5.9);
    // The peak is the drawn one, nowhere higher.
    for (double l : c.level)
        QVERIFY(l <= gDrawn + 1e-12);

    const ResponseFilter d = FilterAsDrawn(Band(1000.0, 6.0, 3.3), area, ResponseAxes());
    QVERIFY(std::fabs(d.freq - fDrawn) < 1e-9);
    QVERIFY(std::fabs(d.boost - gDrawn) < 1e-9);
    // Only frequency and boost have a place on the plot; Q and type pass through unchanged.
    QCOMPARE(d.q, 3.3);
    QCOMPARE(d.type, FILTER_EQ_BAND);
}

void TestResponse::outOfRangeValueComesBackAsAxisMinimum() {
    const PlotRect area = Area(10, 10, 710, 360);
    // Both values exceed their maximum and come back as the minimum, not as the nearest end: the
    // band is then worked out at 20 Hz with −40 dB.
    const ResponseFilter d = FilterAsDrawn(Band(25000.0, 25.0, 1.0), area, ResponseAxes());
    QCOMPARE(d.freq, 20.0);
    QCOMPARE(d.boost, -40.0);
    // Range ends survive the round trip.
    const ResponseFilter e = FilterAsDrawn(Band(20000.0, 20.0, 1.0), area, ResponseAxes());
    QVERIFY(std::fabs(e.freq - 20000.0) < 1e-6);
    QCOMPARE(e.boost, 20.0);
}

void TestResponse::termsAddInOrderOnTopOfGain() {
    const PlotRect area = Area(0, 0, 1000, 360);
    const std::vector<ResponseFilter> filters = {Band(200.0, 6.0, 1.0), Crossover(9, 100.0),
                                                 Crossover(21, 8000.0), Band(3000.0, -4.0, 2.0)};
    const ResponseCurve all = ComputeResponse(filters, -5.0, area);
    // Every 50th of the 501 points is enough: 11 samples from 20 Hz to 20 kHz. The sum uses the
    // drawn filters, since the raw frequencies would miss by up to a pixel column.
    for (size_t h = 0; h < all.freq.size(); h += 50) {
        double expected = -5.0;
        for (const ResponseFilter& f : filters)
            expected += ResponseTerm(FilterAsDrawn(f, area, ResponseAxes()), all.freq[h]);
        QVERIFY(std::fabs(all.level[h] - expected) < 1e-9);
    }
}

void TestResponse::deepRollOffIsComputedUnclamped() {
    const ResponseCurve c = ComputeResponse({Crossover(10, 20000.0)}, 0.0, Area(0, 0, 500, 300));
    // Three decades below a 48 dB/octave corner: far below the -40 dB axis end.
    QVERIFY(c.level.front() < -400.0);
}

// The calculation needs no application object, so none is created.
QTEST_APPLESS_MAIN(TestResponse)
#include "tst_response.moc"
