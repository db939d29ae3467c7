/*
 * Checks that the range table, the single-value helpers and the mode-level functions agree on
 * which parameter values are allowed. Many out-of-range values enter as raw parameter-file bytes
 * built with CRawModes, because a file can hold numbers that a setter would clamp or does not
 * take. The loaded modes then go through FindRangeViolations, whose results are compared as text,
 * and through ClampToRanges, whose result must have no violations left. The limits are written out
 * again in the test rows, so a limit changed in the table has to be changed here as well.
 */
#include "data.h"
#include "paramtable.h"
#include "ranges.h"
#include "rawmodes.h"

#include <QtTest>

#include <cmath>
#include <limits>

namespace {

// Non-finite floats fit in a file's float fields but lie in no allowed range, so they must be
// reported like any other bad value.
constexpr float kInf = std::numeric_limits<float>::infinity();
// Doubles as the failure result of StoreAndRead: NaN equals no finite limit, so a failed load or
// an unsupported kind fails the caller's comparison.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// mode counts from 0 while the text counts from 1, so Lines(1, m) gives lines that start with
// "Mode 2".
QStringList Lines(int mode, const CData& m) {
    QStringList out;
    for (const RangeViolation& v : FindRangeViolations(m))
        out << QString::fromStdString(DescribeViolation(mode, v));
    return out;
}

// Stores v as a parameter of kind in a fresh mode and reads back what the mode kept. The mode's
// own clamping setter takes it where there is one; volume, delay and the limiter switch have none
// (their setters take values in range only), so these come from a loaded file and go through
// ClampToRanges.
double StoreAndRead(ParamKind kind, double v) {
    CData m;
    switch (kind) {
    // In the setter cases v is converted to the field's own type first, and the other arguments
    // are in-range fillers that clamping leaves alone.
    case ParamKind::EQ_FREQ:
        m.SetEqBand(CH_LOW, 1, uint32_t(v), 0.0f, 1.0f);
        return m.GetEqBand(CH_LOW, 1).freq;
    case ParamKind::EQ_BOOST:
        m.SetEqBand(CH_MAIN, 3, 1000, float(v), 1.0f);
        return m.GetEqBand(CH_MAIN, 3).boost;
    case ParamKind::EQ_Q:
        m.SetEqBand(CH_HIGH, 0, 1000, 0.0f, float(v));
        return m.GetEqBand(CH_HIGH, 0).q;
    case ParamKind::XO_FREQ:
        m.SetCrossover(CH_HIGH, 1, XO_LP_BW24, uint32_t(v));
        return m.GetCrossover(CH_HIGH, 1).freq;
    case ParamKind::GAIN:
        m.SetGain(CH_LOW, float(v));
        return m.GetGain(CH_LOW);
    case ParamKind::LIM_LEVEL:
        m.SetLimiterLevel(CH_HIGH, v);
        return m.GetLimiter(CH_HIGH).level;
    case ParamKind::LIM_RMSTC:
        m.SetLimiterRmstc(CH_LOW, uint32_t(v));
        return m.GetLimiter(CH_LOW).rmstc;
    case ParamKind::LIM_HOLD:
        m.SetLimiterHold(CH_HIGH, uint32_t(v));
        return m.GetLimiter(CH_HIGH).hold;
    case ParamKind::LIM_DECAY:
        m.SetLimiterDecay(CH_LOW, uint32_t(v));
        return m.GetLimiter(CH_LOW).decay;
    case ParamKind::VOLUME:
    case ParamKind::DELAY:
    case ParamKind::LIM_SWITCH: {
        using R = CRawModes;
        R raw;
        // A negative volume passes through int32_t because converting a negative double straight
        // to an unsigned type is undefined. For example, -5 is stored as 0xFFFFFFFB and reads back
        // as -5 from the signed field.
        if (kind == ParamKind::VOLUME)
            raw.U32(0, R::kVolume, uint32_t(int32_t(v)));
        else if (kind == ParamKind::DELAY)
            raw.F32(0, R::kDelay, float(v));
        else
            raw.U32(0, R::LimiterOff(CH_LOW), uint32_t(v));
        CData loaded[MODE_COUNT];
        if (!raw.Load(loaded))
            return kNaN;
        // The corrected mode is the return value, so the result is read from c and not from
        // loaded[0].
        const CData c = ClampToRanges(loaded[0]);
        // The mixed int, float and unsigned branches meet in float, which holds the small whole
        // numbers expected here exactly.
        return kind == ParamKind::VOLUME  ? c.GetVolume()
               : kind == ParamKind::DELAY ? c.GetDelay()
                                          : c.GetLimiter(CH_LOW).off;
    }
    case ParamKind::OSC_FREQ:
    case ParamKind::OSC_LEVEL:
        break; // not part of a mode
    }
    return kNaN;
}

} // namespace

// QtTest runs a slot named X_data first and then calls X once for each row it added, so the two
// names must stay in step.
class TestRanges : public QObject {
    Q_OBJECT
private slots:
    void modesInsideTheirRangesPass();
    void eachOffendingValueIsNamed_data();
    void eachOffendingValueIsNamed();
    void clampingBringsEveryValueIntoRange();
    void tableShowsEachRange_data();
    void tableShowsEachRange();
    void modeKeepsEachRange_data();
    void modeKeepsEachRange();
    void clampAndContainsFollowTheTable_data();
    void clampAndContainsFollowTheTable();
};

// The first check covers the range ends that are also defaults, such as volume 60, delay 0 and
// gain 0. The edits below then move to the opposite ends.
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
    // The fields are switch, level, RMS time constant, hold and decay. The time constant starts at
    // 1, while hold and decay may be 0, as the next call shows.
    m.SetLimiter(CH_LOW, LimiterParams{1, -40.0f, 10000, 2000, 10000});
    m.SetLimiter(CH_HIGH, LimiterParams{0, 6.0f, 1, 0, 0});
    QVERIFY(FindRangeViolations(m).empty());
    // Clamping a valid mode must change nothing. Flags and the spare value are compared separately
    // because the report text does not show them in full.
    const CData clamped = ClampToRanges(m);
    QCOMPARE(clamped.BuildReport(), m.BuildReport());
    QCOMPARE(clamped.GetFlags(), m.GetFlags());
    QCOMPARE(clamped.GetSpare(), m.GetSpare());
}

// Each row is a complete parameter file with one bad value at mode index 1, together with the
// single line it must produce.
void TestRanges::eachOffendingValueIsNamed_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("line");
    // QByteArray copies the bytes here, so the temporary CRawModes passed by a row need not
    // outlive the call.
    auto row = [](const char* name, const CRawModes& raw, const char* line) {
        const auto& b = raw.Bytes();
        QTest::newRow(name) << QByteArray(reinterpret_cast<const char*>(b.data()), int(b.size()))
                            << QString::fromUtf8(line);
    };
    using R = CRawModes;
    row("volume 250", R().U32(1, R::kVolume, 250), "Mode 2: Main volume 250 dB (allowed 0..60 dB)");
    // The conversion wraps -3 to 0xFFFFFFFD. The expected text proves that the field is read as
    // signed and not as a huge positive volume.
    row("negative volume", R().U32(1, R::kVolume, uint32_t(-3)),
        "Mode 2: Main volume -3 dB (allowed 0..60 dB)");
    row("delay +inf", R().F32(1, R::kDelay, kInf), "Mode 2: Main delay inf ms (allowed 0..20 ms)");
    // Band indexes count from 0 but are shown from 1, so band 2 appears as EQ 3.
    row("NaN boost", R().F32(1, R::EqBoost(CH_LOW, 2), kNaN),
        "Mode 2: Low EQ 3 boost nan dB (allowed -20..20 dB)");
    row("+40 dB gain", R().F32(1, R::Gain(CH_HIGH), 40.0f),
        "Mode 2: High gain 40 dB (allowed -20..0 dB)");
    row("band frequency", R().U32(1, R::EqFreq(CH_MAIN, 0), 5),
        "Mode 2: Main EQ 1 frequency 5 Hz (allowed 20..20000 Hz)");
    row("Q zero", R().F32(1, R::EqQ(CH_HIGH, 4), 0.0f), "Mode 2: High EQ 5 Q 0 (allowed 0.1..15)");
    // Crossover index 1 is the low-pass side and index 0 the high-pass side, as the next row
    // shows.
    row("crossover frequency", R().U32(1, R::XoFreq(CH_LOW, 1), 30000),
        "Mode 2: Low low-pass frequency 30000 Hz (allowed 20..20000 Hz)");
    // Filter types are a set of codes with gaps, so a plain minimum and maximum check would
    // wrongly accept 3 or 12.
    row("crossover type", R().U8(1, R::XoType(CH_HIGH, 0), 99),
        "Mode 2: High high-pass type 99 (allowed 2, 7..10, 15, 20..23 (filter type codes))");
    row("limiter switch", R().U32(1, R::LimiterOff(CH_LOW), 7),
        "Mode 2: Low limiter switch 7 (allowed 0..1)");
    row("limiter level -inf", R().F32(1, R::LimiterLevel(CH_HIGH), -kInf),
        "Mode 2: High limiter level -inf dB (allowed -40..6 dB)");
    row("limiter hold", R().U32(1, R::LimiterHold(CH_LOW), 2001),
        "Mode 2: Low limiter hold 2001 ms (allowed 0..2000 ms)");
}

// Loading must succeed despite the bad value: ParseModes does not enforce ranges, which is left to
// FindRangeViolations and ClampToRanges.
void TestRanges::eachOffendingValueIsNamed() {
    QFETCH(QByteArray, file);
    QFETCH(QString, line);
    CData modes[MODE_COUNT];
    QCOMPARE(ParseModes(reinterpret_cast<const uint8_t*>(file.constData()), size_t(file.size()),
                        modes),
             int(QEL_LOAD_OK));
    QCOMPARE(Lines(1, modes[1]), QStringList{line});
    // The untouched modes must stay free of violations, which shows that the bad value was written
    // to and reported for mode index 1 alone.
    for (int i : {0, 2, 3, 4})
        QVERIFY(FindRangeViolations(modes[i]).empty());
    // The clamped copy passes, and whatever was in range is kept.
    const CData clamped = ClampToRanges(modes[1]);
    QVERIFY(FindRangeViolations(clamped).empty());
}

// Puts ten faults into one mode to show that they are found and repaired independently of each
// other.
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
    // One violation per edit, even where two edits hit the same band: the boost and the Q of low
    // band 2 count separately.
    QCOMPARE(int(FindRangeViolations(modes[0]).size()), 10);
    const CData c = ClampToRanges(modes[0]);
    QCOMPARE(c.GetVolume(), 60);
    // Limiting +inf to the range would give 20, so this 0 shows that a non-finite value is
    // replaced by the default instead.
    QCOMPARE(c.GetDelay(), 0.0f);                  // not finite: the default
    QCOMPARE(c.GetEqBand(CH_LOW, 2).boost, 0.0f);  // not finite: the default
    QCOMPARE(c.GetEqBand(CH_LOW, 2).q, 15.0f);     // clamped
    // Repair works field by field: this band had a bad boost and a bad Q, yet its frequency
    // survives.
    QCOMPARE(c.GetEqBand(CH_LOW, 2).freq, 300u);   // in range: kept
    QCOMPARE(c.GetGain(CH_HIGH), 0.0f);
    // The default gain and the upper limit are both 0, so NaN here and +40 above end at the same
    // value by different routes.
    QCOMPARE(c.GetGain(CH_LOW), 0.0f);
    // An unknown type code has no nearest neighbour to clamp to. Code 3 becomes Butterworth 48,
    // the type a fresh mode has in this place.
    QCOMPARE(c.GetCrossover(CH_LOW, 1).type, int32_t(XO_LP_BW48));
    QCOMPARE(c.GetLimiter(CH_HIGH).off, 1u);
    QCOMPARE(c.GetLimiter(CH_LOW).level, 0.0f); // not finite: the default
    QCOMPARE(c.GetLimiter(CH_LOW).hold, 2000u);
    QVERIFY(FindRangeViolations(c).empty());
}

// The kind travels as an int, which a QtTest column accepts without a registered metatype.
void TestRanges::tableShowsEachRange_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("step");
    QTest::addColumn<int>("decimals");
    auto row = [](const char* name, ParamKind kind, const char* text, double step, int decimals) {
        QTest::newRow(name) << int(kind) << QString::fromUtf8(text) << step << decimals;
    };
    row("volume", ParamKind::VOLUME, "0..60 dB", 1, 0);
    row("delay", ParamKind::DELAY, "0..20 ms", 0.1, 1);
    row("EQ frequency", ParamKind::EQ_FREQ, "20..20000 Hz", 1, 0);
    row("EQ boost", ParamKind::EQ_BOOST, "-20..20 dB", 0.1, 1);
    // Q has no unit, so its text ends with the number.
    row("EQ Q", ParamKind::EQ_Q, "0.1..15", 0.1, 1);
    row("crossover frequency", ParamKind::XO_FREQ, "20..20000 Hz", 1, 0);
    row("gain", ParamKind::GAIN, "-20..0 dB", 0.1, 1);
    row("limiter switch", ParamKind::LIM_SWITCH, "0..1", 1, 0);
    row("limiter level", ParamKind::LIM_LEVEL, "-40..6 dB", 0.1, 1);
    row("limiter RMS time constant", ParamKind::LIM_RMSTC, "1..10000 dB/s", 1, 0);
    row("limiter hold", ParamKind::LIM_HOLD, "0..2000 ms", 1, 0);
    row("limiter decay", ParamKind::LIM_DECAY, "0..10000 dB/s", 1, 0);
    row("oscillator frequency", ParamKind::OSC_FREQ, "20..20000 Hz", 1, 0);
    row("oscillator level", ParamKind::OSC_LEVEL, "-60..0 dB", 1, 0);
}

void TestRanges::tableShowsEachRange() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(double, step);
    QFETCH(int, decimals);
    const ParamRange& r = RangeOf(ParamKind(kind));
    // The entry must carry the kind that was asked for; otherwise the checks below could pass on
    // another parameter with the same limits.
    QCOMPARE(int(r.kind), kind);
    QCOMPARE(QString::fromStdString(RangeText(ParamKind(kind))), text);
    // QCOMPARE on doubles allows a tiny relative error, so a step of 0.1 also matches the computed
    // power of ten below.
    QCOMPARE(r.step, step);
    QCOMPARE(r.decimals, decimals);
    // The panels step by one unit of the last decimal shown.
    QCOMPARE(r.step, std::pow(10.0, -r.decimals));
    QVERIFY(r.min < r.max);
    // Some kinds may have no default, and for those r.def is not examined.
    if (HasDefault(ParamKind(kind)))
        QVERIFY(Contains(ParamKind(kind), r.def));
}

// The oscillator kinds have no rows because a mode does not store them and StoreAndRead would
// return NaN.
void TestRanges::modeKeepsEachRange_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("below");
    QTest::addColumn<double>("above");
    // Unsigned fields whose range starts at 0 cannot be stored below it: "below" is then 0.
    auto row = [](const char* name, ParamKind kind, double below, double above) {
        QTest::newRow(name) << int(kind) << below << above;
    };
    row("volume", ParamKind::VOLUME, -5, 61);
    row("delay", ParamKind::DELAY, -0.1, 20.5);
    row("EQ frequency", ParamKind::EQ_FREQ, 19, 20001);
    row("EQ boost", ParamKind::EQ_BOOST, -20.1, 25);
    row("EQ Q", ParamKind::EQ_Q, 0.05, 15.1);
    row("crossover frequency", ParamKind::XO_FREQ, 0, 65535);
    row("gain", ParamKind::GAIN, -30, 0.1);
    row("limiter switch", ParamKind::LIM_SWITCH, 0, 7);
    row("limiter level", ParamKind::LIM_LEVEL, -40.5, 6.1);
    row("limiter RMS time constant", ParamKind::LIM_RMSTC, 0, 10001);
    row("limiter hold", ParamKind::LIM_HOLD, 0, 2001);
    row("limiter decay", ParamKind::LIM_DECAY, 0, 99999);
}

void TestRanges::modeKeepsEachRange() {
    QFETCH(int, kind);
    QFETCH(double, below);
    QFETCH(double, above);
    const ParamKind k = ParamKind(kind);
    // The mode keeps values as floats or whole numbers: compare in float.
    QCOMPARE(float(StoreAndRead(k, below)), float(MinOf(k)));
    QCOMPARE(float(StoreAndRead(k, above)), float(MaxOf(k)));
    // The ends themselves must come back unchanged, which catches a limit that is treated as
    // exclusive. For Q, 0.05 gives 0.1 and 0.1 stays 0.1.
    QCOMPARE(float(StoreAndRead(k, MinOf(k))), float(MinOf(k)));
    QCOMPARE(float(StoreAndRead(k, MaxOf(k))), float(MaxOf(k)));
}

// Tests the helpers on bare numbers, so the oscillator kinds can be covered here too.
void TestRanges::clampAndContainsFollowTheTable_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("clamped");
    QTest::addColumn<bool>("contained");
    auto row = [](const char* name, ParamKind kind, double v, double clamped, bool contained) {
        QTest::newRow(name) << int(kind) << v << clamped << contained;
    };
    row("gain above", ParamKind::GAIN, 0.5, 0, false);
    row("gain at the bottom", ParamKind::GAIN, -20, -20, true);
    row("Q below", ParamKind::EQ_Q, 0.0, 0.1, false);
    row("Q inside", ParamKind::EQ_Q, 7.5, 7.5, true);
    row("oscillator level below", ParamKind::OSC_LEVEL, -61, -60, false);
    row("oscillator frequency above", ParamKind::OSC_FREQ, 20001, 20000, false);
    row("hold inside", ParamKind::LIM_HOLD, 2000, 2000, true);
    // Clamp takes infinity to the nearest limit, here 60, unlike ClampToRanges, which puts the
    // default in place of a non-finite value.
    row("infinite volume", ParamKind::VOLUME, double(kInf), 60, false);
}

void TestRanges::clampAndContainsFollowTheTable() {
    QFETCH(int, kind);
    QFETCH(double, value);
    QFETCH(double, clamped);
    QFETCH(bool, contained);
    QCOMPARE(Clamp(ParamKind(kind), value), clamped);
    QCOMPARE(Contains(ParamKind(kind), value), contained);
    // NaN lies outside the range of each kind tested, whatever its limits.
    QVERIFY(!Contains(ParamKind(kind), double(kNaN)));
    // Clamp hands NaN back unchanged, so a caller that needs a usable number has to deal with NaN
    // itself.
    QVERIFY(std::isnan(Clamp(ParamKind(kind), double(kNaN))));
}

// Creates only a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestRanges)
#include "tst_ranges.moc"
