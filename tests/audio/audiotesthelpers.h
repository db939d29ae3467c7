#pragma once

#include "audioresult.h"

#include <cmath>
#include <cstdint>
#include <vector>

// Measuring what came back through the null sink, independently of the code under test.

// The amplitude of the `hz` component of samples [from, from + count) by a single DFT bin; count
// should span whole periods.
inline double ToneAmplitude(const std::vector<float>& s, size_t from, size_t count, double hz) {
    double re = 0.0, im = 0.0;
    for (size_t i = 0; i < count; ++i) {
        const double phase = 2.0 * M_PI * hz * double(i) / AUDIO_RATE;
        re += s[from + i] * std::cos(phase);
        im -= s[from + i] * std::sin(phase);
    }
    return 2.0 * std::sqrt(re * re + im * im) / double(count);
}

// The frequency of a clean tone in samples [from, from + count), from its rising zero crossings
// (interpolated between samples).
inline double ZeroCrossingHz(const std::vector<float>& s, size_t from, size_t count) {
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (size_t i = from + 1; i < from + count; ++i) {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f) {
            const double at = double(i - 1) + s[i - 1] / double(s[i - 1] - s[i]);
            if (first < 0.0)
                first = at;
            last = at;
            ++crossings;
        }
    }
    if (crossings < 2)
        return 0.0;
    return (crossings - 1) * double(AUDIO_RATE) / (last - first);
}

// The first index at or after `from` whose magnitude reaches `threshold`; -1 when none.
inline int64_t FirstAbove(const std::vector<float>& s, size_t from, float threshold) {
    for (size_t i = from; i < s.size(); ++i)
        if (std::fabs(s[i]) >= threshold)
            return int64_t(i);
    return -1;
}

// A sine at a frequency that may change while it plays, without a jump in phase.
struct Oscillator {
    double phase = 0.0;
    void Render(float* out, int frames, double hz, double amplitude) {
        for (int i = 0; i < frames; ++i) {
            out[i] = float(amplitude * std::sin(phase));
            phase += 2.0 * M_PI * hz / AUDIO_RATE;
            if (phase > 2.0 * M_PI)
                phase -= 2.0 * M_PI;
        }
    }
};
