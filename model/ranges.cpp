#include "ranges.h"

#include <cmath>
#include <cstdio>

namespace {

const char* const kChannelNames[3] = {"High", "Low", "Main"};
const char* const kFilterNames[2] = {"high-pass", "low-pass"};

std::string Number(double v) {
    if (std::isnan(v))
        return "nan";
    if (std::isinf(v))
        return v > 0 ? "inf" : "-inf";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

bool IsCrossoverCode(int32_t type) {
    switch (type) {
    case XO_HP_BYPASS: case XO_HP_BW12: case XO_HP_BW24: case XO_HP_BW36: case XO_HP_BW48:
    case XO_LP_BYPASS: case XO_LP_BW12: case XO_LP_BW24: case XO_LP_BW36: case XO_LP_BW48:
        return true;
    default:
        return false;
    }
}

// Checks one value against lo..hi and, when it is outside or not finite, records it.
class Checker {
public:
    explicit Checker(std::vector<RangeViolation>& out) : m_out(out) {}
    void Real(const std::string& name, double v, double lo, double hi, const char* unit) {
        if (!std::isfinite(v) || v < lo || v > hi)
            Add(name, v, lo, hi, unit);
    }
    void Unsigned(const std::string& name, uint32_t v, uint32_t lo, uint32_t hi,
                  const char* unit) {
        if (v < lo || v > hi)
            Add(name, double(v), lo, hi, unit);
    }

private:
    void Add(const std::string& name, double v, double lo, double hi, const char* unit) {
        std::string range = Number(lo) + ".." + Number(hi);
        if (*unit != '\0')
            range += std::string(" ") + unit;
        m_out.push_back({name, Number(v), range});
    }
    std::vector<RangeViolation>& m_out;
};

template <typename T> T Clamp(T v, T lo, T hi) {
    return v > hi ? hi : (v < lo ? lo : v);
}

float ClampReal(float v, float lo, float hi, float fallback) {
    return std::isfinite(v) ? Clamp(v, lo, hi) : fallback;
}

} // namespace

std::vector<RangeViolation> FindRangeViolations(const CData& mode) {
    std::vector<RangeViolation> out;
    Checker check(out);
    const int32_t volume = mode.GetVolume();
    if (volume < 0 || volume > 60)
        out.push_back({"Main volume", std::to_string(volume), "0..60 dB"});
    check.Real("Main delay", mode.GetDelay(), 0, 20, "ms");
    for (int ch : {CH_MAIN, CH_HIGH, CH_LOW}) {
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand band = mode.GetEqBand(ch, b);
            const std::string name =
                std::string(kChannelNames[ch]) + " EQ " + std::to_string(b + 1) + " ";
            check.Unsigned(name + "frequency", band.freq, 20, 20000, "Hz");
            check.Real(name + "boost", band.boost, -20, 20, "dB");
            check.Real(name + "Q", band.q, 0.1f, 15, "");
        }
    }
    for (int out_ch : {CH_HIGH, CH_LOW}) {
        const std::string ch = kChannelNames[out_ch];
        for (int f = 0; f < 2; ++f) {
            const CrossoverFilter x = mode.GetCrossover(out_ch, f);
            const std::string name = ch + " " + kFilterNames[f] + " ";
            if (!IsCrossoverCode(x.type))
                out.push_back({name + "type", std::to_string(x.type),
                               "2, 7..10, 15, 20..23 (filter type codes)"});
            check.Unsigned(name + "frequency", x.freq, 20, 20000, "Hz");
        }
        check.Real(ch + " gain", mode.GetGain(out_ch), -20, 0, "dB");
        const LimiterParams l = mode.GetLimiter(out_ch);
        check.Unsigned(ch + " limiter switch", l.off, 0, 1, "");
        check.Real(ch + " limiter level", l.level, -40, 6, "dB");
        check.Unsigned(ch + " limiter RMS time constant", l.rmstc, 1, 10000, "dB/s");
        check.Unsigned(ch + " limiter hold", l.hold, 0, 2000, "ms");
        check.Unsigned(ch + " limiter decay", l.decay, 0, 10000, "dB/s");
    }
    return out;
}

CData ClampToRanges(const CData& mode) {
    const CData defaults;
    CData out(mode);
    out.SetVolume(Clamp<int32_t>(mode.GetVolume(), 0, 60));
    out.SetDelay(ClampReal(mode.GetDelay(), 0.0f, 20.0f, defaults.GetDelay()));
    for (int ch : {CH_MAIN, CH_HIGH, CH_LOW}) {
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand band = mode.GetEqBand(ch, b);
            const EqBand d = CData::DefaultEqBand(ch, b);
            out.SetEqBand(ch, b, band.freq, ClampReal(band.boost, -20.0f, 20.0f, d.boost),
                          ClampReal(band.q, 0.1f, 15.0f, d.q));
        }
    }
    for (int ch : {CH_HIGH, CH_LOW}) {
        for (int f = 0; f < 2; ++f) {
            const CrossoverFilter x = mode.GetCrossover(ch, f);
            const int32_t type =
                IsCrossoverCode(x.type) ? x.type : defaults.GetCrossover(ch, f).type;
            out.SetCrossover(ch, f, type, x.freq);
        }
        out.SetGain(ch, ClampReal(mode.GetGain(ch), -20.0f, 0.0f, defaults.GetGain(ch)));
        LimiterParams l = mode.GetLimiter(ch);
        const LimiterParams d = defaults.GetLimiter(ch);
        l.off = l.off > 1 ? 1 : l.off;
        l.level = ClampReal(l.level, -40.0f, 6.0f, d.level);
        out.SetLimiter(ch, l);
    }
    return out;
}

std::string DescribeViolation(int modeIndex, const RangeViolation& v) {
    std::string unit;
    const size_t space = v.range.find(' ');
    if (space != std::string::npos && v.range.find('(') == std::string::npos)
        unit = v.range.substr(space);
    return "Mode " + std::to_string(modeIndex + 1) + ": " + v.parameter + " " + v.value + unit +
           " (allowed " + v.range + ")";
}
