#include "downloadmanage.h"
#include "linktesthelpers.h"

#include <QtTest>

#include <chrono>
#include <future>
#include <thread>

#include <sys/resource.h>

namespace {

using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

CPack Gain60() {
    CPack p;
    p.BuildGain(CH_MAIN, 60.0f);
    return p;
}

} // namespace

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    void init() {
        g_transportBusy.store(0);
        g_linkAlive.store(0);
        CSerialLayer::SetPortList({});
    }
    void acknowledgedFrameIsOk();
    void threeNaksGiveBadReply();
    void garbledRepliesGiveBadReply();
    void silentSpeakerTimesOut();
    void storeCommandWaitsLonger();
    void closedPortIsNotOpen();
    void busyWhileAnotherThreadHoldsTheLink();
    void queryReturnsDump();
    void queryWithoutBufferIsRefused();
    void liveSendReachesSpeaker();
    void unplugDuringTransferEndsCleanly();
    void unplugWhileIdleClosesWithoutSpinning();
};

void TestTransport::acknowledgedFrameIsOk() {
    auto sp = StartSpeaker(FastSpeaker());
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    QCOMPARE(QString::fromStdString(dev.Transport().PortName()),
             QString::fromStdString(sp->DevicePath()));
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_OK));
    QCOMPARE(sp->FrameCount(), 1);
    QCOMPARE(HexOf(sp->ReceivedFrames()[0]), QString("5A 5A 06 01 12 00 00 70 42 3A"));
    QCOMPARE(g_transportBusy.load(), 0);
    QCOMPARE(g_linkAlive.load(), 1);
    QCOMPARE(sp->Working().GetVolume(), 60);
}

void TestTransport::threeNaksGiveBadReply() {
    SpeakerOptions o = FastSpeaker();
    o.nak = true;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_BAD_REPLY));
    QCOMPARE(sp->FrameCount(), 3);
    QCOMPARE(g_transportBusy.load(), 0);
}

void TestTransport::garbledRepliesGiveBadReply() {
    // A wrong checksum fails validation; so does an answer that echoes another command.
    SpeakerOptions o = FastSpeaker();
    o.garble = true;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_BAD_REPLY));
    QCOMPARE(sp->FrameCount(), 3);
    sp->SetGarble(false);
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_OK));
}

void TestTransport::silentSpeakerTimesOut() {
    SpeakerOptions o = FastSpeaker();
    o.silent = true;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    const auto t0 = Clock::now();
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_TIMEOUT));
    const long long ms = MsSince(t0);
    QVERIFY2(ms >= 880 && ms < 3000, qPrintable(QString::number(ms)));
    QCOMPARE(sp->FrameCount(), 3);
    QCOMPARE(g_transportBusy.load(), 0);
}

void TestTransport::storeCommandWaitsLonger() {
    SpeakerOptions o = FastSpeaker();
    o.silent = true;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CPack store;
    store.BuildModeStore(MODE_SAVE, 1);
    const auto t0 = Clock::now();
    QCOMPARE(dev.SendFrameAck(store), int(LINK_TIMEOUT));
    const long long ms = MsSince(t0);
    QVERIFY2(ms >= 2950 && ms < 6000, qPrintable(QString::number(ms)));
}

void TestTransport::closedPortIsNotOpen() {
    CDownloadManage dev;
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_NOT_OPEN));
    QCOMPARE(g_transportBusy.load(), 0);
    uint8_t reply[CDownloadManage::kReplyBufferSize];
    QCOMPARE(dev.QueryFrame(Gain60(), reply), int(LINK_NOT_OPEN));
    QCOMPARE(g_transportBusy.load(), 0);
    QCOMPARE(dev.SendFrame(Gain60()), int(LINK_OK)); // written nowhere
    QCOMPARE(g_transportBusy.load(), 0);
}

void TestTransport::busyWhileAnotherThreadHoldsTheLink() {
    SpeakerOptions o = FastSpeaker();
    o.silent = true;
    auto sp = StartSpeaker(o);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    auto other = std::async(std::launch::async, [&] { return dev.SendFrameAck(Gain60()); });
    QVERIFY(sp->WaitForFrames(1, 2000));
    CPack hb;
    hb.BuildHeartbeat();
    QCOMPARE(dev.SendFrame(hb), int(LINK_BUSY));
    QCOMPARE(dev.SendFrameAck(hb), int(LINK_BUSY));
    uint8_t reply[CDownloadManage::kReplyBufferSize];
    QCOMPARE(dev.QueryFrame(hb, reply), int(LINK_BUSY));
    QCOMPARE(dev.QueryFrame(hb, nullptr), int(LINK_NO_BUFFER));
    QCOMPARE(other.get(), int(LINK_TIMEOUT));
    QCOMPARE(sp->FrameCount(), 3); // nothing of the refused calls reached the speaker
}

void TestTransport::queryReturnsDump() {
    auto sp = StartSpeaker(FastSpeaker());
    CData stored;
    stored.SetVolume(17);
    stored.SetEqBand(CH_HIGH, 1, 4321, 5.5f, 2.5f);
    sp->SetStored(2, stored);
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CPack read;
    read.BuildModeStore(MODE_READ, 2);
    uint8_t reply[CDownloadManage::kReplyBufferSize];
    QCOMPARE(dev.QueryFrame(read, reply), int(LINK_OK));
    QCOMPARE(int(reply[2]), 116);
    CData got;
    QCOMPARE(got.ParseDeviceFrame(reply, sizeof reply), 1);
    QCOMPARE(got.BuildReport(), stored.BuildReport());
}

void TestTransport::queryWithoutBufferIsRefused() {
    CDownloadManage dev;
    g_transportBusy.store(1);
    QCOMPARE(dev.QueryFrame(Gain60(), nullptr), int(LINK_NO_BUFFER));
    QCOMPARE(g_transportBusy.load(), 1);
    g_transportBusy.store(0);
}

void TestTransport::liveSendReachesSpeaker() {
    auto sp = StartSpeaker(FastSpeaker());
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    CPack p;
    p.BuildEqBoost(CH_LOW, 1, -3.0f);
    QCOMPARE(dev.SendFrame(p), int(LINK_OK));
    QVERIFY(sp->WaitForFrames(1, 2000));
    QCOMPARE(sp->Working().GetEqBand(CH_LOW, 1).boost, -3.0f);
    // The unsolicited acknowledgement marks the link alive.
    QTRY_COMPARE(g_linkAlive.load(), 1);
}

void TestTransport::unplugDuringTransferEndsCleanly() {
    auto sp = StartSpeaker(FastSpeaker());
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_OK));
    // The device disappears right after answering the next frame; the hang-up may take the
    // answer with it.
    sp->SetUnplugAfter(1);
    const int first = dev.SendFrameAck(Gain60());
    QVERIFY2(first == LINK_OK || first == LINK_TIMEOUT, qPrintable(QString::number(first)));
    const int r = dev.SendFrameAck(Gain60());
    QVERIFY2(r == LINK_TIMEOUT || r == LINK_NOT_OPEN, qPrintable(QString::number(r)));
    QTRY_VERIFY_WITH_TIMEOUT(!dev.Transport().IsOpen(), 3000);
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_NOT_OPEN));
    QCOMPARE(g_transportBusy.load(), 0);
    dev.Disconnect();
    // A new speaker works on the same transport.
    auto next = StartSpeaker(FastSpeaker());
    QVERIFY(dev.Transport().OpenPort(next->DevicePath()));
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_OK));
}

void TestTransport::unplugWhileIdleClosesWithoutSpinning() {
    auto sp = StartSpeaker(FastSpeaker());
    CDownloadManage dev;
    QVERIFY(dev.Transport().OpenPort(sp->DevicePath()));
    sp->Unplug();
    QTRY_VERIFY_WITH_TIMEOUT(!dev.Transport().IsOpen(), 3000);
    const double cpu0 = CpuSeconds();
    QTest::qWait(1000);
    const double used = CpuSeconds() - cpu0;
    QVERIFY2(used < 0.5, qPrintable(QString("cpu %1 s in 1 s").arg(used)));
    QCOMPARE(dev.SendFrameAck(Gain60()), int(LINK_NOT_OPEN));
}

QTEST_GUILESS_MAIN(TestTransport)
#include "tst_transport.moc"
