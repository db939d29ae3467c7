#include "acousticcheck.h"

#include "message.h"
#include "speakerlink.h"

#include <cmath>

CAcousticCheck::CAcousticCheck(const AcousticCheckSettings& settings, QObject* parent)
    : CUnitCheck(parent), m_settings(settings), m_capture(10.0) {
    qRegisterMetaType<UnitCheckResult>();
    m_measure.levelDb = settings.levelDb;
    m_measure.calibrated = settings.calibrated;
    m_measure.cal = settings.cal;
    m_measure.offsetDb = settings.offsetDb;
    if (!settings.limits.freq.empty())
        for (double f : EndOfLineFrequencies())
            if (f >= settings.limits.freq.front() && f <= settings.limits.freq.back())
                m_measure.frequencies.push_back(f);
    if (m_measure.frequencies.empty())
        m_problem = QString::fromStdString(FormatMessage(QEL_MESSAGE(
            "Measure", "the limits cover none of the frequencies the test measures at")));
}

CAcousticCheck::~CAcousticCheck() {
    m_run.reset();
    m_steps.reset();
    m_capture.Stop();
}

bool CAcousticCheck::Open() {
    if (!m_problem.isEmpty())
        return false;
    if (!m_capture.Start(m_settings.input) ||
        !m_capture.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS)) {
        m_problem = m_capture.ErrorText();
        return false;
    }
    return true;
}

QString CAcousticCheck::Problem() const {
    if (!m_problem.isEmpty())
        return m_problem;
    if (m_capture.State() != AUDIO_RUNNING)
        return m_capture.ErrorText();
    return QString();
}

void CAcousticCheck::Start(CSpeakerLink& link) {
    if (!Problem().isEmpty()) {
        UnitCheckResult result;
        result.error = Problem();
        QMetaObject::invokeMethod(
            this, [this, result] { emit Finished(result); }, Qt::QueuedConnection);
        return;
    }
    m_steps = std::make_unique<COscillatorSteps>(link);
    m_run = std::make_unique<COscillatorMeasure>(m_capture, m_measure, m_steps->StepFunction());
    m_steps->Drive(m_run.get());
    connect(m_run.get(), &COscillatorMeasure::PointMeasured, this,
            [this](int index, int count, const MeasuredPoint&) {
                emit Progress(int(std::lround(100.0 * (index + 1) / std::max(1, count))));
            });
    connect(m_run.get(), &COscillatorMeasure::Finished, this, &CAcousticCheck::OnFinished);
    m_run->Start();
}

void CAcousticCheck::Cancel() {
    if (m_run && m_run->Running())
        m_run->Cancel();
}

void CAcousticCheck::OnFinished(int outcome) {
    UnitCheckResult result;
    if (outcome == COscillatorMeasure::MEASURE_OK) {
        const FreqResponse& measured = m_run->Result();
        const LimitResult judged = CompareWithLimits(measured, m_settings.limits);
        if (judged.error.empty()) {
            result.pass = judged.pass;
            result.worstDb = judged.worstMarginDb;
            result.worstHz = judged.worstFreq;
        } else {
            result.error = QString::fromStdString(judged.error);
        }
        const std::vector<double> levels = LevelsDb(measured);
        for (size_t i = 0; i < measured.Size(); ++i)
            result.curve += QString("%1 %2\n").arg(measured.freq[i]).arg(levels[i], 0, 'f', 2);
    } else if (outcome != COscillatorMeasure::MEASURE_CANCELLED) {
        result.error = m_run->ErrorText();
    }
    // The run and its steps are done with; they go once this report has left (the run may be
    // reporting from inside a step's answer).
    m_steps->Drive(nullptr);
    m_steps.release()->deleteLater();
    m_run.release()->deleteLater();
    emit Finished(result);
}
