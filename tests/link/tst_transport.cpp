#include "noport.h"
#include "latestframes.h"
#include "linktesthelpers.h"

#include <QElapsedTimer>
#include <QtTest>

#include <thread>

#include <sys/resource.h>

Q_DECLARE_METATYPE(CPack)

namespace {

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

QList<QByteArray> Hex(const QStringList& frames) {
    QList<QByteArray> out;
    for (const QString& f : frames)
        out << f.toLatin1();
    return out;
}

CPack EqBoostFrame() {
    CPack p;
    p.BuildEqBoost(CH_LOW, 1, -3.0f);
    return p;
}

} // namespace

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ListNoPort(); }
    void editIsAcknowledged_data();
    void editIsAcknowledged();
    void attemptsWaitTheirTimeOut_data();
    void attemptsWaitTheirTimeOut();
    void editsWaitWithoutASpeaker();
    void latestValueWinsWithoutBacklog();
    void laterFrameOfOverlappingParameterIsNotOvertaken();
    void wholeModeGoesInOrder();
    void quickSwitchesStopTheFirstSend();
    void editsFromAnotherThreadDuringWholeModeSend();
    void editsWaitWhileAReadRunsAndFollowIt();
    void unplugDuringTransferEndsCleanly();
    void unplugWhileIdleClosesWithoutSpinning_data();
    void unplugWhileIdleClosesWithoutSpinning();
};

// One edit against a speaker that acknowledges, refuses (NAK), garbles its replies or says
// nothing. Every exchange is tried three times; an edit whose replies were all bad is tried in
// three exchanges, then set aside (out of step) and offered again later on its own; a speaker that
// answers nothing at all is lost and the edit waits for the next connection. Once the fault is
// gone the speaker gets the edit without any new one being made.
void TestTransport::editIsAcknowledged_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<CPack>("frame");
    QTest::addColumn<QString>("golden");
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("pending");

    const CPack volume = VolumeFrame(60.0f);
    const QString volumeHex = "5A 5A 06 01 12 00 00 70 42 3A";
    QTest::newRow("acknowledged") << "none" << volume << volumeHex << 1 << true
                                  << int(CSpeakerLink::IN_STEP) << 0;
    QTest::newRow("acknowledged, EQ boost")
        << "none" << EqBoostFrame() << "5A 5A 07 06 11 01 00 00 40 C0 E7" << 1 << true
        << int(CSpeakerLink::IN_STEP) << 0;
    QTest::newRow("refused") << "nak" << volume << volumeHex << 9 << true
                             << int(CSpeakerLink::OUT_OF_STEP) << 0;
    QTest::newRow("garbled") << "garble" << volume << volumeHex << 9 << true
                             << int(CSpeakerLink::OUT_OF_STEP) << 0;
    QTest::newRow("silent") << "silent" << volume << volumeHex << 3 << false
                            << int(CSpeakerLink::OUT_OF_STEP) << 1;
}

void TestTransport::editIsAcknowledged() {
    QFETCH(QString, fault);
    QFETCH(CPack, frame);
    QFETCH(QString, golden);
    QFETCH(int, frames);
    QFETCH(bool, connected);
    QFETCH(int, state);
    QFETCH(int, pending);
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    QCOMPARE(link.CurrentSyncState(), CSpeakerLink::IN_STEP);
    speaker->ClearFrames();
    speaker->SetNak(fault == "nak");
    speaker->SetGarble(fault == "garble");
    speaker->SetSilent(fault == "silent");

    link.Push(frame);
    QTRY_VERIFY_WITH_TIMEOUT(
        link.Pending() == 0 || link.CurrentSyncState() == CSpeakerLink::OUT_OF_STEP, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(int(link.CurrentSyncState()), state, 5000);
    QCOMPARE(speaker->FrameCount(), frames);
    QStringList tried;
    for (int i = 0; i < frames; ++i)
        tried << golden;
    QCOMPARE(ReceivedHex(*speaker), tried);
    QCOMPARE(link.IsConnected(), connected);
    QCOMPARE(link.Pending(), pending);
    QTRY_COMPARE(spy.syncState, state);
    QCOMPARE(spy.connected, connected);

    const bool isVolume = frame.Command() == 0x01;
    auto arrived = [&] {
        const CData w = speaker->Working();
        return isVolume ? w.GetVolume() == 60 : w.GetEqBand(CH_LOW, 1).boost == -3.0f;
    };
    if (fault == "none") {
        QVERIFY(arrived());
        return;
    }
    // The speaker applies what it refuses too: forget it, so that only a new write brings it.
    speaker->SetWorking(Distinct(0));
    speaker->SetNak(false);
    speaker->SetGarble(false);
    speaker->SetSilent(false);
    if (!connected)
        link.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(arrived(), 8000);
    QVERIFY(link.WaitIdle(5000));
    QVERIFY(speaker->FrameCount() > frames);
    QCOMPARE(ReceivedHex(*speaker).last(), golden);
    QCOMPARE(link.Pending(), 0);
    QVERIFY(link.IsConnected());
    // A speaker found again wants the whole mode first; one that stayed connected is in step.
    QTRY_COMPARE(link.CurrentSyncState(),
                 connected ? CSpeakerLink::IN_STEP : CSpeakerLink::SYNCING);
    if (connected)
        QTRY_COMPARE(spy.syncState, int(CSpeakerLink::IN_STEP));
}

// Each attempt waits 300 ms for its reply, 1000 ms for command 0x0F, 5300 ms for a mode read;
// a frame is tried three times. Measured between the attempts' arrivals at a speaker that stopped
// answering (generous bounds: the time-outs are behaviour, not speed).
void TestTransport::attemptsWaitTheirTimeOut_data() {
    QTest::addColumn<QString>("exchange");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("frame");
    QTest::newRow("probe") << "probe" << 300 << "5A 5A 03 10 20 55 7A";
    QTest::newRow("edit") << "edit" << 300 << "5A 5A 06 01 12 00 00 70 42 3A";
    QTest::newRow("store of a download") << "store" << 1000 << "5A 5A 03 0F 10 00 E0";
    QTest::newRow("mode read") << "read" << 5300 << "5A 5A 03 0F 20 00 D0";
}

void TestTransport::attemptsWaitTheirTimeOut() {
    QFETCH(QString, exchange);
    QFETCH(int, timeoutMs);
    QFETCH(QString, frame);
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    int first = 0; // index of the first attempt among the speaker's frames
    if (exchange == "probe") {
        speaker->SetSilent(true);
        CSpeakerLink::SetPortList({speaker->DevicePath()});
        link.Connect();
    } else {
        QVERIFY(ConnectOnce(link, spy, *speaker));
        speaker->ClearFrames();
        if (exchange == "edit") {
            speaker->SetSilent(true);
            link.Push(VolumeFrame(60.0f));
        } else if (exchange == "store") {
            speaker->SetDieAfter(DOWNLOAD_STEPS - 1);
            QVERIFY(link.StartDownload(Request({0})));
            first = DOWNLOAD_STEPS - 1;
        } else {
            speaker->SetSilent(true);
            QVERIFY(link.StartRead({0}));
        }
    }
    QVERIFY(speaker->WaitForFrames(first + 1, 10000));
    QElapsedTimer t;
    t.start();
    QVERIFY(speaker->WaitForFrames(first + 2, timeoutMs + 3000));
    const qint64 second = t.elapsed();
    // Generous bounds: the test sees a frame some time after it arrived, and a loaded machine
    // may delay that by more than a short time-out's tenth. They still tell the time-outs apart.
    QVERIFY2(second >= timeoutMs * 6 / 10 && second < timeoutMs + 1000,
             qPrintable(QString("second attempt after %1 ms").arg(second)));
    QCOMPARE(ReceivedHex(*speaker, first), QStringList({frame, frame}));
    if (exchange == "read")
        return; // the rest is the same wait twice more; the link stops with the test
    QVERIFY(speaker->WaitForFrames(first + 3, timeoutMs + 3000));
    const qint64 third = t.elapsed();
    QVERIFY2(third >= 2 * timeoutMs * 6 / 10 && third < 2 * timeoutMs + 2000,
             qPrintable(QString("third attempt after %1 ms").arg(third)));
    // Three attempts and no more: the exchange has failed.
    if (exchange == "probe") {
        QTRY_COMPARE_WITH_TIMEOUT(spy.searchResults, QList<int>{LINK_TIMEOUT}, 5000);
    } else if (exchange == "edit") {
        QTRY_VERIFY_WITH_TIMEOUT(!link.IsConnected(), 5000);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(int(spy.outcomes.size()), 1, 5000);
        QCOMPARE(spy.outcomes[0].code, int(LINK_TIMEOUT));
        QCOMPARE(spy.outcomes[0].failedStep, DOWNLOAD_STEPS - 1);
    }
    QVERIFY2(t.elapsed() >= 3 * timeoutMs * 6 / 10, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(speaker->FrameCount(), first + 3);
}

// Without a speaker nothing is written: edits wait (out of step) and reads fail at once.
void TestTransport::editsWaitWithoutASpeaker() {
    CSpeakerLink link;
    CLinkSpy spy(link);
    link.Push(VolumeFrame(60.0f));
    QCOMPARE(link.Pending(), 1);
    QCOMPARE(link.CurrentSyncState(), CSpeakerLink::OUT_OF_STEP);
    QVERIFY(!link.WaitIdle(200));
    QVERIFY(link.StartRead({0, 3}));
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished, QList<bool>{false}, 5000);
    QCOMPARE(int(spy.reads.size()), 2);
    QCOMPARE(spy.reads[0].index, 0);
    QCOMPARE(spy.reads[0].result, int(LINK_NOT_OPEN));
    QCOMPARE(spy.reads[1].index, 3);
    QCOMPARE(spy.reads[1].result, int(LINK_NOT_OPEN));
    QTRY_VERIFY(!link.JobRunning());
    QCOMPARE(link.Pending(), 1);
    QVERIFY(!link.IsConnected());
    QVERIFY(spy.searchResults.isEmpty()); // a read does not search
}

// A drag pushes values much faster than the paced line takes them: at most the frame in flight
// and the latest value are due, and the speaker ends with the latest.
void TestTransport::latestValueWinsWithoutBacklog() {
    auto speaker = StartSpeaker(); // paced: each exchange takes its wire time
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    speaker->ClearFrames();
    QList<QByteArray> sent;
    for (int v = 0; v <= 60; ++v) {
        link.Push(VolumeFrame(float(v)));
        sent << HexOf(VolumeFrame(float(v))).toLatin1();
    }
    QVERIFY2(link.Pending() <= 2, qPrintable(QString::number(link.Pending())));
    QVERIFY(link.WaitIdle(5000));
    const QStringList got = ReceivedHex(*speaker);
    QVERIFY2(got.size() <= 3, qPrintable(got.join('|')));
    QCOMPARE(CheckLatestFrames(Hex(got), sent), QString());
    QCOMPARE(got.last(), HexOf(VolumeFrame(60.0f)));
    QCOMPARE(speaker->Working().GetVolume(), 60);
    QTRY_COMPARE(link.CurrentSyncState(), CSpeakerLink::IN_STEP);
}

// A whole band queued after a frequency of that band, then a newer frequency: the newer value
// replaces the older one without overtaking the band, so the speaker ends with both.
void TestTransport::laterFrameOfOverlappingParameterIsNotOvertaken() {
    auto speaker = StartSpeaker();
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    link.Push(VolumeFrame(1.0f)); // keeps the line busy while the rest queues up
    CPack f1, band, f2;
    f1.BuildEqFreq(CH_HIGH, 2, 100);
    band.BuildEqBand(CH_HIGH, 2, EqBand{200, -3.0f, 2.0f});
    f2.BuildEqFreq(CH_HIGH, 2, 300);
    link.Push(f1);
    link.Push(band);
    link.Push(f2);
    QVERIFY(link.WaitIdle(5000));
    const EqBand held = speaker->Working().GetEqBand(CH_HIGH, 2);
    QCOMPARE(held.freq, 300u);
    QCOMPARE(held.boost, -3.0f);
}

// The whole-mode send writes the 27 frames of the mode in their order, each acknowledged.
void TestTransport::wholeModeGoesInOrder() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    speaker->ClearFrames();
    CData m = Distinct(2);
    m.SetVolume(33);
    m.SetEqBand(CH_LOW, 4, 777, 4.5f, 3.0f);
    const std::vector<CPack> frames = ModeSendFrames(m);
    QCOMPARE(int(frames.size()), MODE_SEND_STEPS);
    link.SendMode(frames);
    QVERIFY(link.Pending() > 0);
    QTRY_COMPARE_WITH_TIMEOUT(spy.modeSent, (QList<int>{MODE_SEND_STEPS, MODE_SEND_STEPS}), 10000);
    QVERIFY(link.WaitIdle(5000));
    QCOMPARE(link.LastModeSendAcked(), MODE_SEND_STEPS);
    QStringList want;
    for (const CPack& f : frames)
        want << HexOf(f);
    QCOMPARE(ReceivedHex(*speaker), want);
    QCOMPARE(speaker->Working().BuildReport(), m.BuildReport());
    QTRY_COMPARE(spy.syncState, int(CSpeakerLink::IN_STEP));
}

// A second mode switch replaces what is left of the first send: the first mode's frames stop
// where they were, the second mode's follow whole and in order, and only that send is reported.
void TestTransport::quickSwitchesStopTheFirstSend() {
    auto speaker = StartSpeaker(); // paced: a whole mode takes about 0.7 s
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    speaker->ClearFrames();
    const CData m1 = Distinct(1), m2 = Distinct(2);
    link.SendMode(ModeSendFrames(m1));
    QVERIFY(speaker->WaitForFrames(3, 3000));
    link.SendMode(ModeSendFrames(m2));
    QTRY_COMPARE_WITH_TIMEOUT(spy.modeSent.size(), 2, 10000);
    QCOMPARE(spy.modeSent.last(), MODE_SEND_STEPS);
    QVERIFY(link.WaitIdle(5000));
    const QStringList got = ReceivedHex(*speaker);
    QVERIFY2(got.size() < 2 * MODE_SEND_STEPS, qPrintable(QString::number(got.size())));
    const int first = got.size() - MODE_SEND_STEPS;
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(got[first + s], HexOf(ModeSendFrame(m2, s)));
    for (int i = 0; i < first; ++i)
        QCOMPARE(got[i], HexOf(ModeSendFrame(m1, i)));
    QTest::qWait(300);
    QCOMPARE(spy.modeSent.size(), 2);
    QCOMPARE(speaker->Working().BuildReport(), m2.BuildReport());
}

// Another thread edits while a whole mode is sent (the ThreadSanitizer build of this test looks
// for races in the queue): every frame arrives whole, older values of a parameter are replaced
// on the way, and the speaker ends with the mode plus the latest edits.
void TestTransport::editsFromAnotherThreadDuringWholeModeSend() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    speaker->ClearFrames();
    const CData m = Distinct(4);
    QList<QByteArray> sent;
    for (const CPack& f : ModeSendFrames(m))
        sent << HexOf(f).toLatin1();
    std::vector<CPack> edits;
    for (int i = 0; i < 200; ++i) {
        CPack p;
        if (i % 2 == 0)
            p.BuildGain(CH_MAIN, float(i % 61));
        else
            p.BuildEqBand(CH_HIGH, 1, EqBand{uint32_t(1000 + i), float(i % 13) - 6.0f, 2.0f});
        edits.push_back(p);
        sent << HexOf(p).toLatin1();
    }
    link.SendMode(ModeSendFrames(m));
    std::thread editor([&link, &edits] {
        for (const CPack& p : edits)
            link.Push(p);
    });
    editor.join();
    QVERIFY(link.WaitIdle(10000));
    const QStringList got = ReceivedHex(*speaker);
    for (const auto& f : speaker->ReceivedFrames())
        QVERIFY(CPack::IsIntactFrame(f.data(), int(f.size())));
    QCOMPARE(CheckLatestFrames(Hex(got), sent), QString());
    CData want = m;
    want.SetVolume(198 % 61);
    want.SetEqBand(CH_HIGH, 1, 1199, float(199 % 13) - 6.0f, 2.0f);
    QCOMPARE(speaker->Working().BuildReport(), want.BuildReport());
}

// A read of stored modes holds the port: edits pushed meanwhile are written after its last
// request, none between two requests, and none is lost.
void TestTransport::editsWaitWhileAReadRunsAndFollowIt() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectAuto(link, spy, *speaker));
    QVERIFY(link.WaitIdle(5000));
    speaker->SetReadDelay(300);
    speaker->ClearFrames();
    QVERIFY(link.StartRead({0, 1, 2}));
    QVERIFY(speaker->WaitForFrames(1, 5000));
    for (int v = 40; v <= 42; ++v)
        link.Push(VolumeFrame(float(v)));
    QTRY_COMPARE_WITH_TIMEOUT(spy.readsFinished.size(), 1, 10000);
    QVERIFY(link.WaitIdle(5000));
    QCOMPARE(speaker->Working().GetVolume(), 42);
    // Heartbeats may come before the read and after it, never during it.
    CPack heartbeat;
    heartbeat.BuildHeartbeat();
    QStringList got = ReceivedHex(*speaker);
    while (!got.isEmpty() && got.first() == HexOf(heartbeat))
        got.removeFirst();
    QCOMPARE(got.mid(0, 3),
             QStringList({"5A 5A 03 0F 20 00 D0", "5A 5A 03 0F 20 01 CF", "5A 5A 03 0F 20 02 CE"}));
    got = got.mid(3);
    got.removeAll(HexOf(heartbeat));
    QCOMPARE(got, QStringList{HexOf(VolumeFrame(42.0f))});
    for (const CLinkSpy::Read& r : spy.reads)
        QCOMPARE(r.result, int(LINK_OK));
}

// The speaker disappears while edits flow: the link shows it lost, the edit that did not get
// through waits, and the next speaker found on the same link gets it.
void TestTransport::unplugDuringTransferEndsCleanly() {
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(ConnectOnce(link, spy, *speaker));
    speaker->ClearFrames();
    // The device disappears right after answering the next frame; the hang-up may take the
    // answer with it.
    speaker->SetUnplugAfter(1);
    link.Push(VolumeFrame(10.0f));
    QVERIFY(speaker->WaitForFrames(1, 5000));
    link.Push(VolumeFrame(11.0f));
    QTRY_VERIFY_WITH_TIMEOUT(!link.IsConnected(), 3000);
    QTRY_VERIFY(!spy.connected);
    QCOMPARE(QString::fromStdString(link.PortName()), QString());
    QVERIFY(link.Pending() >= 1);
    QCOMPARE(link.CurrentSyncState(), CSpeakerLink::OUT_OF_STEP);
    QCOMPARE(ReceivedHex(*speaker), QStringList{HexOf(VolumeFrame(10.0f))});

    auto next = StartSpeaker(FastSpeaker());
    CSpeakerLink::SetPortList({next->DevicePath()});
    link.Connect();
    QTRY_VERIFY_WITH_TIMEOUT(spy.connected, 5000);
    QVERIFY(link.WaitIdle(5000));
    QCOMPARE(QString::fromStdString(link.PortName()), QString::fromStdString(next->DevicePath()));
    const QStringList got = ReceivedHex(*next);
    QCOMPARE(got.value(0), ProbeHex());
    QCOMPARE(got.last(), HexOf(VolumeFrame(11.0f)));
    QCOMPARE(next->Working().GetVolume(), 11);
}

// An unplugged adapter while idle: the link closes the port and shows it lost, and its thread
// sleeps (automatic connection tries the missing port once a second, no more).
void TestTransport::unplugWhileIdleClosesWithoutSpinning_data() {
    QTest::addColumn<bool>("autoConnect");
    QTest::newRow("one search") << false;
    QTest::newRow("automatic connection") << true;
}

void TestTransport::unplugWhileIdleClosesWithoutSpinning() {
    QFETCH(bool, autoConnect);
    auto speaker = StartSpeaker(FastSpeaker());
    CSpeakerLink link;
    CLinkSpy spy(link);
    QVERIFY(autoConnect ? ConnectAuto(link, spy, *speaker) : ConnectOnce(link, spy, *speaker));
    QVERIFY(link.WaitIdle(5000));
    speaker->Unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!link.IsConnected(), 3000);
    QTRY_VERIFY(!spy.connected);
    const long wakeUps = link.WakeUps();
    const double cpu = CpuSeconds();
    QTest::qWait(1000);
    const long woke = link.WakeUps() - wakeUps;
    const double used = CpuSeconds() - cpu;
    QVERIFY2(woke < 30, qPrintable(QString("%1 wake-ups in 1 s").arg(woke)));
    QVERIFY2(used < 0.5, qPrintable(QString("cpu %1 s in 1 s").arg(used)));
    QVERIFY(!link.IsConnected());
    QCOMPARE(QString::fromStdString(link.PortName()), QString());
    link.Push(VolumeFrame(20.0f));
    QVERIFY(!link.WaitIdle(300));
    QCOMPARE(link.Pending(), 1);
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
