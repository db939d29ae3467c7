/*
 * Feeds CFrameReceiver chunks of bytes cut in different ways and checks which frame it hands back.
 * Three pieces of state matter: the assembly that collects the current frame, the reply that waits
 * to be taken, and the alive flag. A completed frame becomes the reply only if none is waiting,
 * but it can still set the flag. Chunk borders matter too, because a chunk that opens with the
 * header restarts the assembly, so several tests send single bytes to keep that restart out of
 * play.
 */
#include "dump.h"
#include "framereceiver.h"
#include "pack.h"

#include <QtTest>

namespace {

using Bytes = std::vector<uint8_t>;

// The length byte counts command, address and payload, hence the + 2. It is a single byte, and the
// receiver takes 0x80 and above as negative, so 125 payload bytes (0x7F) are the most that can
// complete.
Bytes Frame(uint8_t cmd, uint8_t addr, Bytes payload) {
    Bytes f = {0x5A, 0x5A, uint8_t(payload.size() + 2), cmd, addr};
    for (uint8_t b : payload)
        f.push_back(b);
    // Covers everything after the length byte and is computed before the checksum is appended, so
    // it does not include itself.
    f.push_back(CPack::Checksum(f.data() + 3, int(f.size()) - 3));
    return f;
}

// Seven bytes in all: Ack(0x10, 0x01) gives 5A 5A 03 10 01 55 99.
Bytes Ack(uint8_t cmd, uint8_t echo) {
    return Frame(cmd, echo, {0x55});
}

// One call is one chunk, so Feed(d, {b}) stands for a read that returned a single byte.
void Feed(CFrameReceiver& d, const Bytes& b) {
    d.ProcessChunk(b.data(), int(b.size()));
}

// Takes the waiting reply out of the receiver, so a second call gives an empty result until
// another frame completes.
Bytes Reply(CFrameReceiver& d) {
    uint8_t buf[CFrameReceiver::kBufferSize];
    const int n = d.TakeReply(buf);
    return Bytes(buf, buf + n);
}

} // namespace

class TestReceive : public QObject {
    Q_OBJECT
private slots:
    void splitFrameIsReassembled();
    void headerChunkRestartsAssembly();
    void overflowEmptiesAssembly();
    void negativeLengthNeverCompletes();
    void firstFrameIsKept();
    void probeReplyDoesNotMarkAlive();
    void everySplitDecodesTheSame_data();
    void everySplitDecodesTheSame();
    void byteWiseAfterNoise();
    void clearReceiveEmptiesCapture();
    void bytesAfterAFrameInOneReadStartTheNext_data();
    void bytesAfterAFrameInOneReadStartTheNext();
    void clearReceiveDropsStalePartialFrame();
};

void TestReceive::splitFrameIsReassembled() {
    CFrameReceiver d;
    Feed(d, {0x5A, 0x5A, 0x03});
    QVERIFY(!d.HasReply());
    Feed(d, {0x10, 0x01});
    QVERIFY(!d.HasReply());
    Feed(d, {0x55, 0x99});
    QVERIFY(d.HasReply());
    QCOMPARE(Reply(d), Ack(0x10, 0x01));
    QCOMPARE(int(d.TakeAlive()), 1);
    QVERIFY(!d.HasReply()); // taken
}

void TestReceive::headerChunkRestartsAssembly() {
    CFrameReceiver d;
    // Length 0x0F promises 19 bytes. Had the 7-byte ack been appended to these 6, the assembly
    // would hold 13 and still be waiting.
    Feed(d, {0x5A, 0x5A, 0x0F, 0x04, 0x10, 0x00});
    const Bytes ack = Ack(0x04, 0x01);
    Feed(d, ack);
    QCOMPARE(Reply(d), ack);
}

void TestReceive::overflowEmptiesAssembly() {
    CFrameReceiver d;
    Bytes start(100, 0x00);
    start[0] = start[1] = 0x5A;
    start[2] = 0x7F; // a 131-byte frame in the making
    Feed(d, start);
    Feed(d, Bytes(412, 0x01)); // would reach 512: emptied and dropped
    Feed(d, Bytes(31, 0x01));  // would complete the frame if the chunk above had been kept
    QVERIFY(!d.HasReply());
    const Bytes ack = Ack(0x01, 0x01);
    // Sent byte by byte, so no chunk opens with the whole header and the receiver has to find the
    // frame start by itself after the leftover 0x01 bytes.
    for (uint8_t b : ack)
        Feed(d, {b});
    QCOMPARE(Reply(d), ack);
}

void TestReceive::negativeLengthNeverCompletes() {
    CFrameReceiver d;
    // 0x80 is -128 as a signed byte. Read as unsigned it would promise 132 bytes, and the 140
    // zeros below go past that point, to 146, so such a reading would show up as a reply.
    Bytes bad = {0x5A, 0x5A, 0x80, 0x01, 0x01, 0x55};
    Feed(d, bad);
    for (int i = 0; i < 140; ++i)
        Feed(d, {0x00});
    QVERIFY(!d.HasReply());
    QCOMPARE(int(d.TakeAlive()), 0);
    const Bytes ack = Ack(0x02, 0x01);
    Feed(d, ack);
    QCOMPARE(Reply(d), ack);
}

// The second frame does not replace a reply that is still waiting. Once that reply is taken, the
// next frame is captured as usual.
void TestReceive::firstFrameIsKept() {
    CFrameReceiver d;
    const Bytes a = Ack(0x01, 0x01), b = Ack(0x02, 0x01);
    Feed(d, a);
    Feed(d, b);
    QCOMPARE(Reply(d), a);
    Feed(d, b);
    QCOMPARE(Reply(d), b);
}

// Probe and heartbeat answers share command 0x10 and differ only in the address byte: 0x02 leaves
// the flag alone, 0x01 sets it. The probe reply is still waiting when the heartbeat answer
// arrives, so the flag does not depend on the frame being captured.
void TestReceive::probeReplyDoesNotMarkAlive() {
    CFrameReceiver d;
    Feed(d, Ack(0x10, 0x02));
    QVERIFY(d.HasReply());
    QCOMPARE(int(d.TakeAlive()), 0);
    Feed(d, Ack(0x10, 0x01)); // heartbeat acknowledgement
    QCOMPARE(int(d.TakeAlive()), 1);
}

void TestReceive::everySplitDecodesTheSame_data() {
    QTest::addColumn<QByteArray>("frame");
    auto q = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
    };
    QTest::newRow("ack") << q(Ack(0x04, 0x01));
    QTest::newRow("probe reply") << q(Ack(0x10, 0x02));
    CData m;
    m.SetVolume(42);
    m.SetEqBand(CH_LOW, 3, 5555, -7.5f, 4.4f);
    QTest::newRow("mode dump") << q(EncodeModeDump(m, 2));
    // 125 payload bytes give length 0x7F and a frame of 131 bytes.
    QTest::newRow("longest frame") << q(Frame(0x11, 0x01, Bytes(125, 0x33)));
}

void TestReceive::everySplitDecodesTheSame() {
    QFETCH(QByteArray, frame);
    const Bytes f(frame.begin(), frame.end());
    const Bytes previous = Ack(0x01, 0x01);
    // k runs from 1 to size - 1, so neither part is empty. Each split gets a fresh receiver, and a
    // failure names its k.
    for (size_t k = 1; k < f.size(); ++k) {
        CFrameReceiver d;
        Feed(d, previous); // a finished frame left in the assembly
        // The earlier reply must be taken, or HasReply() would already be true and the first frame
        // would hide the one under test.
        Reply(d);
        Feed(d, Bytes(f.begin(), f.begin() + long(k)));
        QVERIFY2(!d.HasReply(), qPrintable(QString("split at %1").arg(k)));
        Feed(d, Bytes(f.begin() + long(k), f.end()));
        QVERIFY2(d.HasReply(), qPrintable(QString("split at %1").arg(k)));
        QCOMPARE(Reply(d), f);
    }
    CFrameReceiver d;
    // The second round shows that a frame received byte by byte leaves nothing behind that upsets
    // the next one.
    for (int round = 0; round < 2; ++round) {
        for (uint8_t b : f)
            Feed(d, {b});
        QCOMPARE(Reply(d), f);
    }
}

void TestReceive::byteWiseAfterNoise() {
    CFrameReceiver d;
    const Bytes ack = Ack(0x08, 0x01);
    // The 0x5A followed by 0x07 is a false start: one header byte without the second.
    for (uint8_t b : Bytes{0x00, 0x13, 0x5A, 0x07})
        Feed(d, {b});
    for (uint8_t b : ack)
        Feed(d, {b});
    QCOMPARE(Reply(d), ack);
}

void TestReceive::clearReceiveEmptiesCapture() {
    CFrameReceiver d;
    Feed(d, Ack(0x01, 0x01));
    QVERIFY(d.HasReply());
    d.ClearReceive();
    QVERIFY(!d.HasReply());
    uint8_t buf[CFrameReceiver::kBufferSize];
    QCOMPARE(d.TakeReply(buf), 0);
}

void TestReceive::bytesAfterAFrameInOneReadStartTheNext_data() {
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<bool>("secondFrame");
    auto q = [](const Bytes& b) {
        return QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()));
    };
    const Bytes second = Ack(0x06, 0x01);
    // 0x13 in front means the second frame does not begin right where the first one ends.
    Bytes both = {0x13};
    both.insert(both.end(), second.begin(), second.end());
    QTest::newRow("stray byte") << q({0x13}) << false;
    QTest::newRow("second frame") << q(second) << true;
    QTest::newRow("stray byte and second frame") << q(both) << true;
}

void TestReceive::bytesAfterAFrameInOneReadStartTheNext() {
    QFETCH(QByteArray, tail);
    QFETCH(bool, secondFrame);
    // The frame that completes first is the reply, however many bytes came with it.
    const Bytes first = Ack(0x10, 0x02); // a probe reply: leaves the link flag alone
    Bytes chunk = first;
    chunk.insert(chunk.end(), tail.begin(), tail.end());
    CFrameReceiver d;
    Feed(d, chunk);
    QVERIFY(d.HasReply());
    QCOMPARE(Reply(d), first);
    // The second frame completed too: it marked the link alive, although the reply stays the first.
    QCOMPARE(int(d.TakeAlive()), secondFrame ? 1 : 0);
    // Whatever followed left the assembly ready for the next reply, even one arriving byte-wise.
    const Bytes next = Ack(0x02, 0x01);
    for (uint8_t b : next)
        Feed(d, {b});
    QCOMPARE(Reply(d), next);
}

void TestReceive::clearReceiveDropsStalePartialFrame() {
    CFrameReceiver d;
    Feed(d, {0x5A, 0x5A, 0x0F, 0x04, 0x10, 0x00}); // an answer cut off before the request
    d.ClearReceive();
    const Bytes ack = Ack(0x04, 0x01);
    // Single bytes are essential here: an ack in one chunk would restart the assembly through its
    // header and pass even if ClearReceive() had kept the 6 stale bytes.
    for (uint8_t b : ack)
        Feed(d, {b});
    QVERIFY(d.HasReply());
    QCOMPARE(Reply(d), ack);
}

QTEST_GUILESS_MAIN(TestReceive)
#include "tst_receive.moc"
