/*
 * Checks the code that reads, writes and works on frequency responses: parsing and formatting FRD
 * text, deriving minimum phase from levels, interpolating, building logarithmic grids, and loading
 * and saving files. Small analytic filters give known magnitudes and phases to compare against,
 * and a fixed sentinel response shows whether a refused input touched the caller's object.
 * Table-driven tests pair a data slot, which fills rows, with a slot that runs once per row. The
 * file tests share one temporary directory, so they rely on using different names in it. An empty
 * error string means success throughout.
 */
#include "measurement.h"
#include "textfile.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double kPi = 3.14159265358979323846;

// A response that is not the result of parsing anything, to see that failures leave it alone.
FreqResponse Sentinel() {
    FreqResponse r;
    r.freq = {1.0, 2.0};
    r.value = {Complex(1, 2), Complex(3, 4)};
    return r;
}

// Exact comparison is right here: an untouched response still holds the same small whole numbers,
// so a tolerance would only hide a change.
bool Unchanged(const FreqResponse& r) {
    const FreqResponse s = Sentinel();
    return r.freq == s.freq && r.value == s.value;
}

// Second-order sections and a peaking band, written out here from their textbook forms, as
// known minimum-phase systems (s = j·f/F).
Complex HighPass2(double f, double corner) {
    const Complex s(0, f / corner);
    return s * s / (s * s + std::sqrt(2.0) * s + 1.0);
}
// At the corner this is 1/(j·√2), so the phase there is -90 degrees. twoColumnFileGetsMinimumPhase
// relies on that value.
Complex LowPass2(double f, double corner) {
    const Complex s(0, f / corner);
    return 1.0 / (s * s + std::sqrt(2.0) * s + 1.0);
}
// At the centre s² + 1 vanishes from both halves and the ratio becomes a², which is
// 10^(gainDb/20), so the peak has just the gain asked for. A gain of 8 dB gives a = 10^0.2. A
// negative gain makes a less than 1 and turns the peak into a dip with the same formula. Neither
// centre nor q may be zero.
Complex Resonance(double f, double centre, double gainDb, double q) {
    const Complex s(0, f / centre);
    const double a = std::pow(10.0, gainDb / 40.0);
    return (s * s + s * a / q + 1.0) / (s * s + s / (a * q) + 1.0);
}

// The numbers match the "which" column of minimumPhaseOfKnownSystems_data, so a new case needs a
// row there too. Products are allowed because a product of minimum-phase systems is again minimum
// phase. The default case, used for row 4, has two high-pass sections in series, so its phase can
// turn beyond 180 degrees.
Complex KnownSystem(int which, double f) {
    switch (which) {
    case 0:
        return 1.0;
    case 1:
        return HighPass2(f, 80.0);
    case 2:
        return LowPass2(f, 3000.0);
    case 3:
        return Resonance(f, 900.0, 8.0, 3.0) * Resonance(f, 4000.0, -6.0, 2.0);
    default:
        return HighPass2(f, 60.0) * HighPass2(f, 60.0) * Resonance(f, 1500.0, 5.0, 4.0) *
               LowPass2(f, 9000.0);
    }
}

// Returns the full path, or an empty string when the file can't be opened. The QFile closes on
// return, which flushes the bytes, so the caller can read the file at once.
QString WriteFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(bytes);
    return path;
}

} // namespace

// Qt Test calls the private slots in the order declared, and runs a slot with a matching _data
// slot once per row. A failed QCOMPARE or QVERIFY returns from the function it stands in, so the
// statements after it are skipped for that row.
class TestMeasurement : public QObject {
    Q_OBJECT
private slots:
    void parsesSeparatorsAndComments_data();
    void parsesSeparatorsAndComments();
    void badTextNamesLineAndLoadsNothing_data();
    void badTextNamesLineAndLoadsNothing();
    void minimumPhaseOfKnownSystems_data();
    void minimumPhaseOfKnownSystems();
    void twoColumnFileGetsMinimumPhase();
    void levelsOfThreeHundredDbAreTaken();
    void denseTinySpanGivesFinitePhase_data();
    void denseTinySpanGivesFinitePhase();
    void formatThenParseRoundTrips();
    void closeFrequenciesReadBackDistinct();
    void nonFiniteResponseIsNotWritten();
    void interpolationFollowsLogFrequencyAndUnwrapsPhase();
    void logGridSpansBothEnds();
    void refusesWhatIsNotASmallRegularFile_data();
    void refusesWhatIsNotASmallRegularFile();
    void saveIgnoresLeftoverBesideTheFile();
    void numbersIgnoreLocale();

private:
    // Lives as long as the test object and is removed with it, so files from one slot are still
    // there in the next. Keep new names apart from those in use, and never create "missing", which
    // one row needs to be absent.
    QTemporaryDir m_dir;
};

// Each row spells the same three points in another way, so one set of expected numbers serves them
// all. A new row must describe these points too: 20 Hz, 80.5 dB, -10°; 1000 Hz, 82 dB, 45.5°;
// 20000 Hz, 75.25 dB, -170°.
void TestMeasurement::parsesSeparatorsAndComments_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("spaces") << QByteArray("20 80.5 -10\n1000 82 45.5\n20000 75.25 -170\n");
    QTest::newRow("tabs, CRLF") << QByteArray(
        "20\t80.5\t-10\r\n1000\t82\t45.5\r\n20000\t75.25\t-170\r\n");
    // A comma with a space before or after it counts as one separator, not as an empty field
    // between two. The last line also lacks its line break and must still be read.
    QTest::newRow("commas") << QByteArray("20,80.5,-10\n1000, 82, 45.5\n20000 ,75.25,-170");
    QTest::newRow("comments and blank lines")
        << QByteArray("* Measurement\n# made with a microphone\n;x\n\n20 80.5 -10\n  * late\n"
                      "1000 82 45.5\n\n20000 75.25 -170\n\n");
    // The literal is split after the byte order mark because a hex escape takes in all hex digits
    // that follow: "\xBF2e1" would be read as one oversized escape. The exponents give the usual
    // values, such as 7525e-2 = 75.25.
    QTest::newRow("byte order mark, signs, exponents")
        << QByteArray("\xEF\xBB\xBF"
                      "2e1 +80.5 -1e1\n1.0E3 82 +45.5\n20000 7525e-2 -170\n");
    QTest::newRow("header line without comment mark")
        << QByteArray("Freq(Hz) SPL(dB) Phase(deg)\n20 80.5 -10\n1000 82 45.5\n20000 75.25 -170\n");
    QTest::newRow("comment, then header line")
        << QByteArray("* REW export\n\nFrequency;Level;Phase\n20;80.5;-10\n1000;82;45.5\n"
                      "20000;75.25;-170\n");
    QTest::newRow("semicolons") << QByteArray("20;80.5;-10\n1000; 82; 45.5\n20000;75.25;-170\n");
    QTest::newRow("points in any order, taken by frequency")
        << QByteArray("20000 75.25 -170\n20 80.5 -10\n1000 82 45.5\n");
}

void TestMeasurement::parsesSeparatorsAndComments() {
    QFETCH(QByteArray, text);
    FreqResponse r;
    // Starts with the wrong answer, so the check below proves that the parser wrote false for a
    // file that brings its own phase.
    bool computed = true;
    QCOMPARE(ParseFrd(text.toStdString(), r, &computed), std::string());
    QVERIFY(!computed);
    // The extra parentheses keep the commas of the braced list from being taken as macro argument
    // separators. The points are expected in rising frequency, also for the row that lists 20000
    // Hz first.
    QCOMPARE(r.freq, (std::vector<double>{20, 1000, 20000}));
    const double db[] = {80.5, 82, 75.25}, ph[] = {-10, 45.5, -170};
    for (int i = 0; i < 3; ++i) {
        QVERIFY(std::abs(LevelDb(r.value[i]) - db[i]) < 1e-9);
        QVERIFY(std::abs(std::arg(r.value[i]) * 180 / kPi - ph[i]) < 1e-9);
    }
}

void TestMeasurement::badTextNamesLineAndLoadsNothing_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("empty") << QByteArray("") << "no data lines";
    QTest::newRow("comments only") << QByteArray("* a\n# b\n\n") << "no data lines";
    QTest::newRow("one point") << QByteArray("* a\n100 80\n") << "only one data line";
    QTest::newRow("word") << QByteArray("* hdr\n20 80\nFreq SPL\n")
                          << "line 3: frequency is not a number";
    QTest::newRow("bad level") << QByteArray("20 80\n30 8O\n")
                               << "line 2: level is not a number: '8O'";
    QTest::newRow("bad phase") << QByteArray("20 80 1\n30 81 x\n")
                               << "line 2: phase is not a number";
    QTest::newRow("one field") << QByteArray("20 80\n30\n") << "line 2: expected frequency, level";
    QTest::newRow("four fields") << QByteArray("20 80 1 2\n")
                                 << "line 1: expected frequency, level";
    QTest::newRow("columns change")
        << QByteArray("20 80 1\n\n30 81\n") << "line 3: 2 numbers where";
    // The two lines with 40 are not neighbours in the file, so comparing each line with the one
    // before would miss them. The message must still name the original line numbers, 4 and 2.
    QTest::newRow("repeated out of order")
        << QByteArray("20 80\n40 80\n30 80\n40 81\n")
        << "line 4: frequency 40 is given twice (also on line 2)";
    QTest::newRow("repeated") << QByteArray("20 80\n20 80\n")
                              << "line 2: frequency 20 is given twice (also on line 1)";
    QTest::newRow("zero frequency")
        << QByteArray("0 80\n20 80\n") << "line 1: frequency 0 is not positive";
    QTest::newRow("negative frequency")
        << QByteArray("-5 80\n") << "line 1: frequency -5 is not positive";
    QTest::newRow("infinite") << QByteArray("20 inf\n") << "line 1: level is not a number";
    QTest::newRow("nan") << QByteArray("20 80\n30 nan\n") << "line 2: level is not a number";
    // The length has to be given, as the array would otherwise stop before the NUL: 6 bytes for
    // the first line, 4 for "30 8" and the NUL itself make 11. Splitting the literal keeps "\0"
    // and the digit after it from merging into the octal escape "\01".
    QTest::newRow("NUL byte") << QByteArray("20 80\n30 8\0"
                                            "1\n",
                                            11)
                              << "line 2: not text";
    // The comma is also a field separator, so "20 80,5 1" could be counted as four fields. These
    // rows demand the more helpful message about the decimal comma instead of one about the number
    // of fields.
    QTest::newRow("decimal comma") << QByteArray("20 80,5 1\n30 80,5 1\n")
                                   << "line 1: decimal comma? '80,5': numbers need a decimal "
                                      "point ('80.5')";
    QTest::newRow("decimal comma, tabs")
        << QByteArray("* x\n\n1000,5\t-3,2\n") << "line 3: decimal comma? '1000,5'";
    QTest::newRow("decimal comma, semicolons")
        << QByteArray("Freq;SPL;Phase\n20,5;80,1;0\n") << "line 2: decimal comma? '20,5'";
    QTest::newRow("decimal comma after good lines")
        << QByteArray("20 80\n30 80\n40 7,5\n") << "line 3: decimal comma? '7,5'";
    QTest::newRow("two header lines")
        << QByteArray("Freq SPL\nHz dB\n20 80\n") << "line 2: frequency is not a number: 'Hz'";
    QTest::newRow("header line of control bytes")
        << QByteArray("\x07\x01x\n20 80\n") << "line 1: expected frequency, level";
    // A lost decimal point turns 85.7 into 8570. As an amplitude that would be 10^(8570/20) =
    // 10^428.5, far above the largest double of about 1.8e308, so levels are limited before they
    // are converted.
    QTest::newRow("level overflows") << QByteArray("* a\n20 85.7 0\n30 8570 0\n")
                                     << "line 3: level 8570 dB is outside -300..300 dB";
    QTest::newRow("level far below")
        << QByteArray("20 -300.5\n30 0\n") << "line 1: level -300.5 dB is outside -300..300 dB";
    QTest::newRow("level 1e308") << QByteArray("20 80\n30 1e308\n") << "line 2: level 1e+308 dB";
    QTest::newRow("level overflows a double")
        << QByteArray("20 80\n30 1e309\n") << "line 2: level is not a number: '1e309'";
    QTest::newRow("infinite phase")
        << QByteArray("20 80 0\n30 80 inf\n") << "line 2: phase is not a number: 'inf'";
    QTest::newRow("phase nan") << QByteArray("20 80 0\n30 80 -nan\n")
                               << "line 2: phase is not a number: '-nan'";
    QTest::newRow("infinite frequency")
        << QByteArray("20 80\ninf 80\n") << "line 2: frequency is not a number: 'inf'";
    QTest::newRow("frequency given twice")
        << QByteArray("1000 80\n2000 81\n1000 79\n")
        << "line 3: frequency 1000 is given twice (also on line 1)";
}

void TestMeasurement::badTextNamesLineAndLoadsNothing() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // Filled beforehand so the last check can tell a refused text from one that cleared or half
    // filled the response.
    FreqResponse r = Sentinel();
    const QString err = QString::fromStdString(ParseFrd(text.toStdString(), r));
    QVERIFY2(err.startsWith(message), qPrintable(err));
    QVERIFY(Unchanged(r));
}

void TestMeasurement::minimumPhaseOfKnownSystems_data() {
    QTest::addColumn<int>("which");
    QTest::addColumn<double>("tolerance"); // degrees, inside 30 Hz .. 12 kHz
    QTest::newRow("flat") << 0 << 0.01;
    QTest::newRow("high-pass 80 Hz") << 1 << 1.0;
    QTest::newRow("low-pass 3 kHz") << 2 << 1.0;
    QTest::newRow("peak and dip") << 3 << 1.0;
    // Near the top the low-pass has not reached its final slope, so the extension falls short.
    QTest::newRow("driver-like") << 4 << 4.0;
}

// Feeds only the magnitude of a known system to MinimumPhaseDeg and compares the phase it derives
// with the true one. The constant 70 dB is a plain gain and must not alter the phase.
void TestMeasurement::minimumPhaseOfKnownSystems() {
    QFETCH(int, which);
    QFETCH(double, tolerance);
    const std::vector<double> freq = LogFrequencyGrid(20.0, 20000.0, 48);
    std::vector<double> db(freq.size());
    for (size_t i = 0; i < freq.size(); ++i)
        db[i] = 20 * std::log10(std::abs(KnownSystem(which, freq[i]))) + 70.0;
    const std::vector<double> phase = MinimumPhaseDeg(freq, db);
    QCOMPARE(phase.size(), freq.size());
    double worst = 0;
    for (size_t i = 0; i < freq.size(); ++i) {
        // Minimum phase at one frequency depends on the levels all around it, and beyond 20 Hz and
        // 20 kHz there are none, so the edges of the grid are left out of the comparison.
        if (freq[i] < 30 || freq[i] > 12000)
            continue;
        double d = phase[i] - std::arg(KnownSystem(which, freq[i])) * 180 / kPi;
        // std::arg yields values from -180 to 180 while the derived phase may run on past them, so
        // whole turns are removed. A difference of 359.5 becomes -0.5.
        d -= 360 * std::round(d / 360);
        worst = std::max(worst, std::abs(d));
    }
    QVERIFY2(worst <= tolerance, qPrintable(QString::number(worst)));
}

void TestMeasurement::twoColumnFileGetsMinimumPhase() {
    std::string text = "* magnitude only\n";
    // From 31.25 to 32000 Hz is a factor of 1024, exactly ten octaves, so the grid points fall on
    // whole octaves. 2000 Hz is 64 = 2^6 times the start and therefore has index 6 · 24 = 144,
    // used below.
    const std::vector<double> freq = LogFrequencyGrid(31.25, 32000.0, 24);
    for (double f : freq)
        text += FormatGeneral(f, 9) + " " +
                FormatFixed(20 * std::log10(std::abs(LowPass2(f, 2000.0))), 6) + "\n";
    FreqResponse r;
    bool computed = false;
    QCOMPARE(ParseFrd(text, r, &computed), std::string());
    QVERIFY(computed);
    QCOMPARE(r.Size(), freq.size());
    // At the corner a second-order low-pass lags by 90 degrees.
    const size_t corner = 6 * 24;
    QVERIFY(std::abs(r.freq[corner] - 2000.0) < 1e-6);
    QVERIFY(std::abs(std::arg(r.value[corner]) * 180 / kPi + 90.0) < 1.5);
}

// Both limits are inclusive. They stand for amplitudes of 1e15 and 1e-15, which a double holds
// without trouble.
void TestMeasurement::levelsOfThreeHundredDbAreTaken() {
    FreqResponse r;
    QCOMPARE(ParseFrd("20 300\n30 -300\n", r), std::string());
    QVERIFY(std::abs(LevelDb(r.value[0]) - 300.0) < 1e-9);
    QVERIFY(std::abs(LevelDb(r.value[1]) + 300.0) < 1e-9);
}

// At 1e-14 the whole span covers fewer than a hundred distinct doubles near 1000, so many of the
// 2001 points share a frequency. The reader refuses such repeats, but MinimumPhaseDeg is called
// directly here and must cope. A span of 0 is a marker that selects the nextafter branch. Where
// compare is false, only finite results are demanded.
void TestMeasurement::denseTinySpanGivesFinitePhase_data() {
    QTest::addColumn<double>("span"); // ln of the ratio of the last frequency to the first
    QTest::addColumn<bool>("compare");
    QTest::newRow("1e-6") << 1e-6 << true;
    QTest::newRow("1e-8") << 1e-8 << true;
    QTest::newRow("1e-9") << 1e-9 << false;
    QTest::newRow("1e-12") << 1e-12 << false;
    QTest::newRow("1e-14") << 1e-14 << false;
    // Every point one unit of the last place above the one before.
    QTest::newRow("adjacent doubles") << 0.0 << false;
}

void TestMeasurement::denseTinySpanGivesFinitePhase() {
    QFETCH(double, span);
    QFETCH(bool, compare);
    // The same magnitude (a wave of 6 dB over the span) on 2001 points, which are resampled,
    // and on 1001, which are not.
    auto phaseOf = [span](int n) {
        // Writing freq(size_t(n)) would declare a function with a parameter n, and freq{size_t(n)}
        // would make a vector of one element. Wrapping a sized vector in braces avoids both.
        std::vector<double> freq{std::vector<double>(size_t(n))}, db = freq;
        for (int i = 0; i < n; ++i) {
            freq[size_t(i)] = span > 0
                                  ? 1000.0 * std::exp(span * i / (n - 1))
                                  : (i == 0 ? 1000.0 : std::nextafter(freq[size_t(i - 1)], 2e3));
            db[size_t(i)] = 80.0 + 6.0 * std::sin(10.0 * i / (n - 1));
        }
        return MinimumPhaseDeg(freq, db);
    };
    const std::vector<double> dense = phaseOf(2001), direct = phaseOf(1001);
    for (double p : dense)
        QVERIFY(std::isfinite(p));
    for (double p : direct)
        QVERIFY(std::isfinite(p));
    // Index 500k of 2001 points and index 250k of 1001 lie at the same fraction k/4 of the span,
    // for example 500/2000 = 250/1000. The ends, k = 0 and 4, are not compared.
    if (compare)
        for (int k = 1; k < 4; ++k)
            QVERIFY2(
                std::abs(dense[size_t(500 * k)] - direct[size_t(250 * k)]) < 1.5,
                qPrintable(
                    QString("%1 %2").arg(dense[size_t(500 * k)]).arg(direct[size_t(250 * k)])));

    // The same through the reader, as a magnitude-only file.
    std::string text;
    // Neighbouring points are only about 5e-10 Hz apart, so the text needs 17 significant digits,
    // which bring back the same double. With fewer, lines would merge and the reader would refuse
    // them as given twice.
    for (int i = 0; i < 2001; ++i)
        text += QString::number(1000.0 * std::exp(1e-9 * i / 2000), 'g', 17).toStdString() + " " +
                std::to_string(80.0 + 6.0 * std::sin(10.0 * i / 2000)) + "\n";
    FreqResponse r;
    QCOMPARE(ParseFrd(text, r), std::string());
    QCOMPARE(r.Size(), size_t(2001));
    for (const Complex& v : r.value)
        QVERIFY(std::isfinite(v.real()) && std::isfinite(v.imag()));
}

void TestMeasurement::formatThenParseRoundTrips() {
    FreqResponse r;
    r.freq = {20.5, 100, 1234.5678, 19999};
    r.value = {FromLevelPhase(80.25, 10), FromLevelPhase(-3.5, 179.9), FromLevelPhase(90, -180),
               FromLevelPhase(0, 540)};
    const std::string text = FormatFrd(r, "line one\nline two");
    QVERIFY(text.rfind("* line one\n* line two\n", 0) == 0);
    FreqResponse back;
    QCOMPARE(ParseFrd(text, back), std::string());
    QCOMPARE(back.freq, r.freq);
    // Phase -180 lies on the open end of the range and is written as 180; 540 loses one turn and
    // also becomes 180.
    const double wantPhase[] = {10, 179.9, 180, 180};
    for (size_t i = 0; i < r.Size(); ++i) {
        // Levels are written with four decimals and phases with three, so rounding shifts a value
        // by at most about 1e-5 of its size. That leaves room below the 1e-4 allowed here.
        QVERIFY(std::abs(LevelDb(back.value[i]) - LevelDb(r.value[i])) < 1e-4);
        QVERIFY(std::abs(std::abs(back.value[i] - r.value[i]) / std::abs(r.value[i])) < 1e-4);
    }
    // Phases are written wrapped to (-180, 180].
    QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    // The first two lines are the comment, hence the offset of 2. Column 2 is the phase.
    for (int i = 0; i < 4; ++i)
        QCOMPARE(lines[i + 2].split('\t').at(2).toDouble(), wantPhase[i]);
}

void TestMeasurement::closeFrequenciesReadBackDistinct() {
    FreqResponse r;
    // The second and third frequencies are adjacent doubles, about 1.1e-13 apart. If the writer
    // rounded them to the same text, the reader would reject its output for a repeated frequency.
    r.freq = {1000.0, 1000.0000001, std::nextafter(1000.0000001, 2e3), 1000.000001, 20000.5};
    for (size_t i = 0; i < r.freq.size(); ++i)
        r.value.push_back(FromLevelPhase(80.0 + double(i), 10.0 * double(i)));
    const std::string text = FormatFrd(r);
    FreqResponse back;
    QCOMPARE(ParseFrd(text, back), std::string());
    QCOMPARE(back.freq, r.freq);
    // Plain frequencies keep their plain form.
    QVERIFY(QString::fromStdString(text).startsWith("1000\t80.0000\t0.000\n"));
    QVERIFY(QString::fromStdString(text).endsWith("\n20000.5\t84.0000\t40.000\n"));
}

// The check has to come before the file is created, so a refused save leaves nothing at the path.
// An infinite or NaN part in either half of the complex number counts, while a value of zero is
// finite and passes.
void TestMeasurement::nonFiniteResponseIsNotWritten() {
    const QString path = m_dir.filePath("nonfinite.frd");
    FreqResponse r;
    r.freq = {20.0, 30.0};
    r.value = {Complex(1, 0), Complex(std::numeric_limits<double>::infinity(), 0)};
    QCOMPARE(SaveFrdFile(path.toStdString(), r),
             std::string("the response at 30 Hz is not a finite number"));
    QVERIFY(!QFile::exists(path));
    r.value[1] = Complex(0, std::nan(""));
    QCOMPARE(FindNonFinite(r), std::string("the response at 30 Hz is not a finite number"));
    r.value[1] = Complex(0, 0);
    QCOMPARE(FindNonFinite(r), std::string());
}

void TestMeasurement::interpolationFollowsLogFrequencyAndUnwrapsPhase() {
    FreqResponse r;
    r.freq = {100, 400, 1600};
    r.value = {FromLevelPhase(80, 170), FromLevelPhase(60, -170), FromLevelPhase(70, -100)};
    // 200 Hz is halfway from 100 to 400 on a log scale, so the level is (80 + 60)/2 = 70 and the
    // phase (170 + 190)/2 = 180. Likewise 800 Hz gives 65 dB and (190 + 260)/2 = 225. 50 and 3200
    // Hz lie outside the data and take the values of the nearest end.
    const FreqResponse i = InterpolateResponse(r, {50, 100, 200, 400, 800, 3200});
    const double db[] = {80, 80, 70, 60, 65, 70};
    // From 170 to -170 (= 190) the short way passes 180.
    const double ph[] = {170, 170, 180, 190, 225, 260};
    for (int k = 0; k < 6; ++k) {
        QVERIFY2(std::abs(LevelDb(i.value[k]) - db[k]) < 1e-9, qPrintable(QString::number(k)));
        double d = std::arg(i.value[k]) * 180 / kPi - ph[k];
        d -= 360 * std::round(d / 360);
        QVERIFY2(std::abs(d) < 1e-9, qPrintable(QString::number(k)));
    }
    QCOMPARE(InterpolateLevelsDb(r, {200, 800}), (std::vector<double>{70, 65}));
    const std::vector<double> un = UnwrappedPhaseDeg(r);
    QVERIFY(std::abs(un[1] - 190) < 1e-9 && std::abs(un[2] - 260) < 1e-9);
}

void TestMeasurement::logGridSpansBothEnds() {
    const std::vector<double> g = LogFrequencyGrid(20.0, 20000.0, 12);
    QCOMPARE(g.front(), 20.0);
    QCOMPARE(g.back(), 20000.0);
    // For this range log2(1000) · 12 is about 119.6, rounded up to 120 steps, which makes 121
    // points.
    QCOMPARE(g.size(), size_t(std::ceil(std::log2(1000.0) * 12)) + 1);
    // The last step is left out because it only fills the remainder up to 20000 Hz: 119 full steps
    // of 1/12 octave leave about 0.05 octave, less than a full step.
    for (size_t i = 1; i + 1 < g.size(); ++i)
        QVERIFY(std::abs(std::log2(g[i] / g[i - 1]) - 1.0 / 12) < 1e-12);
}

void TestMeasurement::refusesWhatIsNotASmallRegularFile_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing") << "missing"
                             << "cannot be read";
    QTest::newRow("folder") << "folder"
                            << "not a regular file";
    QTest::newRow("pipe without writer") << "fifo"
                                         << "not a regular file";
    QTest::newRow("device") << "device"
                            << "not a regular file";
    QTest::newRow("17 MB") << "large"
                           << "larger than 16 MB";
    QTest::newRow("garbage") << "garbage"
                             << "line 1:";
}

// The kind doubles as file name and as the choice of what to put there; "missing" matches no
// branch, so nothing is created. Opening a pipe without a writer for plain reading would wait
// forever, and /dev/zero never ends, so a loader that read first and checked later would hang
// these rows.
void TestMeasurement::refusesWhatIsNotASmallRegularFile() {
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QVERIFY(m_dir.isValid());
    QString path = m_dir.filePath(kind);
    if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "fifo") {
        QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
    } else if (kind == "device") {
        path = "/dev/zero";
    } else if (kind == "large") {
        {
            std::ofstream f(path.toStdString());
            f << "20 80\n30 80\n";
        }
        // Lengthens the file with zero bytes to 17 MB. It begins with two valid data lines, so the
        // size is what the expected message must name.
        QVERIFY(::truncate(path.toLocal8Bit().constData(), 17 * 1024 * 1024) == 0);
    } else if (kind == "garbage") {
        QByteArray junk(4096, '\0');
        // Since 131 is odd, each run of 256 bytes holds every byte value once, in a scrambled but
        // repeatable order starting 7, 138, 13.
        for (int i = 0; i < junk.size(); ++i)
            junk[i] = char((i * 131 + 7) & 0xFF);
        path = WriteFile(m_dir, kind, junk);
    }
    FreqResponse r = Sentinel();
    const QString err = QString::fromStdString(LoadFrdFile(path.toStdString(), r));
    QVERIFY2(err.startsWith(message), qPrintable(err));
    QVERIFY(Unchanged(r));
}

// A folder left where a temporary file might once have been named neither blocks a save nor is
// touched by it; a failed save keeps the old file (tst_safefile covers the failures).
void TestMeasurement::saveIgnoresLeftoverBesideTheFile() {
    const QString path = WriteFile(m_dir, "keep.frd", "20 1\n30 2\n");
    FreqResponse r;
    r.freq = {20, 30};
    r.value = {1.0, 1.0};
    // The inner folder keeps the leftover from being empty, so removing it with a plain rmdir
    // would fail, and the later checks can see whether its content survived.
    QVERIFY(QDir().mkpath(path + ".saving/inside"));
    QCOMPARE(SaveFrdFile(path.toStdString(), r, "x"), std::string());
    FreqResponse back;
    QCOMPARE(LoadFrdFile(path.toStdString(), back), std::string());
    QCOMPARE(back.freq, r.freq);
    QVERIFY(QFileInfo(path + ".saving/inside").isDir());
    // Here the target itself is a folder. The save must report an error and leave what is inside
    // alone.
    QVERIFY(!SaveFrdFile((path + ".saving").toStdString(), r).empty());
    QVERIFY(QFileInfo(path + ".saving/inside").isDir());
}

void TestMeasurement::numbersIgnoreLocale() {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = old ? old : "C";
    // Any installed locale with a decimal comma; the test still checks the C result without one.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "C"})
        if (std::setlocale(LC_NUMERIC, name))
            break;
    FreqResponse r;
    // Results are only collected while the foreign locale is set. A failing QCOMPARE returns at
    // once, so comparing before the restore could leave the changed locale in place for the rest
    // of the run.
    const std::string err = ParseFrd("20.5 -3.25 1.5\n40.5 -3.5 2\n", r);
    const std::string fixed = FormatFixed(-3.25, 2);
    const std::string general = FormatGeneral(20.5);
    std::setlocale(LC_NUMERIC, saved.c_str());
    QCOMPARE(err, std::string());
    QCOMPARE(r.freq.front(), 20.5);
    QCOMPARE(fixed, std::string("-3.25"));
    QCOMPARE(general, std::string("20.5"));
    // Rounding -0.04 to one decimal gives zero, and the sign must be dropped instead of printing
    // "-0.0".
    QCOMPARE(FormatFixed(-0.04, 1), std::string("0.0"));
}

// Provides a main without a GUI application, so the test needs no display. The moc output is
// included after it because the Q_OBJECT class is defined in a source file, not in a header.
QTEST_GUILESS_MAIN(TestMeasurement)
#include "tst_measurement.moc"
