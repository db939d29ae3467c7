#include "oscillatorrenderer.h"

#include <cmath>

namespace {

constexpr double kTwoPi = 6.28318530717958647692;
// Samples rendered between looks for new settings.
constexpr size_t kChunk = 256;

} // namespace

COscillatorRenderer::COscillatorRenderer(double sampleRate, double rampSec, uint32_t noiseSeed)
    : m_sampleRate(sampleRate),
      m_rampSamples(std::max<size_t>(1, size_t(std::llround(rampSec * sampleRate)))),
      m_noiseFir(kDefaultFirTaps), m_target(std::make_unique<Target>()),
      m_random(noiseSeed != 0 ? noiseSeed : 1), m_noise(kChunk) {}

void COscillatorRenderer::SetChain(const CData& mode, const AcousticSetup& setup) {
    // The sine takes the new chain at once, as the speaker's processing does by the time it
    // acknowledges a parameter; only the noise waits for its FIR, computed outside the lock so
    // that a concurrent SetOscillator need not wait for it.
    {
        std::lock_guard<std::mutex> guard(m_controlLock);
        m_mode = mode;
        m_setup = setup;
        m_hasChain = true;
        PublishTarget();
    }
    const std::vector<double> fir = SpeakerFir(mode, setup, m_sampleRate);
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_noiseFir.SetFir(fir);
}

void COscillatorRenderer::SetOscillator(const OscillatorSound& settings) {
    std::lock_guard<std::mutex> guard(m_controlLock);
    m_settings = settings;
    PublishTarget();
}

void COscillatorRenderer::PublishTarget() {
    auto t = std::make_unique<Target>();
    t->phaseStep = kTwoPi * m_settings.frequencyHz / m_sampleRate;
    if (m_hasChain && m_settings.running) {
        const double a = std::pow(10.0, m_settings.levelDb / 20.0);
        if (m_settings.whiteNoise)
            t->noiseGain = a;
        else
            t->sineGain = a * SpeakerResponse(m_mode, m_setup, {m_settings.frequencyHz}).front();
    }
    m_slot.Publish(std::move(t));
}

void COscillatorRenderer::Render(float* out, size_t count) {
    while (count > 0) {
        const size_t n = std::min(count, kChunk);
        RenderChunk(out, n);
        out += n;
        count -= n;
    }
}

void COscillatorRenderer::RenderChunk(float* out, size_t count) {
    if (m_slot.Take(m_target)) {
        m_phaseStep = m_target->phaseStep;
        m_sineStep = (m_target->sineGain - m_sineGain) / double(m_rampSamples);
        m_noiseStep = (m_target->noiseGain - m_noiseGain) / double(m_rampSamples);
        m_rampLeft = m_rampSamples;
    }
    bool noiseIn = false;
    for (size_t i = 0; i < count; ++i) {
        if (m_rampLeft > 0) {
            if (--m_rampLeft == 0) {
                m_sineGain = m_target->sineGain;
                m_noiseGain = m_target->noiseGain;
            } else {
                m_sineGain += m_sineStep;
                m_noiseGain += m_noiseStep;
            }
        }
        // A·|H|·sin(φ + arg H) = Im(A·H·e^(iφ)).
        out[i] =
            float(m_sineGain.real() * std::sin(m_phase) + m_sineGain.imag() * std::cos(m_phase));
        m_phase += m_phaseStep;
        if (m_phase >= kTwoPi)
            m_phase -= kTwoPi;
        // xorshift32: uniform in ±1.
        m_random ^= m_random << 13;
        m_random ^= m_random >> 17;
        m_random ^= m_random << 5;
        const double u = double(m_random) / 2147483648.0 - 1.0;
        m_noise[i] = float(m_noiseGain * u);
        noiseIn = noiseIn || m_noiseGain != 0.0;
    }
    // The noise path runs until the FIR has emptied after the noise stopped.
    m_noiseIdle = noiseIn ? 0 : m_noiseIdle + count;
    if (m_noiseIdle <= m_noiseFir.MaxTaps() + 2 * m_noiseFir.PartitionSize()) {
        m_noiseFir.Process(m_noise.data(), m_noise.data(), count);
        for (size_t i = 0; i < count; ++i)
            out[i] += m_noise[i];
    }
}
