/*
 * Measures the delay between an audio output and an input by playing a known burst and locating it
 * in what was recorded meanwhile. The capture runs first, so its sample counter serves as the
 * clock: the recording is cut from the count read just before playback, and the lag FindPattern
 * returns in that cut is the delay itself. A step that fails returns early with found still false
 * and an error text.
 */
#include "roundtrip.h"

#include "audiocapture.h"
#include "audioplayer.h"
#include "audioresult.h"

#include <algorithm>
#include <cmath>

std::vector<float> RoundTripBurst() {
    // At 48 kHz this is 96 samples; 3 kHz takes 16 samples a cycle, so the burst holds six whole
    // cycles.
    const int n = AUDIO_RATE / 500;
    std::vector<float> burst(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2.0 * M_PI * (i + 0.5) / n);
        burst[size_t(i)] = float(0.5 * window * std::sin(2.0 * M_PI * 3000.0 * i / AUDIO_RATE));
    }
    return burst;
}

int64_t FindPattern(const std::vector<float>& signal, const std::vector<float>& pattern,
                    double minCorrelation) {
    const size_t n = pattern.size();
    if (n == 0 || signal.size() < n)
        return -1;
    double patternEnergy = 0.0;
    for (float p : pattern)
        patternEnergy += double(p) * p;
    // The energy of the window under the pattern is kept as a running sum: each further lag adds
    // the sample that enters and subtracts the one that leaves, instead of summing n squares
    // again.
    double windowEnergy = 0.0;
    for (size_t i = 0; i < n; ++i)
        windowEnergy += double(signal[i]) * signal[i];
    int64_t best = -1;
    double bestScore = minCorrelation;
    for (size_t lag = 0; lag + n <= signal.size(); ++lag) {
        if (lag > 0) {
            const double out = signal[lag - 1], in = signal[lag + n - 1];
            windowEnergy += in * in - out * out;
        }
        // A near-silent window is skipped: dividing by its tiny energy would make the score
        // meaningless, and rounding in the running sum may even leave it below zero.
        if (windowEnergy <= patternEnergy * 1e-6)
            continue;
        double dot = 0.0;
        for (size_t i = 0; i < n; ++i)
            dot += double(signal[lag + i]) * pattern[i];
        const double score = dot / std::sqrt(patternEnergy * windowEnergy);
        // A score must exceed minCorrelation to count, and of equal scores the earliest lag stays.
        if (score > bestScore) {
            bestScore = score;
            best = int64_t(lag);
        }
    }
    return best;
}

RoundTrip MeasureRoundTrip(const QString& output, const QString& input, int timeoutMs) {
    RoundTrip result;
    CAudioCapture capture(std::max(2.0, timeoutMs / 1000.0 + 1.0));
    if (!capture.Start(input) || !capture.WaitStarted(timeoutMs)) {
        result.error = capture.ErrorText().isEmpty() ? QString("audio input did not start")
                                                     : capture.ErrorText();
        return result;
    }
    // Let the stream settle before the reference point is taken.
    if (!capture.WaitForSamples(AUDIO_RATE / 5, timeoutMs)) {
        result.error = capture.ErrorText().isEmpty() ? QString("no audio from the input")
                                                     : capture.ErrorText();
        return result;
    }
    const std::vector<float> burst = RoundTripBurst();
    std::vector<float> played = burst;
    played.resize(burst.size() + AUDIO_RATE / 10, 0.0f);
    CAudioPlayer player;
    const int64_t start = capture.Written();
    if (!player.PlayBuffer(output, played) || !player.WaitFinished(timeoutMs)) {
        result.error =
            player.ErrorText().isEmpty() ? QString("the burst was not played") : player.ErrorText();
        return result;
    }
    // Everything played has reached the server's sink; give the input one more period.
    const int64_t end = capture.Written() + AUDIO_RATE / 5;
    if (!capture.WaitForSamples(end, timeoutMs)) {
        result.error = capture.ErrorText().isEmpty() ? QString("no audio from the input")
                                                     : capture.ErrorText();
        return result;
    }
    std::vector<float> recorded;
    capture.Read(start, end, recorded);
    capture.Stop();
    const int64_t lag = FindPattern(recorded, burst);
    if (lag < 0) {
        result.error = QString("the burst played to '%1' was not heard on '%2'")
                           .arg(player.DeviceId(), capture.DeviceId());
        return result;
    }
    result.found = true;
    result.frames = lag;
    // For example, 480 frames at 48 kHz give 10 ms.
    result.ms = 1000.0 * double(lag) / AUDIO_RATE;
    return result;
}
