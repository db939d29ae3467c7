#include "downloadmanage.h"
#include "linktesthelpers.h"

#include <QtTest>

namespace {

struct LogLine {
    QString text;
    uint32_t color;
};

QString P(const std::unique_ptr<CVirtualSpeaker>& s) {
    return QString::fromStdString(s->DevicePath());
}

void Expect(const CCollectLog& log, const std::vector<LogLine>& want) {
    const auto got = log.Lines();
    QStringList gotText;
    for (const auto& l : got)
        gotText << QString("%1 [%2]").arg(l.first.trimmed()).arg(l.second, 6, 16, QChar('0'));
    QStringList wantText;
    for (const auto& l : want)
        wantText << QString("%1 [%2]").arg(l.text.trimmed()).arg(l.color, 6, 16, QChar('0'));
    QCOMPARE(gotText, wantText);
    for (const auto& l : got)
        QVERIFY(l.first.endsWith('\n'));
}

SpeakerOptions Silent() {
    SpeakerOptions o = FastSpeaker();
    o.silent = true;
    return o;
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void init() {
        g_transportBusy.store(0);
        g_linkAlive.store(0);
    }
    void cleanup() { CSerialLayer::SetPortList({}); }
    void speakerOnSecondPort();
    void speakerOnFirstPort();
    void noneAnswering();
    void noneOpening();
    void garbageOnLastPort();
    void withoutLogWindowNothingIsLogged();
};

void TestDiscovery::speakerOnSecondPort() {
    auto quiet = StartSpeaker(Silent());
    auto good = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({quiet->DevicePath(), good->DevicePath()});
    CDownloadManage dev;
    CCollectLog log;
    dev.SetLogWindow(&log);
    QElapsedTimer t;
    t.start();
    QCOMPARE(dev.ConnectDevice(), int(LINK_OK));
    QVERIFY(t.elapsed() >= 900);
    Expect(log, {
                    {"尝试打开串口:" + P(quiet) + ".", LOG_BLACK},
                    {"打开串口:" + P(quiet) + "成功,尝试连接.", LOG_BLACK},
                    {"串口:" + P(quiet) + "连接失败.", LOG_BLACK},
                    {"尝试打开串口:" + P(good) + ".", LOG_BLACK},
                    {"打开串口:" + P(good) + "成功,尝试连接.", LOG_BLACK},
                    {"串口:" + P(good) + "连接成功.", LOG_GREEN},
                });
    QCOMPARE(quiet->FrameCount(), 3); // three probe attempts
    QCOMPARE(HexOf(good->ReceivedFrames().at(0)), QString("5A 5A 03 10 20 55 7A"));
    QVERIFY(dev.Transport().IsOpen());
    QCOMPARE(QString::fromStdString(dev.Transport().PortName()), P(good));
    // The probe reply does not count as a sign of life.
    QCOMPARE(g_linkAlive.load(), 0);
    // The port found stays usable.
    CPack hb;
    hb.BuildHeartbeat();
    QCOMPARE(dev.SendFrameAck(hb), int(LINK_OK));
    QCOMPARE(g_linkAlive.load(), 1);
}

void TestDiscovery::speakerOnFirstPort() {
    auto good = StartSpeaker(FastSpeaker());
    auto other = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({good->DevicePath(), other->DevicePath()});
    CDownloadManage dev;
    CCollectLog log;
    dev.SetLogWindow(&log);
    QCOMPARE(dev.ConnectDevice(), int(LINK_OK));
    QCOMPARE(log.Texts().size(), 3);
    QCOMPARE(log.Texts().last(), "串口:" + P(good) + "连接成功.\n");
    QCOMPARE(other->FrameCount(), 0);
    QVERIFY(!log.Texts().join("").contains(P(other)));
}

void TestDiscovery::noneAnswering() {
    auto a = StartSpeaker(Silent());
    auto b = StartSpeaker(Silent());
    CSerialLayer::SetPortList({a->DevicePath(), b->DevicePath()});
    CDownloadManage dev;
    CCollectLog log;
    dev.SetLogWindow(&log);
    QCOMPARE(dev.ConnectDevice(), int(LINK_TIMEOUT));
    const auto lines = log.Lines();
    QCOMPARE(int(lines.size()), 7);
    QCOMPARE(lines.back().first, QString("所有串口均不能正常连接,请检查.\n"));
    QCOMPARE(lines.back().second, LOG_RED);
    QVERIFY(!dev.Transport().IsOpen());
    QCOMPARE(QString::fromStdString(dev.Transport().PortName()), QString());
}

void TestDiscovery::noneOpening() {
    CSerialLayer::SetPortList({"/dev/qel-no-such-port-1", "/dev/qel-no-such-port-2"});
    CDownloadManage dev;
    CCollectLog log;
    dev.SetLogWindow(&log);
    QCOMPARE(dev.ConnectDevice(), int(LINK_NO_PORT));
    Expect(log, {
                    {"尝试打开串口:/dev/qel-no-such-port-1.", LOG_BLACK},
                    {"打开串口:/dev/qel-no-such-port-1失败.", LOG_BLACK},
                    {"尝试打开串口:/dev/qel-no-such-port-2.", LOG_BLACK},
                    {"打开串口:/dev/qel-no-such-port-2失败.", LOG_BLACK},
                    {"没有发现可用的串口,请检查.", LOG_BLUE},
                });
}

void TestDiscovery::garbageOnLastPort() {
    SpeakerOptions g = FastSpeaker();
    g.garble = true;
    auto quiet = StartSpeaker(Silent());
    auto garbage = StartSpeaker(g);
    CSerialLayer::SetPortList({quiet->DevicePath(), garbage->DevicePath()});
    CDownloadManage dev;
    CCollectLog log;
    dev.SetLogWindow(&log);
    QCOMPARE(dev.ConnectDevice(), int(LINK_BAD_REPLY));
    QCOMPARE(log.Texts().last(), "串口:" + P(garbage) + "连接失败.\n");
    QCOMPARE(log.Texts().size(), 6);
    QVERIFY(!dev.Transport().IsOpen());
}

void TestDiscovery::withoutLogWindowNothingIsLogged() {
    auto good = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({good->DevicePath()});
    CDownloadManage dev;
    CCollectLog log;
    dev.SetLogWindow(&log);
    dev.SetLogWindow(nullptr);
    QCOMPARE(dev.ConnectDevice(), int(LINK_OK));
    QVERIFY(log.Lines().empty());
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
