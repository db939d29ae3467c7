#pragma once

#include <limits>
#include <string>

// What the speaker takes: one row per kind of parameter. Every setter, check, clamp, panel,
// graph, fit and the virtual speaker read their ranges from here, so no two of them can disagree.

enum class ParamKind : int {
    VOLUME,     // Main volume, whole dB
    DELAY,      // Main delay, ms
    EQ_FREQ,    // EQ band centre frequency, Hz
    EQ_BOOST,   // EQ band boost, dB
    EQ_Q,       // EQ band quality factor, no unit
    XO_FREQ,    // crossover filter frequency, Hz
    GAIN,       // High or Low output gain, dB
    LIM_SWITCH, // limiter switch: 0 = active, 1 = off
    LIM_LEVEL,  // limiter level, dB
    LIM_RMSTC,  // limiter RMS time constant, dB/s
    LIM_HOLD,   // limiter hold, ms
    LIM_DECAY,  // limiter decay, dB/s
    OSC_FREQ,   // oscillator frequency, whole Hz
    OSC_LEVEL,  // oscillator level, whole dB
};

constexpr int kParamKindCount = int(ParamKind::OSC_LEVEL) + 1;

struct ParamRange {
    ParamKind kind;
    double min;       // smallest value taken, in unit
    double max;       // largest value taken, in unit
    double step;      // resolution the speaker keeps and the panels step by (10^-decimals)
    const char* unit; // "Hz", "dB", "ms", "dB/s", or "" for none
    int decimals;     // decimals shown by the panels
    double def;       // default of every such parameter; NaN where it differs by band or filter
};

namespace paramtable_detail {
constexpr double kNoDefault = std::numeric_limits<double>::quiet_NaN();
} // namespace paramtable_detail

// Indexed by ParamKind.
inline constexpr ParamRange kParamRanges[kParamKindCount] = {
    {ParamKind::VOLUME, 0, 60, 1, "dB", 0, 60},
    {ParamKind::DELAY, 0, 20, 0.1, "ms", 1, 0},
    {ParamKind::EQ_FREQ, 20, 20000, 1, "Hz", 0, paramtable_detail::kNoDefault},
    {ParamKind::EQ_BOOST, -20, 20, 0.1, "dB", 1, 0},
    {ParamKind::EQ_Q, 0.1, 15, 0.1, "", 1, 1},
    {ParamKind::XO_FREQ, 20, 20000, 1, "Hz", 0, paramtable_detail::kNoDefault},
    {ParamKind::GAIN, -20, 0, 0.1, "dB", 1, 0},
    {ParamKind::LIM_SWITCH, 0, 1, 1, "", 0, 0},
    {ParamKind::LIM_LEVEL, -40, 6, 0.1, "dB", 1, 0},
    {ParamKind::LIM_RMSTC, 1, 10000, 1, "dB/s", 0, 120},
    {ParamKind::LIM_HOLD, 0, 2000, 1, "ms", 0, 0},
    {ParamKind::LIM_DECAY, 0, 10000, 1, "dB/s", 0, 10},
    {ParamKind::OSC_FREQ, 20, 20000, 1, "Hz", 0, 1000},
    {ParamKind::OSC_LEVEL, -60, 0, 1, "dB", 0, -60},
};

// The row of kind.
constexpr const ParamRange& RangeOf(ParamKind kind) {
    return kParamRanges[int(kind)];
}
constexpr double MinOf(ParamKind kind) {
    return RangeOf(kind).min;
}
constexpr double MaxOf(ParamKind kind) {
    return RangeOf(kind).max;
}

// v brought to the nearer end when it lies outside kind's range; NaN stays NaN (callers that
// store a non-finite value decide themselves what replaces it).
constexpr double Clamp(ParamKind kind, double v) {
    return v > MaxOf(kind) ? MaxOf(kind) : (v < MinOf(kind) ? MinOf(kind) : v);
}

// True when v is finite and lies within kind's range, ends included.
bool Contains(ParamKind kind, double v);

// True when every parameter of kind starts at the same value (RangeOf(kind).def).
bool HasDefault(ParamKind kind);

// The allowed values with their unit as the range checks show them, e.g. "-20..0 dB",
// "0.1..15" (no unit), "1..10000 dB/s".
std::string RangeText(ParamKind kind);
