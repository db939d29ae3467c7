/*
 * Checks the comparison between a mode that was sent and the mode read back from the device.
 * CompareStoredMode must ignore differences that the dump format cannot carry and name the ones it
 * can. Some tests edit two default modes directly, while others encode a mode with EncodeModeDump,
 * parse it again with ParseDeviceFrame and compare the result.
 */
#include "data.h"
#include "dump.h"
#include "verify.h"

#include <QtTest>

#include <functional>

using Edit = std::function<void(CData&)>;
// Lets a std::function travel through a test data column. The macro specialises a Qt template, so
// it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Edit)

namespace {

// Flattens each difference to name|sent|stored, so that one list comparison checks content, count
// and order.
QStringList Texts(const std::vector<ParamDifference>& diffs) {
    QStringList out;
    for (const ParamDifference& d : diffs)
        out << QString::fromStdString(d.name + "|" + d.sent + "|" + d.stored);
    return out;
}

// A mode with values between the dump's steps almost everywhere.
CData Uneven() {
    CData m;
    m.SetVolume(37);
    m.SetDelay(3.14f);
    m.SetFlag(FLAG_INVERT_LOW, 1);
    // Gives each band its own frequency and boost, and each channel its own Q, so mixed-up fields
    // show. Channel 2 gets Q 0.37 + 2 * 2.21 = 4.79, which the dump carries as 4.8.
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < BAND_COUNT; ++b)
            m.SetEqBand(ch, b, uint32_t(123 + 977 * b + 31 * ch), -7.77f + float(b) * 3.33f,
                        0.37f + float(ch) * 2.21f);
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1234);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW36, 987);
    m.SetGain(CH_HIGH, -1.46f);
    m.SetGain(CH_LOW, -12.34f);
    m.SetLimiter(CH_HIGH, LimiterParams{1, -5.55f, 777, 1999, 4321});
    return m;
}

} // namespace

class TestVerify : public QObject {
    Q_OBJECT
private slots:
    void compare_data();
    void compare();
    void readBackOfSentModeMatches();
    void changedDumpByteNamesOneParameter_data();
    void changedDumpByteNamesOneParameter();
    void differenceText();
};

void TestVerify::compare_data() {
    QTest::addColumn<Edit>("sentEdit");
    QTest::addColumn<Edit>("storedEdit");
    QTest::addColumn<QStringList>("expected");
    // Leaves a default mode as it is, so a row needs to edit only the side that differs.
    const Edit none = [](CData&) {};

    QTest::newRow("identical") << none << none << QStringList{};
    QTest::newRow("high gain off by -3 dB") << Edit([](CData& m) { m.SetGain(CH_HIGH, -1.5f); })
                                            << Edit([](CData& m) { m.SetGain(CH_HIGH, -4.5f); })
                                            << QStringList{"High gain|-1.5 dB|-4.5 dB"};
    // Both values round to -1.5 in tenths, so they count as equal.
    QTest::newRow("boost below a tenth")
        << Edit([](CData& m) { m.SetEqBand(CH_HIGH, 1, 3000, -1.52f, 1.0f); })
        << Edit([](CData& m) { m.SetEqBand(CH_HIGH, 1, 3000, -1.5f, 1.0f); }) << QStringList{};
    // Rounding is to the nearest tenth: 2.36 becomes 2.4. Cutting it off at 2.3 would hide this
    // difference.
    QTest::newRow("delay rounds to the next tenth")
        << Edit([](CData& m) { m.SetDelay(2.36f); }) << Edit([](CData& m) { m.SetDelay(2.3f); })
        << QStringList{"Delay|2.4 ms|2.3 ms"};
    // -0.04 rounds to zero and must not be told apart from 0.0 by its sign.
    QTest::newRow("gain just below zero is zero")
        << Edit([](CData& m) { m.SetGain(CH_LOW, -0.04f); }) << none << QStringList{};
    QTest::newRow("main EQ frequency")
        << none << Edit([](CData& m) { m.SetEqBand(CH_MAIN, 2, 2001, 0.0f, 1.0f); })
        << QStringList{"Main EQ 3 freq|2000 Hz|2001 Hz"};
    QTest::newRow("Q in tenths") << Edit([](CData& m) { m.SetEqBand(CH_LOW, 4, 800, 0.0f, 0.16f); })
                                 << Edit([](CData& m) { m.SetEqBand(CH_LOW, 4, 800, 0.0f, 0.1f); })
                                 << QStringList{"Low EQ 5 Q|0.2|0.1"};
    QTest::newRow("flags beyond polarity are not sent")
        << Edit([](CData& m) { m.SetFlags(0x0C); }) << Edit([](CData& m) { m.SetFlags(0x00); })
        << QStringList{};
    QTest::newRow("polarity") << none << Edit([](CData& m) { m.SetFlag(FLAG_INVERT_LOW, 1); })
                              << QStringList{"Low Inverse|off|on"};
    QTest::newRow("crossover type")
        << none << Edit([](CData& m) { m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1000); })
        << QStringList{"High Crossover 1 type|Butterworth 48 (10)|Butterworth 24 (8)"};
    // Only the low byte of the code counts, and adding 0x100 leaves that byte unchanged. The
    // frequency equals the default, so the type alone is tested.
    QTest::newRow("crossover code travels as one byte")
        << Edit([](CData& m) { m.SetCrossover(CH_LOW, 1, 0x100 + XO_LP_BW48, 1000); }) << none
        << QStringList{};
    // Any non-zero value means off, so 2 and 1 are the same state.
    QTest::newRow("limiter off is a switch")
        << Edit([](CData& m) { m.SetLimiterOff(CH_LOW, 2); })
        << Edit([](CData& m) { m.SetLimiterOff(CH_LOW, 1); }) << QStringList{};
    QTest::newRow("limiter switched off")
        << none << Edit([](CData& m) { m.SetLimiterOff(CH_HIGH, 1); })
        << QStringList{"High limiter|on|off"};
    // Level comes before hold in the result because differences are listed in dump order, which
    // makes the expected list order-sensitive.
    QTest::newRow("two limiter fields in dump order") << Edit([](CData& m) {
        m.SetLimiter(CH_LOW, LimiterParams{0, -6.0f, 120, 30, 10});
    }) << Edit([](CData& m) {
        m.SetLimiter(CH_LOW, LimiterParams{0, -3.0f, 120, 31, 10});
    }) << QStringList{"Low limiter level|-6.0 dB|-3.0 dB", "Low limiter hold|30 ms|31 ms"};
    QTest::newRow("volume and a high band")
        << Edit([](CData& m) { m.SetVolume(30); }) << Edit([](CData& m) {
               m.SetVolume(31);
               m.SetEqBand(CH_HIGH, 4, 15000, 0.5f, 1.0f);
           })
        << QStringList{"Volume|30 dB|31 dB", "High EQ 5 boost|0.0 dB|0.5 dB"};
}

void TestVerify::compare() {
    QFETCH(Edit, sentEdit);
    QFETCH(Edit, storedEdit);
    QFETCH(QStringList, expected);
    CData sent, stored;
    sentEdit(sent);
    storedEdit(stored);
    QCOMPARE(Texts(CompareStoredMode(sent, stored)), expected);
}

// A faithful round trip must report no difference, although the dump rounds the values. The mode
// index 3 given to the encoder plays no part in the comparison.
void TestVerify::readBackOfSentModeMatches() {
    const CData sent = Uneven();
    const std::vector<uint8_t> dump = EncodeModeDump(sent, 3);
    CData readBack;
    QCOMPARE(readBack.ParseDeviceFrame(dump.data(), dump.size()), 1);
    QCOMPARE(Texts(CompareStoredMode(sent, readBack)), QStringList{});
    // The raw values lie between the dump's steps, so a check on them would fail.
    QVERIFY(readBack.GetGain(CH_LOW) != sent.GetGain(CH_LOW));
    // DeviceForm applies the dump's rounding without a round trip, so its report must equal that
    // of the parsed mode.
    QCOMPARE(DeviceForm(sent).BuildReport(), readBack.BuildReport());
}

// Offsets count from 0 at the start of the frame, header included. Each row adds 1 to one byte,
// which moves the value by one step of the dump.
void TestVerify::changedDumpByteNamesOneParameter_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("volume") << 6 << "Volume|37 dB|38 dB";
    // Q travels in tenths: 4.79 is sent as 48, and 49 reads back as 4.9.
    QTest::newRow("main EQ 1 q") << 14 << "Main EQ 1 Q|4.8|4.9";
    // 1234 is 0x04D2, so the low byte goes from D2 to D3 without a carry.
    QTest::newRow("high crossover 1 freq, low byte")
        << 37 << "High Crossover 1 freq|1234 Hz|1235 Hz";
    QTest::newRow("low gain, low byte") << 50 << "Low gain|-12.3 dB|-12.2 dB";
    QTest::newRow("high limiter decay, low byte")
        << 109 << "High limiter decay|4321 dB/s|4322 dB/s";
}

void TestVerify::changedDumpByteNamesOneParameter() {
    QFETCH(int, offset);
    QFETCH(QString, expected);
    const CData sent = Uneven();
    std::vector<uint8_t> dump = EncodeModeDump(sent, 0);
    dump[size_t(offset)] = uint8_t(dump[size_t(offset)] + 1);
    // The last byte is the inverted 8-bit sum of the bytes from index 3 up to the one before it.
    // It must be rebuilt after the edit so that the frame still parses; raising a byte by 1 lowers
    // it by 1, modulo 256.
    uint8_t sum = 0;
    for (size_t i = 3; i + 1 < dump.size(); ++i)
        sum = uint8_t(sum + dump[i]);
    dump.back() = uint8_t(~sum);
    CData readBack;
    QCOMPARE(readBack.ParseDeviceFrame(dump.data(), dump.size()), 1);
    // Exactly one entry may appear, which shows that the changed byte belongs to a single
    // parameter.
    QCOMPARE(Texts(CompareStoredMode(sent, readBack)), QStringList{expected});
}

// The mode index counts from 0 and is shown from 1. Several differences share one line, separated
// by semicolons.
void TestVerify::differenceText() {
    QCOMPARE(QString::fromStdString(DifferenceText(1, {{"High gain", "-1.5 dB", "-4.5 dB"}})),
             QString("Mode 2: High gain -1.5 dB sent, -4.5 dB stored"));
    QCOMPARE(QString::fromStdString(
                 DifferenceText(4, {{"Volume", "30 dB", "31 dB"}, {"Low Inverse", "off", "on"}})),
             QString("Mode 5: Volume 30 dB sent, 31 dB stored; Low Inverse off sent, on stored"));
}

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
