#include "oscillatormeasure.h"

#include "audiocapture.h"
#include "message.h"

#include <algorithm>
#include <cmath>

namespace {

// What is left besides the tone and its harmonics lies this far below a settled tone.
constexpr double kCleanDb = 10.0;
// Sub-blocks of a settled stretch agree within this.
constexpr double kSettleToleranceDb = 0.2;

QString Message(ModelMessage message, std::initializer_list<std::string> args = {}) {
    return QString::fromStdString(FormatMessage(message, args));
}

} // namespace

CToneListener::CToneListener(double freq, int64_t start, int timeoutMs)
    : m_freq(freq), m_start(start) {
    const double fs = AUDIO_RATE;
    // At least 20 ms and two periods: whole enough for the level (the fit is exact over any
    // whole number of periods), short enough for 60 points within seconds; the settling is
    // judged in blocks of the same kind, at least 10 ms.
    m_window = std::max<int64_t>(int64_t(0.02 * fs), int64_t(std::ceil(2 * fs / freq)));
    m_block = std::max<int64_t>(int64_t(0.01 * fs), int64_t(std::ceil(2 * fs / freq)));
    m_limit = start + int64_t(timeoutMs * fs / 1000.0);
    m_need = std::min(start + 2 * m_window, m_limit);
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
    while (m_from < m_samples.size()) {
        const std::optional<size_t> settled =
            FindToneSettled(m_samples.data() + m_from, m_samples.size() - m_from, m_freq,
                            double(AUDIO_RATE), kSettleToleranceDb, size_t(m_block));
        if (!settled || m_samples.size() - m_from - *settled < window)
            break;
        const ToneMeasurement t =
            MeasureTone(m_samples.data() + m_from + *settled, window, m_freq, double(AUDIO_RATE));
        if (t.levelDb - t.residualDb >= kCleanDb) {
            out.tone = t;
            out.settled = true;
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
                                       const OscillatorMeasureSettings& settings,
                                       StepFunction step, QObject* parent)
    : QObject(parent), m_capture(capture), m_settings(settings), m_step(std::move(step)),
      m_freqs(Frequencies(settings)) {
    qRegisterMetaType<MeasuredPoint>();
    connect(&m_capture, &CAudioCapture::Recorded, this, &COscillatorMeasure::OnRecorded,
            Qt::QueuedConnection);
    connect(&m_capture, &CAudioCapture::Failed, this, &COscillatorMeasure::OnCaptureFailed,
            Qt::QueuedConnection);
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

void COscillatorMeasure::Start() {
    if (Running())
        return;
    m_points.clear();
    m_result = FreqResponse();
    m_error.clear();
    m_cancel = false;
    m_outcome = MEASURE_OK;
    m_index = 0;
    if (m_capture.State() != AUDIO_RUNNING) {
        m_outcome = MEASURE_INPUT_FAILED;
        m_error = m_capture.ErrorText();
        m_phase = DONE;
        QMetaObject::invokeMethod(
            this, [this] { emit Finished(m_outcome); }, Qt::QueuedConnection);
        return;
    }
    RequestFrequency();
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
    step.first = m_index == 0;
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
        SwitchOff(MEASURE_SPEAKER_FAILED,
                  Message(QEL_MESSAGE("Measure",
                                      "the speaker did not take the oscillator at %1 Hz"),
                          {std::to_string(int(m_freqs[m_index]))}));
        return;
    }
    m_listener = std::make_unique<CToneListener>(m_freqs[m_index], m_stepStart,
                                                 m_settings.settleTimeoutMs);
    m_phase = LISTENING;
    OnRecorded();
}

void COscillatorMeasure::OnRecorded() {
    if (m_phase != LISTENING || !m_listener)
        return;
    MeasuredPoint point;
    switch (m_listener->Listen(m_capture, point)) {
    case CToneListener::LISTENING:
        return;
    case CToneListener::FAILED:
        OnCaptureFailed();
        return;
    case CToneListener::HEARD:
        break;
    }
    m_listener.reset();
    m_points.push_back(point);
    emit PointMeasured(int(m_index), int(m_freqs.size()), point);
    if (m_cancel) {
        SwitchOff(MEASURE_CANCELLED, QString());
        return;
    }
    if (++m_index < m_freqs.size()) {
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

void COscillatorMeasure::BuildResult() {
    FreqResponse result;
    int heard = 0;
    for (const MeasuredPoint& p : m_points) {
        heard += p.tone.signalPresent ? 1 : 0;
        result.freq.push_back(p.freq);
        result.value.push_back(FromLevelPhase(p.tone.levelDb, 0.0));
    }
    if (heard == 0) {
        m_outcome = MEASURE_NOTHING_HEARD;
        m_error = Message(QEL_MESSAGE("Measure", "no tone was heard from the audio input '%1'"),
                          {m_capture.DeviceId().toStdString()});
        return;
    }
    const std::vector<double> db = LevelsDb(result);
    const std::vector<double> phase = MinimumPhaseDeg(result.freq, db);
    for (size_t i = 0; i < result.Size(); ++i)
        result.value[i] = FromLevelPhase(db[i], phase[i]);
    if (m_settings.calibrated || m_settings.offsetDb != 0.0)
        ApplyCalibration(result, m_settings.cal, m_settings.offsetDb);
    m_result = std::move(result);
}
