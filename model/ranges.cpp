/*
 * Compares modes with the allowed ranges, makes a corrected copy and words what was found.
 * Contains, Clamp and RangeText supply the limits by ParamKind, so the numeric limits are not
 * repeated here; crossover types are a set of codes and have their own test. FindRangeViolations
 * collects records that DescribeViolation turns into lines of text. ClampToRanges works
 * independently of that list, and neither function changes the mode it is given.
 */
#include "ranges.h"

#include "message.h"
#include "paramtable.h"

#include <cmath>
#include <cstdio>

namespace {

// Indexed by the CH_ constants, so the order must follow their values.
const char* const kChannelNames[3] = {"High", "Low", "Main"};
// Indexed by the filter slot: 0 is the high-pass, 1 the low-pass.
const char* const kFilterNames[2] = {"high-pass", "low-pass"};

// Not-a-number and the infinities are spelled out here because C libraries differ in how printf
// writes them. Other values drop trailing zeros: 40.0 gives "40".
std::string Number(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// The valid codes have gaps between them, so a lower and upper limit would not do.
bool IsCrossoverCode(int32_t type) {
    switch (type) {
    case XO_HP_BYPASS:
    case XO_HP_BW12:
    case XO_HP_BW24:
    case XO_HP_BW36:
    case XO_HP_BW48:
    case XO_LP_BYPASS:
    case XO_LP_BW12:
    case XO_LP_BW24:
    case XO_LP_BW36:
    case XO_LP_BW48:
        return true;
    default:
        return false;
    }
}

// Checks one value against its kind's range and, when it is outside or not finite, records it.
class Checker {
public:
    explicit Checker(std::vector<RangeViolation>& out) : m_out(out) {}
    void operator()(const std::string& name, ParamKind kind, double v) {
        if (!Contains(kind, v))
            m_out.push_back({name, Number(v), RangeText(kind)});
    }

private:
    // Borrowed from the caller; the list must outlive the checker.
    std::vector<RangeViolation>& m_out;
};

// An infinity takes the fallback too, not the nearer end: with a range of -20..0, 40 becomes 0 but
// inf becomes the default.
float ClampReal(ParamKind kind, float v, float fallback) {
    return std::isfinite(v) ? float(Clamp(kind, v)) : fallback;
}

} // namespace

std::vector<RangeViolation> FindRangeViolations(const CData& mode) {
    std::vector<RangeViolation> out;
    Checker check(out);
    const int32_t volume = mode.GetVolume();
    // The volume is an integer and skips the checker, so that it is reported with its full digits;
    // %g would show 1234567 as 1.23457e+06.
    if (!Contains(ParamKind::VOLUME, volume))
        out.push_back({"Main volume", std::to_string(volume), RangeText(ParamKind::VOLUME)});
    check("Main delay", ParamKind::DELAY, mode.GetDelay());
    for (int ch : {CH_MAIN, CH_HIGH, CH_LOW}) {
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand band = mode.GetEqBand(ch, b);
            // Bands are numbered from 1 for the reader: index 2 of Main gives "Main EQ 3 ", the
            // trailing space joining it to the field's name.
            const std::string name =
                std::string(kChannelNames[ch]) + " EQ " + std::to_string(b + 1) + " ";
            check(name + "frequency", ParamKind::EQ_FREQ, band.freq);
            check(name + "boost", ParamKind::EQ_BOOST, band.boost);
            check(name + "Q", ParamKind::EQ_Q, band.q);
        }
    }
    for (int out_ch : {CH_HIGH, CH_LOW}) {
        const std::string ch = kChannelNames[out_ch];
        for (int f = 0; f < 2; ++f) {
            const CrossoverFilter x = mode.GetCrossover(out_ch, f);
            const std::string name = ch + " " + kFilterNames[f] + " ";
            // The allowed codes are written out as text here and must be kept in step with
            // IsCrossoverCode.
            if (!IsCrossoverCode(x.type))
                out.push_back({name + "type", std::to_string(x.type),
                               FormatMessage(QEL_MESSAGE(
                                   "Ranges", "2, 7..10, 15, 20..23 (filter type codes)"))});
            check(name + "frequency", ParamKind::XO_FREQ, x.freq);
        }
        check(ch + " gain", ParamKind::GAIN, mode.GetGain(out_ch));
        const LimiterParams l = mode.GetLimiter(out_ch);
        check(ch + " limiter switch", ParamKind::LIM_SWITCH, l.off);
        check(ch + " limiter level", ParamKind::LIM_LEVEL, l.level);
        check(ch + " limiter RMS time constant", ParamKind::LIM_RMSTC, l.rmstc);
        check(ch + " limiter hold", ParamKind::LIM_HOLD, l.hold);
        check(ch + " limiter decay", ParamKind::LIM_DECAY, l.decay);
    }
    return out;
}

CData ClampToRanges(const CData& mode) {
    const CData defaults;
    // Starting from a full copy carries over whatever is not set below.
    CData out(mode);
    out.SetVolume(int32_t(Clamp(ParamKind::VOLUME, mode.GetVolume())));
    out.SetDelay(ClampReal(ParamKind::DELAY, mode.GetDelay(), defaults.GetDelay()));
    for (int ch : {CH_MAIN, CH_HIGH, CH_LOW}) {
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand band = mode.GetEqBand(ch, b);
            const EqBand d = CData::DefaultEqBand(ch, b);
            out.SetEqBand(ch, b, band.freq, ClampReal(ParamKind::EQ_BOOST, band.boost, d.boost),
                          ClampReal(ParamKind::EQ_Q, band.q, d.q));
        }
    }
    for (int ch : {CH_HIGH, CH_LOW}) {
        for (int f = 0; f < 2; ++f) {
            const CrossoverFilter x = mode.GetCrossover(ch, f);
            // A code has no meaningful nearest neighbour: 11 is not moved to 10 but replaced by
            // the default of this channel and slot.
            const int32_t type =
                IsCrossoverCode(x.type) ? x.type : defaults.GetCrossover(ch, f).type;
            out.SetCrossover(ch, f, type, x.freq);
        }
        out.SetGain(ch, ClampReal(ParamKind::GAIN, mode.GetGain(ch), defaults.GetGain(ch)));
        LimiterParams l = mode.GetLimiter(ch);
        const LimiterParams d = defaults.GetLimiter(ch);
        l.off = uint32_t(Clamp(ParamKind::LIM_SWITCH, l.off));
        l.level = ClampReal(ParamKind::LIM_LEVEL, l.level, d.level);
        out.SetLimiter(ch, l);
    }
    return out;
}

std::string DescribeViolation(int modeIndex, const RangeViolation& v) {
    std::string unit;
    const size_t space = v.range.find(' ');
    // The unit is taken from the range text, space included: "-20..0 dB" gives " dB", so a value
    // of 40 reads "40 dB". The list of type codes also contains spaces but no unit; its bracket
    // marks it, so rewording that text must keep the bracket.
    if (space != std::string::npos && v.range.find('(') == std::string::npos)
        unit = v.range.substr(space);
    return FormatMessage(QEL_MESSAGE("Ranges", "Mode %1: %2 %3%4 (allowed %5)"),
                         {std::to_string(modeIndex + 1), v.parameter, v.value, unit, v.range});
}
