/*
 * Computes the sound the two-way speaker makes for a given mode, first as a complex response and
 * then as FIR coefficients. SpeakerFir lays out the bin frequencies, SpeakerResponse evaluates
 * processing and drivers at them, and FrequencySampledFir takes the result to the time domain. The
 * functions share no state, so a changed mode or setup needs a new call.
 */
#include "acousticmodel.h"

#include "fft.h"
#include "prediction.h"

#include <cassert>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// Analog second-order sections at corner fc with quality q (s = j·f/fc).
Complex HighPass2(double f, double fc, double q) {
    // At f = fc the s * s and 1.0 below cancel and leave s / q, so the magnitude there equals q:
    // 0.707 is -3 dB, 0.8 about -1.9 dB.
    const Complex s(0.0, f / fc);
    return s * s / (s * s + s / q + 1.0);
}

Complex LowPass2(double f, double fc, double q) {
    const Complex s(0.0, f / fc);
    return 1.0 / (s * s + s / q + 1.0);
}

// Takes a plain function pointer, so a lambda passed here must not capture anything.
FreqResponse Sampled(Complex (*h)(double)) {
    FreqResponse r;
    r.freq = LogFrequencyGrid(5.0, 96000.0, 48);
    for (double f : r.freq)
        r.value.push_back(h(f));
    return r;
}

} // namespace

FreqResponse DefaultWooferResponse() {
    return Sampled([](double f) { return HighPass2(f, 50.0, 0.707) * LowPass2(f, 4000.0, 0.707); });
}

FreqResponse DefaultTweeterResponse() {
    return Sampled(
        [](double f) { return HighPass2(f, 1200.0, 0.8) * LowPass2(f, 24000.0, 0.707); });
}

AcousticSetup DefaultAcousticSetup() {
    AcousticSetup s;
    s.highDriver = DefaultTweeterResponse();
    s.lowDriver = DefaultWooferResponse();
    return s;
}

std::vector<Complex> SpeakerResponse(const CData& mode, const AcousticSetup& setup,
                                     const std::vector<double>& freq) {
    // Chains and drivers are all evaluated on the same freq, so index i below means one frequency
    // in all four.
    const std::vector<Complex> high = ChainResponse(mode, CH_HIGH, freq, PART_ALL);
    const std::vector<Complex> low = ChainResponse(mode, CH_LOW, freq, PART_ALL);
    const FreqResponse highDriver = InterpolateResponse(setup.highDriver, freq);
    const FreqResponse lowDriver = InterpolateResponse(setup.lowDriver, freq);
    const double volume = std::pow(10.0, (double(mode.GetVolume()) - kFullVolumeDb) / 20.0);
    const double highScale =
        (setup.reverseHigh ? -1.0 : 1.0) * std::pow(10.0, setup.highGainDb / 20.0);
    const double lowScale =
        (setup.reverseLow ? -1.0 : 1.0) * std::pow(10.0, setup.lowGainDb / 20.0);
    std::vector<Complex> h(freq.size());
    for (size_t i = 0; i < freq.size(); ++i) {
        // Divided by 1000 because the delays are in ms: at 1000 Hz w is -2π, and 0.5 ms turns the
        // phase by -π.
        const double w = -2.0 * kPi * freq[i] / 1000.0;
        const Complex delay = std::polar(1.0, w * double(mode.GetDelay()));
        const Complex highAt = std::polar(highScale, w * setup.highDelayMs);
        const Complex lowAt = std::polar(lowScale, w * setup.lowDelayMs);
        h[i] = volume * delay *
               (high[i] * highDriver.value[i] * highAt + low[i] * lowDriver.value[i] * lowAt);
    }
    return h;
}

std::vector<double> FrequencySampledFir(const std::vector<Complex>& bins, size_t bulkDelay) {
    const size_t taps = 2 * (bins.size() - 1);
    assert(IsPowerOfTwo(taps) && taps >= 16 && bulkDelay < taps / 2);
    std::vector<Complex> shifted(bins.size());
    for (size_t k = 0; k < bins.size(); ++k)
        shifted[k] =
            bins[k] * std::polar(1.0, -2.0 * kPi * double(k) * double(bulkDelay) / double(taps));
    // The delay turns the Nyquist bin's value by ±1 only: its real part stays meaningful.
    std::vector<double> fir = InverseRealFft(shifted, taps);
    // The weight starts at 0 and would reach 1 at n = bulkDelay, so it meets the flat part without
    // a step. With bulkDelay 0 the loop never runs, so nothing is divided by zero.
    for (size_t n = 0; n < bulkDelay; ++n)
        fir[n] *= 0.5 * (1.0 - std::cos(kPi * double(n) / double(bulkDelay)));
    // 8192 taps give a fall of 1024. As bulkDelay is below taps / 2, rise and fall never overlap.
    const size_t fall = taps / 8;
    for (size_t i = 0; i < fall; ++i)
        fir[taps - 1 - i] *= 0.5 * (1.0 - std::cos(kPi * double(i) / double(fall)));
    return fir;
}

std::vector<double> SpeakerFir(const CData& mode, const AcousticSetup& setup, double sampleRate,
                               size_t taps, size_t bulkDelay) {
    // FrequencySampledFir derives its length from this size: 8192 taps make 4097 bins, which lead
    // back to 8192, the last bin lying at half the sample rate.
    std::vector<double> freq(taps / 2 + 1);
    for (size_t k = 0; k < freq.size(); ++k)
        freq[k] = double(k) * sampleRate / double(taps);
    return FrequencySampledFir(SpeakerResponse(mode, setup, freq), bulkDelay);
}
