/*
 * Runs qel-cli as a child process and judges it from outside, by exit code, standard output and
 * standard error. initTestCase, which Qt Test runs before the other functions, checks the
 * environment and writes the input files into one temporary folder that the tests share. The _data
 * functions build table rows that name those files as "@name"; the matching test fetches a row,
 * turns the names into paths with Paths and hands the arguments to Cli. The tests then match the
 * streams against patterns, compare two runs of the same command, or look for escape bytes in what
 * a terminal received.
 */
#include "clirun.h"
#include "data.h"
#include "measurement.h"
#include "qelfile.h"
#include "textfile.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

// The command line of qel-cli: its syntax, its exit codes, what goes to which stream, and "-" as
// standard input and output.

namespace {

// A failed open skips the write, and a short write counts as failure too. The file closes as f
// goes out of scope, so a program started afterwards finds the content on disk.
bool Write(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestCliLine : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandLines_data();
    void commandLines();
    void spellingsOfOptionsAgree_data();
    void spellingsOfOptionsAgree();
    void standardStreamsActAsFiles_data();
    void standardStreamsActAsFiles();
    void colourOnlyOnATerminalWithoutNoColor_data();
    void colourOnlyOnATerminalWithoutNoColor();

private:
    // "@name" in args becomes the path of name in the test's folder.
    QStringList Paths(QStringList args) const {
        // The list is taken by value, so the caller's row stays as written. The mark counts only
        // at the start of an argument: "@out" becomes a path, while "-" or "--mode=3" passes
        // through unchanged.
        for (QString& a : args)
            if (a.startsWith('@'))
                a = m_dir.filePath(a.mid(1));
        return args;
    }
    // Shared by the tests of this class, so a file that one row leaves behind is still there for
    // the next one.
    QTemporaryDir m_dir;
    CData m_modes[MODE_COUNT];
};

void TestCliLine::initTestCase() {
    // A failure in initTestCase makes Qt Test skip the test functions, so a wrong environment
    // shows up once here and not as a failure in row after row.
    QVERIFY(QFileInfo(qEnvironmentVariable("QEL_CLI")).isExecutable());
    // The --version row builds its expected output from this variable.
    QVERIFY(!qEnvironmentVariable("QEL_VERSION").isEmpty());
    QVERIFY(m_dir.isValid());
    // Gives the modes different settings, so that a command which reads the wrong mode also prints
    // a different result. For m = 2 the volume is 32, the low band gets 120 + 20 = 140 with 4 - 2
    // = 2, and the high band gets 3200.
    for (int m = 0; m < MODE_COUNT; ++m) {
        m_modes[m].SetVolume(30 + m);
        m_modes[m].SetEqBand(CH_LOW, 1, 120 + 10 * uint32_t(m), 4.0f - m, 2.0f);
        m_modes[m].SetEqBand(CH_HIGH, 2, 3000 + 100 * uint32_t(m), -3.0f, 1.5f);
    }
    // Success is an empty string here; comparing with it makes QCOMPARE print the error text on
    // failure.
    QCOMPARE(SaveModesFile(m_dir.filePath("modes.qel").toStdString(), m_modes), std::string());
    FreqResponse r;
    r.freq = LogFrequencyGrid(20.0, 20000.0, 12);
    // One value is pushed per frequency, which keeps r.freq and r.value paired by index. The level
    // swings between 82 and 88 around 85, and the phase argument falls in proportion to f, for
    // example to -20 at 1000.
    for (double f : r.freq)
        r.value.push_back(FromLevelPhase(85.0 + 3.0 * std::sin(std::log(f)), -0.02 * f));
    QCOMPARE(SaveFrdFile(m_dir.filePath("driver.frd").toStdString(), r), std::string());
    QVERIFY(Write(m_dir.filePath("eq.txt"), "Preamp: -2 dB\n"
                                            "Filter 1: ON PK Fc 250 Hz Gain -4 dB Q 2\n"
                                            "Filter 2: ON PK Fc 4000 Hz Gain 2 dB Q 1.2\n"));
    // Readable but not parseable, so the failure comes from the content. The rows feed it in both
    // as a parameter file and as an FRD.
    QVERIFY(Write(m_dir.filePath("garbage"), "not a parameter file"));
    // 204800 bytes, which has to stay above the program's size limit for parameter files, or the
    // "larger than" row would meet a different error.
    QVERIFY(Write(m_dir.filePath("huge"), QByteArray(200 * 1024, 'x')));
}

// The rows fall into two groups: exit code 0 with the text on standard output and a silent
// standard error, or exit code 2 with a silent standard output and the message on standard error.
// The values of a row must follow the order of the columns added here.
void TestCliLine::commandLines_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("stdinFile"); // "@name", or empty for no input
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("out"); // patterns the whole stream must match
    QTest::addColumn<QString>("err");
    const QString none = "";
    // Escaped because a version contains dots, and a bare dot in a pattern would accept any
    // character in its place.
    const QString version = QRegularExpression::escape(qEnvironmentVariable("QEL_VERSION"));
    // The tail of a usage error: optional further text, then the hint as the very last line. Rows
    // for unreadable or malformed files leave it out of their pattern, although they also expect
    // code 2.
    const QString usage = "(.*\\n)?Try 'qel-cli --help'\\.\\n";

    // A dot matches newlines too in these patterns, so ".*" skips whole lines while the named
    // parts must still appear in this order.
    QTest::newRow("--help") << QStringList{"--help"} << none << 0
                            << "qel-cli: .*\\n  --lang CODE .*\\nExit codes: .*\\n3 download: .*"
                            << none;
    QTest::newRow("-h") << QStringList{"-h"} << none << 0 << "qel-cli: .*\\n  --lang CODE .*"
                        << none;
    QTest::newRow("help of a command") << QStringList{"download", "--help"} << none << 0
                                       << "Usage: qel-cli download .*\\nExit codes: 0 .*; 1 .*; "
                                          "2 .*; 3 the modes were stored.*"
                                       << none;
    // The help request wins even after a complete set of arguments; no report is printed.
    QTest::newRow("-h after a command's arguments")
        << QStringList{"report", "@modes.qel", "-h"} << none << 0 << "Usage: qel-cli report .*"
        << none;
    QTest::newRow("help COMMAND") << QStringList{"help", "eq-export"} << none << 0
                                  << "Usage: qel-cli eq-export .*" << none;
    QTest::newRow("--version") << QStringList{"--version"} << none << 0 << version + "\\n"
                               << none;
    QTest::newRow("no command") << QStringList{} << none << 2 << none
                                << "qel-cli: no command given\\n" + usage;
    // The unknown command is reported ahead of the option "--x" that follows it.
    QTest::newRow("unknown command") << QStringList{"frobnicate", "--x"} << none << 2 << none
                                     << "qel-cli: unknown command 'frobnicate'\\n" + usage;
    // Ahead of the command the message carries no command name; the next row, with the option
    // after "report", expects "report:" in it.
    QTest::newRow("unknown option before the command")
        << QStringList{"--frobnicate", "report", "@modes.qel"} << none << 2 << none
        << "qel-cli: unknown option '--frobnicate'\\n" + usage;
    // The message names the option without its "=1".
    QTest::newRow("unknown option of a command")
        << QStringList{"report", "@modes.qel", "--frobnicate=1"} << none << 2 << none
        << "qel-cli: report: unknown option '--frobnicate'\\n" + usage;
    QTest::newRow("unknown short option")
        << QStringList{"new", "-x", "-o", "@never.qel"} << none << 2 << none
        << "qel-cli: new: unknown option '-x'\\n" + usage;
    QTest::newRow("missing value of a short option") << QStringList{"new", "-o"} << none << 2
                                                     << none << ".*'-o'.*\\n" + usage;
    // The arguments are otherwise complete, so the missing value at the end is what the run has to
    // fail on.
    QTest::newRow("missing value of a long option")
        << QStringList{"eq-export", "@modes.qel", "--mode", "1", "-o", "-", "--channel"} << none
        << 2 << none << ".*'--channel'.*\\n" + usage;
    // A request for help does not excuse a broken option elsewhere on the line.
    QTest::newRow("missing language") << QStringList{"--help", "--lang"} << none << 2 << none
                                      << ".*'--lang'.*\\n" + usage;
    QTest::newRow("switch with a value") << QStringList{"units", "--csv=yes"} << none << 2
                                         << none << ".*'--csv'.*\\n" + usage;
    // Mixes the two spellings to show that they count as the same option. A repeated --lang, in
    // contrast, is accepted in spellingsOfOptionsAgree.
    QTest::newRow("value option given twice")
        << QStringList{"send", "@modes.qel", "--mode", "1", "--mode=2"} << none << 2 << none
        << "qel-cli: send: --mode is given twice\\n" + usage;
    // After "--" the word "--help" is a file name, so the run fails on reading that file and
    // prints no help.
    QTest::newRow("-- ends the options")
        << QStringList{"report", "--", "--help"} << none << 2 << none
        << "qel-cli: --help: cannot be read.*\\n";
    // Standard input can be consumed once, so two arguments that both ask for it are a usage
    // error. The input supplied is a valid parameter file, which keeps bad content from being the
    // cause.
    QTest::newRow("standard input for two files")
        << QStringList{"predict", "-",  "--mode", "1", "--high", "-",
                       "--low",   "@driver.frd", "-o", "-"}
        << "@modes.qel" << 2 << none << ".*standard input.*\\n" + usage;
    QTest::newRow("standard input that is no parameter file")
        << QStringList{"report", "-"} << "@garbage" << 2 << none
        << "qel-cli: standard input: .+\\n";
    QTest::newRow("standard input larger than a parameter file")
        << QStringList{"report", "-"} << "@huge" << 2 << none
        << "qel-cli: standard input: cannot be read \\(larger than .*\\)\\n";
    QTest::newRow("no FRD on standard input")
        << QStringList{"curve", "@modes.qel", "--mode", "1", "--channel", "low",
                       "--measurement", "-", "-o", "-"}
        << "@garbage" << 2 << none << "qel-cli: standard input: .+\\n";
}

void TestCliLine::commandLines() {
    QFETCH(QStringList, args);
    QFETCH(QString, stdinFile);
    QFETCH(int, code);
    QFETCH(QString, out);
    QFETCH(QString, err);
    // The single name is wrapped in a list so that Paths can expand it like an argument; one
    // element goes in, so first() has one to return.
    const Run r = Cli(Paths(args), Paths({stdinFile}).first());
    QCOMPARE(r.code, code);
    // Anchors a pattern to the entire stream. The group keeps an alternation inside the anchors,
    // and \z, unlike $, does not tolerate an extra trailing newline.
    const auto whole = [](const QString& pattern) {
        return QRegularExpression("\\A(?:" + pattern + ")\\z",
                                  QRegularExpression::DotMatchesEverythingOption);
    };
    QVERIFY2(whole(out).match(QString::fromUtf8(r.out)).hasMatch(), r.out.constData());
    QVERIFY2(whole(err).match(QString::fromUtf8(r.err)).hasMatch(), r.err.constData());
}

// Each reference must give --mode and its value as separate arguments, because the test finds and
// replaces that value.
void TestCliLine::spellingsOfOptionsAgree_data() {
    QTest::addColumn<QStringList>("reference");
    QTest::addColumn<QStringList>("spelling");
    const QStringList curve = {"curve", "@modes.qel", "--mode", "3", "--channel", "low",
                               "-o", "-"};
    QTest::newRow("--opt=value") << curve
                                 << QStringList{"curve", "@modes.qel", "--mode=3",
                                                "--channel=low", "--output=-"};
    QTest::newRow("-ovalue, options first")
        << curve << QStringList{"curve", "--channel", "low", "--mode", "3", "-o-", "@modes.qel"};
    // The language is given twice and -q is added, yet the curve must stay the same byte for byte:
    // neither may affect the data.
    QTest::newRow("common options before and after the command")
        << curve << QStringList{"-q", "--lang=en", "curve", "@modes.qel", "--mode", "3",
                                "--channel", "low", "--output", "-", "--lang", "zh"};
    QTest::newRow("-- before the file")
        << curve
        << QStringList{"curve", "--mode", "3", "--channel", "low", "-o", "-", "--", "@modes.qel"};
    const QStringList eq = {"eq-export", "@modes.qel", "--mode", "2", "--channel", "high",
                            "-o", "-"};
    QTest::newRow("eq-export --opt=value")
        << eq << QStringList{"eq-export", "--output=-", "--channel=high", "--mode=2",
                             "@modes.qel"};
}

void TestCliLine::spellingsOfOptionsAgree() {
    QFETCH(QStringList, reference);
    QFETCH(QStringList, spelling);
    const Run want = Cli(Paths(reference));
    QCOMPARE(want.code, 0);
    // Two empty outputs would also be equal, so the reference has to print something.
    QVERIFY(!want.out.isEmpty());
    const Run got = Cli(Paths(spelling));
    QVERIFY2(got.code == 0, got.err.constData());
    QCOMPARE(got.out, want.out);
    // The values were read: another mode gives another result.
    QStringList other = reference;
    // Relies on "--mode" standing alone in the reference. With "--mode=3" indexOf would return -1,
    // and "5" would overwrite the command at index 0. The references use modes 3 and 2, so 5 is a
    // real change.
    other[other.indexOf("--mode") + 1] = "5";
    QVERIFY(Cli(Paths(other)).out != want.out);
}

void TestCliLine::standardStreamsActAsFiles_data() {
    // The same command once with files and once with "-": its result through a file ("@out")
    // or standard output, then through standard output alone.
    QTest::addColumn<QStringList>("withFiles");
    QTest::addColumn<QStringList>("withStreams");
    QTest::addColumn<QString>("stdinFile");
    QTest::newRow("new -o -") << QStringList{"new", "-o", "@out"} << QStringList{"new", "-o", "-"}
                              << QString();
    QTest::newRow("report of standard input")
        << QStringList{"report", "@modes.qel"} << QStringList{"report", "-"} << "@modes.qel";
    QTest::newRow("curve of an FRD on standard input")
        << QStringList{"curve",         "@modes.qel",  "--mode", "2",   "--channel", "high",
                       "--measurement", "@driver.frd", "-o",     "@out"}
        << QStringList{"curve",         "@modes.qel", "--mode", "2", "--channel", "high",
                       "--measurement", "-",          "-o",     "-"}
        << "@driver.frd";
    // The same driver serves both ways, but --low keeps the file because one argument at most may
    // read standard input.
    QTest::newRow("predict with a driver on standard input")
        << QStringList{"predict", "@modes.qel",  "--mode", "1",   "--high", "@driver.frd",
                       "--low",   "@driver.frd", "-o",     "@out"}
        << QStringList{"predict", "@modes.qel",  "--mode", "1", "--high", "-",
                       "--low",   "@driver.frd", "-o",     "-"}
        << "@driver.frd";
    QTest::newRow("eq-export of a parameter file on standard input")
        << QStringList{"eq-export", "@modes.qel", "--mode", "4", "--channel", "low", "-o", "@out"}
        << QStringList{"eq-export", "-", "--mode", "4", "--channel", "low", "-o", "-"}
        << "@modes.qel";
    QTest::newRow("eq-import of EQ text on standard input")
        << QStringList{"eq-import", "@modes.qel", "--mode", "2", "--channel", "high",
                       "--eq",      "@eq.txt",    "-o",     "@out"}
        << QStringList{"eq-import", "@modes.qel", "--mode", "2", "--channel", "high",
                       "--eq",      "-",          "-o",     "-"}
        << "@eq.txt";
}

void TestCliLine::standardStreamsActAsFiles() {
    QFETCH(QStringList, withFiles);
    QFETCH(QStringList, withStreams);
    QFETCH(QString, stdinFile);
    const QString out = m_dir.filePath("out");
    // Clears what an earlier row left, which could otherwise pass for this run's result.
    QFile::remove(out);
    const Run a = Cli(Paths(withFiles));
    QVERIFY2(a.code == 0, a.err.constData());
    const QByteArray want = withFiles.contains("@out") ? ReadAll(out) : a.out;
    QVERIFY(!want.isEmpty());
    // Removed again so that its absence after the second run proves that the run with streams
    // wrote no such file.
    QFile::remove(out);

    const Run b = Cli(Paths(withStreams), Paths({stdinFile}).first());
    QVERIFY2(b.code == 0, b.err.constData());
    QCOMPARE(b.out, want); // nothing but the result
    QVERIFY(!QFile::exists(out));
    // "-" must be taken as a stream and not as a file name within the folder.
    QVERIFY(!QFile::exists(QDir(m_dir.path()).filePath("-")));
    // What the file run reported beside its file now goes to standard error, and -q drops it.
    if (withFiles.contains("@out") && !a.out.isEmpty()) {
        // Copied first because replace() changes the array in place and a is const. The two
        // messages may differ just in the target: the path of "out" in one, "standard output" in
        // the other.
        QCOMPARE(b.err, QByteArray(a.out).replace(out.toUtf8(), "standard output"));
        // A new process needs its standard input supplied again.
        const Run quiet = Cli(Paths(QStringList{"-q"} + withStreams), Paths({stdinFile}).first());
        QCOMPARE(quiet.out, want);
        QCOMPARE(quiet.err, QByteArray());
    }
}

void TestCliLine::colourOnlyOnATerminalWithoutNoColor_data() {
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("noColor"); // "-": unset
    QTest::addColumn<bool>("colour");
    QTest::newRow("terminal") << true << "-" << true;
    QTest::newRow("terminal, NO_COLOR=1") << true << "1" << false;
    // A variable that is set but empty counts as not set, so colour stays on.
    QTest::newRow("terminal, NO_COLOR set but empty") << true << "" << true;
    QTest::newRow("pipe") << false << "-" << false;
    QTest::newRow("pipe, NO_COLOR=1") << false << "1" << false;
}

void TestCliLine::colourOnlyOnATerminalWithoutNoColor() {
    QFETCH(bool, terminal);
    QFETCH(QString, noColor);
    QFETCH(bool, colour);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Drops a setting inherited from the shell that runs the tests; otherwise the "-" rows would
    // depend on it.
    env.remove("NO_COLOR");
    if (noColor != "-")
        env.insert("NO_COLOR", noColor);
    // The search's closing line is coloured: no speaker on a port that cannot exist.
    const QStringList args = {"probe", "--port", "/dev/qel-missing"};
    QByteArray err;
    if (terminal) {
        // A pseudo-terminal: the program writes to the slave side, and the test reads the same
        // bytes from the master side.
        int master = -1, slave = -1;
        char name[256] = {};
        QCOMPARE(openpty(&master, &slave, name, nullptr, nullptr), 0);
        QProcess p;
        p.setProcessEnvironment(env);
        // Only standard error goes to the terminal, opened by its path; standard output remains a
        // pipe. The colour expected in the first row therefore depends on standard error alone.
        p.setStandardErrorFile(QString::fromLocal8Bit(name));
        p.start(qEnvironmentVariable("QEL_CLI"), args);
        // The master is read after the program ends, so its output has to fit into the terminal's
        // buffer.
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitCode(), 1);
        QVERIFY(p.readAllStandardOutput().isEmpty());
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        char buf[4096];
        ssize_t n;
        // This process still holds the slave open, so no end of file arrives. The non-blocking
        // mode set above makes read() return -1 once the buffer is drained; a blocking read would
        // wait forever.
        while ((n = ::read(master, buf, sizeof buf)) > 0)
            err.append(buf, int(n));
        ::close(slave);
        ::close(master);
    } else {
        const Run r = Cli(args, QString(), env);
        QCOMPARE(r.code, 1);
        QVERIFY(r.out.isEmpty());
        err = r.err;
    }
    // Without this, an empty stream would pass the rows that expect no colour.
    QVERIFY2(err.contains("/dev/qel-missing"), err.constData());
    // Escape (octal 33) is the byte that begins a terminal colour sequence, so its presence alone
    // decides.
    QCOMPARE(err.contains('\033'), colour);
}

QTEST_GUILESS_MAIN(TestCliLine)
#include "tst_cliline.moc"
