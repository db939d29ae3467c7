#include "downloadworker.h"
#include "linkcontrol.h"
#include "linktesthelpers.h"
#include "modeframes.h"
#include "ranges.h"
#include "rawmodes.h"
#include "readback.h"

#include <QtTest>

#include <atomic>
#include <limits>
#include <thread>

namespace {

using Frames = std::vector<std::vector<uint8_t>>;

std::vector<uint8_t> Bytes(const CPack& p) {
    return {p.Data(), p.Data() + p.Length()};
}

// A mode that differs from the defaults everywhere a frame can show it.
CData Distinct(int seed) {
    CData m;
    m.SetVolume(30 + seed);
    m.SetDelay(1.5f + float(seed));
    m.SetFlag(FLAG_INVERT_HIGH, 1);
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < 5; ++b)
            m.SetEqBand(ch, b, uint32_t(100 * (b + 1) + 10 * ch + seed), float(b - 2 + seed) / 2,
                        1.0f + float(b) / 2);
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 900 + uint32_t(seed));
    m.SetCrossover(CH_LOW, 1, XO_LP_BW12, 1100 + uint32_t(seed));
    m.SetGain(CH_HIGH, -1.5f - float(seed));
    m.SetGain(CH_LOW, -2.5f);
    m.SetLimiter(CH_LOW, LimiterParams{1, -6.0f, 200 + uint32_t(seed), 30, 40});
    return m;
}

// Records what the download worker writes to its window.
class CTestHost : public IDownloadHost {
public:
    CTestHost(CDownloadManage& dev, std::initializer_list<int> modes) : m_dev(dev) {
        for (int i : modes)
            m_selected[i] = true;
        for (int i = 0; i < MODE_COUNT; ++i)
            m_copies[i] = Distinct(i + 1);
    }
    CDownloadManage& Device() override { return m_dev; }
    const CData* ModeCopy(int i) override { return &m_copies[i]; }
    bool ModeSelected(int i) override { return m_selected[i]; }
    void AppendLog(const std::string& text, uint32_t color) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_log << QString::fromStdString(text);
        m_colors.push_back(color);
    }
    void SetProgress(int p) override {
        std::lock_guard<std::mutex> g(m_lock);
        m_progress.push_back(p);
    }
    void PostResult(int code) override { m_result.store(code); }
    void PostOutcome(const DownloadOutcome& o) override {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_outcome = o;
        }
        PostResult(o.code);
    }

    CDownloadManage& m_dev;
    DownloadOutcome m_outcome;
    bool m_selected[MODE_COUNT] = {};
    CData m_copies[MODE_COUNT];
    std::mutex m_lock;
    QStringList m_log;
    std::vector<uint32_t> m_colors;
    std::vector<int> m_progress;
    std::atomic<int> m_result{-100};
};

QStringList ExpectedModeLog(int i) {
    QStringList l{QString("下载模式 %1.\n").arg(i + 1)};
    for (int step = 0; step < DOWNLOAD_STEPS; ++step)
        l << QString::fromStdString(DownloadStepText(step, i));
    return l;
}

int CountCommand(const Frames& frames, uint8_t cmd, uint8_t addr) {
    int n = 0;
    for (const auto& f : frames)
        n += (f[3] == cmd && f[4] == addr) ? 1 : 0;
    return n;
}

int Heartbeats(const CVirtualSpeaker& s) {
    return CountCommand(s.ReceivedFrames(), 0x10, 0x10);
}
int Probes(const CVirtualSpeaker& s) {
    return CountCommand(s.ReceivedFrames(), 0x10, 0x20);
}

} // namespace

class TestLinkControl : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { CSerialLayer::SetPortList({}); }
    void modeFramesFollowTheirTables();
    void modeFramesNeverCarryOutOfRangeValues();
    void modeSwitchSendsTheModesFrames();
    void quickSwitchesStopTheFirstSend();
    void editsDuringSendAreSafe();
    void monitorConnectsAndHeartbeats();
    void monitorReconnectsAfterSpeakerDies();
    void manualDisconnectStopsMonitor();
    void disconnectRightAfterMonitorConnectsShowsDisconnected();
    void slowReadBackKeepsTheLinkWithMonitorRunning();
    void disconnectLeavesAnotherTransfersBusyFlag();
    void readBackOneMode();
    void readBackAllWithOneFailing();
    void readBackRejectsBadDump();
    void downloadTwoModes();
    void downloadSpeakerDiesDuringHighBands();
    void downloadUnpluggedAfterEveryFrame();
    void verifiedDownloadReadsEachModeBack();
    void verifyFailsTheUnit_data();
    void verifyFailsTheUnit();
    void unverifiedDownloadIgnoresCorruptStore();

private:
    CData m_modes[MODE_COUNT]; // the modes a window would hold
};

void TestLinkControl::init() {
    g_transportBusy.store(0);
    g_linkAlive.store(0);
    for (int i = 0; i < MODE_COUNT; ++i)
        m_modes[i] = CData();
}

void TestLinkControl::modeFramesFollowTheirTables() {
    const CData m = Distinct(3);
    QString cmds;
    for (int s = 0; s < MODE_SEND_STEPS; ++s) {
        const CPack p = ModeSendFrame(m, s);
        cmds += QString("%1/%2 ").arg(p.Command(), 2, 16, QChar('0')).arg(p.Address(), 2, 16);
    }
    QCOMPARE(cmds.trimmed(),
             QString("01/12 02/12 04/12 04/12 04/12 04/12 04/12 "
                     "04/10 04/10 04/10 04/10 04/10 09/10 08/10 08/10 03/10 01/10 "
                     "04/11 04/11 04/11 04/11 04/11 09/11 08/11 08/11 03/11 01/11"));
    QString dl;
    for (int s = 0; s < DOWNLOAD_STEPS; ++s) {
        const CPack p = DownloadFrame(m, s, 3);
        dl += QString("%1/%2 ").arg(p.Command(), 2, 16, QChar('0')).arg(p.Address(), 2, 16);
    }
    QCOMPARE(dl.trimmed(), QString("01/12 02/12 03/10 03/11 04/12 04/12 04/12 04/12 04/12 "
                                   "04/10 04/10 04/10 04/10 04/10 04/11 04/11 04/11 04/11 04/11 "
                                   "08/10 08/10 08/11 08/11 01/10 01/11 09/10 09/11 0f/10"));
    // Values: the volume travels as a real number, the flag as bit and value.
    CPack vol;
    vol.BuildGain(CH_MAIN, 33.0f);
    QCOMPARE(Bytes(ModeSendFrame(m, 0)), Bytes(vol));
    CPack inv;
    inv.BuildFlag(CH_HIGH, FLAG_INVERT_HIGH, 1);
    QCOMPARE(Bytes(ModeSendFrame(m, 15)), Bytes(inv));
    QCOMPARE(Bytes(DownloadFrame(m, 2, 0)), Bytes(inv));
    CPack store;
    store.BuildModeStore(MODE_SAVE, 3);
    QCOMPARE(Bytes(DownloadFrame(m, 27, 3)), Bytes(store));
    QCOMPARE(QString::fromStdString(DownloadStepText(12, 0)), QString("High EQ 4\n"));
    QCOMPARE(QString::fromStdString(DownloadStepText(27, 1)), QString("保存Mode 2 完成.\n"));
}

void TestLinkControl::modeFramesNeverCarryOutOfRangeValues() {
    using R = CRawModes;
    CData modes[MODE_COUNT];
    QVERIFY(R()
                .U32(0, R::kVolume, 250)
                .F32(0, R::kDelay, std::numeric_limits<float>::infinity())
                .F32(0, R::EqBoost(CH_MAIN, 1), std::numeric_limits<float>::quiet_NaN())
                .F32(0, R::Gain(CH_HIGH), 40.0f)
                .Load(modes));
    const CData clamped = ClampToRanges(modes[0]);
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(Bytes(ModeSendFrame(modes[0], s)), Bytes(ModeSendFrame(clamped, s)));
    for (int s = 0; s < DOWNLOAD_STEPS; ++s)
        QCOMPARE(Bytes(DownloadFrame(modes[0], s, 0)), Bytes(DownloadFrame(clamped, s, 0)));
    CPack vol;
    vol.BuildGain(CH_MAIN, 60.0f);
    QCOMPARE(Bytes(ModeSendFrame(modes[0], 0)), Bytes(vol));
    CPack gain;
    gain.BuildGain(CH_HIGH, 0.0f);
    QCOMPARE(Bytes(DownloadFrame(modes[0], 23, 0)), Bytes(gain));
}

void TestLinkControl::modeSwitchSendsTheModesFrames() {
    auto sp = StartSpeaker(FastSpeaker());
    m_modes[2] = Distinct(2);
    CLinkControl link;
    QVERIFY(link.Device().Transport().OpenPort(sp->DevicePath()));
    link.StartModeSend(m_modes[2]);
    QTRY_VERIFY_WITH_TIMEOUT(!link.ModeSendRunning(), 10000);
    QCOMPARE(link.LastModeSendAcked(), 27);
    const Frames got = sp->ReceivedFrames();
    QCOMPARE(int(got.size()), 27);
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(HexOf(got[size_t(s)]), HexOf(Bytes(ModeSendFrame(m_modes[2], s))));
    QCOMPARE(sp->Working().BuildReport(), m_modes[2].BuildReport());
}

void TestLinkControl::quickSwitchesStopTheFirstSend() {
    auto sp = StartSpeaker(); // paced: a whole mode takes about 0.7 s
    m_modes[1] = Distinct(1);
    m_modes[2] = Distinct(2);
    CLinkControl link;
    QVERIFY(link.Device().Transport().OpenPort(sp->DevicePath()));
    link.StartModeSend(m_modes[1]);
    QVERIFY(sp->WaitForFrames(3, 3000));
    link.StartModeSend(m_modes[2]);
    QTRY_VERIFY_WITH_TIMEOUT(!link.ModeSendRunning(), 10000);
    const Frames got = sp->ReceivedFrames();
    QVERIFY2(got.size() < 54, qPrintable(QString::number(got.size())));
    const size_t first = got.size() - 27;
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(HexOf(got[first + size_t(s)]), HexOf(Bytes(ModeSendFrame(m_modes[2], s))));
    for (size_t i = 0; i < first; ++i)
        QCOMPARE(HexOf(got[i]), HexOf(Bytes(ModeSendFrame(m_modes[1], int(i)))));
}

void TestLinkControl::editsDuringSendAreSafe() {
    // The UI thread edits the mode being sent; the sender reads whole values (a data race here
    // is what the ThreadSanitizer build of this test looks for).
    auto sp = StartSpeaker(FastSpeaker());
    CLinkControl link;
    QVERIFY(link.Device().Transport().OpenPort(sp->DevicePath()));
    link.StartModeSend(m_modes[0]);
    int i = 0;
    while (link.ModeSendRunning()) {
        m_modes[0].SetEqBand(CH_HIGH, i % 5, 1000 + uint32_t(i % 50), float(i % 7), 2.0f);
        m_modes[0].SetLimiterLevel(CH_LOW, -(i % 30));
        ++i;
    }
    QCOMPARE(link.LastModeSendAcked(), 27);
    for (const auto& f : sp->ReceivedFrames())
        QVERIFY(CPack::IsIntactFrame(f.data(), int(f.size())));
}

void TestLinkControl::monitorConnectsAndHeartbeats() {
    auto sp = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({sp->DevicePath()});
    CLinkControl link;
    QList<bool> shown; // what a window on this (the UI) thread would be shown
    connect(&link, &CLinkControl::IndicatorChanged, this, [&shown](bool on) { shown << on; });
    QElapsedTimer t;
    t.start();
    QVERIFY(link.StartMonitor());
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 4000);
    const qint64 connectedAfter = t.elapsed();
    QVERIFY2(connectedAfter >= 900 && connectedAfter < 3000,
             qPrintable(QString::number(connectedAfter)));
    // The first check shows "disconnected" before the search; the connection follows it.
    QTRY_VERIFY(!shown.isEmpty() && shown.last());
    QCOMPARE(shown.first(), false);
    QCOMPARE(Probes(*sp), 1);
    const int before = Heartbeats(*sp);
    QTest::qWait(3500);
    const int beats = Heartbeats(*sp) - before;
    QVERIFY2(beats >= 2 && beats <= 4, qPrintable(QString::number(beats)));
    QVERIFY(link.IsConnected());
    QCOMPARE(link.LinkState(), CLinkControl::ID_CONNECT);
    link.StopMonitor();
    QVERIFY(!link.MonitorRunning());
}

void TestLinkControl::monitorReconnectsAfterSpeakerDies() {
    auto sp = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({sp->DevicePath()});
    CLinkControl link;
    QList<bool> shown; // what a window on this (the UI) thread would be shown
    connect(&link, &CLinkControl::IndicatorChanged, this, [&shown](bool on) { shown << on; });
    link.StartMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 4000);
    sp->SetSilent(true);
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(!link.IsConnected(), 4000);
    QVERIFY2(t.elapsed() < 3000, qPrintable(QString::number(t.elapsed())));
    QTRY_VERIFY(!shown.isEmpty() && !shown.last());
    // Discovery keeps searching while the speaker is silent.
    const int probes = Probes(*sp);
    QTRY_VERIFY_WITH_TIMEOUT(Probes(*sp) >= probes + 6, 8000);
    sp->SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 6000);
    QTRY_VERIFY(shown.last());
}

void TestLinkControl::manualDisconnectStopsMonitor() {
    auto sp = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({sp->DevicePath()});
    CLinkControl link;
    link.StartMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 4000);
    link.OnConnectCommand(CLinkControl::ID_DISCONNECT);
    QVERIFY(link.ManualDisconnect());
    QCOMPARE(link.LinkState(), CLinkControl::ID_DISCONNECT);
    QVERIFY(!link.Device().Transport().IsOpen());
    QTest::qWait(200);
    const int frames = sp->FrameCount();
    QTest::qWait(2500);
    QCOMPARE(sp->FrameCount(), frames);                 // no heartbeat, no probe
    link.OnConnectCommand(CLinkControl::ID_DISCONNECT); // already disconnected: nothing
    link.OnIndicatorCommand();                          // the indicator re-enables connecting
    QVERIFY(!link.ManualDisconnect());
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 3000);
    link.OnConnectCommand(CLinkControl::ID_DISCONNECT);
    link.OnConnectCommand(CLinkControl::ID_CONNECT);
    QVERIFY(!link.ManualDisconnect());
    QVERIFY(!link.IsConnected()); // nothing happens at once
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 3000);
}

void TestLinkControl::disconnectRightAfterMonitorConnectsShowsDisconnected() {
    auto sp = StartSpeaker(FastSpeaker());
    CSerialLayer::SetPortList({sp->DevicePath()});
    CLinkControl link;
    QList<bool> shown;
    connect(&link, &CLinkControl::IndicatorChanged, this, [&shown](bool on) { shown << on; });
    link.StartMonitor();
    // The monitor connects on its thread while this (UI) thread is too busy to process events;
    // the user's Disconnect then comes before the window has seen the connection.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!link.IsConnected() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    QVERIFY(link.IsConnected());
    link.OnConnectCommand(CLinkControl::ID_DISCONNECT);
    QTest::qWait(300);
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last(), false);
    QCOMPARE(link.LinkState(), int(CLinkControl::ID_DISCONNECT));
}

void TestLinkControl::slowReadBackKeepsTheLinkWithMonitorRunning() {
    SpeakerOptions o = FastSpeaker();
    o.readDelayMs = 3600;
    auto sp = StartSpeaker(o);
    sp->SetStored(3, Distinct(4));
    CSerialLayer::SetPortList({sp->DevicePath()});
    CLinkControl link;
    link.StartMonitor();
    QTRY_VERIFY_WITH_TIMEOUT(link.IsConnected(), 4000);
    const int probes = Probes(*sp);
    CData read;
    std::string message;
    QCOMPARE(ReadMode(link.Device(), 3, &read, &message), 1);
    // One request, answered once: no second attempt after a torn-down port.
    QCOMPARE(read.BuildReport(), Distinct(4).BuildReport());
    QCOMPARE(CountCommand(sp->ReceivedFrames(), 0x0F, 0x20), 1);
    QCOMPARE(Probes(*sp), probes); // the monitor did not reconnect
    QVERIFY(link.IsConnected());
    QTRY_VERIFY_WITH_TIMEOUT(Heartbeats(*sp) > 0, 3000);
}

void TestLinkControl::disconnectLeavesAnotherTransfersBusyFlag() {
    SpeakerOptions o = FastSpeaker();
    o.readDelayMs = 3000;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    // Whoever holds the flag keeps it through a Disconnect.
    g_transportBusy.store(1);
    dev.Disconnect();
    QCOMPARE(g_transportBusy.load(), 1);
    g_transportBusy.store(0);

    // A read waiting for its answer gives up once the port is closed under it, and only then
    // is the port free for others.
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    std::atomic<int> result{-100};
    std::thread reader([&] {
        CPack read;
        read.BuildModeStore(MODE_READ, 0);
        uint8_t reply[CDownloadManage::kReplyBufferSize];
        result.store(dev.QueryFrame(read, reply));
    });
    QVERIFY(sp->WaitForFrames(1, 3000));
    dev.Disconnect();
    reader.join();
    // Not the late answer, not a time-out: it gave up when the port closed.
    QCOMPARE(result.load(), int(LINK_NOT_OPEN));
    QCOMPARE(g_transportBusy.load(), 0);
    QCOMPARE(sp->FrameCount(), 1); // no second attempt into the closed port
}

void TestLinkControl::readBackOneMode() {
    auto sp = StartSpeaker(FastSpeaker());
    sp->SetStored(2, Distinct(7));
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CData* modes[MODE_COUNT] = {&m_modes[0], &m_modes[1], &m_modes[2], &m_modes[3], &m_modes[4]};
    QStringList boxes;
    const int current =
        RunUploadCommand(dev, ID_UPLOAD_MODE1 + 2, modes,
                         [&](const std::string& m) { boxes << QString::fromStdString(m); });
    QCOMPARE(current, 2);
    QCOMPARE(boxes, QStringList{"读取Mode 3 OK."});
    QCOMPARE(m_modes[2].BuildReport(), Distinct(7).BuildReport());
    QCOMPARE(m_modes[1].BuildReport(), CData().BuildReport());
    QCOMPARE(HexOf(sp->ReceivedFrames().at(0)), QString("5A 5A 03 0F 20 02 CE"));
}

void TestLinkControl::readBackAllWithOneFailing() {
    SpeakerOptions o = FastSpeaker();
    o.failRead = 1;
    auto sp = StartSpeaker(o);
    for (int i = 0; i < MODE_COUNT; ++i)
        sp->SetStored(i, Distinct(10 + i));
    m_modes[1] = Distinct(6);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CData* modes[MODE_COUNT] = {&m_modes[0], &m_modes[1], &m_modes[2], &m_modes[3], &m_modes[4]};
    QStringList boxes;
    const int current = RunUploadCommand(dev, ID_UPLOAD_ALL, modes, [&](const std::string& m) {
        boxes << QString::fromStdString(m);
    });
    QCOMPARE(current, -1);
    QCOMPARE(boxes, QStringList({"读取Mode 2 失败.", "读取失败."}));
    for (int i : {0, 2, 3, 4})
        QCOMPARE(m_modes[i].BuildReport(), Distinct(10 + i).BuildReport());
    QCOMPARE(m_modes[1].BuildReport(), Distinct(6).BuildReport());
    sp->SetFailRead(-1);
    boxes.clear();
    QCOMPARE(RunUploadCommand(dev, ID_UPLOAD_ALL, modes,
                              [&](const std::string& m) { boxes << QString::fromStdString(m); }),
             0);
    QCOMPARE(boxes, QStringList{"读取OK."});
    QCOMPARE(m_modes[1].BuildReport(), Distinct(11).BuildReport());
}

void TestLinkControl::readBackRejectsBadDump() {
    SpeakerOptions o = FastSpeaker();
    o.badDump = 3;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    std::string message;
    CData target = Distinct(5);
    QCOMPARE(ReadMode(dev, 3, &target, &message), 0);
    QCOMPARE(QString::fromStdString(message), QString("解析Mode 4数据出现错误."));
    QCOMPARE(target.BuildReport(), Distinct(5).BuildReport());
    dev.Disconnect();
    QCOMPARE(ReadMode(dev, 0, &target, &message), 0); // not connected: at once
    QCOMPARE(QString::fromStdString(message), QString("读取Mode 1 失败."));
}

void TestLinkControl::downloadTwoModes() {
    auto sp = StartSpeaker(FastSpeaker());
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CTestHost host(dev, {1, 3});
    QCOMPARE(DownloadThreadProc(&host), 0);
    QCOMPARE(host.m_result.load(), int(LINK_OK));
    const Frames got = sp->ReceivedFrames();
    QCOMPARE(int(got.size()), 56);
    for (int s = 0; s < DOWNLOAD_STEPS; ++s) {
        QCOMPARE(HexOf(got[size_t(s)]), HexOf(Bytes(DownloadFrame(host.m_copies[1], s, 1))));
        QCOMPARE(HexOf(got[size_t(28 + s)]), HexOf(Bytes(DownloadFrame(host.m_copies[3], s, 3))));
    }
    QStringList want{"开始下载...\n"};
    want << ExpectedModeLog(1) << ExpectedModeLog(3) << "结束下载.\n";
    QCOMPARE(host.m_log, want);
    QCOMPARE(host.m_colors.front(), LOG_BLUE);
    QCOMPARE(host.m_colors.back(), LOG_BLUE);
    QCOMPARE(host.m_colors[1], LOG_BLACK);
    QCOMPARE(int(host.m_progress.size()), 56);
    QCOMPARE(host.m_progress.front(), 0);
    QCOMPARE(host.m_progress[27], 48);
    QCOMPARE(host.m_progress[28], 50);
    QCOMPARE(host.m_progress.back(), 98);
    QVERIFY(std::is_sorted(host.m_progress.begin(), host.m_progress.end()));
    QCOMPARE(sp->Stored(1).BuildReport(), host.m_copies[1].BuildReport());
    QCOMPARE(sp->Stored(3).BuildReport(), host.m_copies[3].BuildReport());
    QCOMPARE(sp->Stored(0).BuildReport(), CData().BuildReport());
}

void TestLinkControl::downloadSpeakerDiesDuringHighBands() {
    SpeakerOptions o = FastSpeaker();
    o.dieAfter = 11; // answers up to "High EQ 2" (step 10)
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CTestHost host(dev, {0, 1, 2, 3, 4});
    DownloadThreadProc(&host);
    QCOMPARE(host.m_result.load(), int(LINK_TIMEOUT));
    QCOMPARE(host.m_log.mid(host.m_log.size() - 2), QStringList({"High EQ 2\n", "结束下载.\n"}));
    QCOMPARE(sp->FrameCount(), 11 + 3); // the failing frame was tried three times
    QCOMPARE(host.m_progress.back(), int(10 * (100.0 / 5) / 28));
}

void TestLinkControl::downloadUnpluggedAfterEveryFrame() {
    for (int k = 0; k < DOWNLOAD_STEPS; ++k) {
        SpeakerOptions o = FastSpeaker();
        o.unplugAfter = k + 1;
        auto sp = StartSpeaker(o);
        CDownloadManage dev;
        QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
        CTestHost host(dev, {2});
        DownloadThreadProc(&host);
        const int r = host.m_result.load();
        if (k + 1 < DOWNLOAD_STEPS) {
            QVERIFY2(r == LINK_TIMEOUT || r == LINK_NOT_OPEN,
                     qPrintable(QString("after frame %1: %2").arg(k).arg(r)));
            QCOMPARE(host.m_log.last(), QString("结束下载.\n"));
        }
        dev.Disconnect();
        auto fresh = StartSpeaker(FastSpeaker());
        QVERIFY(dev.Transport().OpenPort(fresh->DevicePath()));
        CTestHost again(dev, {2});
        DownloadThreadProc(&again);
        QCOMPARE(again.m_result.load(), int(LINK_OK));
    }
}

void TestLinkControl::verifiedDownloadReadsEachModeBack() {
    auto sp = StartSpeaker(FastSpeaker());
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CTestHost host(dev, {1, 3});
    DownloadOptions options;
    options.verify = true;
    QCOMPARE(DownloadThreadProc(&host, options), 0);
    QCOMPARE(host.m_result.load(), int(LINK_OK));
    QStringList want{"开始下载...\n"};
    want << ExpectedModeLog(1) << "校验Mode 2 通过.\n" << ExpectedModeLog(3) << "校验Mode 4 通过.\n"
         << "结束下载.\n";
    QCOMPARE(host.m_log, want);
    const Frames got = sp->ReceivedFrames();
    QCOMPARE(int(got.size()), 2 * (DOWNLOAD_STEPS + 1));
    QCOMPARE(HexOf(got[28]), QString("5A 5A 03 0F 20 01 CF")); // read of mode 2 after its store
    QCOMPARE(HexOf(got[57]), QString("5A 5A 03 0F 20 03 CD"));
    QVERIFY(host.m_outcome.verified);
    QCOMPARE(host.m_outcome.modesStored, std::vector<int>({1, 3}));
    QCOMPARE(host.m_outcome.failedMode, -1);
    QVERIFY(host.m_outcome.message.empty());
    QCOMPARE(host.m_progress.back(), 98);
}

void TestLinkControl::verifyFailsTheUnit_data() {
    QTest::addColumn<int>("corruptStore");
    QTest::addColumn<int>("badDump");
    QTest::addColumn<int>("dieAfter");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("redLine");
    // Modes 1 and 3 are downloaded; the fault hits mode 3, after mode 1 passed its check.
    const CData third = Distinct(3);
    const QString gain = QString("Mode 3: High gain %1 dB sent, %2 dB stored")
                             .arg(double(third.GetGain(CH_HIGH)), 0, 'f', 1)
                             .arg(double(third.GetGain(CH_HIGH)) - 3.0, 0, 'f', 1);
    QTest::newRow("stored otherwise") << 2 << -1 << -1 << int(LINK_BAD_REPLY) << gain;
    QTest::newRow("no dump") << -1 << 2 << -1 << int(LINK_BAD_REPLY)
                             << QString("解析Mode 3数据出现错误.");
    QTest::newRow("no reply to the read") << -1 << -1 << 2 * DOWNLOAD_STEPS + 1
                                          << int(LINK_TIMEOUT) << QString("读取Mode 3 失败.");
}

void TestLinkControl::verifyFailsTheUnit() {
    QFETCH(int, corruptStore);
    QFETCH(int, badDump);
    QFETCH(int, dieAfter);
    QFETCH(int, code);
    QFETCH(QString, redLine);
    SpeakerOptions o = FastSpeaker();
    o.corruptStore = corruptStore;
    o.badDump = badDump;
    o.dieAfter = dieAfter;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CTestHost host(dev, {0, 2, 4});
    DownloadThreadProc(&host, DownloadOptions{true});
    QCOMPARE(host.m_result.load(), code);
    QStringList want{"开始下载...\n"};
    want << ExpectedModeLog(0) << "校验Mode 1 通过.\n" << ExpectedModeLog(2) << redLine + "\n"
         << "结束下载.\n";
    QCOMPARE(host.m_log, want);
    QCOMPARE(host.m_colors[size_t(want.size() - 2)], LOG_RED);
    QCOMPARE(host.m_outcome.message, redLine.toStdString());
    QCOMPARE(host.m_outcome.failedMode, 2);
    QCOMPARE(host.m_outcome.failedStep, DOWNLOAD_VERIFY_STEP);
    QCOMPARE(host.m_outcome.modesStored, std::vector<int>{0});
    QCOMPARE(QString::fromStdString(DownloadFailurePlace(host.m_outcome)), QString("Mode 3 verify"));
    QCOMPARE(int(host.m_outcome.differences.size()), corruptStore >= 0 ? 1 : 0);
    // Mode 5 was never sent.
    QCOMPARE(CountCommand(sp->ReceivedFrames(), 0x0F, 0x10), 2);
}

void TestLinkControl::unverifiedDownloadIgnoresCorruptStore() {
    SpeakerOptions o = FastSpeaker();
    o.corruptStore = 0;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CTestHost host(dev, {0});
    DownloadThreadProc(&host);
    QCOMPARE(host.m_result.load(), int(LINK_OK));
    QVERIFY(!host.m_outcome.verified);
    QCOMPARE(host.m_outcome.modesStored, std::vector<int>{0});
    QCOMPARE(CountCommand(sp->ReceivedFrames(), 0x0F, 0x20), 0);
    QVERIFY(!CompareStoredMode(host.m_copies[0], sp->Stored(0)).empty());

    // The outcome of a plain download also says where it stopped.
    sp->SetDieAfter(12);
    CTestHost failing(dev, {1});
    DownloadThreadProc(&failing);
    QCOMPARE(failing.m_result.load(), int(LINK_TIMEOUT));
    QCOMPARE(failing.m_outcome.failedMode, 1);
    QCOMPARE(failing.m_outcome.failedStep, 12);
    QCOMPARE(QString::fromStdString(failing.m_outcome.message),
             QString("Mode 2: High EQ 4 not acknowledged (time-out)"));
    QCOMPARE(QString::fromStdString(DownloadFailurePlace(failing.m_outcome)),
             QString("Mode 2 High EQ 4"));
    QVERIFY(failing.m_outcome.modesStored.empty());
}

QTEST_GUILESS_MAIN(TestLinkControl)
#include "tst_linkcontrol.moc"
