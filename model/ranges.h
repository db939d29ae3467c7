#pragma once

#include "data.h"

#include <string>
#include <vector>

// The ranges of the parameter model as a check of whole modes: what may go to the speaker.
// A mode loaded from a file is kept as the file has it; these functions say what in it lies
// outside the ranges (or is not a finite number) and give the copy that may be sent.

struct RangeViolation {
    std::string parameter; // e.g. "High gain", "Main EQ 3 boost", "Low limiter hold"
    std::string value;     // the value as found, e.g. "40", "inf", "nan"
    std::string range;     // the allowed values with their unit, e.g. "-20..0 dB"
};

// Every value of mode that lies outside its range or is not finite, in the order of the
// parameter set's fields. Empty when the whole mode may be sent as it is.
std::vector<RangeViolation> FindRangeViolations(const CData& mode);

// mode with every value brought into its range: clamped to the nearer end, a non-finite real
// replaced by the parameter's default, an unknown crossover type replaced by the filter's
// default type. Values inside their ranges, the flags and the spare byte are copied unchanged.
CData ClampToRanges(const CData& mode);

// One line naming a value of mode modeIndex (0..4), e.g.
// "Mode 2: High gain 40 dB (allowed -20..0 dB)".
std::string DescribeViolation(int modeIndex, const RangeViolation& v);
