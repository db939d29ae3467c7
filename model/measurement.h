#pragma once

#include <complex>
#include <string>
#include <vector>

// Frequency responses as measurement programs exchange them (FRD text: frequency in Hz, level in
// dB, phase in degrees), held as complex values so that responses can be multiplied and summed.
// Pure functions, no state; safe to call from any thread.

using Complex = std::complex<double>;

// A response sampled at strictly ascending positive frequencies: value[i] is the complex
// response (linear, phase in radians) at freq[i] Hz. Both vectors have the same size.
struct FreqResponse {
    std::vector<double> freq;
    std::vector<Complex> value;

    size_t Size() const { return freq.size(); }
};

// 20·log10 |h| in dB; a zero response gives -1000 dB instead of minus infinity.
double LevelDb(Complex h);

// The complex value of a level in dB and a phase in degrees.
Complex FromLevelPhase(double db, double phaseDeg);

// Levels of r in dB, one per point.
std::vector<double> LevelsDb(const FreqResponse& r);

// Phases of r in degrees, unwrapped along the frequencies: each differs from its predecessor by
// at most 180 degrees, the first lies in (-180, 180].
std::vector<double> UnwrappedPhaseDeg(const FreqResponse& r);

// r at the frequencies freq: level in dB and unwrapped phase are each interpolated linearly in
// log frequency. Frequencies below or above r's span take r's first or last value. Precondition:
// r has at least one point.
FreqResponse InterpolateResponse(const FreqResponse& r, const std::vector<double>& freq);

// Delays r by ms milliseconds (a negative ms brings it forward): each value times
// e^(−2πi·f·ms/1000).
void DelayResponse(FreqResponse& r, double ms);

// Levels of r in dB at the frequencies freq, interpolated as InterpolateResponse does.
std::vector<double> InterpolateLevelsDb(const FreqResponse& r, const std::vector<double>& freq);

// The minimum phase in degrees belonging to the magnitude db (dB) at the ascending positive
// frequencies freq, as measurement programs compute it for a magnitude-only file: the Hilbert
// transform of the natural log of the magnitude over log frequency (Bode's gain-phase relation).
// The log magnitude is taken as linear in log frequency between the points, and is extended
// beyond the measured span to zero and infinite frequency with the slope of the outermost half
// octave, limited to falls of at most 24 dB per octave away from the span (never a rise); each
// piece is integrated exactly. Files of more than 1536 points are first resampled on a log grid
// of that many points; points closer than 1e-12 in ln f to the one before are taken as one, so
// that dense points in a narrow span give finite phases. Precondition: at least two points,
// ascending, finite.
std::vector<double> MinimumPhaseDeg(const std::vector<double>& freq, const std::vector<double>& db);

// Frequencies from f1 to f2 Hz (both included) spaced evenly on a log axis with
// pointsPerOctave points per octave (f2 may close a shorter last step). Precondition:
// 0 < f1 <= f2, pointsPerOctave >= 1.
std::vector<double> LogFrequencyGrid(double f1, double f2, int pointsPerOctave);

// Parses FRD text: optional lines starting with '*', '#' or ';' (comments, allowed anywhere),
// blank lines, one line of column names before the data (its first field not a number, e.g.
// "Freq(Hz) SPL(dB) Phase(deg)"), and data lines of frequency (Hz), level (dB) and optionally
// phase (degrees), separated by spaces, tabs, commas or ';', at positive frequencies in any
// order (they are taken in ascending order; a frequency given twice is refused). Every data
// line has the same number of columns, two or three. Levels lie within
// -300..300 dB; every number is finite. Numbers are read in the C format whatever the locale; a
// line written with decimal commas ("1000,5 -3,2") is refused as such. When the phase is
// missing, the minimum phase of the magnitude is computed (MinimumPhaseDeg) and *phaseComputed
// is set to true. Returns an empty string on success; on failure a message naming the line
// ("line 7: ...") and out is left unchanged.
std::string ParseFrd(const std::string& text, FreqResponse& out, bool* phaseComputed = nullptr);

// An empty string when every frequency of r is finite and positive and every value finite;
// otherwise what is not ("the response at 1000 Hz is not a finite number").
std::string FindNonFinite(const FreqResponse& r);

// FRD text of r: each line in comment (split at '\n') as a "* " comment line, then one line per
// point: frequency (with the digits it needs to read back as the same number, at least 9
// significant), level in dB and phase in degrees wrapped to (-180, 180], separated by a tab.
// Precondition: FindNonFinite(r) is empty.
std::string FormatFrd(const FreqResponse& r, const std::string& comment = std::string());

// Reads and parses the FRD file at path (ReadTextFile, then ParseFrd). Returns an empty string
// on success, otherwise what failed; out is then left unchanged.
std::string LoadFrdFile(const std::string& path, FreqResponse& out, bool* phaseComputed = nullptr);

// Writes FormatFrd(r, comment) to path atomically. Returns an empty string on success; a
// response with a value that is not finite is refused (FindNonFinite's message), nothing written.
std::string SaveFrdFile(const std::string& path, const FreqResponse& r,
                        const std::string& comment = std::string());
