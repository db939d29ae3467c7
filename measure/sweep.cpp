/*
 * Turns a logarithmic sweep and its recording into complex frequency responses, and judges how
 * well repeated sweeps agree. The data runs from the generated excitation, repeated at a fixed
 * period if wanted, through spectral division to an impulse response, from which a time gate is
 * transformed at freely chosen frequencies. With repeats, the peak of each copy is located in the
 * impulse first, and the gated responses can then be compared pairwise and averaged. The functions
 * share no state, but the sweep parameters and the period must be the same at each step.
 */
#include "sweep.h"

#include "fft.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
// Samples between exact restarts of the rotating phasor of GatedResponse.
constexpr long kReseedInterval = 256;

} // namespace

std::vector<float> GenerateLogSweep(const SweepParams& p) {
    assert(p.f1 > 0 && p.f2 > p.f1 && p.f2 < p.sampleRate / 2 && p.durationSec > 0);
    const size_t count = size_t(std::llround(p.durationSec * p.sampleRate));
    // Time in which the frequency grows by a factor e, so that f(t) = f1·e^(t/l) reaches f2 at the
    // end: 20 Hz to 20 kHz in 1 s gives l = 1/6.908 = 0.145 s.
    const double l = p.durationSec / std::log(p.f2 / p.f1);
    const double amplitude = std::pow(10.0, p.levelDb / 20.0);
    const size_t fadeIn = size_t(std::llround(p.fadeInSec * p.sampleRate));
    const size_t fadeOut = size_t(std::llround(p.fadeOutSec * p.sampleRate));
    assert(fadeIn <= count / 2 && fadeOut <= count / 2);
    std::vector<float> out(count);
    for (size_t n = 0; n < count; ++n) {
        const double t = double(n) / p.sampleRate;
        // The cycle count taken modulo 1 before the sine: exact for long sweeps too.
        const double cycles = p.f1 * l * std::expm1(t / l);
        double v = amplitude * std::sin(2.0 * kPi * (cycles - std::floor(cycles)));
        // Raised-cosine fade, weight 0 at the first sample. A fade of zero length never enters the
        // branch, so nothing is divided by zero.
        if (n < fadeIn)
            v *= 0.5 * (1.0 - std::cos(kPi * double(n) / double(fadeIn)));
        const size_t fromEnd = count - 1 - n;
        if (fromEnd < fadeOut)
            v *= 0.5 * (1.0 - std::cos(kPi * double(fromEnd) / double(fadeOut)));
        out[n] = float(v);
    }
    return out;
}

// Inverse of the sweep's f(t): f1 gives 0, f2 the duration, and a frequency below f1 a negative
// time.
double SweepTimeAt(const SweepParams& p, double f) {
    return p.durationSec / std::log(p.f2 / p.f1) * std::log(f / p.f1);
}

std::vector<double> ImpulseFromSweep(const std::vector<float>& recorded,
                                     const std::vector<float>& excitation, double regularisation) {
    assert(!recorded.empty() && !excitation.empty() && regularisation > 0);
    // Padding to at least the sum of both lengths keeps the circular result from overlapping
    // itself. Negative delays land at the end of the array, where GatedResponse finds them by
    // wrapping its index.
    const size_t n = NextPowerOfTwo(recorded.size() + excitation.size());
    const std::vector<Complex> y =
        RealFft(std::vector<double>(recorded.begin(), recorded.end()), n);
    const std::vector<Complex> x =
        RealFft(std::vector<double>(excitation.begin(), excitation.end()), n);
    double peak = 0.0;
    for (const Complex& v : x)
        peak = std::max(peak, std::norm(v));
    // A silent excitation gives a silent impulse rather than a division by zero.
    const double eps = peak > 0 ? regularisation * peak : 1.0;
    // Where the excitation has little energy, eps outweighs |x|² and h tends to zero instead of
    // magnifying noise; at |x|² = eps the result is half the plain quotient.
    std::vector<Complex> h(x.size());
    for (size_t k = 0; k < x.size(); ++k)
        h[k] = y[k] * std::conj(x[k]) / (std::norm(x[k]) + eps);
    return InverseRealFft(h, n);
}

// The first of equally large samples wins; an empty impulse gives 0.
size_t PeakIndex(const std::vector<double>& impulse) {
    size_t best = 0;
    for (size_t i = 1; i < impulse.size(); ++i)
        if (std::abs(impulse[i]) > std::abs(impulse[best]))
            best = i;
    return best;
}

// May be negative when the peak lies close to the start; GatedResponse accepts that.
double DefaultGateStart(const std::vector<double>& impulse, double sampleRate) {
    return double(PeakIndex(impulse)) / sampleRate - kGatePrePeakSec;
}

// Sums the Fourier integral directly for each frequency, so freqs need not fall on FFT bins. The
// sum is not divided by the sample count: a single sample of 1 at full weight gives magnitude 1.
FreqResponse GatedResponse(const std::vector<double>& impulse, double sampleRate,
                           double gateStartSec, double gateLengthSec,
                           const std::vector<double>& freqs, double taperFraction,
                           double referenceSec) {
    assert(!impulse.empty() && gateLengthSec > 0 && taperFraction >= 0 && taperFraction <= 1);
    const double ref = std::isnan(referenceSec) ? gateStartSec : referenceSec;
    const long size = long(impulse.size());
    // The samples at times in [start, start + length).
    const long first = long(std::ceil(gateStartSec * sampleRate - 1e-9));
    // The end is exclusive: a gate from 1 ms lasting 4 ms at 48 kHz takes samples 48 to 239. The
    // 1e-9 stops a product rounded just above a whole number from moving the edge by one sample.
    const long end = long(std::ceil((gateStartSec + gateLengthSec) * sampleRate - 1e-9));
    std::vector<double> gated;
    gated.reserve(size_t(std::max(0L, end - first)));
    const double flatEnd = 1.0 - taperFraction;
    for (long i = first; i < end; ++i) {
        const double u = (double(i) / sampleRate - gateStartSec) / gateLengthSec;
        double w = 1.0;
        // With taperFraction 0.25 the weight is 1 up to u = 0.75, 0.5 at 0.875 and near 0 at the
        // end. With 0, u stays below flatEnd and the division is not reached.
        if (u > flatEnd)
            w = 0.5 * (1.0 + std::cos(kPi * (u - flatEnd) / taperFraction));
        // In C++ the remainder of a negative i is negative, hence the second step: i = −3 with
        // size 1000 gives 997.
        const long j = ((i % size) + size) % size;
        gated.push_back(w * impulse[size_t(j)]);
    }

    FreqResponse r;
    r.freq = freqs;
    r.value.resize(freqs.size());
    for (size_t k = 0; k < freqs.size(); ++k) {
        const double f = freqs[k];
        const Complex step = std::polar(1.0, -2.0 * kPi * f / sampleRate);
        Complex z;
        double re = 0.0, im = 0.0;
        for (size_t m = 0; m < gated.size(); ++m) {
            // Each multiplication by step adds a little rounding error, which the restart clears.
            // It also sets z for the first sample.
            if (m % kReseedInterval == 0) {
                // e^(−2πi·f·(t − ref)) from the cycle count modulo 1.
                const double cycles = f * (double(first + long(m)) / sampleRate - ref);
                z = std::polar(1.0, -2.0 * kPi * (cycles - std::floor(cycles)));
            } else {
                z = Complex(z.real() * step.real() - z.imag() * step.imag(),
                            z.real() * step.imag() + z.imag() * step.real());
            }
            re += gated[m] * z.real();
            im += gated[m] * z.imag();
        }
        r.value[k] = Complex(re, im);
    }
    return r;
}

// Both responses must hold the same frequencies. Levels below the floor are raised to it, so deep
// notches and noise don't dominate: with the loudest at 0 dB and floorDb 40, −35 against −60
// counts as 5 dB, −50 against −60 as 0.
RepeatDifference CompareRepeats(const FreqResponse& a, const FreqResponse& b, double floorDb) {
    double loudest = 0.0;
    for (size_t i = 0; i < a.Size(); ++i)
        loudest = std::max({loudest, std::abs(a.value[i]), std::abs(b.value[i])});
    const double floor = LevelDb(Complex(loudest)) - floorDb;
    RepeatDifference d;
    for (size_t i = 0; i < a.Size(); ++i) {
        const double diff =
            std::fabs(std::max(LevelDb(a.value[i]), floor) - std::max(LevelDb(b.value[i]), floor));
        if (diff > d.worstDb || i == 0) {
            d.worstDb = diff;
            d.atHz = a.freq[i];
        }
    }
    return d;
}

// Tries every pair once; on a tie the earliest pair stays. With fewer than two runs the default
// result is returned.
ClosestRepeats FindClosestRepeats(const std::vector<FreqResponse>& runs) {
    ClosestRepeats best;
    bool found = false;
    for (size_t i = 0; i < runs.size(); ++i)
        for (size_t j = i + 1; j < runs.size(); ++j) {
            const RepeatDifference d = CompareRepeats(runs[i], runs[j]);
            if (!found || d.worstDb < best.difference.worstDb) {
                best = {i, j, d};
                found = true;
            }
        }
    return best;
}

// Averages power and keeps the phase of a, so a phase shift between the runs cannot cancel level:
// magnitudes 1 and 0.5 give √0.625 = 0.79.
FreqResponse MeanOfRepeats(const FreqResponse& a, const FreqResponse& b) {
    FreqResponse mean = a;
    for (size_t i = 0; i < a.Size(); ++i) {
        const double magnitude = std::sqrt(0.5 * (std::norm(a.value[i]) + std::norm(b.value[i])));
        mean.value[i] = std::polar(magnitude, std::arg(a.value[i]));
    }
    return mean;
}

std::vector<float> RepeatSweep(const std::vector<float>& sweep, size_t lead, size_t period,
                               int count) {
    // A shorter period would let one copy overwrite the end of the one before. No silence follows
    // the last copy.
    assert(period >= sweep.size() && count > 0);
    std::vector<float> out(lead + period * size_t(count - 1) + sweep.size(), 0.0f);
    for (int k = 0; k < count; ++k)
        std::copy(sweep.begin(), sweep.end(), out.begin() + long(lead + period * size_t(k)));
    return out;
}

size_t RepeatPeriod(const SweepParams& p, double gateSec) {
    // After deconvolution a harmonic of order k appears ahead of the main peak by the time the
    // sweep takes from f1 to k·f1. The period leaves room for the gate plus that lead of the next
    // repeat, and always exceeds the sweep itself.
    const double harmonics = SweepTimeAt(p, p.f1 * kKeptOutHarmonic);
    const double seconds = std::max(gateSec + 0.020 + harmonics, p.durationSec + 0.050);
    return size_t(std::ceil(seconds * p.sampleRate));
}

std::vector<size_t> FindRepeatPeaks(const std::vector<double>& impulse, size_t period, int count,
                                    size_t lags) {
    assert(period > 0 && count > 0 && lags <= impulse.size());
    const size_t half = lags;
    std::vector<size_t> peaks;
    if (half == 0)
        return peaks;
    size_t loudest = 0;
    double power = 0.0;
    for (size_t i = 0; i < half; ++i) {
        power += impulse[i] * impulse[i];
        if (std::abs(impulse[i]) > std::abs(impulse[loudest]))
            loudest = i;
    }
    const double peak = std::abs(impulse[loudest]);
    // The peak must stand 20 dB above the mean power, or no repeat is reported. Silence needs its
    // own test, since 0 < 0 is false.
    if (peak == 0.0 || peak * peak < 100.0 * power / double(half))
        return peaks;
    const size_t reach = std::min<size_t>(period / 4, 12000);
    // The largest sample within reach of around, inside the first half.
    const auto localPeak = [&](size_t around) {
        const size_t from = around > reach ? around - reach : 0;
        const size_t to = std::min(half, around + reach + 1);
        size_t best = from;
        for (size_t i = from; i < to; ++i)
            if (std::abs(impulse[i]) > std::abs(impulse[best]))
                best = i;
        return best;
    };
    // Back from the loudest repeat to the earliest that is still loud.
    size_t first = loudest;
    // The loudest repeat need not be the first: with period 10000 and the loudest at 20500, the
    // search steps to about 10500 and 500, as long as each peak has at least half the height.
    while (first >= period) {
        const size_t before = localPeak(first - period);
        if (std::abs(impulse[before]) < 0.5 * peak)
            break;
        first = before;
    }
    peaks.push_back(first);
    for (int k = 1; k < count; ++k) {
        // Counting from the last peak found, not from the first, keeps a small clock difference
        // from adding up over the repeats.
        const size_t expected = peaks.back() + period;
        if (expected + reach >= half)
            break;
        peaks.push_back(localPeak(expected));
    }
    return peaks;
}

// Returns 0 when nothing up to maxHz differs by more than toleranceDb. Frequencies must ascend,
// since the loop stops at the first one above maxHz and the last hit wins.
double HighestDisagreement(const FreqResponse& a, const FreqResponse& b, double toleranceDb,
                           double maxHz, double floorDb) {
    double loudest = 0.0;
    for (size_t i = 0; i < a.Size(); ++i)
        loudest = std::max({loudest, std::abs(a.value[i]), std::abs(b.value[i])});
    const double floor = LevelDb(Complex(loudest)) - floorDb;
    double highest = 0.0;
    for (size_t i = 0; i < a.Size() && a.freq[i] <= maxHz; ++i)
        if (std::fabs(std::max(LevelDb(a.value[i]), floor) - std::max(LevelDb(b.value[i]), floor)) >
            toleranceDb)
            highest = a.freq[i];
    return highest;
}

// True only if every point is within 0.1 dB and 2 degrees of exactly 1. Delay counts too: 2
// degrees at 1 kHz is 5.6 µs.
bool IsUnchangedSignal(const FreqResponse& r) {
    if (r.Size() == 0)
        return false;
    for (const Complex& v : r.value)
        if (std::fabs(LevelDb(v)) > 0.1 || std::fabs(std::arg(v)) > 2.0 * kPi / 180.0)
            return false;
    return true;
}
