/*
 * Checks the bytes of outgoing frames, first for the single CPack builders and then for the
 * sequences that send or download a whole mode. Frames are turned into hex text by Hex(), or into
 * command and address pairs by Commands(), so that a failed comparison can be read directly. Fixed
 * strings pin single frames, while the mode tests compare their steps with frames from those same
 * builders and so rely on the golden rows. Each test builds its own data, so none depends on the
 * order they run in.
 */
#include "distinctmode.h"
#include "linktexts.h"
#include "modeframes.h"
#include "pack.h"
#include "ranges.h"
#include "rawmodes.h"

#include <QtTest>

#include <limits>

// QTest keeps column values through Qt's metatype system, so CPack has to be declared at global
// scope before addColumn<CPack>() and QFETCH can use it.
Q_DECLARE_METATYPE(CPack)

namespace {

// Copies just Length() bytes, so the zero kept behind the frame does not appear in the text.
QByteArray Hex(const CPack& p) {
    return QByteArray(reinterpret_cast<const char*>(p.Data()), p.Length()).toHex(' ').toUpper();
}

// "cmd/addr" of each frame, e.g. "01/12 02/12 ...".
QString Commands(const std::vector<CPack>& frames) {
    QStringList out;
    // Only the command is padded with '0'. The address has the default blank fill, which does not
    // show because the addresses compared here run from 10 to 12 hex. Digits stay lower case,
    // hence "0f/10" for the save step.
    for (const CPack& p : frames)
        out << QString("%1/%2").arg(p.Command(), 2, 16, QChar('0')).arg(p.Address(), 2, 16);
    return out.join(' ');
}

} // namespace

class TestPack : public QObject {
    Q_OBJECT
private slots:
    void unbuiltFrameIsEmpty();
    void goldenFrames_data();
    void goldenFrames();
    void checksumAndTrailingZeroForEveryBuilder();
    void rebuildOverwrites();
    void intactFrameCheck();
    void modeFramesFollowTheirTables();
    void modeFramesNeverCarryOutOfRangeValues();
};

// Until the first Build call there is neither a pointer nor a length, so Data() must not be
// indexed before then.
void TestPack::unbuiltFrameIsEmpty() {
    CPack p;
    QVERIFY(p.Data() == nullptr);
    QCOMPARE(p.Length(), 0);
}

// A frame is 5A 5A, a length, the command, the address, the payload and a checksum. The length
// counts command, address and payload: 06 for gain, 2 + 4 bytes. Numbers go low byte first, so
// 60.0f, which is 42700000 hex, appears as 00 00 70 42.
void TestPack::goldenFrames_data() {
    QTest::addColumn<CPack>("pack");
    QTest::addColumn<QByteArray>("hex");
    // One object is rebuilt for every row. Streaming it into a row stores a copy, so later Build
    // calls leave earlier rows alone.
    CPack p;
    p.BuildProbe();
    QTest::newRow("probe") << p << QByteArray("5A 5A 03 10 20 55 7A");
    p.BuildHeartbeat();
    QTest::newRow("heartbeat") << p << QByteArray("5A 5A 03 10 10 55 8A");
    p.BuildGain(CH_MAIN, 60.0f);
    QTest::newRow("gain main 60") << p << QByteArray("5A 5A 06 01 12 00 00 70 42 3A");
    p.BuildEqBand(CH_HIGH, 0, EqBand{1500, 0.0f, 1.0f});
    QTest::newRow("eq band") << p
                             << QByteArray(
                                    "5A 5A 0F 04 10 00 DC 05 00 00 00 00 00 00 00 00 80 3F 4B");
    // Checksum traced: 08 + 11 + 01 + 17 + E8 + 03 = 11C, of which only 1C counts, and FF - 1C =
    // E3.
    p.BuildCrossover(CH_LOW, 1, 23, 1000);
    QTest::newRow("crossover") << p << QByteArray("5A 5A 08 08 11 01 17 E8 03 00 00 E3");
    p.BuildModeStore(MODE_READ, 2);
    QTest::newRow("mode read 2") << p << QByteArray("5A 5A 03 0F 20 02 CE");
    p.BuildModeStore(MODE_SAVE, 4);
    QTest::newRow("mode save 4") << p << QByteArray("5A 5A 03 0F 10 04 DC");
    p.BuildDelay(CH_MAIN, 0.0f);
    QTest::newRow("delay") << p << QByteArray("5A 5A 06 02 12 00 00 00 00 EB");
    p.BuildFlag(CH_LOW, FLAG_INVERT_LOW, 1);
    QTest::newRow("flag") << p << QByteArray("5A 5A 04 03 11 07 01 E3");
    p.BuildEqFreq(CH_MAIN, 4, 10000);
    QTest::newRow("eq freq") << p << QByteArray("5A 5A 07 05 12 04 10 27 00 00 AD");
    p.BuildEqBoost(CH_LOW, 1, -3.0f);
    QTest::newRow("eq boost") << p << QByteArray("5A 5A 07 06 11 01 00 00 40 C0 E7");
    p.BuildEqQ(CH_HIGH, 2, 2.0f);
    QTest::newRow("eq q") << p << QByteArray("5A 5A 07 07 10 02 00 00 00 40 A6");
    p.BuildLimiterOff(CH_HIGH, 1);
    QTest::newRow("limiter off") << p << QByteArray("5A 5A 03 0A 10 01 E4");
    p.BuildLimiterLevel(CH_LOW, -6.0f);
    QTest::newRow("limiter level") << p << QByteArray("5A 5A 06 0B 11 00 00 C0 C0 63");
    p.BuildLimiterRmstc(CH_HIGH, 120);
    QTest::newRow("limiter rmstc") << p << QByteArray("5A 5A 06 0C 10 78 00 00 00 6B");
    p.BuildLimiterHold(CH_HIGH, 2000);
    QTest::newRow("limiter hold") << p << QByteArray("5A 5A 06 0D 10 D0 07 00 00 0B");
    p.BuildLimiterDecay(CH_LOW, 10);
    QTest::newRow("limiter decay") << p << QByteArray("5A 5A 06 0E 11 0A 00 00 00 D6");
    // The three system frames share address 10 and differ in the first payload byte. The switch
    // carries a one-byte value (length 04), the other two a four-byte value (length 07).
    p.BuildSystem(SYS_OSC_SWITCH, 0);
    QTest::newRow("osc switch") << p << QByteArray("5A 5A 04 11 10 01 00 DD");
    p.BuildSystemInt(SYS_OSC_FREQ, 1000);
    QTest::newRow("osc freq") << p << QByteArray("5A 5A 07 11 10 03 E8 03 00 00 F0");
    p.BuildSystemFloat(SYS_OSC_LEVEL, -20.0f);
    QTest::newRow("osc level") << p << QByteArray("5A 5A 07 11 10 02 00 00 A0 C1 7B");
}

void TestPack::goldenFrames() {
    QFETCH(CPack, pack);
    QTEST(Hex(pack), "hex");
}

void TestPack::checksumAndTrailingZeroForEveryBuilder() {
    std::vector<CPack> all(4);
    all[0].BuildLimiter(CH_HIGH, LimiterParams{0, 0.0f, 120, 0, 10});
    all[1].BuildLimiter(CH_LOW, LimiterParams{1, -40.0f, 10000, 2000, 10000});
    all[2].BuildEqBand(CH_MAIN, 4, EqBand{20000, -20.0f, 15.0f});
    all[3].BuildCrossover(CH_HIGH, 0, 0xFF, 0xFFFFFFFF);
    // Five 4-byte values make 20 payload bytes, so the length byte is 22 and the frame 26. It ends
    // with the last value, 10, and the checksum: 09 + 10 + 78 + 0A = 9B, and FF - 9B = 64.
    QCOMPARE(all[0].Length(), 26);
    QVERIFY(Hex(all[0]).endsWith("0A 00 00 00 64"));
    for (const CPack& p : all) {
        const uint8_t* d = p.Data();
        const int L = d[2];
        // The 4 covers what the length byte leaves out: two 5A bytes, the length byte itself and
        // the checksum.
        QCOMPARE(p.Length(), L + 4);
        QVERIFY(p.Length() <= 26);
        unsigned sum = 0;
        // Runs from the command at index 3 through the checksum at 3 + L, so the total must end in
        // FF whatever the payload.
        for (int i = 3; i < 3 + L + 1; ++i)
            sum += d[i];
        QCOMPARE(sum & 0xFF, 0xFFu); // wraps: only the low 8 bits count
        // Reads one byte past the frame, so even a 26-byte frame needs a 27th byte of storage that
        // holds zero.
        QCOMPARE(int(d[p.Length()]), 0);
        QVERIFY(CPack::IsIntactFrame(d, p.Length()));
    }
}

// A 7-byte frame built over a 26-byte one must bring its own length, command and address, with
// nothing of the longer frame showing.
void TestPack::rebuildOverwrites() {
    CPack p;
    p.BuildLimiter(CH_HIGH, LimiterParams{0, 0.0f, 120, 0, 10});
    p.BuildHeartbeat();
    QCOMPARE(Hex(p), QByteArray("5A 5A 03 10 10 55 8A"));
    QCOMPARE(int(p.Data()[7]), 0);
    QCOMPARE(int(p.Command()), 0x10);
    QCOMPARE(int(p.Address()), 0x10);
}

void TestPack::intactFrameCheck() {
    CPack p;
    p.BuildProbe();
    uint8_t b[8];
    std::memcpy(b, p.Data(), 7);
    QVERIFY(CPack::IsIntactFrame(b, 7));
    // The length byte 03 calls for 3 + 4 = 7 bytes, so 6 are refused.
    QVERIFY(!CPack::IsIntactFrame(b, 6));
    // One more in the payload lifts the sum from FF to 100, whose low byte is 00.
    b[5] = 0x56;
    QVERIFY(!CPack::IsIntactFrame(b, 7));
    QVERIFY(!CPack::IsIntactFrame(nullptr, 7));
}

// The whole-mode send and the download write their frames in the order of their tables; the
// download's log names each step.
void TestPack::modeFramesFollowTheirTables() {
    const CData m = Distinct(3);
    // Goes channel by channel, main (12), high (10), then low (11): 27 frames, steps 0 to 26.
    QCOMPARE(Commands(ModeSendFrames(m)),
             QString("01/12 02/12 04/12 04/12 04/12 04/12 04/12 "
                     "04/10 04/10 04/10 04/10 04/10 09/10 08/10 08/10 03/10 01/10 "
                     "04/11 04/11 04/11 04/11 04/11 09/11 08/11 08/11 03/11 01/11"));
    std::vector<CPack> download;
    for (int s = 0; s < DOWNLOAD_STEPS; ++s)
        download.push_back(DownloadFrame(m, s, 3));
    // Groups the channel settings by command instead, and needs a 28th step at the end to save the
    // mode.
    QCOMPARE(Commands(download), QString("01/12 02/12 03/10 03/11 04/12 04/12 04/12 04/12 04/12 "
                                         "04/10 04/10 04/10 04/10 04/10 04/11 04/11 04/11 04/11 "
                                         "04/11 08/10 08/10 08/11 08/11 01/10 01/11 09/10 09/11 "
                                         "0f/10"));
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(Hex(ModeSendFrames(m)[size_t(s)]), Hex(ModeSendFrame(m, s)));
    // Values: the volume travels as a real number, the flag as bit and value.
    CPack vol;
    vol.BuildGain(CH_MAIN, 33.0f);
    QCOMPARE(Hex(ModeSendFrame(m, 0)), Hex(vol));
    CPack inv;
    inv.BuildFlag(CH_HIGH, FLAG_INVERT_HIGH, 1);
    // Steps 0 to 6 are main, 7 to 11 the high EQ bands, 12 the limiter and 13 and 14 the
    // crossovers, which puts the flag at 15.
    QCOMPARE(Hex(ModeSendFrame(m, 15)), Hex(inv));
    QCOMPARE(Hex(DownloadFrame(m, 2, 0)), Hex(inv));
    CPack store;
    store.BuildModeStore(MODE_SAVE, 3);
    QCOMPARE(Hex(DownloadFrame(m, 27, 3)), Hex(store));
    // High EQ takes download steps 9 to 13, so step 12 is band 4. The texts count from 1 while the
    // save frame carries the index itself: index 1 reads "Mode 2".
    QCOMPARE(DownloadStepText(12, 0), QString("High EQ 4\n"));
    QCOMPARE(DownloadStepText(27, 1), QString("保存Mode 2 完成.\n"));
}

// Whatever a file held, the frames carry the values clamped to the parameter ranges.
void TestPack::modeFramesNeverCarryOutOfRangeValues() {
    using R = CRawModes;
    CData modes[MODE_COUNT];
    // Load() is expected to accept these values, so the limits must hold when a frame is built.
    // NaN needs its own case because every < or > comparison with it is false.
    QVERIFY(R().U32(0, R::kVolume, 250)
                .F32(0, R::kDelay, std::numeric_limits<float>::infinity())
                .F32(0, R::EqBoost(CH_MAIN, 1), std::numeric_limits<float>::quiet_NaN())
                .F32(0, R::Gain(CH_HIGH), 40.0f)
                .Load(modes));
    const CData clamped = ClampToRanges(modes[0]);
    // Bytes are compared rather than floats, since a NaN never equals itself.
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(Hex(ModeSendFrame(modes[0], s)), Hex(ModeSendFrame(clamped, s)));
    for (int s = 0; s < DOWNLOAD_STEPS; ++s)
        QCOMPARE(Hex(DownloadFrame(modes[0], s, 0)), Hex(DownloadFrame(clamped, s, 0)));
    // The loops only show that both sides agree. These fixed frames pin the limits themselves:
    // volume 250 becomes 60 and gain 40 becomes 0.
    CPack vol;
    vol.BuildGain(CH_MAIN, 60.0f);
    QCOMPARE(Hex(ModeSendFrame(modes[0], 0)), Hex(vol));
    CPack gain;
    gain.BuildGain(CH_HIGH, 0.0f);
    QCOMPARE(Hex(DownloadFrame(modes[0], 23, 0)), Hex(gain));
}

QTEST_APPLESS_MAIN(TestPack)
#include "tst_pack.moc"
