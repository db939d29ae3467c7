#include "noport.h"
#include "linktesthelpers.h"

#include <QElapsedTimer>
#include <QtTest>

class TestSpeakerLink : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ListNoPort(); }
    void pendingEditNeverLeaksIntoDownloads();
    void editsDuringDownloadWaitAndFollowIt();
    void silentSpeakerIsLostAndTheNextOneFound_data();
    void silentSpeakerIsLostAndTheNextOneFound();
    void idleLinkSendsHeartbeatsOnly();
    void cancelRead_data();
    void cancelRead();
    void readProgressMovesPerAttempt();
    void cancelDownload_data();
    void cancelDownload();
    void failedSearchFailsTheDownloadAtConnect();
};

// A window edit that the silent speaker never took waits in the queue while a station downloads
// three units: each download holds exactly its own frames, and the edit reaches the speaker only
// once the window has its link again.
void TestSpeakerLink::pendingEditNeverLeaksIntoDownloads() {
    auto quiet = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *quiet));

    quiet->SetSilent(true);
    link.Push(VolumeFrame(12.0f));
    QTRY_VERIFY_WITH_TIMEOUT(!spy.connected, 5000);
    QCOMPARE(link.Pending(), 1);

    link.SetAutoConnect(false); // the download dialog opens
    auto healthy = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({healthy->DevicePath()});
    const DownloadRequest request = AllModes();
    QStringList expected = DownloadFrames(request);
    expected.prepend(ProbeHex());
    for (int unit = 0; unit < 3; ++unit) {
        healthy->ClearFrames();
        QVERIFY(link.StartDownload(request));
        QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), unit + 1, 20000);
        QCOMPARE(spy.outcomes.back().code, int(LINK_OK));
        QCOMPARE(QString::fromStdString(spy.outcomes.back().port),
                 QString::fromStdString(healthy->DevicePath()));
        QTRY_VERIFY_WITH_TIMEOUT(!link.JobRunning(), 5000);
        QCOMPARE(ReceivedHex(*healthy), expected);
        QVERIFY(!link.IsConnected()); // a station closes the port after every unit
    }
    QCOMPARE(link.Pending(), 1);

    healthy->ClearFrames();
    link.SetAutoConnect(true); // the dialog closes
    QTRY_VERIFY_WITH_TIMEOUT(spy.connected, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(link.Pending(), 0, 5000);
    QTRY_VERIFY_WITH_TIMEOUT(ReceivedHex(*healthy).contains(HexOf(VolumeFrame(12.0f))), 5000);
}

// Edits pushed while a download runs are written after its last frame, none in between.
void TestSpeakerLink::editsDuringDownloadWaitAndFollowIt() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    speaker->ClearFrames();
    const DownloadRequest request = AllModes();
    QVERIFY(link.StartDownload(request));
    QVERIFY(!link.StartRead({0})); // one exclusive job at a time
    for (int v = 0; v < 20; ++v)
        link.Push(VolumeFrame(float(v)));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 20000);
    QCOMPARE(spy.outcomes[0].code, int(LINK_OK));
    // The job ended on a connected link: the window is asked for its mode again.
    QTRY_COMPARE_WITH_TIMEOUT(spy.modeWanted, 2, 5000);
    QVERIFY(link.WaitIdle(5000));
    const QStringList got = ReceivedHex(*speaker);
    const QStringList download = DownloadFrames(request);
    QVERIFY(got.size() > download.size());
    QCOMPARE(got.mid(0, download.size()), download);
    // The latest value won; older ones were replaced while they waited.
    QCOMPARE(got.last(), HexOf(VolumeFrame(19.0f)));
    QVERIFY(!got.contains(HexOf(VolumeFrame(0.0f))));
}

// The speaker stops answering after k frames of the given activity. The link must show it lost
// within 3 s of its last answer (asserted with a generous margin; the benchmark measures it),
// never claim a connection meanwhile, and find the next speaker.
void TestSpeakerLink::silentSpeakerIsLostAndTheNextOneFound_data() {
    QTest::addColumn<QString>("activity");
    QTest::addColumn<int>("k");
    QTest::newRow("idle") << "idle" << 0;
    QTest::newRow("whole mode, first frame") << "mode" << 0;
    QTest::newRow("whole mode, frame 12") << "mode" << 12;
    QTest::newRow("download, first step") << "download" << 0;
    QTest::newRow("download, mode 2 step 5") << "download" << 33;
    QTest::newRow("download, a store") << "download" << 27;
    QTest::newRow("edits") << "edits" << 3;
}

void TestSpeakerLink::silentSpeakerIsLostAndTheNextOneFound() {
    QFETCH(QString, activity);
    QFETCH(int, k);
    auto first = StartSpeaker();
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *first));
    auto next = StartSpeaker();
    CSpeakerLink::SetPortList({first->DevicePath(), next->DevicePath()});
    first->ClearFrames();
    first->SetDieAfter(k);
    if (activity == "mode") {
        link.SendMode(ModeSendFrames(Distinct(3)));
    } else if (activity == "download") {
        QVERIFY(link.StartDownload(AllModes()));
    } else if (activity == "edits") {
        for (int v = 0; v < 10; ++v)
            link.Push(VolumeFrame(float(v)));
    }
    // The frame after the last answered one has arrived: the speaker's last answer was just
    // before it.
    QVERIFY(first->WaitForFrames(k + 1, 10000));
    QElapsedTimer silence;
    silence.start();
    spy.events.clear();
    QTRY_VERIFY_WITH_TIMEOUT(!spy.connected, 10000);
    QVERIFY2(silence.elapsed() < 4500, qPrintable(QString::number(silence.elapsed())));
    QCOMPARE(spy.events.value(0), QString("lost"));
    QTRY_VERIFY_WITH_TIMEOUT(spy.connected, 10000);
    QCOMPARE(spy.events.filter("connected").size(), 1);
    QCOMPARE(QString::fromStdString(link.PortName()), QString::fromStdString(next->DevicePath()));
    if (activity == "download") {
        QCOMPARE(int(spy.outcomes.size()), 1);
        QCOMPARE(spy.outcomes[0].code, int(LINK_TIMEOUT));
    }
}

// A connected link with nothing to do only sends heartbeats, about one a second.
void TestSpeakerLink::idleLinkSendsHeartbeatsOnly() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    speaker->ClearFrames();
    QTest::qWait(3500);
    const QStringList got = ReceivedHex(*speaker);
    CPack heartbeat;
    heartbeat.BuildHeartbeat();
    QVERIFY2(got.size() >= 2 && got.size() <= 4, qPrintable(got.join('|')));
    for (const QString& f : got)
        QCOMPARE(f, HexOf(heartbeat));
    QVERIFY(spy.connected);
    QCOMPARE(spy.syncState, int(CSpeakerLink::IN_STEP));
}

// Cancel stops a read after the exchange in flight: no read is reported after the end, every
// read reported is whole.
void TestSpeakerLink::cancelRead_data() {
    QTest::addColumn<int>("cancelAfterReads");
    QTest::newRow("during the first read") << 0;
    QTest::newRow("after two reads") << 2;
    QTest::newRow("before the last") << 4;
}

void TestSpeakerLink::cancelRead() {
    QFETCH(int, cancelAfterReads);
    auto speaker = StartSpeaker(FastSpeaker());
    for (int i = 0; i < MODE_COUNT; ++i)
        speaker->SetStored(i, Distinct(i + 1));
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    speaker->SetReadDelay(400);
    const int wanted = spy.modeWanted;
    QVERIFY(link.StartRead({0, 1, 2, 3, 4}));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.reads.size()), cancelAfterReads, 10000);
    link.Cancel();
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 1, 10000);
    QCOMPARE(spy.readsFinished[0], true);
    const int reported = int(spy.reads.size());
    QVERIFY(reported <= cancelAfterReads + 1);
    QTest::qWait(1000);
    QCOMPARE(int(spy.reads.size()), reported); // nothing late
    for (const CLinkSpy::Read& r : spy.reads) {
        QCOMPARE(r.result, int(LINK_OK));
        QVERIFY(CompareStoredMode(speaker->Stored(r.index), r.mode).empty());
    }
    QVERIFY(!link.JobRunning());
    QTRY_COMPARE_WITH_TIMEOUT(spy.modeWanted, wanted + 1, 5000);
    QVERIFY(link.StartRead({1})); // the link takes the next job
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 2, 10000);
    QCOMPARE(spy.reads.back().result, int(LINK_OK));
}

// A read of a silent speaker waits up to 16 s; its progress moves with every attempt, and the
// speaker that never answered is lost.
void TestSpeakerLink::readProgressMovesPerAttempt() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    link.SetAutoConnect(false);
    link.Connect();
    speaker->SetSilent(true);
    spy.progress.clear();
    QVERIFY(link.StartRead({0}));
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 1, 30000);
    QCOMPARE(spy.readsFinished[0], false);
    QCOMPARE(spy.progress, (QList<int>{0, 33, 66, 100}));
    QCOMPARE(int(spy.reads.size()), 1);
    QCOMPARE(spy.reads[0].result, int(LINK_TIMEOUT));
    QVERIFY(!link.IsConnected());
}

// Cancel of a download after a given acknowledged step: at most the frame in flight follows,
// the mode being written is not stored, the modes stored before it are reported.
void TestSpeakerLink::cancelDownload_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<int>("step");
    QTest::newRow("mode 1, first step") << 0 << 0;
    QTest::newRow("mode 2, High EQ") << 1 << 10;
    QTest::newRow("mode 3, after its store") << 2 << 27;
    QTest::newRow("mode 5, before its store") << 4 << 25;
}

void TestSpeakerLink::cancelDownload() {
    QFETCH(int, mode);
    QFETCH(int, step);
    auto speaker = StartSpeaker(); // paced: the link is still busy when the test cancels
    CSpeakerLink link;
    CLinkSpy spy(link);
    CSpeakerLink::SetPortList({speaker->DevicePath()});
    const DownloadRequest request = AllModes();
    const QString stop = DownloadStepText(step, mode);
    int framesAtCancel = -1;
    connect(&link, &CSpeakerLink::DownloadStepDone, this, [&](int m, int s) {
        if (m == mode && s == step && framesAtCancel < 0) {
            link.Cancel();
            framesAtCancel = speaker->FrameCount();
        }
    });
    QVERIFY(link.StartDownload(request));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 30000);
    const DownloadOutcome& o = spy.outcomes[0];
    QVERIFY(framesAtCancel > 0);
    QVERIFY2(speaker->FrameCount() <= framesAtCancel + 1,
             qPrintable(QString("%1 > %2 + 1").arg(speaker->FrameCount()).arg(framesAtCancel)));
    QCOMPARE(o.code, int(LINK_CANCELLED));
    // Whatever the speaker acknowledged is the download's own frames, in their order.
    const QStringList got = ReceivedHex(*speaker);
    QCOMPARE(got.value(0), ProbeHex());
    QCOMPARE(got.mid(1), DownloadFrames(request).mid(0, got.size() - 1));
    // Stored: exactly the modes whose store step the speaker received.
    std::vector<int> stored;
    for (int i = 0; i < MODE_COUNT; ++i) {
        const bool storeSent = got.contains(HexOf(DownloadFrame(request.modes[i], 27, i)));
        if (storeSent)
            stored.push_back(i);
        QCOMPARE(CompareStoredMode(CData(), speaker->Stored(i)).empty(), !storeSent);
    }
    QCOMPARE(o.modesStored, stored);
    QTest::qWait(500);
    QCOMPARE(int(spy.outcomes.size()), 1);
    QVERIFY(!link.IsConnected()); // no automatic connection: the station's port is closed
}

// No speaker anywhere: the download ends at once as failed at "connect", with the search's
// closing line.
void TestSpeakerLink::failedSearchFailsTheDownloadAtConnect() {
    CSpeakerLink link;
    CLinkSpy spy(link);
    CSpeakerLink::SetPortList({"/dev/qel-no-such-port"});
    QVERIFY(link.StartDownload(AllModes()));
    QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 10000);
    QCOMPARE(spy.outcomes[0].code, int(LINK_BAD_REPLY));
    QCOMPARE(spy.outcomes[0].failedStep, DOWNLOAD_SEARCH_STEP);
    QCOMPARE(spy.searchResults, QList<int>{LINK_NO_PORT});
    QCOMPARE(spy.log.last(), SearchLine(SEARCH_NO_PORT, QString()).text);
    QVERIFY(!spy.log.contains(DownloadStartLine().text));
}

QTEST_GUILESS_MAIN(TestSpeakerLink)
#include "tst_speakerlink.moc"
