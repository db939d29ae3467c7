/*
 * Tests a simulated speaker end to end over its pseudo-terminal, both in-process and as a separate
 * program. Requests are built as raw byte frames and written through Client, and replies are
 * compared byte for byte or decoded back into a parameter set. Each in-process test configures a
 * speaker, calls Start, and only then asks for the device path that Client opens. Frame counts,
 * the working set and the stored modes are then read from the speaker object to confirm what the
 * bytes on the line did.
 */
#include "dump.h"
#include "qelfile.h"
#include "quickspeaker.h"
#include "virtualspeaker.h"

#include <QtTest>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// fromHex skips characters that are not hex digits, so the spaces between bytes are only for the
// reader: "5A 5A" and "5A5A" give the same two bytes.
QByteArray Hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Appends the lowest byte first by shifting, so the result does not depend on the host's byte
// order. For example 440 is 0x1B8 and becomes B8 01 00 00.
QByteArray U32(uint32_t v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(uint8_t(v >> (8 * i))));
    return b;
}

// Copies the bit pattern with memcpy, since reading a float through an integer pointer would break
// the aliasing rules. 60.0f has the bits 0x42700000, so it goes out as 00 00 70 42.
QByteArray F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return U32(bits);
}

// Keeps the low 8 bits of v; a value above 255 would wrap silently, so lengths and fields passed
// here must fit one byte.
QByteArray Byte(int v) {
    return QByteArray(1, char(uint8_t(v)));
}

// A request frame with its length byte and checksum.
QByteArray Frame(int cmd, int addr, const QByteArray& payload) {
    // The length byte counts command, address and payload, but not the two header bytes, itself or
    // the checksum. A one-byte payload gives 3, and the whole frame is always that length plus 4.
    QByteArray f = Hex("5A5A") + Byte(payload.size() + 2) + Byte(cmd) + Byte(addr) + payload;
    // The sum starts at index 3, the command, so header and length stay outside it. For
    // ModeRead(2) it is 0F + 20 + 02 = 31 hex, and the inverted byte CE ends the frame.
    uint8_t sum = 0;
    for (int i = 3; i < f.size(); ++i)
        sum = uint8_t(sum + uint8_t(f[i]));
    return f + Byte(uint8_t(~sum));
}

// Copies the bytes, so the result stays valid after the vector is gone.
QByteArray ToBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), int(v.size()));
}

// These four frames are spelled out instead of built with Frame, so they check the length and
// checksum rules independently of it. For the probe, 10 + 20 + 55 = 85 hex, whose complement is
// 7A.
const QByteArray kProbe = Hex("5A 5A 03 10 20 55 7A");
const QByteArray kHeartbeat = Hex("5A 5A 03 10 10 55 8A");
const QByteArray kProbeAck = Hex("5A 5A 03 10 02 55 98");
const QByteArray kHeartbeatAck = Hex("5A 5A 03 10 01 55 99");

// Read and save share command 0F and differ only in the address byte: 20 is answered with a full
// dump, 10 with a 7-byte acknowledgement. The mode is counted from 0.
QByteArray ModeRead(int mode) {
    return Frame(0x0F, 0x20, Byte(mode));
}
QByteArray ModeSave(int mode) {
    return Frame(0x0F, 0x10, Byte(mode));
}

// Every field of a parameter set, for comparisons with readable differences.
QString Describe(const CData& d) {
    // Numbers print with arg's default of six significant digits, so two sets that differ only
    // beyond that compare as equal, and float noise such as 0.1f widened to double does not show.
    QString s = QString("vol %1 delay %2 flags %3 spare %4")
                    .arg(d.GetVolume())
                    .arg(double(d.GetDelay()))
                    .arg(d.GetFlags())
                    .arg(d.GetSpare());
    // Equalizer bands exist for three channels, while crossovers, gain and limiter in the loop
    // further down exist for two outputs only.
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand e = d.GetEqBand(ch, b);
            s += QString(" eq%1%2 %3/%4/%5")
                     .arg(ch)
                     .arg(b)
                     .arg(e.freq)
                     .arg(double(e.boost))
                     .arg(double(e.q));
        }
    for (int out = 0; out < 2; ++out) {
        for (int f = 0; f < 2; ++f) {
            const CrossoverFilter x = d.GetCrossover(out, f);
            s += QString(" xo%1%2 %3/%4").arg(out).arg(f).arg(x.type).arg(x.freq);
        }
        const LimiterParams l = d.GetLimiter(out);
        // The marker %1 occurs twice and one arg call fills both, so the output number labels gain
        // and limiter alike. A default output 0 reads " gain0 0 lim0 0/0/120/0/10".
        s += QString(" gain%1 %2 lim%1 %3/%4/%5/%6/%7")
                 .arg(out)
                 .arg(double(d.GetGain(out)))
                 .arg(l.off)
                 .arg(double(l.level))
                 .arg(l.rmstc)
                 .arg(l.hold)
                 .arg(l.decay);
    }
    return s;
}

// One named part of a parameter set: "volume", "delay", "flags", "gain OUT", "eq CH BAND",
// "xover OUT FILTER" or "lim OUT".
QString Field(const CData& d, const QString& name) {
    // The name is split at spaces and a missing index counts as 0. "eq 2 3" gives a = 2 and b = 3,
    // which means channel 2, band 3.
    const QStringList p = name.split(' ');
    const int a = p.size() > 1 ? p[1].toInt() : 0;
    const int b = p.size() > 2 ? p[2].toInt() : 0;
    if (p[0] == "volume")
        return QString::number(d.GetVolume());
    if (p[0] == "delay")
        return QString::number(double(d.GetDelay()));
    // Flags are given in lower-case hex without a prefix, so 0x4C is compared as "4c".
    if (p[0] == "flags")
        return QString::number(d.GetFlags(), 16);
    if (p[0] == "gain")
        return QString::number(double(d.GetGain(a)));
    if (p[0] == "eq") {
        const EqBand e = d.GetEqBand(a, b);
        return QString("%1 %2 %3").arg(e.freq).arg(double(e.boost)).arg(double(e.q));
    }
    if (p[0] == "xover") {
        const CrossoverFilter x = d.GetCrossover(a, b);
        return QString("%1 %2").arg(x.type).arg(x.freq);
    }
    if (p[0] == "lim") {
        const LimiterParams l = d.GetLimiter(a);
        return QString("%1 %2 %3 %4 %5")
            .arg(l.off)
            .arg(double(l.level))
            .arg(l.rmstc)
            .arg(l.hold)
            .arg(l.decay);
    }
    // A misspelt name yields text that matches no expected value, so the row fails with the name
    // in its message.
    return "unknown field " + name;
}

// A mode whose every value survives the dump's tenths and 16-bit fields.
CData SampleMode() {
    // The fractional values are all multiples of one half, which a float holds exactly. A round
    // trip through tenths, such as -3.5 as -35, therefore brings back the same number.
    CData d;
    d.SetVolume(37);
    d.SetDelay(12.5f);
    d.SetFlags(0x4D);
    d.SetEqBand(CH_MAIN, 1, 440, -3.5f, 2.5f);
    d.SetEqBand(CH_HIGH, 4, 16000, 6.0f, 0.5f);
    d.SetEqBand(CH_LOW, 0, 45, -12.0f, 7.0f);
    d.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1800);
    d.SetCrossover(CH_LOW, 1, XO_LP_BW12, 2200);
    d.SetGain(CH_HIGH, -4.5f);
    d.SetGain(CH_LOW, -1.0f);
    d.SetLimiter(CH_LOW, LimiterParams{1, -12.5f, 500, 100, 2000});
    return d;
}

// Applies the same rule as Frame to a received frame of whatever length, so it serves full dumps
// and short replies. Fewer than 4 bytes cannot hold header, length and checksum and count as bad.
bool DumpChecksumOk(const QByteArray& f) {
    if (f.size() < 4)
        return false;
    uint8_t sum = 0;
    for (int i = 3; i < f.size() - 1; ++i)
        sum = uint8_t(sum + uint8_t(f[i]));
    // The operator ~ works on a promoted int, so the cast back to 8 bits is needed before
    // comparing: ~0x15 is negative as an int, but EA as a byte.
    return uint8_t(~sum) == uint8_t(f.back());
}

// Returns the parser's own result, which the tests expect to be 1 for an accepted dump and 0 for a
// rejected one. Look at the decoded set only after a 1.
int ParseDump(const QByteArray& bytes, CData& into) {
    return into.ParseDeviceFrame(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                 size_t(bytes.size()));
}

// The tool's side of the line: the device opened raw with plain POSIX calls.
class Client {
public:
    explicit Client(const QString& path) {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and
        // O_NONBLOCK lets Read and WaitHangup keep their own time limits instead of blocking
        // inside read.
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t;
        if (m_fd >= 0 && tcgetattr(m_fd, &t) == 0) {
            // Raw mode is essential for binary frames. Otherwise the terminal layer could take the
            // length byte 03 for an interrupt, swallow 11 as flow control, or turn an outgoing 0A
            // into 0D 0A, and it would echo replies back to the speaker.
            cfmakeraw(&t);
            tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~Client() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // The object owns the descriptor; a copy would close the same number a second time.
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // False when opening failed; the constructor reports nothing itself, so tests check this
    // before using the line.
    bool IsOpen() const { return m_fd >= 0; }

    bool Write(const QByteArray& bytes) {
        // Everything must go out in one call: a short count or an error, including the one from a
        // descriptor of -1, gives false. There is no retry, which is enough for frames this small.
        return ::write(m_fd, bytes.constData(), size_t(bytes.size())) == bytes.size();
    }

    // Reads until n bytes have come or timeoutMs have passed.
    QByteArray Read(int n, int timeoutMs) {
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < n && timer.elapsed() < timeoutMs) {
            // Polls in slices of at most 10 ms, so the time limit is checked again soon even when
            // the line stays quiet.
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN))
                continue;
            char buf[512];
            // Asks for no more than is still missing, so surplus bytes stay in the line for the
            // next Read. That is what lets a following Read(1, 50) detect an answer that is too
            // long. Keep n within the 512 bytes of buf; the longest reply read here is 120.
            const ssize_t r = ::read(m_fd, buf, size_t(n - got.size()));
            if (r > 0)
                got.append(buf, int(r));
        }
        // On a timeout this holds whatever did arrive, possibly nothing, so callers have to
        // compare the size or the content.
        return got;
    }

    // Sends one request and waits up to two seconds for replyLength bytes. Input left over from
    // earlier is not discarded first, so unread replies would be returned in place of the new one.
    QByteArray Transact(const QByteArray& request, int replyLength) {
        if (!Write(request))
            return QByteArray();
        return Read(replyLength, 2000);
    }

    // Waits for the line to go down: poll reports a hang-up or an error, or a read returns
    // end-of-file or EIO.
    bool WaitHangup(int timeoutMs) {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < timeoutMs) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0)
                continue;
            // The hang-up flags come first, since they can be reported together with readable
            // data.
            if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL))
                return true;
            char buf[512];
            // Data still in the line is read and thrown away, so call this only after the last
            // wanted reply has been taken. A read that fails with an error other than EIO keeps
            // the loop waiting.
            const ssize_t r = ::read(m_fd, buf, sizeof buf);
            if (r == 0 || (r < 0 && errno == EIO))
                return true;
        }
        return false;
    }

private:
    int m_fd = -1;
};

} // namespace

// Qt Test runs each private slot as a test and calls a slot of the same name ending in _data first
// to supply its rows. Nearly all tests create their own speaker or process, so no speaker state
// passes from one row to the next.
class TestVirtualSpeaker : public QObject {
    Q_OBJECT

private slots:
    void acknowledgesEveryCommand_data();
    void acknowledgesEveryCommand();
    void reassemblesByteStream_data();
    void reassemblesByteStream();
    void modeReadReturnsStoredDump();
    void editsChangeWorkingParameters_data();
    void editsChangeWorkingParameters();
    void modeSaveStoresWorkingSet();
    void corruptStoreShiftsHighGain_data();
    void corruptStoreShiftsHighGain();
    void oscillatorFramesSetOscillatorState();
    void faultedReplies_data();
    void faultedReplies();
    void dieAfterStopsAnswering();
    void unplugAfterRemovesDeviceAndStartPlugsBackIn();
    void unplugAtOnceHangsUpClient();
    void faultedModeReads_data();
    void faultedModeReads();
    void clientMayReopenDevice();
    void traceFileListsValidFrames();
    void modesFileFillsStoredModes();
    void badModesFileFailsStart();
    void linkDoesNotReplaceRegularFile();
    void pacedReplyTakesWireTime_data();
    void pacedReplyTakesWireTime();
    void programServesUntilTerminated_data();
    void programServesUntilTerminated();
    void programRejectsBadUsage_data();
    void programRejectsBadUsage();
    void programCorruptsChosenStore();

private:
    // Shared by all tests and deleted with the object. Files stay between tests and rows, so each
    // test uses names of its own, and a path reused by several rows must tolerate what the
    // previous row left.
    QTemporaryDir m_dir;
};

// Replies repeat the command and carry 55 as the accepting byte. The address byte is 01, except
// for the probe, which gets 02.
void TestVirtualSpeaker::acknowledgesEveryCommand_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("probe") << kProbe << kProbeAck;
    QTest::newRow("heartbeat") << kHeartbeat << kHeartbeatAck;
    QTest::newRow("gain Main 60") << Hex("5A 5A 06 01 12 00 00 70 42 3A")
                                  << Hex("5A 5A 03 01 01 55 A8");
    // Length 0F is 15: command, address, band number and three 4-byte values. DC 05 00 00 is 1500,
    // then comes a zero float, and 00 00 80 3F is 1.0f.
    QTest::newRow("EQ band High 0")
        << Hex("5A 5A 0F 04 10 00 DC 05 00 00 00 00 00 00 00 00 80 3F 4B")
        << Hex("5A 5A 03 04 01 55 A5");
    // After filter 01 and type 17 hex comes the frequency E8 03 00 00, which is 1000.
    QTest::newRow("crossover Low 1")
        << Hex("5A 5A 08 08 11 01 17 E8 03 00 00 E3") << Hex("5A 5A 03 08 01 55 A1");
    QTest::newRow("mode save 0") << ModeSave(0) << Hex("5A 5A 03 0F 01 55 9A");
    QTest::newRow("oscillator on")
        << Frame(0x11, 0x10, Hex("01 00")) << Hex("5A 5A 03 11 01 55 98");
}

void TestVirtualSpeaker::acknowledgesEveryCommand() {
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    // The path exists only after a successful Start. Declaring the client after the speaker also
    // means it is destroyed first, so the line is closed before the speaker goes away.
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    // Waiting for the reply first ensures that the frame has been handled before its count and
    // content are checked.
    QCOMPARE(client.Transact(request, reply.size()), reply);
    QCOMPARE(client.Read(1, 50), QByteArray()); // nothing more
    QCOMPARE(speaker.FrameCount(), 1);
    QCOMPARE(speaker.ReceivedFrames().size(), size_t(1));
    // The recorded frame includes header, length and checksum, not just the payload.
    QCOMPARE(ToBytes(speaker.ReceivedFrames()[0]), request);
}

void TestVirtualSpeaker::reassemblesByteStream_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("replies");
    QTest::addColumn<int>("frames");
    // Joined, the garbage and the frame contain three 5A in a row. A receiver that fixed on the
    // first two would take the third as a length of 90 and miss the probe.
    QTest::newRow("split after garbage")
        << QList<QByteArray>{Hex("00 5A 13 5A"), Hex("5A 5A 03"), Hex("10 20"), Hex("55 7A")}
        << kProbeAck << 1;
    QTest::newRow("bad checksum") << QList<QByteArray>{Hex("5A 5A 03 10 20 55 7B")} << QByteArray()
                                  << 0;
    // A rejected frame must not take the bytes behind it along: the heartbeat in the same write
    // still gets its answer.
    QTest::newRow("bad frame then good in one write")
        << QList<QByteArray>{Hex("5A 5A 03 10 20 55 00") + kHeartbeat} << kHeartbeatAck << 1;
    QTest::newRow("two frames in one write")
        << QList<QByteArray>{kProbe + kHeartbeat} << kProbeAck + kHeartbeatAck << 2;
    // Length 90 hex is 144 and would be negative in a signed char. The receiver must not wait for
    // 144 more bytes either, because the heartbeat that follows is expected to be answered.
    QTest::newRow("length byte above 127")
        << QList<QByteArray>{Hex("5A 5A 90 01 02"), kHeartbeat} << kHeartbeatAck << 1;
    // The stream reads 5A 5A 5A 5A 03 and so on, so the true header is the last pair before the
    // length.
    QTest::newRow("lone header before frame")
        << QList<QByteArray>{Hex("5A 5A"), kProbe} << kProbeAck << 1;
    // Seven writes 15 ms apart: a partial frame has to survive the pauses between its bytes.
    QTest::newRow("byte by byte") << QList<QByteArray>{Hex("5A"), Hex("5A"), Hex("03"), Hex("10"),
                                                       Hex("10"), Hex("55"), Hex("8A")}
                                  << kHeartbeatAck << 1;
}

void TestVirtualSpeaker::reassemblesByteStream() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, replies);
    QFETCH(int, frames);
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    for (const QByteArray& chunk : chunks) {
        QVERIFY(client.Write(chunk));
        // The pause makes it likely that each chunk reaches the speaker as a separate read;
        // without it the writes could merge and the split rows would test nothing special.
        QTest::qWait(15);
    }
    // When no reply is expected the size is 0 and this returns at once; the next Read does the
    // actual waiting.
    QCOMPARE(client.Read(replies.size(), 2000), replies);
    QCOMPARE(client.Read(1, 60), QByteArray()); // answered once, nothing for garbage
    // Counts only frames whose checksum held, so garbage and damaged frames leave it unchanged.
    QCOMPARE(speaker.FrameCount(), frames);
}

void TestVirtualSpeaker::modeReadReturnsStoredDump() {
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());
    // Stored modes may be replaced while the speaker is running; the next mode read has to show
    // the change.
    speaker.SetStored(2, SampleMode());

    const QByteArray dump = client.Transact(Hex("5A 5A 03 0F 20 02 CE"), MODE_DUMP_SIZE);
    QCOMPARE(dump.size(), MODE_DUMP_SIZE);
    // Length 74 hex is 116, the 120 bytes of the dump less header, length and checksum. Then
    // follow command 0F, address 02 and the mode number 2.
    QCOMPARE(dump.left(6), Hex("5A 5A 74 0F 02 02"));
    CData decoded;
    QCOMPARE(ParseDump(dump, decoded), 1);
    QCOMPARE(Describe(decoded), Describe(SampleMode()));

    // Another mode still holds its defaults.
    const QByteArray other = client.Transact(ModeRead(4), MODE_DUMP_SIZE);
    QCOMPARE(ParseDump(other, decoded), 1);
    QCOMPARE(uint8_t(other[5]), uint8_t(4));
    QCOMPARE(Describe(decoded), Describe(CData()));
}

// Each row sends one edit and names the one field to inspect afterwards. Addresses 10, 11 and 12
// hex select High, Low and Main, which Field knows as channels 0, 1 and 2; command 01 sent to Main
// sets the volume instead of a gain.
void TestVirtualSpeaker::editsChangeWorkingParameters_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("expected");
    QTest::newRow("volume 60 example") << Hex("5A 5A 06 01 12 00 00 70 42 3A") << "volume"
                                       << "60";
    QTest::newRow("volume rounds") << Frame(0x01, 0x12, F32(42.6f)) << "volume"
                                   << "43";
    QTest::newRow("volume above 60") << Frame(0x01, 0x12, F32(75.0f)) << "volume"
                                     << "60";
    QTest::newRow("volume below 0") << Frame(0x01, 0x12, F32(-3.0f)) << "volume"
                                    << "0";
    QTest::newRow("gain High") << Frame(0x01, 0x10, F32(-6.5f)) << "gain 0"
                               << "-6.5";
    QTest::newRow("gain Low clamps") << Frame(0x01, 0x11, F32(-30.0f)) << "gain 1"
                                     << "-20";
    // A value that is not a number passes ordinary range comparisons unnoticed, so it needs its
    // own case; the gain is expected to stay at or become 0.
    QTest::newRow("gain not a number") << Frame(0x01, 0x10, F32(NAN)) << "gain 0"
                                       << "0";
    QTest::newRow("channel 3 ignored") << Frame(0x01, 0x13, F32(-5.0f)) << "gain 0"
                                       << "0";
    QTest::newRow("delay") << Frame(0x02, 0x12, F32(12.5f)) << "delay"
                           << "12.5";
    QTest::newRow("delay above 20") << Frame(0x02, 0x12, F32(25.0f)) << "delay"
                                    << "20";
    // The payload is a bit number and its new value. Setting bit 6 turns the default 0C into 4C,
    // and bit 7 in the next row gives 8C.
    QTest::newRow("invert High") << Frame(0x03, 0x10, Hex("06 01")) << "flags"
                                 << "4c";
    QTest::newRow("invert Low") << Frame(0x03, 0x11, Hex("07 01")) << "flags"
                                << "8c";
    // Clearing bit 2 would turn 0C into 08, so the unchanged "c" shows that the request had no
    // effect.
    QTest::newRow("clear bit 2 ignored") << Frame(0x03, 0x10, Hex("02 00")) << "flags"
                                         << "c";
    QTest::newRow("whole band") << Frame(0x04, 0x12, Byte(3) + U32(4321) + F32(-3.5f) + F32(2.5f))
                                << "eq 2 3"
                                << "4321 -3.5 2.5";
    // All three values are out of range at once: 25000 becomes 20000, a boost of 30 becomes 20 and
    // a q of 0.01 becomes 0.1.
    QTest::newRow("whole band clamps")
        << Frame(0x04, 0x10, Byte(0) + U32(25000) + F32(30.0f) + F32(0.01f)) << "eq 0 0"
        << "20000 20 0.1";
    // Band numbers run from 0 to 4. The row looks at band 4, the nearest valid one, to show that
    // band 5 was not pulled back onto it.
    QTest::newRow("band 5 ignored")
        << Frame(0x04, 0x10, Byte(5) + U32(4321) + F32(-3.5f) + F32(2.5f)) << "eq 0 4"
        << "15000 0 1";
    QTest::newRow("band freq") << Frame(0x05, 0x11, Byte(4) + U32(12345)) << "eq 1 4"
                               << "12345 0 1";
    QTest::newRow("band boost") << Frame(0x06, 0x12, Byte(0) + F32(-7.5f)) << "eq 2 0"
                                << "100 -7.5 1";
    QTest::newRow("band q clamps") << Frame(0x07, 0x10, Byte(2) + F32(40.0f)) << "eq 0 2"
                                   << "6000 0 15";
    QTest::newRow("crossover") << Frame(0x08, 0x10, Hex("00 09") + U32(250)) << "xover 0 0"
                               << "9 250";
    // Type 14 hex is 20 and is kept, while the frequency 5 is raised to 20, so the two equal
    // numbers in the result have different origins.
    QTest::newRow("crossover clamps") << Frame(0x08, 0x11, Hex("01 14") + U32(5)) << "xover 1 1"
                                      << "20 20";
    // Main has no crossover. The last output is inspected to show that the request did not land
    // there: type 10 and frequency 20 are its defaults.
    QTest::newRow("crossover on Main ignored")
        << Frame(0x08, 0x12, Hex("00 09") + U32(250)) << "xover 1 0"
        << "10 20";
    QTest::newRow("whole limiter")
        << Frame(0x09, 0x11, U32(1) + F32(-12.5f) + U32(500) + U32(100) + U32(2000)) << "lim 1"
        << "1 -12.5 500 100 2000";
    // This single-field command carries the switch as one byte, whereas the whole-limiter command
    // above sends it as four.
    QTest::newRow("limiter off") << Frame(0x0A, 0x10, Byte(1)) << "lim 0"
                                 << "1 0 120 0 10";
    QTest::newRow("limiter level clamps") << Frame(0x0B, 0x11, F32(-50.0f)) << "lim 1"
                                          << "0 -40 120 0 10";
    QTest::newRow("limiter rmstc clamps") << Frame(0x0C, 0x10, U32(0)) << "lim 0"
                                          << "0 0 1 0 10";
    QTest::newRow("limiter hold clamps") << Frame(0x0D, 0x11, U32(3000)) << "lim 1"
                                         << "0 0 120 2000 10";
    QTest::newRow("limiter decay") << Frame(0x0E, 0x10, U32(777)) << "lim 0"
                                   << "0 0 120 0 777";
    // 09 03 would be 777 in two bytes, but the field needs four. The decay keeps its default of
    // 10, and the frame is acknowledged all the same.
    QTest::newRow("short payload ignored") << Frame(0x0E, 0x10, Hex("09 03")) << "lim 0"
                                           << "0 0 120 0 10";
}

void TestVirtualSpeaker::editsChangeWorkingParameters() {
    QFETCH(QByteArray, request);
    QFETCH(QString, field);
    QFETCH(QString, expected);
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());
    CData start;
    // No row expects a volume of 10, so a volume edit that did nothing cannot pass by accident.
    start.SetVolume(10);
    speaker.SetWorking(start);

    // Ignored and clamped edits get the same accepting reply as valid ones, so the outcome can be
    // seen only in the working set.
    const QByteArray ack = client.Transact(request, 7);
    QCOMPARE(ack.size(), 7);
    QCOMPARE(uint8_t(ack[3]), uint8_t(request[3]));
    QCOMPARE(uint8_t(ack[5]), uint8_t(0x55));
    QCOMPARE(Field(speaker.Working(), field), expected);
}

void TestVirtualSpeaker::modeSaveStoresWorkingSet() {
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    // The values suit the dump's tenths, because the saved set is later compared with one decoded
    // from a dump.
    const QList<QByteArray> edits = {
        Frame(0x01, 0x12, F32(37.0f)),
        Frame(0x02, 0x12, F32(12.5f)),
        Frame(0x03, 0x10, Hex("06 01")),
        Frame(0x04, 0x12, Byte(1) + U32(440) + F32(-3.5f) + F32(2.5f)),
        Frame(0x08, 0x10, Byte(0) + Byte(XO_HP_BW24) + U32(1800)),
        Frame(0x01, 0x10, F32(-4.5f)),
        Frame(0x09, 0x11, U32(1) + F32(-12.5f) + U32(500) + U32(100) + U32(2000)),
    };
    for (const QByteArray& edit : edits)
        QCOMPARE(client.Transact(edit, 7).size(), 7);
    const CData working = speaker.Working();
    // Guards the comparisons below: if the edits had changed nothing, a stored default would equal
    // the working set and prove nothing.
    QVERIFY(Describe(working) != Describe(CData()));
    // Edits alone must leave the stored modes untouched; only the save request copies the working
    // set.
    QCOMPARE(Describe(speaker.Stored(3)), Describe(CData()));

    QCOMPARE(client.Transact(ModeSave(3), 7), Hex("5A 5A 03 0F 01 55 9A"));
    QCOMPARE(Describe(speaker.Stored(3)), Describe(working));
    QCOMPARE(Describe(speaker.Stored(2)), Describe(CData()));

    // A save to a mode that does not exist is acknowledged and stores nothing.
    QCOMPARE(client.Transact(ModeSave(7), 7), Hex("5A 5A 03 0F 01 55 9A"));

    const QByteArray dump = client.Transact(ModeRead(3), MODE_DUMP_SIZE);
    CData decoded;
    QCOMPARE(ParseDump(dump, decoded), 1);
    QCOMPARE(Describe(decoded), Describe(working));
}

// The shift is 3 dB down unless that would pass the lower limit of -20. From -18.5 it would reach
// -21.5, and clamping would hide the intended difference, so the value goes up to -15.5 instead.
void TestVirtualSpeaker::corruptStoreShiftsHighGain_data() {
    QTest::addColumn<bool>("byOption");
    QTest::addColumn<float>("sent");
    QTest::addColumn<float>("stored");
    QTest::newRow("option, 3 dB lower") << true << -1.5f << -4.5f;
    QTest::newRow("setter, 3 dB lower") << false << 0.0f << -3.0f;
    QTest::newRow("lower would clamp: 3 dB higher") << false << -18.5f << -15.5f;
}

void TestVirtualSpeaker::corruptStoreShiftsHighGain() {
    QFETCH(bool, byOption);
    QFETCH(float, sent);
    QFETCH(float, stored);
    SpeakerOptions options = Quick();
    if (byOption)
        options.corruptStore = 2;
    CVirtualSpeaker speaker(options);
    // The fault is set before Start in both variants; only the way of setting it differs. The mode
    // number 2 counts from 0 here.
    if (!byOption)
        speaker.SetCorruptStore(2);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());
    QCOMPARE(client.Transact(Frame(0x01, 0x10, F32(sent)), 7).size(), 7);
    // The Low gain is set as well, so that the test can show it is stored unchanged.
    QCOMPARE(client.Transact(Frame(0x01, 0x11, F32(-2.5f)), 7).size(), 7);
    const CData working = speaker.Working();
    // Mode 1 is the control: the same working set goes to both modes and only mode 2 may differ.
    // Both saves are acknowledged as successful, so a client learns of the fault only by reading
    // the mode back.
    for (int mode : {1, 2})
        QCOMPARE(client.Transact(ModeSave(mode), 7), Hex("5A 5A 03 0F 01 55 9A"));
    QCOMPARE(Describe(speaker.Stored(1)), Describe(working));
    // Starting from the working set and changing one gain makes the comparison fail if the fault
    // touches anything else.
    CData expected = working;
    expected.SetGain(CH_HIGH, stored);
    QCOMPARE(Describe(speaker.Stored(2)), Describe(expected));
    CData decoded;
    QCOMPARE(ParseDump(client.Transact(ModeRead(2), MODE_DUMP_SIZE), decoded), 1);
    QCOMPARE(decoded.GetGain(CH_HIGH), stored);
    QCOMPARE(decoded.GetGain(CH_LOW), -2.5f);
}

void TestVirtualSpeaker::oscillatorFramesSetOscillatorState() {
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());
    // Confirms the starting value, so the 0 found at the end must have come from the first frame.
    QCOMPARE(speaker.Oscillator().switchValue, uint8_t(1));

    const QByteArray ack = Hex("5A 5A 03 11 01 55 98");
    // The first payload byte chooses the setting and the rest is its value: 1 the switch as a
    // byte, 2 the level as a float, 3 the frequency as a 32-bit integer, 4 the waveform as a byte.
    QCOMPARE(client.Transact(Frame(0x11, 0x10, Hex("01 00")), 7), ack);
    QCOMPARE(client.Transact(Frame(0x11, 0x10, Byte(2) + F32(-20.0f)), 7), ack);
    QCOMPARE(client.Transact(Frame(0x11, 0x10, Byte(3) + U32(440)), 7), ack);
    QCOMPARE(client.Transact(Frame(0x11, 0x10, Hex("04 01")), 7), ack);
    const OscillatorState osc = speaker.Oscillator();
    QCOMPARE(osc.switchValue, uint8_t(0));
    QCOMPARE(osc.level, -20.0f);
    QCOMPARE(osc.frequency, 440);
    QCOMPARE(osc.waveform, uint8_t(1));
}

void TestVirtualSpeaker::faultedReplies_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("atRunTime");
    QTest::addColumn<QByteArray>("reply");
    // Garbling inverts only the checksum, from 98 to 67. The refusing reply puts AA in place of 55
    // and has a correct checksum: 10 + 02 + AA = BC hex, inverted 43.
    const QByteArray garbled = Hex("5A 5A 03 10 02 55 67");
    const QByteArray nak = Hex("5A 5A 03 10 02 AA 43");
    QTest::newRow("silent option") << "silent" << false << QByteArray();
    QTest::newRow("silent setter") << "silent" << true << QByteArray();
    QTest::newRow("garble option") << "garble" << false << garbled;
    QTest::newRow("garble setter") << "garble" << true << garbled;
    QTest::newRow("nak option") << "nak" << false << nak;
    QTest::newRow("nak setter") << "nak" << true << nak;
}

void TestVirtualSpeaker::faultedReplies() {
    QFETCH(QString, fault);
    QFETCH(bool, atRunTime);
    QFETCH(QByteArray, reply);
    SpeakerOptions options = Quick();
    if (!atRunTime) {
        options.silent = fault == "silent";
        options.garble = fault == "garble";
        options.nak = fault == "nak";
    }
    CVirtualSpeaker speaker(options);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());
    // Switches the row's fault at run time. It is used to turn the fault on in the setter rows and
    // off again in all rows, including those where an option set it.
    auto set = [&](bool on) {
        if (fault == "silent")
            speaker.SetSilent(on);
        else if (fault == "garble")
            speaker.SetGarble(on);
        else
            speaker.SetNak(on);
    };
    if (atRunTime) {
        QCOMPARE(client.Transact(kProbe, 7), kProbeAck);
        set(true);
    }

    QVERIFY(client.Write(kProbe));
    // For silence a short wait of 150 ms is enough, because nothing is due; a real reply gets the
    // full two seconds.
    QCOMPARE(client.Read(7, reply.isEmpty() ? 150 : 2000), reply);
    QCOMPARE(client.Read(1, 50), QByteArray());
    QCOMPARE(speaker.FrameCount(), atRunTime ? 2 : 1); // recorded even when not answered

    set(false); // the speaker comes back
    // Only one acknowledgement is expected in total for this probe, so the frame that went
    // unanswered must not be answered late.
    QCOMPARE(client.Transact(kProbe, 7), kProbeAck);
}

void TestVirtualSpeaker::dieAfterStopsAnswering() {
    SpeakerOptions options = Quick();
    // Two requests are answered and later ones are still received and counted, which is why
    // FrameCount reaches 4 below.
    options.dieAfter = 2;
    CVirtualSpeaker speaker(options);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    QCOMPARE(client.Transact(kProbe, 7), kProbeAck);
    QCOMPARE(client.Transact(kHeartbeat, 7), kHeartbeatAck);
    QVERIFY(client.Write(kHeartbeat));
    QCOMPARE(client.Read(7, 150), QByteArray());
    QVERIFY(client.Write(kProbe));
    QCOMPARE(client.Read(7, 150), QByteArray());
    QCOMPARE(speaker.FrameCount(), 4);

    // The allowance counts from this call, not from the start: four frames have already been
    // received, yet one more is answered.
    speaker.SetDieAfter(1); // one more answer, then dead again
    QCOMPARE(client.Transact(kHeartbeat, 7), kHeartbeatAck);
    QVERIFY(client.Write(kHeartbeat));
    QCOMPARE(client.Read(7, 150), QByteArray());
}

void TestVirtualSpeaker::unplugAfterRemovesDeviceAndStartPlugsBackIn() {
    QVERIFY(m_dir.isValid());
    const QString link = m_dir.filePath("unplug-link");
    SpeakerOptions options = Quick();
    options.unplugAfter = 1;
    options.link = link.toStdString();
    CVirtualSpeaker speaker(options);
    // Stored before Start and still expected after the unplug and second Start further down, so
    // neither may reset the modes.
    speaker.SetStored(1, SampleMode());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    const QString device = QString::fromStdString(speaker.DevicePath());
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    Client client(link);
    QVERIFY(client.IsOpen());

    QCOMPARE(client.Transact(kProbe, 7), kProbeAck); // the last answer still arrives
    QVERIFY(client.WaitHangup(2000));
    // The client may notice the hang-up before the speaker has finished its own bookkeeping, so
    // the state is polled instead of checked once.
    QTRY_VERIFY_WITH_TIMEOUT(!speaker.IsPlugged(), 2000);
    // exists follows the link and is false for a dangling one, so isSymLink is needed to prove
    // that the link itself was removed.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());
    // The system may hand the freed terminal number to someone else, so opening the old path can
    // succeed. What matters is that no speaker answers there: failing to open, failing to write
    // and getting no reply are all accepted.
    Client late(device);
    QVERIFY(!late.IsOpen() || !late.Write(kProbe) || late.Read(7, 150).isEmpty());

    // Plugged back in: a new device behind the same link, with the stored modes kept.
    QVERIFY2(speaker.Start(&error), error.c_str());
    QCOMPARE(QFileInfo(link).symLinkTarget(), QString::fromStdString(speaker.DevicePath()));
    Client again(link);
    QVERIFY(again.IsOpen());
    QCOMPARE(again.Transact(kHeartbeat, 7), kHeartbeatAck);
    QCOMPARE(again.Transact(kProbe, 7), kProbeAck); // the unplug happened once only
    CData decoded;
    QCOMPARE(ParseDump(again.Transact(ModeRead(1), MODE_DUMP_SIZE), decoded), 1);
    QCOMPARE(Describe(decoded), Describe(SampleMode()));
    // One probe before the unplug and three requests after it: the count continues over the
    // restart.
    QCOMPARE(speaker.FrameCount(), 4);

    speaker.Stop();
    speaker.Stop(); // idempotent
    QVERIFY(!QFileInfo(link).isSymLink());
}

void TestVirtualSpeaker::unplugAtOnceHangsUpClient() {
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());
    QCOMPARE(client.Transact(kProbe, 7), kProbeAck);

    QElapsedTimer timer;
    timer.start();
    // Must finish within a second although a client still has the line open.
    speaker.Unplug();
    QVERIFY(timer.elapsed() < 1000); // prompt, not a hang
    QVERIFY(!speaker.IsPlugged());
    QVERIFY(client.WaitHangup(1000));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(speaker.DevicePath())));
}

// Mode numbers count from 0 and -1 means that the fault is off. Each fault is tried once on its
// own mode and once on another, which must come back undamaged.
void TestVirtualSpeaker::faultedModeReads_data() {
    QTest::addColumn<int>("failRead");
    QTest::addColumn<int>("badDump");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("exactReply"); // empty: a 120-byte dump
    QTest::addColumn<bool>("intact");
    QTest::newRow("fail-read hits its mode") << 1 << -1 << 1 << QByteArray() << false;
    QTest::newRow("fail-read spares others") << 1 << -1 << 0 << QByteArray() << true;
    // The short reply has a valid checksum, 0F + 02 + 04 = 15 hex, inverted EA, so only its length
    // and form can tell a client that it is no dump.
    QTest::newRow("bad dump hits its mode") << -1 << 4 << 4 << Hex("5A 5A 03 0F 02 04 EA") << false;
    QTest::newRow("bad dump spares others") << -1 << 4 << 3 << QByteArray() << true;
}

void TestVirtualSpeaker::faultedModeReads() {
    QFETCH(int, failRead);
    QFETCH(int, badDump);
    QFETCH(int, mode);
    QFETCH(QByteArray, exactReply);
    QFETCH(bool, intact);
    SpeakerOptions options = Quick();
    options.failRead = failRead;
    options.badDump = badDump;
    CVirtualSpeaker speaker(options);
    // Stored in the mode being read, so the decoded set has values that differ from the defaults.
    speaker.SetStored(mode, SampleMode());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    QByteArray reply =
        client.Transact(ModeRead(mode), exactReply.isEmpty() ? MODE_DUMP_SIZE : exactReply.size());
    // Also catches a full dump sent where the short reply was expected, since Read leaves the
    // surplus in the line.
    QCOMPARE(client.Read(1, 50), QByteArray()); // nothing beyond the expected length
    CData decoded;
    if (!exactReply.isEmpty()) {
        QCOMPARE(reply, exactReply);
        QVERIFY(DumpChecksumOk(reply));
        QCOMPARE(ParseDump(reply, decoded), 0);
        return;
    }
    QCOMPARE(reply.size(), MODE_DUMP_SIZE);
    QCOMPARE(DumpChecksumOk(reply), intact);
    // The parser has to agree with the checksum: a damaged dump is rejected although its length is
    // right.
    QCOMPARE(ParseDump(reply, decoded), intact ? 1 : 0);
    if (!intact) {
        // Only the checksum is wrong: mended, it decodes to the stored mode.
        reply[reply.size() - 1] = char(~uint8_t(reply[reply.size() - 1]));
        QCOMPARE(ParseDump(reply, decoded), 1);
    }
    QCOMPARE(Describe(decoded), Describe(SampleMode()));
}

void TestVirtualSpeaker::clientMayReopenDevice() {
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    // A second Start is refused with a message and must not disturb the device already in use,
    // which the rest of the test goes on using.
    QVERIFY(!speaker.Start(&error)); // already plugged in
    QVERIFY(!error.empty());
    const QString device = QString::fromStdString(speaker.DevicePath());
    QVERIFY(device.startsWith("/dev/pts/"));
    // The client closes at the end of each round, leaving the terminal without an open end on this
    // side. The speaker has to live through that and answer the next client on the same path.
    for (int round = 0; round < 3; ++round) {
        Client client(device);
        QVERIFY(client.IsOpen());
        QCOMPARE(client.Transact(kHeartbeat, 7), kHeartbeatAck);
    }
    QVERIFY(speaker.WaitForFrames(3, 1000));
    // The count stays at 3, so this wait runs out and returns false.
    QVERIFY(!speaker.WaitForFrames(4, 50));
    speaker.ClearFrames();
    QCOMPARE(speaker.FrameCount(), 0);
    QVERIFY(speaker.ReceivedFrames().empty());
}

void TestVirtualSpeaker::traceFileListsValidFrames() {
    QVERIFY(m_dir.isValid());
    const QString trace = m_dir.filePath("trace.txt");
    SpeakerOptions options = Quick();
    options.traceFile = trace.toStdString();
    CVirtualSpeaker speaker(options);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    QVERIFY(client.Write(kProbe));
    QVERIFY(client.Write(Hex("5A 5A 03 10 20 55 00"))); // damaged: not traced
    QVERIFY(client.Write(Hex("5A 5A 06 01")));
    // Splits one frame over two writes; the trace must still show it as a single line.
    QTest::qWait(10);
    QVERIFY(client.Write(Hex("12 00 00 70 42 3A")));
    QVERIFY(client.Write(ModeRead(0)));
    // The file is read while the speaker is still running, so each line must have reached it by
    // the time its frame is counted.
    QVERIFY(speaker.WaitForFrames(3, 2000));

    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromLatin1(file.readAll()), QString("5A 5A 03 10 20 55 7A\n"
                                                          "5A 5A 06 01 12 00 00 70 42 3A\n"
                                                          "5A 5A 03 0F 20 00 D0\n"));
}

void TestVirtualSpeaker::modesFileFillsStoredModes() {
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath("modes.qel");
    CData modes[MODE_COUNT];
    modes[2] = SampleMode();
    // An empty string means that the file was saved; otherwise the comparison shows the error
    // text.
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    SpeakerOptions options = Quick();
    options.modesFile = path.toStdString();
    CVirtualSpeaker speaker(options);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QCOMPARE(Describe(speaker.Stored(2)), Describe(SampleMode()));
    QCOMPARE(Describe(speaker.Stored(0)), Describe(CData()));

    Client client(QString::fromStdString(speaker.DevicePath()));
    CData decoded;
    QCOMPARE(ParseDump(client.Transact(ModeRead(2), MODE_DUMP_SIZE), decoded), 1);
    QCOMPARE(Describe(decoded), Describe(SampleMode()));
}

// Covers a file with the wrong content and one that was never created. Both must make Start fail
// with the path in the message and leave no device behind.
void TestVirtualSpeaker::badModesFileFailsStart() {
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath("damaged.qel");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("not a parameter file");
    // Closed before Start reads it, so that the buffered text is really in the file.
    file.close();
    for (const QString& modes : {path, m_dir.filePath("missing.qel")}) {
        SpeakerOptions options = Quick();
        options.modesFile = modes.toStdString();
        CVirtualSpeaker speaker(options);
        std::string error;
        QVERIFY(!speaker.Start(&error));
        QVERIFY(QString::fromStdString(error).contains(modes));
        QVERIFY(!speaker.IsPlugged());
        QVERIFY(speaker.DevicePath().empty());
    }
}

// The link path is already taken by an ordinary file. Start must give up with an error instead of
// replacing it, and the content is read back to prove that it survived.
void TestVirtualSpeaker::linkDoesNotReplaceRegularFile() {
    QVERIFY(m_dir.isValid());
    const QString path = m_dir.filePath("occupied");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    SpeakerOptions options = Quick();
    options.link = path.toStdString();
    CVirtualSpeaker speaker(options);
    std::string error;
    QVERIFY(!speaker.Start(&error));
    QVERIFY(!error.empty());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

void TestVirtualSpeaker::pacedReplyTakesWireTime_data() {
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("replyLength");
    QTest::addColumn<int>("atLeastMs");
    // 10 bits per byte at 9600 baud: request and reply bytes together.
    QTest::newRow("probe") << kProbe << 7 << 14;
    // The request of 7 bytes and the dump of 120 make 1270 bits, about 132 ms at 9600 baud; the
    // limit lies slightly below. For the probe, 140 bits take about 14.6 ms.
    QTest::newRow("mode read") << ModeRead(0) << MODE_DUMP_SIZE << 130;
}

void TestVirtualSpeaker::pacedReplyTakesWireTime() {
    QFETCH(QByteArray, request);
    QFETCH(int, replyLength);
    QFETCH(int, atLeastMs);
    CVirtualSpeaker speaker; // paced by default
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    QElapsedTimer timer;
    timer.start();
    const QByteArray reply = client.Transact(request, replyLength);
    const qint64 elapsed = timer.elapsed();
    QCOMPARE(reply.size(), replyLength);
    // Only a lower limit is checked, because a busy machine can add any amount of time on top.
    QVERIFY2(elapsed >= atLeastMs, qPrintable(QString("took %1 ms").arg(elapsed)));
}

void TestVirtualSpeaker::programServesUntilTerminated_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("plain") << QStringList() << kProbe << kProbeAck;
    QTest::newRow("nak") << QStringList{"--nak"} << kProbe << Hex("5A 5A 03 10 02 AA 43");
    QTest::newRow("silent") << QStringList{"--silent"} << kProbe << QByteArray();
    // The command line counts modes from 1, the frames from 0: Mode5 is number 4 in the request
    // and in the reply.
    QTest::newRow("bad dump of Mode5")
        << QStringList{"--bad-dump", "5"} << ModeRead(4) << Hex("5A 5A 03 0F 02 04 EA");
    // Zero means that not even the first request is answered.
    QTest::newRow("die after none") << QStringList{"--die-after=0"} << kHeartbeat << QByteArray();
}

void TestVirtualSpeaker::programServesUntilTerminated() {
    QFETCH(QStringList, args);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    const QString program = qEnvironmentVariable("QEL_SPEAKER");
    QVERIFY2(!program.isEmpty(), "QEL_SPEAKER names the built program");
    QVERIFY(m_dir.isValid());
    const QString link = m_dir.filePath("speaker-link");
    const QString trace = m_dir.filePath("program-trace.txt");

    QProcess process;
    process.start(program, QStringList{"--link", link, "--no-pacing", "--trace", trace} + args);
    QVERIFY(process.waitForStarted(5000));
    // The program prints its device path as the first line of output, so a readable line also
    // tells that the terminal is ready to be opened.
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    const QString device = QString::fromLocal8Bit(process.readLine()).trimmed();
    QVERIFY2(device.startsWith("/dev/pts/"), qPrintable(device));
    QCOMPARE(QFileInfo(link).symLinkTarget(), device);
    {
        // The inner block closes the client before the program is told to end.
        Client client(link);
        QVERIFY(client.IsOpen());
        QVERIFY(client.Write(request));
        QCOMPARE(client.Read(reply.isEmpty() ? 7 : int(reply.size()), reply.isEmpty() ? 150 : 2000),
                 reply);
        QCOMPARE(client.Read(1, 50), QByteArray());
    }

    // Sends SIGTERM on Unix. The program has to catch it, remove its link and return 0; death by
    // the signal itself would be reported as a crash exit.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(!QFileInfo(link).isSymLink());
    QFile file(trace);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // All rows write to the same trace path and each expects exactly one line, so the program must
    // begin the file anew on every run. Unanswered requests are traced too.
    QCOMPARE(file.readAll(), request.toHex(' ').toUpper() + "\n");
}

// Exit code 2 stands for bad usage, 1 for a valid command line whose modes file cannot be read,
// and 0 for help and version.
void TestVirtualSpeaker::programRejectsBadUsage_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("count not a number") << QStringList{"--die-after", "x"} << 2;
    QTest::newRow("mode 0") << QStringList{"--fail-read", "0"} << 2;
    QTest::newRow("mode 6") << QStringList{"--bad-dump=6"} << 2;
    QTest::newRow("corrupt store of mode 0") << QStringList{"--corrupt-store", "0"} << 2;
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2;
    QTest::newRow("missing value") << QStringList{"--link"} << 2;
    QTest::newRow("value on a switch") << QStringList{"--silent=1"} << 2;
    QTest::newRow("help") << QStringList{"--help"} << 0;
    QTest::newRow("short help") << QStringList{"-h"} << 0;
    QTest::newRow("version") << QStringList{"--version"} << 0;
    // After -- the word --help is no longer an option, so it is rejected as an argument instead of
    // printing the help.
    QTest::newRow("options end at --") << QStringList{"--", "--help"} << 2;
    // The two spellings, with = and with a separate word, count as the same option given twice.
    QTest::newRow("value given twice") << QStringList{"--die-after=3", "--die-after", "4"} << 2;
    QTest::newRow("unreadable modes file") << QStringList{"--modes", "/nonexistent/x.qel"} << 1;
    // The sound's options need an output to play to (or a build with audio).
    QTest::newRow("line input without output") << QStringList{"--audio-in", "qelline.mic"} << 2;
    QTest::newRow("driver without output") << QStringList{"--driver-low=woofer.frd"} << 2;
    QTest::newRow("reversed driver without output") << QStringList{"--reverse-low"} << 2;
    QTest::newRow("driver delay without output") << QStringList{"--delay-high", "0.2"} << 2;
    QTest::newRow("driver delay out of range")
        << QStringList{"--audio-out", "qelroom", "--delay-low", "20"} << 2;
    QTest::newRow("driver gain not a number")
        << QStringList{"--audio-out", "qelroom", "--gain-high", "loud"} << 2;
    QTest::newRow("output given twice") << QStringList{"--audio-out", "a", "--audio-out", "b"} << 2;
}

void TestVirtualSpeaker::programRejectsBadUsage() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QProcess process;
    process.start(qEnvironmentVariable("QEL_SPEAKER"), args);
    // Bad usage has to end the program by itself; if it began to serve instead, this wait would
    // run out and the test would fail.
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), exitCode);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    // Tested first because --version also exits with 0 but prints no usage text. Successful calls
    // write to standard output only, failing ones to standard error only.
    if (args.contains("--version")) {
        QCOMPARE(out, QByteArray("1.0.0.1\n"));
        QVERIFY(err.isEmpty());
    } else if (exitCode == 0) {
        QVERIFY(out.startsWith("Usage: qel-speaker"));
        QVERIFY(out.contains("--unplug-after N"));
        QVERIFY(err.isEmpty());
    } else {
        QVERIFY(out.isEmpty());
        QVERIFY2(err.startsWith("qel-speaker: "), err.constData());
    }
}

void TestVirtualSpeaker::programCorruptsChosenStore() {
    QProcess process;
    process.start(qEnvironmentVariable("QEL_SPEAKER"),
                  QStringList{"--no-pacing", "--corrupt-store", "4"});
    QVERIFY(process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 5000);
    {
        Client client(QString::fromLocal8Bit(process.readLine()).trimmed());
        QVERIFY(client.IsOpen());
        QCOMPARE(client.Transact(Frame(0x01, 0x10, F32(-1.5f)), 7).size(), 7);
        CData decoded;
        for (int mode : {2, 3}) {
            QCOMPARE(client.Transact(ModeSave(mode), 7).size(), 7);
            QCOMPARE(ParseDump(client.Transact(ModeRead(mode), MODE_DUMP_SIZE), decoded), 1);
            // Mode 2 keeps the gain of -1.5 that was sent, while mode 3 is stored 3 dB lower, at
            // -4.5.
            QCOMPARE(decoded.GetGain(CH_HIGH), mode == 3 ? -4.5f : -1.5f);
        }
    }
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
}

// Builds a main with a core application and no GUI, which is enough for QProcess and the timed
// waits. The moc file has to be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestVirtualSpeaker)
#include "tst_virtualspeaker.moc"
