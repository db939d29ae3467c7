#pragma once

#include "measurement.h"
#include "responselimits.h"

#include <string>
#include <vector>

// End-of-line limits made from good units: their curves are brought onto one frequency grid and
// the band is their mean level ± k·σ or ± a tolerance, with the polarity reference the check
// needs where the curves carry the levels of each way alone.

// One good unit's curve.
struct LimitsInput {
    std::string name;      // where it comes from, for messages ("good.frd", "record 12")
    FreqResponse response; // the levels, and the phase where hasPhase
    bool hasPhase = false;
    std::vector<WayLevels> ways; // the polarity check's levels where they were measured
};

// How the band is made.
struct LimitsRecipe {
    bool sigma = false; // true: mean ± k·σ; false: mean ± k dB
    double k = 3.0;
    double normalizeHz = 0.0; // when positive: the curves are compared in shape (see
                              // ResponseLimits::normalizeHz), each moved to the mean level there
};

// The half-width of a band made with sigma never drops below this (dB), so that a few units that
// happened to agree closely do not make limits that no unit can meet.
constexpr double kMinSigmaBandDb = 0.5;

// Reads the curve an acoustic test recorded for a unit: "Hz dB" lines, and "Hz dB high-dB low-dB"
// lines where the ways were also measured alone (CAcousticCheck). Returns an empty string, or
// what is wrong (in the language of the run); out.response gets the levels (minimum phase is not
// computed: hasPhase false), out.ways the way levels.
std::string ParseCheckCurve(const std::string& text, LimitsInput& out);

// The limits file made from inputs (at least one; two with sigma): the frequencies are those of
// the first input that lie within every input's range (the others interpolated as
// InterpolateResponse does). With sigma: "Hz lower upper" lines, mean ± max(k·σ,
// kMinSigmaBandDb), σ the sample standard deviation. Without: the mean curve as a golden curve
// with "* tolerance k", in FRD form with the mean phase (the angle of the mean unit vector) and a
// line naming the columns when every input has phase. "* normalize F" with normalizeHz.
// "* polarity F C" lines at the frequencies where every input with way levels has them, a driver
// reversed would move the level of both ways by at least kPolaritySeparationDb in each, and every
// input's cos φ has the sign of the mean C and lies within kPolarityTolerance / 2 of it. note
// tells what the file holds besides the band (the polarity
// reference, or why there is none). Returns an empty string, or why no limits could be made.
std::string MakeLimitsText(const std::vector<LimitsInput>& inputs, const LimitsRecipe& recipe,
                           std::string& text, std::string& note);
