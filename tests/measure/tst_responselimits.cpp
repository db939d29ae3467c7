/*
 * Tests limits for a frequency response: reading them from text, comparing a measurement with
 * them, and judging from levels alone whether two ways add with the right polarity. ParseLimits
 * and LoadLimitsFile return an empty string on success and otherwise a message. The comparison
 * tests first build their limits with ParseLimits, so a fault in the parser can fail them too.
 * Further tests cover the fixed list of test frequencies and the choice from it of those around a
 * crossover.
 */
#include "message.h"
#include "responselimits.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>

namespace {

// Limits with one point that no test text contains. They are handed to the parser as its output,
// so points left over after a success, or changed after a failure, become visible.
ResponseLimits Sentinel() {
    ResponseLimits l;
    l.freq = {7.0};
    l.lower = {1.0};
    l.upper = {2.0};
    return l;
}

// A measurement with the given levels (dB) at the given frequencies.
FreqResponse Measured(const std::vector<double>& freq, const std::vector<double>& db) {
    FreqResponse r;
    r.freq = freq;
    // The phase moves on by 10 degrees a point, while the expected results are worked out from the
    // levels alone.
    for (size_t i = 0; i < db.size(); ++i)
        r.value.push_back(FromLevelPhase(db[i], 10.0 * double(i)));
    return r;
}

} // namespace

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to get the rows of its test. The class has no data members, so the tests pass nothing to
// each other through it.
class TestResponseLimits : public QObject {
    Q_OBJECT
private slots:
    void parsesBothForms_data();
    void parsesBothForms();
    void reportsTheBadLine_data();
    void reportsTheBadLine();
    void compare_data();
    void compare();
    void comparisonThatCannotBeMade_data();
    void comparisonThatCannotBeMade();
    void endOfLineFrequencies();
    void loadsFromFile();
    void readsPolarityReference();
    void messagesFollowTheLanguage();
    void polarityOfTheWays_data();
    void polarityOfTheWays();
    void crossoverFrequencies_data();
    void crossoverFrequencies();
};

void TestResponseLimits::parsesBothForms_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<std::vector<double>>("freq");
    QTest::addColumn<std::vector<double>>("lower");
    QTest::addColumn<std::vector<double>>("upper");
    QTest::addColumn<double>("normalize");
    QTest::newRow("lower and upper columns")
        << QByteArray("* line 3\nHz low high\n100 80 90\n1000,82,88\n")
        << std::vector<double>{100, 1000} << std::vector<double>{80, 82}
        << std::vector<double>{90, 88} << 0.0;
    // Two columns are a golden curve, and the band is laid around it. Without a tolerance line it
    // reaches 3 dB either way, so 85 dB becomes 82..88.
    QTest::newRow("golden curve, default tolerance")
        << QByteArray("100 85\n1000 86\n") << std::vector<double>{100, 1000}
        << std::vector<double>{82, 83} << std::vector<double>{88, 89} << 0.0;
    // The tolerance may follow the data, so the band can be worked out only once the whole text is
    // read.
    QTest::newRow("symmetric tolerance after the data")
        << QByteArray("100 85\n1000 86\n* tolerance 1.5\n") << std::vector<double>{100, 1000}
        << std::vector<double>{83.5, 84.5} << std::vector<double>{86.5, 87.5} << 0.0;
    // The two tolerances are added to the curve as signed numbers: -1 dB at 16 kHz becomes -3..3.
    // Either comment sign can introduce a setting, and its case does not matter.
    QTest::newRow("asymmetric tolerance, normalize, any case")
        << QByteArray("*Tolerance -2 +4\r\n# NORMALIZE 1000\r\n63\t0\r\n1000\t0\r\n16000\t-1\r\n")
        << std::vector<double>{63, 1000, 16000} << std::vector<double>{-2, -2, -3}
        << std::vector<double>{4, 4, 3} << 1000.0;
    // Without signs the first number still counts downwards and the second upwards, giving -2..4
    // around 0 dB.
    QTest::newRow("tolerance written without signs")
        << QByteArray("* tolerance 2 4\n100 0\n") << std::vector<double>{100}
        << std::vector<double>{-2} << std::vector<double>{4} << 0.0;
    // A comment ahead of the data names a phase, so the third column is not an upper limit. The
    // band comes from the level and the tolerance: -20.5 dB with 2 dB gives -22.5..-18.5.
    QTest::newRow("FRD as the program exports it, phase named in a comment")
        << QByteArray("* Measured with the speaker's oscillator at -20 dB\n"
                      "* Frequency (Hz)  Level (dB)  Phase (degrees, minimum phase)\n"
                      "100\t-20.5\t-170.25\n1000\t-18\t35\n* tolerance 2\n")
        << std::vector<double>{100, 1000} << std::vector<double>{-22.5, -20}
        << std::vector<double>{-18.5, -16} << 0.0;
    QTest::newRow("FRD with a line of column names")
        << QByteArray("Freq(Hz) SPL(dB) Phase(deg)\n100 85 -120\n1000 86 -300\n")
        << std::vector<double>{100, 1000} << std::vector<double>{82, 83}
        << std::vector<double>{88, 89} << 0.0;
    // Nothing ahead of the data mentions a phase, so the three columns are read as frequency,
    // lower limit and upper limit.
    QTest::newRow("three columns named without a phase are limits")
        << QByteArray("* Frequency lower upper\nFreq Lo Hi\n100 80 90\n")
        << std::vector<double>{100} << std::vector<double>{80} << std::vector<double>{90} << 0.0;
    // Only the whole words are settings. The tolerance stays at the default 3 dB and the normalize
    // frequency at 0, which stands for no normalisation.
    QTest::newRow("other comments mentioning the words")
        << QByteArray("* tolerances are wide\n* normalized elsewhere\n100 0\n")
        << std::vector<double>{100} << std::vector<double>{-3} << std::vector<double>{3} << 0.0;
}

void TestResponseLimits::parsesBothForms() {
    QFETCH(QByteArray, text);
    QFETCH(std::vector<double>, freq);
    QFETCH(std::vector<double>, lower);
    QFETCH(std::vector<double>, upper);
    QFETCH(double, normalize);
    ResponseLimits l = Sentinel();
    QCOMPARE(QString::fromStdString(ParseLimits(text.toStdString(), l)), QString());
    QCOMPARE(l.freq, freq);
    QCOMPARE(l.lower, lower);
    QCOMPARE(l.upper, upper);
    QCOMPARE(l.normalizeHz, normalize);
}

void TestResponseLimits::reportsTheBadLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QByteArray("* only a comment\n")
                             << "no data lines (frequency and levels)";
    QTest::newRow("garbage after data") << QByteArray("100 80 90\nhello world\n")
                                        << "line 2: expected a frequency and levels, found text "
                                           "'hello world'";
    // One line of column names may come before the data. The second is refused, although no data
    // line has been read yet.
    QTest::newRow("second header") << QByteArray("Hz low high\nfreq dB dB\n100 80 90\n")
                                   << "line 2: expected a frequency and levels, found text "
                                      "'freq dB dB'";
    // The last character is the letter O, so the field begins like a number but is not one;
    // stopping at the 9 would give a wrong limit.
    QTest::newRow("bad upper") << QByteArray("100 80 9O\n")
                               << "line 1: upper limit is not a number: '9O'";
    QTest::newRow("bad golden level")
        << QByteArray("100 --3\n") << "line 1: level is not a number: '--3'";
    QTest::newRow("descending") << QByteArray("1000 80 90\n100 80 90\n")
                                << "line 2: frequency 100 Hz is below the line before's 1000 "
                                   "Hz (frequencies must rise)";
    QTest::newRow("duplicate") << QByteArray("100 0\n* c\n100 1\n")
                               << "line 3: frequency 100 Hz is given twice";
    QTest::newRow("lower above upper")
        << QByteArray("100 80 90\n200 91 90\n")
        << "line 2: lower limit 91 dB is above the upper limit 90 dB";
    QTest::newRow("negative frequency")
        << QByteArray("-100 0\n") << "line 1: frequency -100 is not positive";
    QTest::newRow("columns change")
        << QByteArray("100 80 90\n200 85\n") << "line 2: 2 columns where the lines before have 3";
    QTest::newRow("one field")
        << QByteArray("100\n")
        << "line 1: expected 'Hz dB' or 'Hz lower-dB upper-dB', found 1 field";
    // Split at the comma this would be three good columns, 100 80 5, so the comma has to be
    // noticed before the fields are judged.
    QTest::newRow("decimal comma") << QByteArray("100 80,5\n")
                                   << "line 1: decimal comma? numbers need a decimal point: "
                                      "'100 80,5'";
    // The tolerance line is named in the message, not a data line, because the first data line has
    // already settled that both limits are given.
    QTest::newRow("tolerance with three columns")
        << QByteArray("100 80 90\n* tolerance 2\n200 80 90\n")
        << "line 2: a tolerance, but the data lines give lower and upper limits";
    QTest::newRow("tolerance not a number")
        << QByteArray("* tolerance wide\n100 0\n") << "line 1: tolerance is not a number: 'wide'";
    QTest::newRow("tolerance without value")
        << QByteArray("* tolerance\n100 0\n")
        << "line 1: expected '* tolerance T' (±T dB) or '* tolerance -B +A'";
    QTest::newRow("three tolerances")
        << QByteArray("* tolerance 1 2 3\n100 0\n")
        << "line 1: expected '* tolerance T' (±T dB) or '* tolerance -B +A'";
    QTest::newRow("negative single tolerance")
        << QByteArray("* tolerance -3\n100 0\n")
        << "line 1: a single tolerance T means ±T dB and cannot be negative";
    // A written plus sign on the first of two tolerances is an error, while the same number
    // without a sign is taken as downwards, as the row with 2 4 among the good texts shows.
    QTest::newRow("lower tolerance upwards")
        << QByteArray("* tolerance +2 +4\n100 0\n")
        << "line 1: the first tolerance is how far below the curve the band reaches ('-2')";
    QTest::newRow("upper tolerance downwards")
        << QByteArray("* tolerance -2 -4\n100 0\n")
        << "line 1: the second tolerance is how far above the curve the band reaches ('+4')";
    QTest::newRow("second tolerance") << QByteArray("* tolerance 2\n100 0\n* tolerance 3\n")
                                      << "line 3: a second tolerance (the first is on line 1)";
    QTest::newRow("normalize not a number")
        << QByteArray("* normalize 1 kHz\n100 0\n")
        << "line 1: expected '* normalize F' with F a frequency in Hz, found '1 kHz'";
    QTest::newRow("normalize outside")
        << QByteArray("100 0\n1000 0\n\n* normalize 2000\n")
        << "line 4: normalize frequency 2000 Hz is outside the limits' 100..1000 Hz";
    // The word limits in the comment does not make the third column a phase. The lower limit of 91
    // dB above -170 dB is therefore reported and not passed over as an FRD line.
    QTest::newRow("swapped limits are not taken for a phase")
        << QByteArray("* limits\n100 80 90\n200 91 -170\n")
        << "line 3: lower limit 91 dB is above the upper limit -170 dB";
    // What the third column means is settled when the data begin; a comment naming a phase after
    // them comes too late.
    QTest::newRow("phase named only after the data")
        << QByteArray("100 0 -170\n* Freq dB phase\n")
        << "line 1: lower limit 0 dB is above the upper limit -170 dB";
    QTest::newRow("bad phase") << QByteArray("Freq dB Phase\n100 0 x\n")
                               << "line 2: phase is not a number: 'x'";
    QTest::newRow("tolerance with an FRD is fine, a level beyond 300 dB is not")
        << QByteArray("* tolerance 1\nFreq dB Phase\n100 301 0\n")
        << "line 3: a level is outside -300..300 dB";
    QTest::newRow("polarity without a cosine")
        << QByteArray("* polarity 1000\n100 0\n2000 0\n")
        << "line 1: expected '* polarity F C' with F a frequency in Hz and C a cosine within "
           "-1..1, found '1000'";
    QTest::newRow("polarity cosine beyond 1")
        << QByteArray("* polarity 1000 1.5\n100 0\n2000 0\n")
        << "line 1: expected '* polarity F C' with F a frequency in Hz and C a cosine within "
           "-1..1, found '1000 1.5'";
    // A cosine of 0 means the ways stand at right angles. Reversing one of them then leaves the
    // level of the sum as it was, so the reference could not tell the two cases apart.
    QTest::newRow("polarity that tells nothing")
        << QByteArray("100 0\n2000 0\n* polarity 1000 0\n")
        << "line 3: a polarity reference of 0 at 1000 Hz cannot tell which way the ways add";
    QTest::newRow("polarity outside the limits")
        << QByteArray("* polarity 5000 0.9\n100 0\n2000 0\n")
        << "line 1: polarity frequency 5000 Hz is outside the limits' 100..2000 Hz";
    // The repeated frequency is found although another reference stands between the two, and the
    // message gives both lines.
    QTest::newRow("polarity twice at one frequency")
        << QByteArray("* polarity 1000 0.9\n* polarity 1400 0.8\n* polarity 1000 0.7\n100 0\n"
                      "2000 0\n")
        << "line 3: a second polarity reference at 1000 Hz (the first is on line 1)";
    QTest::newRow("second normalize") << QByteArray("* normalize 100\n* normalize 200\n100 0\n")
                                      << "line 2: a second normalize (the first is on line 1)";
}

void TestResponseLimits::reportsTheBadLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    ResponseLimits l = Sentinel();
    QCOMPARE(QString::fromStdString(ParseLimits(text.toStdString(), l)), error);
    // Lines before the bad one may have been good, but none of their points may reach the caller's
    // limits.
    QCOMPARE(l.freq, Sentinel().freq);
    QCOMPARE(l.lower, Sentinel().lower);
}

// Limits: 100 Hz 80..90, 1 kHz 70..80, 10 kHz 70..80 (so 75..85 at 316 Hz).
void TestResponseLimits::compare_data() {
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<std::vector<double>>("freq");
    QTest::addColumn<std::vector<double>>("db");
    QTest::addColumn<bool>("pass");
    QTest::addColumn<double>("worstMargin");
    QTest::addColumn<double>("worstFreq");
    QTest::addColumn<std::vector<double>>("outsideFreq");
    QTest::addColumn<double>("shift");
    const QByteArray band("100 80 90\n1000 70 80\n10000 70 80\n");
    // About 316 Hz, halfway between 100 Hz and 1 kHz on a log axis. The band there is halfway
    // between its neighbours, 75..85 dB.
    const double mid = std::sqrt(1e5);
    // The margin is the distance to the nearer limit. The four points have 5, 4, 3 and 4 dB, so
    // the worst is 3 dB at 1 kHz.
    QTest::newRow("inside") << band << std::vector<double>{100, mid, 1000, 5000}
                            << std::vector<double>{85, 81, 73, 76} << true << 3.0 << 1000.0
                            << std::vector<double>{} << 0.0;
    QTest::newRow("interpolated limit crossed")
        << band << std::vector<double>{100, mid, 1000} << std::vector<double>{85, 86, 75} << false
        << -1.0 << mid << std::vector<double>{mid} << 0.0;
    // A point outside has a negative margin: 92 dB is 2 dB over the limit at 100 Hz and 67 dB is 3
    // dB under it at 2 kHz, so the worst is -3.
    QTest::newRow("above and below, the worst below")
        << band << std::vector<double>{100, 1000, 2000} << std::vector<double>{92, 75, 67} << false
        << -3.0 << 2000.0 << std::vector<double>{100, 2000} << 0.0;
    // A margin of exactly 0 passes. Both points have it, and the first is the one reported.
    QTest::newRow("on the limits passes")
        << band << std::vector<double>{100, 1000} << std::vector<double>{90, 70} << true << 0.0
        << 100.0 << std::vector<double>{} << 0.0;
    // The levels at 20 Hz and 20 kHz would fail by far, but they lie beyond the first and last
    // limit and are left out.
    QTest::newRow("outside the range not judged")
        << band << std::vector<double>{20, 1000, 20000} << std::vector<double>{0, 75, 200} << true
        << 5.0 << 1000.0 << std::vector<double>{} << 0.0;
    // The tolerance turns the curve into bands of -2..4 dB at 100 Hz and 1 kHz, and -8..-2 dB at
    // 10 kHz.
    const QByteArray golden("* tolerance -2 +4\n* normalize 1000\n100 0\n1000 0\n10000 -6\n");
    // Centre at 1 kHz: +1 dB; the curve is 60 dB up and otherwise inside.
    QTest::newRow("normalized") << golden << std::vector<double>{100, 1000, 10000}
                                << std::vector<double>{60, 61, 56} << true << 2.0 << 100.0
                                << std::vector<double>{} << -60.0;
    // The -35 dB at 1 kHz moves to the band's centre, +1 dB, by a shift of 36 dB. The points at
    // 100 and 500 Hz then stand at 6 dB, 2 dB too high, and the one at 10 kHz at 1 dB, 3 dB too
    // high.
    QTest::newRow("normalized, shape wrong")
        << golden << std::vector<double>{100, 500, 1000, 10000}
        << std::vector<double>{-30, -30, -35, -35} << false << -3.0 << 10000.0
        << std::vector<double>{100, 500, 10000} << 36.0;
}

void TestResponseLimits::compare() {
    QFETCH(QByteArray, limits);
    QFETCH(std::vector<double>, freq);
    QFETCH(std::vector<double>, db);
    QFETCH(bool, pass);
    QFETCH(double, worstMargin);
    QFETCH(double, worstFreq);
    QFETCH(std::vector<double>, outsideFreq);
    QFETCH(double, shift);
    ResponseLimits l;
    QCOMPARE(ParseLimits(limits.toStdString(), l), std::string());
    const LimitResult r = CompareWithLimits(Measured(freq, db), l);
    QCOMPARE(QString::fromStdString(r.error), QString());
    QCOMPARE(r.pass, pass);
    QVERIFY2(std::abs(r.worstMarginDb - worstMargin) < 1e-9,
             qPrintable(QString::number(r.worstMarginDb)));
    QCOMPARE(r.worstFreq, worstFreq);
    QVERIFY(std::abs(r.shiftDb - shift) < 1e-9);
    std::vector<double> outside;
    for (const LimitPoint& p : r.outside) {
        outside.push_back(p.freq);
        QVERIFY(p.marginDb < 0);
        QVERIFY(p.levelDb < p.lowerDb || p.levelDb > p.upperDb);
    }
    QCOMPARE(outside, outsideFreq);
    // Each compared point has to lie within the limits' own range, so the limits are never carried
    // on beyond their ends.
    for (const LimitPoint& p : r.compared)
        QVERIFY(p.freq >= l.freq.front() && p.freq <= l.freq.back());
}

void TestResponseLimits::comparisonThatCannotBeMade_data() {
    QTest::addColumn<QByteArray>("limits");
    QTest::addColumn<QString>("error");
    QTest::newRow("no point inside")
        << QByteArray("20000 0\n30000 0\n")
        << "no measured frequency lies inside the limits' 20000..30000 Hz";
    // 50 Hz lies within the limits' 20..100 Hz, so the text parses. The measurement starts at 63
    // Hz, and so the error comes from the comparison.
    QTest::newRow("normalize beyond the measurement")
        << QByteArray("* normalize 50\n20 0\n100 0\n")
        << "the measurement does not reach the normalize frequency 50 Hz";
}

void TestResponseLimits::comparisonThatCannotBeMade() {
    QFETCH(QByteArray, limits);
    QFETCH(QString, error);
    ResponseLimits l;
    QCOMPARE(ParseLimits(limits.toStdString(), l), std::string());
    const LimitResult r = CompareWithLimits(Measured({63, 1000, 16000}, {0, 0, 0}), l);
    QCOMPARE(QString::fromStdString(r.error), error);
    // A caller that looks only at pass must not take a comparison that could not be made for a
    // good one.
    QVERIFY(!r.pass);
}

void TestResponseLimits::endOfLineFrequencies() {
    const std::vector<double> f = EndOfLineFrequencies();
    // Going from 63 Hz to 16 kHz is about eight octaves, or 17 points in half-octave steps, which
    // stays within the 20 allowed.
    QVERIFY(f.size() <= 20);
    QCOMPARE(f.front(), 63.0);
    QCOMPARE(f.back(), 16000.0);
    // Half an octave apart, as nominal values are (within 10 %).
    for (size_t i = 1; i < f.size(); ++i)
        QVERIFY2(std::abs(f[i] / f[i - 1] / std::sqrt(2.0) - 1.0) < 0.1,
                 qPrintable(QString::number(f[i])));
}

void TestResponseLimits::loadsFromFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("limits.frd").toStdString();
    {
        // The stream has to be closed at the end of this block, or the text could still sit in its
        // buffer when the file is read.
        std::ofstream f(path);
        f << "* tolerance 1\n100 80\n10000 80\n";
    }
    ResponseLimits l;
    QCOMPARE(LoadLimitsFile(path, l), std::string());
    QCOMPARE(l.upper, (std::vector<double>{81, 81}));
    ResponseLimits missing = Sentinel();
    QVERIFY(!LoadLimitsFile(dir.filePath("none").toStdString(), missing).empty());
    QCOMPARE(missing.freq, Sentinel().freq);
}

// Polarity lines in any order, with a golden curve, read in ascending frequency.
void TestResponseLimits::readsPolarityReference() {
    ResponseLimits l;
    QCOMPARE(ParseLimits("* polarity 1400 0.62\n100 0\n* POLARITY 1000 -0.9\n2000 0\n", l),
             std::string());
    // The reference at 1400 Hz comes first in the text, so the order checked below shows that the
    // parser sorts them.
    QCOMPARE(l.polarity.size(), size_t(2));
    QCOMPARE(l.polarity[0].freq, 1000.0);
    QCOMPARE(l.polarity[0].cosPhi, -0.9);
    QCOMPARE(l.polarity[1].freq, 1400.0);
    QCOMPARE(l.polarity[1].cosPhi, 0.62);
    // A file without them has no polarity check.
    QCOMPARE(ParseLimits("100 0\n", l), std::string());
    // The limits still held two references from the first parse, so this also shows that a
    // successful parse replaces them.
    QVERIFY(l.polarity.empty());
}

// The parser's messages go through the message catalogue: with a translator installed they
// come back in its language, arguments in place.
void TestResponseLimits::messagesFollowTheLanguage() {
    // The translator gets the source text with its %1 and %2 still in place, and the arguments are
    // filled in afterwards. Two messages are nested here: the translated reason becomes the %2 of
    // the line message, which is looked up under another context.
    SetMessageTranslator([](const char* context, const char* source) -> std::string {
        if (std::string(context) == "Measure" &&
            std::string(source) == "frequency %1 Hz is given twice")
            return "频率 %1 Hz 出现了两次";
        if (std::string(context) == "Measurement" && std::string(source) == "line %1: %2")
            return "第 %1 行: %2";
        return std::string();
    });
    ResponseLimits l;
    const std::string error = ParseLimits("100 0\n100 1\n", l);
    // Removed before the comparison, because QCOMPARE leaves the function when it fails and the
    // translator would then stay installed for the tests that follow.
    SetMessageTranslator(nullptr);
    QCOMPARE(QString::fromStdString(error), QString("第 2 行: 频率 100 Hz 出现了两次"));
}

void TestResponseLimits::polarityOfTheWays_data() {
    QTest::addColumn<double>("angleDeg");  // between the ways, as the unit has them
    QTest::addColumn<double>("highDb");    // High alone
    QTest::addColumn<double>("lowDb");     // Low alone
    QTest::addColumn<double>("reference"); // the golden unit's cos φ
    QTest::addColumn<bool>("pass");
    QTest::newRow("in phase as the golden unit") << 10.0 << -20.0 << -22.0 << 0.95 << true;
    // Reversing a way adds 180 degrees and turns the sign of the cosine: 10 degrees gives 0.98,
    // 190 degrees gives -0.98.
    QTest::newRow("in phase, reversed") << 190.0 << -20.0 << -22.0 << 0.95 << false;
    QTest::newRow("out of phase as the golden unit") << 120.0 << -20.0 << -26.0 << -0.5 << true;
    QTest::newRow("out of phase, reversed") << -60.0 << -20.0 << -26.0 << -0.5 << false;
    // With Low 18 dB down the sum still shows the angle: at 60 degrees it is about 0.6 dB above
    // High alone, and reversed about 0.5 dB below.
    QTest::newRow("ways far apart in level, as golden") << 60.0 << -10.0 << -28.0 << 0.5 << true;
    QTest::newRow("ways far apart in level, reversed") << 240.0 << -10.0 << -28.0 << 0.5 << false;
    // cos 75° is 0.26 against a reference of 0.5, a difference of 0.24 with the same sign, and
    // passes.
    QTest::newRow("a little off the golden unit") << 75.0 << -20.0 << -20.0 << 0.5 << true;
    QTest::newRow("nearly at right angles, as golden") << 97.0 << -36.0 << -32.0 << -0.12 << true;
    // cos φ is 0.12 against -0.12. The difference of 0.24 is no larger than in the passing row at
    // 75 degrees, but the sign is the opposite one, and that fails the unit.
    QTest::newRow("nearly at right angles, reversed") << -83.0 << -36.0 << -32.0 << -0.12 << false;
    // An equal sign is not enough: cos 80° is 0.17, too far from 0.95.
    QTest::newRow("same sign, far off") << 80.0 << -20.0 << -20.0 << 0.95 << false;
}

// Levels made from two vectors at a known angle: cos φ comes back from the levels alone, and a
// way reversed (the angle moved by 180 degrees) fails.
void TestResponseLimits::polarityOfTheWays() {
    QFETCH(double, angleDeg);
    QFETCH(double, highDb);
    QFETCH(double, lowDb);
    QFETCH(double, reference);
    QFETCH(bool, pass);
    const Complex h = FromLevelPhase(highDb, 0.0);
    const Complex l = FromLevelPhase(lowDb, angleDeg);
    const double both = LevelDb(h + l);
    // The three levels fix the angle by the law of cosines: the power of the sum, less the powers
    // of the two ways, divided by twice the product of their amplitudes, is cos φ.
    QVERIFY(std::abs(WaysCosPhi(both, highDb, lowDb) - std::cos(angleDeg * M_PI / 180.0)) < 1e-9);
    // The entry at 500 Hz has no reference and must not influence the result; the one at 1000 Hz
    // is judged.
    const PolarityResult r =
        JudgePolarity({{500, -30, -30, -30}, {1000, both, highDb, lowDb}}, {{1000, reference}});
    QCOMPARE(r.pass, pass);
    QCOMPARE(r.freq, 1000.0);
    QCOMPARE(r.reference, reference);
    QVERIFY(r.missing.empty());
    // A reference frequency the unit was not heard at fails it.
    const PolarityResult none = JudgePolarity({{500, -30, -30, -30}}, {{1000, reference}});
    QVERIFY(!none.pass);
    QCOMPARE(none.missing, std::vector<double>{1000});
}

void TestResponseLimits::crossoverFrequencies_data() {
    // The filter types travel as int, which Qt's meta-type system knows without a declaration, so
    // the rows convert the constants.
    QTest::addColumn<int>("highPassType");
    QTest::addColumn<int>("highPassHz");
    QTest::addColumn<int>("lowPassType");
    QTest::addColumn<int>("lowPassHz");
    QTest::addColumn<std::vector<double>>("expected");
    QTest::newRow("both at 2 kHz") << int(XO_HP_BW24) << 2000 << int(XO_LP_BW24) << 2000
                                   << std::vector<double>{1400, 2000, 2800};
    // The geometric mean is the middle on a log axis: the square root of 4000 times 1000 is 2000
    // Hz. Its neighbours half an octave away are chosen with it.
    QTest::newRow("apart: their geometric mean") << int(XO_HP_BW48) << 4000 << int(XO_LP_BW48)
                                                 << 1000 << std::vector<double>{1400, 2000, 2800};
    // A bypassed filter does not count, although its frequency is set: the 4000 Hz is ignored and
    // 500 Hz alone is the centre.
    QTest::newRow("only the low-pass") << int(XO_HP_BYPASS) << 4000 << int(XO_LP_BW12) << 500
                                       << std::vector<double>{355, 500, 710};
    // With both filters bypassed neither 4000 nor 300 Hz is used, and the centre falls back to 1
    // kHz.
    QTest::newRow("none: 1 kHz") << int(XO_HP_BYPASS) << 4000 << int(XO_LP_BYPASS) << 300
                                 << std::vector<double>{710, 1000, 1400};
    // The list ends at 16 kHz, so there is no upper neighbour and two frequencies are returned
    // instead of three.
    QTest::newRow("at the end of the range") << int(XO_HP_BW24) << 16000 << int(XO_LP_BW24) << 16000
                                             << std::vector<double>{11200, 16000};
}

void TestResponseLimits::crossoverFrequencies() {
    QFETCH(int, highPassType);
    QFETCH(int, highPassHz);
    QFETCH(int, lowPassType);
    QFETCH(int, lowPassHz);
    QFETCH(std::vector<double>, expected);
    CData mode;
    mode.SetCrossover(CH_HIGH, 0, highPassType, uint32_t(highPassHz));
    mode.SetCrossover(CH_LOW, 1, lowPassType, uint32_t(lowPassHz));
    // The choice is made from the list passed in, so the expected values are its nominal entries,
    // such as 355 and 710 Hz around 500 Hz, and not exact half octaves.
    QCOMPARE(CrossoverFrequencies(mode, EndOfLineFrequencies()), expected);
}

QTEST_GUILESS_MAIN(TestResponseLimits)
#include "tst_responselimits.moc"
