#pragma once

#include "measurement.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

// Synthetic signals and reference systems for the measurement tests, written out from their
// textbook forms independently of the code under test.
namespace testsignals {

constexpr double kPi = 3.14159265358979323846;

// amplitude·sin(2π·f·n/fs + phase) for n = 0..count-1, with phase in degrees.
inline std::vector<double> Sine(size_t count, double f, double fs, double amplitude,
                                double phaseDeg) {
    std::vector<double> x(count);
    for (size_t n = 0; n < count; ++n)
        x[n] = amplitude * std::sin(2.0 * kPi * f * double(n) / fs + phaseDeg * kPi / 180.0);
    return x;
}

inline void AddGaussianNoise(std::vector<double>& x, double rms, uint32_t seed) {
    std::mt19937 gen(seed);
    std::normal_distribution<double> dist(0.0, rms);
    for (double& v : x)
        v += dist(gen);
}

inline std::vector<float> ToFloat(const std::vector<double>& x) {
    return std::vector<float>(x.begin(), x.end());
}

inline double DbOf(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// Difference of two angles in degrees, wrapped to (-180, 180].
inline double AngleDiff(double a, double b) {
    double d = std::fmod(a - b, 360.0);
    if (d <= -180.0)
        d += 360.0;
    if (d > 180.0)
        d -= 360.0;
    return d;
}

inline double PhaseDeg(Complex h) {
    return std::arg(h) * 180.0 / kPi;
}

// A digital biquad y = (b0 x + b1 x' + b2 x'') − a1 y' − a2 y'' (a0 = 1).
struct Biquad {
    double b0, b1, b2, a1, a2;

    std::vector<double> Filter(const std::vector<double>& x) const {
        std::vector<double> y(x.size());
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (size_t n = 0; n < x.size(); ++n) {
            const double v = b0 * x[n] + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1;
            x1 = x[n];
            y2 = y1;
            y1 = v;
            y[n] = v;
        }
        return y;
    }

    // The exact response at f: H(z) at z = e^(iω).
    Complex Response(double f, double fs) const {
        const Complex zi = std::polar(1.0, -2.0 * kPi * f / fs); // z^-1
        return (b0 + b1 * zi + b2 * zi * zi) / (1.0 + a1 * zi + a2 * zi * zi);
    }
};

// The audio-EQ-cookbook peaking and high-pass sections.
inline Biquad Peaking(double f0, double gainDb, double q, double fs) {
    const double a = std::pow(10.0, gainDb / 40.0);
    const double w = 2.0 * kPi * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double a0 = 1.0 + alpha / a;
    return {(1.0 + alpha * a) / a0, -2.0 * std::cos(w) / a0, (1.0 - alpha * a) / a0,
            -2.0 * std::cos(w) / a0, (1.0 - alpha / a) / a0};
}

inline Biquad HighPass(double f0, double q, double fs) {
    const double w = 2.0 * kPi * f0 / fs;
    const double alpha = std::sin(w) / (2.0 * q);
    const double c = std::cos(w);
    const double a0 = 1.0 + alpha;
    return {(1.0 + c) / 2.0 / a0, -(1.0 + c) / a0, (1.0 + c) / 2.0 / a0, -2.0 * c / a0,
            (1.0 - alpha) / a0};
}

// x delayed by d samples (d zeros in front) and padded with tail zeros at the end.
inline std::vector<double> Delayed(const std::vector<double>& x, size_t d, size_t tail) {
    std::vector<double> y(d, 0.0);
    y.insert(y.end(), x.begin(), x.end());
    y.resize(y.size() + tail, 0.0);
    return y;
}

} // namespace testsignals
