#include "noport.h"
#include "linktesthelpers.h"

#include <QElapsedTimer>
#include <QtTest>

#include <chrono>
#include <thread>

namespace {

// The log of a search that finds the speaker on the only port listed.
QStringList FoundLog(const CVirtualSpeaker& speaker) {
    const QString port = QString::fromStdString(speaker.DevicePath());
    return {SearchLine(SEARCH_TRYING, port).text, SearchLine(SEARCH_OPENED, port).text,
            SearchLine(SEARCH_FOUND, port).text};
}

// The connection events only ("connected", "lost"), without the wishes for a mode.
QStringList ConnectionEvents(const CLinkSpy& spy) {
    QStringList out;
    for (const QString& e : spy.events)
        if (e == "connected" || e == "lost")
            out << e;
    return out;
}

// Waits without handling the test thread's events, as a busy window does.
bool BusyWaitFor(const std::function<bool()>& condition, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

class TestLinkControl : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ListNoPort(); }
    void autoConnectionFindsTheSpeakerAndKeepsIt();
    void lostSpeakerIsSearchedForUntilItAnswers();
    void deviceDisconnectStopsHeartbeatAndSearch();
    void disconnectRightAfterConnectingShowsDisconnected_data();
    void disconnectRightAfterConnectingShowsDisconnected();
    void slowReadKeepsTheLinkWithAutoConnect();
    void oneExclusiveJobAtATime();
    void disconnectDuringReadClosesAfterTheExchange();
    void readBack_data();
    void readBack();
    void downloadTwoModes();
    void downloadSpeakerDiesDuringHighBands();
    void downloadUnpluggedAfterEveryFrame_data();
    void downloadUnpluggedAfterEveryFrame();
    void verifiedDownloadReadsEachModeBack();
    void verifyFailsTheUnit_data();
    void verifyFailsTheUnit();
    void unverifiedDownloadIgnoresCorruptStore();
};

// With automatic connection the link finds the speaker with one probe, asks for the mode on
// show, and keeps the speaker by heartbeats alone.
void TestLinkControl::autoConnectionFindsTheSpeakerAndKeepsIt() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(!link.IsConnected());
    QCOMPARE(link.CurrentSyncState(), CSpeakerLink::OUT_OF_STEP);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    QVERIFY(link.AutoConnect());
    QCOMPARE(spy.events.mid(0, 2), QStringList({"connected", "mode wanted"}));
    QCOMPARE(spy.searchResults, QList<int>{LINK_OK});
    QCOMPARE(spy.log, FoundLog(*speaker));
    QTRY_COMPARE(spy.syncState, int(CSpeakerLink::IN_STEP));
    const int beats = Heartbeats(*speaker);
    QTRY_VERIFY_WITH_TIMEOUT(Heartbeats(*speaker) >= beats + 2, 5000);
    QCOMPARE(Probes(*speaker), 1);
    QVERIFY(link.IsConnected());
    QCOMPARE(ConnectionEvents(spy), QStringList{"connected"});
    QCOMPARE(QString::fromStdString(link.PortName()),
             QString::fromStdString(speaker->DevicePath()));
}

// A speaker that falls silent is shown lost within 3 s (asserted with a margin); the link keeps
// probing it and takes it back when it answers again.
void TestLinkControl::lostSpeakerIsSearchedForUntilItAnswers() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    speaker->SetSilent(true);
    QElapsedTimer t;
    t.start();
    QTRY_VERIFY_WITH_TIMEOUT(!spy.connected, 6000);
    QVERIFY2(t.elapsed() < 4500, qPrintable(QString::number(t.elapsed())));
    QVERIFY(!link.IsConnected());
    QCOMPARE(link.CurrentSyncState(), CSpeakerLink::OUT_OF_STEP);
    const int probes = Probes(*speaker);
    QTRY_VERIFY_WITH_TIMEOUT(Probes(*speaker) >= probes + 6, 8000);
    QVERIFY(!link.IsConnected());
    speaker->SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(spy.connected, 6000);
    QCOMPARE(ConnectionEvents(spy), QStringList({"connected", "lost", "connected"}));
    QTRY_COMPARE(spy.modeWanted, 2);
}

// Device > Disconnect turns automatic connection off: the port closes, and neither heartbeat nor
// search follows until the user connects again.
void TestLinkControl::deviceDisconnectStopsHeartbeatAndSearch() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    link.SetAutoConnect(false);
    QVERIFY(!link.AutoConnect());
    QTRY_VERIFY_WITH_TIMEOUT(!spy.connected, 3000);
    QVERIFY(!link.IsConnected());
    QCOMPARE(QString::fromStdString(link.PortName()), QString());
    QTest::qWait(200);
    const int frames = speaker->FrameCount();
    link.SetAutoConnect(false); // already off: nothing
    link.Push(VolumeFrame(25.0f));
    QTest::qWait(2500);
    QCOMPARE(speaker->FrameCount(), frames); // no heartbeat, no probe, no edit
    QCOMPARE(ConnectionEvents(spy), QStringList({"connected", "lost"}));
    QCOMPARE(link.Pending(), 1);

    // Connect: one search; the edit that waited follows.
    link.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(spy.connected, 3000);
    QVERIFY(link.WaitIdle(3000));
    QCOMPARE(speaker->Working().GetVolume(), 25);
    QCOMPARE(Probes(*speaker), 2);

    // Automatic connection again: the heartbeat comes back; off and on at once ends connected.
    link.SetAutoConnect(true);
    const int beats = Heartbeats(*speaker);
    QTRY_VERIFY_WITH_TIMEOUT(Heartbeats(*speaker) > beats, 3000);
    link.SetAutoConnect(false);
    link.SetAutoConnect(true);
    QTRY_COMPARE_WITH_TIMEOUT(ConnectionEvents(spy),
                              QStringList({"connected", "lost", "connected", "lost", "connected"}),
                              5000);
    QVERIFY(link.IsConnected());
}

// The link connects while the window's thread is too busy to handle events, and the user's
// Disconnect comes before the window has seen the connection: the window ends up showing
// "disconnected", and so it is.
void TestLinkControl::disconnectRightAfterConnectingShowsDisconnected_data() {
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("Device > Disconnect") << true;
    QTest::newRow("Disconnect after one search") << false;
}

void TestLinkControl::disconnectRightAfterConnectingShowsDisconnected() {
    QFETCH(bool, autoConnect);
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    if (autoConnect)
        link.SetAutoConnect(true);
    else
        link.Connect();
    QVERIFY(BusyWaitFor([&] { return link.IsConnected(); }, 5000));
    if (autoConnect)
        link.SetAutoConnect(false);
    else
        link.Disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(spy.events.contains("lost"), 3000);
    QTest::qWait(1200); // longer than the pause before an automatic search
    QCOMPARE(ConnectionEvents(spy), QStringList({"connected", "lost"}));
    QVERIFY(!spy.connected);
    QVERIFY(!link.IsConnected());
    QCOMPARE(link.CurrentSyncState(), CSpeakerLink::OUT_OF_STEP);
}

// A read that the speaker answers late (2 s, well within its 5.3 s) keeps the link: one
// request, no heartbeat while it waits, the speaker not declared lost, no new search.
void TestLinkControl::slowReadKeepsTheLinkWithAutoConnect() {
    auto speaker = StartSpeaker(FastSpeaker());
    speaker->SetStored(3, Distinct(4));
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    QVERIFY(link.WaitIdle(5000));
    speaker->SetReadDelay(2000);
    const int probes = Probes(*speaker);
    QVERIFY(link.StartRead({3}));
    QTRY_COMPARE_WITH_TIMEOUT(ModeReads(*speaker), 1, 3000);
    const int atRequest = speaker->FrameCount(); // the request is the last frame so far
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 1, 10000);
    // Within a second of the read's end: no heartbeat is due yet, so any would be the read's.
    QCOMPARE(speaker->FrameCount(), atRequest);
    QCOMPARE(ModeReads(*speaker), 1);
    QCOMPARE(ReceivedHex(*speaker).last(), QString("5A 5A 03 0F 20 03 CD"));
    QCOMPARE(int(spy.reads.size()), 1);
    QCOMPARE(spy.reads[0].result, int(LINK_OK));
    QCOMPARE(spy.reads[0].mode.BuildReport(), Distinct(4).BuildReport());
    QCOMPARE(ConnectionEvents(spy), QStringList{"connected"});
    QVERIFY(link.IsConnected());
    QCOMPARE(Probes(*speaker), probes);
    const int beats = Heartbeats(*speaker);
    QTRY_VERIFY_WITH_TIMEOUT(Heartbeats(*speaker) > beats, 3000);
    QCOMPARE(ConnectionEvents(spy), QStringList{"connected"});
}

// One exclusive job at a time: while a read runs, neither a second read nor a download starts,
// and nothing of them reaches the speaker; once it has ended the next one starts.
void TestLinkControl::oneExclusiveJobAtATime() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    speaker->SetReadDelay(1000);
    const int stores = ModeStores(*speaker);
    QVERIFY(link.StartRead({0}));
    QVERIFY(link.JobRunning());
    QVERIFY(!link.StartRead({1}));
    QVERIFY(!link.StartDownload(Request({0})));
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 1, 10000);
    QTRY_VERIFY(!link.JobRunning());
    QCOMPARE(int(spy.reads.size()), 1);
    QCOMPARE(spy.reads[0].index, 0);
    QCOMPARE(ModeReads(*speaker), 1);
    QCOMPARE(ModeStores(*speaker), stores);
    QVERIFY(spy.outcomes.empty());

    speaker->SetReadDelay(0);
    QVERIFY(link.StartDownload(Request({0})));
    QVERIFY(!link.StartRead({1}));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 10000);
    QCOMPARE(spy.outcomes[0].code, int(LINK_OK));
    QTRY_VERIFY(!link.JobRunning());
    QVERIFY(link.StartRead({1}));
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 2, 10000);
    QCOMPARE(ModeReads(*speaker), 2);
}

// Disconnect while a read waits for its answer: the exchange in flight ends (answered), then the
// port closes; the reads after it cannot be made and nothing more is written.
void TestLinkControl::disconnectDuringReadClosesAfterTheExchange() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    speaker->SetReadDelay(1000);
    speaker->ClearFrames();
    QVERIFY(link.StartRead({0, 1, 2}));
    QVERIFY(speaker->WaitForFrames(1, 3000));
    link.Disconnect();
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 1, 10000);
    QCOMPARE(int(spy.reads.size()), 3);
    QCOMPARE(spy.reads[0].result, int(LINK_OK));
    QCOMPARE(spy.reads[1].result, int(LINK_NOT_OPEN));
    QCOMPARE(spy.reads[2].result, int(LINK_NOT_OPEN));
    QCOMPARE(speaker->FrameCount(), 1);
    QTRY_VERIFY(!spy.connected);
    QVERIFY(!link.IsConnected());
}

// Reads of stored modes as Upload makes them, and the texts the window shows for them.
void TestLinkControl::readBack_data() {
    QTest::addColumn<int>("failRead");
    QTest::addColumn<int>("badDump");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QList<int>>("modes");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QList<int>>("requests"); // read requests per mode
    QTest::addColumn<QString>("firstRequest");

    const int ok = LINK_OK;
    QTest::newRow("one mode") << -1 << -1 << true << QList<int>{2} << QList<int>{ok}
                              << QStringList{"读取Mode 3 OK."} << QList<int>{1}
                              << "5A 5A 03 0F 20 02 CE";
    QTest::newRow("all") << -1 << -1 << true << QList<int>{0, 1, 2, 3, 4}
                         << QList<int>{ok, ok, ok, ok, ok}
                         << QStringList{"读取Mode 1 OK.", "读取Mode 2 OK.", "读取Mode 3 OK.",
                                        "读取Mode 4 OK.", "读取Mode 5 OK.", "读取OK."}
                         << QList<int>{1, 1, 1, 1, 1} << "5A 5A 03 0F 20 00 D0";
    // A dump with a wrong checksum is a bad reply, tried three times; the other reads go on.
    QTest::newRow("all, mode 2 failing")
        << 1 << -1 << true << QList<int>{0, 1, 2, 3, 4}
        << QList<int>{ok, LINK_BAD_REPLY, ok, ok, ok}
        << QStringList{"读取Mode 1 OK.", "读取Mode 2 失败.", "读取Mode 3 OK.",
                       "读取Mode 4 OK.", "读取Mode 5 OK.",   "读取失败."}
        << QList<int>{1, 3, 1, 1, 1} << "5A 5A 03 0F 20 00 D0";
    // A valid reply that is no mode dump cannot be decoded.
    QTest::newRow("bad dump") << -1 << 3 << true << QList<int>{3} << QList<int>{LINK_BAD_REPLY}
                              << QStringList{"解析Mode 4数据出现错误."} << QList<int>{1}
                              << "5A 5A 03 0F 20 03 CD";
    QTest::newRow("not connected")
        << -1 << -1 << false << QList<int>{0} << QList<int>{LINK_NOT_OPEN}
        << QStringList{"读取Mode 1 失败."} << QList<int>{0} << QString();
}

void TestLinkControl::readBack() {
    QFETCH(int, failRead);
    QFETCH(int, badDump);
    QFETCH(bool, connected);
    QFETCH(QList<int>, modes);
    QFETCH(QList<int>, results);
    QFETCH(QStringList, texts);
    QFETCH(QList<int>, requests);
    QFETCH(QString, firstRequest);
    auto speaker = StartSpeaker(FastSpeaker());
    for (int i = 0; i < MODE_COUNT; ++i)
        speaker->SetStored(i, Distinct(10 + i));
    speaker->SetFailRead(failRead);
    speaker->SetBadDump(badDump);
    CSpeakerLink link;
    CLinkSpy spy(link);
    if (connected) {
        QVERIFY(ConnectAuto(link, spy, *speaker));
        QVERIFY(link.WaitIdle(5000));
    }
    speaker->ClearFrames();
    QVERIFY(link.StartRead(std::vector<int>(modes.begin(), modes.end())));
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished, QList<bool>{false}, 20000);

    QCOMPARE(int(spy.reads.size()), modes.size());
    QStringList shown;
    bool allRead = true;
    for (int k = 0; k < modes.size(); ++k) {
        const CLinkSpy::Read& r = spy.reads[size_t(k)];
        QCOMPARE(r.index, modes[k]);
        QCOMPARE(r.result, results[k]);
        QCOMPARE(r.undecodable, modes[k] == badDump);
        if (r.result == LINK_OK)
            QCOMPARE(r.mode.BuildReport(), Distinct(10 + r.index).BuildReport());
        shown << (r.result == LINK_OK ? ReadOkText(r.index)
                                      : ReadFailedText(r.index, r.undecodable));
        allRead = allRead && r.result == LINK_OK;
    }
    if (modes.size() == MODE_COUNT)
        shown << ReadAllText(allRead);
    QCOMPARE(shown, texts);

    CPack heartbeat;
    heartbeat.BuildHeartbeat();
    QStringList got = ReceivedHex(*speaker);
    got.removeAll(HexOf(heartbeat));
    QCOMPARE(got.value(0), firstRequest);
    int at = 0;
    for (int k = 0; k < modes.size(); ++k) {
        CPack request;
        request.BuildModeStore(MODE_READ, uint8_t(modes[k]));
        for (int n = 0; n < requests[k]; ++n)
            QCOMPARE(got.value(at++), HexOf(request));
    }
    QCOMPARE(got.size(), at);
    // Replies, good or bad, are no silence: the link stays as it was.
    QCOMPARE(link.IsConnected(), connected);
    QVERIFY(!spy.events.contains("lost"));
}

// A station's download: the search, then every step of the selected modes in order, each
// acknowledged and logged, with its progress; the port is closed when it ends.
void TestLinkControl::downloadTwoModes() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    const DownloadRequest request = Request({1, 3});
    QVERIFY(link.StartDownload(request));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 20000);
    const DownloadOutcome& o = spy.outcomes[0];
    QCOMPARE(o.code, int(LINK_OK));
    QCOMPARE(QString::fromStdString(o.port), QString::fromStdString(speaker->DevicePath()));
    QCOMPARE(o.modesStored, std::vector<int>({1, 3}));
    QCOMPARE(o.failedMode, -1);
    QCOMPARE(o.failedStep, -1);
    QVERIFY(!o.verified);

    const QStringList got = ReceivedHex(*speaker);
    QCOMPARE(got.size(), 1 + 2 * DOWNLOAD_STEPS);
    QCOMPARE(got[0], ProbeHex());
    for (int s = 0; s < DOWNLOAD_STEPS; ++s) {
        QCOMPARE(got[1 + s], HexOf(DownloadFrame(request.modes[1], s, 1)));
        QCOMPARE(got[1 + DOWNLOAD_STEPS + s], HexOf(DownloadFrame(request.modes[3], s, 3)));
    }

    QStringList want = FoundLog(*speaker);
    want << "开始下载...\n" << ModeLog(1) << ModeLog(3);
    QCOMPARE(spy.log, want);
    QCOMPARE(spy.log[4], QString("下载模式 2.\n"));
    QCOMPARE(spy.log[5 + 27], QString("保存Mode 2 完成.\n"));
    QCOMPARE(spy.log.last(), QString("保存Mode 4 完成.\n"));
    QList<uint32_t> colors{LOG_BLACK, LOG_BLACK, LOG_GREEN, LOG_BLUE};
    while (colors.size() < want.size())
        colors << LOG_BLACK;
    QCOMPARE(spy.colors, colors);

    QCOMPARE(spy.progress.size(), 2 * DOWNLOAD_STEPS);
    QCOMPARE(spy.progress.front(), 0);
    QCOMPARE(spy.progress[27], 48);
    QCOMPARE(spy.progress[28], 50);
    QCOMPARE(spy.progress.back(), 98);
    QVERIFY(std::is_sorted(spy.progress.begin(), spy.progress.end()));

    QCOMPARE(speaker->Stored(1).BuildReport(), request.modes[1].BuildReport());
    QCOMPARE(speaker->Stored(3).BuildReport(), request.modes[3].BuildReport());
    QCOMPARE(speaker->Stored(0).BuildReport(), CData().BuildReport());
    QTRY_VERIFY(!spy.connected);
    QVERIFY(!link.IsConnected());
}

// The speaker stops answering after "High EQ 2" of the first mode: the next step is tried three
// times, the download fails there with a time-out, and the log ends with the last acknowledged
// step.
void TestLinkControl::downloadSpeakerDiesDuringHighBands() {
    SpeakerOptions o = FastSpeaker();
    o.dieAfter = 1 + 11; // the probe, then steps 0..10
    auto speaker = StartSpeaker(o);
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(link.StartDownload(AllModes()));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 20000);
    const DownloadOutcome& out = spy.outcomes[0];
    QCOMPARE(out.code, int(LINK_TIMEOUT));
    QCOMPARE(out.failedMode, 0);
    QCOMPARE(out.failedStep, 11);
    QCOMPARE(DownloadStepName(out.failedStep, out.failedMode), QString("High EQ 3"));
    QVERIFY(out.modesStored.empty());
    QCOMPARE(spy.log.mid(spy.log.size() - 2), QStringList({"High EQ 1\n", "High EQ 2\n"}));
    QCOMPARE(speaker->FrameCount(), 1 + 11 + 3); // the failing frame was tried three times
    QCOMPARE(spy.progress.back(), int(10 * (100.0 / 5) / 28));
    QTRY_VERIFY(!spy.connected);
    QVERIFY(!link.IsConnected());
}

// The adapter is pulled right after each step in turn: the download fails at the next step (or at
// that one, when the hang-up takes its answer), its log ends with the last acknowledged step, and
// the same link downloads to the next speaker.
void TestLinkControl::downloadUnpluggedAfterEveryFrame_data() {
    QTest::addColumn<int>("step");
    for (int k = 0; k < DOWNLOAD_STEPS; ++k)
        QTest::addRow("after step %d", k) << k;
}

void TestLinkControl::downloadUnpluggedAfterEveryFrame() {
    QFETCH(int, step);
    SpeakerOptions o = FastSpeaker();
    o.unplugAfter = 1 + step + 1; // the probe, then steps 0..step
    auto speaker = StartSpeaker(o);
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    const DownloadRequest request = Request({2});
    QVERIFY(link.StartDownload(request));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 10000);
    const DownloadOutcome out = spy.outcomes[0];
    const QString where = QString("code %1 at step %2").arg(out.code).arg(out.failedStep);
    if (out.code == LINK_OK) {
        QVERIFY2(step == DOWNLOAD_STEPS - 1, qPrintable(where));
        QCOMPARE(out.modesStored, std::vector<int>{2});
    } else {
        QVERIFY2(out.code == LINK_TIMEOUT || out.code == LINK_NOT_OPEN, qPrintable(where));
        QVERIFY2(out.failedStep == step || out.failedStep == step + 1, qPrintable(where));
        QCOMPARE(out.failedMode, 2);
        QVERIFY(out.modesStored.empty());
        QCOMPARE(spy.log.last(), out.failedStep == 0 ? DownloadModeLine(2).text
                                                     : DownloadStepText(out.failedStep - 1, 2));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!link.IsConnected(), 3000);

    auto fresh = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({fresh->DevicePath()});
    QTRY_VERIFY(!link.JobRunning());
    QVERIFY(link.StartDownload(request));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 2, 10000);
    QCOMPARE(spy.outcomes[1].code, int(LINK_OK));
    QStringList want = DownloadFrames(request);
    want.prepend(ProbeHex());
    QCOMPARE(ReceivedHex(*fresh), want);
}

// With verify on, each mode is read back after its store and compared with what was sent.
void TestLinkControl::verifiedDownloadReadsEachModeBack() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(link.StartDownload(Request({1, 3}, true)));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 20000);
    const DownloadOutcome& o = spy.outcomes[0];
    QCOMPARE(o.code, int(LINK_OK));
    QVERIFY(o.verified);
    QCOMPARE(o.modesStored, std::vector<int>({1, 3}));
    QCOMPARE(o.failedMode, -1);
    QCOMPARE(o.failedStep, -1);
    QVERIFY(o.differences.empty());
    QVERIFY(!o.undecodable);
    QStringList want = FoundLog(*speaker);
    want << "开始下载...\n"
         << ModeLog(1) << "校验Mode 2 通过.\n"
         << ModeLog(3) << "校验Mode 4 通过.\n";
    QCOMPARE(spy.log, want);
    const QStringList got = ReceivedHex(*speaker);
    QCOMPARE(got.size(), 1 + 2 * (DOWNLOAD_STEPS + 1));
    QCOMPARE(got[1 + 28], QString("5A 5A 03 0F 20 01 CF")); // read of mode 2 after its store
    QCOMPARE(got[1 + 57], QString("5A 5A 03 0F 20 03 CD"));
    QCOMPARE(spy.progress.back(), 98);
}

// A check that fails fails the unit at that mode: what the speaker stored otherwise, a read-back
// that is no dump, or no reply to the read. Modes 1, 3 and 5 are downloaded; the fault hits mode
// 3 after mode 1 passed its check, and mode 5 is never sent.
void TestLinkControl::verifyFailsTheUnit_data() {
    QTest::addColumn<int>("corruptStore");
    QTest::addColumn<int>("badDump");
    QTest::addColumn<int>("dieAfter");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("undecodable");
    QTest::addColumn<QString>("redLine"); // what the window shows from the outcome
    const CData third = Request({2}).modes[2];
    const QString gain = QString("Mode 3: High gain %1 dB sent, %2 dB stored")
                             .arg(double(third.GetGain(CH_HIGH)), 0, 'f', 1)
                             .arg(double(third.GetGain(CH_HIGH)) - 3.0, 0, 'f', 1);
    QTest::newRow("stored otherwise") << 2 << -1 << -1 << int(LINK_BAD_REPLY) << false << gain;
    QTest::newRow("no dump") << -1 << 2 << -1 << int(LINK_BAD_REPLY) << true
                             << QString("解析Mode 3数据出现错误.");
    // The probe, mode 1 with its read, mode 3's steps.
    QTest::newRow("no reply to the read")
        << -1 << -1 << 1 + 2 * DOWNLOAD_STEPS + 1 << int(LINK_TIMEOUT) << false
        << QString("读取Mode 3 失败.");
}

void TestLinkControl::verifyFailsTheUnit() {
    QFETCH(int, corruptStore);
    QFETCH(int, badDump);
    QFETCH(int, dieAfter);
    QFETCH(int, code);
    QFETCH(bool, undecodable);
    QFETCH(QString, redLine);
    SpeakerOptions o = FastSpeaker();
    o.corruptStore = corruptStore;
    o.badDump = badDump;
    o.dieAfter = dieAfter;
    auto speaker = StartSpeaker(o);
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(link.StartDownload(Request({0, 2, 4}, true)));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 30000);
    const DownloadOutcome& out = spy.outcomes[0];
    QCOMPARE(out.code, code);
    QVERIFY(out.verified);
    QCOMPARE(out.failedMode, 2);
    QCOMPARE(out.failedStep, DOWNLOAD_VERIFY_STEP);
    QCOMPARE(out.modesStored, std::vector<int>{0});
    QCOMPARE(out.undecodable, undecodable);
    QCOMPARE(int(out.differences.size()), corruptStore >= 0 ? 1 : 0);
    const QString shown =
        out.differences.empty()
            ? ReadFailedText(out.failedMode, out.undecodable)
            : QString::fromStdString(DifferenceText(out.failedMode, out.differences));
    QCOMPARE(shown, redLine);

    QStringList want = FoundLog(*speaker);
    want << "开始下载...\n" << ModeLog(0) << "校验Mode 1 通过.\n" << ModeLog(2);
    QCOMPARE(spy.log, want);
    QCOMPARE(ModeStores(*speaker), 2);
    QCOMPARE(ModeReads(*speaker), code == LINK_TIMEOUT ? 1 + 3 : 2);
}

// Without verify nothing is read back, so a speaker that stores otherwise goes unnoticed; a
// plain download's outcome still says where it stopped.
void TestLinkControl::unverifiedDownloadIgnoresCorruptStore() {
    SpeakerOptions o = FastSpeaker();
    o.corruptStore = 0;
    auto speaker = StartSpeaker(o);
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    CSpeakerLink link;
    CLinkSpy spy(link);
    const DownloadRequest request = Request({0});
    QVERIFY(link.StartDownload(request));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 20000);
    QCOMPARE(spy.outcomes[0].code, int(LINK_OK));
    QVERIFY(!spy.outcomes[0].verified);
    QCOMPARE(spy.outcomes[0].modesStored, std::vector<int>{0});
    QCOMPARE(ModeReads(*speaker), 0);
    QVERIFY(!CompareStoredMode(request.modes[0], speaker->Stored(0)).empty());

    speaker->SetDieAfter(1 + 12); // the next unit's probe, then steps 0..11
    QTRY_VERIFY(!link.JobRunning());
    QVERIFY(link.StartDownload(Request({1})));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 2, 20000);
    const DownloadOutcome& failing = spy.outcomes[1];
    QCOMPARE(failing.code, int(LINK_TIMEOUT));
    QCOMPARE(failing.failedMode, 1);
    QCOMPARE(failing.failedStep, 12);
    QCOMPARE(DownloadStepName(failing.failedStep, failing.failedMode), QString("High EQ 4"));
    QVERIFY(failing.modesStored.empty());
    QCOMPARE(spy.log.last(), QString("High EQ 3\n"));
}

QTEST_GUILESS_MAIN(TestLinkControl)
#include "tst_linkcontrol.moc"
