#pragma once

#include "calibration.h"
#include "commands.h"
#include "measurement.h"
#include "measurementinfo.h"
#include "sweepmeasure.h"

#include <string>

class CCliLink;

// Measuring from the command line: one run of either method, as measure and tune use it.

// "F1-F2" in Hz, F1 < F2, both within the oscillator's range.
bool ParseHzRange(const std::string& text, double& f1, double& f2);

// Writes a measured curve to out (a file, or "-" for standard output).
int WriteMeasured(const std::string& out, const FreqResponse& result, const std::string& comment);

// The time now, as an FRD comment gives it.
std::string UtcNow();

// What one measuring run gives: the curve as heard (empty when it failed) and what it knows of
// itself; the exit code of a failure.
struct Measured {
    int code = EXIT_OK;
    FreqResponse heard;
    MeasurementInfo info;
    std::string note; // more comment lines for the file, each ending in a newline
};

// A sweep through settings.output with the options of args (--level, --gate, --length,
// --output, --reference), printing what it found.
Measured MeasureWithSweep(const CliArgs& args, SweepMeasureSettings settings);

// The speaker's oscillator over range, stepped over the link of cli, heard on --input; --level
// and --partial from args.
Measured MeasureWithOscillator(const CliArgs& args, const MeasureRange& range, CCliLink& cli);
