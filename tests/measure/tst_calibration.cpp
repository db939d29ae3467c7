/*
 * Tests the reading of calibration text, pairs of frequency and level with an optional sensitivity
 * line, and the correction of a measured response with it. A test with many cases runs once for
 * each row added by the slot of the same name ending in _data. ParseCalibration and
 * LoadCalibrationFile report through the string they return, empty on success, so the tests
 * compare it with an empty string or an exact message.
 */
#include "calibration.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>

namespace {

// A calibration holding one point that none of the test texts contains. A successful parse must
// replace it and a failed one must leave it alone, so either mistake shows in the comparisons.
Calibration Sentinel() {
    Calibration c;
    c.freq = {7.0};
    c.db = {7.0};
    return c;
}

} // namespace

class TestCalibration : public QObject {
    Q_OBJECT
private slots:
    void parsesCalibrationFiles_data();
    void parsesCalibrationFiles();
    void reportsTheBadLine_data();
    void reportsTheBadLine();
    void interpolatesInLogFrequencyAndHoldsTheEnds_data();
    void interpolatesInLogFrequencyAndHoldsTheEnds();
    void applySubtractsCalibrationAndAddsOffset();
    void loadsFromFile();
};

void TestCalibration::parsesCalibrationFiles_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("points");
    QTest::addColumn<double>("firstHz");
    QTest::addColumn<double>("lastDb");
    QTest::addColumn<bool>("hasSens");
    QTest::addColumn<double>("sensDb");
    QTest::newRow("plain") << QByteArray("20 -1.5\n1000 0\n20000 2.25\n") << 3 << 20.0 << 2.25
                           << false << 0.0;
    QTest::newRow("quoted sens line first")
        << QByteArray("\"Sens Factor =-1.378dB, SERNO: 7000123\"\n10.054\t-4.2\n1000\t0.1\n") << 2
        << 10.054 << 0.1 << true << -1.378;
    QTest::newRow("bare sens line, CRLF, comments")
        << QByteArray("Sens Factor = 2.5 dB\r\n* made by the lab\r\n# Hz dB\r\n100 1\r\n"
                      "\r\n200 0.5\r\n")
        << 2 << 100.0 << 0.5 << true << 2.5;
    // The literal is split after the byte order mark because a hex escape takes as many hex digits
    // as follow: joined up, the F of Freq would become part of the last escape.
    QTest::newRow("column names, byte order mark, three columns")
        << QByteArray("\xEF\xBB\xBF"
                      "Freq(Hz) SPL(dB) Phase(deg)\n31.5,0.3,-2\n63;0.1;-1\n")
        << 2 << 31.5 << 0.1 << false << 0.0;
    QTest::newRow("comments after data, single point")
        << QByteArray("1000 -0.5\n; end\n\"note\"\n") << 1 << 1000.0 << -0.5 << false << 0.0;
}

void TestCalibration::parsesCalibrationFiles() {
    QFETCH(QByteArray, text);
    QFETCH(int, points);
    QFETCH(double, firstHz);
    QFETCH(double, lastDb);
    QFETCH(bool, hasSens);
    QFETCH(double, sensDb);
    Calibration c = Sentinel();
    QCOMPARE(QString::fromStdString(ParseCalibration(text.toStdString(), c)), QString());
    // Parsing started from the sentinel's one point, so appending instead of replacing would give
    // one point too many here.
    QCOMPARE(int(c.freq.size()), points);
    QCOMPARE(int(c.db.size()), points);
    QCOMPARE(c.freq.front(), firstHz);
    QCOMPARE(c.db.back(), lastDb);
    QCOMPARE(c.hasSensFactor, hasSens);
    QCOMPARE(c.sensFactorDb, sensDb);
}

void TestCalibration::reportsTheBadLine_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty") << QByteArray("") << "no data lines (frequency and level)";
    QTest::newRow("only text") << QByteArray("Sens Factor =-1dB\nhello\n")
                               << "no data lines (frequency and level)";
    QTest::newRow("text after data")
        << QByteArray("100 1\n200 2\noops here\n")
        << "line 3: expected a frequency and a level, found text 'oops here'";
    QTest::newRow("level not a number")
        << QByteArray("* c\n100 1\n200 x2\n") << "line 3: level is not a number: 'x2'";
    QTest::newRow("infinite level")
        << QByteArray("100 inf\n") << "line 1: level is not a number: 'inf'";
    QTest::newRow("nan level") << QByteArray("100 1\n200 nan\n")
                               << "line 2: level is not a number: 'nan'";
    // 1e999 is beyond the largest double, about 1.8e308, and must be refused rather than stored as
    // infinity.
    QTest::newRow("overflowing frequency")
        << QByteArray("1e999 1\n") << "line 1: frequency is not a number: '1e999'";
    QTest::newRow("absurd level") << QByteArray("100 1\n200 99\n")
                                  << "line 2: level 99 dB is outside -40..40 dB";
    QTest::newRow("zero frequency")
        << QByteArray("0 1\n") << "line 1: frequency 0 Hz is outside 1..100000 Hz";
    QTest::newRow("descending")
        << QByteArray("100 1\n\n50 2\n")
        << "line 3: frequency 50 Hz is below the line before's 100 Hz (frequencies must rise)";
    QTest::newRow("duplicate") << QByteArray("100 1\n100 2\n")
                               << "line 2: frequency 100 Hz is given twice";
    QTest::newRow("one field") << QByteArray("100 1\n200\n")
                               << "line 2: expected a frequency and a level (and an optional "
                                  "phase), found 1 field";
    QTest::newRow("four fields") << QByteArray("100 1 2 3\n")
                                 << "line 1: expected a frequency and a level (and an optional "
                                    "phase), found 4 fields";
    QTest::newRow("columns change")
        << QByteArray("100 1 0\n200 2\n") << "line 2: 2 columns where the lines before have 3";
    // Taken as separators, these commas would give the four fields 100 5 1 2. The row asks for the
    // message about the decimal comma, not the one about the field count.
    QTest::newRow("decimal comma")
        << QByteArray("100,5 1,2\n")
        << "line 1: decimal comma? numbers need a decimal point: '100,5 1,2'";
    // The length is passed because the constructor would otherwise stop at the NUL. The octal
    // escape ends after three digits, so six bytes follow the six of the first line: 2, NUL, 0,
    // space, 1 and newline.
    QTest::newRow("NUL byte") << QByteArray("100 1\n2\0000 1\n", 12)
                              << "line 2: not text (contains a NUL byte)";
}

void TestCalibration::reportsTheBadLine() {
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    Calibration c = Sentinel();
    QCOMPARE(QString::fromStdString(ParseCalibration(text.toStdString(), c)), error);
    QCOMPARE(c.freq, Sentinel().freq);
    QCOMPARE(c.db, Sentinel().db);
}

void TestCalibration::interpolatesInLogFrequencyAndHoldsTheEnds_data() {
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("db");
    QTest::newRow("below") << 10.0 << 2.0;
    QTest::newRow("first point") << 100.0 << 2.0;
    // Halfway between 100 Hz and 1 kHz on a log axis.
    QTest::newRow("log midpoint") << std::sqrt(1e5) << 0.0;
    // 10^2.25 is about 178 Hz, a quarter of the way from 100 Hz to 1 kHz on a log axis: 2 dB less
    // a quarter of the 4 dB drop is 1 dB.
    QTest::newRow("a quarter") << std::pow(10.0, 2.25) << 1.0;
    QTest::newRow("second point") << 1000.0 << -2.0;
    QTest::newRow("between 1k and 10k") << std::sqrt(1e7) << -1.0;
    QTest::newRow("above") << 30000.0 << 0.0;
}

void TestCalibration::interpolatesInLogFrequencyAndHoldsTheEnds() {
    QFETCH(double, freq);
    QFETCH(double, db);
    Calibration c;
    QCOMPARE(ParseCalibration("100 2\n1000 -2\n10000 0\n", c), std::string());
    QVERIFY2(std::abs(CalibrationDbAt(c, freq) - db) < 1e-9,
             qPrintable(QString::number(CalibrationDbAt(c, freq))));
    // A calibration without points must read as 0 dB, so that applying it corrects nothing.
    QCOMPARE(CalibrationDbAt(Calibration(), freq), 0.0);
}

void TestCalibration::applySubtractsCalibrationAndAddsOffset() {
    Calibration c;
    QCOMPARE(ParseCalibration("100 3\n1000 0\n", c), std::string());
    FreqResponse r;
    r.freq = {50, 100, 1000, 5000};
    // The phases are 0, 30, 60 and 90 degrees, within the range std::arg returns, so they can be
    // compared below without unwrapping.
    for (size_t i = 0; i < r.freq.size(); ++i)
        r.value.push_back(FromLevelPhase(-40.0 + double(i), 30.0 * double(i)));
    ApplyCalibration(r, c, 94.0);
    // Level minus calibration plus offset. 50 Hz lies below the first point and takes its 3 dB,
    // giving 51 dB; 5 kHz lies above the last and takes its 0 dB, giving 57 dB.
    const double expected[] = {-40 - 3 + 94, -39 - 3 + 94, -38 + 94, -37 + 94};
    for (size_t i = 0; i < r.freq.size(); ++i) {
        QVERIFY(std::abs(LevelDb(r.value[i]) - expected[i]) < 1e-9);
        QVERIFY(std::abs(std::arg(r.value[i]) * 180.0 / 3.14159265358979323846 - 30.0 * i) < 1e-9);
    }
}

void TestCalibration::loadsFromFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const std::string path = dir.filePath("mic.txt").toStdString();
    {
        // The inner block closes the stream, which writes out its buffer, before the file is
        // loaded.
        std::ofstream f(path);
        f << "\"Sens Factor =-0.5dB\"\n20 -2\n20000 1\n";
    }
    Calibration c;
    QCOMPARE(LoadCalibrationFile(path, c), std::string());
    QCOMPARE(c.freq, (std::vector<double>{20, 20000}));
    QCOMPARE(c.sensFactorDb, -0.5);
    Calibration missing = Sentinel();
    QVERIFY(!LoadCalibrationFile(dir.filePath("none.txt").toStdString(), missing).empty());
    QCOMPARE(missing.freq, Sentinel().freq);
}

QTEST_GUILESS_MAIN(TestCalibration)
#include "tst_calibration.moc"
