/*
 * Checks the axis arithmetic without a plot: an axis gets a range, a scale and perhaps a tick
 * count, and is then asked for ticks, labels, pixel offsets and minor grid values. SetUpDbAxis and
 * SetUpHzAxis build the two graph axes that many tests share, and Ticks and Labels collect a whole
 * axis so that it can be compared in one go. A slot ending in _data fills the table for the slot
 * of the same name, which Qt Test then runs once per row. QCOMPARE on two doubles is a relative
 * comparison, so against 0.0 it accepts only a true zero.
 */
#include "axis.h"
#include "plot.h"
#include "scale.h"

#include <QtTest>

#include <cmath>

namespace {

// The EQ graph's dB axis (location 0) and Hz axis (location 1) as the channel pages set them.
void SetUpDbAxis(CAxis& a) {
    a.SetRange(-40.0, 20.0);
    a.SetLabel(QStringLiteral("dB"));
    // Six intervals over 60 dB put a tick at every 10 dB.
    a.SetTickCount(6);
}

// The range is set before the log scale, an order in which SetRange does not correct zero or
// negative ends; 20 and 20000 need no correction. The tick count of 5 has no effect, because a log
// axis takes its count from its decades.
void SetUpHzAxis(CAxis& a) {
    a.SetRange(20.0, 20000.0);
    a.SetLogScale(1);
    a.SetLabel(QStringLiteral("Hz"));
    a.SetTickCount(5);
}

// TickCount is the number of intervals, so the loop includes the last index: 6 intervals have 7
// labels.
QStringList Labels(const CAxis& a) {
    QStringList out;
    for (int i = 0; i <= a.TickCount(); ++i)
        out << a.TickLabel(i);
    return out;
}

QList<double> Ticks(const CAxis& a) {
    QList<double> out;
    for (int i = 0; i <= a.TickCount(); ++i)
        out << a.TickValue(i);
    return out;
}

} // namespace

class TestAxis : public QObject {
    Q_OBJECT
private slots:
    void dbAxisTicksAndLabels();
    void hzAxisTicksAndLabels();
    void tickValueOutsideIndexIsZero();
    void labelFormatting_data();
    void labelFormatting();
    void customLabels();
    void linearTickNearZeroIsExactlyZero();
    void valueToOffsetEndsAndOutside_data();
    void valueToOffsetEndsAndOutside();
    void offsetToValueEndsAndOutside();
    void pixelRoundTripKeepsTheColumn();
    void setRangeOnLogAxis_data();
    void setRangeOnLogAxis();
    void setRangeBeforeLogScaleIsNotCorrected();
    void setTickCountIgnoredWhenZeroOrLog();
    void decades_data();
    void decades();
    void logAxisWithoutDecadeTableHasOneInterval();
    void minorValuesOfEqAxes();
    void minorValuesWithoutTwoDecades();
    void defaults();
};

void TestAxis::dbAxisTicksAndLabels() {
    CAxis a(nullptr, AXIS_LEFT);
    SetUpDbAxis(a);
    QVERIFY(a.IsVertical());
    QCOMPARE(a.TickCount(), 6);
    QCOMPARE(Ticks(a), (QList<double>{-40, -30, -20, -10, 0, 10, 20}));
    QCOMPARE(Labels(a), (QStringList{"-40", "-30", "-20", "-10", "0", "10", "20"}));
}

void TestAxis::hzAxisTicksAndLabels() {
    CAxis a(nullptr, AXIS_BOTTOM);
    SetUpHzAxis(a);
    QVERIFY(!a.IsVertical());
    // The first decade is the lowest power of ten not below the minimum, the last one the highest
    // not above the maximum: 20 leads to 100, and 20000 to 10000.
    QCOMPARE(a.FirstDecade(), 100.0);
    QCOMPARE(a.LastDecade(), 10000.0);
    // Ticks are the minimum, the decades 100, 1000 and 10000, and the maximum: five ticks, four
    // intervals.
    QCOMPARE(a.TickCount(), 4);
    QCOMPARE(Ticks(a), (QList<double>{20, 100, 1000, 10000, 20000}));
    QCOMPARE(Labels(a), (QStringList{"20", "100", "1k", "10k", "20k"}));

    // An axis that starts on a decade counts it as tick 0.
    CAxis b(nullptr, AXIS_BOTTOM);
    b.SetLogScale(1);
    b.SetRange(100.0, 100000.0);
    // Both ends are decades themselves and are not listed twice, so four ticks leave three
    // intervals.
    QCOMPARE(b.TickCount(), 3);
    QCOMPARE(Ticks(b), (QList<double>{100, 1000, 10000, 100000}));
}

void TestAxis::tickValueOutsideIndexIsZero() {
    CAxis a(nullptr, AXIS_BOTTOM);
    SetUpHzAxis(a);
    QCOMPARE(a.TickValue(-1), 0.0);
    // Four intervals have indexes 0 to 4, so 5 is the first one past the end.
    QCOMPARE(a.TickValue(5), 0.0);
    CAxis b(nullptr, AXIS_LEFT);
    SetUpDbAxis(b);
    // Zero is no clear error sign here: index 4 of this axis is a real tick at 0 dB.
    QCOMPARE(b.TickValue(7), 0.0);
}

void TestAxis::labelFormatting_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("label");
    // 1.25 is exact in binary, so this row is a true tie and fixes the rule that halves round away
    // from zero; rounding to even would give 1.2.
    QTest::newRow("1.25") << 1.25 << "1.3";
    QTest::newRow("1234.5") << 1234.5 << "1.2k";
    QTest::newRow("2.5M") << 2.5e6 << "2.5M";
    QTest::newRow("3G") << 3e9 << "3G";
    QTest::newRow("one decimal stays") << 0.5 << "0.5";
    QTest::newRow("whole") << 100.0 << "100";
    QTest::newRow("zero") << 0.0 << "0";
    QTest::newRow("negative whole") << -40.0 << "-40";
    QTest::newRow("0.333") << 1.0 / 3.0 << "0.3";
    // The value is not whole, so the decimal stays even though rounding makes it a zero; a whole
    // 10 would have none.
    QTest::newRow("rounds up over a unit") << 9.96 << "10.0";
    QTest::newRow("negative rounds away from zero") << -1.25 << "-1.3";
    QTest::newRow("negative keeps one decimal") << -1.27 << "-1.3";
    QTest::newRow("negative kilo") << -1500.0 << "-1.5k";
    // Rounding to one decimal would turn this into a plain zero and hide that the tick is not at
    // 0.
    QTest::newRow("tiny keeps its exponent") << 1.5e-5 << "1.5e-05";
    QTest::newRow("15 kHz") << 15000.0 << "15k";
}

void TestAxis::labelFormatting() {
    QFETCH(double, value);
    QFETCH(QString, label);
    QCOMPARE(QString::fromStdString(FormatTickLabel(value)), label);
}

void TestAxis::customLabels() {
    CAxis a(nullptr, AXIS_LEFT);
    a.SetRange(0, 4);
    a.SetCustomLabels({"low", "mid"}, 1);
    QCOMPARE(a.TickLabel(0), QString("low"));
    QCOMPARE(a.TickLabel(1), QString("mid"));
    // Index 2 is a valid tick, since an axis starts with four intervals, but it has no text of its
    // own. It stays empty and does not fall back to the number.
    QCOMPARE(a.TickLabel(2), QString());
    QCOMPARE(a.TickLabel(-1), QString());
}

void TestAxis::linearTickNearZeroIsExactlyZero() {
    CAxis a(nullptr, AXIS_LEFT);
    a.SetRange(-1.0, 1.0);
    a.SetTickCount(4);
    QCOMPARE(Ticks(a), (QList<double>{-1, -0.5, 0, 0.5, 1}));
    QCOMPARE(Labels(a), (QStringList{"-1", "-0.5", "0", "0.5", "1"}));

    // 0.1 steps do not add up to an exact zero; the tick still is one.
    CAxis b(nullptr, AXIS_LEFT);
    b.SetRange(-0.3, 0.3);
    b.SetTickCount(6);
    QCOMPARE(b.TickValue(3), 0.0);
    // Negative zero compares equal to 0.0, so the line above would let it pass; the sign has to be
    // checked by itself.
    QVERIFY(!std::signbit(b.TickValue(3)));
    QCOMPARE(b.TickLabel(3), QString("0"));
}

void TestAxis::valueToOffsetEndsAndOutside_data() {
    QTest::addColumn<bool>("log");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("span");
    QTest::addColumn<int>("offset");
    QTest::newRow("Hz min") << true << 20.0 << 700 << 0;
    QTest::newRow("Hz max") << true << 20000.0 << 700 << 700;
    // log10(1000/20) is 1.699 of the 3 powers of ten in the range, and 0.5663 * 700 = 396.4, cut
    // to 396.
    QTest::newRow("Hz 1000 on 700") << true << 1000.0 << 700 << 396;
    // Both ends belong to the axis, and a value just past either of them gives -1 and is not
    // clamped to the edge.
    QTest::newRow("Hz below min") << true << 19.999 << 700 << -1;
    QTest::newRow("Hz above max") << true << 20000.01 << 700 << -1;
    QTest::newRow("Hz zero span") << true << 1000.0 << 0 << -1;
    QTest::newRow("Hz zero") << true << 0.0 << 700 << -1;
    // NaN compares false with both ends, so a test for "below min or above max" alone would let it
    // through.
    QTest::newRow("Hz nan") << true << std::nan("") << 700 << -1;
    QTest::newRow("dB min") << false << -40.0 << 350 << 0;
    QTest::newRow("dB max") << false << 20.0 << 350 << 350;
    // (6 + 40) / 60 * 350 = 268.33, cut to 268.
    QTest::newRow("dB +6 truncates") << false << 6.0 << 350 << 268;
    QTest::newRow("dB below") << false << -40.001 << 350 << -1;
    QTest::newRow("dB above") << false << 20.001 << 350 << -1;
}

void TestAxis::valueToOffsetEndsAndOutside() {
    QFETCH(bool, log);
    QFETCH(double, value);
    QFETCH(int, span);
    QFETCH(int, offset);
    CAxis a(nullptr, log ? AXIS_BOTTOM : AXIS_LEFT);
    if (log)
        SetUpHzAxis(a);
    else
        SetUpDbAxis(a);
    QCOMPARE(a.ValueToOffset(value, unsigned(span)), offset);
}

void TestAxis::offsetToValueEndsAndOutside() {
    CAxis hz(nullptr, AXIS_BOTTOM);
    SetUpHzAxis(hz);
    QCOMPARE(hz.OffsetToValue(0, 700), 20.0);
    QCOMPARE(hz.OffsetToValue(700, 700), 20000.0);
    QCOMPARE(hz.ValueToOffset(hz.OffsetToValue(933, 933), 933), 933);
    // An offset past the span gives the minimum, not the maximum it lies nearer to.
    QCOMPARE(hz.OffsetToValue(701, 700), 20.0);
    // This is what a -1 from ValueToOffset becomes when it is passed straight back: a huge offset,
    // which is past the span as well.
    QCOMPARE(hz.OffsetToValue(unsigned(-1), 700), 20.0);
    QCOMPARE(hz.OffsetToValue(5, 0), 20.0);
    // Halfway along a log axis lies the geometric mean of the ends: the square root of 20 * 20000
    // is 632.4555.
    QVERIFY(std::fabs(hz.OffsetToValue(350, 700) - 632.4555) < 1e-3);

    CAxis db(nullptr, AXIS_LEFT);
    SetUpDbAxis(db);
    QCOMPARE(db.OffsetToValue(0, 300), -40.0);
    QCOMPARE(db.OffsetToValue(300, 300), 20.0);
    QCOMPARE(db.OffsetToValue(150, 300), -10.0);
    QCOMPARE(db.OffsetToValue(301, 300), -40.0);

    // An empty range converts nothing.
    CAxis empty(nullptr, AXIS_LEFT);
    empty.SetRange(5.0, 5.0);
    // The value equals both ends, yet a range of no width has no scale to place it on.
    QCOMPARE(empty.ValueToOffset(5.0, 100), -1);
    QCOMPARE(empty.OffsetToValue(50, 100), 5.0);
}

void TestAxis::pixelRoundTripKeepsTheColumn() {
    // A marker set from the pointer's pixel is drawn on that pixel, not one to the left.
    CAxis hz(nullptr, AXIS_BOTTOM);
    SetUpHzAxis(hz);
    CAxis db(nullptr, AXIS_LEFT);
    SetUpDbAxis(db);
    for (unsigned span : {300u, 349u, 701u, 932u, 1913u}) {
        // ValueToOffset cuts off fractions, so a value that comes back a hair low, as 6.9999999
        // for pixel 7, would land on pixel 6. Rounding errors differ from pixel to pixel and from
        // span to span, which is why whole spans of several widths are walked.
        for (unsigned off = 0; off < span; ++off) {
            QCOMPARE(hz.ValueToOffset(hz.OffsetToValue(off, span), span), int(off));
            QCOMPARE(db.ValueToOffset(db.OffsetToValue(off, span), span), int(off));
        }
    }
}

void TestAxis::setRangeOnLogAxis_data() {
    QTest::addColumn<double>("a");
    QTest::addColumn<double>("b");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    // On a log axis an end that is zero or negative is replaced by its place: the first becomes
    // 10, the second 100. The next two rows show each replacement alone, with the valid end kept.
    QTest::newRow("0,0") << 0.0 << 0.0 << 10.0 << 100.0;
    QTest::newRow("negative first") << -5.0 << 1000.0 << 10.0 << 1000.0;
    QTest::newRow("negative second") << 50.0 << -1.0 << 50.0 << 100.0;
    // Ends given the wrong way round are swapped.
    QTest::newRow("reversed") << 20000.0 << 20.0 << 20.0 << 20000.0;
}

void TestAxis::setRangeOnLogAxis() {
    QFETCH(double, a);
    QFETCH(double, b);
    QFETCH(double, min);
    QFETCH(double, max);
    CAxis axis(nullptr, AXIS_BOTTOM);
    QCOMPARE(axis.IsRangeSet(), 0);
    axis.SetLogScale(1);
    axis.SetRange(a, b);
    QCOMPARE(axis.GetMin(), min);
    QCOMPARE(axis.GetMax(), max);
    QCOMPARE(axis.IsRangeSet(), 1);
}

void TestAxis::setRangeBeforeLogScaleIsNotCorrected() {
    CAxis axis(nullptr, AXIS_BOTTOM);
    // The same 0,0 gives 10 to 100 when the log scale is already on, so the order of these two
    // calls decides the result.
    axis.SetRange(0.0, 0.0);
    axis.SetLogScale(1);
    QCOMPARE(axis.GetMin(), 0.0);
    QCOMPARE(axis.GetMax(), 0.0);
    // The uncorrected range converts nothing rather than failing.
    QCOMPARE(axis.ValueToOffset(0.0, 100), -1);
    QCOMPARE(axis.OffsetToValue(10, 100), 0.0);
    // With no usable decade the axis falls back to one interval from minimum to maximum.
    QCOMPARE(axis.TickCount(), 1);
}

void TestAxis::setTickCountIgnoredWhenZeroOrLog() {
    CAxis lin(nullptr, AXIS_LEFT);
    lin.SetRange(0, 10);
    QCOMPARE(lin.TickCount(), 4);
    // Zero or a negative count would leave no usable step between ticks, so the previous count
    // stays.
    lin.SetTickCount(0);
    QCOMPARE(lin.TickCount(), 4);
    lin.SetTickCount(-3);
    QCOMPARE(lin.TickCount(), 4);
    lin.SetTickCount(5);
    QCOMPARE(lin.TickCount(), 5);

    CAxis log(nullptr, AXIS_BOTTOM);
    SetUpHzAxis(log);
    log.SetTickCount(9);
    // Still the four intervals between 20, 100, 1000, 10000 and 20000.
    QCOMPARE(log.TickCount(), 4);
}

void TestAxis::decades_data() {
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("first");
    QTest::addColumn<double>("last");
    QTest::newRow("20..20000") << 20.0 << 20000.0 << 100.0 << 10000.0;
    QTest::newRow("on decades") << 100.0 << 10000.0 << 100.0 << 10000.0;
    // 0.01 is the lowest decade the axis knows, and a minimum exactly on it counts.
    QTest::newRow("0.01 is a decade") << 0.01 << 0.5 << 0.01 << 0.1;
    // 0.0 stands for "no decade". The two ends are looked up separately: 0.001 finds no first
    // decade while 50 still finds 10 as the last.
    QTest::newRow("below the table") << 0.001 << 50.0 << 0.0 << 10.0;
    // The highest decade is 1e9. A minimum of 2e9 has none at or above it, and the last decade
    // then lies below the minimum.
    QTest::newRow("above the table") << 2e9 << 5e9 << 0.0 << 1e9;
    QTest::newRow("no last decade") << 0.001 << 0.005 << 0.0 << 0.0;
}

void TestAxis::decades() {
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, first);
    QFETCH(double, last);
    CAxis a(nullptr, AXIS_BOTTOM);
    a.SetLogScale(1);
    a.SetRange(min, max);
    QCOMPARE(a.FirstDecade(), first);
    QCOMPARE(a.LastDecade(), last);
}

void TestAxis::logAxisWithoutDecadeTableHasOneInterval() {
    // A minimum below 0.01 has no first decade; the count must not divide by it.
    CAxis a(nullptr, AXIS_BOTTOM);
    a.SetLogScale(1);
    a.SetRange(0.001, 50.0);
    QCOMPARE(a.TickCount(), 1);
    QCOMPARE(Ticks(a), (QList<double>{0.001, 50.0}));
    // Minor lines are multiples of a decade, so without a first decade there are none.
    QVERIFY(a.MinorValues().empty());

    // A range inside one decade: min and max only.
    CAxis b(nullptr, AXIS_BOTTOM);
    b.SetLogScale(1);
    b.SetRange(20.0, 90.0);
    QCOMPARE(b.TickCount(), 1);
    QCOMPARE(Ticks(b), (QList<double>{20.0, 90.0}));
}

void TestAxis::minorValuesOfEqAxes() {
    CAxis hz(nullptr, AXIS_BOTTOM);
    SetUpHzAxis(hz);
    std::vector<double> expected;
    // Below the first decade the lines run downwards from 90 to 30, and this order matters because
    // the values are compared index by index. 20 is left out because it is the minimum and already
    // a tick.
    for (int k = 9; k >= 3; --k)
        expected.push_back(k * 10.0);
    for (int k = 2; k <= 9; ++k)
        expected.push_back(k * 100.0);
    for (int k = 2; k <= 9; ++k)
        expected.push_back(k * 1000.0);
    const std::vector<double> got = hz.MinorValues();
    QCOMPARE(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        QVERIFY(std::fabs(got[i] - expected[i]) < 1e-9);

    CAxis db(nullptr, AXIS_LEFT);
    SetUpDbAxis(db);
    const std::vector<double> minor = db.MinorValues();
    // Five minor divisions split each 10 dB interval into 2 dB steps with 4 lines inside it, and 6
    // * 4 = 24.
    QCOMPARE(int(minor.size()), 24);
    QVERIFY(std::fabs(minor.front() + 38.0) < 1e-9);
    QVERIFY(std::fabs(minor.back() - 18.0) < 1e-9);
    for (double v : minor) {
        // Each line must be a multiple of 2 dB and must not fall on a multiple of 10, where a
        // major tick already is.
        const double twos = v / 2.0;
        QVERIFY(std::fabs(twos - std::round(twos)) < 1e-9);
        QVERIFY(std::fabs(std::fmod(v, 10.0)) > 1e-9);
    }
}

void TestAxis::minorValuesWithoutTwoDecades() {
    // One decade inside the range: lines at whole multiples of it past tick 0, below tick 1.
    CAxis a(nullptr, AXIS_BOTTOM);
    a.SetLogScale(1);
    a.SetRange(200.0, 5000.0);
    QCOMPARE(a.TickCount(), 2);
    QCOMPARE(Ticks(a), (QList<double>{200.0, 1000.0, 5000.0}));
    // The first multiple of 1000 above 200 is 1000, which is tick 1 itself, so nothing is left.
    // 2000 to 4000 lie beyond tick 1 and get no lines.
    QVERIFY(a.MinorValues().empty());

    CAxis b(nullptr, AXIS_BOTTOM);
    b.SetLogScale(1);
    b.SetRange(2.0, 50.0);
    QCOMPARE(Ticks(b), (QList<double>{2.0, 10.0, 50.0}));
    QVERIFY(b.MinorValues().empty());

    // Starting on the decade: multiples of it up to the maximum.
    CAxis c(nullptr, AXIS_BOTTOM);
    c.SetLogScale(1);
    c.SetRange(10.0, 50.0);
    QCOMPARE(Ticks(c), (QList<double>{10.0, 50.0}));
    // Here tick 1 is the maximum, so the multiples of 10 run on until just before 50.
    QCOMPARE(c.MinorValues(), (std::vector<double>{20.0, 30.0, 40.0}));
}

void TestAxis::defaults() {
    CAxis a(nullptr, AXIS_LEFT);
    QCOMPARE(a.GetColor(), ColorRgb(0, 100, 0));
    // 100 is 0x64 and sits in the middle byte. Red and blue are both 0, so their order in the
    // value is not tested here.
    QCOMPARE(a.GetColor(), ColorRef(0x006400));
    QCOMPARE(a.GetLabelFont().height, 18);
    QCOMPARE(a.GetLabelFont().weight, 700);
    QCOMPARE(a.GetLabelFont().face, QString("Arial"));
    QCOMPARE(a.GetTickFont().height, 16);
    QCOMPARE(a.GetMajorTickLength(), 10);
    QCOMPARE(a.GetMinorTickLength(), 5);
    QCOMPARE(a.GetMinorDivisions(), 5);
    QCOMPARE(a.IsVisible(), 1);
    // Tests that set no tick count, such as customLabels, build on these four intervals.
    QCOMPARE(a.TickCount(), 4);
    QCOMPARE(a.IsRangeSet(), 0);
    QCOMPARE(a.GetLogScale(), 0);
}

QTEST_MAIN(TestAxis)
#include "tst_axis.moc"
