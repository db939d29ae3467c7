#pragma once

#include "acousticmodel.h"
#include "firrenderer.h"
#include "swapslot.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// What the speaker's test oscillator is set to: its switch, level, frequency and waveform. From
// the virtual speaker's OscillatorState: running = (switchValue == 0), levelDb = level,
// frequencyHz = frequency, whiteNoise = (waveform == 1).
struct OscillatorSound {
    bool running = false;   // the switch: true while the tone sounds
    double levelDb = -60.0; // dBFS of the digital signal before the speaker's processing
    double frequencyHz = 1000.0;
    bool whiteNoise = false; // white noise instead of the sine
};

// Renders the speaker's oscillator as the microphone hears it through the acoustic model, as a
// mono float stream at a fixed sample rate.
//
// The sine: amplitude A = 10^(level/20) at the digital output; its acoustic output is exact and
// cheap, A·|H(f)|·sin(φ(t) + arg H(f)) with H = SpeakerResponse at the oscillator's frequency.
// The phase φ runs on continuously across changes of frequency. A change of any setting or of
// the chain moves the complex output amplitude A·H(f) in a straight line to its new value over
// the ramp time (5 ms by default); switching on and off ramps from and to zero. So no change
// clicks, and the output settles rampSec after it is taken over.
// White noise: uniform in ±A (peaks at the level; RMS A/√3) through the chain's FIR (SpeakerFir,
// with the FIR renderer's latency), its amplitude ramped in the same way; a new chain replaces
// the FIR without a crossfade.
//
// Threads: SetChain and SetOscillator from any thread (serialised; SetChain takes the sine over
// at once, then computes the FIR,
// tens of milliseconds); Render from one real-time thread, which takes over new settings at the
// start of each call (and each 256 samples within), without waiting or allocating.
class COscillatorRenderer {
public:
    explicit COscillatorRenderer(double sampleRate = 48000.0, double rampSec = 0.005,
                                 uint32_t noiseSeed = 1);

    // The mode (working parameters) and drivers the oscillator plays through. Until the first
    // call there is no chain and the output is silence.
    void SetChain(const CData& mode, const AcousticSetup& setup);
    void SetOscillator(const OscillatorSound& settings);

    // Writes count samples of output.
    void Render(float* out, size_t count);

    double SampleRate() const { return m_sampleRate; }

private:
    // What the real-time side aims at.
    struct Target {
        double phaseStep = 0.0; // radians per sample
        Complex sineGain;       // A·H(f), 0 when silent or noise
        double noiseGain = 0.0; // A, 0 when silent or sine
    };

    void PublishTarget(); // with m_controlLock held
    void RenderChunk(float* out, size_t count);

    const double m_sampleRate;
    const size_t m_rampSamples;

    // Control side.
    std::mutex m_controlLock;
    bool m_hasChain = false;
    CData m_mode;
    AcousticSetup m_setup;
    OscillatorSound m_settings;

    CSwapSlot<Target> m_slot;
    CFirRenderer m_noiseFir;

    // Real-time side.
    std::unique_ptr<Target> m_target;
    double m_phase = 0.0;
    double m_phaseStep = 0.0;
    Complex m_sineGain; // current, moving towards the target
    Complex m_sineStep; // per sample during a ramp
    double m_noiseGain = 0.0;
    double m_noiseStep = 0.0;
    size_t m_rampLeft = 0;
    size_t m_noiseIdle = 0; // samples since the noise's input was last non-zero
    uint32_t m_random;
    std::vector<float> m_noise; // scratch, one chunk
};
