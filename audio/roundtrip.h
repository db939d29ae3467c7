#pragma once

#include <QString>

#include <cstdint>
#include <vector>

// The delay from asking an output to play until the sound shows up in an input's recording.
struct RoundTrip {
    bool found = false;
    int64_t frames = 0; // at 48 kHz
    double ms = 0.0;
    QString error; // when not found
};

// Records `input` (CAudioDevices names), plays a short burst to `output`, and finds the burst in
// the recording by cross-correlation. The delay counts from the capture sample that was
// current when playback was requested to the burst's first sample in the capture: what a caller
// adds to the capture index at its play request to find its signal. It includes the stream's
// opening, so it varies from run to run by some milliseconds; measurements that need more
// (the sweep method) align by cross-correlation or deconvolution of their own signal anyway.
// Blocks up to about timeoutMs; any thread except an audio one.
RoundTrip MeasureRoundTrip(const QString& output, const QString& input, int timeoutMs = 5000);

// The burst MeasureRoundTrip plays: a Hann-windowed 3 kHz tone of 2 ms at half scale.
std::vector<float> RoundTripBurst();

// The lag (>= 0) at which `pattern` fits `signal` best by normalised cross-correlation, or -1
// when no lag reaches minCorrelation (0..1).
int64_t FindPattern(const std::vector<float>& signal, const std::vector<float>& pattern,
                    double minCorrelation = 0.8);
