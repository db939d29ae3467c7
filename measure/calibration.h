#pragma once

#include "measurement.h"

#include <string>
#include <vector>

// A microphone's calibration: its deviation from flat in dB at ascending frequencies, as the
// usual two-column "Hz dB" text files give it, and its application to a measured response.

struct Calibration {
    std::vector<double> freq; // Hz, strictly ascending, positive
    std::vector<double> db;   // the microphone's level relative to flat, dB
    // A "Sens Factor = x dB" line as some calibration files carry before the data, kept as read.
    // Vendors disagree on its sign and on what it is relative to, so it is not applied anywhere
    // here; a caller that knows its microphone may pass it (or its negative) as the level offset
    // of ApplyCalibration.
    bool hasSensFactor = false;
    double sensFactorDb = 0.0;
};

// Largest magnitude of a calibration value, dB: a microphone further off than this is not one
// to calibrate, and such a value is a damaged file.
constexpr double kMaxCalibrationDb = 40.0;
// Frequency range a calibration point may lie in, Hz.
constexpr double kMinCalibrationHz = 1.0;
constexpr double kMaxCalibrationHz = 100000.0;

// Parses calibration text. Lines are split at '\n' ("\r\n" too); blank lines and lines starting
// (after blanks) with '*', '#', ';' or '"' are comments anywhere. Before the first data line,
// lines of text (whose first field does not start like a number, e.g. "Freq(Hz) dB" or
// "Sens Factor =-1.2dB, SERNO: 1234") are headers and passed over; a header of the form
// "Sens Factor = <number>[dB]..." (case and spaces free) also fills hasSensFactor/sensFactorDb.
// Data lines are a frequency and a level, optionally a third column (a phase, ignored),
// separated by blanks, tabs, commas or ';'; every data line has the same number of columns.
// Numbers are in the C format ('.' decimal point). Frequencies lie within
// kMinCalibrationHz..kMaxCalibrationHz and rise strictly from line to line; levels lie within
// ±kMaxCalibrationDb. At least one data line. Returns an empty string on success; otherwise an
// English message naming the line ("line 7: level 300 dB is outside -40..40 dB"), and out is
// left unchanged.
std::string ParseCalibration(const std::string& text, Calibration& out);

// Reads (ReadTextFile) and parses the calibration file at path. Errors as ParseCalibration's,
// or what failed reading; out is then left unchanged.
std::string LoadCalibrationFile(const std::string& path, Calibration& out);

// The calibration's level in dB at f: linear in log frequency between its points, its first or
// last value below or above its range (flat extrapolation). 0 for an empty calibration.
double CalibrationDbAt(const Calibration& cal, double f);

// Corrects a response measured with the microphone of cal: each point's level is lowered by
// CalibrationDbAt(cal, f) and raised by levelOffsetDb (e.g. the microphone's sensitivity, to
// make dBFS into dB SPL); phases are left as they are (the calibration carries none).
void ApplyCalibration(FreqResponse& response, const Calibration& cal, double levelOffsetDb);

// What a measurement covers and how its levels are corrected, whatever its method: the result's
// frequencies from f1 to f2 Hz at perOctave points per octave, the microphone's calibration
// (subtracted when calibrated) and a level offset added to every level.
struct MeasureRange {
    double f1 = 20.0;
    double f2 = 20000.0;
    int perOctave = 6;
    bool calibrated = false;
    Calibration cal;
    double offsetDb = 0.0;
};
