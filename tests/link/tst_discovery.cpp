#include "noport.h"
#include "linktesthelpers.h"

#include <QtTest>

namespace {

// A port of a search: a speaker that answers, one that says nothing, one whose replies are
// garbled, or a name that cannot be opened.
enum PortKind { GOOD, SILENT, GARBLED, MISSING };

struct Port {
    PortKind kind;
    std::unique_ptr<CVirtualSpeaker> speaker;
    QString path;
};

std::vector<Port> MakePorts(const QList<int>& kinds) {
    std::vector<Port> ports;
    for (int i = 0; i < kinds.size(); ++i) {
        Port p;
        p.kind = PortKind(kinds[i]);
        if (p.kind == MISSING) {
            p.path = QString("/dev/qel-no-such-port-%1").arg(i + 1);
        } else {
            SpeakerOptions o = FastSpeaker();
            o.silent = p.kind == SILENT;
            o.garble = p.kind == GARBLED;
            p.speaker = StartSpeaker(o);
            p.path = QString::fromStdString(p.speaker->DevicePath());
        }
        ports.push_back(std::move(p));
    }
    return ports;
}

// "{0}", "{1}", ... in text stand for the listed ports' paths.
QString Fill(QString text, const std::vector<Port>& ports) {
    for (size_t i = 0; i < ports.size(); ++i)
        text.replace(QString("{%1}").arg(i), ports[i].path);
    return text;
}

QString Colored(const QString& text, uint32_t color) {
    return QString("%1 [%2]").arg(text).arg(color, 6, 16, QChar('0'));
}

} // namespace

class TestDiscovery : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ListNoPort(); }
    void searchLogsEveryPort_data();
    void searchLogsEveryPort();
    void disconnectDuringSearchOpensNoMorePorts();
};

// One search over the listed ports: its log lines and their colours, the probes each port got,
// the result, and where the link ends up.
void TestDiscovery::searchLogsEveryPort_data() {
    QTest::addColumn<QList<int>>("kinds");
    QTest::addColumn<int>("result");
    QTest::addColumn<int>("foundAt"); // index of the port kept open; -1: none
    QTest::addColumn<QList<int>>("probes");
    QTest::addColumn<QStringList>("lines"); // text and colour, "{i}": the i-th port's path

    const uint32_t black = LOG_BLACK;
    const QString trying0 = Colored("尝试打开串口:{0}.\n", black);
    const QString opened0 = Colored("打开串口:{0}成功,尝试连接.\n", black);
    const QString failed0 = Colored("串口:{0}连接失败.\n", black);
    const QString trying1 = Colored("尝试打开串口:{1}.\n", black);
    const QString opened1 = Colored("打开串口:{1}成功,尝试连接.\n", black);
    const QString failed1 = Colored("串口:{1}连接失败.\n", black);
    const QString noneAnswered = Colored("所有串口均不能正常连接,请检查.\n", LOG_RED);

    QTest::newRow("speaker on second port")
        << QList<int>{SILENT, GOOD} << int(LINK_OK) << 1 << QList<int>{3, 1}
        << QStringList{trying0, opened0, failed0,
                       trying1, opened1, Colored("串口:{1}连接成功.\n", LOG_GREEN)};
    QTest::newRow("speaker on first port")
        << QList<int>{GOOD, GOOD} << int(LINK_OK) << 0 << QList<int>{1, 0}
        << QStringList{trying0, opened0, Colored("串口:{0}连接成功.\n", LOG_GREEN)};
    QTest::newRow("speaker after a port that cannot be opened")
        << QList<int>{MISSING, GOOD} << int(LINK_OK) << 1 << QList<int>{0, 1}
        << QStringList{trying0, Colored("打开串口:{0}失败.\n", black), trying1, opened1,
                       Colored("串口:{1}连接成功.\n", LOG_GREEN)};
    QTest::newRow("none answering")
        << QList<int>{SILENT, SILENT} << int(LINK_TIMEOUT) << -1 << QList<int>{3, 3}
        << QStringList{trying0, opened0, failed0, trying1, opened1, failed1, noneAnswered};
    QTest::newRow("none opening") << QList<int>{MISSING, MISSING} << int(LINK_NO_PORT) << -1
                                  << QList<int>{0, 0}
                                  << QStringList{trying0, Colored("打开串口:{0}失败.\n", black),
                                                 trying1, Colored("打开串口:{1}失败.\n", black),
                                                 Colored("没有发现可用的串口,请检查.\n", LOG_BLUE)};
    // The last probe got an answer, just not a good one: no closing line.
    QTest::newRow("garbage on last port")
        << QList<int>{SILENT, GARBLED} << int(LINK_BAD_REPLY) << -1 << QList<int>{3, 3}
        << QStringList{trying0, opened0, failed0, trying1, opened1, failed1};
}

void TestDiscovery::searchLogsEveryPort() {
    QFETCH(QList<int>, kinds);
    QFETCH(int, result);
    QFETCH(int, foundAt);
    QFETCH(QList<int>, probes);
    QFETCH(QStringList, lines);
    const std::vector<Port> ports = MakePorts(kinds);
    std::vector<std::string> list;
    for (const Port& p : ports)
        list.push_back(p.path.toStdString());
    CSpeakerLink::SetPortList(list);

    CSpeakerLink link;
    CLinkSpy spy(link);
    link.Connect();
    QTRY_COMPARE_WITH_TIMEOUT(spy.searchResults.size(), 1, 10000);
    QCOMPARE(spy.searchResults[0], result);

    QStringList want;
    for (const QString& l : lines)
        want << Fill(l, ports);
    QStringList got;
    for (int i = 0; i < spy.log.size(); ++i)
        got << Colored(spy.log[i], spy.colors.value(i));
    QCOMPARE(got, want);

    for (size_t i = 0; i < ports.size(); ++i) {
        if (!ports[i].speaker)
            continue;
        QCOMPARE(Probes(*ports[i].speaker), probes[int(i)]);
        QCOMPARE(ports[i].speaker->FrameCount(), probes[int(i)]); // nothing but probes
        if (probes[int(i)] > 0)
            QCOMPARE(ReceivedHex(*ports[i].speaker).value(0), QString("5A 5A 03 10 20 55 7A"));
    }

    if (foundAt < 0) {
        QVERIFY(!link.IsConnected());
        QCOMPARE(QString::fromStdString(link.PortName()), QString());
        QVERIFY(!spy.events.contains("connected"));
        return;
    }
    QVERIFY(link.IsConnected());
    QTRY_VERIFY(spy.connected);
    const Port& found = ports[size_t(foundAt)];
    QCOMPARE(QString::fromStdString(link.PortName()), found.path);
    // The port found stays open and usable.
    link.Push(VolumeFrame(60.0f));
    QVERIFY(link.WaitIdle(5000));
    QCOMPARE(ReceivedHex(*found.speaker).last(), QString("5A 5A 06 01 12 00 00 70 42 3A"));
    QCOMPARE(found.speaker->Working().GetVolume(), 60);
    QVERIFY(link.IsConnected());
}

// Device > Disconnect while a search probes a silent port: the search stops there, no further
// port is opened, and the link stays disconnected.
void TestDiscovery::disconnectDuringSearchOpensNoMorePorts() {
    SpeakerOptions silent = FastSpeaker();
    silent.silent = true;
    auto quiet = StartSpeaker(silent);
    auto good = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({quiet->DevicePath(), good->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    link.Connect();
    QVERIFY(quiet->WaitForFrames(1, 5000));
    link.Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(spy.searchResults.size(), 1, 5000);
    QVERIFY(spy.searchResults[0] != LINK_OK);
    QTest::qWait(1500); // longer than the pause before an automatic search would start again
    QCOMPARE(good->FrameCount(), 0);
    QVERIFY(!spy.log.join("").contains(QString::fromStdString(good->DevicePath())));
    QVERIFY(!link.IsConnected());
    QVERIFY(!spy.events.contains("connected"));
}

QTEST_GUILESS_MAIN(TestDiscovery)
#include "tst_discovery.moc"
