/*
 * Computes power-of-two Fourier transforms in place. The plan's constructor fills a twiddle table
 * and a bit-reversal permutation; both directions then run the same butterfly passes over them,
 * the inverse with conjugated twiddles and a final scaling by 1/N. The free functions build a plan
 * for each call, and the real-signal pair wraps them, dropping or rebuilding the conjugate half of
 * the spectrum.
 */
#include "fft.h"

#include <cassert>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

} // namespace

bool IsPowerOfTwo(size_t n) {
    return n != 0 && (n & (n - 1)) == 0;
}

size_t NextPowerOfTwo(size_t n) {
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

CFftPlan::CFftPlan(size_t size) : m_size(size), m_twiddle(size / 2), m_bitReverse(size) {
    assert(IsPowerOfTwo(size));
    // Each factor from its own angle: no error accumulates along the table.
    for (size_t k = 0; k < size / 2; ++k)
        m_twiddle[k] = std::polar(1.0, -2.0 * kPi * double(k) / double(size));
    // bits becomes log2(size). For size 8 it is 3, and index 3 (binary 011) maps to 6 (110).
    unsigned bits = 0;
    while ((size_t(1) << bits) < size)
        ++bits;
    for (size_t i = 0; i < size; ++i) {
        unsigned r = 0;
        for (unsigned b = 0; b < bits; ++b)
            if (i & (size_t(1) << b))
                r |= 1u << (bits - 1 - b);
        m_bitReverse[i] = r;
    }
}

void CFftPlan::Forward(Complex* data) const {
    Transform(data, false);
}

void CFftPlan::Inverse(Complex* data) const {
    Transform(data, true);
    const double scale = 1.0 / double(m_size);
    for (size_t i = 0; i < m_size; ++i)
        data[i] *= scale;
}

void CFftPlan::Transform(Complex* data, bool inverse) const {
    const size_t n = m_size;
    for (size_t i = 0; i < n; ++i) {
        const size_t j = m_bitReverse[i];
        // Reversal is its own inverse, so each pair is met twice; without the test the second
        // visit would undo the swap.
        if (i < j)
            std::swap(data[i], data[j]);
    }
    for (size_t half = 1; half < n; half <<= 1) {
        // One table serves every pass: at size 8 the strides are 4, 2 and 1, so early passes pick
        // few, widely spaced factors.
        const size_t stride = n / (2 * half);
        for (size_t start = 0; start < n; start += 2 * half) {
            for (size_t k = 0; k < half; ++k) {
                const Complex w = m_twiddle[k * stride];
                const double wi = inverse ? -w.imag() : w.imag();
                Complex& a = data[start + k];
                Complex& b = data[start + k + half];
                // Written out: std::complex's product checks for infinities on every call.
                const Complex t(w.real() * b.real() - wi * b.imag(),
                                w.real() * b.imag() + wi * b.real());
                // b goes first because a must still hold its old value here.
                b = a - t;
                a += t;
            }
        }
    }
}

void Fft(std::vector<Complex>& data) {
    CFftPlan(data.size()).Forward(data.data());
}

void InverseFft(std::vector<Complex>& data) {
    CFftPlan(data.size()).Inverse(data.data());
}

std::vector<Complex> RealFft(const std::vector<double>& x, size_t n) {
    assert(IsPowerOfTwo(n) && n >= 2);
    std::vector<Complex> buf(n);
    for (size_t i = 0; i < n && i < x.size(); ++i)
        buf[i] = x[i];
    Fft(buf);
    buf.resize(n / 2 + 1);
    return buf;
}

std::vector<double> InverseRealFft(const std::vector<Complex>& half, size_t n) {
    assert(IsPowerOfTwo(n) && n >= 2 && half.size() == n / 2 + 1);
    std::vector<Complex> buf(n);
    // Bins 0 and n/2 are their own mirror images, so the loop below leaves them out.
    buf[0] = half[0].real();
    buf[n / 2] = half[n / 2].real();
    for (size_t k = 1; k < n / 2; ++k) {
        buf[k] = half[k];
        buf[n - k] = std::conj(half[k]);
    }
    InverseFft(buf);
    std::vector<double> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = buf[i].real();
    return out;
}
