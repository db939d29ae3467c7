#include "data.h"
#include "qelfile.h"
#include "virtualspeaker.h"

#include <QProcess>

#include <QTemporaryDir>
#include <QtTest>
#include <memory>

namespace {

struct Run {
    int code;
    QByteArray out;
    QByteArray err;
};

Run Cli(const QStringList& args) {
    QProcess p;
    p.start(qEnvironmentVariable("QEL_CLI"), args);
    if (!p.waitForFinished(30000))
        return {-1, {}, "did not finish"};
    return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
}

} // namespace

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

private:
    QTemporaryDir m_dir;
};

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
    QCOMPARE(bytes.size(), 1313);
    CData modes[MODE_COUNT];
    const std::vector<uint8_t> want = SerializeModes(modes);
    QCOMPARE(bytes, QByteArray(reinterpret_cast<const char*>(want.data()), int(want.size())));
}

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

void TestCli::usageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("unknown command") << QStringList{"frobnicate"};
    QTest::newRow("new without -o") << QStringList{"new"};
    QTest::newRow("report without file") << QStringList{"report"};
    QTest::newRow("report missing file") << QStringList{"report", "/no/such/file.qel"};
    QTest::newRow("new into missing folder") << QStringList{"new", "-o", "/no/such/dir/x.qel"};
}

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

void TestCli::helpForEveryCommand() {
    Run r = Cli({"--help"});
    QCOMPARE(r.code, 0);
    for (const char* c : {"new", "report", "ports", "probe", "download", "upload", "send", "osc"}) {
        QVERIFY(r.out.contains(c));
        Run h = Cli({c, "--help"});
        QCOMPARE(h.code, 0);
        QVERIFY(h.out.startsWith(QByteArray("Usage: qel-cli ") + c));
    }
}

void TestCli::portsListsGivenPorts() {
    Run r = Cli({"ports", "--port", "/dev/b", "--port", "/dev/a"});
    QCOMPARE(r.code, 0);
    QCOMPARE(r.out, QByteArray("/dev/b\n/dev/a\n"));
    QCOMPARE(Cli({"ports", "--port"}).code, 2);
}

void TestCli::probeFindsSpeaker() {
    SpeakerOptions o;
    o.pacing = false;
    CVirtualSpeaker speaker(o);
    QVERIFY(speaker.Start());
    const QString path = QString::fromStdString(speaker.DevicePath());
    Run r = Cli({"probe", "--port", "/dev/qel-missing", "--port", path});
    QCOMPARE(r.code, 0);
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines,
             QStringList({"尝试打开串口:/dev/qel-missing.", "打开串口:/dev/qel-missing失败.",
                          "尝试打开串口:" + path + ".", "打开串口:" + path + "成功,尝试连接.",
                          "串口:" + path + "连接成功.", path}));
}

void TestCli::probeWithoutSpeakerFails() {
    Run r = Cli({"probe", "--port", "/dev/qel-missing"});
    QCOMPARE(r.code, 1);
    QVERIFY(QString::fromUtf8(r.out).endsWith("没有发现可用的串口,请检查.\n"));
}

namespace {

std::unique_ptr<CVirtualSpeaker> Speaker(SpeakerOptions o = SpeakerOptions()) {
    o.pacing = false;
    auto s = std::make_unique<CVirtualSpeaker>(o);
    if (!s->Start())
        qFatal("virtual speaker did not start");
    return s;
}

QString Path(const std::unique_ptr<CVirtualSpeaker>& s) {
    return QString::fromStdString(s->DevicePath());
}

// Five distinct modes saved to path.
void SaveDistinct(const QString& path, CData modes[MODE_COUNT]) {
    for (int i = 0; i < MODE_COUNT; ++i) {
        modes[i].SetVolume(20 + i);
        modes[i].SetEqBand(CH_HIGH, i, 2000 + 100 * uint32_t(i), -2.0f, 3.0f);
    }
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
    const QStringList lines = QString::fromUtf8(r.out).split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.at(3), QString("开始下载..."));
    QCOMPARE(lines.at(4), QString("下载模式 2."));
    QVERIFY(lines.contains("保存Mode 2 完成."));
    QVERIFY(lines.contains("保存Mode 4 完成."));
    QCOMPARE(lines.mid(lines.size() - 2), QStringList({"结束下载.", "下载完成,下载成功."}));
    QCOMPARE(lines.size(), 3 + 1 + 2 * 29 + 2);
    QCOMPARE(sp->FrameCount(), 1 + 56);
    QCOMPARE(sp->Stored(1).BuildReport(), modes[1].BuildReport());
    QCOMPARE(sp->Stored(3).BuildReport(), modes[3].BuildReport());
    QCOMPARE(sp->Stored(0).BuildReport(), CData().BuildReport());
}

void TestCli::downloadWithoutSpeakerFails() {
    SpeakerOptions o;
    o.silent = true;
    auto sp = Speaker(o);
    const QString file = m_dir.filePath("dl-silent.qel");
    CData modes[MODE_COUNT];
    SaveDistinct(file, modes);
    Run r = Cli({"download", file, "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QVERIFY(QString::fromUtf8(r.out).endsWith(
        "所有串口均不能正常连接,请检查.\n很遗憾,下载失败,请重试.\n"));
    // Times out while sending: the time-out text.
    sp->SetSilent(false);
    sp->SetDieAfter(5);
    r = Cli({"download", file, "--port", Path(sp)});
    QCOMPARE(r.code, 1);
    QVERIFY(QString::fromUtf8(r.out).endsWith("Low Inverse\n结束下载.\n下载超时,下载失败.\n"));
}

void TestCli::uploadWritesOnlyWhenAllReadsSucceed() {
    SpeakerOptions o;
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
    QVERIFY(r.out.endsWith("27 of 27 frames acknowledged\n"));
    QCOMPARE(sp->Working().BuildReport(), modes[2].BuildReport());
    sp->SetNak(true);
    r = Cli({"send", file, "--mode", "3", "--port", Path(sp)});
    QCOMPARE(r.code, 1);
}

void TestCli::oscSendsFramesInOrder() {
    auto sp = Speaker();
    Run r = Cli({"osc", "--noise", "--freq", "440", "--level", "-12", "--on", "--port", Path(sp)});
    QCOMPARE(r.code, 0);
    QVERIFY(sp->WaitForFrames(5, 2000));
    const auto frames = sp->ReceivedFrames();
    QCOMPARE(int(frames.size()), 5);
    auto hex = [](const std::vector<uint8_t>& f) {
        return QByteArray(reinterpret_cast<const char*>(f.data()), int(f.size()))
            .toHex(' ')
            .toUpper();
    };
    QCOMPARE(hex(frames[1]), QByteArray("5A 5A 04 11 10 04 01 D9"));
    QCOMPARE(hex(frames[2]), QByteArray("5A 5A 07 11 10 03 B8 01 00 00 22"));
    QCOMPARE(hex(frames[3]), QByteArray("5A 5A 07 11 10 02 00 00 40 C1 DB"));
    QCOMPARE(hex(frames[4]), QByteArray("5A 5A 04 11 10 01 00 DD"));
    QCOMPARE(sp->Oscillator().frequency, 440);
}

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
    Run r = Cli(args << "--port"
                     << "/dev/qel-missing");
    QCOMPARE(r.code, 2);
    QVERIFY(!r.err.isEmpty());
}

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
