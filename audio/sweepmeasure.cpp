#include "sweepmeasure.h"

#include "audiocapture.h"
#include "audiodevices.h"
#include "audioplayer.h"
#include "sweep.h"
#include "textfile.h"

#include <algorithm>
#include <cmath>

namespace {

// Silence played before the first sweep: a stream that has just started may stutter or have its
// latency set up, and that must not cut into the sweep's low end.
constexpr double kLeadSec = 0.25;
// Recording kept beyond the last sweep's decay.
constexpr double kMarginSec = 0.1;
// Below this the input delivers digital silence: nothing is connected to it.
constexpr double kDeadDb = -140.0;
// A recording whose peak stays below this heard nothing.
constexpr double kSilentDb = -80.0;
// A recording that reaches this clipped.
constexpr double kClippedDb = -0.1;
// Sweeps played in one stream, and at most in all.
constexpr int kSweepsPerRound = 2;
constexpr int kMostSweeps = 4;
// Two repeats whose levels lie this close (dB) are taken as undisturbed.
constexpr double kSweepsAgreeDb = 1.0;

double PeakDb(const std::vector<float>& samples) {
    float peak = 0.0f;
    for (float v : samples)
        peak = std::max(peak, std::fabs(v));
    return peak > 0.0f ? 20.0 * std::log10(double(peak)) : -1000.0;
}

} // namespace

namespace {

// One round: the sweeps played in one stream, their recording (from the capture index mark on)
// and its impulse response against one sweep; with a loopback, the loopback's too.
struct Round {
    int64_t mark = 0;
    std::vector<float> recorded, loopback;
    std::vector<double> impulse, reference;
    std::vector<size_t> peaks, referencePeaks;
};

// Repeat k of a round.
struct SweepRepeat {
    const Round* round = nullptr;
    size_t k = 0;
    size_t Peak() const { return round->peaks[k]; }
    bool Last() const { return k + 1 == round->peaks.size(); }
};

// The response of one repeat gated to gateSec, its phase counted from the peak; with a
// loopback, divided by the loopback's response gated alike.
FreqResponse RepeatResponse(const SweepRepeat& r, double gateSec, const std::vector<double>& grid) {
    const double fs = AUDIO_RATE;
    const auto gated = [&](const std::vector<double>& impulse, size_t peak) {
        const double at = double(peak) / fs;
        return GatedResponse(impulse, fs, at - kGatePrePeakSec, gateSec, grid, 0.25, at);
    };
    FreqResponse response = gated(r.round->impulse, r.Peak());
    if (!r.round->reference.empty()) {
        const FreqResponse out = gated(r.round->reference, r.round->referencePeaks[r.k]);
        for (size_t i = 0; i < response.Size(); ++i)
            response.value[i] =
                std::abs(out.value[i]) > 0.0 ? response.value[i] / out.value[i] : Complex(0.0);
    }
    return response;
}

// The largest magnitude of a repeat's impulse response from the gate's end to where the next
// repeat's distortion may begin, relative to its peak (dB), and where it lies (ms after it).
void StrayOf(const SweepRepeat& r, double gateSec, size_t span, double& db, double& ms) {
    const std::vector<double>& h = r.round->impulse;
    const double fs = AUDIO_RATE;
    const size_t at = r.Peak();
    const double peak = std::fabs(h[at]);
    const size_t from = at + size_t(gateSec * fs);
    const size_t to = std::min(r.round->recorded.size(), at + span);
    double stray = 0.0;
    for (size_t i = from; i < to; ++i)
        if (std::fabs(h[i]) > stray) {
            stray = std::fabs(h[i]);
            ms = 1000.0 * double(i - at) / fs;
        }
    db = stray > 0.0 && peak > 0.0 ? 20.0 * std::log10(stray / peak) : -1000.0;
}

// The next frequency of grid above f (the lowest from which a curve holds when it is cut short
// up to f).
double NextAbove(const std::vector<double>& grid, double f) {
    for (double g : grid)
        if (g > f)
            return g;
    return grid.back();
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
    const std::vector<float> swept = GenerateLogSweep(sweep);
    const std::vector<double> grid = LogFrequencyGrid(settings.f1, settings.f2, settings.perOctave);

    // The gates tried, shortest first: the one asked for, or those a gate that follows the
    // response may take (twice as long each time). Each is checked against one twice as long.
    std::vector<double> gates;
    if (settings.gateMs > 0.0) {
        gates.push_back(settings.gateMs / 1000.0);
    } else {
        double gate = std::clamp(5.0 / settings.f1, kShortestAutoGateMs / 1000.0,
                                 kLongestAutoGateMs / 1000.0);
        for (; gate <= kLongestAutoGateMs / 1000.0 + 1e-9; gate *= 2.0)
            gates.push_back(gate);
    }
    const double longestCheck = 2.0 * gates.back();
    const size_t period = RepeatPeriod(sweep, longestCheck);
    const size_t lead = size_t(kLeadSec * fs);
    const std::vector<float> signal = RepeatSweep(swept, lead, period, kSweepsPerRound);
    const int64_t longestDelay = int64_t(kLongestPathDelaySec * fs);
    // What a round records beyond its last sweep's arrival: the sweep and the first gate's
    // check; the last repeat's recording grows when a longer gate is checked.
    const int64_t afterArrival =
        int64_t(swept.size()) + int64_t((2.0 * gates.front() + kMarginSec) * fs);

    CAudioCapture capture(kLeadSec + 2.0 * double(period) / fs + kLongestPathDelaySec +
                          longestCheck + 10.0);
    if (!capture.Start(settings.input, settings.reference) ||
        !capture.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS) ||
        !capture.WaitForSamples(1, AUDIO_START_GRACE_MS)) {
        result.error = capture.ErrorText();
        return result;
    }
    if (settings.reference && !capture.HasReference()) {
        result.error = AudioText(QEL_MESSAGE("Measure", "the audio input '%1' has no second "
                                                        "channel for the loopback"),
                                 {capture.DeviceId().toStdString()});
        return result;
    }
    const QString inputId = capture.DeviceId();
    const auto noSound = [&] {
        return AudioText(QEL_MESSAGE("Measure", "no sound was recorded from the audio input '%1'"),
                         {inputId.toStdString()});
    };

    // The rounds played, each recorded until its last sweep and the first gate's check are in.
    std::vector<std::unique_ptr<Round>> rounds;
    const auto playRound = [&](int done, Round& round) {
        const auto percent = [&](double part) {
            return 5 + int(90.0 * (double(done) + part * kSweepsPerRound) / double(kMostSweeps));
        };
        CAudioPlayer player;
        const int64_t mark = capture.Written();
        round.mark = mark;
        if (!player.PlayBuffer(settings.output, signal) ||
            !player.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS)) {
            result.error = player.ErrorText();
            return false;
        }
        // False, with the reason in result, once a stream has failed or the user has cancelled.
        const auto going = [&](bool playing) {
            if (playing && player.State() != AUDIO_RUNNING && player.State() != AUDIO_STARTING &&
                player.State() != AUDIO_FINISHED)
                result.error = player.ErrorText();
            else if (capture.State() != AUDIO_RUNNING)
                result.error = capture.ErrorText();
            else
                result.cancelled = cancelled();
            return result.error.isEmpty() && !result.cancelled;
        };
        // Until the first sweep's arrival is known, the recording runs for the longest delay;
        // once it has been heard, until the last sweep's decay is in.
        int64_t end =
            mark + int64_t(signal.size()) - int64_t(swept.size()) + longestDelay + afterArrival;
        const int64_t deadCheck = mark + int64_t(lead) + longestDelay;
        bool checkedDead = false;
        int64_t analysedAt = -1;
        while (capture.Written() < end) {
            capture.WaitForSamples(std::min(end, capture.Written() + AUDIO_RATE / 10), 100);
            if (!going(true))
                return false;
            const int64_t now = capture.Written();
            report(percent(std::min(1.0, double(now - mark) / double(end - mark))));
            if (!checkedDead && now >= deadCheck) {
                checkedDead = true;
                std::vector<float> heard;
                if (capture.Read(mark, now, heard) && PeakDb(heard) < kDeadDb) {
                    result.error = AudioText(
                        QEL_MESSAGE("Measure",
                                    "no sound was recorded from the audio input '%1' within "
                                    "%2 s: nothing plays into it, or the sound's path delays "
                                    "it by more than the %3 s a measurement waits for"),
                        {inputId.toStdString(), FormatFixed(double(now - mark) / fs, 1),
                         FormatFixed(kLongestPathDelaySec, 1)});
                    return false;
                }
            }
            // Every half second once the first sweep can have passed: where does it arrive?
            if (now - mark < int64_t(lead + swept.size()) ||
                (analysedAt >= 0 && now - analysedAt < AUDIO_RATE / 2))
                continue;
            analysedAt = now;
            std::vector<float> sofar;
            if (!capture.Read(mark, now, sofar) || PeakDb(sofar) < kSilentDb)
                continue;
            const std::vector<double> impulse = ImpulseFromSweep(sofar, swept);
            const std::vector<size_t> peaks = FindRepeatPeaks(impulse, period, 1, sofar.size());
            if (peaks.empty() || peaks[0] < lead)
                continue;
            // The last sweep arrives a period after the first for each further one.
            end = std::min(end, mark + int64_t(peaks[0]) + int64_t(period) * (kSweepsPerRound - 1) +
                                    afterArrival);
        }
        player.Stop();
        if (!capture.Read(mark, end, round.recorded) ||
            (settings.reference && !capture.Read(mark, end, round.loopback, 1))) {
            result.error = AudioText(QEL_MESSAGE("Measure", "the recording was lost"));
            return false;
        }
        result.recordedPeakDb = std::max(result.recordedPeakDb, PeakDb(round.recorded));
        if (PeakDb(round.recorded) < kSilentDb) {
            result.error = noSound();
            return false;
        }
        if (PeakDb(round.recorded) >= kClippedDb) {
            result.error =
                AudioText(QEL_MESSAGE("Measure", "the recording clipped; lower the level"));
            return false;
        }
        if (settings.reference && PeakDb(round.loopback) < kSilentDb) {
            result.error = AudioText(QEL_MESSAGE("Measure", "the loopback channel stayed silent"));
            return false;
        }
        round.impulse = ImpulseFromSweep(round.recorded, swept);
        round.peaks =
            FindRepeatPeaks(round.impulse, period, kSweepsPerRound, round.recorded.size());
        if (settings.reference) {
            round.reference = ImpulseFromSweep(round.loopback, swept);
            round.referencePeaks =
                FindRepeatPeaks(round.reference, period, kSweepsPerRound, round.loopback.size());
        }
        const size_t arrival = round.peaks.empty() ? 0 : round.peaks[0];
        const double delaySec = (double(arrival) - double(lead)) / fs;
        if (round.peaks.size() < size_t(kSweepsPerRound) || delaySec > kLongestPathDelaySec) {
            result.error = AudioText(
                QEL_MESSAGE("Measure", "the sound took %1 s from the audio output to the input, "
                                       "longer than the %2 s a measurement waits for"),
                {FormatFixed(std::max(delaySec, kLongestPathDelaySec), 2),
                 FormatFixed(kLongestPathDelaySec, 1)});
            return false;
        }
        if (settings.reference && round.referencePeaks.size() < size_t(kSweepsPerRound)) {
            result.error = AudioText(QEL_MESSAGE("Measure", "the loopback channel stayed silent"));
            return false;
        }
        const size_t referenceArrival = settings.reference ? round.referencePeaks[0] : lead;
        result.delayMs = 1000.0 * (double(arrival) - double(referenceArrival)) / fs;
        return true;
    };

    // The sweep is played until two repeats agree: a dropout anywhere in the sound's path (a
    // late buffer, a busy machine) or a noise in the room spoils a repeat without any error
    // from the audio streams, and shows as a difference between repeats.
    std::vector<SweepRepeat> repeats;
    std::vector<FreqResponse> responses;
    ClosestRepeats closest;
    while (true) {
        rounds.push_back(std::make_unique<Round>());
        Round& round = *rounds.back();
        if (!playRound(int(repeats.size()), round))
            return result;
        for (int k = 0; k < kSweepsPerRound; ++k) {
            SweepRepeat r;
            r.round = &round;
            r.k = size_t(k);
            repeats.push_back(r);
            responses.push_back(RepeatResponse(r, gates.front(), grid));
        }
        result.sweeps = int(repeats.size());
        closest = FindClosestRepeats(responses);
        if (closest.difference.worstDb <= kSweepsAgreeDb)
            break;
        if (repeats.size() >= size_t(kMostSweeps)) {
            result.error = AudioText(
                QEL_MESSAGE("Measure", "%1 sweeps disagree by %2 dB or more at %3 Hz: the "
                                       "sound was interrupted or the room is noisy"),
                {std::to_string(repeats.size()), FormatFixed(closest.difference.worstDb, 1),
                 FormatFixed(closest.difference.atHz, 0)});
            return result;
        }
    }
    const SweepRepeat& a = repeats[closest.first];
    const SweepRepeat& b = repeats[closest.second];
    result.repeatDifferenceDb = closest.difference.worstDb;

    // How long after its peak a repeat's impulse response is known free of the next repeat: to
    // the next one's distortion for all but the last repeat of a round; for the last one of the
    // round still recording, as long as the recording is let grow.
    const double between =
        double(period) / fs - SweepTimeAt(sweep, sweep.f1 * kKeptOutHarmonic) - 0.020;
    Round& newest = *rounds.back();
    const auto known = [&](const SweepRepeat& r, double wanted) {
        if (!r.Last())
            return between;
        if (r.round == &newest) {
            const int64_t need =
                int64_t(r.Peak()) + int64_t(swept.size()) + int64_t((wanted + kMarginSec) * fs);
            if (int64_t(newest.recorded.size()) < need) {
                const int64_t end = newest.mark + need;
                while (!capture.WaitForSamples(end, 100)) {
                    if (capture.State() != AUDIO_RUNNING || cancelled())
                        return 0.0;
                }
                std::vector<float> recorded, loopback;
                if (capture.Read(newest.mark, end, recorded) &&
                    (!settings.reference || capture.Read(newest.mark, end, loopback, 1))) {
                    newest.recorded = std::move(recorded);
                    newest.impulse = ImpulseFromSweep(newest.recorded, swept);
                    if (settings.reference) {
                        newest.loopback = std::move(loopback);
                        newest.reference = ImpulseFromSweep(newest.loopback, swept);
                    }
                }
            }
        }
        return double(int64_t(r.round->recorded.size()) - int64_t(swept.size()) -
                      int64_t(r.Peak())) /
                   fs -
               kMarginSec;
    };

    // The shortest gate that holds the response: where the response still rings at its end,
    // a gate twice as long shows more of it.
    const auto meanAt = [&](double gate) {
        return MeanOfRepeats(RepeatResponse(a, gate, grid), RepeatResponse(b, gate, grid));
    };
    FreqResponse response;
    for (double gate : gates) {
        const double check = std::min({2.0 * gate, known(a, 2.0 * gate), known(b, 2.0 * gate)});
        if (!response.value.empty() && check < 1.5 * gate)
            break; // too little is known to judge a longer gate
        response = meanAt(gate);
        result.gateMs = 1000.0 * gate;
        const double cutShort = check > gate
                                    ? HighestDisagreement(response, meanAt(check), kGateToleranceDb,
                                                          kGateCheckPeriods / gate)
                                    : 0.0;
        result.holdsAboveHz = cutShort > 0.0 ? NextAbove(grid, cutShort) : 0.0;
        if (cutShort == 0.0)
            break;
    }
    capture.Stop();
    if (cancelled()) {
        result.cancelled = true;
        return result;
    }
    const size_t strayEnd =
        period - size_t((SweepTimeAt(sweep, sweep.f1 * kKeptOutHarmonic) + 0.010) * fs);
    for (const SweepRepeat* r : {&a, &b}) {
        double db = -1000.0, ms = 0.0;
        StrayOf(*r, result.gateMs / 1000.0, strayEnd, db, ms);
        if (db > result.strayDb) {
            result.strayDb = db;
            result.strayMs = ms;
        }
    }
    if (IsUnchangedSignal(response)) {
        result.error = AudioText(
            QEL_MESSAGE("Measure", "the audio input '%1' recorded the sweep itself, unchanged: "
                                   "no speaker is in the path from the audio output '%2'"),
            {inputId.toStdString(),
             settings.output.isEmpty() ? std::string("(default)") : settings.output.toStdString()});
        return result;
    }
    if (settings.calibrated || settings.offsetDb != 0.0)
        ApplyCalibration(response, settings.cal, settings.offsetDb);
    result.response = std::move(response);
    report(100);
    return result;
}
