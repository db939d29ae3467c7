#include "data.h"
#include "ranges.h"
#include "rawmodes.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

QStringList Lines(int mode, const CData& m) {
    QStringList out;
    for (const RangeViolation& v : FindRangeViolations(m))
        out << QString::fromStdString(DescribeViolation(mode, v));
    return out;
}

} // namespace

class TestRanges : public QObject {
    Q_OBJECT
private slots:
    void modesInsideTheirRangesPass();
    void eachOffendingValueIsNamed_data();
    void eachOffendingValueIsNamed();
    void clampingBringsEveryValueIntoRange();
};

void TestRanges::modesInsideTheirRangesPass() {
    CData m;
    QVERIFY(FindRangeViolations(m).empty());
    // Every end of every range is allowed.
    m.SetVolume(0);
    m.SetDelay(20.0f);
    m.SetEqBand(CH_MAIN, 0, 20, -20.0f, 0.1f);
    m.SetEqBand(CH_HIGH, 4, 20000, 20.0f, 15.0f);
    m.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, 20);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW12, 20000);
    m.SetGain(CH_HIGH, -20.0f);
    m.SetLimiter(CH_LOW, LimiterParams{1, -40.0f, 10000, 2000, 10000});
    m.SetLimiter(CH_HIGH, LimiterParams{0, 6.0f, 1, 0, 0});
    QVERIFY(FindRangeViolations(m).empty());
    const CData clamped = ClampToRanges(m);
    QCOMPARE(clamped.BuildReport(), m.BuildReport());
    QCOMPARE(clamped.GetFlags(), m.GetFlags());
    QCOMPARE(clamped.GetSpare(), m.GetSpare());
}

void TestRanges::eachOffendingValueIsNamed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("line");
    auto row = [](const char* name, const CRawModes& raw, const char* line) {
        const auto& b = raw.Bytes();
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()))
                            << QString::fromUtf8(line);
    };
    using R = CRawModes;
    row("volume 250", R().U32(1, R::kVolume, 250), "Mode 2: Main volume 250 dB (allowed 0..60 dB)");
    row("negative volume", R().U32(1, R::kVolume, uint32_t(-3)),
        "Mode 2: Main volume -3 dB (allowed 0..60 dB)");
    row("delay +inf", R().F32(1, R::kDelay, kInf), "Mode 2: Main delay inf ms (allowed 0..20 ms)");
    row("NaN boost", R().F32(1, R::EqBoost(CH_LOW, 2), kNaN),
        "Mode 2: Low EQ 3 boost nan dB (allowed -20..20 dB)");
    row("+40 dB gain", R().F32(1, R::Gain(CH_HIGH), 40.0f),
        "Mode 2: High gain 40 dB (allowed -20..0 dB)");
    row("band frequency", R().U32(1, R::EqFreq(CH_MAIN, 0), 5),
        "Mode 2: Main EQ 1 frequency 5 Hz (allowed 20..20000 Hz)");
    row("Q zero", R().F32(1, R::EqQ(CH_HIGH, 4), 0.0f), "Mode 2: High EQ 5 Q 0 (allowed 0.1..15)");
    row("crossover frequency", R().U32(1, R::XoFreq(CH_LOW, 1), 30000),
        "Mode 2: Low low-pass frequency 30000 Hz (allowed 20..20000 Hz)");
    row("crossover type", R().U8(1, R::XoType(CH_HIGH, 0), 99),
        "Mode 2: High high-pass type 99 (allowed 2, 7..10, 15, 20..23 (filter type codes))");
    row("limiter switch", R().U32(1, R::LimiterOff(CH_LOW), 7),
        "Mode 2: Low limiter switch 7 (allowed 0..1)");
    row("limiter level -inf", R().F32(1, R::LimiterLevel(CH_HIGH), -kInf),
        "Mode 2: High limiter level -inf dB (allowed -40..6 dB)");
    row("limiter hold", R().U32(1, R::LimiterHold(CH_LOW), 2001),
        "Mode 2: Low limiter hold 2001 ms (allowed 0..2000 ms)");
}

void TestRanges::eachOffendingValueIsNamed() {
    QFETCH(QByteArray, file);
    QFETCH(QString, line);
    CData modes[MODE_COUNT];
    QCOMPARE(ParseModes(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()),
                        modes),
             int(QEL_LOAD_OK));
    QCOMPARE(Lines(1, modes[1]), QStringList{line});
    for (int i : {0, 2, 3, 4})
        QVERIFY(FindRangeViolations(modes[i]).empty());
    // The clamped copy passes, and whatever was in range is kept.
    const CData clamped = ClampToRanges(modes[1]);
    QVERIFY(FindRangeViolations(clamped).empty());
}

void TestRanges::clampingBringsEveryValueIntoRange() {
    using R = CRawModes;
    CData modes[MODE_COUNT];
    QVERIFY(R()
                .U32(0, R::kVolume, 250)
                .F32(0, R::kDelay, kInf)
                .F32(0, R::EqBoost(CH_LOW, 2), kNaN)
                .F32(0, R::EqQ(CH_LOW, 2), 99.0f)
                .F32(0, R::Gain(CH_HIGH), 40.0f)
                .F32(0, R::Gain(CH_LOW), kNaN)
                .U8(0, R::XoType(CH_LOW, 1), 3)
                .U32(0, R::LimiterOff(CH_HIGH), 9)
                .F32(0, R::LimiterLevel(CH_LOW), -kInf)
                .U32(0, R::LimiterHold(CH_LOW), 99999)
                .Load(modes));
    QCOMPARE(int(FindRangeViolations(modes[0]).size()), 10);
    const CData c = ClampToRanges(modes[0]);
    QCOMPARE(c.GetVolume(), 60);
    QCOMPARE(c.GetDelay(), 0.0f);                  // not finite: the default
    QCOMPARE(c.GetEqBand(CH_LOW, 2).boost, 0.0f);  // not finite: the default
    QCOMPARE(c.GetEqBand(CH_LOW, 2).q, 15.0f);     // clamped
    QCOMPARE(c.GetEqBand(CH_LOW, 2).freq, 300u);   // in range: kept
    QCOMPARE(c.GetGain(CH_HIGH), 0.0f);
    QCOMPARE(c.GetGain(CH_LOW), 0.0f);
    QCOMPARE(c.GetCrossover(CH_LOW, 1).type, int32_t(XO_LP_BW48));
    QCOMPARE(c.GetLimiter(CH_HIGH).off, 1u);
    QCOMPARE(c.GetLimiter(CH_LOW).level, 0.0f); // not finite: the default
    QCOMPARE(c.GetLimiter(CH_LOW).hold, 2000u);
    QVERIFY(FindRangeViolations(c).empty());
}

QTEST_GUILESS_MAIN(TestRanges)
#include "tst_ranges.moc"
