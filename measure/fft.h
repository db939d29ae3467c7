#pragma once

#include "measurement.h"

#include <cstddef>
#include <vector>

// The discrete Fourier transform for sizes that are powers of two (iterative radix 2).
// Forward: X[k] = sum over n of x[n]·e^(-2πi·k·n/N). Inverse: x[n] = 1/N · sum over k of
// X[k]·e^(+2πi·k·n/N), so that the inverse of the forward transform gives the input back.

// True when n is a power of two (1, 2, 4, ...).
bool IsPowerOfTwo(size_t n);

// The smallest power of two that is at least n (1 for n = 0).
size_t NextPowerOfTwo(size_t n);

// A prepared transform of one size: the twiddle factors and the bit-reversal order are computed
// once, so that Forward and Inverse neither allocate nor call trigonometric functions; they may
// be called from a real-time thread. A plan is immutable after construction: several threads may
// use one plan on their own data at the same time.
class CFftPlan {
public:
    // Precondition: IsPowerOfTwo(size).
    explicit CFftPlan(size_t size);

    size_t Size() const { return m_size; }

    // In place on data[0..Size()).
    void Forward(Complex* data) const;
    void Inverse(Complex* data) const;

private:
    void Transform(Complex* data, bool inverse) const;

    size_t m_size;
    std::vector<Complex> m_twiddle;     // e^(-2πi·k/N), k < N/2
    std::vector<unsigned> m_bitReverse; // index with its bits reversed
};

// In-place forward and inverse transforms of the whole vector. Precondition: IsPowerOfTwo(size).
void Fft(std::vector<Complex>& data);
void InverseFft(std::vector<Complex>& data);

// The spectrum of the real signal x, zero-padded (or cut) to n samples: the n/2 + 1 bins 0..n/2
// (the others are their complex conjugates). Precondition: IsPowerOfTwo(n), n >= 2.
std::vector<Complex> RealFft(const std::vector<double>& x, size_t n);

// The real signal of n samples whose spectrum has the bins half[0..n/2] (conjugate-symmetric
// completion; the imaginary parts of bins 0 and n/2 are ignored). Preconditions:
// IsPowerOfTwo(n), n >= 2, half.size() == n/2 + 1.
std::vector<double> InverseRealFft(const std::vector<Complex>& half, size_t n);
