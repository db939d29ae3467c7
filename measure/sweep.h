#pragma once

#include "measurement.h"

#include <cstddef>
#include <limits>
#include <vector>

// Measuring a transfer function with an exponential (logarithmic) sine sweep: the sweep, the
// impulse response from a recording of it, and the complex frequency response of a time window
// ("gate") of that impulse response. Pure functions; safe to call from any thread.

struct SweepParams {
    double f1 = 20.0;         // start frequency, Hz (> 0)
    double f2 = 20000.0;      // end frequency, Hz (> f1, below sampleRate/2)
    double durationSec = 2.0; // length of the sweep including its fades
    double sampleRate = 48000.0;
    double levelDb = -6.0;     // peak level in dBFS (0 dBFS = amplitude 1)
    double fadeInSec = 0.010;  // half-Hann rise at the start
    double fadeOutSec = 0.005; // half-Hann fall at the end
};

// The exponential sweep sin(2π·f1·L·(e^(t/L) − 1)) with L = durationSec / ln(f2/f1), sampled at
// t = n/sampleRate for round(durationSec·sampleRate) samples, scaled to the level and faded at
// both ends. Its instantaneous frequency is f1·e^(t/L): it spends equal time per octave, so its
// spectrum falls 3 dB per octave. Preconditions: the comments of SweepParams; fades no longer
// than half the sweep each.
std::vector<float> GenerateLogSweep(const SweepParams& params);

// The time at which the sweep of params passes frequency f (seconds from its start):
// L·ln(f/f1).
double SweepTimeAt(const SweepParams& params, double f);

// The impulse response of the system that turned excitation into recorded, by regularised
// spectral division: H = Y·conj(X) / (|X|² + ε) with ε = regularisation·max|X|², both signals
// zero-padded to N = NextPowerOfTwo(recorded.size() + excitation.size()) samples. The result has
// N samples and is circular: sample i (i < N/2) is time i/sampleRate after the excitation's
// start, sample N − i is time −i/sampleRate. For a sweep, the linear response sits at and after
// sample 0 and the k-th harmonic distortion products land before it, at −SweepTimeAt(f1·k)
// (at the end of the vector), where a gate after time 0 leaves them out.
//
// excitation is either the sweep as generated, or a loopback reference: the signal as it left
// the sound card, recorded on a second input channel at the same time as the microphone. With a
// reference the result is recorded/reference, free of the output chain's latency and response
// (and of the sound card's timing): time 0 is when the sound left the card. Frequencies where
// the excitation has no energy (outside f1..f2) come out attenuated by the regularisation rather
// than as divided noise. Preconditions: neither input empty; regularisation > 0 (1e-6 is a good
// value for sweeps, which span 30 dB of spectral level between 20 Hz and 20 kHz).
std::vector<double> ImpulseFromSweep(const std::vector<float>& recorded,
                                     const std::vector<float>& excitation,
                                     double regularisation = 1e-6);

// Index of the sample of largest magnitude (the first of equals); 0 for an empty impulse.
size_t PeakIndex(const std::vector<double>& impulse);

// Time before the peak at which DefaultGateStart starts the gate, seconds.
constexpr double kGatePrePeakSec = 0.001;

// The gate start used unless the caller chooses another: kGatePrePeakSec before the impulse's
// peak (PeakIndex / sampleRate − kGatePrePeakSec). It may be negative: the impulse is circular.
// The peak of a loudspeaker's impulse response marks the arrival of its direct sound closely
// enough for the phase to show the drivers' alignment; a millisecond ahead of it keeps the rise
// of a band-limited impulse (and of a slower woofer arriving a little early) inside the gate.
double DefaultGateStart(const std::vector<double>& impulse, double sampleRate);

// The complex frequency response of impulse inside the gate [gateStartSec,
// gateStartSec + gateLengthSec), at each frequency of freqs (Hz): the discrete-time Fourier
// transform of the gated samples, H(f) = sum of w(t)·h(t)·e^(−2πi·f·(t − ref)) over the samples
// at times t = i/sampleRate, with ref the time reference. The window w is 1 from the gate's
// start and falls as a half Hann window over the last taperFraction of the gate to 0 at its end.
// The time reference is the gate start unless referenceSec is given (not NaN): a pure delay of d
// seconds after the reference then has phase −360·f·d degrees. The impulse is taken as circular
// (period impulse.size() samples), so that a gate may start before sample 0 (negative time, as
// DefaultGateStart can give) and reach past the end. Frequencies at or above sampleRate/2 give
// what the transform gives there (it is periodic), not a measurement. Preconditions: impulse
// not empty, gateLengthSec > 0, 0 <= taperFraction <= 1.
FreqResponse GatedResponse(const std::vector<double>& impulse, double sampleRate,
                           double gateStartSec, double gateLengthSec,
                           const std::vector<double>& freqs, double taperFraction = 0.25,
                           double referenceSec = std::numeric_limits<double>::quiet_NaN());

// How far apart two measurements of the same response lie: the largest difference of their
// levels in dB (worstDb) and where (atHz). Levels more than floorDb below the louder curve's
// loudest point count as lying at that floor, since noise decides their values there.
struct RepeatDifference {
    double worstDb = 0.0;
    double atHz = 0.0;
};

// Precondition: a and b share their frequencies (repeats on one grid), at least one point.
RepeatDifference CompareRepeats(const FreqResponse& a, const FreqResponse& b,
                                double floorDb = 40.0);

// The two repeats of runs that lie closest together (CompareRepeats): their indices, first <
// second, and their difference. A sound path that drops out for a moment, or a noise in the room,
// spoils one repeat; two that agree were not disturbed. Precondition: at least two runs, all on
// one grid.
struct ClosestRepeats {
    size_t first = 0;
    size_t second = 1;
    RepeatDifference difference;
};
ClosestRepeats FindClosestRepeats(const std::vector<FreqResponse>& runs);

// The mean of two repeats on one grid: their levels averaged in power, the phase of a (each
// repeat's phase has its own time reference, so phases are not averaged).
FreqResponse MeanOfRepeats(const FreqResponse& a, const FreqResponse& b);

// Several repeats of one sweep in one stream, so that the output and the input start once for
// them all: `lead` samples of silence, then `count` copies of sweep, each starting `period`
// samples after the one before (silence in between). Precondition: period >= sweep.size().
std::vector<float> RepeatSweep(const std::vector<float>& sweep, size_t lead, size_t period,
                               int count);

// The highest harmonic whose distortion product RepeatPeriod keeps out of the gates.
constexpr int kKeptOutHarmonic = 5;

// The period (samples) of RepeatSweep for the sweep of params when each repeat's impulse
// response must be free of its neighbours for gateSec after its peak: the gate of one repeat
// ends 20 ms before the harmonic distortion products of the next begin (up to
// kKeptOutHarmonic, which land SweepTimeAt(f1·k) before the next impulse), and the sweep with
// at least 50 ms of silence fits into it.
size_t RepeatPeriod(const SweepParams& params, double gateSec);

// Where each repeat's impulse peaks in the impulse response (ImpulseFromSweep against one
// sweep) of a recording of `count` repeats `period` samples apart. The first is the earliest
// repeat whose peak reaches half the largest one's; each next one is the largest sample within
// a quarter period (at most 0.25 s at 48 kHz: 12000 samples) of where the period puts it, since
// a dropout in the sound's path moves the repeats after it later. Only the first `lags` samples
// are searched: times 0 .. lags − 1 (ImpulseFromSweep of a recording of n samples has its
// non-negative times there for lags = n). A repeat counts only where its peak stands at least
// 20 dB above the RMS of those samples (noise alone gives no such peak). Returns count indices,
// or fewer when the recording ends before a repeat's peak; none when no peak stands out.
// Precondition: period > 0, count > 0, lags <= impulse.size().
std::vector<size_t> FindRepeatPeaks(const std::vector<double>& impulse, size_t period, int count,
                                    size_t lags);

// The highest frequency of a at which a and b differ in level by more than toleranceDb, looking
// only at frequencies up to maxHz; levels more than floorDb below the loudest point of either
// count at that floor (as CompareRepeats takes them). 0 when they agree up to maxHz.
// Precondition: a and b share their frequencies.
double HighestDisagreement(const FreqResponse& a, const FreqResponse& b, double toleranceDb,
                           double maxHz, double floorDb = 40.0);

// A gate of gateSec seconds shows a response that has rung down within it. Below about
// kGateCheckPeriods / gateSec a response may still ring at the gate's end (a resonance, a
// steep high-pass): there the response is compared with the one of a gate twice as long, and
// where they differ by more than kGateToleranceDb the shorter gate cut the response short.
constexpr double kGateCheckPeriods = 40.0;
constexpr double kGateToleranceDb = 0.25;

// A response that is the excitation itself, unchanged: its level within 0.1 dB of 0 dB and its
// phase within 2 degrees of 0 at every point. A recording of the test signal straight from the
// output (no speaker, no microphone in the path) gives it; no loudspeaker does.
bool IsUnchangedSignal(const FreqResponse& r);
