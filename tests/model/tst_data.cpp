/*
 * Checks the mode model CData on its own: its defaults, the clamping done by its setters, copying,
 * and the decoding of a binary mode dump. The dump tests build a frame with EncodeModeDump, change
 * bytes at the offsets named below, renew the checksum where a mismatch is not the point of the
 * case, and hand the frame to ParseDeviceFrame. Tests that run over several inputs take their rows
 * from the function with the same name plus _data, and each row starts from a new CData. The last
 * test shares one CData between two threads and counts reads that mix two writes.
 */
#include "data.h"
#include "dump.h"

#include <QtTest>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// Equality rests on the report text, the flags and the spare value, so a field that none of the
// three shows could differ without failing a test.
bool SameBytes(const CData& a, const CData& b) {
    // Compares through the dump and the report, which together cover every field but spare.
    return a.BuildReport() == b.BuildReport() && a.GetFlags() == b.GetFlags() &&
           a.GetSpare() == b.GetSpare();
}

// A frame of an untouched model, so a row that patches a few bytes differs from the defaults only
// in those bytes.
std::vector<uint8_t> DefaultDump() {
    return EncodeModeDump(CData(), 0);
}

// Sums the bytes from index 3 up to the one before the last, modulo 256, and stores the complement
// in the last byte. The bytes 0x0F, 0x02, 0x01 sum to 0x12 and give 0xED. The vector must not be
// empty, because back() is written.
void FixChecksum(std::vector<uint8_t>& d) {
    uint8_t sum = 0;
    for (size_t i = 3; i + 1 < d.size(); ++i)
        sum = uint8_t(sum + d[i]);
    d.back() = uint8_t(~sum);
}

// Offsets inside the dump frame.
constexpr int kVolume = 6;
// Two bytes, high byte first, in tenths: 0x00C8 is 200 and decodes to 20.0 ms.
constexpr int kDelay = 7;
// Five bands of five bytes each follow one another, so the block ends at 10 + 25 = 35, where the
// next one starts.
constexpr int kMainBand0 = 10;  // freq(2) boost(2) q(1)
// Two crossovers of three bytes each, 35 + 6 = 41.
constexpr int kHighXover0 = 35; // type(1) freq(2)
constexpr int kHighGain = 41;
constexpr int kLowGain = 49;
constexpr int kHighBand0 = 51;
constexpr int kLowBand0 = 76;
// Nine bytes, at 101 to 109. The multi-byte values sit at +1, +3, +5 and +7.
constexpr int kHighLimiter = 101; // off(1) level(2) rmstc(2) hold(2) decay(2)

} // namespace

// Qt Test runs the private slots in the order declared here and calls a slot ending in _data first
// to fill the table of the test it belongs to.
class TestData : public QObject {
    Q_OBJECT
private slots:
    void newModeHasDefaults();
    void eqBandClamping_data();
    void eqBandClamping();
    void crossoverClampsFrequencyOnly();
    void gainClamping_data();
    void gainClamping();
    void limiterClamping();
    void singleLimiterSettersClamp();
    void flagsAndSpare();
    void copyKeepsEveryField();
    void dumpDecodesFields_data();
    void dumpDecodesFields();
    void dumpRoundTripsThroughEncoder();
    void dumpRejected_data();
    void dumpRejected();
    void concurrentReadsSeeWholeValues();
};

// Pins the values of a new model. Other tests lean on them, for example the 800 Hz of Main band 1
// in eqBandClamping and the 1500 Hz of High band 0 in the threaded test.
void TestData::newModeHasDefaults() {
    CData d;
    QCOMPARE(d.GetVolume(), 60);
    QCOMPARE(d.GetDelay(), 0.0f);
    // 0x0C means that bits 2 and 3 start set; flagsAndSpare builds on this value.
    QCOMPARE(int(d.GetFlags()), 0x0C);
    QCOMPARE(int(d.GetSpare()), 4);
    // Rows are indexed by channel number, so their order must follow the CH_ constants: High
    // first, Low second, Main last.
    const uint32_t freqs[3][5] = {
        {1500, 3000, 6000, 12000, 15000}, {80, 150, 300, 500, 800}, {100, 800, 2000, 5000, 10000}};
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < 5; ++b) {
            EqBand e = d.GetEqBand(ch, b);
            QCOMPARE(e.freq, freqs[ch][b]);
            QCOMPARE(e.boost, 0.0f);
            QCOMPARE(e.q, 1.0f);
        }
    QCOMPARE(d.GetCrossover(CH_HIGH, 0).type, int(XO_HP_BW48));
    QCOMPARE(d.GetCrossover(CH_HIGH, 0).freq, 1000u);
    QCOMPARE(d.GetCrossover(CH_HIGH, 1).type, int(XO_LP_BW48));
    QCOMPARE(d.GetCrossover(CH_HIGH, 1).freq, 20000u);
    QCOMPARE(d.GetCrossover(CH_LOW, 0).freq, 20u);
    QCOMPARE(d.GetCrossover(CH_LOW, 1).freq, 1000u);
    for (int out = 0; out < 2; ++out) {
        QCOMPARE(d.GetGain(out), 0.0f);
        LimiterParams l = d.GetLimiter(out);
        QCOMPARE(l.off, 0u);
        QCOMPARE(l.level, 0.0f);
        QCOMPARE(l.rmstc, 120u);
        QCOMPARE(l.hold, 0u);
        QCOMPARE(l.decay, 10u);
    }
}

// Rows step just past each end of the ranges 20..20000 Hz, -20..20 dB and Q 0.1..15, and the last
// row shows that the end values themselves are kept.
void TestData::eqBandClamping_data() {
    QTest::addColumn<uint>("freq");
    QTest::addColumn<float>("boost");
    QTest::addColumn<float>("q");
    QTest::addColumn<uint>("wantFreq");
    QTest::addColumn<float>("wantBoost");
    QTest::addColumn<float>("wantQ");
    QTest::newRow("freq below") << 19u << 0.0f << 1.0f << 20u << 0.0f << 1.0f;
    QTest::newRow("freq above") << 20001u << 0.0f << 1.0f << 20000u << 0.0f << 1.0f;
    // The frequency is unsigned, so a -1 passed by a caller arrives as 4294967295 and must land on
    // the upper limit, not on 20.
    QTest::newRow("freq negative as signed")
        << 0xFFFFFFFFu << 0.0f << 1.0f << 20000u << 0.0f << 1.0f;
    QTest::newRow("boost above") << 1000u << 25.0f << 1.0f << 1000u << 20.0f << 1.0f;
    QTest::newRow("boost below") << 1000u << -25.0f << 1.0f << 1000u << -20.0f << 1.0f;
    QTest::newRow("q below") << 1000u << 0.0f << 0.05f << 1000u << 0.0f << 0.1f;
    QTest::newRow("q above") << 1000u << 0.0f << 16.0f << 1000u << 0.0f << 15.0f;
    QTest::newRow("ends kept") << 20000u << -20.0f << 15.0f << 20000u << -20.0f << 15.0f;
}

// QTEST compares a result with the named column of the current row. The check on band 1 shows that
// a write to band 0 stays within its own slot.
void TestData::eqBandClamping() {
    QFETCH(uint, freq);
    QFETCH(float, boost);
    QFETCH(float, q);
    CData d;
    d.SetEqBand(CH_MAIN, 0, freq, boost, q);
    EqBand e = d.GetEqBand(CH_MAIN, 0);
    QTEST(uint(e.freq), "wantFreq");
    QTEST(e.boost, "wantBoost");
    QTEST(e.q, "wantQ");
    // Other bands untouched.
    QCOMPARE(d.GetEqBand(CH_MAIN, 1).freq, 800u);
}

// Only the frequency has a range. The type is stored as given: XO_HP_BW24 reads back as 8, and 300
// reads back as 300.
void TestData::crossoverClampsFrequencyOnly() {
    CData d;
    d.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 10);
    QCOMPARE(d.GetCrossover(CH_HIGH, 0).type, 8);
    QCOMPARE(d.GetCrossover(CH_HIGH, 0).freq, 20u);
    d.SetCrossover(CH_LOW, 1, 300, 99999);
    QCOMPARE(d.GetCrossover(CH_LOW, 1).type, 300);
    QCOMPARE(d.GetCrossover(CH_LOW, 1).freq, 20000u);
}

// Output gain can only attenuate: the range is -20..0 dB, so +3 becomes 0 and -30 becomes -20.
void TestData::gainClamping_data() {
    QTest::addColumn<float>("in");
    QTest::addColumn<float>("want");
    QTest::newRow("above") << 3.0f << 0.0f;
    QTest::newRow("below") << -30.0f << -20.0f;
    QTest::newRow("inside") << -3.5f << -3.5f;
}

void TestData::gainClamping() {
    QFETCH(float, in);
    CData d;
    d.SetGain(CH_LOW, in);
    QTEST(d.GetGain(CH_LOW), "want");
    QCOMPARE(d.GetGain(CH_HIGH), 0.0f);
}

// The initialisers run in the order off, level, rmstc, hold, decay. Together the two calls reach
// both ends of level (-40..6) and rmstc (1..10000), and the upper ends of hold (2000) and decay
// (10000).
void TestData::limiterClamping() {
    CData d;
    d.SetLimiter(CH_HIGH, LimiterParams{1, 10.0f, 0, 3000, 20000});
    LimiterParams l = d.GetLimiter(CH_HIGH);
    QCOMPARE(l.off, 1u);
    QCOMPARE(l.level, 6.0f);
    QCOMPARE(l.rmstc, 1u);
    QCOMPARE(l.hold, 2000u);
    QCOMPARE(l.decay, 10000u);
    d.SetLimiter(CH_LOW, LimiterParams{0, -50.0f, 0xFFFFFFFFu, 5, 5});
    l = d.GetLimiter(CH_LOW);
    QCOMPARE(l.level, -40.0f);
    QCOMPARE(l.rmstc, 10000u);
}

// The setters for one field must apply the same limits as SetLimiter. Hold and decay are tried one
// step past the end, 2001 and 10001, where a wrong comparison would show.
void TestData::singleLimiterSettersClamp() {
    CData d;
    d.SetLimiterLevel(CH_LOW, 7.5);
    d.SetLimiterRmstc(CH_LOW, 0);
    d.SetLimiterHold(CH_LOW, 2001);
    d.SetLimiterDecay(CH_LOW, 10001);
    d.SetLimiterOff(CH_LOW, 1);
    LimiterParams l = d.GetLimiter(CH_LOW);
    QCOMPARE(l.level, 6.0f);
    QCOMPARE(l.rmstc, 1u);
    QCOMPARE(l.hold, 2000u);
    QCOMPARE(l.decay, 10000u);
    QCOMPARE(l.off, 1u);
    d.SetLimiterLevel(CH_LOW, -41);
    QCOMPARE(d.GetLimiter(CH_LOW).level, -40.0f);
}

// Starting from 0x0C, setting FLAG_INVERT_LOW gives 0x8C, so that flag is bit 7. Clearing bit 2
// then gives 0x88. SetFlags replaces the whole byte: 0x41 leaves only bits 6 and 0 set, and bit 6
// is FLAG_INVERT_HIGH.
void TestData::flagsAndSpare() {
    CData d;
    d.SetFlag(FLAG_INVERT_LOW, 1);
    QCOMPARE(int(d.GetFlags()), 0x8C);
    QCOMPARE(d.GetFlag(FLAG_INVERT_LOW), 1);
    QCOMPARE(d.GetFlag(FLAG_INVERT_HIGH), 0);
    d.SetFlag(2, 0);
    QCOMPARE(int(d.GetFlags()), 0x88);
    d.SetFlags(0x41);
    QCOMPARE(d.GetFlag(FLAG_INVERT_HIGH), 1);
    QCOMPARE(d.GetFlag(0), 1);
}

// The values set here differ from the defaults, so a field that Copy skipped would show up as a
// default in the target.
void TestData::copyKeepsEveryField() {
    CData a;
    a.SetVolume(12);
    a.SetDelay(3.5f);
    a.SetFlags(0xF3);
    a.SetEqBand(CH_LOW, 4, 777, -3.3f, 2.2f);
    a.SetCrossover(CH_HIGH, 1, XO_LP_BW12, 4321);
    a.SetGain(CH_HIGH, -7.0f);
    a.SetLimiter(CH_LOW, LimiterParams{1, -10.0f, 50, 60, 70});
    CData b;
    b.Copy(a);
    QVERIFY(SameBytes(a, b));
    QCOMPARE(int(b.GetFlags()), 0xF3);
}

// Each row gives raw bytes, the offset where they go, a keyword telling dumpDecodesFields which
// getter to read, and the decoded value wanted.
void TestData::dumpDecodesFields_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("want");
    // Takes ints because literals such as 0xFF would be a narrowing error in a list of char; the
    // cast keeps the bit pattern.
    auto b = [](std::initializer_list<int> v) {
        QByteArray a;
        for (int x : v)
            a.append(char(x));
        return a;
    };
    // Boost is a signed 16-bit value in tenths, high byte first: 0xFF38 is 65336 - 65536 = -200,
    // so -20.0 dB.
    QTest::newRow("boost -20") << kMainBand0 + 2 << b({0xFF, 0x38}) << "boost" << -20.0;
    QTest::newRow("boost 20") << kMainBand0 + 2 << b({0x00, 0xC8}) << "boost" << 20.0;
    QTest::newRow("boost 30 clamped") << kMainBand0 + 2 << b({0x01, 0x2C}) << "boost" << 20.0;
    // The wanted value is 0.7 rounded to float and then widened. A plain 0.7 is about 1e-8 away,
    // more than QCOMPARE tolerates between doubles.
    QTest::newRow("boost 0.7") << kMainBand0 + 2 << b({0x00, 0x07}) << "boost" << double(0.7f);
    QTest::newRow("q 0 -> 0.1") << kMainBand0 + 4 << b({0x00}) << "q" << double(0.1f);
    // Q is one unsigned byte in tenths, so 255 reads as 25.5 before the limit of 15 applies.
    QTest::newRow("q 25.5 -> 15") << kMainBand0 + 4 << b({0xFF}) << "q" << 15.0;
    QTest::newRow("freq 10 -> 20") << kMainBand0 << b({0x00, 0x0A}) << "freq" << 20.0;
    QTest::newRow("freq 65535 -> 20000") << kMainBand0 << b({0xFF, 0xFF}) << "freq" << 20000.0;
    QTest::newRow("delay 20 ms") << kDelay << b({0x00, 0xC8}) << "delay" << 20.0;
    QTest::newRow("volume 60") << kVolume << b({0x3C}) << "volume" << 60.0;
    QTest::newRow("volume 12") << kVolume << b({0x0C}) << "volume" << 12.0;
    // 0xFFDD is -35 in tenths.
    QTest::newRow("high gain -3.5") << kHighGain << b({0xFF, 0xDD}) << "highgain" << -3.5;
    QTest::newRow("low gain +5 clamped") << kLowGain << b({0x00, 0x32}) << "lowgain" << 0.0;
    QTest::newRow("high band 1 freq") << kHighBand0 << b({0x1F, 0x40}) << "highfreq" << 8000.0;
    QTest::newRow("low band 1 boost") << kLowBand0 + 2 << b({0xFF, 0xF6}) << "lowboost" << -1.0;
    QTest::newRow("xover type") << kHighXover0 << b({0x09}) << "xotype" << 9.0;
    QTest::newRow("xover freq 5") << kHighXover0 + 1 << b({0x00, 0x05}) << "xofreq" << 20.0;
    // The off byte is not reduced to 0 or 1; a 2 comes through as 2.
    QTest::newRow("limiter off kept") << kHighLimiter << b({0x02}) << "limoff" << 2.0;
    QTest::newRow("limiter level 10 clamped")
        << kHighLimiter + 1 << b({0x00, 0x64}) << "limlevel" << 6.0;
    QTest::newRow("limiter rmstc 0 -> 1")
        << kHighLimiter + 3 << b({0x00, 0x00}) << "limrmstc" << 1.0;
    // Read as unsigned: a signed reading would give -1 and end at the lower limit instead of 2000.
    QTest::newRow("limiter hold 65535")
        << kHighLimiter + 5 << b({0xFF, 0xFF}) << "limhold" << 2000.0;
    QTest::newRow("limiter decay 65535")
        << kHighLimiter + 7 << b({0xFF, 0xFF}) << "limdecay" << 10000.0;
}

// Patches one field of a valid frame, renews the checksum so that the frame is accepted, and reads
// the field back through its getter.
void TestData::dumpDecodesFields() {
    QFETCH(int, offset);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, field);
    QFETCH(double, want);
    std::vector<uint8_t> dump = DefaultDump();
    std::memcpy(dump.data() + offset, bytes.constData(), size_t(bytes.size()));
    FixChecksum(dump);
    CData d;
    // The dump and a new CData both carry volume 60. Without moving the model away first, the row
    // "volume 60" would pass even if the byte were never decoded.
    d.SetVolume(0);
    QCOMPARE(d.ParseDeviceFrame(dump.data(), dump.size()), 1);
    // No row wants -999, so a keyword that matches no branch below fails the comparison.
    double got = -999;
    if (field == "boost")
        got = d.GetEqBand(CH_MAIN, 0).boost;
    else if (field == "q")
        got = d.GetEqBand(CH_MAIN, 0).q;
    else if (field == "freq")
        got = d.GetEqBand(CH_MAIN, 0).freq;
    else if (field == "delay")
        got = d.GetDelay();
    else if (field == "volume")
        got = d.GetVolume();
    else if (field == "highgain")
        got = d.GetGain(CH_HIGH);
    else if (field == "lowgain")
        got = d.GetGain(CH_LOW);
    else if (field == "highfreq")
        got = d.GetEqBand(CH_HIGH, 0).freq;
    else if (field == "lowboost")
        got = d.GetEqBand(CH_LOW, 0).boost;
    else if (field == "xotype")
        got = d.GetCrossover(CH_HIGH, 0).type;
    else if (field == "xofreq")
        got = d.GetCrossover(CH_HIGH, 0).freq;
    else if (field == "limoff")
        got = d.GetLimiter(CH_HIGH).off;
    else if (field == "limlevel")
        got = d.GetLimiter(CH_HIGH).level;
    else if (field == "limrmstc")
        got = d.GetLimiter(CH_HIGH).rmstc;
    else if (field == "limhold")
        got = d.GetLimiter(CH_HIGH).hold;
    else if (field == "limdecay")
        got = d.GetLimiter(CH_HIGH).decay;
    QCOMPARE(got, want);
}

// Boost, Q, gain, level and delay are chosen on whole tenths, the step of the dump, so encoding
// loses nothing and both reports must match exactly.
void TestData::dumpRoundTripsThroughEncoder() {
    CData a;
    a.SetVolume(33);
    a.SetDelay(12.3f);
    a.SetFlags(0x4C);
    a.SetEqBand(CH_MAIN, 2, 2500, -4.5f, 3.3f);
    a.SetEqBand(CH_HIGH, 4, 16000, 6.1f, 0.7f);
    a.SetEqBand(CH_LOW, 0, 45, -19.9f, 14.9f);
    a.SetCrossover(CH_HIGH, 0, XO_HP_BW12, 1800);
    a.SetCrossover(CH_LOW, 1, XO_LP_BYPASS, 900);
    a.SetGain(CH_HIGH, -2.5f);
    a.SetGain(CH_LOW, -11.0f);
    a.SetLimiter(CH_HIGH, LimiterParams{1, -12.5f, 300, 100, 40});
    a.SetLimiter(CH_LOW, LimiterParams{0, 3.0f, 1, 2000, 10000});
    std::vector<uint8_t> dump = EncodeModeDump(a, 3);
    // The length byte counts neither the three bytes up to itself nor the checksum: 116 + 4 = 120.
    // Byte 5 carries the second argument of EncodeModeDump.
    QCOMPARE(int(dump.size()), 120);
    QCOMPARE(int(dump[2]), 116);
    QCOMPARE(int(dump[5]), 3);
    CData b;
    QCOMPARE(b.ParseDeviceFrame(dump.data(), dump.size()), 1);
    QCOMPARE(b.BuildReport(), a.BuildReport());
    QCOMPARE(int(b.GetFlags()), 0x4C);
}

void TestData::dumpRejected_data() {
    QTest::addColumn<int>("change"); // which fault to apply
    QTest::newRow("payload byte changed") << 0;
    QTest::newRow("command 0x01 good checksum") << 1;
    QTest::newRow("shorter than L + 4") << 2;
    QTest::newRow("L of 128 or more") << 3;
    QTest::newRow("short frame, good checksum") << 4;
    QTest::newRow("empty") << 5;
}

// Every case must return 0 and leave the model as it was. Volume is first set to 5, unlike the
// default 60, so that a frame decoded in spite of its return value would alter the report.
void TestData::dumpRejected() {
    QFETCH(int, change);
    std::vector<uint8_t> dump = EncodeModeDump(CData(), 1);
    dump[kVolume] = 0x05;
    FixChecksum(dump);
    size_t size = dump.size();
    switch (change) {
    case 0:
        // Turns the low byte of the default 100 Hz from 0x64 into 0x65 and leaves the checksum
        // stale.
        dump[kMainBand0 + 1] ^= 0x01;
        break;
    case 1:
        // The checksum is renewed, so only the command byte can cause the refusal.
        dump[3] = 0x01;
        FixChecksum(dump);
        break;
    case 2:
        // One byte less than the 116 + 4 that the length byte calls for.
        size = 119;
        break;
    case 3:
        // The checksum starts at index 3 and does not cover this byte, so it still matches.
        dump[2] = 0x80;
        break;
    case 4: {
        // A well-formed but short 0x0F frame must not be read as a dump.
        uint8_t shortFrame[7] = {0x5A, 0x5A, 0x03, 0x0F, 0x02, 0x01, 0};
        // The length 3 covers 0x0F, 0x02 and 0x01, and the checksum is 0xED. The outer cast is
        // needed because ~ works on int and would yield a negative number.
        shortFrame[6] = uint8_t(~uint8_t(0x0F + 0x02 + 0x01));
        dump.assign(shortFrame, shortFrame + 7);
        dump.resize(120, 0); // buffer is large, the frame is not
        size = 120;
        break;
    }
    case 5:
        size = 0;
        break;
    }
    CData d;
    const std::string before = d.BuildReport();
    QCOMPARE(d.ParseDeviceFrame(dump.data(), size), 0);
    QCOMPARE(d.BuildReport(), before);
    // A null pointer is refused even with a plausible size.
    QCOMPARE(d.ParseDeviceFrame(nullptr, 120), 0);
}

void TestData::concurrentReadsSeeWholeValues() {
    // A reader on another thread never sees half of a band that the writer is replacing.
    CData d;
    // Both are atomic because the two threads touch them without a lock.
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!stop) {
            EqBand b = d.GetEqBand(CH_HIGH, 0);
            // Accepted are the two pairs the writer stores and the default 1500 Hz from before the
            // first write. A mix such as 100 Hz with 2.0 dB counts as torn.
            if (!((b.freq == 100 && b.boost == 1.0f) || (b.freq == 200 && b.boost == 2.0f) ||
                  b.freq == 1500))
                ++torn;
            // Runs the copy constructor against the writer too; its result is not compared.
            CData copy(d);
            (void)copy;
        }
    });
    for (int i = 0; i < 20000; ++i)
        d.SetEqBand(CH_HIGH, 0, (i & 1) ? 100 : 200, (i & 1) ? 1.0f : 2.0f, 1.0f);
    // The flag must be set before join, or the reader would loop forever. The comparison waits
    // until after join, when the count is final.
    stop = true;
    reader.join();
    QCOMPARE(torn.load(), 0);
}

// Supplies a main without an application object. The .moc include below it is needed because a
// class with Q_OBJECT is defined in a .cpp file.
QTEST_APPLESS_MAIN(TestData)
#include "tst_data.moc"
