#pragma once

#include "data.h"
#include "measurement.h"
#include "prediction.h"

#include <cstddef>
#include <vector>

// The acoustic model the virtual speaker plays through: the speaker's processing for a mode
// (the filters of prediction.h) followed by its two drivers, summed as a microphone on axis
// would hear them. Linear: the limiters are not modelled. Pure functions; safe to call from any
// thread.

// The drivers the model plays through, where they sit, and the wiring faults it can simulate.
struct AcousticSetup {
    // Complex responses (linear, phase in radians) of the drivers as an on-axis microphone
    // hears them; between their points and beyond their ends as InterpolateResponse takes them.
    FreqResponse highDriver;
    FreqResponse lowDriver;
    // A driver wired the wrong way round: its contribution changes sign.
    bool reverseHigh = false;
    bool reverseLow = false;
    // How much later a driver's sound reaches the microphone (its acoustic centre lies further
    // back), in ms, and its sensitivity against its response, in dB.
    double highDelayMs = 0.0;
    double lowDelayMs = 0.0;
    double highGainDb = 0.0;
    double lowGainDb = 0.0;
};

// The built-in woofer: a closed box's 2nd-order high-pass at 50 Hz (Q 0.707) times a 2nd-order
// low-pass at 4 kHz (Q 0.707: the cone leaving pistonic motion, -1.3 dB at 3 kHz), 0 dB in its
// passband. The built-in tweeter: a 2nd-order high-pass at 1.2 kHz (Q 0.8, its resonance) times
// a 2nd-order low-pass at 24 kHz (Q 0.707: -1.2 dB at 18 kHz), 0 dB in its passband. Both are
// rational minimum-phase responses, sampled with their exact phase at 48 points per octave
// from 5 Hz to 96 kHz: beyond what any sample rate in use needs, so that the minimum phase
// computed from the magnitude alone (MinimumPhaseDeg) agrees with theirs across the audio band.
FreqResponse DefaultWooferResponse();
FreqResponse DefaultTweeterResponse();

// The built-in woofer as low driver and tweeter as high driver, wired correctly.
AcousticSetup DefaultAcousticSetup();

// The complex acoustic response of the whole chain of mode (its working parameters) at each
// frequency of freq (Hz):
//   10^((volume − kFullVolumeDb)/20) · e^(−2πi·f·delay) ·
//   [ High chain · high driver' + Low chain · low driver' ],
// where a chain is ChainResponse(mode, channel, freq, PART_ALL): Main bands, the channel's bands,
// crossover, gain and polarity, and a driver' is the driver with its setup: its sensitivity,
// its delay as e^(−2πi·f·delayMs/1000), and −1 when wired the wrong way round. The Main delay
// (ms) enters as a pure delay.
std::vector<Complex> SpeakerResponse(const CData& mode, const AcousticSetup& setup,
                                     const std::vector<double>& freq);

// An FIR of taps = 2·(bins.size() − 1) coefficients by frequency sampling: bins[k] is the
// response wanted at k·sampleRate/taps (k = 0..taps/2; the imaginary parts of the first and last
// are dropped). The response is delayed by bulkDelay samples (so that what the tails of a causal
// response wrap to lands before it), transformed to time, and windowed: a half Hann rise over
// samples [0, bulkDelay), flat, and a half Hann fall over the last taps/8 samples. The FIR's
// response is then the wanted one delayed by bulkDelay samples, exactly at the bins apart from
// what the window takes from responses that ring longer than about taps − bulkDelay − taps/8
// samples (sharp bands at low frequencies). Preconditions: taps a power of two >= 16,
// bulkDelay < taps/2.
std::vector<double> FrequencySampledFir(const std::vector<Complex>& bins, size_t bulkDelay);

// Default length and bulk delay of the speaker's FIR at 48 kHz: 8192 taps (171 ms, resolving
// features down to about 20 Hz), 512 samples (10.7 ms) ahead of the response.
constexpr size_t kDefaultFirTaps = 8192;
constexpr size_t kDefaultFirBulkDelay = 512;

// The FIR of SpeakerResponse(mode, setup, ·) sampled at sampleRate: FrequencySampledFir of
// its values at k·sampleRate/taps. Its latency is bulkDelay samples (plus the Main delay, which
// is part of the response).
std::vector<double> SpeakerFir(const CData& mode, const AcousticSetup& setup,
                               double sampleRate = 48000.0, size_t taps = kDefaultFirTaps,
                               size_t bulkDelay = kDefaultFirBulkDelay);
