/*
 * Runs the built command-line program as a separate process and checks what a user or a script
 * sees: exit code, standard output, standard error, the files written and the records in the unit
 * log. Device commands talk to a CVirtualSpeaker through its device path, so a test can compare
 * what the program reported with the frames and modes the speaker holds. Expected files and
 * reports are built in-process with the same CData functions and then compared with the program's
 * output. Exit code 1 stands for a device failure, 2 for bad usage, unusable input or refused
 * values, and 3 for stored modes whose record was lost.
 */
#include "data.h"
#include "qelfile.h"
#include "ranges.h"
#include "rawmodes.h"
#include "virtualspeaker.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QRegularExpression>

#include <QTemporaryDir>
#include <QtTest>
#include <limits>
#include <memory>

#include <sys/stat.h>

namespace {

// The code is -1 when the process did not start or finish in time. No test expects that value, so
// such a run fails the first comparison of its exit code.
struct Run {
    int code;
    QByteArray out;
    QByteArray err;
};

// Starts the program named by the environment variable QEL_CLI and blocks until it ends. An empty
// env means the child inherits the test's environment. The wait does not run the test's event
// loop, so a virtual speaker has to answer without it.
Run Cli(const QStringList& args, const QProcessEnvironment& env = {}) {
    QProcess p;
    if (!env.isEmpty())
        p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("QEL_CLI"), args);
    // This is also false when the program could not be started, for example when QEL_CLI names
    // nothing. On a time-out the destructor of p kills the child, so no process is left holding
    // the speaker's port.
    if (!p.waitForFinished(30000))
        return {-1, {}, "did not finish"};
    // Both streams are read only after the process has ended; QProcess buffers them during the
    // wait, so a long report cannot block the child on a full pipe.
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

// Qt Test calls the private slots in the order of declaration. A slot named like another one plus
// _data fills the table for it, and the test then runs once per row and reads its row with QFETCH.
// A new test needs its declaration here, or it is not run.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void newWritesDefaultFile();
    void reportIsClipboardText();
    void usageErrors_data();
    void usageErrors();
    void loaderFailuresNameFileAndMessage();
    void helpForEveryCommand();
    void englishHasNoChineseText();
    void languageFollowsTheSystemLocale();
    void portsListsGivenPorts();
    void probeFindsSpeaker();
    void probeWithoutSpeakerFails();
    void downloadWritesChosenModes();
    void downloadWithoutSpeakerFails();
    void uploadWritesOnlyWhenAllReadsSucceed();
    void sendCountsAcknowledgedFrames();
    void oscSendsFramesInOrder();
    void deviceCommandUsageErrors_data();
    void deviceCommandUsageErrors();
    void verifiedDownloadNamesWhatTheSpeakerStored();
    void everyDownloadLeavesOneRecord();
    void stationNamesReachNoTerminalOrSpreadsheet();
    void defaultLogLivesInTheDataFolder();
    void limitsRefusedWriteNothing_data();
    void limitsRefusedWriteNothing();
    void unitLogUsageErrors_data();
    void unitLogUsageErrors();
    void failedWriteToStandardOutputFails();
    void unreadableFilesNameTheFileAndChangeNothing_data();
    void unreadableFilesNameTheFileAndChangeNothing();
    void outOfRangeValuesAreRefusedBeforeConnecting_data();
    void outOfRangeValuesAreRefusedBeforeConnecting();
    void clampSendsClampedValues();
    void oscFailsWhenNothingAnswers();
    void downloadEndsWithWhereAndWhyItFailed_data();
    void downloadEndsWithWhereAndWhyItFailed();
    void recordKeptNowhereExitsThree_data();
    void recordKeptNowhereExitsThree();
    void downloadReadsStandardInput();

private:
    // One folder for the whole run, removed with the object. Tests share it, so each uses its own
    // file names, and a test that expects a file to be absent needs a name that no other test
    // writes. Tests that count log records per row make a QTemporaryDir of their own instead.
    QTemporaryDir m_dir;
};

// Qt Test runs this slot first and skips the other tests when it fails, so a wrong QEL_CLI shows
// up as one clear failure here instead of a time-out in each test.
void TestCli::initTestCase() {
    QVERIFY(QFileInfo(qEnvironmentVariable("QEL_CLI")).isExecutable());
    QVERIFY(m_dir.isValid());
}

void TestCli::newWritesDefaultFile() {
    const QString path = m_dir.filePath("new.qel");
    Run r = Cli({"new", "-o", path});
    QCOMPARE(r.code, 0);
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The size is pinned as a number because the comparison below uses SerializeModes on the
    // expected side: a change of the format there would alter both sides alike and go unnoticed.
    QCOMPARE(bytes.size(), 1313);
    CData modes[MODE_COUNT];
    const std::vector<uint8_t> want = SerializeModes(modes);
    QCOMPARE(bytes, QByteArray(reinterpret_cast<const char*>(want.data()), int(want.size())));
}

// Volume and limiter are changed in two different modes, so a report that ignored the file and
// printed defaults would not match. The bytes must equal BuildModesReport exactly, with CR LF line
// ends and without a closing NUL, which a text meant for the clipboard could carry.
void TestCli::reportIsClipboardText() {
    CData modes[MODE_COUNT];
    modes[2].SetVolume(21);
    modes[3].SetLimiterOff(CH_LOW, 1);
    const QString path = m_dir.filePath("report.qel");
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    Run r = Cli({"report", path});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray::fromStdString(BuildModesReport(modes)));
    QVERIFY(r.out.startsWith("Mode 1:\r\n"));
    QVERIFY(!r.out.endsWith('\0'));
    QVERIFY(r.err.isEmpty());
}

// The last two rows are well-formed commands whose path cannot be used. They share exit code 2
// with the malformed ones, so a script can tell them from a device failure, which gives 1.
void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("new without -o") << QStringList{"new"};
    QTest::newRow("report without file") << QStringList{"report"};
    QTest::newRow("report missing file") << QStringList{"report", "/no/such/file.qel"};
    QTest::newRow("new into missing folder") << QStringList{"new", "-o", "/no/such/dir/x.qel"};
}

// Standard output must stay empty, so that a script which captures it does not take an error text
// for a result.
void TestCli::usageErrors() {
    QFETCH(QStringList, args);
    Run r = Cli(args);
    QCOMPARE(r.code, 2);
    QVERIFY(!r.err.isEmpty());
    QVERIFY(r.out.isEmpty());
}

void TestCli::loaderFailuresNameFileAndMessage() {
    CData modes[MODE_COUNT];
    std::vector<uint8_t> b = SerializeModes(modes);
    // Changes one byte of an otherwise valid file, at index 3. The length stays right, so the
    // loader gets as far as its version check and gives that message instead of a more general
    // one.
    b[3] = '9';
    const QString path = m_dir.filePath("badversion.qel");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
    f.close();
    Run r = Cli({"report", path});
    QCOMPARE(r.code, 2);
    const QString err = QString::fromUtf8(r.err);
    QVERIFY2(err.contains(path) && err.contains(QString::fromUtf8("文件版本错误!")),
             qPrintable(err));
}

// Checks two levels: the general help has to mention each listed command, and the command's own
// help has to start with its usage line and exit with 0 although its required arguments are
// missing.
void TestCli::helpForEveryCommand() {
    Run r = Cli({"--help"});
    QCOMPARE(r.code, 0);
    for (const char* c :
         {"new", "report", "ports", "probe", "download", "upload", "send", "osc", "units"}) {
        QVERIFY(r.out.contains(c));
        Run h = Cli({c, "--help"});
        QCOMPARE(h.code, 0);
        QVERIFY(h.out.startsWith(QByteArray("Usage: qel-cli ") + c));
    }
}

namespace {

// Looks for CJK punctuation, the common ideographs and the full-width forms. The punctuation
// ranges matter because a translated sentence can still end in a full-width comma or stop after
// its words have become English.
bool HasChinese(const QByteArray& bytes) {
    static const QRegularExpression cjk(
        QStringLiteral("[\\x{3000}-\\x{303f}\\x{4e00}-\\x{9fff}\\x{ff00}-\\x{ffef}]"));
    return QString::fromUtf8(bytes).contains(cjk);
}

} // namespace

void TestCli::englishHasNoChineseText() {
    Run help = Cli({"--lang", "en", "--help"});
    QCOMPARE(help.code, 0);
    QCOMPARE(help.out, Cli({"--help"}).out); // the help is English already
    QVERIFY(!HasChinese(help.out + help.err));

    // The port does not exist, so the run gets through the opening and reading messages and fails
    // with 1 without needing a speaker. The same arguments are then run in both languages.
    const QString out = m_dir.filePath("lang-upload.qel");
    const QStringList upload = {"upload", "--mode", "1", "-o", out, "--port", "/nonexistent/tty"};
    Run r = Cli(QStringList{"--lang", "en"} + upload);
    QCOMPARE(r.code, 1);
    QVERIFY2(!HasChinese(r.out + r.err), r.out + r.err);
    QVERIFY2(r.err.contains("Port /nonexistent/tty cannot be opened.\n"), r.err);
    QVERIFY2(r.err.endsWith("\nReading Mode 1 failed.\n"), r.err);
    QCOMPARE(r.out, QByteArray());
    // The same run in the default language, as before.
    r = Cli(upload);
    QVERIFY2(r.err.contains("打开串口:/nonexistent/tty失败.\n"), r.err);
    QVERIFY2(r.err.endsWith("\n读取Mode 1 失败.\n"), r.err);
    QCOMPARE(r.out, QByteArray());

    const QString damaged = m_dir.filePath("lang-damaged.qel");
    QFile f(damaged);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("not a parameter file");
    f.close();
    // The language option is accepted after the command and in the form with an equals sign too,
    // while the runs above put it first as two arguments.
    r = Cli({"report", damaged, "--lang=en"});
    QCOMPARE(r.code, 2);
    QVERIFY2(!HasChinese(r.err) && r.err.contains(damaged.toUtf8()), r.err);
    // The same failure without the option must give another text. Without this check, a loader
    // message that was English in both languages would pass as translated.
    QVERIFY(Cli({"report", damaged}).err != r.err);

    // An unknown language and an option without its value are usage errors even when help is asked
    // for, so help does not hide a mistyped option.
    QCOMPARE(Cli({"--lang", "fr", "--help"}).code, 2);
    QCOMPARE(Cli({"--help", "--lang"}).code, 2);
}

// Without --lang the locale chooses the language, so the tests here that expect Chinese texts from
// such runs need an environment whose locale does not select English.
void TestCli::languageFollowsTheSystemLocale() {
    QProcessEnvironment english = QProcessEnvironment::systemEnvironment();
    // LC_ALL takes precedence over LANG, so setting LANG alone would have no effect on a machine
    // where LC_ALL is already set.
    english.insert("LC_ALL", "en_US.UTF-8");
    english.insert("LANG", "en_US.UTF-8");
    const QStringList upload = {"upload", "-o", m_dir.filePath("lang-locale.qel"), "--port",
                                "/nonexistent/tty"};
    Run r = Cli(upload, english);
    QVERIFY2(r.err.contains("\nReading Mode 1 failed.\n") && !HasChinese(r.err), r.err);
    // The environment is still English here, so a Chinese message proves that the option wins over
    // the locale.
    r = Cli(QStringList{"--lang", "zh"} + upload, english);
    QVERIFY2(r.err.contains("\n读取Mode 1 失败.\n"), r.err);
}

void TestCli::portsListsGivenPorts() {
    Run r = Cli({"ports", "--port", "/dev/b", "--port", "/dev/a"});
    QCOMPARE(r.code, 0);
    // The ports come out in the order given, b before a. A sorted list would fail here, and the
    // order matters because probe tries the ports one after the other.
    QCOMPARE(r.out, QByteArray("/dev/b\n/dev/a\n"));
    QCOMPARE(Cli({"ports", "--port"}).code, 2);
}

void TestCli::probeFindsSpeaker() {
    SpeakerOptions o;
    o.pacing = false;
    CVirtualSpeaker speaker(o);
    QVERIFY(speaker.Start());
    const QString path = QString::fromStdString(speaker.DevicePath());
    // The first port cannot be opened, so the run has to go on to the second. That gives two lines
    // for the missing port (trying, failed) and three for the working one (trying, opened,
    // connected).
    Run r = Cli({"probe", "--port", "/dev/qel-missing", "--port", path});
    QCOMPARE(r.code, 0);
    // Standard output holds the port alone, for PORT=$(qel-cli probe); the steps go to
    // standard error.
    QCOMPARE(r.out, path.toUtf8() + "\n");
    const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines,
             QStringList({"尝试打开串口:/dev/qel-missing.", "打开串口:/dev/qel-missing失败.",
                          "尝试打开串口:" + path + ".", "打开串口:" + path + "成功,尝试连接.",
                          "串口:" + path + "连接成功."}));
    // Quiet: the port and nothing else.
    r = Cli({"-q", "probe", "--port", "/dev/qel-missing", "--port", path});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, path.toUtf8() + "\n");
    QCOMPARE(r.err, QByteArray());
}

// Standard output stays empty on failure, so a shell variable filled from the command is empty too
// and cannot hold part of an error message.
void TestCli::probeWithoutSpeakerFails() {
    Run r = Cli({"probe", "--port", "/dev/qel-missing"});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY(QString::fromUtf8(r.err).endsWith("没有发现可用的串口,请检查.\n"));
    // Quiet keeps the error.
    r = Cli({"probe", "--port", "/dev/qel-missing", "--quiet"});
    QCOMPARE(r.code, 1);
    QCOMPARE(QString::fromUtf8(r.err), QString("没有发现可用的串口,请检查.\n"));
}

namespace {

// Takes the options by value, because pacing is turned off whatever the caller set. A failed start
// ends the program with qFatal: QVERIFY contains a plain return and so cannot be used in a
// function that returns a value.
std::unique_ptr<CVirtualSpeaker> Speaker(SpeakerOptions o = SpeakerOptions()) {
    o.pacing = false;
    auto s = std::make_unique<CVirtualSpeaker>(o);
    if (!s->Start())
        qFatal("virtual speaker did not start");
    return s;
}

// Ask for the path at each run instead of keeping it: a test may start the speaker again after an
// unplug, and the path is then read afresh.
QString Path(const std::unique_ptr<CVirtualSpeaker>& s) {
    return QString::fromStdString(s->DevicePath());
}

// Five distinct modes saved to path.
void SaveDistinct(const QString& path, CData modes[MODE_COUNT]) {
    // Mode index i gets volume 20 + i and its own equalizer band at 2000 + 100 * i. Index 2, which
    // the program calls Mode 3, thus has volume 22 and band 2 at 2200. A mode sent to the wrong
    // place or mixed with a neighbour therefore shows in its report.
    for (int i = 0; i < MODE_COUNT; ++i) {
        modes[i].SetVolume(20 + i);
        modes[i].SetEqBand(CH_HIGH, i, 2000 + 100 * uint32_t(i), -2.0f, 3.0f);
    }
    // On a failure QCOMPARE returns from this helper only. The test is marked as failed, but the
    // caller goes on to its next line.
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
}

} // namespace

void TestCli::downloadWritesChosenModes() {
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("dl.qel");
    SaveDistinct(file, modes);
    Run r = Cli({"download", file, "--modes", "2,4", "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray());
    const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.at(3), QString("开始下载..."));
    QCOMPARE(lines.at(4), QString("下载模式 2."));
    QVERIFY(lines.contains("保存Mode 2 完成."));
    QVERIFY(lines.contains("保存Mode 4 完成."));
    QCOMPARE(lines.mid(lines.size() - 2), QStringList({"结束下载.", "下载完成,下载成功."}));
    // The sum is three connection lines, one start line, 29 lines for each of the two modes and
    // two closing lines, 64 in all. A step added to or removed from the download changes the 29.
    QCOMPARE(lines.size(), 3 + 1 + 2 * 29 + 2);
    // One probe and 28 frames for each of the two modes, one more per mode than the 27 that send
    // needs to set the working values.
    QCOMPARE(sp->FrameCount(), 1 + 56);
    QCOMPARE(sp->Stored(1).BuildReport(), modes[1].BuildReport());
    QCOMPARE(sp->Stored(3).BuildReport(), modes[3].BuildReport());
    // Mode 1 was not chosen and must still hold the defaults. The quiet run below then stores it,
    // which also shows that the same speaker accepts a second connection.
    QCOMPARE(sp->Stored(0).BuildReport(), CData().BuildReport());
    // Quiet: the result line alone.
    r = Cli({"download", file, "--modes", "1", "-q", "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray());
    QCOMPARE(QString::fromUtf8(r.err), QString("下载完成,下载成功.\n"));
    QCOMPARE(sp->Stored(0).BuildReport(), modes[0].BuildReport());
}

// Covers two ways of getting no answer. A silent speaker has a port that opens but does not reply,
// so the failure is at connect; one that stops later fails during the transfer and gives the
// time-out text.
void TestCli::downloadWithoutSpeakerFails() {
    SpeakerOptions o;
    o.silent = true;
    auto sp = Speaker(o);
    const QString file = m_dir.filePath("dl-silent.qel");
    CData modes[MODE_COUNT];
    SaveDistinct(file, modes);
    Run r = Cli({"download", file, "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(QString::fromUtf8(r.err).endsWith(
                 "所有串口均不能正常连接,请检查.\n很遗憾,下载失败,请重试.\n"
                 "qel-cli: download failed at connect: no speaker answered\n"),
             r.err.constData());
    // Times out while sending: the time-out text.
    sp->SetSilent(false);
    // Five answered frames cover the probe and the first steps of Mode 1, so the connection
    // succeeds and the silence falls in the middle of a mode.
    sp->SetDieAfter(5);
    r = Cli({"download", file, "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    QVERIFY2(QString::fromUtf8(r.err).contains("Low Inverse\n结束下载.\n下载超时,下载失败.\n"),
             r.err.constData());
}

void TestCli::uploadWritesOnlyWhenAllReadsSucceed() {
    SpeakerOptions o;
    // The index counts from 0, so the read that fails is the one the messages call Mode 3. Modes 1
    // and 2 are read before it, which makes the missing output file meaningful: a partial result
    // is not saved.
    o.failRead = 2;
    auto sp = Speaker(o);
    CData stored;
    stored.SetVolume(5);
    sp->SetStored(1, stored);
    const QString out = m_dir.filePath("up.qel");
    Run r = Cli({"upload", "--mode", "all", "-o", out, "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QVERIFY(QString::fromUtf8(r.err).contains("读取Mode 3 失败."));
    QVERIFY(!QFile::exists(out));

    CData base[MODE_COUNT];
    const QString baseFile = m_dir.filePath("base.qel");
    SaveDistinct(baseFile, base);
    // A parameter file holds all the modes, so an upload of one mode takes the others from the
    // base file. Only index 1 may differ from it afterwards. The speaker still fails reads of Mode
    // 3, which this run does not ask for.
    r = Cli({"upload", "--mode", "2", "--base", baseFile, "-o", out, "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    QVERIFY(QString::fromUtf8(r.err).contains("读取Mode 2 OK."));
    CData got[MODE_COUNT];
    QCOMPARE(LoadModesFile(out.toStdString(), got), int(QEL_LOAD_OK));
    QCOMPARE(got[1].BuildReport(), stored.BuildReport());
    for (int i : {0, 2, 3, 4})
        QCOMPARE(got[i].BuildReport(), base[i].BuildReport());
}

void TestCli::sendCountsAcknowledgedFrames() {
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("send.qel");
    SaveDistinct(file, modes);
    Run r = Cli({"send", file, "--mode", "3", "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("27 of 27 frames acknowledged\n"));
    // Send changes the working values, so the comparison is with Working and not with Stored,
    // which the download tests use.
    QCOMPARE(sp->Working().BuildReport(), modes[2].BuildReport());
    // A speaker that refuses every frame still answers, so this is a different failure from
    // silence; it must end with 1 as well.
    sp->SetNak(true);
    r = Cli({"send", file, "--mode", "3", "--port", Path(sp)});
    QCOMPARE(r.code, 1);
}

void TestCli::oscSendsFramesInOrder() {
    auto sp = Speaker();
    Run r = Cli({"osc", "--noise", "--freq", "440", "--level", "-12", "--on", "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    // The program may exit before the speaker has counted the last frame, so the test waits for
    // all five before it takes the list.
    QVERIFY(sp->WaitForFrames(5, 2000));
    const auto frames = sp->ReceivedFrames();
    QCOMPARE(int(frames.size()), 5);
    auto hex = [](const std::vector<uint8_t>& f) {
        return QByteArray(reinterpret_cast<const char*>(f.data()), int(f.size()))
            .toHex(' ')
            .toUpper();
    };
    // Frame 0 is the probe and is left out of the comparison. In frame 2 the frequency 440 is
    // 0x1B8 and appears low byte first as B8 01 00 00. In frame 3 the level -12 is the float
    // 0xC1400000 and appears as 00 00 40 C1.
    QCOMPARE(hex(frames[1]), QByteArray("5A 5A 04 11 10 04 01 D9"));
    QCOMPARE(hex(frames[2]), QByteArray("5A 5A 07 11 10 03 B8 01 00 00 22"));
    QCOMPARE(hex(frames[3]), QByteArray("5A 5A 07 11 10 02 00 00 40 C1 DB"));
    QCOMPARE(hex(frames[4]), QByteArray("5A 5A 04 11 10 01 00 DD"));
    QCOMPARE(sp->Oscillator().frequency, 440);
}

// Modes are numbered from 1 to 5 on the command line, so 0 and 6 are the nearest wrong values. The
// list 2,6 also shows that one bad entry refuses the whole list and the good one is not sent
// alone.
void TestCli::deviceCommandUsageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("download bad mode") << QStringList{"download", "x.qel", "--modes", "2,6"};
    QTest::newRow("download no file") << QStringList{"download"};
    QTest::newRow("upload no output") << QStringList{"upload", "--mode", "1"};
    QTest::newRow("upload bad mode") << QStringList{"upload", "--mode", "0", "-o", "x.qel"};
    QTest::newRow("send no mode") << QStringList{"send", "x.qel"};
    QTest::newRow("osc nothing") << QStringList{"osc"};
    QTest::newRow("osc freq out of range") << QStringList{"osc", "--freq", "20001"};
    QTest::newRow("osc level not a number") << QStringList{"osc", "--level", "loud"};
    QTest::newRow("download missing file") << QStringList{"download", "/no/such.qel"};
}

void TestCli::deviceCommandUsageErrors() {
    QFETCH(QStringList, args);
    // The port cannot be opened. A run that tried to connect before checking its arguments would
    // end with 1, so the expected 2 shows that the check comes first.
    Run r = Cli(args << "--port"
                     << "/dev/qel-missing");
    QCOMPARE(r.code, 2);
    QVERIFY(!r.err.isEmpty());
}

namespace {

// RFC 4180 fields of CSV text: quoted fields may hold commas, doubled quotes and line breaks.
QList<QStringList> ParseCsv(const QString& text) {
    // Goes through the text once with a single state, inside or outside quotes. Commas and line
    // breaks end a field only outside quotes. A row is added to the result at its CR LF, so text
    // after the last CR LF is not returned.
    QList<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // Two quotes in a row inside a quoted field mean one quote character, and the index
            // skips the second. This test must come before the one for a closing quote: with
            // "a""b" the field would otherwise end after a.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"')
                field += text[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // The last field of a row has no comma after it, so it is added here before the row is
            // stored. The extra step of i skips the line feed.
            row << field;
            field.clear();
            rows << row;
            row.clear();
            ++i;
        } else {
            field += c;
        }
    }
    return rows;
}

// The records of a unit log through "units --csv", without the header line.
QList<QStringList> CsvRows(const QString& log) {
    // Reads the log through the program itself, so the tests need no knowledge of the database. A
    // failed run, a missing byte order mark or a header that is not 15 fields wide gives an empty
    // list; callers therefore compare the number of rows before they index into one.
    Run r = Cli({"units", "--log", log, "--csv"});
    if (r.code != 0 || !r.out.startsWith("\xEF\xBB\xBF"))
        return {};
    // The byte order mark is three bytes in UTF-8. It is cut off before parsing, or it would
    // become part of the first header field.
    QList<QStringList> rows = ParseCsv(QString::fromUtf8(r.out.mid(3)));
    if (rows.isEmpty() || rows[0].size() != 15)
        return {};
    return rows.mid(1);
}

// Gives lower-case hex, the form in which the log keeps the digest. A file that cannot be opened
// gives an empty string.
QString Sha256Of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly)
               ? QString::fromLatin1(
                     QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex())
               : QString();
}

// Positions of the fields in a CSV record, from 0 to 14, in the order the program writes them.
// CsvRows checks only the number of columns, so a reordered export has to be repeated here by
// hand. Some tests also take neighbours as a slice, such as the three fields from RESULT on.
enum CsvColumn {
    ID,
    TIME,
    STATION,
    PORT,
    OPERATOR,
    SOURCE,
    SHA,
    MODES,
    RESULT,
    FAILED_AT,
    MESSAGE,
    VERIFIED,
    ACOUSTIC,
    ACOUSTIC_WORST_DB,
    ACOUSTIC_WORST_HZ
};

} // namespace

void TestCli::verifiedDownloadNamesWhatTheSpeakerStored() {
    SpeakerOptions o;
    // Counts from 0, so the speaker damages what it stores for Mode 2. Mode 1 passes its check,
    // Mode 2 is reported as saved and then found to differ, and Mode 3 must not be started.
    o.corruptStore = 1;
    auto sp = Speaker(o);
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("verify.qel");
    SaveDistinct(file, modes);
    const QString log = m_dir.filePath("verify.sqlite");
    Run r = Cli({"download", file, "--modes", "1,2,3", "--verify", "--log", log, "--station",
                 "Line2-A", "--operator", "王工", "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY(lines.contains("校验Mode 1 通过."));
    // Of the last five lines, the final one is the program's own summary. It stays in English
    // while the steps above it follow the chosen language, and it repeats the place and the
    // message that go into the unit's record.
    QCOMPARE(lines.mid(lines.size() - 5),
             QStringList({"保存Mode 2 完成.", "Mode 2: High gain 发送 0.0 dB, 存储 -3.0 dB",
                          "结束下载.", "很遗憾,下载失败,请重试.",
                          "qel-cli: download failed at Mode 2 verify: Mode 2: High gain 0.0 dB "
                          "sent, -3.0 dB stored"}));
    QVERIFY(!lines.contains("下载模式 3."));

    const QList<QStringList> rows = CsvRows(log);
    QCOMPARE(rows.size(), 1);
    const QStringList& row = rows[0];
    QCOMPARE(row.size(), 15);
    QCOMPARE(row[STATION], QString("Line2-A"));
    QCOMPARE(row[PORT], Path(sp));
    QCOMPARE(row[OPERATOR], QString("王工"));
    QCOMPARE(row[SOURCE], QFileInfo(file).absoluteFilePath());
    QCOMPARE(row[SHA], Sha256Of(file));
    QCOMPARE(row[MODES], QString("1,2,3")); // the modes the unit was to get
    QCOMPARE(row[RESULT], QString("NG"));
    QCOMPARE(row[FAILED_AT], QString("Mode 2 verify"));
    QCOMPARE(row[MESSAGE], QString("Mode 2: High gain 0.0 dB sent, -3.0 dB stored"));
    // Not heard: the acoustic columns stay empty.
    QCOMPARE(row.mid(ACOUSTIC), QStringList({"", "", ""}));
    // The field says that the stored modes were read back, not that they were right: it is yes
    // although the result is NG.
    QCOMPARE(row[VERIFIED], QString("yes"));
}

// A station or operator name is whatever was typed: the listing shows its control characters
// instead of sending them to the terminal, and the CSV keeps a formula as text.
void TestCli::stationNamesReachNoTerminalOrSpreadsheet() {
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("names.qel");
    SaveDistinct(file, modes);
    const QString log = m_dir.filePath("names.sqlite");
    const QString station = "=HYPERLINK(\"http://x\")";
    // The hex escape ends at the bracket, which is not a hex digit, so this is an escape character
    // followed by [2J, a sequence that clears a terminal. The line feed after it would split the
    // record over two lines.
    const QString op = QString("op\x1b[2J\nnext");
    QCOMPARE(Cli({"download", file, "--modes", "1", "--log", log, "--station", station,
                  "--operator", op, "--port", Path(sp)})
                 .code,
             0);
    const Run listing = Cli({"units", "--log", log});
    QCOMPARE(listing.code, 0);
    QVERIFY2(!listing.out.contains('\x1b'), listing.out.constData());
    QVERIFY2(listing.out.contains("op\\x1b[2J\\nnext"), listing.out.constData());
    QCOMPARE(listing.out.count('\n'), 2); // one record, one total: no line break from a name
    const Run csv = Cli({"units", "--log", log, "--csv"});
    // The apostrophe in front makes a spreadsheet take the field as text. The next check looks for
    // the unprotected formula at the start of both a plain and a quoted field, since this name
    // holds quotes and so has to be quoted in CSV.
    QVERIFY2(csv.out.contains("'=HYPERLINK("), csv.out.constData());
    QVERIFY(!csv.out.contains(",=HYPERLINK(") && !csv.out.contains("\"=HYPERLINK("));
}

// Three downloads leave two records: one success, one run that reached no port, and one that
// failed after the speaker had answered. A failed unit counts as a record as soon as a speaker was
// connected.
void TestCli::everyDownloadLeavesOneRecord() {
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("units.qel");
    SaveDistinct(file, modes);
    const QString log = m_dir.filePath("line.sqlite");
    QCOMPARE(Cli({"download", file, "--modes", "2,4", "--log", log, "--station", "S1", "--port",
                  Path(sp)})
                 .code,
             0);
    // No port to open: no unit was touched, so there is no record.
    QCOMPARE(
        Cli({"download", file, "--log", log, "--station", "S1", "--port", "/dev/qel-missing"}).code,
        1);
    // The count starts at this call. The frames of the first download do not use it up, otherwise
    // the speaker would be silent from the probe on and the failure would be at connect.
    sp->SetDieAfter(3); // the probe, Volume, Delay
    QCOMPARE(Cli({"download", file, "--log", log, "--station", "S2", "--port", Path(sp)}).code, 1);

    const QList<QStringList> rows = CsvRows(log);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][RESULT], QString("OK"));
    QCOMPARE(rows[0][MODES], QString("2,4"));
    QCOMPARE(rows[0][VERIFIED], QString("no"));
    QCOMPARE(rows[1][STATION], QString("S2"));
    QCOMPARE(rows[1].mid(RESULT, 3),
             QStringList({"NG", "Mode 1 High Inverse",
                          "Mode 1: High Inverse not acknowledged (time-out)"}));
    // The export lists the oldest record first. The fields are text, so the ids are converted:
    // compared as strings, 10 would come before 9.
    QVERIFY(rows[0][ID].toInt() < rows[1][ID].toInt());

    Run listing = Cli({"units", "--log", log});
    QCOMPARE(listing.code, 0);
    QVERIFY(listing.out.endsWith("S1: OK 1, NG 0, Total 1\nS2: OK 0, NG 1, Total 1\n"));
    // A start date of tomorrow leaves out both records. An empty selection is not an error, and it
    // prints no totals either.
    Run later = Cli(
        {"units", "--log", log, "--since", QDate::currentDate().addDays(1).toString(Qt::ISODate)});
    QCOMPARE(later.code, 0);
    QCOMPARE(later.out, QByteArray());
}

void TestCli::defaultLogLivesInTheDataFolder() {
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("default.qel");
    SaveDistinct(file, modes);
    QTemporaryDir data;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The data folder is moved into a temporary one, so that this test starts without a default
    // log and leaves the user's own log alone.
    env.insert("XDG_DATA_HOME", data.path());
    QCOMPARE(Cli({"download", file, "--modes", "5", "--port", Path(sp)}, env).code, 0);
    const QString expected = data.filePath("QEL/units.sqlite");
    QVERIFY(QFileInfo::exists(expected));
    QCOMPARE(CsvRows(expected).size(), 1);
    // The same environment without --log must lead units to the file that download wrote. The two
    // line ends are those of the header and the single record.
    Run r = Cli({"units", "--csv"}, env);
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out.count("\r\n"), 2);
}

void TestCli::limitsRefusedWriteNothing_data() {
    QTest::addColumn<QStringList>("args"); // GOOD, DAMAGED: measurement files; OUT: the output
    QTest::addColumn<QString>("message");
    // LOG is a placeholder too; the test replaces it with the path of a log that holds no units.
    // Messages are matched as parts of the error text, so the words around them may change.
    QTest::newRow("no curves") << QStringList{"--tolerance", "3", "-o", "OUT"}
                               << "give measurement files or --log";
    QTest::newRow("files and log")
        << QStringList{"GOOD", "--log", "LOG", "--tolerance", "3", "-o", "OUT"}
        << "give measurement files or --log";
    // Exactly one of the two band options is required: this row gives neither, the next one gives
    // both.
    QTest::newRow("no band") << QStringList{"GOOD", "-o", "OUT"} << "--tolerance DB or --sigma K";
    QTest::newRow("two bands") << QStringList{"GOOD", "--tolerance", "3",  "--sigma",
                                              "2",    "-o",          "OUT"}
                               << "--tolerance DB or --sigma K";
    QTest::newRow("tolerance not a number")
        << QStringList{"GOOD", "--tolerance", "wide", "-o", "OUT"} << "--tolerance needs";
    // A band in multiples of sigma comes from the spread between curves, and a single curve has
    // none.
    QTest::newRow("sigma of one curve")
        << QStringList{"GOOD", "--sigma", "3", "-o", "OUT"} << "at least two curves, found 1";
    // The curve in GOOD runs from 100 to 10000 Hz, so it has no value at 50000 Hz to normalize to.
    QTest::newRow("normalize outside")
        << QStringList{"GOOD", "--tolerance", "3", "--normalize", "50000", "-o", "OUT"}
        << "normalize frequency 50000 Hz";
    QTest::newRow("since without log")
        << QStringList{"GOOD", "--since", "2024-05-01", "--tolerance", "3", "-o", "OUT"}
        << "--since needs --log";
    QTest::newRow("no output") << QStringList{"GOOD", "--tolerance", "3"} << "-o FILE";
    QTest::newRow("missing file") << QStringList{"GOOD", "/no/such.frd", "--tolerance",
                                                 "3",    "-o",           "OUT"}
                                  << "/no/such.frd";
    QTest::newRow("damaged file") << QStringList{"GOOD", "DAMAGED", "--tolerance", "3", "-o", "OUT"}
                                  << "line 2";
    QTest::newRow("log without good units")
        << QStringList{"--log", "LOG", "--tolerance", "3", "-o", "OUT"}
        << "no unit that passed the acoustic test";
}

// qel-cli limits: bad usage and unreadable inputs end with exit code 2, say why, and write no
// limits file.
void TestCli::limitsRefusedWriteNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QString good = m_dir.filePath("good.frd");
    const QString damaged = m_dir.filePath("damaged.frd");
    for (const auto& [path, text] : {std::pair{good, QByteArray("100 -3\n1000 0\n10000 -1\n")},
                                     std::pair{damaged, QByteArray("100 -3\n1000 zero\n")}}) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    const QString out = m_dir.filePath("limits-never.txt");
    // The replacement works inside each string and is case-sensitive, so LOG becomes a path while
    // the option --log stays as it is.
    args.replaceInStrings("GOOD", good);
    args.replaceInStrings("DAMAGED", damaged);
    args.replaceInStrings("OUT", out);
    args.replaceInStrings("LOG", m_dir.filePath("no-units.sqlite"));
    // The expected messages are English, so the language is fixed here and does not depend on the
    // locale of the machine.
    const Run r = Cli(QStringList{"--lang", "en", "limits"} + args);
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QVERIFY(r.out.isEmpty());
    QVERIFY(!QFile::exists(out));
}

void TestCli::unitLogUsageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("download: log URL without database")
        << QStringList{"download", "x.qel", "--log", "postgresql://qa@host"};
    QTest::newRow("download: log without value") << QStringList{"download", "x.qel", "--log="};
    QTest::newRow("units: bad date") << QStringList{"units", "--since", "yesterday"};
    QTest::newRow("units: unknown option") << QStringList{"units", "--all"};
    QTest::newRow("units: unreadable log")
        << QStringList{"units", "--log", "/no/such/folder/units.sqlite"};
}

void TestCli::unitLogUsageErrors() {
    QFETCH(QStringList, args);
    CData modes[MODE_COUNT];
    // The rows name x.qel without a folder. It exists and is valid, so a refused download is
    // refused for its log argument and not for its file.
    QCOMPARE(SaveModesFile(m_dir.filePath("x.qel").toStdString(), modes), std::string());
    QProcess p;
    // Makes the relative name x.qel resolve to the file just saved. Cli cannot set a working
    // directory, so this test starts the process itself.
    p.setWorkingDirectory(m_dir.path());
    p.start(qEnvironmentVariable("QEL_CLI"), args << "--port"
                                                  << "/dev/qel-missing");
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardOutput().isEmpty()); // refused before any attempt
    QVERIFY(!p.readAllStandardError().isEmpty());
}

void TestCli::failedWriteToStandardOutputFails() {
    CData modes[MODE_COUNT];
    const QString path = m_dir.filePath("full.qel");
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    QProcess p;
    // On Linux each write to this device fails as if the disk were full. A program that ignores
    // the result of writing or flushing its output would still exit with 0.
    p.setStandardOutputFile("/dev/full");
    p.start(qEnvironmentVariable("QEL_CLI"), {"report", path});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 2);
    QVERIFY(p.readAllStandardError().contains("standard output"));
}

void TestCli::unreadableFilesNameTheFileAndChangeNothing_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("command");
    // Five kinds of path times four commands give 20 rows. The command column is a label that the
    // test turns into real arguments, so "upload --base" is not passed on as one argument.
    for (const char* what : {"folder", "fifo", "/dev/zero", "/proc/self/mem", "padded"}) {
        for (const char* command : {"report", "download", "send", "upload --base"})
            QTest::newRow(qPrintable(QString("%1 %2").arg(command, what))) << what << command;
    }
}

void TestCli::unreadableFilesNameTheFileAndChangeNothing() {
    QFETCH(QString, what);
    QFETCH(QString, command);
    QTemporaryDir dir;
    // Names that start with a slash are system paths used as they are; the others are created in a
    // fresh folder for each row. The memory file of a process can be opened, but a read at its
    // start fails, so a successful open is not enough to accept a file.
    QString path = what.startsWith('/') ? what : dir.filePath(what);
    if (what == "folder") {
        QVERIFY(QDir(dir.path()).mkdir(what));
    } else if (what == "fifo") {
        // Nobody writes to this fifo. A plain open for reading would wait for a writer, and the
        // run would end in the time-out of Cli instead of with exit code 2.
        QCOMPARE(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (what == "padded") {
        std::vector<uint8_t> b = CRawModes().Bytes();
        // The added 200 * 1024 bytes are zeros after a valid set of modes. The start of the file
        // could be loaded, so the refusal has to come from its length.
        b.resize(b.size() + 200 * 1024);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(b.data()), qint64(b.size()));
    }
    auto sp = Speaker();
    const QString out = dir.filePath("out.qel");
    QStringList args;
    if (command == "report")
        args = {"report", path};
    else if (command == "download")
        args = {"download", path, "--log", dir.filePath("units.sqlite")};
    else if (command == "send")
        args = {"send", path, "--mode", "1"};
    else
        args = {"upload", "--base", path, "-o", out};
    args << "--port" << Path(sp);
    Run r = Cli(args);
    QCOMPARE(r.code, 2);
    QVERIFY2(QString::fromUtf8(r.err).contains(path + ": cannot be read"), r.err.constData());
    // The speaker is running and would answer, so a count of 0 means that the program did not even
    // probe before it had read its file.
    QCOMPARE(sp->FrameCount(), 0);
    QVERIFY(!QFile::exists(out));
}

void TestCli::outOfRangeValuesAreRefusedBeforeConnecting_data() {
    QTest::addColumn<QString>("command");
    QTest::newRow("download") << "download";
    QTest::newRow("send") << "send";
}

namespace {

// A file whose mode 2 holds four values a speaker must never get.
QString SaveDamaged(const QString& path) {
    using R = CRawModes;
    // Modes are counted from 0 here, so index 1 is the mode that the messages call Mode 2. The
    // other modes keep the defaults of CRawModes, which lets the same file serve for a download
    // that must succeed.
    R raw;
    // The values fail in different ways: 250 and 40 are above their limits, the delay is infinite
    // and the boost is not a number. NaN compares false with both ends of a range, so a check
    // written only as below minimum or above maximum would let it through.
    raw.U32(1, R::kVolume, 250)
        .F32(1, R::kDelay, std::numeric_limits<float>::infinity())
        .F32(1, R::EqBoost(CH_MAIN, 0), std::numeric_limits<float>::quiet_NaN())
        .F32(1, R::Gain(CH_LOW), 40.0f);
    if (!raw.Write(path.toStdString()))
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

} // namespace

void TestCli::outOfRangeValuesAreRefusedBeforeConnecting() {
    QFETCH(QString, command);
    auto sp = Speaker();
    const QString file = SaveDamaged(m_dir.filePath("damaged.qel"));
    QStringList args = {command, file, "--port", Path(sp)};
    if (command == "send")
        args << "--mode"
             << "2";
    else
        args << "--log" << m_dir.filePath("refused.sqlite");
    Run r = Cli(QStringList{"--lang", "en"} + args);
    QCOMPARE(r.code, 2);
    const QString err = QString::fromUtf8(r.err);
    // All four lines must appear in one run, so the check may not stop at the first bad value. The
    // infinite and the NaN value are printed as inf and nan.
    for (const char* line : {"Mode 2: Main volume 250 dB (allowed 0..60 dB)",
                             "Mode 2: Main delay inf ms (allowed 0..20 ms)",
                             "Mode 2: Main EQ 1 boost nan dB (allowed -20..20 dB)",
                             "Mode 2: Low gain 40 dB (allowed -20..0 dB)"})
        QVERIFY2(err.contains(line), qPrintable(err));
    QCOMPARE(sp->FrameCount(), 0); // not even a probe
    // The modes that are not sent are not judged.
    if (command == "download") {
        r = Cli({"download", file, "--modes", "1,3", "--port", Path(sp), "--log",
                 m_dir.filePath("refused.sqlite")});
        QCOMPARE(r.code, 0);
    }
}

void TestCli::clampSendsClampedValues() {
    auto sp = Speaker();
    const QString file = SaveDamaged(m_dir.filePath("damaged-clamp.qel"));
    CData modes[MODE_COUNT];
    // Loading succeeds although four values are out of range: the loader does not judge ranges,
    // the commands do so before they send.
    QCOMPARE(LoadModesFile(file.toStdString(), modes), int(QEL_LOAD_OK));
    const CData clamped = ClampToRanges(modes[1]);
    Run r = Cli({"send", file, "--mode", "2", "--clamp", "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    QVERIFY(QString::fromUtf8(r.err).contains("clamped"));
    QCOMPARE(sp->Working().BuildReport(), clamped.BuildReport());
    // The volume of 250 must arrive as 60, the top of its range. The number is written out because
    // the comparison above takes its expected side from ClampToRanges and would follow a mistake
    // made there.
    QCOMPARE(sp->Working().GetVolume(), 60);
    // Send is checked through the working values and download through the stored mode, so the
    // option is tested on both ways to the speaker.
    r = Cli({"download", file, "--modes", "2", "--clamp", "--port", Path(sp), "--log",
             m_dir.filePath("clamp.sqlite")});
    QCOMPARE(r.code, 0);
    QCOMPARE(sp->Stored(1).BuildReport(), clamped.BuildReport());
}

void TestCli::oscFailsWhenNothingAnswers() {
    auto sp = Speaker();
    // Connected, then silent: every oscillator frame goes unanswered.
    sp->SetDieAfter(1);
    // Turning the oscillator on takes one frame, hence 0 of 1: the probe was answered but is not
    // part of the count.
    Run r = Cli({"osc", "--on", "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QVERIFY(r.err.contains("0 of 1"));
}

void TestCli::downloadEndsWithWhereAndWhyItFailed_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("place"); // where the unit log says it failed
    // Three frames answered: the probe, Volume, Delay.
    QTest::newRow("speaker vanishes") << "unplug"
                                      << "Mode 1 High Inverse";
    QTest::newRow("speaker falls silent") << "silent"
                                          << "Mode 1 High Inverse";
    QTest::newRow("no port") << "missing"
                             << "connect";
}

void TestCli::downloadEndsWithWhereAndWhyItFailed() {
    QFETCH(QString, fault);
    QFETCH(QString, place);
    auto sp = Speaker();
    if (fault == "unplug")
        sp->SetUnplugAfter(3);
    else if (fault == "silent")
        sp->SetDieAfter(3);
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("fails.qel");
    SaveDistinct(file, modes);
    // Each row gets its own log, so the counts of one and then two records do not depend on the
    // rows before it.
    QTemporaryDir dir;
    const QString log = dir.filePath("units.sqlite");
    Run r = Cli({"download", file, "--log", log, "--port",
                 fault == "missing" ? QString("/dev/qel-missing") : Path(sp)});
    QCOMPARE(r.code, 1);
    QCOMPARE(r.out, QByteArray());
    const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    const QList<QStringList> rows = CsvRows(log);
    if (fault == "missing") {
        // No port could be opened: no unit was touched, none is recorded.
        QCOMPARE(rows.size(), 0);
        QCOMPARE(lines.last(),
                 QString("qel-cli: download failed at connect: no port could be opened"));
        return;
    }
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][FAILED_AT], place);
    // The wording of the reason may differ between an unplugged and a silent speaker, so the test
    // requires only that there is one and then compares standard error with the record.
    QVERIFY(!rows[0][MESSAGE].isEmpty());
    // The last line names the step and the reason, as the unit's record does.
    QCOMPARE(lines.last(), "qel-cli: download failed at " + place + ": " + rows[0][MESSAGE]);
    // Quiet keeps it, and leaves the steps out.
    if (fault == "unplug") {
        // An unplugged speaker has to be started again before it can be found. The limit is then
        // set anew, because the first run has used it up; the silent speaker needs only the new
        // limit.
        QVERIFY(sp->Start());
        sp->SetUnplugAfter(3);
    } else if (fault == "silent") {
        sp->SetDieAfter(3);
    }
    r = Cli({"download", file, "-q", "--log", log, "--port",
             fault == "missing" ? QString("/dev/qel-missing") : Path(sp)});
    QCOMPARE(r.code, 1);
    // The second run adds its own record, and the line on standard error is compared with that
    // newest one, which is the last row.
    QCOMPARE(CsvRows(log).size(), 2);
    QVERIFY(r.err.endsWith('\n'));
    QCOMPARE(QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts).last(),
             "qel-cli: download failed at " + place + ": " + CsvRows(log).last()[MESSAGE]);
    QVERIFY2(!r.err.contains("结束下载.") && !r.err.contains("尝试打开串口"), r.err.constData());
}

void TestCli::recordKeptNowhereExitsThree_data() {
    QTest::addColumn<bool>("logWorks");
    QTest::addColumn<bool>("fallbackWorks");
    QTest::addColumn<bool>("speaker");
    QTest::addColumn<int>("code");
    // The first two rows hold the same values and differ only in their name, which the test reads
    // to decide whether to pass --log. The last row shows the priority of the codes: a failed
    // download gives 1, whatever could be done about a record.
    QTest::newRow("log and fallback unusable") << false << false << true << 3;
    QTest::newRow("only the default log, unusable") << false << false << true << 3;
    QTest::newRow("log unusable, fallback keeps the record") << false << true << true << 0;
    QTest::newRow("log works") << true << false << true << 0;
    QTest::newRow("no speaker, record lost") << false << false << false << 1;
}

void TestCli::recordKeptNowhereExitsThree() {
    QFETCH(bool, logWorks);
    QFETCH(bool, fallbackWorks);
    QFETCH(bool, speaker);
    QFETCH(int, code);
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("lost.qel");
    SaveDistinct(file, modes);
    QTemporaryDir dir;
    // Nothing can be created below a file that is not a folder.
    const QString nowhere = "/dev/null/qel";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The data folder holds both the default log and the fallback for a log that cannot be used,
    // so this one variable decides whether a record can still be kept.
    env.insert("XDG_DATA_HOME", fallbackWorks ? dir.filePath("data") : nowhere + "-data");
    QStringList args = {"download", file,     "--modes",
                        "3",        "--port", speaker ? Path(sp) : QString("/dev/qel-missing")};
    const QString log = logWorks ? dir.filePath("units.sqlite") : nowhere + "/units.sqlite";
    // Without the option the default log is the first choice, and it lies in the same unusable
    // data folder.
    if (QString(QTest::currentDataTag()) != "only the default log, unusable")
        args << "--log" << log;
    const Run r = Cli(args, env);
    QCOMPARE(r.code, code);
    QCOMPARE(r.out, QByteArray());
    const QStringList lines = QString::fromUtf8(r.err).split('\n', Qt::SkipEmptyParts);
    QVERIFY(!lines.isEmpty());
    // Checked for exit codes 0 and 3 alike: trouble with the log must not keep the modes from
    // being stored.
    if (speaker)
        QCOMPARE(sp->Stored(2).BuildReport(), modes[2].BuildReport());
    if (code == 3) {
        // The unit's result, then what became of its record, then the verdict.
        QCOMPARE(lines.size() >= 3 ? lines[lines.size() - 3] : QString(),
                 QString("下载完成,下载成功."));
        QVERIFY2(lines[lines.size() - 2].contains("本单元的记录未能保存"), r.err.constData());
        QCOMPARE(lines.last(), QString("qel-cli: download: the modes were stored, but the unit's "
                                       "record could not be kept anywhere"));
    } else if (code == 0) {
        QVERIFY(lines.contains("下载完成,下载成功."));
        // With an unusable log the run still succeeds, but its last line tells where the record
        // went and the text says that it is kept there for the time being. With a working log
        // neither may appear.
        QCOMPARE(lines.last().startsWith("单元记录: "), !logWorks);
        QCOMPARE(r.err.contains("暂存"), !logWorks);
        if (logWorks)
            QCOMPARE(CsvRows(log).size(), 1);
    } else {
        QCOMPARE(lines.last(),
                 QString("qel-cli: download failed at connect: no port could be opened"));
    }
}

void TestCli::downloadReadsStandardInput() {
    auto sp = Speaker();
    CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("stdin.qel");
    SaveDistinct(file, modes);
    QTemporaryDir dir;
    const QString log = dir.filePath("units.sqlite");
    QProcess p;
    // The dash stands for standard input, which Cli does not redirect, so the process is set up
    // here.
    p.setStandardInputFile(file);
    p.start(qEnvironmentVariable("QEL_CLI"),
            {"download", "-", "--modes", "4", "--log", log, "--port", Path(sp)});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
    QCOMPARE(sp->Stored(3).BuildReport(), modes[3].BuildReport());
    const QList<QStringList> rows = CsvRows(log);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0][SOURCE], QString("standard input"));
    // Standard input has no path to record, so the digest is what ties the record to the
    // parameters. It covers the bytes as received and therefore equals that of the file.
    QCOMPARE(rows[0][SHA], Sha256Of(file));
}

// The guiless main creates a QCoreApplication, so the tests run without a display. The include
// below is needed because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
