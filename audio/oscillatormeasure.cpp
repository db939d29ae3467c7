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

COscillatorMeasure::COscillatorMeasure(CAudioCapture& capture,
                                       const OscillatorMeasureSettings& settings, StepFunction step,
                                       QObject* parent)
    : QObject(parent), m_capture(capture), m_settings(settings), m_step(std::move(step)),
      m_freqs(Frequencies(settings)) {
    qRegisterMetaType<MeasuredPoint>();
    connect(&m_capture, &CAudioCapture::Recorded, this, &COscillatorMeasure::OnRecorded,
            Qt::QueuedConnection);
    connect(&m_capture, &CAudioCapture::Failed, this, &COscillatorMeasure::OnCaptureFailed,
            Qt::QueuedConnection);
    m_guard.setSingleShot(true);
    connect(&m_guard, &QTimer::timeout, this, &COscillatorMeasure::OnGuard);
}

std::vector<double> COscillatorMeasure::Frequencies(const OscillatorMeasureSettings& settings) {
    std::vector<double> freqs;
    for (double f : settings.frequencies.empty()
                        ? LogFrequencyGrid(settings.f1, settings.f2, settings.perOctave)
                        : settings.frequencies) {
        // The speaker takes whole hertz.
        const double hz = std::round(f);
        if (freqs.empty() || hz > freqs.back())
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

double COscillatorMeasure::Probe() const {
    return m_settings.probeHz > 0.0 ? m_settings.probeHz : ProbeFrequency(m_freqs);
}

double COscillatorMeasure::PathDelayMs() const {
    return m_delay < 0 ? -1.0 : 1000.0 * double(m_delay) / AUDIO_RATE;
}

void COscillatorMeasure::Start() {
    if (Running())
        return;
    m_points.clear();
    m_leftOut.clear();
    m_result = FreqResponse();
    m_error.clear();
    m_cancel = false;
    m_outcome = MEASURE_OK;
    m_index = 0;
    m_tries = 1;
    m_delay = -1;
    m_probePoint.reset();
    if (m_capture.State() != AUDIO_RUNNING || m_freqs.empty()) {
        m_outcome = MEASURE_INPUT_FAILED;
        m_error = m_capture.ErrorText();
        m_phase = DONE;
        QMetaObject::invokeMethod(
            this, [this] { emit Finished(m_outcome); }, Qt::QueuedConnection);
        return;
    }
    m_probing = true;
    Step step;
    step.first = true;
    step.hz = int(Probe());
    step.levelDb = std::round(m_settings.levelDb);
    m_phase = STEPPING;
    Request(step);
}

void COscillatorMeasure::Cancel() {
    if (!Running() || m_cancel)
        return;
    m_cancel = true;
    // While a step waits for the speaker, its answer switches the oscillator off.
    if (m_phase == LISTENING)
        SwitchOff(MEASURE_CANCELLED, QString());
}

void COscillatorMeasure::Request(const Step& step) {
    m_stepStart = m_capture.Written();
    m_step(step);
}

void COscillatorMeasure::RequestFrequency() {
    Step step;
    step.hz = int(m_freqs[m_index]);
    step.levelDb = std::round(m_settings.levelDb);
    m_phase = STEPPING;
    Request(step);
}

void COscillatorMeasure::StepDone(bool acknowledged) {
    if (m_phase == SWITCHING_OFF) {
        Finish();
        return;
    }
    if (m_phase != STEPPING)
        return;
    if (m_cancel) {
        SwitchOff(MEASURE_CANCELLED, QString());
        return;
    }
    if (!acknowledged) {
        const int hz = m_probing ? int(Probe()) : int(m_freqs[m_index]);
        SwitchOff(
            MEASURE_SPEAKER_FAILED,
            AudioText(QEL_MESSAGE("Measure", "the speaker did not take the oscillator at %1 Hz"),
                      {std::to_string(hz)}));
        return;
    }
    m_ackAt = m_capture.Written();
    StartListening();
}

void COscillatorMeasure::StartListening() {
    int timeoutMs = m_settings.settleTimeoutMs;
    int64_t from = m_stepStart;
    double freq = 0.0;
    int scale = 1;
    if (m_probing) {
        freq = Probe();
        timeoutMs = std::max(m_settings.arrivalTimeoutMs, m_settings.settleTimeoutMs);
    } else {
        freq = m_freqs[m_index];
        scale = TryScale(m_tries);
        // Until the path's delay has passed the recording holds the previous tone; a little of
        // it is kept, since the delay wanders with the audio buffers.
        const int64_t margin = int64_t(0.02 * AUDIO_RATE) + m_delay / 10;
        from = std::max(from, m_ackAt + m_delay - margin);
    }
    m_listener = std::make_unique<CToneListener>(freq, from, timeoutMs, scale);
    m_phase = LISTENING;
    // The samples may stop coming without the capture noticing yet: the wait is bounded in
    // time as well.
    const int64_t pending = std::max<int64_t>(0, from - m_capture.Written());
    m_guardWritten = m_capture.Written();
    m_guard.start(int(1000 * pending / AUDIO_RATE) + scale * timeoutMs + kGuardSlackMs);
    OnRecorded();
}

void COscillatorMeasure::OnGuard() {
    if (m_phase != LISTENING || !m_listener)
        return;
    OnRecorded(); // what has come may settle it
    if (m_phase != LISTENING || !m_listener)
        return;
    const std::string device = m_capture.DeviceId().toStdString();
    // Samples that come, but too slowly to be heard in time, are as good as none; the probe
    // then simply heard nothing.
    if (m_probing && m_capture.Written() > m_guardWritten)
        SwitchOff(MEASURE_NOTHING_HEARD,
                  AudioText(QEL_MESSAGE("Measure", "no tone was heard from the audio input '%1'"),
                            {device}));
    else
        SwitchOff(
            MEASURE_INPUT_FAILED,
            AudioText(QEL_MESSAGE("Measure", "the audio input '%1' delivers no sound"), {device}));
}

void COscillatorMeasure::OnRecorded() {
    if (m_phase != LISTENING || !m_listener)
        return;
    MeasuredPoint point;
    point.tries = m_tries;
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
    m_listener.reset();
    if (m_probing) {
        if (!point.tone.signalPresent) {
            SwitchOff(
                MEASURE_NOTHING_HEARD,
                AudioText(QEL_MESSAGE("Measure", "no tone was heard from the audio input '%1'"),
                          {m_capture.DeviceId().toStdString()}));
            return;
        }
        // The input hears: a probe that did not settle (a noisy room) still gives the delay
        // where it first stood steady, if anywhere; its points will tell the rest.
        m_probing = false;
        const int64_t arrived = settledAt >= 0 ? settledAt : arrivedAt;
        m_delay = arrived >= 0 ? std::max<int64_t>(0, arrived - m_ackAt) : 0;
        // A good probe is its grid point's first try, heard as any other.
        if (PointProblem(point) == nullptr)
            m_probePoint = point;
    } else {
        switch (NextForPoint(point, std::clamp(m_settings.retries, 0, 4))) {
        case POINT_TRY_AGAIN:
            emit PointRetried(int(m_index), int(m_freqs.size()), point);
            if (m_cancel) {
                SwitchOff(MEASURE_CANCELLED, QString());
                return;
            }
            ++m_tries;
            RequestFrequency();
            return;
        case POINT_GIVE_UP:
            if (m_settings.partial)
                m_leftOut.push_back(point);
            break;
        case POINT_KEEP:
            break;
        }
        m_points.push_back(point);
        emit PointMeasured(int(m_index), int(m_freqs.size()), point);
        if (PointProblem(point) != nullptr && !m_settings.partial) {
            SwitchOff(MEASURE_POINTS_FAILED, FailedPointsText({point}, point.tries));
            return;
        }
        ++m_index;
        m_tries = 1;
    }
    if (m_probePoint && m_index < m_freqs.size() && m_freqs[m_index] == m_probePoint->freq) {
        m_points.push_back(*m_probePoint);
        m_probePoint.reset();
        emit PointMeasured(int(m_index), int(m_freqs.size()), m_points.back());
        ++m_index;
    }
    if (m_cancel) {
        SwitchOff(MEASURE_CANCELLED, QString());
        return;
    }
    if (m_index < m_freqs.size()) {
        RequestFrequency();
        return;
    }
    SwitchOff(MEASURE_OK, QString());
}

void COscillatorMeasure::OnCaptureFailed() {
    if (m_phase != STEPPING && m_phase != LISTENING)
        return;
    const QString why = m_capture.ErrorText();
    // A step in flight ends first; its answer then switches the oscillator off.
    if (m_phase == STEPPING) {
        m_cancel = true;
        m_outcome = MEASURE_INPUT_FAILED;
        m_error = why;
        return;
    }
    SwitchOff(MEASURE_INPUT_FAILED, why);
}

void COscillatorMeasure::SwitchOff(int outcome, const QString& error) {
    // A failure noted while a step was in flight wins over the cancel it caused.
    if (m_outcome == MEASURE_OK || outcome != MEASURE_CANCELLED) {
        m_outcome = outcome;
        m_error = error;
    }
    if (m_outcome == MEASURE_INPUT_FAILED && m_error.isEmpty())
        m_error = m_capture.ErrorText();
    m_guard.stop();
    m_listener.reset();
    m_phase = SWITCHING_OFF;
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
    FreqResponse result;
    for (const MeasuredPoint& p : m_points) {
        if (PointProblem(p) != nullptr)
            continue;
        result.freq.push_back(p.freq);
        result.value.push_back(FromLevelPhase(p.tone.levelDb, 0.0));
    }
    const std::vector<double> db = LevelsDb(result);
    const std::vector<double> phase = MinimumPhaseDeg(result.freq, db);
    for (size_t i = 0; i < result.Size(); ++i)
        result.value[i] = FromLevelPhase(db[i], phase[i]);
    if (m_settings.calibrated || m_settings.offsetDb != 0.0)
        ApplyCalibration(result, m_settings.cal, m_settings.offsetDb);
    m_result = std::move(result);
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
