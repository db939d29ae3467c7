#pragma once

#include "data.h"
#include "measurement.h"

#include <limits>
#include <string>
#include <vector>

// What a measurement is: which way of the speaker was heard, the processing the speaker applied
// while it was measured, and how it was made. It travels with the curve as "* key: value"
// comment lines of its FRD file, which other programs skip. Pure functions; any thread.

enum MeasuredWay {
    WAY_UNKNOWN, // a file from elsewhere, or from before measurements knew themselves
    WAY_HIGH,    // the High way alone (the Low way silenced)
    WAY_LOW,     // the Low way alone (the High way silenced)
    WAY_SPEAKER, // the whole speaker
};

// The name used on the command line and in files: "high", "low", "speaker", "" for unknown.
const char* WayName(MeasuredWay way);
// The way of a name, WAY_UNKNOWN for any other text.
MeasuredWay WayOfName(const std::string& name);

// What the curve of a measurement holds.
enum MeasuredCurve {
    CURVE_UNKNOWN,
    CURVE_HEARD,  // what the microphone heard, through the processing in effect
    CURVE_DRIVER, // a way's driver by itself: what was heard divided by its processing
};

struct MeasurementInfo {
    MeasuredWay way = WAY_UNKNOWN;
    MeasuredCurve curve = CURVE_UNKNOWN;
    // The speaker's working parameters while it was measured; only when hasProcessing. A way
    // measured alone had this processing on that way (the other way silenced).
    bool hasProcessing = false;
    CData processing;
    int mode = 0;       // 1..5: the mode those parameters came from; 0 unknown
    std::string method; // "sweep", "oscillator" or empty
    double levelDb = std::numeric_limits<double>::quiet_NaN(); // the test signal's level
    std::string levelUnit; // "dBFS" (sweep) or "dB" (the oscillator's level)
    double gateMs = std::numeric_limits<double>::quiet_NaN();
    double holdsAboveHz = 0.0; // the gate cut the response short below this; 0: nowhere
    std::string calibration;   // the microphone calibration file, empty without
    double offsetDb = 0.0;
    std::string input;           // audio input (the microphone)
    std::string output;          // audio output (the sweep), empty for the oscillator
    double pathDelayMs = std::numeric_limits<double>::quiet_NaN(); // the sound path's delay
    std::string date;            // when it was measured, ISO 8601 in UTC ("2026-12-18T08:40:00Z")
    std::vector<double> leftOut; // frequencies that could not be measured and are not in it
};

// The comment text of info: one "key: value" line each (FormatFrd turns them into "* " lines),
// after a first line that says in words what the curve is.
std::string FormatMeasurementInfo(const MeasurementInfo& info);

// Reads the "key: value" comment lines of FRD text (lines starting with '*', '#' or ';') into
// out; other lines and unknown keys are skipped. Returns false when the text holds no such line
// (out is then a default MeasurementInfo); a value that does not read leaves its field at the
// default.
bool ParseMeasurementInfo(const std::string& frdText, MeasurementInfo& out);
