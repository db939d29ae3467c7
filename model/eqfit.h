#pragma once

#include "data.h"
#include "measurement.h"

#include <functional>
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
// The measurement is first thinned to a fixed grid of kFitPointsPerOctave points per octave over
// the range (levels averaged in power within each grid cell; a cell holding fewer than two
// measured points takes the level interpolated on log frequency at its grid point), so the fit
// costs the same for 500 points as for a million and every part of the range counts by its width on
// a log-frequency axis. Deviations are measured in dB over these points.
//
// Safety: the sum of the fitted bands and of the bands in the chain that the fit leaves alone (the
// Main bands for High and Low, none for Main) stays within maxCut..maxBoost dB at every frequency
// of a kCheckPointsPerOctave grid over 20..20000 Hz and at every band centre. Where the bands left
// alone already reach beyond a limit, the limit there is their own level: the fitted bands never
// push further out.

constexpr int kFitPointsPerOctave = 48;
// The usable range ends where the driver is this far below its passband level (dB).
constexpr double kUsableDropDb = 6.0;
// Beyond the points where the driver is this far below its passband level (dB) it is rolling
// off: a level below the target there is taken as on target, so the fit never fills it in.
constexpr double kRollOffDropDb = 3.0;
constexpr int kCheckPointsPerOctave = 96;
// A target's slope turns around this frequency, and is at most this steep.
constexpr double kSlopePivotHz = 1000.0;
constexpr double kMaxSlopeDbPerOctave = 6.0;
// Two bands with opposite boosts closer than this (in octaves) work against each other: a fit
// never keeps both.
constexpr double kCancellingOctaves = 1.0 / 3.0;

struct EqFitOptions {
    double rangeLow = 0.0;  // Hz; 0: the low end of UsableFitRange
    double rangeHigh = 0.0; // Hz; 0: the high end of UsableFitRange. A given end is used as
                            // given; either way the range is limited to the measurement's span
    double maxBoost = 6.0;  // dB, 0..20: no band boosts more, and the bands together
                            // (see above) never lift any frequency by more
    double maxCut = -12.0;  // dB, -20..0: the bands together never cut any frequency deeper
    // The target's shape: targetCurve (a house curve: its levels, phase ignored, interpolated
    // on log frequency; the range is limited to its span) or flat, tilted by the slope around
    // kSlopePivotHz. Its level is relative: the shape is moved so that its mean over the range
    // (log-frequency weighted) is the chain's mean level there, or `level` with useLevel.
    bool useTargetCurve = false;
    FreqResponse targetCurve;
    double slopeDbPerOctave = 0.0; // within +-kMaxSlopeDbPerOctave
    double level = 0.0;            // dB, the target's mean level, when useLevel
    bool useLevel = false;         // false: the mean level of the chain without the channel's bands
};

// Weighted RMS and largest absolute deviation in dB.
struct EqFitError {
    double rms = 0.0;
    double max = 0.0;
};

// The fit's problem: the thinned points inside the range, their weights, and at each point the
// deviation in dB of the chain without the channel's bands from the target.
struct EqFitProblem {
    std::vector<double> freq;      // Hz, ascending, the thinned grid
    std::vector<double> weight;    // log-frequency weights, sum > 0
    std::vector<double> deviation; // dB
    double rangeLow = 20.0;        // Hz, the range actually used (band centres stay inside it)
    double rangeHigh = 20000.0;
    bool rangeFromMeasurement = false; // true when an end of the range is UsableFitRange's
    double maxBoost = 6.0;             // dB, within 0..20
    double maxCut = -12.0;             // dB, within -20..0
    std::vector<EqBand> otherBands;    // the chain's bands the fit leaves alone (Main bands for
                                       // High and Low); they count towards maxBoost and maxCut
    double liftLow = 0.0;              // Hz: the driver's roll-off points (kRollOffDropDb); outside
    double liftHigh = 0.0;             // them no point asks for a lift. 0: none found
    double level = 0.0;                // dB, the target's mean level over the range
    std::vector<double> target;        // dB at freq, the target
};

// Fewest measurement points the range must hold.
constexpr size_t kMinFitPoints = 8;

// Where a measurement of the driver of channel ch (CH_HIGH, CH_LOW or CH_MAIN) is worth fitting,
// in Hz. The measured level is smoothed over a third of an octave (in dB, on the thinning grid).
// Its passband level is the log-frequency weighted median of the smoothed levels that lie within
// 10 dB of their maximum, so single resonances, dips and the skirts barely move it. The range
// runs between the points where the smoothed level, coming in from either end, first reaches the
// passband level minus 6 dB. It is looked for within the measurement's span limited to 20..20000
// Hz and, for CH_HIGH and CH_LOW, to the way's crossover band (from a high-pass filter's
// frequency up to a low-pass filter's; a bypassed filter does not limit). Returns false, leaving
// low and high unchanged, when the measurement has fewer than two points or nothing is left.
bool UsableFitRange(const CData& mode, int ch, const FreqResponse& measurement, double& low,
                    double& high);

// The target's shape at freq, around 0 dB: options' house curve (when useTargetCurve) tilted by
// its slope around kSlopePivotHz. Its level is the problem's to set.
std::vector<double> EqTargetShape(const EqFitOptions& options, const std::vector<double>& freq);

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

// The five bands that minimise the weighted RMS deviation: greedy placements on the largest
// deviations and a few spread starts, each a joint bounded least-squares refinement of all
// fifteen values with the combined limits as a penalty, rounding as the panels store the values,
// then a search on that rounded grid that never leaves the limits, and a last check that scales
// bands back until the combined limits hold. Every band lies within the model's ranges, its boost
// at most problem.maxBoost, its centre inside the range. Bands the fit does not need are flat
// (boost 0). progress, when given, is called now and then from the calling thread with the
// fraction done (0..1); when it returns false the fit stops soon, out is left unchanged and the
// function returns false. Otherwise returns true.
bool FitEqBands(const EqFitProblem& problem, EqBand out[BAND_COUNT],
                const std::function<bool(double fraction)>& progress = {});

// The lowest and highest level in dB of bands together with problem.otherBands at the points the
// combined limits are checked at (see above).
struct EqLevelSpan {
    double low = 0.0;
    double high = 0.0;
};
EqLevelSpan CombinedBandLevels(const EqFitProblem& problem, const EqBand bands[BAND_COUNT]);

struct EqFitResult {
    std::string error;          // empty on success; nothing else is meaningful otherwise
    bool cancelled = false;     // the progress callback stopped the fit; error is "cancelled"
    EqBand bands[BAND_COUNT]{}; // the fitted bands, as the panels store them
    EqFitError before;          // with the channel's present bands
    EqFitError after;           // with the fitted bands
    EqFitProblem problem;       // points, range and target level used
};

// The whole fit for channel ch (CH_HIGH, CH_LOW or CH_MAIN) of mode: BuildEqFitProblem, then
// FitEqBands, with the deviation before and after. When the fitted bands would not lower the
// deviation of the chain without the channel's bands, the bands come back flat (the channel's
// default frequencies, boost 0, Q 1). Re-entrant: meant to run on a worker thread; progress is
// called on that thread (see FitEqBands).
EqFitResult FitChannelEq(const CData& mode, int ch, const FreqResponse& measurement,
                         const EqFitOptions& options,
                         const std::function<bool(double fraction)>& progress = {});
