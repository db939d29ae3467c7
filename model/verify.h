#pragma once

#include "data.h"

#include <string>
#include <vector>

// Checking a stored mode against the mode that was downloaded, in the speaker's own terms: what
// a mode dump can carry (whole Hz, tenths of a dB, of a ms and of Q, 8-bit crossover codes) and
// what a download sends (of the flags byte only the two polarity bits).

// One parameter the speaker holds differently from what was sent. Values are formatted with
// their unit, e.g. name "High gain", sent "-1.5 dB", stored "-4.5 dB".
struct ParamDifference {
    std::string name;
    std::string sent;
    std::string stored;
};

// mode as the speaker can hold it: passed through the mode dump's encoding and decoded again
// (rounded to tenths, frequencies and limiter times to 16 bits, then clamped by the setters).
CData DeviceForm(const CData& mode);

// Compares the mode a download sent with the mode the speaker reports as stored (usually a
// decoded read-back), both taken in their device form. Returns the differing parameters in the
// order of the mode dump; empty when the speaker holds exactly what it can hold of sent. Flags
// other than the polarity bits are ignored; the limiter's off field counts as a switch (any
// non-zero value is "off").
std::vector<ParamDifference> CompareStoredMode(const CData& sent, const CData& stored);

// The log text of a failed check of mode modeIndex (0..4), without a line break:
// "Mode 2: High gain -1.5 dB sent, -4.5 dB stored", further differences joined with "; ".
std::string DifferenceText(int modeIndex, const std::vector<ParamDifference>& differences);
