#pragma once

#include "data.h"
#include "eqfit.h"
#include "measurement.h"

#include <functional>
#include <string>
#include <vector>

// Designing a speaker's processing from its two drivers: the crossover of each way (type and
// frequency, asymmetric where that lines the ways up), the ways' polarity and gains, the EQ bands
// of each way and of Main, so that the predicted sum follows a target. Pure functions; re-entrant.

// What the design aims at and may use.
struct TuneOptions {
    // The range the sum is judged over, Hz.
    double rangeLow = 150.0;
    double rangeHigh = 12000.0;
    // The target: its shape, level and the EQ's limits, as an EQ fit takes them (its range is
    // ignored: the design sets the range of each fit).
    EqFitOptions target;
};

// The relative arrival of the two ways, found from what was heard of each alone and of both.
struct WayAlignment {
    // How much later than the High way's curve the Low way's must be put for the two to lie on
    // one time base (ms): what the two curves' own time bases lost differently.
    double lowLateMs = 0.0;
    double mismatch = 1.0; // |heard sum − aligned ways| over |heard sum| (RMS, 0 = exact)
};

// Finds how the heard sum is made of the two ways heard alone: each way shifted by an offset of
// its own (each searched within ±maxMs, to a microsecond), over the frequencies where both ways
// are within 20 dB of each other. So each of the three may have lost its own bulk delay (as a
// measurement that starts at the sound's arrival does); the difference of the two offsets is
// what the ways' curves need to lie on one time base (shift the Low way's curve by it). The
// design takes the drivers on such a base. Precondition: all three have points.
WayAlignment AlignWays(const FreqResponse& highHeard, const FreqResponse& lowHeard,
                       const FreqResponse& sumHeard, double maxMs = 3.0);

struct TuneDesign {
    std::string error; // empty on success
    CData mode;        // the start mode with the designed crossover, polarity, gains and bands
    // The predicted sum against the target over the range: weighted RMS and largest deviation
    // (dB), with the start mode's processing and with the design.
    EqFitError before;
    EqFitError after;
    // The worst distance over the crossover region of the sum from the ways' power sum (dB):
    // how far the ways are from adding in phase.
    double phaseErrorDb = 0.0;
    // The predicted sum and the target, at the design's frequencies.
    std::vector<double> freq;
    std::vector<double> predictedDb;
    std::vector<double> targetDb;
};

// The design for drivers high and low (each driver's own response, both on one time base: their
// relative arrival as the microphone hears it), starting from mode (its volume, delay, limiters
// and anything not designed stay). Every value lies within what the speaker takes. The crossover
// is searched over every pair of types (Butterworth 12..48 dB/octave, each way its own) and
// frequencies (the High way's and the Low way's on a twelfth-octave grid around where both
// drivers play, up to half an octave apart), with either polarity of the High way: the gains put
// each way's passband on the target's level, and the pair whose sum follows the target best while
// the ways add in phase (within 1 dB of their power sum) through the crossover wins. Then each
// way's bands are fitted over its part of the range, and Main's bands to the sum. progress as for
// FitEqBands.
TuneDesign DesignSpeaker(const CData& mode, const FreqResponse& high, const FreqResponse& low,
                         const TuneOptions& options,
                         const std::function<bool(double fraction)>& progress = {});

// How far a curve heard of the speaker lies from a design's target over the design's
// frequencies: weighted RMS and largest deviation, the curve's own level taken as the target's.
// Precondition: the design succeeded and heard has points.
EqFitError DeviationFromTarget(const TuneDesign& design, const FreqResponse& heard);
