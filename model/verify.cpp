/*
 * Reports which parameters of a stored mode differ from the mode that was sent. Both modes first
 * go through DeviceForm, so precision the dump cannot carry does not show up as a difference.
 * DeviceValues then flattens each into a list of integers in device units, and CompareStoredMode
 * walks the two lists in step, formatting just the pairs that differ. The lists are matched by
 * index alone, so DeviceValues has to push the same entries in the same order whatever the mode
 * holds.
 */
#include "verify.h"

#include "dump.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

enum class Kind { Whole, Tenths, Switch, CrossoverCode };

// One parameter in device units: whole units, tenths, 0/1 or a crossover code.
struct DeviceValue {
    std::string name;
    // The comparison looks at this integer alone; kind and unit matter just for the text.
    long value;
    Kind kind;
    const char* unit; // appended after a space unless empty
};

// Rounds to the nearest tenth, halves away from zero: -1.25 becomes -13. Rounding also absorbs
// float error, so 2.3f, slightly below 2.3, still gives 23.
long Tenths(float v) {
    return std::lround(double(v) * 10.0);
}

std::string Format(const DeviceValue& d, long value) {
    char buf[64];
    switch (d.kind) {
    case Kind::Whole:
        std::snprintf(buf, sizeof buf, "%ld", value);
        break;
    case Kind::Tenths: // integer arithmetic: never "-0.0", never a binary rounding surprise
        // The sign is printed apart because integer division drops it for small values: -5 / 10 is
        // 0, yet the text must read "-0.5".
        std::snprintf(buf, sizeof buf, "%s%ld.%ld", value < 0 ? "-" : "", std::labs(value) / 10,
                      std::labs(value) % 10);
        break;
    case Kind::Switch:
        return value ? "on" : "off";
    case Kind::CrossoverCode:
        // The code follows the name, so two codes that share a name can still be told apart in the
        // log. Like the switch case, this returns before a unit could be added.
        std::snprintf(buf, sizeof buf, "%s (%ld)", CrossoverTypeName(int32_t(value)), value);
        return buf;
    }
    std::string s = buf;
    if (d.unit[0] != '\0')
        s += std::string(" ") + d.unit;
    return s;
}

const char* ChannelName(int ch) {
    return ch == CH_HIGH ? "High" : ch == CH_LOW ? "Low" : "Main";
}

// The parameters of a device-form mode in the order of the mode dump.
std::vector<DeviceValue> DeviceValues(const CData& m) {
    std::vector<DeviceValue> v;
    // One buffer serves the lambda and the crossover loop; each use copies it into a std::string
    // before the next snprintf overwrites it.
    char name[64];
    v.push_back({"Volume", long(m.GetVolume()), Kind::Whole, "dB"});
    v.push_back({"Delay", Tenths(m.GetDelay()), Kind::Tenths, "ms"});
    v.push_back({"High Inverse", long(m.GetFlag(FLAG_INVERT_HIGH)), Kind::Switch, ""});
    v.push_back({"Low Inverse", long(m.GetFlag(FLAG_INVERT_LOW)), Kind::Switch, ""});
    auto bands = [&](int ch) {
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand band = m.GetEqBand(ch, b);
            std::snprintf(name, sizeof name, "%s EQ %d", ChannelName(ch), b + 1);
            v.push_back({std::string(name) + " freq", long(band.freq), Kind::Whole, "Hz"});
            v.push_back({std::string(name) + " boost", Tenths(band.boost), Kind::Tenths, "dB"});
            v.push_back({std::string(name) + " Q", Tenths(band.q), Kind::Tenths, ""});
        }
    };
    bands(CH_MAIN);
    for (int out : {CH_HIGH, CH_LOW}) {
        for (int f = 0; f < 2; ++f) {
            const CrossoverFilter x = m.GetCrossover(out, f);
            std::snprintf(name, sizeof name, "%s Crossover %d", ChannelName(out), f + 1);
            v.push_back({std::string(name) + " type", long(x.type), Kind::CrossoverCode, ""});
            v.push_back({std::string(name) + " freq", long(x.freq), Kind::Whole, "Hz"});
        }
        v.push_back(
            {std::string(ChannelName(out)) + " gain", Tenths(m.GetGain(out)), Kind::Tenths, "dB"});
    }
    bands(CH_HIGH);
    bands(CH_LOW);
    for (int out : {CH_HIGH, CH_LOW}) {
        const LimiterParams l = m.GetLimiter(out);
        const std::string lim = std::string(ChannelName(out)) + " limiter";
        // The stored field says "switched off"; the log shows whether the limiter works.
        v.push_back({lim, l.off ? 0L : 1L, Kind::Switch, ""});
        // Level and times are listed even when the limiter is off, which keeps the list length
        // fixed and still reveals differences in them.
        v.push_back({lim + " level", Tenths(l.level), Kind::Tenths, "dB"});
        v.push_back({lim + " rmstc", long(l.rmstc), Kind::Whole, "dB/s"});
        v.push_back({lim + " hold", long(l.hold), Kind::Whole, "ms"});
        v.push_back({lim + " decay", long(l.decay), Kind::Whole, "dB/s"});
    }
    return v;
}

} // namespace

CData DeviceForm(const CData& mode) {
    const std::vector<uint8_t> dump = EncodeModeDump(mode, 0);
    CData out;
    out.ParseDeviceFrame(dump.data(), dump.size()); // a dump we encoded always decodes
    return out;
}

std::vector<ParamDifference> CompareStoredMode(const CData& sent, const CData& stored) {
    const std::vector<DeviceValue> a = DeviceValues(DeviceForm(sent));
    const std::vector<DeviceValue> b = DeviceValues(DeviceForm(stored));
    std::vector<ParamDifference> diffs;
    // The bound a.size() holds for b too, as both lists come from DeviceValues. A gain of -1.5 dB
    // against -4.5 dB compares as -15 with -45 and is reported.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].value != b[i].value)
            diffs.push_back({a[i].name, Format(a[i], a[i].value), Format(b[i], b[i].value)});
    return diffs;
}

// modeIndex counts from 0 and the text from 1, so index 1 reads "Mode 2:". An empty list leaves
// just that prefix.
std::string DifferenceText(int modeIndex, const std::vector<ParamDifference>& differences) {
    std::string s = "Mode " + std::to_string(modeIndex + 1) + ":";
    for (size_t i = 0; i < differences.size(); ++i) {
        const ParamDifference& d = differences[i];
        s += (i == 0 ? " " : "; ") + d.name + " " + d.sent + " sent, " + d.stored + " stored";
    }
    return s;
}
