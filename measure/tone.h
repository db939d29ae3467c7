#pragma once

#include <cstddef>
#include <optional>

// The level and phase of a sine of known frequency in a block of samples, with its 2nd and 3rd
// harmonics, and where in a long capture such a tone has settled. Samples are in full-scale
// units: a sine of peak amplitude 1 is 0 dBFS. Pure functions; safe to call from any thread.

// Level of a zero amplitude, in dB.
constexpr double kToneSilenceDb = -1000.0;

struct ToneMeasurement {
    // Peak amplitude of the fundamental (linear) and its level in dBFS (20·log10 amplitude).
    double amplitude = 0.0;
    double levelDb = kToneSilenceDb;
    // Phase of the fundamental in degrees, in (-180, 180]: the block is taken as
    // amplitude·sin(2π·f·n/sampleRate + phase) with n = 0 at the block's first sample.
    double phaseDeg = 0.0;
    // Levels of the 2nd and 3rd harmonics in dBFS; kToneSilenceDb for a harmonic that was not
    // measured because it lies too close to or above the Nyquist frequency (see MeasureTone).
    double harmonic2Db = kToneSilenceDb;
    double harmonic3Db = kToneSilenceDb;
    bool harmonic2Measured = false;
    bool harmonic3Measured = false;
    // Total harmonic distortion from the measured 2nd and 3rd harmonics, in percent of the
    // fundamental's amplitude: 100·sqrt(a2² + a3²)/a1 (0 when the fundamental is zero).
    double thdPercent = 0.0;
    // What is left after the fundamental, its measured harmonics and the mean are taken out:
    // its RMS expressed as the level of a sine of the same RMS (dBFS).
    double residualDb = kToneSilenceDb;
    // The noise at the tone's frequency: the amplitude a block of the residual alone would give
    // as the fundamental's amplitude on average, sqrt(π/N)·RMS for white residual (dBFS).
    double noiseDb = kToneSilenceDb;
    // True when the fundamental stands clearly above that noise: its amplitude is more than four
    // times the noise amplitude (12 dB; white noise alone passes this with a probability of
    // e^-4π, below 1e-5).
    // False also when the block is too short to measure (fewer than one period).
    bool signalPresent = false;
    // Samples the measurement used (the whole block, or 0 when it was too short).
    size_t samples = 0;
};

// Measures the sine of frequency freq (Hz) in samples[0..count) taken at sampleRate (Hz) by a
// least-squares fit of a constant, the fundamental and its 2nd and 3rd harmonics. The fit is
// exact for a stationary sine plus those harmonics whatever the block length (no window, no
// whole number of periods needed); a block of whole periods gives the same result as a
// lock-in amplifier. A harmonic is measured only when it lies at least two resolution widths
// (2·sampleRate/count) below the Nyquist frequency. Needs at least one period of the
// fundamental; a shorter block gives a result with samples == 0 and signalPresent false.
// Preconditions: 0 < freq < sampleRate/2.
ToneMeasurement MeasureTone(const float* samples, size_t count, double freq, double sampleRate);

// The first sample from which the tone of frequency freq has settled in samples[0..count):
// the capture is cut into consecutive sub-blocks of blockSamples samples (0 chooses
// max(10 ms, 4 periods)); the tone has settled at the start of the first sub-block from which
// `agreeing` successive sub-blocks (at least 2) all show the tone present (signalPresent) with
// levels within toleranceDb of each other (largest minus smallest). Nothing when no such run
// exists, e.g. when the capture is too short or the tone never appears. A caller skips the
// transition after a frequency or level step by measuring from the returned sample on.
// noiseAllowance widens the tolerance by that many times the spread the noise alone gives a
// block's level (its standard deviation, about 7·noise/amplitude dB with noiseDb and levelDb
// of MeasureTone), taken from the quietest block of the run: a block that holds part of a
// transition has more left over besides the tone, which must not widen the tolerance. So a tone
// in noise still settles, as precisely as the noise lets one tell. 0 (the default) keeps the
// tolerance fixed.
std::optional<size_t> FindToneSettled(const float* samples, size_t count, double freq,
                                      double sampleRate, double toleranceDb = 0.1,
                                      size_t blockSamples = 0, int agreeing = 3,
                                      double noiseAllowance = 0.0);
