#pragma once

#include "data.h"
#include "measurement.h"

#include <string>
#include <vector>

// End-of-line limits: the band a speaker's measured level must stay inside, and the check of a
// measurement against it.

// Tolerance of a golden curve whose file names none, dB either side.
constexpr double kDefaultToleranceDb = 3.0;

// The polarity of a two-way speaker judged from levels alone (the oscillator gives no phase):
// at a frequency where both ways are heard, with S the level of both, H of the High way alone
// and L of the Low way alone (linear amplitudes), the ways add with
//   cos φ = (S² − H² − L²) / (2·H·L),
// φ being the angle between them. A driver wired backwards turns cos φ into −cos φ exactly, and a
// common gain (microphone, calibration, distance) drops out.
struct PolarityPoint {
    double freq = 0.0;   // Hz
    double cosPhi = 0.0; // the golden unit's cos φ there
};

// Where one way is much weaker than the other, or the ways stand nearly at right angles, the sum
// hardly moves when a driver is reversed. A reference is made only where reversing one way moves
// the level of both by at least this much (dB), well above what a measurement scatters.
constexpr double kPolaritySeparationDb = 0.5;
// The level (dB) of both ways alone at highDb and lowDb adding with cos φ = cosPhi.
double BothWaysDb(double highDb, double lowDb, double cosPhi);
// A unit fails the polarity check where its cos φ has the other sign than the reference, or lies
// further than this from it.
constexpr double kPolarityTolerance = 0.5;

struct ResponseLimits {
    // Strictly ascending positive frequencies (Hz) with the lowest and highest level allowed
    // there (dB, lower <= upper); between them the limits are linear in log frequency.
    std::vector<double> freq;
    std::vector<double> lower;
    std::vector<double> upper;
    // When positive: the frequency (inside the limits' range) at which the measured curve is
    // shifted to the centre of the band before comparing. 0: compare absolute levels.
    double normalizeHz = 0.0;
    // Where the ways' polarity is checked and how the golden unit's ways add there, ascending;
    // empty: no polarity check.
    std::vector<PolarityPoint> polarity;
};

// Parses limits text, FRD-like, in one of two forms:
//   "Hz lower-dB upper-dB" lines (three columns), or
//   "Hz dB" lines (two columns): a golden curve, with the band golden − below .. golden + above
//   given by a comment line "* tolerance T" (±T dB, T >= 0) or "* tolerance -B +A" (B, A >= 0,
//   the signs as written or left out: "* tolerance 2 4" is -2 +4); ±kDefaultToleranceDb without
//   such a line.
// A three-column file is an FRD (Hz, dB, phase in degrees, as the program exports measurements)
// and read as a golden curve, its phase ignored, when a line before the data names its columns
// with the frequency first and a phase after it: a line of column names ("Freq(Hz) SPL(dB)
// Phase(deg)") or a comment line ("* Frequency (Hz)  Level (dB)  Phase (degrees)"). Without
// such a line three columns are lower and upper limits; the values alone never decide, so that
// a limits line with its limits swapped is an error and not a curve.
// A comment line "* normalize F" (F in Hz, inside the limits' frequency range) sets normalizeHz.
// Comment lines "* polarity F C" (F in Hz inside the limits' range, C within -1..1 and not 0,
// one line per frequency) give the polarity reference.
// Keywords are matched without regard to case, after '*' or '#'; other lines starting with '*',
// '#' or ';' are comments, blank lines are ignored, and one line of column names (text) may
// precede the data; any other line of text is an error. Fields are separated by blanks, tabs,
// commas or ';'; numbers in the C format. All data lines have the same number of columns;
// frequencies are positive and rise strictly; lower <= upper. A tolerance line in a three-column
// file is an error, and so is a second tolerance or normalize line. Returns an empty string on
// success; otherwise a message in the language of the run naming the line ("line 5: frequency 500
// Hz is given twice"), and out is left unchanged.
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

// cos φ of the ways from the levels (dB) of both, of High alone and of Low alone (see
// PolarityPoint). Not clamped: levels that no two vectors can have give |cos φ| > 1.
double WaysCosPhi(double bothDb, double highDb, double lowDb);

// The levels measured at one frequency of the polarity check.
struct WayLevels {
    double freq = 0.0; // Hz
    double bothDb = 0.0;
    double highDb = 0.0; // High alone
    double lowDb = 0.0;  // Low alone
};

// The polarity check of a unit: at every reference frequency cos φ must have the sign of the
// reference and lie within kPolarityTolerance of it. freq, cosPhi and reference are those of the
// point furthest from its reference; missing lists the reference frequencies without a measured
// point (the unit fails).
struct PolarityResult {
    bool pass = true;
    double freq = 0.0;
    double cosPhi = 0.0;
    double reference = 0.0;
    std::vector<double> missing;
};
PolarityResult JudgePolarity(const std::vector<WayLevels>& measured,
                             const std::vector<PolarityPoint>& reference);

// Where the ways are measured alone when the limits carry no polarity reference, so that the
// unit's record holds what a reference can be made from: the candidates (ascending) within half
// an octave (0.6, as nominal frequencies round it) of the crossover of mode, the geometric mean of
// the High way's high-pass and the Low way's low-pass frequencies (whichever is not bypassed; 1 kHz
// when both are), at most three.
std::vector<double> CrossoverFrequencies(const CData& mode, const std::vector<double>& candidates);
