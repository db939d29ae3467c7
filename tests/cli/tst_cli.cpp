#include "data.h"
#include "qelfile.h"
#include "virtualspeaker.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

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
    for (const char* c : {"new", "report", "ports", "probe"}) {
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

QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
