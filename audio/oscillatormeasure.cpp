#include "oscillatormeasure.h"

#include "audiocapture.h"
#include "audiodevices.h"
#include "textfile.h"

#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {

// What is left besides the tone and its harmonics lies this far below a settled tone.
constexpr double kCleanDb = 10.0;
// Sub-blocks of a settled stretch agree within this, widened by this many times the spread the
// noise gives their levels.
constexpr double kSettleToleranceDb = 0.2;
constexpr double kSettleNoiseAllowance = 3.5;
// The probe tone lies nearest this frequency: one that any speaker plays and any microphone
// hears.
constexpr double kProbeHz = 1000.0;
// A listener's wait in time exceeds its wait in samples by this much before the input counts
// as delivering nothing (the capture's news comes every few tens of milliseconds).
constexpr int kGuardSlackMs = 300;
// What a tone's dwell allows for: the speaker's change from one tone to the next, a little to
// spare, and the time the next step's frame takes on the line (at least one frame at 9600 baud),
// during which the tone still sounds.
constexpr double kToneChangeMs = 5.0;
constexpr double kDwellSpareMs = 10.0;
constexpr double kNextFrameMs = 10.0;

} // namespace

const char* PointProblem(const MeasuredPoint& point) {
    if (!point.tone.signalPresent)
        return "below the noise";
    if (!point.settled)
        return "not steady";
    return nullptr;
}

PointNext NextForPoint(const MeasuredPoint& point, int retries) {
    if (PointProblem(point) == nullptr)
        return POINT_KEEP;
    return point.tries <= retries ? POINT_TRY_AGAIN : POINT_GIVE_UP;
}

int TryScale(int tries) {
    return 1 << std::clamp(tries - 1, 0, 4);
}

OscillatorVerdict JudgePoints(const std::vector<MeasuredPoint>& points, bool partial) {
    OscillatorVerdict v;
    for (size_t i = 0; i < points.size(); ++i)
        if (PointProblem(points[i]) != nullptr)
            v.failed.push_back(i);
    const size_t good = points.size() - v.failed.size();
    v.ok = !points.empty() && (v.failed.empty() || (partial && good >= 2));
    return v;
}

CToneListener::CToneListener(double freq, int64_t start, int timeoutMs, int scale)
    : m_freq(freq), m_start(start) {
    const double fs = AUDIO_RATE;
    // At least 20 ms and two periods: whole enough for the level (the fit is exact over any
    // whole number of periods), short enough for 60 points within seconds; the settling is
    // judged in blocks of the same kind, at least 10 ms. A later try listens longer, so that
    // noise averages out.
    m_window = scale * std::max<int64_t>(int64_t(0.02 * fs), int64_t(std::ceil(2 * fs / freq)));
    m_block = scale * std::max<int64_t>(int64_t(0.01 * fs), int64_t(std::ceil(2 * fs / freq)));
    m_limit = start + int64_t(double(scale) * timeoutMs * fs / 1000.0);
    m_need = std::min(start + m_block + 2 * m_window, m_limit);
}

CToneListener::Result CToneListener::Listen(const CAudioCapture& capture, MeasuredPoint& out) {
    const AudioState state = capture.State();
    if (state != AUDIO_RUNNING && state != AUDIO_STARTING)
        return FAILED;
    const int64_t written = std::min(capture.Written(), m_limit);
    if (written < m_need)
        return LISTENING;
    if (!capture.Read(m_start, written, m_samples))
        return FAILED;
    out.freq = m_freq;
    const size_t window = size_t(m_window);
    const size_t block = size_t(m_block);
    while (m_from < m_samples.size()) {
        const std::optional<size_t> settled = FindToneSettled(
            m_samples.data() + m_from, m_samples.size() - m_from, m_freq, double(AUDIO_RATE),
            kSettleToleranceDb, block, 3, kSettleNoiseAllowance);
        if (!settled || m_samples.size() - m_from - *settled < block + window)
            break;
        if (m_arrivedAt < 0)
            m_arrivedAt = m_start + int64_t(m_from + *settled);
        const size_t at = m_from + *settled + block;
        const ToneMeasurement t =
            MeasureTone(m_samples.data() + at, window, m_freq, double(AUDIO_RATE));
        if (t.levelDb - t.residualDb >= kCleanDb) {
            out.tone = t;
            out.settled = true;
            m_settledAt = m_start + int64_t(m_from + *settled);
            return HEARD;
        }
        m_from += *settled + window / 4;
    }
    if (written >= m_limit) {
        out.tone = MeasureTone(m_samples.data() + m_samples.size() - window, window, m_freq,
                               double(AUDIO_RATE));
        out.settled = false;
        return HEARD;
    }
    m_need = std::min(written + m_window / 4, m_limit);
    return LISTENING;
}

void CToneListener::Cut(int64_t end) {
    m_limit = std::max(std::min(m_limit, end), m_start + m_block + 2 * m_window);
    m_need = std::min(m_need, m_limit);
}

COscillatorMeasure::COscillatorMeasure(CAudioCapture& capture,
                                       const OscillatorMeasureSettings& settings, StepFunction step,
                                       QObject* parent)
    : QObject(parent), m_capture(capture), m_settings(settings), m_step(std::move(step)),
      m_freqs(Frequencies(settings)) {
    qRegisterMetaType<MeasuredPoint>();
    // The probe first, then the points in order.
    if (!m_freqs.empty()) {
        size_t probe = 0;
        if (!settings.inOrder) {
            const double hz = ProbeFrequency(m_freqs);
            probe = size_t(std::find(m_freqs.begin(), m_freqs.end(), hz) - m_freqs.begin());
        }
        m_order.push_back(probe);
        for (size_t i = 0; i < m_freqs.size(); ++i)
            if (i != probe)
                m_order.push_back(i);
    }
    connect(&m_capture, &CAudioCapture::Recorded, this, &COscillatorMeasure::OnRecorded,
            Qt::QueuedConnection);
    connect(&m_capture, &CAudioCapture::Failed, this, &COscillatorMeasure::OnCaptureFailed,
            Qt::QueuedConnection);
    m_guard.setSingleShot(true);
    connect(&m_guard, &QTimer::timeout, this, &COscillatorMeasure::OnGuard);
    // A dwell that ends early would cut the tone short.
    m_dwell.setSingleShot(true);
    m_dwell.setTimerType(Qt::PreciseTimer);
    connect(&m_dwell, &QTimer::timeout, this, &COscillatorMeasure::OnDwelt);
}

std::vector<double> COscillatorMeasure::Frequencies(const OscillatorMeasureSettings& settings) {
    std::vector<double> freqs;
    for (double f : settings.frequencies.empty()
                        ? LogFrequencyGrid(settings.f1, settings.f2, settings.perOctave)
                        : settings.frequencies) {
        // The speaker takes whole hertz.
        const double hz = std::round(f);
        if (settings.inOrder || freqs.empty() || hz > freqs.back())
            freqs.push_back(hz);
    }
    return freqs;
}

double COscillatorMeasure::ProbeFrequency(const std::vector<double>& freqs) {
    double best = freqs.empty() ? kProbeHz : freqs.front();
    for (double f : freqs)
        if (std::abs(std::log(f / kProbeHz)) < std::abs(std::log(best / kProbeHz)))
            best = f;
    return best;
}

int COscillatorMeasure::ToneDwellMs(double freq) {
    // A listener finds a tone settled over three blocks, the first of them whole: so up to four
    // blocks from the tone's arrival. Add the speaker's change of tone and a little to spare;
    // the tone sounds on meanwhile for the time the next step's frame takes on the line.
    const double blockMs = std::max(10.0, 2000.0 / freq);
    return int(std::ceil(kToneChangeMs + 4.0 * blockMs + kDwellSpareMs - kNextFrameMs));
}

FreqResponse COscillatorMeasure::Response(const std::vector<MeasuredPoint>& points,
                                          const OscillatorMeasureSettings& settings) {
    FreqResponse result;
    for (const MeasuredPoint& p : points) {
        if (PointProblem(p) != nullptr)
            continue;
        result.freq.push_back(p.freq);
        result.value.push_back(FromLevelPhase(p.tone.levelDb, 0.0));
    }
    const std::vector<double> db = LevelsDb(result);
    const std::vector<double> phase = MinimumPhaseDeg(result.freq, db);
    for (size_t i = 0; i < result.Size(); ++i)
        result.value[i] = FromLevelPhase(db[i], phase[i]);
    if (settings.calibrated || settings.offsetDb != 0.0)
        ApplyCalibration(result, settings.cal, settings.offsetDb);
    return result;
}

double COscillatorMeasure::PathDelayMs() const {
    return m_delay < 0 ? -1.0 : 1000.0 * double(m_delay) / AUDIO_RATE;
}

int64_t COscillatorMeasure::Margin() const {
    // The delay wanders with the audio buffers.
    return int64_t(0.02 * AUDIO_RATE) + std::max<int64_t>(0, m_delay) / 10;
}

void COscillatorMeasure::Start() {
    if (Running())
        return;
    m_leftOut.clear();
    m_result = FreqResponse();
    m_error.clear();
    m_cancel = false;
    m_outcome = MEASURE_OK;
    m_inFlight = m_offSent = m_heldBack = m_oscillatorOff = m_awaitingSamples = false;
    m_asked = m_sent = m_heard = 0;
    m_askedAt.assign(m_order.size(), 0);
    m_ackAt.assign(m_order.size(), 0);
    m_chainFrom = 0;
    m_lastHz = m_prevHz = 0.0;
    m_retry.clear();
    m_retryAt = 0;
    m_tries = 1;
    m_delay = -1;
    m_listener.reset();
    m_points.assign(m_freqs.size(), MeasuredPoint());
    for (size_t i = 0; i < m_freqs.size(); ++i) {
        m_points[i].freq = m_freqs[i];
        m_points[i].tries = 0;
    }
    if (m_capture.State() != AUDIO_RUNNING || m_freqs.empty()) {
        m_outcome = MEASURE_INPUT_FAILED;
        m_error = m_capture.ErrorText();
        m_phase = DONE;
        QMetaObject::invokeMethod(
            this, [this] { emit Finished(m_outcome); }, Qt::QueuedConnection);
        return;
    }
    m_phase = OVERLAPPING;
    // The probe's delay is counted in recorded samples: it is asked for once the recording
    // runs (an input that has not delivered yet would hear it as already there).
    if (m_capture.Written() > 0) {
        AskNext();
        return;
    }
    m_awaitingSamples = true;
    m_guardWritten = 0;
    m_guard.start(m_settings.arrivalTimeoutMs + kGuardSlackMs);
}

void COscillatorMeasure::Cancel() {
    if (!Running() || m_cancel)
        return;
    m_cancel = true;
    // While a step waits for the speaker, its answer switches the oscillator off.
    if (!m_inFlight)
        SwitchOff(MEASURE_CANCELLED, QString());
}

void COscillatorMeasure::Request(const Step& step) {
    m_inFlight = true;
    m_offSent = step.off;
    m_step(step);
}

void COscillatorMeasure::SendTone(size_t point, bool first) {
    Step step;
    step.first = first;
    step.hz = int(m_freqs[point]);
    step.levelDb = std::round(m_settings.levelDb);
    step.point = int(point);
    m_prevHz = m_lastHz;
    m_lastHz = m_freqs[point];
    Request(step);
}

void COscillatorMeasure::AskNext() {
    const size_t pos = m_asked++;
    m_askedAt[pos] = m_capture.Written();
    // The listener in hand may be for the tone before: it ends where this one begins.
    if (m_listener && m_listeningPos + 1 == pos && m_delay >= 0)
        m_listener->Cut(m_askedAt[pos] + m_delay + 2 * Margin());
    SendTone(m_order[pos], pos == 0);
}

void COscillatorMeasure::OnDwelt() {
    if (m_phase != OVERLAPPING || m_inFlight || m_cancel)
        return;
    // The last tone has sounded long enough: the oscillator goes off while the listener
    // catches up (a point tried again switches it on again).
    if (m_asked >= m_order.size()) {
        if (m_sent == m_asked && m_heard < m_sent)
            SendOff();
        return;
    }
    // Two tones of one frequency differ in level alone: the next waits until this one is heard.
    if (m_freqs[m_order[m_asked]] == m_freqs[m_order[m_asked - 1]] && m_heard < m_asked) {
        m_heldBack = true;
        return;
    }
    m_heldBack = false;
    AskNext();
}

void COscillatorMeasure::StepDone(bool acknowledged) {
    if (!m_inFlight)
        return;
    m_inFlight = false;
    if (m_phase == SWITCHING_OFF) {
        if (m_offSent)
            Finish();
        else
            SendOff();
        return;
    }
    if (m_cancel) {
        SwitchOff(MEASURE_CANCELLED, QString());
        return;
    }
    if (!acknowledged && m_offSent) {
        SwitchOff(
            MEASURE_SPEAKER_FAILED,
            AudioText(QEL_MESSAGE("Measure", "the speaker did not switch the oscillator off")));
        return;
    }
    if (!acknowledged) {
        SwitchOff(
            MEASURE_SPEAKER_FAILED,
            AudioText(QEL_MESSAGE("Measure", "the speaker did not take the oscillator at %1 Hz"),
                      {std::to_string(int(m_lastHz))}));
        return;
    }
    if (m_offSent) {
        m_oscillatorOff = true;
        return;
    }
    m_oscillatorOff = false;
    if (m_phase == OVERLAPPING) {
        const size_t pos = m_sent++;
        m_ackAt[pos] = m_capture.Written();
        // The probe sounds until it is heard: the recording may not even have begun yet.
        if (pos > 0) {
            // A tone after one of its own frequency is listened for only from the path's
            // delay and a margin on: it sounds that much longer.
            int dwellMs = ToneDwellMs(m_freqs[m_order[pos]]);
            if (m_freqs[m_order[pos]] == m_freqs[m_order[pos - 1]])
                dwellMs += int(2000 * Margin() / AUDIO_RATE);
            m_dwell.start(dwellMs);
        }
    } else {
        m_retryAckAt = m_capture.Written();
    }
    if (!m_listener)
        StartListener();
    OnRecorded();
}

void COscillatorMeasure::StartListener() {
    int64_t start = 0;
    int timeoutMs = m_settings.settleTimeoutMs;
    int scale = 1;
    size_t point = 0;
    if (m_phase == OVERLAPPING) {
        if (m_heard >= m_sent)
            return;
        const size_t pos = m_heard;
        point = m_order[pos];
        if (pos == 0) {
            // The probe: from the moment it was asked for, as long as a path may take.
            start = m_askedAt[0];
            timeoutMs = std::max(m_settings.arrivalTimeoutMs, m_settings.settleTimeoutMs);
        } else {
            // After the tone before it, and not before the path's delay has passed: until then
            // the recording holds earlier tones (a little of it is kept, as the delay wanders).
            start = std::max(m_chainFrom, m_ackAt[pos] + m_delay - Margin());
            if (m_freqs[point] == m_freqs[m_order[pos - 1]])
                start = std::max(start, m_ackAt[pos] + m_delay + Margin());
        }
        m_listeningPos = pos;
    } else if (m_phase == RETRYING) {
        point = m_retry[m_retryAt];
        scale = TryScale(m_tries);
        // The tone before it may have been of this frequency: then none of it may be kept.
        const int64_t margin = m_prevHz == m_freqs[point] ? Margin() : -Margin();
        start = std::max(m_retryAckAt, m_retryAckAt + m_delay + margin);
        m_listeningPos = m_order.size();
    } else {
        return;
    }
    m_listening = point;
    m_listener = std::make_unique<CToneListener>(m_freqs[point], start, timeoutMs, scale);
    if (m_phase == OVERLAPPING && m_listeningPos > 0 && m_listeningPos + 1 < m_asked)
        m_listener->Cut(m_askedAt[m_listeningPos + 1] + m_delay + 2 * Margin());
    // The samples may stop coming without the capture noticing yet: the wait is bounded in
    // time as well.
    const int64_t pending = std::max<int64_t>(0, start - m_capture.Written());
    m_guardWritten = m_capture.Written();
    m_guard.start(int(1000 * pending / AUDIO_RATE) + scale * timeoutMs + kGuardSlackMs);
}

void COscillatorMeasure::OnGuard() {
    if (m_awaitingSamples) {
        OnRecorded();
        if (m_awaitingSamples)
            SwitchOff(MEASURE_INPUT_FAILED,
                      AudioText(QEL_MESSAGE("Measure", "the audio input '%1' delivers no sound"),
                                {m_capture.DeviceId().toStdString()}));
        return;
    }
    if (!m_listener)
        return;
    OnRecorded(); // what has come may settle it
    if (!m_listener || m_guard.isActive())
        return;
    const std::string device = m_capture.DeviceId().toStdString();
    // Samples that come, but too slowly to be heard in time, are as good as none; the probe
    // then simply heard nothing.
    if (m_phase == OVERLAPPING && m_listeningPos == 0 && m_capture.Written() > m_guardWritten)
        SwitchOff(MEASURE_NOTHING_HEARD,
                  AudioText(QEL_MESSAGE("Measure", "no tone was heard from the audio input '%1'"),
                            {device}));
    else
        SwitchOff(
            MEASURE_INPUT_FAILED,
            AudioText(QEL_MESSAGE("Measure", "the audio input '%1' delivers no sound"), {device}));
}

void COscillatorMeasure::OnRecorded() {
    if (m_awaitingSamples && m_phase == OVERLAPPING && m_capture.Written() > 0) {
        m_awaitingSamples = false;
        m_guard.stop();
        AskNext();
        return;
    }
    while (m_listener && (m_phase == OVERLAPPING || m_phase == RETRYING)) {
        MeasuredPoint point;
        point.tries = m_phase == RETRYING ? m_tries : 1;
        switch (m_listener->Listen(m_capture, point)) {
        case CToneListener::LISTENING:
            return;
        case CToneListener::FAILED:
            OnCaptureFailed();
            return;
        case CToneListener::HEARD:
            break;
        }
        m_guard.stop();
        const int64_t settledAt = m_listener->SettledAt();
        const int64_t arrivedAt = m_listener->ArrivedAt();
        const int64_t block = m_listener->Block();
        m_listener.reset();
        if (m_phase == RETRYING) {
            OnRetried(point);
            return;
        }
        if (m_listeningPos == 0) {
            if (!point.tone.signalPresent) {
                SwitchOff(
                    MEASURE_NOTHING_HEARD,
                    AudioText(QEL_MESSAGE("Measure", "no tone was heard from the audio input '%1'"),
                              {m_capture.DeviceId().toStdString()}));
                return;
            }
            // The input hears: a probe that did not settle (a noisy room) still gives the delay
            // where it first stood steady, if anywhere; the points will tell the rest.
            const int64_t arrived = settledAt >= 0 ? settledAt : arrivedAt;
            m_delay = arrived >= 0 ? std::max<int64_t>(0, arrived - m_ackAt[0]) : 0;
        }
        if (settledAt >= 0)
            m_chainFrom = settledAt + block;
        ++m_heard;
        if (!OnFirstTry(point))
            return;
        if (m_heldBack || (m_heard == 1 && m_asked == 1 && m_order.size() > 1))
            OnDwelt();
        if (m_heard == m_order.size()) {
            if (m_retry.empty()) {
                SwitchOff(MEASURE_OK, QString());
                return;
            }
            m_phase = RETRYING;
            m_retryAt = 0;
            m_tries = 2;
            SendTone(m_retry.front(), m_oscillatorOff);
            return;
        }
        StartListener();
    }
}

bool COscillatorMeasure::OnFirstTry(const MeasuredPoint& point) {
    const size_t index = m_listening;
    m_points[index] = point;
    switch (NextForPoint(point, std::clamp(m_settings.retries, 0, 4))) {
    case POINT_TRY_AGAIN:
        m_retry.push_back(index);
        emit PointRetried(int(index), int(m_freqs.size()), point);
        return !m_cancel || (SwitchOff(MEASURE_CANCELLED, QString()), false);
    case POINT_GIVE_UP:
        return GiveUp(index);
    case POINT_KEEP:
        emit PointMeasured(int(index), int(m_freqs.size()), point);
        return !m_cancel || (SwitchOff(MEASURE_CANCELLED, QString()), false);
    }
    return true;
}

bool COscillatorMeasure::GiveUp(size_t index) {
    const MeasuredPoint& point = m_points[index];
    if (m_settings.partial)
        m_leftOut.push_back(point);
    emit PointMeasured(int(index), int(m_freqs.size()), point);
    if (!m_settings.partial) {
        SwitchOff(MEASURE_POINTS_FAILED, FailedPointsText({point}, point.tries));
        return false;
    }
    if (m_cancel) {
        SwitchOff(MEASURE_CANCELLED, QString());
        return false;
    }
    return true;
}

void COscillatorMeasure::OnRetried(const MeasuredPoint& point) {
    const size_t index = m_listening;
    m_points[index] = point;
    switch (NextForPoint(point, std::clamp(m_settings.retries, 0, 4))) {
    case POINT_TRY_AGAIN:
        emit PointRetried(int(index), int(m_freqs.size()), point);
        if (m_cancel) {
            SwitchOff(MEASURE_CANCELLED, QString());
            return;
        }
        ++m_tries;
        SendTone(index, m_oscillatorOff);
        return;
    case POINT_GIVE_UP:
        if (!GiveUp(index))
            return;
        break;
    case POINT_KEEP:
        emit PointMeasured(int(index), int(m_freqs.size()), point);
        if (m_cancel) {
            SwitchOff(MEASURE_CANCELLED, QString());
            return;
        }
        break;
    }
    if (++m_retryAt < m_retry.size()) {
        m_tries = 2;
        SendTone(m_retry[m_retryAt], m_oscillatorOff);
        return;
    }
    SwitchOff(MEASURE_OK, QString());
}

void COscillatorMeasure::OnCaptureFailed() {
    if (m_phase != OVERLAPPING && m_phase != RETRYING)
        return;
    SwitchOff(MEASURE_INPUT_FAILED, m_capture.ErrorText());
}

void COscillatorMeasure::SwitchOff(int outcome, const QString& error) {
    if (m_phase == SWITCHING_OFF || m_phase == DONE || m_phase == IDLE)
        return;
    m_outcome = outcome;
    m_error = error;
    if (m_outcome == MEASURE_INPUT_FAILED && m_error.isEmpty())
        m_error = m_capture.ErrorText();
    m_guard.stop();
    m_dwell.stop();
    m_listener.reset();
    m_awaitingSamples = false;
    m_phase = SWITCHING_OFF;
    // A step in flight ends first; its answer then switches the oscillator off.
    if (m_inFlight)
        return;
    if (m_oscillatorOff)
        QMetaObject::invokeMethod(this, &COscillatorMeasure::Finish, Qt::QueuedConnection);
    else
        SendOff();
}

void COscillatorMeasure::SendOff() {
    Step off;
    off.off = true;
    Request(off);
}

void COscillatorMeasure::Finish() {
    if (m_outcome == MEASURE_OK)
        BuildResult();
    m_phase = DONE;
    emit Finished(m_outcome);
}

QString COscillatorMeasure::FailedPointsText(const std::vector<MeasuredPoint>& points,
                                             int tries) const {
    return AudioText(QEL_MESSAGE("Measure", "no steady tone above the noise at %1 after %2 tries"),
                     {PointNames(points).toStdString(), std::to_string(tries)});
}

void COscillatorMeasure::BuildResult() {
    const OscillatorVerdict verdict = JudgePoints(m_points, m_settings.partial);
    if (!verdict.ok) {
        std::vector<MeasuredPoint> failed;
        for (size_t i : verdict.failed)
            failed.push_back(m_points[i]);
        m_outcome = MEASURE_POINTS_FAILED;
        m_error = FailedPointsText(failed, 1 + std::clamp(m_settings.retries, 0, 4));
        return;
    }
    if (!m_settings.inOrder)
        m_result = Response(m_points, m_settings);
}

QString PointNames(const std::vector<MeasuredPoint>& points) {
    QStringList names;
    for (const MeasuredPoint& p : points) {
        const std::string hz = FormatGeneral(p.freq, 6);
        names << (!p.tone.signalPresent
                      ? AudioText(QEL_MESSAGE("Measure", "%1 Hz (below the noise)"), {hz})
                      : AudioText(QEL_MESSAGE("Measure", "%1 Hz (not steady)"), {hz}));
    }
    return names.join(QStringLiteral(", "));
}
