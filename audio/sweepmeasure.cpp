#include "sweepmeasure.h"

#include "audiocapture.h"
#include "audioplayer.h"
#include "message.h"
#include "sweep.h"
#include "textfile.h"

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
// Repeats of the sweep compared with each other, at least and at most.
constexpr int kSweepRepeats = 2;
constexpr int kMostSweeps = 4;
// Two repeats whose levels lie this close (dB) are taken as undisturbed.
constexpr double kSweepsAgreeDb = 1.0;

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

namespace {

// One sweep's result on the grid of the measurement, before the repeats are combined.
struct SweepRun {
    FreqResponse response;
    double delayMs = 0.0;
    double strayDb = -1000.0;
    double strayMs = 0.0;
};

// The response of one recording: the impulse response, its gated part on the grid, and what
// lies outside the gate.
SweepRun AnalyseSweep(const SweepMeasureSettings& settings, const std::vector<float>& recorded,
                      const std::vector<float>& excitation) {
    const double fs = AUDIO_RATE;
    SweepRun run;
    const std::vector<double> impulse = ImpulseFromSweep(recorded, excitation);
    const double gateStart = DefaultGateStart(impulse, fs);
    run.delayMs = 1000.0 * (gateStart + kGatePrePeakSec);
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
            run.strayMs = k < n / 2 ? ms : ms - 1000.0 * double(n) / fs;
        }
    }
    if (stray > 0.0)
        run.strayDb = 20.0 * std::log10(stray / std::fabs(impulse[peak]));
    // The phase is read with the direct sound's arrival (the impulse's peak) as time 0.
    run.response = GatedResponse(impulse, fs, gateStart, settings.gateMs / 1000.0,
                                 LogFrequencyGrid(settings.f1, settings.f2, settings.perOctave),
                                 0.25, gateStart + kGatePrePeakSec);
    return run;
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
    // Plays the sweep once and records it; false with the reason in result when a stream
    // fails, the user cancels, or the recording is silent or clipped.
    const int64_t expected = int64_t(signal.size());
    const auto sweepOnce = [&](int done, int planned, std::vector<float>& recorded,
                               std::vector<float>& loopback) {
        const auto percent = [&](double part) {
            return 5 + int(90.0 * (double(done) + part) / double(planned));
        };
        CAudioPlayer player;
        const int64_t mark = capture.Written();
        if (!player.PlayBuffer(settings.output, signal) ||
            !player.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS)) {
            result.error = player.ErrorText();
            return false;
        }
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
        while (!player.WaitFinished(50)) {
            if (!going(true))
                return false;
            report(percent(0.9 * double(std::min<int64_t>(capture.Written() - mark, expected)) /
                           double(expected)));
        }
        const int64_t end = capture.Written() + int64_t(kTailSec * fs);
        while (!capture.WaitForSamples(end, 50))
            if (!going(false))
                return false;
        report(percent(0.95));
        if (!capture.Read(mark, end, recorded) ||
            (settings.reference && !capture.Read(mark, end, loopback, 1))) {
            result.error = Message(QEL_MESSAGE("Measure", "the recording was lost"));
            return false;
        }
        player.Stop();
        result.recordedPeakDb = std::max(result.recordedPeakDb, PeakDb(recorded));
        if (PeakDb(recorded) < kSilentDb) {
            result.error = Message(QEL_MESSAGE("Measure", "no sound was recorded from the audio "
                                                          "input '%1'"),
                                   {capture.DeviceId().toStdString()});
            return false;
        }
        if (PeakDb(recorded) >= kClippedDb) {
            result.error =
                Message(QEL_MESSAGE("Measure", "the recording clipped; lower the level"));
            return false;
        }
        if (settings.reference && PeakDb(loopback) < kSilentDb) {
            result.error = Message(QEL_MESSAGE("Measure", "the loopback channel stayed silent"));
            return false;
        }
        return true;
    };

    // The sweep is played until two repeats agree: a dropout anywhere in the sound's path (a
    // late buffer, a busy machine) or a noise in the room spoils a repeat without any error
    // from the audio streams, and shows as a difference between repeats.
    std::vector<SweepRun> runs;
    std::vector<FreqResponse> responses;
    ClosestRepeats closest;
    while (true) {
        std::vector<float> recorded, loopback;
        const int planned = std::max<int>(kSweepRepeats, int(runs.size()) + 1);
        if (!sweepOnce(int(runs.size()), planned, recorded, loopback))
            return result;
        runs.push_back(AnalyseSweep(settings, recorded, settings.reference ? loopback : signal));
        responses.push_back(runs.back().response);
        result.sweeps = int(runs.size());
        if (runs.size() < size_t(kSweepRepeats))
            continue;
        closest = FindClosestRepeats(responses);
        if (closest.difference.worstDb <= kSweepsAgreeDb)
            break;
        if (runs.size() >= size_t(kMostSweeps)) {
            result.error = Message(
                QEL_MESSAGE("Measure", "%1 sweeps disagree by %2 dB or more at %3 Hz: the "
                                       "sound was interrupted or the room is noisy"),
                {std::to_string(runs.size()), FormatFixed(closest.difference.worstDb, 1),
                 FormatFixed(closest.difference.atHz, 0)});
            return result;
        }
    }
    capture.Stop();
    const SweepRun& a = runs[closest.first];
    const SweepRun& b = runs[closest.second];
    result.repeatDifferenceDb = closest.difference.worstDb;
    result.delayMs = a.delayMs;
    if (a.strayDb >= b.strayDb) {
        result.strayDb = a.strayDb;
        result.strayMs = a.strayMs;
    } else {
        result.strayDb = b.strayDb;
        result.strayMs = b.strayMs;
    }
    FreqResponse response = MeanOfRepeats(a.response, b.response);
    if (settings.calibrated || settings.offsetDb != 0.0)
        ApplyCalibration(response, settings.cal, settings.offsetDb);
    result.response = std::move(response);
    report(100);
    return result;
}
