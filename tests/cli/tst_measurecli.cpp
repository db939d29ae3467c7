/*
 * Runs the measurement commands of qel-cli through Cli and checks the exit code, the printed text
 * and the files they write. initTestCase must come first: it stores one set of busy modes and two
 * synthetic driver responses in a temporary folder and keeps the same data in members. The success
 * tests pass those files to a command, load its output and compare it with what the prediction,
 * fitting or text functions give in this process for the same input. The failure tests expect exit
 * code 2 and no new or altered output file. The input files are shared, so a test must write its
 * results under other names.
 */
#include "clirun.h"
#include "data.h"
#include "eqfit.h"
#include "measurement.h"
#include "peqtext.h"
#include "prediction.h"
#include "qelfile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

#include <sys/stat.h>

namespace {

// A driver: level with a slope and a resonance, phase of a little delay.
FreqResponse Driver(double level, double slope, double resonance, int points) {
    // 20 Hz to 20 kHz is about ten octaves and the grid takes points per octave, so points / 10
    // gives roughly the number asked for: 400 becomes 40 per octave. The division is an integer
    // one, so points below 10 would ask for zero per octave.
    FreqResponse r;
    r.freq = LogFrequencyGrid(20.0, 20000.0, points / 10);
    // The slope is in dB per octave and pivots at 1 kHz: level 86 with slope -0.5 gives 86 dB at 1
    // kHz and 85.5 dB at 2 kHz, before the 5 dB resonance with Q 4 is multiplied in. The phase is
    // proportional to frequency, which is what a pure delay looks like.
    for (double f : r.freq)
        r.value.push_back(FromLevelPhase(level + slope * std::log2(f / 1000.0), -0.036 * f) *
                          PeakingResponse(f, resonance, 5.0, 4.0));
    return r;
}

// Modes with something set everywhere, so that unwanted changes show.
void BusyModes(CData modes[MODE_COUNT]) {
    // The band frequency encodes both mode and channel, so a band written to the wrong place is
    // noticed: mode index 2, channel 1 gets 200 + 200 + 10 = 410. Boost and gain also differ from
    // mode to mode.
    for (int m = 0; m < MODE_COUNT; ++m) {
        for (int ch = 0; ch < 3; ++ch)
            modes[m].SetEqBand(ch, 1, 200 + 100 * m + 10 * ch, -2.0f - m, 1.5f);
        modes[m].SetGain(CH_HIGH, -1.0f * m);
        // Both ways cross at 1800 Hz in each mode. fitReplacesOnlyThatChannel relies on this when
        // it expects the default fit range of the low channel to end at or below 1800 Hz.
        modes[m].SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1800);
        modes[m].SetCrossover(CH_LOW, 1, XO_LP_BW24, 1800);
    }
    // Just one mode is inverted, which helps predictWritesSum to tell mode 3 from mode 1.
    modes[2].SetFlag(FLAG_INVERT_HIGH, 1);
}

// Compares two responses point by point, so they must have the same number of points at the same
// frequencies; nothing is interpolated. Two empty responses count as equal.
bool SameValues(const FreqResponse& a, const FreqResponse& b, double dbTol, double degTol) {
    if (a.freq.size() != b.freq.size())
        return false;
    for (size_t i = 0; i < a.Size(); ++i) {
        // The tolerance is relative because the grids span three decades: at 1000 Hz it allows
        // 0.001 Hz, at 20 Hz only 0.00002 Hz.
        if (std::abs(a.freq[i] - b.freq[i]) > 1e-6 * a.freq[i])
            return false;
        if (std::abs(LevelDb(a.value[i]) - LevelDb(b.value[i])) > dbTol)
            return false;
        double d = (std::arg(a.value[i]) - std::arg(b.value[i])) * 180 / M_PI;
        // Phases near the ±180 degree seam can be close and still subtract to almost 360. For 179
        // and -179 the difference is 358, round(358 / 360) is 1, and 358 - 360 leaves the true
        // distance of -2 degrees.
        d -= 360 * std::round(d / 360);
        if (std::abs(d) > degTol)
            return false;
    }
    return true;
}

} // namespace

// Qt Test calls initTestCase first and then the test slots in the order of declaration. A slot
// ending in _data is not a test itself: it fills the table whose rows the slot of the same name is
// run with.
class TestMeasureCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void helpForEveryCommand();
    void predictWritesSum();
    void curveWritesProcessingAndPrediction();
    void fitReplacesOnlyThatChannel();
    void fitFollowsLevelTargetAndLimits();
    void eqTextRoundTrip();
    void usageErrors_data();
    void usageErrors();
    void badInputLosesNothing_data();
    void badInputLosesNothing();
    void eqImportClampsAndTakesPreamp_data();
    void eqImportClampsAndTakesPreamp();

private:
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Holds every input and output of the tests; the folder is deleted together with this object.
    QTemporaryDir m_dir;
    // What modes.qel contains, as the tests' reference. It must not change after initTestCase, or
    // the comparisons no longer match the file. Indexes start at 0 while --mode counts from 1.
    CData m_modes[MODE_COUNT];
    FreqResponse m_high, m_low;
};

// A failed check here makes Qt Test skip the remaining tests, which could not run without these
// files.
void TestMeasureCli::initTestCase() {
    // The program under test is named by the environment variable QEL_CLI. Without it the path is
    // empty and the run stops here instead of failing in each test.
    QVERIFY(QFileInfo(qEnvironmentVariable("QEL_CLI")).isExecutable());
    QVERIFY(m_dir.isValid());
    BusyModes(m_modes);
    // The save and load functions for responses, and this one, return an error text. Comparing
    // with an empty string means success and shows the reason otherwise.
    QCOMPARE(SaveModesFile(Path("modes.qel").toStdString(), m_modes), std::string());
    m_high = Driver(86.0, -0.5, 4500.0, 400);
    m_low = Driver(88.0, 0.0, 180.0, 250);
    QCOMPARE(SaveFrdFile(Path("high.frd").toStdString(), m_high), std::string());
    QCOMPARE(SaveFrdFile(Path("low.frd").toStdString(), m_low), std::string());
    // The files hold what was measured, to the digits written.
    FreqResponse back;
    // The expected results must start from the same rounded numbers that the program reads.
    // Otherwise a fit computed here could land on slightly different bands, and the exact
    // comparison in fitReplacesOnlyThatChannel would fail.
    QCOMPARE(LoadFrdFile(Path("high.frd").toStdString(), back), std::string());
    m_high = back;
    QCOMPARE(LoadFrdFile(Path("low.frd").toStdString(), back), std::string());
    m_low = back;
}

void TestMeasureCli::helpForEveryCommand() {
    const Run r = Cli({"--help"});
    QCOMPARE(r.code, 0);
    for (const char* c : {"predict", "curve", "fit", "eq-export", "eq-import"}) {
        // The two leading spaces and the FILE after the name match the command's own entry in the
        // list, not a mention of the word elsewhere in the help.
        QVERIFY2(r.out.contains(QByteArray("  ") + c + " FILE"), c);
        const Run h = Cli({c, "--help"});
        QCOMPARE(h.code, 0);
        QVERIFY(h.out.startsWith(QByteArray("Usage: qel-cli ") + c));
    }
    // The device commands are still there.
    QVERIFY(r.out.contains("  download FILE"));
}

void TestMeasureCli::predictWritesSum() {
    const Run r = Cli({"predict", Path("modes.qel"), "--mode", "3", "--high", Path("high.frd"),
                       "--low", Path("low.frd"), "-o", Path("sum.frd")});
    QVERIFY2(r.code == 0, r.err.constData());
    FreqResponse sum;
    QCOMPARE(LoadFrdFile(Path("sum.frd").toStdString(), sum), std::string());
    // --mode 3 is index 2. The expected sum is calculated from the reloaded drivers, and the
    // tolerances in the next check leave room for the rounding of the written file.
    const FreqResponse want = PredictSum(m_modes[2], m_high, m_low);
    QVERIFY(SameValues(sum, want, 1e-3, 0.01));
    // Another mode predicts something else.
    QVERIFY(!SameValues(sum, PredictSum(m_modes[0], m_high, m_low), 1e-3, 0.01));
}

void TestMeasureCli::curveWritesProcessingAndPrediction() {
    Run r =
        Cli({"curve", Path("modes.qel"), "--mode", "2", "--channel", "low", "-o", Path("dsp.frd")});
    QVERIFY2(r.code == 0, r.err.constData());
    FreqResponse dsp;
    QCOMPARE(LoadFrdFile(Path("dsp.frd").toStdString(), dsp), std::string());
    QCOMPARE(dsp.freq.front(), 20.0);
    QCOMPARE(dsp.freq.back(), 20000.0);
    // The expected curve is evaluated at the frequencies read from the file, so the test fixes the
    // two ends of the grid but not how many points lie between them.
    QVERIFY(SameValues(dsp, ChannelDspCurve(m_modes[1], CH_LOW, dsp.freq), 1e-3, 0.01));

    r = Cli({"curve", Path("modes.qel"), "--mode", "2", "--channel", "high", "--measurement",
             Path("high.frd"), "-o", Path("pred.frd")});
    QVERIFY2(r.code == 0, r.err.constData());
    FreqResponse pred;
    QCOMPARE(LoadFrdFile(Path("pred.frd").toStdString(), pred), std::string());
    // With a measurement the output must lie on the measurement's own frequencies, since
    // SameValues also compares the grid.
    QVERIFY(SameValues(pred, PredictChannel(m_modes[1], CH_HIGH, m_high), 1e-3, 0.01));
}

void TestMeasureCli::fitReplacesOnlyThatChannel() {
    const Run r = Cli({"fit", Path("modes.qel"), "--mode", "4", "--channel", "low", "--measurement",
                       Path("low.frd"), "-o", Path("fitted.qel")});
    QVERIFY2(r.code == 0, r.err.constData());
    CData got[MODE_COUNT];
    QCOMPARE(LoadModesFile(Path("fitted.qel").toStdString(), got), QEL_LOAD_OK);
    // Repeats the fit in this process with default options, as the command line gives none. The
    // command must arrive at the same bands and print the same error figures.
    const EqFitResult want = FitChannelEq(m_modes[3], CH_LOW, m_low, EqFitOptions());
    QVERIFY(want.error.empty());
    CData expected[MODE_COUNT];
    for (int m = 0; m < MODE_COUNT; ++m)
        expected[m] = m_modes[m];
    for (int b = 0; b < BAND_COUNT; ++b)
        expected[3].SetEqBand(CH_LOW, b, want.bands[b].freq, want.bands[b].boost, want.bands[b].q);
    // Comparing the serialized modes covers everything the format stores, so a change to another
    // channel, another mode or a setting outside the EQ fails as well.
    QCOMPARE(SerializeModes(got), SerializeModes(expected));
    const QString out = QString::fromUtf8(r.out);
    QVERIFY2(out.contains(QString("before: rms %1 dB, largest %2 dB")
                              .arg(want.before.rms, 0, 'f', 2)
                              .arg(want.before.max, 0, 'f', 2)),
             qPrintable(out));
    QVERIFY(out.contains(QString("after:  rms %1 dB, largest %2 dB")
                             .arg(want.after.rms, 0, 'f', 2)
                             .arg(want.after.max, 0, 'f', 2)));
    QVERIFY(want.after.rms < want.before.rms);
    // By default the range is where the measurement is usable, within the way's crossover band
    // (the Low way ends at 1800 Hz).
    QVERIFY(want.problem.rangeFromMeasurement && want.problem.rangeHigh <= 1800.0);
    QVERIFY2(out.contains(QString("range: %1..%2 Hz (usable range of the measurement)")
                              .arg(std::lround(want.problem.rangeLow))
                              .arg(std::lround(want.problem.rangeHigh))),
             qPrintable(out));
}

void TestMeasureCli::fitFollowsLevelTargetAndLimits() {
    // A flat target file at the driver's level minus a little, over part of the range.
    FreqResponse target;
    target.freq = {100.0, 8000.0};
    target.value = {FromLevelPhase(85.0, 0), FromLevelPhase(85.0, 0)};
    QCOMPARE(SaveFrdFile(Path("target.frd").toStdString(), target), std::string());
    // The range given is wider than the target file, which covers 100 to 8000 Hz. The fit has to
    // be cut down to that overlap, and the report must show the reduced range.
    Run r = Cli({"fit", Path("modes.qel"), "--mode", "1", "--channel", "high", "--measurement",
                 Path("high.frd"), "--target", Path("target.frd"), "--max-boost", "0", "--max-cut",
                 "-3", "--range", "20-20000", "-o", Path("t.qel")});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY(r.out.contains("100..8000 Hz, target " + Path("target.frd").toUtf8()));
    QVERIFY(r.out.contains("range: 100..8000 Hz (as given)"));
    CData got[MODE_COUNT];
    QCOMPARE(LoadModesFile(Path("t.qel").toStdString(), got), QEL_LOAD_OK);
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = got[0].GetEqBand(CH_HIGH, b);
        // A maximum boost of 0 and a maximum cut of -3 must hold for each band, including those
        // the fit may leave unused.
        QVERIFY(e.boost <= 0.0f && e.boost >= -3.0f);
        QVERIFY(e.freq >= 100 && e.freq <= 8000);
    }

    // Exponents in the range check that both numbers are read whole: 1e3-1.2e4 means 1000 to 12000
    // Hz.
    r = Cli({"fit", Path("modes.qel"), "--mode", "1", "--channel", "main", "--measurement",
             Path("high.frd"), "--level", "80", "--range", "1e3-1.2e4", "-o", Path("l.qel")});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY2(r.out.contains("1000..12000 Hz, target flat, mean level 80.0 dB"), r.out.constData());

    // A house curve as REW keeps them: relative levels, falling 1 dB per octave, with comments.
    // It is levelled to the measurement (or to --level), and a slope alone gives the same shape.
    QFile house(Path("house.txt"));
    // The levels follow -log2(f / 1000): 20 Hz is 5.644 octaves below 1 kHz and 20 kHz is 4.322
    // above it. That is the shape --slope -1 must produce. The three comment signs *, ; and # each
    // get a line.
    QVERIFY(house.open(QIODevice::WriteOnly));
    house.write("* house curve\n; falls 1 dB per octave from 1 kHz\n# Hz dB\n20 5.644\n"
                "1000 0\n20000 -4.322\n");
    house.close();
    const QStringList common = {
        "fit",      Path("modes.qel"), "--mode",        "1", "--channel", "main", "--range",
        "200-8000", "--measurement",   Path("high.frd")};
    // Picks the remaining rms error out of the printed report. A report without that line gives
    // -1, which the check for >= 0.0 then rejects.
    const auto after = [](const QByteArray& out) {
        const QRegularExpressionMatch m =
            QRegularExpression("after:  rms ([0-9.]+) dB").match(QString::fromUtf8(out));
        return m.hasMatch() ? m.captured(1).toDouble() : -1.0;
    };
    const Run curve = Cli(common + QStringList{"--target", Path("house.txt"), "-o", Path("h.qel")});
    QVERIFY2(curve.code == 0, curve.err.constData());
    // Only the first digit of the level is compared. The driver lies around 86 dB, so the relative
    // curve must have been raised to eighty-something rather than left near 0 dB.
    QVERIFY2(curve.out.contains("target " + Path("house.txt").toUtf8() + ", mean level 8"),
             curve.out.constData());
    const Run slope =
        Cli(common + QStringList{"--target", "flat", "--slope", "-1", "-o", Path("s.qel")});
    QVERIFY2(slope.code == 0, slope.err.constData());
    QVERIFY2(slope.out.contains("target flat, tilted -1 dB/octave, mean level 8"),
             slope.out.constData());
    QVERIFY2(after(curve.out) >= 0.0 && after(curve.out) < 1.0, curve.out.constData());
    // The figures are printed with two decimals, and the file's points are rounded and
    // interpolated, so the two fits may differ by up to 0.02 dB.
    QVERIFY2(std::abs(after(curve.out) - after(slope.out)) <= 0.02, slope.out.constData());
    const Run level = Cli(
        common + QStringList{"--target", Path("house.txt"), "--level", "70", "-o", Path("hl.qel")});
    QVERIFY2(level.code == 0, level.err.constData());
    QVERIFY2(level.out.contains("mean level 70.0 dB"), level.out.constData());
}

void TestMeasureCli::eqTextRoundTrip() {
    Run r = Cli(
        {"eq-export", Path("modes.qel"), "--mode", "5", "--channel", "main", "-o", Path("eq.txt")});
    QVERIFY2(r.code == 0, r.err.constData());
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = m_modes[4].GetEqBand(CH_MAIN, b);
    // The exported file must match FormatPeqText byte for byte, while the report on standard
    // output has to mention a deviation five times.
    QCOMPARE(ReadAll(Path("eq.txt")), QByteArray::fromStdString(FormatPeqText(bands)));
    QCOMPARE(r.out.count("largest deviation"), 5);

    r = Cli({"eq-import", Path("modes.qel"), "--mode", "1", "--channel", "high", "--eq",
             Path("eq.txt"), "-o", Path("imported.qel")});
    QVERIFY2(r.code == 0, r.err.constData());
    CData got[MODE_COUNT];
    QCOMPARE(LoadModesFile(Path("imported.qel").toStdString(), got), QEL_LOAD_OK);
    // The bands come from the main channel of mode 5 and land in the high channel of mode 1.
    // Frequencies must survive exactly; boost and Q may move a little on the way through the text.
    // For a Q of 1.5 the allowance is 0.15 + 0.11 = 0.26.
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = got[0].GetEqBand(CH_HIGH, b);
        QCOMPARE(e.freq, bands[b].freq);
        QVERIFY(std::abs(e.boost - bands[b].boost) <= 0.21f);
        QVERIFY(std::abs(e.q - bands[b].q) <= 0.1f * bands[b].q + 0.11f);
    }
    // Everything else is as it was.
    CData rest[MODE_COUNT];
    for (int m = 0; m < MODE_COUNT; ++m)
        rest[m] = got[m];
    // Puts the original bands back into the one channel that was imported. If the import touched
    // nothing else, the result serializes exactly like the original modes.
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = m_modes[0].GetEqBand(CH_HIGH, b);
        rest[0].SetEqBand(CH_HIGH, b, e.freq, e.boost, e.q);
    }
    QCOMPARE(SerializeModes(rest), SerializeModes(m_modes));
}

void TestMeasureCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    // The @ marks names that usageErrors turns into paths in the temporary folder. The files
    // behind q and h are valid, so a row fails for the reason in its title and not because of its
    // input.
    const QString q = "@modes.qel", h = "@high.frd", o = "@out";
    QTest::newRow("predict without low")
        << QStringList{"predict", q, "--mode", "1", "--high", h, "-o", o};
    QTest::newRow("predict without mode")
        << QStringList{"predict", q, "--high", h, "--low", h, "-o", o};
    QTest::newRow("predict without -o")
        << QStringList{"predict", q, "--mode", "1", "--high", h, "--low", h};
    QTest::newRow("mode 6") << QStringList{"curve", q, "--mode", "6", "--channel", "low", "-o", o};
    QTest::newRow("bad channel") << QStringList{"curve",     q,     "--mode", "1",
                                                "--channel", "mid", "-o",     o};
    QTest::newRow("fit without measurement")
        << QStringList{"fit", q, "--mode", "1", "--channel", "low", "-o", o};
    QTest::newRow("slope too steep") << QStringList{
        "fit", q, "--mode", "1", "--channel", "low", "--measurement", h, "--slope", "-7", "-o", o};
    QTest::newRow("bad range") << QStringList{
        "fit",           q, "--mode",  "1",       "--channel", "low",
        "--measurement", h, "--range", "500-200", "-o",        o};
    QTest::newRow("range word") << QStringList{
        "fit",           q, "--mode",  "1",        "--channel", "low",
        "--measurement", h, "--range", "low-high", "-o",        o};
    QTest::newRow("boost 21") << QStringList{
        "fit",           q, "--mode",      "1",  "--channel", "low",
        "--measurement", h, "--max-boost", "21", "-o",        o};
    QTest::newRow("cut 1") << QStringList{"fit",           q, "--mode",    "1", "--channel", "low",
                                          "--measurement", h, "--max-cut", "1", "-o",        o};
    QTest::newRow("cut -21") << QStringList{
        "fit",           q, "--mode",    "1",   "--channel", "low",
        "--measurement", h, "--max-cut", "-21", "-o",        o};
    QTest::newRow("level word") << QStringList{
        "fit",           q, "--mode",  "1",    "--channel", "low",
        "--measurement", h, "--level", "loud", "-o",        o};
    // The grid has about 40 points per octave, a step of some 17 Hz at 1 kHz, so a range 10 Hz
    // wide holds one point at most.
    QTest::newRow("too few points")
        << QStringList{"fit",           q, "--mode",  "1",         "--channel", "low",
                       "--measurement", h, "--range", "1000-1010", "-o",        o};
    QTest::newRow("unknown option") << QStringList{
        "eq-export", q, "--mode", "1", "--channel", "low", "--frobnicate", "1", "-o", o};
    QTest::newRow("option twice") << QStringList{"eq-export", q,           "--mode", "1",  "--mode",
                                                 "2",         "--channel", "low",    "-o", o};
    // The list ends right after --eq, so the option has nothing to take as its value.
    QTest::newRow("value missing")
        << QStringList{"eq-import", q, "--mode", "1", "--channel", "low", "--eq"};
    QTest::newRow("no parameter file")
        << QStringList{"eq-export", "@missing.qel", "--mode", "1", "--channel", "low", "-o", o};
}

void TestMeasureCli::usageErrors() {
    QFETCH(QStringList, args);
    for (QString& a : args)
        if (a.startsWith('@'))
            a = Path(a.mid(1));
    // The rows share one output name. Removing it first means that a file found afterwards was
    // written by this run.
    QFile::remove(Path("out"));
    const Run r = Cli(args);
    // Exit code 2 stands for usage errors and unusable input alike. The explanation belongs on
    // standard error, and standard output must stay empty.
    QCOMPARE(r.code, 2);
    QVERIFY(!r.err.isEmpty());
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFile::exists(Path("out")));
}

void TestMeasureCli::badInputLosesNothing_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // These three commands read a measurement, so they must report the same faults in the same
    // words. The kind selects the bad file that the test builds, and the message is the English
    // text expected after its path.
    for (const char* c : {"predict", "curve", "fit"}) {
        QTest::addRow("%s, garbage", c) << c << "garbage"
                                        << "line 3: ";
        QTest::addRow("%s, missing", c) << c << "missing"
                                        << "cannot be read";
        QTest::addRow("%s, pipe", c) << c << "fifo"
                                     << "not a regular file";
        QTest::addRow("%s, folder", c) << c << "folder"
                                       << "not a regular file";
        // A level of 8570 dB is a factor of 10^428.5, far above the largest double of about
        // 1.8e308. It has to be refused by its dB value before it is converted.
        QTest::addRow("%s, level overflows", c) << c << "overflow"
                                                << "line 3: level 8570 dB is outside -300..300 dB";
        QTest::addRow("%s, decimal comma", c) << c << "comma"
                                              << "line 2: decimal comma? '80,5'";
    }
    // The Q for a bandwidth of N octaves is 2^(N/2) / (2^N - 1), close to 2^(-N/2) for large N.
    // For 3000 octaves that is 2^-1500, which a double can only hold as 0.
    QTest::newRow("eq-import, bandwidth 3000 octaves")
        << "eq-import"
        << "wide"
        << "line 2: a bandwidth of 3000 octaves is too wide (Q would be 0)";
    QTest::newRow("eq-import, gain overflows") << "eq-import"
                                               << "loud"
                                               << "line 1: gain 8570 dB is outside -300..300 dB";
    QTest::newRow("eq-import, garbage") << "eq-import"
                                        << "badeq"
                                        << "line 2: ON or OFF";
    QTest::newRow("eq-import, shelf") << "eq-import"
                                      << "shelf"
                                      << "filter type LS";
    QTest::newRow("eq-import, no filters") << "eq-import"
                                           << "noeq"
                                           << "no filter lines";
    QTest::newRow("eq-import, pipe") << "eq-import"
                                     << "fifo"
                                     << "not a regular file";
}

void TestMeasureCli::badInputLosesNothing() {
    QFETCH(QString, command);
    QFETCH(QString, kind);
    QFETCH(QString, message);
    const QString bad = Path("bad-" + kind);
    // Rows of the same kind use the same name, and it can be a file, a pipe or a folder. The first
    // call removes the first two, the second a folder; whichever does not apply has no effect. For
    // the kind "missing" nothing is created afterwards.
    QFile::remove(bad);
    QDir(bad).removeRecursively();
    static const QMap<QString, QByteArray> kTexts = {
        {"overflow", "* title\n20 85.7 0\n30 8570 0\n40 85.7 0\n"},
        {"comma", "Freq(Hz) SPL(dB)\n20 80,5\n30 80,5\n"},
        {"wide", "Preamp: -1 dB\nFilter 1: ON PK Fc 100 Hz Gain 1 dB BW Oct 3000\n"},
        {"loud", "Filter 1: ON PK Fc 100 Hz Gain 8570 dB Q 1\n"},
    };
    if (kTexts.contains(kind)) {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(kTexts[kind]);
    } else if (kind == "garbage" || kind == "badeq" || kind == "shelf" || kind == "noeq") {
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        if (kind == "garbage")
            f.write("* title\n20 80 0\n30 eighty 0\n");
        else if (kind == "badeq")
            f.write("Filter Settings file\nFilter 1: MAYBE PK Fc 100 Hz Gain 1 dB Q 1\n");
        else if (kind == "shelf")
            f.write("Filter 1: ON LS Fc 100 Hz Gain 3 dB\n");
        else
            f.write("just words\n");
    } else if (kind == "fifo") {
        // Opening a pipe for reading normally blocks until someone writes to it, and nobody does
        // here. The program must therefore look at the file type before it opens the file.
        QVERIFY(::mkfifo(bad.toLocal8Bit().constData(), 0600) == 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(bad));
    }
    // An existing output file stays as it was.
    const QString out = Path("keep.out");
    {
        QFile f(out);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    QStringList args{command, Path("modes.qel"), "--mode", "1"};
    // Predict gets a good high driver and the bad file as the low one, so the message must name
    // the second file.
    if (command == "predict")
        args << "--high" << Path("high.frd") << "--low" << bad;
    else if (command == "curve")
        args << "--channel"
             << "high"
             << "--measurement" << bad;
    else if (command == "fit")
        args << "--channel"
             << "high"
             << "--measurement" << bad;
    else
        args << "--channel"
             << "high"
             << "--eq" << bad;
    args << "-o" << out;
    // --lang stands before the command, and the English text is requested explicitly because the
    // expected messages are in English.
    const Run r = Cli(QStringList{"--lang", "en"} + args);
    QCOMPARE(r.code, 2);
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(bad + ": " + message), qPrintable(err));
    QCOMPARE(ReadAll(out), QByteArray("precious"));
    // In the default language the reason is told in Chinese.
    const Run zh = Cli(QStringList{"--lang", "zh"} + args);
    QCOMPARE(zh.code, 2);
    const QString zhErr = QString::fromUtf8(zh.err);
    // The range 4E00 to 9FFF is the main block of Chinese characters. One of them must appear, and
    // the English message must not, while the path stays as it is.
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    QVERIFY2(zhErr.contains(bad + ": ") && zhErr.contains(cjk) && !zhErr.contains(message),
             qPrintable(zhErr));
    QCOMPARE(ReadAll(out), QByteArray("precious"));
    // A failed run must not leave a file ending in .saving next to the output either.
    QVERIFY(QDir(m_dir.path()).entryList({"*.saving"}).isEmpty());
    QFile::remove(bad);
    QDir(bad).removeRecursively();
}

void TestMeasureCli::eqImportClampsAndTakesPreamp_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QByteArray>("preamp");
    QTest::addColumn<QString>("report");
    QTest::addColumn<double>("gain"); // NaN: the channel has no gain
    QTest::newRow("high") << "high" << QByteArray("Preamp: -4.5 dB\n")
                          << "preamp: -4.5 dB -> high gain -4.5 dB\n"
                          << -4.5;
    // The gain is limited to -20..0 dB: 3 dB becomes 0. In the next row two preamp lines add up,
    // -15 - 10 = -25, and are then limited to -20.
    QTest::newRow("low, clamped") << "low" << QByteArray("Preamp: 3 dB\n")
                                  << "preamp: 3.0 dB -> low gain 0.0 dB (clamped to -20..0 dB)\n"
                                  << 0.0;
    QTest::newRow("low, two lines") << "low" << QByteArray("Preamp: -15 dB\nPreamp: -10 dB\n")
                                    << "preamp: -25.0 dB -> low gain -20.0 dB (clamped to "
                                       "-20..0 dB)\n"
                                    << -20.0;
    QTest::newRow("main") << "main" << QByteArray("Preamp: -4.5 dB\n")
                          << "preamp: -4.5 dB not applied: the main channel has a volume, not a "
                             "gain\n"
                          << std::nan("");
    // An empty report means that no preamp line may be printed. The gain in this row is not used:
    // the test then expects the mode's own gain to be kept.
    QTest::newRow("no preamp") << "high" << QByteArray() << QString() << -0.0;
}

void TestMeasureCli::eqImportClampsAndTakesPreamp() {
    QFETCH(QString, channel);
    QFETCH(QByteArray, preamp);
    QFETCH(QString, report);
    QFETCH(double, gain);
    {
        // The inner block closes the file, so that its text is on disk before the program reads
        // it.
        QFile f(Path("clamp.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        // A bandwidth of 2000 octaves is a Q of about 2^-1000, tiny but still above 0 in a double,
        // so it is accepted and raised to 0.1. This holds although 2^2000 itself overflows. The Q
        // of 40 is lowered to 15.
        f.write(preamp + "Filter 1: ON PK Fc 1000 Hz Gain 1 dB BW Oct 2000\n"
                         "Filter 2: ON PK Fc 2000 Hz Gain -6 dB Q 40\n");
    }
    const Run r = Cli({"eq-import", Path("modes.qel"), "--mode", "2", "--channel", channel, "--eq",
                       Path("clamp.txt"), "-o", Path("clamp.qel")});
    QVERIFY2(r.code == 0, r.err.constData());
    const QString out = QString::fromUtf8(r.out);
    // The bands take the speaker's nearest Q and say how far their curves are off.
    const QStringList lines = out.split('\n');
    QVERIFY2(lines[0].startsWith("band 1: 1000 Hz ") && lines[0].contains(" dB Q 0.1, ") &&
                 !lines[0].endsWith("deviation 0.00 dB"),
             qPrintable(out));
    QVERIFY2(lines[1].startsWith("band 2: 2000 Hz ") && lines[1].contains(" dB Q 15.0, ") &&
                 !lines[1].endsWith("deviation 0.00 dB"),
             qPrintable(out));
    // A careless conversion of the huge bandwidth would show up here as infinity or not-a-number
    // in the report.
    QVERIFY(!out.contains("nan") && !out.contains("inf"));
    if (report.isEmpty())
        QVERIFY2(!out.contains("preamp"), qPrintable(out));
    else
        QVERIFY2(out.endsWith(report), qPrintable(out));
    CData got[MODE_COUNT];
    QCOMPARE(LoadModesFile(Path("clamp.qel").toStdString(), got), QEL_LOAD_OK);
    // The main channel has no gain to set, so its volume and both driver gains must be unchanged.
    // The NaN of that row is not compared with anything.
    if (channel == "main") {
        QCOMPARE(got[1].GetVolume(), m_modes[1].GetVolume());
        QCOMPARE(got[1].GetGain(CH_HIGH), m_modes[1].GetGain(CH_HIGH));
        QCOMPARE(got[1].GetGain(CH_LOW), m_modes[1].GetGain(CH_LOW));
    } else {
        const int ch = channel == "high" ? CH_HIGH : CH_LOW;
        const double want = report.isEmpty() ? double(m_modes[1].GetGain(ch)) : gain;
        QCOMPARE(double(got[1].GetGain(ch)), want);
        // 1 - ch picks the other driver channel, which requires CH_HIGH and CH_LOW to be 0 and 1.
        // Its gain must stay untouched.
        QCOMPARE(got[1].GetGain(1 - ch), m_modes[1].GetGain(1 - ch));
    }
}

// Creates a main with a QCoreApplication, so the tests run without a display. The moc file has to
// be included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestMeasureCli)
#include "tst_measurecli.moc"
