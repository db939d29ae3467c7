#pragma once

#include "measurement.h"

#include <string>
#include <vector>

// End-of-line limits: the band a speaker's measured level must stay inside, and the check of a
// measurement against it.

// Tolerance of a golden curve whose file names none, dB either side.
constexpr double kDefaultToleranceDb = 3.0;

struct ResponseLimits {
    // Strictly ascending positive frequencies (Hz) with the lowest and highest level allowed
    // there (dB, lower <= upper); between them the limits are linear in log frequency.
    std::vector<double> freq;
    std::vector<double> lower;
    std::vector<double> upper;
    // When positive: the frequency (inside the limits' range) at which the measured curve is
    // shifted to the centre of the band before comparing. 0: compare absolute levels.
    double normalizeHz = 0.0;
};

// Parses limits text, FRD-like, in one of two forms:
//   "Hz lower-dB upper-dB" lines (three columns), or
//   "Hz dB" lines (two columns): a golden curve, with the band golden − below .. golden + above
//   given by a comment line "* tolerance T" (±T dB, T >= 0) or "* tolerance -B +A" (B, A >= 0,
//   the signs as written or left out: "* tolerance 2 4" is -2 +4); ±kDefaultToleranceDb without
//   such a line.
// A comment line "* normalize F" (F in Hz, inside the limits' frequency range) sets normalizeHz.
// Keywords are matched without regard to case, after '*' or '#'; other lines starting with '*',
// '#' or ';' are comments, blank lines are ignored, and one line of column names (text) may
// precede the data; any other line of text is an error. Fields are separated by blanks, tabs,
// commas or ';'; numbers in the C format. All data lines have the same number of columns;
// frequencies are positive and rise strictly; lower <= upper. A tolerance line in a three-column
// file is an error, and so is a second tolerance or normalize line. Returns an empty string on
// success; otherwise an English message naming the line ("line 5: frequency 500 Hz is given
// twice"), and out is left unchanged.
std::string ParseLimits(const std::string& text, ResponseLimits& out);

// Reads (ReadTextFile) and parses the limits file at path; out is left unchanged on failure.
std::string LoadLimitsFile(const std::string& path, ResponseLimits& out);

// The lower and upper limit at f, interpolated linearly in log frequency; flat beyond the ends.
// Precondition: limits has at least one point.
void LimitsAt(const ResponseLimits& limits, double f, double& lower, double& upper);

// One measured point and where it lies relative to the band.
struct LimitPoint {
    double freq;    // Hz
    double levelDb; // measured level after normalisation, dB
    double lowerDb; // the band at freq
    double upperDb;
    // min(level − lower, upper − level): positive inside the band (the distance to the nearer
    // limit), zero on a limit, negative outside (by how much the level is outside).
    double marginDb;
};

struct LimitResult {
    // Empty when the comparison was made; otherwise why not (no measured point inside the
    // limits' range, normalisation frequency outside the measurement). pass is false then.
    std::string error;
    bool pass = false;        // every compared point has marginDb >= 0
    double worstMarginDb = 0; // the smallest margin over the compared points (sign as marginDb)
    double worstFreq = 0;     // where it occurs (the lowest such frequency)
    double shiftDb = 0;       // what normalisation added to the measured levels (0 without)
    std::vector<LimitPoint> compared; // every measured point inside the limits' range
    std::vector<LimitPoint> outside;  // those of them with marginDb < 0
};

// Compares measured against limits at the measured frequencies that lie inside the limits'
// range (ends included); points outside it are not judged. With limits.normalizeHz set, the
// measured curve is first shifted so that its level at normalizeHz (interpolated as
// InterpolateLevelsDb does) sits at the centre of the band there; that frequency must lie within
// the measured span. Precondition: limits has at least one point.
LimitResult CompareWithLimits(const FreqResponse& measured, const ResponseLimits& limits);

// The frequencies an end-of-line test measures at: the half-octave nominal series 63, 90, 125,
// 180, 250, 355, 500, 710, 1000, 1400, 2000, 2800, 4000, 5600, 8000, 11200, 16000 Hz (17 points).
std::vector<double> EndOfLineFrequencies();
