/*
 * Builds measured points by hand and checks the decisions taken on them, so no sound, device or
 * event loop is involved. A data slot fills a table and Qt Test runs the slot of the same name
 * once for each row, fetching the columns by name. The cases follow a point through its life:
 * whether it is kept, tried again or given up, how much longer a later try listens, whether the
 * whole run still counts, and how failed points are worded. The choice of the probe frequency is
 * checked last, on plain lists of frequencies.
 */
#include "oscillatormeasure.h"

#include <QtTest>

#include <vector>

namespace {

// A point as a try heard it: above the noise or not, settled or not.
MeasuredPoint Point(double hz, bool present, bool settled, int tries = 1) {
    MeasuredPoint p;
    p.freq = hz;
    p.tone.signalPresent = present;
    // The level only mirrors the flag: -20 dB for a tone that was heard, -90 dB for one that was
    // not.
    p.tone.levelDb = present ? -20.0 : -90.0;
    p.settled = settled;
    p.tries = tries;
    return p;
}

using Points = std::vector<MeasuredPoint>;
using Indices = std::vector<size_t>;

} // namespace

// Columns of these types go through QVariant, so Qt must know them as metatypes. The macro
// specialises a Qt template and has to stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Points)
Q_DECLARE_METATYPE(Indices)

// What the oscillator measurement makes of the points it heard, without audio: which try
// follows, which points fail, and when a run gives a result.
class TestOscillatorJudge : public QObject {
    Q_OBJECT
private slots:
    void nextTryFollowsTheVerdict_data();
    void nextTryFollowsTheVerdict();
    void laterTriesListenLonger();
    void runFailsOnAFailedPointUnlessPartial_data();
    void runFailsOnAFailedPointUnlessPartial();
    void failedPointsAreNamedWithTheirReason();
    void probeIsTheGridPointNearestOneKilohertz_data();
    void probeIsTheGridPointNearestOneKilohertz();
};

void TestOscillatorJudge::nextTryFollowsTheVerdict_data() {
    // tries counts the first attempt too, retries only the ones after it: with 2 retries, a bad
    // point at try 2 goes again and at try 3 is given up. With 0 retries the first bad try is the
    // last.
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("settled");
    QTest::addColumn<int>("tries");
    QTest::addColumn<int>("retries");
    QTest::addColumn<int>("next");
    QTest::newRow("good at the first try") << true << true << 1 << 2 << int(POINT_KEEP);
    QTest::newRow("good at the last try") << true << true << 3 << 2 << int(POINT_KEEP);
    QTest::newRow("not steady, tries left") << true << false << 1 << 2 << int(POINT_TRY_AGAIN);
    QTest::newRow("below the noise, tries left") << false << true << 2 << 2 << int(POINT_TRY_AGAIN);
    QTest::newRow("not steady at the last try") << true << false << 3 << 2 << int(POINT_GIVE_UP);
    QTest::newRow("below the noise, no retries") << false << false << 1 << 0 << int(POINT_GIVE_UP);
}

void TestOscillatorJudge::nextTryFollowsTheVerdict() {
    QFETCH(bool, present);
    QFETCH(bool, settled);
    QFETCH(int, tries);
    QFETCH(int, retries);
    QFETCH(int, next);
    QCOMPARE(int(NextForPoint(Point(1000, present, settled, tries), retries)), next);
}

void TestOscillatorJudge::laterTriesListenLonger() {
    // The first try is the unit; the factor then grows strictly up to the fifth try.
    QCOMPARE(TryScale(1), 1);
    for (int tries = 2; tries <= 5; ++tries)
        QVERIFY(TryScale(tries) > TryScale(tries - 1));
    // Bounded: a noisy room does not make a point wait for ever.
    QCOMPARE(TryScale(100), TryScale(5));
}

void TestOscillatorJudge::runFailsOnAFailedPointUnlessPartial_data() {
    QTest::addColumn<Points>("points");
    QTest::addColumn<bool>("partial");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<Indices>("failed");
    const Points good{Point(100, true, true), Point(200, true, true), Point(400, true, true)};
    Points oneBad = good;
    oneBad[1] = Point(200, true, false, 3);
    // One good point of three is not enough even when partial results are allowed, while two of
    // three in oneBad are.
    Points mostBad{Point(100, false, false, 3), Point(200, true, true), Point(400, false, true, 3)};
    QTest::newRow("all good") << good << false << true << Indices{};
    QTest::newRow("all good, partial allowed") << good << true << true << Indices{};
    QTest::newRow("one not steady") << oneBad << false << false << Indices{1};
    QTest::newRow("one not steady, partial") << oneBad << true << true << Indices{1};
    QTest::newRow("one good left, partial") << mostBad << true << false << Indices{0, 2};
    // An empty run names no failed point and still gives no result, so an empty failed list alone
    // does not mean success.
    QTest::newRow("nothing measured") << Points{} << true << false << Indices{};
}

void TestOscillatorJudge::runFailsOnAFailedPointUnlessPartial() {
    QFETCH(Points, points);
    QFETCH(bool, partial);
    QFETCH(bool, ok);
    QFETCH(Indices, failed);
    const OscillatorVerdict v = JudgePoints(points, partial);
    QCOMPARE(v.ok, ok);
    // Failed holds indices into points, in ascending order, and is filled even when a partial run
    // passes.
    QCOMPARE(v.failed, failed);
}

void TestOscillatorJudge::failedPointsAreNamedWithTheirReason() {
    // A good point has no problem text at all: the result is a null pointer, not an empty string.
    QCOMPARE(PointProblem(Point(100, true, true)), nullptr);
    QCOMPARE(QString(PointProblem(Point(100, false, true))), QString("below the noise"));
    QCOMPARE(QString(PointProblem(Point(100, true, false))), QString("not steady"));
    // Below the noise wins: an unsteady reading of nothing is nothing.
    QCOMPARE(QString(PointProblem(Point(100, false, false))), QString("below the noise"));
    QCOMPARE(PointNames({Point(20, false, false), Point(12800, true, false)}),
             QString("20 Hz (below the noise), 12800 Hz (not steady)"));
}

void TestOscillatorJudge::probeIsTheGridPointNearestOneKilohertz_data() {
    QTest::addColumn<std::vector<double>>("freqs");
    QTest::addColumn<double>("probe");
    QTest::newRow("grid across 1 kHz") << std::vector<double>{500, 707, 1000, 1414} << 1000.0;
    // By plain difference 600 would win, 400 Hz away against 600 Hz. By ratio 1600 is nearer:
    // 1600/1000 is 1.6, 1000/600 is about 1.67.
    QTest::newRow("nearest on a log scale") << std::vector<double>{600, 1600} << 1600.0;
    QTest::newRow("all above") << std::vector<double>{4000, 8000, 16000} << 4000.0;
    QTest::newRow("all below") << std::vector<double>{20, 40, 80} << 80.0;
}

void TestOscillatorJudge::probeIsTheGridPointNearestOneKilohertz() {
    QFETCH(std::vector<double>, freqs);
    QFETCH(double, probe);
    QCOMPARE(COscillatorMeasure::ProbeFrequency(freqs), probe);
}

// Guiless gives the test a QCoreApplication, so it runs without a display.
QTEST_GUILESS_MAIN(TestOscillatorJudge)
#include "tst_oscillatorjudge.moc"
