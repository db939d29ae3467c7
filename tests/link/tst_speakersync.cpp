/*
 * Drives CSpeakerSync against a virtual speaker and checks which frames arrive and what settings
 * the speaker ends up with. OpenSpeaker starts the speaker and opens a device on its port; each
 * test builds a sync on that device, pushes packets and compares what the speaker received or now
 * holds. The sync sends from its own thread, so results are read only after WaitIdle or a polling
 * check has passed.
 */
#include "linktesthelpers.h"
#include "modeframes.h"
#include "speakersync.h"

#include <QtTest>

#include <thread>

namespace {

CPack Volume(float v) {
    CPack p;
    p.BuildGain(CH_MAIN, v);
    return p;
}

std::vector<uint8_t> Bytes(const CPack& p) {
    return {p.Data(), p.Data() + p.Length()};
}

// Members are destroyed in reverse order, so the device goes first, while the speaker at the other
// end of its port still exists.
struct Open {
    std::unique_ptr<CVirtualSpeaker> speaker;
    std::unique_ptr<CDownloadManage> device;
};

Open OpenSpeaker(SpeakerOptions o) {
    Open r;
    r.speaker = StartSpeaker(o);
    r.device = std::make_unique<CDownloadManage>();
    // QVERIFY returns without a value on failure, so it cannot be used in a function that returns
    // Open; qFatal ends the whole program instead.
    if (!r.device->Transport().OpenPort(r.speaker->DevicePath()))
        qFatal("cannot open the virtual speaker");
    return r;
}

} // namespace

class TestSpeakerSync : public QObject {
    Q_OBJECT
private slots:
    void init() {
        // A test that fails while it holds the port busy returns before clearing the flag, which
        // would carry over into the next test.
        g_transportBusy.store(0);
        g_linkAlive.store(0);
    }
    void latestValueWinsWithoutBacklog();
    void busyPortDelaysButNeverDrops();
    void laterFrameOfOverlappingParameterIsNotOvertaken();
    void wholeModeGoesInOrder();
    void unansweredFramesAreOfferedAgain();
};

void TestSpeakerSync::latestValueWinsWithoutBacklog() {
    auto o = OpenSpeaker(SpeakerOptions()); // paced: each exchange takes its wire time
    CSpeakerSync sync(*o.device);
    for (int v = 0; v <= 60; ++v)
        sync.Push(Volume(float(v)));
    // At most the frame in flight and the latest one are due.
    QVERIFY2(sync.Pending() <= 2, qPrintable(QString::number(sync.Pending())));
    QVERIFY(sync.WaitIdle(5000));
    const auto frames = o.speaker->ReceivedFrames();
    // Of the 61 values pushed, three may arrive: up to two picked up along the way, then the final
    // 60.
    QVERIFY(frames.size() <= 3);
    QCOMPARE(frames.back(), Bytes(Volume(60.0f)));
    QCOMPARE(o.speaker->Working().GetVolume(), 60);
    QCOMPARE(sync.CurrentState(), CSpeakerSync::IN_STEP);
}

void TestSpeakerSync::busyPortDelaysButNeverDrops() {
    SpeakerOptions fast;
    fast.pacing = false;
    auto o = OpenSpeaker(fast);
    CSpeakerSync sync(*o.device);
    g_transportBusy.store(1); // another transfer holds the port
    sync.Push(Volume(42.0f));
    // Gives the sync time to send wrongly; without the wait, a count of zero would prove nothing.
    QTest::qWait(300);
    QCOMPARE(o.speaker->FrameCount(), 0);
    g_transportBusy.store(0);
    QVERIFY(sync.WaitIdle(3000));
    QCOMPARE(o.speaker->Working().GetVolume(), 42);
}

void TestSpeakerSync::laterFrameOfOverlappingParameterIsNotOvertaken() {
    auto o = OpenSpeaker(SpeakerOptions());
    CSpeakerSync sync(*o.device);
    sync.Push(Volume(1.0f)); // keeps the line busy while the rest queues up
    CPack f1, band, f2;
    f1.BuildEqFreq(CH_HIGH, 2, 100);
    band.BuildEqBand(CH_HIGH, 2, EqBand{200, -3.0f, 2.0f});
    f2.BuildEqFreq(CH_HIGH, 2, 300);
    sync.Push(f1);
    sync.Push(band);
    sync.Push(f2);
    QVERIFY(sync.WaitIdle(5000));
    const EqBand held = o.speaker->Working().GetEqBand(CH_HIGH, 2);
    // Had 300 merely taken the place of the queued 100, the band sent after it would have set the
    // frequency back to 200. The boost of -3 shows that the band was not dropped either.
    QCOMPARE(held.freq, 300u);
    QCOMPARE(held.boost, -3.0f);
}

void TestSpeakerSync::wholeModeGoesInOrder() {
    SpeakerOptions fast;
    fast.pacing = false;
    auto o = OpenSpeaker(fast);
    CSpeakerSync sync(*o.device);
    CData m;
    m.SetVolume(33);
    m.SetEqBand(CH_LOW, 4, 777, 4.5f, 3.0f);
    std::vector<CPack> frames;
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        frames.push_back(ModeSendFrame(m, s));
    QVERIFY(!sync.BatchRunning());
    sync.PushAll(frames);
    QVERIFY(sync.BatchRunning());
    QVERIFY(sync.WaitIdle(5000));
    QVERIFY(!sync.BatchRunning());
    QCOMPARE(sync.LastBatchAcked(), MODE_SEND_STEPS);
    const auto got = o.speaker->ReceivedFrames();
    // A mismatch ends the test here, which keeps the indexing below within bounds.
    QCOMPARE(int(got.size()), MODE_SEND_STEPS);
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(got[size_t(s)], Bytes(frames[size_t(s)]));
    QCOMPARE(o.speaker->Working().BuildReport(), m.BuildReport());
}

void TestSpeakerSync::unansweredFramesAreOfferedAgain() {
    SpeakerOptions fast;
    fast.pacing = false;
    auto o = OpenSpeaker(fast);
    CSpeakerSync sync(*o.device);
    // Received on this thread, as a window receives it (the signal comes from the sync's thread).
    QList<int> states;
    QObject receiver;
    // The receiver is declared after the list, so it is destroyed first and the connection ends
    // before the captured reference dangles.
    connect(&sync, &CSpeakerSync::StatusChanged, &receiver,
            [&states](int state, int) { states << state; });
    o.speaker->SetSilent(true);
    sync.Push(Volume(17.0f));
    QTRY_COMPARE_WITH_TIMEOUT(sync.CurrentState(), CSpeakerSync::OUT_OF_STEP, 5000);
    o.speaker->SetSilent(false);
    // Offered again on its own after a pause, without any new edit.
    QTRY_COMPARE_WITH_TIMEOUT(sync.CurrentState(), CSpeakerSync::IN_STEP, 8000);
    QCOMPARE(o.speaker->Working().GetVolume(), 17);
    // The state can change before the queued signal is delivered, so this polls and lets the event
    // loop run.
    QTRY_VERIFY(!states.isEmpty() && states.last() == int(CSpeakerSync::IN_STEP));
    QVERIFY(states.contains(int(CSpeakerSync::OUT_OF_STEP)));
}

QTEST_GUILESS_MAIN(TestSpeakerSync)
#include "tst_speakersync.moc"
