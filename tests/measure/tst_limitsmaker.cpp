#include "limitsmaker.h"

#include <QtTest>

#include <cmath>

namespace {

// A curve with the given levels (dB) at the given frequencies; with phase degrees when given.
LimitsInput Curve(const std::vector<double>& freq, const std::vector<double>& db,
                  const std::vector<double>& phase = {}) {
    LimitsInput in;
    in.name = "curve";
    in.response.freq = freq;
    for (size_t i = 0; i < db.size(); ++i)
        in.response.value.push_back(FromLevelPhase(db[i], phase.empty() ? 0.0 : phase[i]));
    in.hasPhase = !phase.empty();
    return in;
}

// The levels a unit's ways give at freq when High (highDb) and Low (lowDb) stand angleDeg apart.
WayLevels Ways(double freq, double highDb, double lowDb, double angleDeg) {
    const double both = LevelDb(FromLevelPhase(highDb, 0.0) + FromLevelPhase(lowDb, angleDeg));
    return {freq, both, highDb, lowDb};
}

} // namespace

Q_DECLARE_METATYPE(std::vector<LimitsInput>)
Q_DECLARE_METATYPE(LimitsRecipe)

class TestLimitsMaker : public QObject {
    Q_OBJECT
private slots:
    void makesTheBand_data();
    void makesTheBand();
    void polarityReference_data();
    void polarityReference();
    void refuses_data();
    void refuses();
    void readsTheRecordedCurve();
};

void TestLimitsMaker::makesTheBand_data() {
    QTest::addColumn<std::vector<LimitsInput>>("inputs");
    QTest::addColumn<LimitsRecipe>("recipe");
    QTest::addColumn<std::vector<double>>("freq");
    QTest::addColumn<std::vector<double>>("lower");
    QTest::addColumn<std::vector<double>>("upper");
    QTest::addColumn<double>("normalize");
    const std::vector<double> f = {100, 1000, 10000};
    QTest::newRow("one curve with phase, tolerance")
        << std::vector<LimitsInput>{Curve(f, {-3, 0, -1}, {10, -20, 170})}
        << LimitsRecipe{false, 2.0, 0.0} << f << std::vector<double>{-5, -2, -3}
        << std::vector<double>{-1, 2, 1} << 0.0;
    QTest::newRow("mean of two, tolerance")
        << std::vector<LimitsInput>{Curve(f, {-3, 0, -1}), Curve(f, {-1, 2, 1})}
        << LimitsRecipe{false, 1.0, 0.0} << f << std::vector<double>{-3, 0, -1}
        << std::vector<double>{-1, 2, 1} << 0.0;
    // Levels 0 and 2 dB: mean 1, sample sigma sqrt(2); at 10 kHz they agree (floor 0.5 dB).
    QTest::newRow("mean and sigma")
        << std::vector<LimitsInput>{Curve(f, {0, 0, 5}), Curve(f, {2, 2, 5})}
        << LimitsRecipe{true, 2.0, 0.0} << f
        << std::vector<double>{1 - 2 * std::sqrt(2.0), 1 - 2 * std::sqrt(2.0), 4.5}
        << std::vector<double>{1 + 2 * std::sqrt(2.0), 1 + 2 * std::sqrt(2.0), 5.5} << 0.0;
    // The same shape 6 dB apart: normalised at 1 kHz they agree, so sigma is 0 (the floor).
    QTest::newRow("sigma in shape")
        << std::vector<LimitsInput>{Curve(f, {-3, 0, -1}), Curve(f, {3, 6, 5})}
        << LimitsRecipe{true, 3.0, 1000.0} << f << std::vector<double>{-0.5, 2.5, 1.5}
        << std::vector<double>{0.5, 3.5, 2.5} << 1000.0;
    // The second curve covers less: the grid is the first's within the common range.
    QTest::newRow("common range, interpolated")
        << std::vector<LimitsInput>{Curve({100, 1000, 10000, 20000}, {0, 0, 0, 0}),
                                    Curve({200, 600, 12000}, {2, 2, 2})}
        << LimitsRecipe{false, 3.0, 0.0} << std::vector<double>{1000, 10000}
        << std::vector<double>{-2, -2} << std::vector<double>{4, 4} << 0.0;
}

// What is written reads back, through ParseLimits, as the band asked for.
void TestLimitsMaker::makesTheBand() {
    QFETCH(std::vector<LimitsInput>, inputs);
    QFETCH(LimitsRecipe, recipe);
    QFETCH(std::vector<double>, freq);
    QFETCH(std::vector<double>, lower);
    QFETCH(std::vector<double>, upper);
    QFETCH(double, normalize);
    std::string text, note;
    QCOMPARE(MakeLimitsText(inputs, recipe, text, note), std::string());
    ResponseLimits l;
    QCOMPARE(ParseLimits(text, l), std::string());
    QCOMPARE(l.freq, freq);
    for (size_t i = 0; i < freq.size(); ++i) {
        QVERIFY2(std::abs(l.lower[i] - lower[i]) < 2e-3, qPrintable(QString::fromStdString(text)));
        QVERIFY2(std::abs(l.upper[i] - upper[i]) < 2e-3, qPrintable(QString::fromStdString(text)));
    }
    QCOMPARE(l.normalizeHz, normalize);
    QVERIFY(l.polarity.empty());
    QVERIFY(!note.empty());
    // The phase goes along where every input has it, as an FRD column.
    bool allPhase = true;
    for (const LimitsInput& in : inputs)
        allPhase = allPhase && in.hasPhase;
    QCOMPARE(QString::fromStdString(text).contains("Phase (degrees)"), allPhase && !recipe.sigma);
    if (allPhase && !recipe.sigma)
        QVERIFY2(QString::fromStdString(text).contains("\t170.00\n"),
                 qPrintable(QString::fromStdString(text)));
}

void TestLimitsMaker::polarityReference_data() {
    QTest::addColumn<std::vector<std::vector<WayLevels>>>("units");
    QTest::addColumn<std::vector<double>>("freq");
    QTest::addColumn<std::vector<double>>("cosPhi");
    // At 1000 Hz the ways nearly at right angles, the sum moved by about 1 dB when reversed: a
    // reference; at 710 Hz High is 30 dB down: reversing it moves nothing that can be told.
    const std::vector<WayLevels> good = {Ways(710, -56, -24, 100), Ways(1000, -36, -32, 97),
                                         Ways(1400, -25, -25, 30)};
    QTest::newRow("one unit") << std::vector<std::vector<WayLevels>>{good}
                              << std::vector<double>{1000, 1400}
                              << std::vector<double>{std::cos(97 * M_PI / 180),
                                                     std::cos(30 * M_PI / 180)};
    QTest::newRow("units that agree")
        << std::vector<std::vector<WayLevels>>{good,
                                               {Ways(710, -56, -24, 100), Ways(1000, -35, -32, 95),
                                                Ways(1400, -25, -26, 35)}}
        << std::vector<double>{1000, 1400}
        << std::vector<double>{(std::cos(97 * M_PI / 180) + std::cos(95 * M_PI / 180)) / 2,
                               (std::cos(30 * M_PI / 180) + std::cos(35 * M_PI / 180)) / 2};
    // A unit among them with a driver reversed takes the frequency out, not into the reference.
    QTest::newRow("units that disagree at one frequency")
        << std::vector<std::vector<WayLevels>>{good,
                                               {Ways(710, -56, -24, 100), Ways(1000, -36, -32, 97),
                                                Ways(1400, -25, -25, 210)}}
        << std::vector<double>{1000} << std::vector<double>{std::cos(97 * M_PI / 180)};
    QTest::newRow("nothing clear")
        << std::vector<std::vector<WayLevels>>{{Ways(1000, -40, -20, 90)}} << std::vector<double>{}
        << std::vector<double>{};
}

void TestLimitsMaker::polarityReference() {
    QFETCH(std::vector<std::vector<WayLevels>>, units);
    QFETCH(std::vector<double>, freq);
    QFETCH(std::vector<double>, cosPhi);
    std::vector<LimitsInput> inputs;
    for (const std::vector<WayLevels>& ways : units) {
        LimitsInput in = Curve({63, 1000, 16000}, {0, 0, 0});
        in.ways = ways;
        inputs.push_back(in);
    }
    // A curve without way levels (an FRD) neither adds to the reference nor takes from it.
    inputs.push_back(Curve({63, 1000, 16000}, {0, 0, 0}));
    std::string text, note;
    QCOMPARE(MakeLimitsText(inputs, LimitsRecipe{false, 3.0, 0.0}, text, note), std::string());
    ResponseLimits l;
    QCOMPARE(ParseLimits(text, l), std::string());
    QCOMPARE(l.polarity.size(), freq.size());
    for (size_t i = 0; i < freq.size(); ++i) {
        QCOMPARE(l.polarity[i].freq, freq[i]);
        QVERIFY2(std::abs(l.polarity[i].cosPhi - cosPhi[i]) < 2e-3,
                 qPrintable(QString::fromStdString(text)));
    }
    QCOMPARE(QString::fromStdString(note).startsWith("polarity reference at"), !freq.empty());
}

void TestLimitsMaker::refuses_data() {
    QTest::addColumn<std::vector<LimitsInput>>("inputs");
    QTest::addColumn<LimitsRecipe>("recipe");
    QTest::addColumn<QString>("error");
    const LimitsInput a = Curve({100, 1000}, {0, 0});
    QTest::newRow("nothing") << std::vector<LimitsInput>{} << LimitsRecipe{}
                             << "no curve to make limits from";
    QTest::newRow("sigma of one") << std::vector<LimitsInput>{a} << LimitsRecipe{true, 3.0, 0.0}
                                  << "mean ± k·σ needs at least two curves, found 1";
    QTest::newRow("apart") << std::vector<LimitsInput>{a, Curve({2000, 3000}, {0, 0})}
                           << LimitsRecipe{} << "the curves share no frequency range";
    QTest::newRow("normalize outside")
        << std::vector<LimitsInput>{a} << LimitsRecipe{false, 3.0, 5000.0}
        << "normalize frequency 5000 Hz is outside the curves' common 100..1000 Hz";
}

void TestLimitsMaker::refuses() {
    QFETCH(std::vector<LimitsInput>, inputs);
    QFETCH(LimitsRecipe, recipe);
    QFETCH(QString, error);
    std::string text = "kept", note;
    QCOMPARE(QString::fromStdString(MakeLimitsText(inputs, recipe, text, note)), error);
    QCOMPARE(text, std::string("kept"));
}

// The curve the acoustic test records: "Hz dB", and "Hz dB high low" where the ways were heard.
void TestLimitsMaker::readsTheRecordedCurve() {
    LimitsInput in;
    in.name = "record 7";
    QCOMPARE(ParseCheckCurve("63 -21.5\n1000 -31.06 -35.92 -32.06\n16000 -26.7\n", in),
             std::string());
    QCOMPARE(in.response.freq, (std::vector<double>{63, 1000, 16000}));
    QVERIFY(std::abs(LevelsDb(in.response)[1] + 31.06) < 1e-9);
    QCOMPARE(in.ways.size(), size_t(1));
    QCOMPARE(in.ways[0].highDb, -35.92);
    QCOMPARE(in.ways[0].lowDb, -32.06);
    QCOMPARE(in.name, std::string("record 7"));
    LimitsInput kept = in;
    QCOMPARE(ParseCheckCurve("63 -21.5\n1000 -31 -35\n", in),
             std::string("line 2: expected 'Hz dB' or 'Hz dB high-dB low-dB' at rising "
                         "frequencies, found '1000 -31 -35'"));
    QCOMPARE(in.response.freq, kept.response.freq);
    QCOMPARE(ParseCheckCurve("1000 -31\n63 -21\n", in).substr(0, 7), std::string("line 2:"));
}

QTEST_GUILESS_MAIN(TestLimitsMaker)
#include "tst_limitsmaker.moc"
