#pragma once

#include "data.h"
#include "measurement.h"

#include <string>
#include <vector>

// Choosing a channel's five EQ bands so that its measured response, through the chain, matches a
// target. Pure functions; safe to call from any thread.
//
// The chain that is fitted is measurement × Main bands × channel bands × output gain for the High
// and Low channels, and measurement × Main bands for the Main channel (whose own bands are the
// Main bands). The crossover and the polarity do not enter: the fit shapes the driver within its
// passband and leaves the crossover to the crossover filters.
//
// Deviations are measured in dB over the points of the measurement inside the range, each point
// weighted by the log-frequency width it stands for, so that the result does not depend on how
// densely a file samples the high frequencies.

struct EqFitOptions {
    double rangeLow = 20.0;      // Hz; the range is also limited to the measurement's span
    double rangeHigh = 20000.0;  // Hz
    double maxBoost = 6.0;       // dB, the highest boost any band may have (0..20)
    bool useTargetCurve = false; // true: target is targetCurve, false: a flat level
    double level = 0.0;          // flat target in dB, when useLevel
    bool useLevel = false;       // false: the mean level of the chain without the channel's bands
    FreqResponse targetCurve;    // target levels (phase ignored), interpolated on log frequency;
                                 // the range is limited to its span
};

// Weighted RMS and largest absolute deviation in dB.
struct EqFitError {
    double rms = 0.0;
    double max = 0.0;
};

// The fit's problem: the points inside the range, their weights, and at each point the deviation
// in dB of the chain without the channel's bands from the target.
struct EqFitProblem {
    std::vector<double> freq;      // Hz, ascending
    std::vector<double> weight;    // log-frequency weights, sum > 0
    std::vector<double> deviation; // dB
    double rangeLow = 20.0;        // Hz, the range actually used (band centres stay inside it)
    double rangeHigh = 20000.0;
    double maxBoost = 6.0; // dB, within 0..20
    double level = 0.0;    // dB, the flat target (NaN for a target curve)
};

// Fewest measurement points the range must hold.
constexpr size_t kMinFitPoints = 8;

// Sets up the problem for channel ch of mode. Returns an empty string on success, otherwise why
// no fit is possible (too few points in the range, an empty range, a bad option).
std::string BuildEqFitProblem(const CData& mode, int ch, const FreqResponse& measurement,
                              const EqFitOptions& options, EqFitProblem& out);

// The deviation of the chain with the given bands added: rms and largest absolute value over the
// problem's points. The bands are used with their values as given.
EqFitError EqDeviation(const EqFitProblem& problem, const EqBand bands[BAND_COUNT]);

// A band as the panels store it: frequency in whole Hz within 20..20000, boost to 0.1 dB within
// -20..+20, Q to 0.1 within 0.1..15; the boost also at most maxBoost.
EqBand RoundBand(double freq, double boost, double q, double maxBoost = 20.0);

// The five bands that minimise the weighted RMS deviation: a greedy placement on the largest
// deviations, a joint bounded least-squares refinement of all fifteen values from several starts,
// rounding as the panels store the values, then a search on that rounded grid. Every band lies
// within the model's ranges, its boost at most problem.maxBoost, its centre inside the range.
// Bands the fit does not need are flat (boost 0).
void FitEqBands(const EqFitProblem& problem, EqBand out[BAND_COUNT]);

struct EqFitResult {
    std::string error;          // empty on success; nothing else is meaningful otherwise
    EqBand bands[BAND_COUNT]{}; // the fitted bands, as the panels store them
    EqFitError before;          // with the channel's present bands
    EqFitError after;           // with the fitted bands
    EqFitProblem problem;       // points, range and target level used
};

// The whole fit for channel ch (CH_HIGH, CH_LOW or CH_MAIN) of mode: BuildEqFitProblem, then
// FitEqBands, with the deviation before and after.
EqFitResult FitChannelEq(const CData& mode, int ch, const FreqResponse& measurement,
                         const EqFitOptions& options);
