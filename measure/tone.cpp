#include "tone.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <complex>
#include <vector>

namespace {

constexpr double kPi = 3.14159265358979323846;
// The most columns of the fit: a constant, and sine and cosine of three harmonics.
constexpr int kMaxColumns = 7;
// Samples between exact restarts of the rotating phasors.
constexpr size_t kReseedInterval = 256;

double AmplitudeDb(double a) {
    return a > 0.0 ? 20.0 * std::log10(a) : kToneSilenceDb;
}

// Solves the symmetric system a·x = b of size n in place by elimination with partial pivoting.
// Returns false when it is singular to working precision.
bool Solve(double a[kMaxColumns][kMaxColumns], double b[kMaxColumns], int n, double x[]) {
    double scale = 0.0;
    for (int i = 0; i < n; ++i)
        scale = std::max(scale, std::abs(a[i][i]));
    for (int col = 0; col < n; ++col) {
        int pivot = col;
        for (int r = col + 1; r < n; ++r)
            if (std::abs(a[r][col]) > std::abs(a[pivot][col]))
                pivot = r;
        if (!(std::abs(a[pivot][col]) > 1e-12 * scale))
            return false;
        if (pivot != col) {
            for (int c = 0; c < n; ++c)
                std::swap(a[col][c], a[pivot][c]);
            std::swap(b[col], b[pivot]);
        }
        for (int r = col + 1; r < n; ++r) {
            const double m = a[r][col] / a[col][col];
            for (int c = col; c < n; ++c)
                a[r][c] -= m * a[col][c];
            b[r] -= m * b[col];
        }
    }
    for (int r = n - 1; r >= 0; --r) {
        double s = b[r];
        for (int c = r + 1; c < n; ++c)
            s -= a[r][c] * x[c];
        x[r] = s / a[r][r];
    }
    return true;
}

// Fills row[0..columns) with the fit's basis at sample n: 1, then sin and cos of each measured
// harmonic. z is e^(iωn) of the fundamental, kept up to date by the caller.
int Basis(std::complex<double> z, const bool harmonic[4], double row[kMaxColumns]) {
    int c = 0;
    row[c++] = 1.0;
    std::complex<double> zk = z;
    for (int k = 1; k <= 3; ++k) {
        if (harmonic[k]) {
            row[c++] = zk.imag();
            row[c++] = zk.real();
        }
        zk *= z;
    }
    return c;
}

// e^(iωn) with ω = 2π·freq/sampleRate, from the fraction of the cycle count so that it stays
// exact for long blocks.
std::complex<double> Phasor(double freq, double sampleRate, size_t n) {
    const double cycles = freq * double(n) / sampleRate;
    return std::polar(1.0, 2.0 * kPi * (cycles - std::floor(cycles)));
}

} // namespace

ToneMeasurement MeasureTone(const float* samples, size_t count, double freq, double sampleRate) {
    assert(freq > 0 && freq < sampleRate / 2);
    ToneMeasurement m;
    if (double(count) < sampleRate / freq || count < size_t(kMaxColumns) + 1)
        return m;

    // Harmonics at least two resolution widths below Nyquist can be told from their mirror
    // images and from the constant.
    const double highest = sampleRate / 2 - 2.0 * sampleRate / double(count);
    bool harmonic[4] = {false, true, false, false};
    for (int k = 2; k <= 3; ++k)
        harmonic[k] = k * freq <= highest;

    double gram[kMaxColumns][kMaxColumns] = {};
    double rhs[kMaxColumns] = {};
    double row[kMaxColumns];
    int columns = 0;
    const std::complex<double> step = std::polar(1.0, 2.0 * kPi * freq / sampleRate);
    std::complex<double> z;
    for (size_t n = 0; n < count; ++n) {
        z = n % kReseedInterval == 0 ? Phasor(freq, sampleRate, n) : z * step;
        columns = Basis(z, harmonic, row);
        const double x = samples[n];
        for (int i = 0; i < columns; ++i) {
            rhs[i] += row[i] * x;
            for (int j = i; j < columns; ++j)
                gram[i][j] += row[i] * row[j];
        }
    }
    for (int i = 0; i < columns; ++i)
        for (int j = 0; j < i; ++j)
            gram[i][j] = gram[j][i];
    double coef[kMaxColumns] = {};
    if (!Solve(gram, rhs, columns, coef))
        return m;

    double rss = 0.0;
    for (size_t n = 0; n < count; ++n) {
        z = n % kReseedInterval == 0 ? Phasor(freq, sampleRate, n) : z * step;
        Basis(z, harmonic, row);
        double model = 0.0;
        for (int i = 0; i < columns; ++i)
            model += coef[i] * row[i];
        const double r = double(samples[n]) - model;
        rss += r * r;
    }

    // coef: constant, then (sine, cosine) per measured harmonic. a·sin + b·cos = A·sin(θ + φ)
    // with A = hypot(a, b), φ = atan2(b, a).
    m.amplitude = std::hypot(coef[1], coef[2]);
    m.levelDb = AmplitudeDb(m.amplitude);
    m.phaseDeg = std::atan2(coef[2], coef[1]) * 180.0 / kPi;
    if (m.phaseDeg <= -180.0)
        m.phaseDeg += 360.0;
    int c = 3;
    double harmonicPower = 0.0;
    for (int k = 2; k <= 3; ++k) {
        if (!harmonic[k])
            continue;
        const double a = std::hypot(coef[c], coef[c + 1]);
        c += 2;
        harmonicPower += a * a;
        (k == 2 ? m.harmonic2Db : m.harmonic3Db) = AmplitudeDb(a);
        (k == 2 ? m.harmonic2Measured : m.harmonic3Measured) = true;
    }
    m.thdPercent = m.amplitude > 0 ? 100.0 * std::sqrt(harmonicPower) / m.amplitude : 0.0;
    const double rms = std::sqrt(rss / double(count - size_t(columns)));
    m.residualDb = AmplitudeDb(rms * std::sqrt(2.0));
    const double noise = rms * std::sqrt(kPi / double(count));
    m.noiseDb = AmplitudeDb(noise);
    m.signalPresent = m.amplitude > 4.0 * noise;
    m.samples = count;
    return m;
}

std::optional<size_t> FindToneSettled(const float* samples, size_t count, double freq,
                                      double sampleRate, double toleranceDb, size_t blockSamples,
                                      int agreeing, double noiseAllowance) {
    assert(agreeing >= 2);
    if (blockSamples == 0)
        blockSamples = size_t(std::ceil(std::max(0.010 * sampleRate, 4.0 * sampleRate / freq)));
    const size_t blocks = count / blockSamples;
    std::vector<double> level(blocks);
    std::vector<double> spread(blocks);
    std::vector<bool> present(blocks);
    for (size_t b = 0; b < blocks; ++b) {
        const ToneMeasurement t =
            MeasureTone(samples + b * blockSamples, blockSamples, freq, sampleRate);
        level[b] = t.levelDb;
        present[b] = t.signalPresent;
        // The level's standard deviation in dB: noise of mean amplitude n moves the amplitude
        // by about 0.8·n (its component in phase with the tone), 8.7 dB per unit of relative
        // change.
        spread[b] = present[b] ? 7.0 * std::pow(10.0, (t.noiseDb - t.levelDb) / 20.0) : 0.0;
    }
    const size_t run = size_t(agreeing);
    for (size_t first = 0; first + run <= blocks; ++first) {
        double lo = level[first], hi = level[first], noisy = spread[first];
        bool ok = present[first];
        for (size_t b = first + 1; ok && b < first + run; ++b) {
            ok = present[b];
            lo = std::min(lo, level[b]);
            hi = std::max(hi, level[b]);
            noisy = std::min(noisy, spread[b]);
        }
        if (ok && hi - lo <= toleranceDb + noiseAllowance * noisy)
            return first * blockSamples;
    }
    return std::nullopt;
}
