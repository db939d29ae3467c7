#include "sweepmeasure.h"

#include "audiocapture.h"
#include "audioplayer.h"
#include "message.h"
#include "sweep.h"

#include <algorithm>
#include <cmath>

namespace {

// Recording kept after the sweep has been heard: the room's decay and the input's latency.
constexpr double kTailSec = 0.5;
// Silence played before the sweep: a stream that has just started may stutter or have its
// latency set up, and that must not cut into the sweep's low end.
constexpr double kLeadSec = 0.5;
// A recording whose peak stays below this heard nothing.
constexpr double kSilentDb = -80.0;
// A recording that reaches this clipped.
constexpr double kClippedDb = -0.1;

QString Message(ModelMessage message, std::initializer_list<std::string> args = {}) {
    return QString::fromStdString(FormatMessage(message, args));
}

double PeakDb(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -1000.0;
}

} // namespace

SweepMeasureResult MeasureWithSweep(const SweepMeasureSettings& settings,
                                    const std::atomic<bool>* cancel,
                                    const std::function<void(int percent)>& progress) {
    SweepMeasureResult result;
    const auto cancelled = [cancel] { return cancel != nullptr && cancel->load(); };
    const auto report = [&progress](int percent) {
        if (progress)
            progress(percent);
    };
    const double fs = AUDIO_RATE;
    SweepParams sweep;
    // Half an octave beyond the range at either end, so that the fades and the regularisation
    // stay outside it.
    sweep.f1 = std::max(5.0, settings.f1 / std::sqrt(2.0));
    sweep.f2 = std::min(0.45 * fs, settings.f2 * std::sqrt(2.0));
    sweep.durationSec = settings.durationSec;
    sweep.sampleRate = fs;
    sweep.levelDb = settings.levelDb;
    std::vector<float> signal(size_t(kLeadSec * fs), 0.0f);
    const std::vector<float> swept = GenerateLogSweep(sweep);
    signal.insert(signal.end(), swept.begin(), swept.end());

    CAudioCapture capture(kLeadSec + settings.durationSec + kTailSec + 10.0);
    if (!capture.Start(settings.input, settings.reference) ||
        !capture.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS) ||
        !capture.WaitForSamples(1, AUDIO_START_GRACE_MS)) {
        result.error = capture.ErrorText();
        return result;
    }
    if (settings.reference && !capture.HasReference()) {
        result.error = Message(QEL_MESSAGE("Measure", "the audio input '%1' has no second "
                                                      "channel for the loopback"),
                               {capture.DeviceId().toStdString()});
        return result;
    }
    CAudioPlayer player;
    const int64_t mark = capture.Written();
    if (!player.PlayBuffer(settings.output, signal) ||
        !player.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS)) {
        result.error = player.ErrorText();
        return result;
    }
    report(5);
    // False, with the reason in result, once a stream has failed or the user has cancelled.
    const auto going = [&](bool playing) {
        if (playing && player.State() != AUDIO_RUNNING && player.State() != AUDIO_STARTING)
            result.error = player.ErrorText();
        else if (capture.State() != AUDIO_RUNNING)
            result.error = capture.ErrorText();
        else
            result.cancelled = cancelled();
        return result.error.isEmpty() && !result.cancelled;
    };
    const int64_t expected = int64_t(signal.size());
    while (!player.WaitFinished(50)) {
        if (!going(true))
            return result;
        report(5 + int(85 * std::min<int64_t>(capture.Written() - mark, expected) / expected));
    }
    const int64_t end = capture.Written() + int64_t(kTailSec * fs);
    while (!capture.WaitForSamples(end, 50))
        if (!going(false))
            return result;
    report(92);
    std::vector<float> recorded, loopback;
    if (!capture.Read(mark, end, recorded) ||
        (settings.reference && !capture.Read(mark, end, loopback, 1))) {
        result.error = Message(QEL_MESSAGE("Measure", "the recording was lost"));
        return result;
    }
    capture.Stop();
    player.Stop();
    result.recordedPeakDb = PeakDb(recorded);
    if (result.recordedPeakDb < kSilentDb) {
        result.error = Message(QEL_MESSAGE("Measure", "no sound was recorded from the audio input "
                                                      "'%1'"),
                               {capture.DeviceId().toStdString()});
        return result;
    }
    if (result.recordedPeakDb >= kClippedDb) {
        result.error = Message(QEL_MESSAGE("Measure", "the recording clipped; lower the level"));
        return result;
    }
    if (settings.reference && PeakDb(loopback) < kSilentDb) {
        result.error = Message(QEL_MESSAGE("Measure", "the loopback channel stayed silent"));
        return result;
    }
    const std::vector<double> impulse =
        ImpulseFromSweep(recorded, settings.reference ? loopback : signal);
    const double gateStart = DefaultGateStart(impulse, fs);
    result.delayMs = 1000.0 * (gateStart + kGatePrePeakSec);
    {
        const size_t n = impulse.size();
        const size_t peak = PeakIndex(impulse);
        const size_t before = size_t(kGatePrePeakSec * fs);
        const size_t after = size_t(settings.gateMs / 1000.0 * fs);
        double stray = 0.0;
        for (size_t k = after; k + before < n; ++k) {
            const size_t i = (peak + k) % n;
            if (std::fabs(impulse[i]) > stray) {
                stray = std::fabs(impulse[i]);
                const double ms = 1000.0 * double(k) / fs;
                result.strayMs = k < n / 2 ? ms : ms - 1000.0 * double(n) / fs;
            }
        }
        if (stray > 0.0)
            result.strayDb = 20.0 * std::log10(stray / std::fabs(impulse[peak]));
    }
    report(96);
    // The phase is read with the direct sound's arrival (the impulse's peak) as time 0.
    FreqResponse response =
        GatedResponse(impulse, fs, gateStart, settings.gateMs / 1000.0,
                      LogFrequencyGrid(settings.f1, settings.f2, settings.perOctave), 0.25,
                      gateStart + kGatePrePeakSec);
    if (settings.calibrated || settings.offsetDb != 0.0)
        ApplyCalibration(response, settings.cal, settings.offsetDb);
    result.response = std::move(response);
    report(100);
    return result;
}
