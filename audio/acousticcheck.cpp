#include "acousticcheck.h"

#include "audiodevices.h"
#include "modeframes.h"
#include "paramtable.h"
#include "speakerlink.h"

#include <algorithm>
#include <cmath>

namespace {

std::string Hz(double f) {
    return QString::number(f, 'f', 0).toStdString();
}

std::string WayName(int ch) {
    return ch == CH_HIGH ? "High" : "Low";
}

} // namespace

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
        m_problem = AudioText(QEL_MESSAGE(
            "Measure", "the limits cover none of the frequencies the test measures at"));
}

CAcousticCheck::~CAcousticCheck() {
    for (const QMetaObject::Connection& c : m_linkConnections)
        disconnect(c);
    m_stepping = nullptr;
    m_run.reset();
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

void CAcousticCheck::Start(CSpeakerLink& link, const CData& working) {
    m_result = UnitCheckResult();
    if (!Problem().isEmpty()) {
        // The station cannot hear the unit: nothing is known about the unit.
        m_result.error = Problem();
        m_result.stationFault = true;
        QMetaObject::invokeMethod(
            this, [this] { emit Finished(m_result); }, Qt::QueuedConnection);
        return;
    }
    m_link = &link;
    m_working = working;
    m_cancel = false;
    m_sending = false;
    m_silenced[CH_HIGH] = m_silenced[CH_LOW] = false;
    m_lastHz = 0.0;
    m_bothDb.clear();
    m_highDb.clear();
    m_lowDb.clear();

    std::vector<double> wanted;
    m_judgePolarity = !m_settings.limits.polarity.empty();
    if (m_judgePolarity) {
        for (const PolarityPoint& p : m_settings.limits.polarity)
            wanted.push_back(p.freq);
    } else {
        wanted = CrossoverFrequencies(working, m_measure.frequencies);
        emit Logged({AudioText(QEL_MESSAGE("Measure", "the limits hold no polarity reference: the "
                                                      "ways' polarity is not checked")) +
                         "\n",
                     LOG_BLUE});
    }
    OscillatorMeasureSettings polarity = m_measure;
    polarity.frequencies = wanted;
    m_polarityFreqs = COscillatorMeasure::Frequencies(polarity);
    OscillatorMeasureSettings both = m_measure;
    both.frequencies.insert(both.frequencies.end(), m_polarityFreqs.begin(), m_polarityFreqs.end());
    std::sort(both.frequencies.begin(), both.frequencies.end());
    m_bothFreqs = COscillatorMeasure::Frequencies(both);

    m_linkConnections.push_back(connect(&link, &CSpeakerLink::ModeSent, this, [this](int acked) {
        if (m_sending)
            OnSent(acked >= 0 && size_t(acked) == m_sentFrames);
    }));
    m_linkConnections.push_back(
        connect(&link, &CSpeakerLink::ConnectionChanged, this, [this](bool connected) {
            if (!connected && m_sending)
                OnSent(false);
        }));
    m_stage = BOTH;
    StartRun(m_bothFreqs);
}

void CAcousticCheck::StartRun(const std::vector<double>& frequencies) {
    OscillatorMeasureSettings settings = m_measure;
    settings.frequencies = frequencies;
    // The last tone of the run before is still on its way to the microphone when the next run
    // starts; heard at the same frequency it would pass for the new one. So the run's probe tone
    // (its first) is another of its frequencies, or else a step an octave away that is not
    // measured.
    m_guardHz = 0.0;
    if (!frequencies.empty() && COscillatorMeasure::ProbeFrequency(frequencies) == m_lastHz) {
        std::vector<double> others;
        for (double f : frequencies)
            if (f != m_lastHz)
                others.push_back(f);
        if (others.empty()) {
            m_guardHz = m_lastHz * 2.0 <= MaxOf(ParamKind::OSC_FREQ) ? m_lastHz * 2.0
                                                                     : std::round(m_lastHz / 2.0);
            settings.frequencies.insert(std::lower_bound(settings.frequencies.begin(),
                                                         settings.frequencies.end(), m_guardHz),
                                        m_guardHz);
            settings.probeHz = m_guardHz;
        } else {
            settings.probeHz = COscillatorMeasure::ProbeFrequency(others);
        }
    }
    m_lastHz = settings.frequencies.empty() ? 0.0 : settings.frequencies.back();
    // The steps go out as COscillatorSteps sends them, but through this check's one listener to
    // the link's reports: two listeners to the same report could see it in either order against
    // what each sends next.
    m_run = std::make_unique<COscillatorMeasure>(
        m_capture, settings, [this](const COscillatorMeasure::Step& step) {
            Send(OscillatorStepFrames(step), [this](bool ok) {
                if (m_stepping != nullptr)
                    m_stepping->StepDone(ok);
            });
        });
    m_stepping = m_run.get();
    // Progress over the whole check: the run with both ways, then the two ways alone.
    const int before = m_stage == BOTH ? 0 : m_stage == HIGH_ALONE ? 1 : 2;
    const int total = m_polarityFreqs.empty() ? 1 : 3;
    connect(m_run.get(), &COscillatorMeasure::PointMeasured, this,
            [this, before, total](int index, int count, const MeasuredPoint&) {
                const double part = double(index + 1) / std::max(1, count);
                emit Progress(int(std::lround(100.0 * (before + part) / total)));
            });
    connect(m_run.get(), &COscillatorMeasure::Finished, this, &CAcousticCheck::OnRunFinished);
    m_run->Start();
}

void CAcousticCheck::Cancel() {
    m_cancel = true;
    if (m_run && m_run->Running())
        m_run->Cancel();
}

void CAcousticCheck::OnRunFinished(int outcome) {
    // The run is done with; it goes once this report has left (it may be reporting from inside a
    // step's answer).
    COscillatorMeasure* run = m_run.release();
    m_stepping = nullptr;
    run->deleteLater();
    if (outcome != COscillatorMeasure::MEASURE_OK) {
        if (outcome != COscillatorMeasure::MEASURE_CANCELLED) {
            m_result.error = run->ErrorText();
            // A microphone unplugged or an audio server gone is the station's, not the unit's.
            m_result.stationFault = outcome == COscillatorMeasure::MEASURE_INPUT_FAILED;
        }
        m_result.pass = false;
        WrapUp();
        return;
    }
    FreqResponse measured = run->Result();
    for (size_t i = 0; m_guardHz > 0.0 && i < measured.Size(); ++i)
        if (measured.freq[i] == m_guardHz) {
            measured.freq.erase(measured.freq.begin() + long(i));
            measured.value.erase(measured.value.begin() + long(i));
            break;
        }
    switch (m_stage) {
    case BOTH: {
        m_bothDb = LevelsDb(measured);
        const LimitResult judged = CompareWithLimits(measured, m_settings.limits);
        if (judged.error.empty()) {
            m_result.pass = judged.pass;
            m_result.worstDb = judged.worstMarginDb;
            m_result.worstHz = judged.worstFreq;
        } else {
            m_result.error = QString::fromStdString(judged.error);
        }
        if (m_cancel || m_polarityFreqs.empty() || !m_result.error.isEmpty()) {
            WrapUp();
            return;
        }
        m_stage = SILENCE_LOW;
        m_silenced[CH_LOW] = true;
        Send(WaySilenceFrames(CH_LOW), [this](bool ok) {
            if (!ok) {
                m_result.error = AudioText(QEL_MESSAGE("Measure", "the speaker did not take the "
                                                                  "frames that silence its %1 way"),
                                           {WayName(CH_LOW)});
                WrapUp();
                return;
            }
            if (m_cancel) {
                WrapUp();
                return;
            }
            m_stage = HIGH_ALONE;
            StartRun(m_polarityFreqs);
        });
        return;
    }
    case HIGH_ALONE: {
        m_highDb = LevelsDb(measured);
        if (m_cancel) {
            WrapUp();
            return;
        }
        m_stage = SWAP_WAYS;
        std::vector<CPack> frames = WayRestoreFrames(m_working, CH_LOW);
        const std::vector<CPack> silence = WaySilenceFrames(CH_HIGH);
        frames.insert(frames.end(), silence.begin(), silence.end());
        m_silenced[CH_HIGH] = true;
        Send(frames, [this](bool ok) {
            if (!ok) {
                m_result.error = AudioText(QEL_MESSAGE("Measure", "the speaker did not take the "
                                                                  "frames that silence its %1 way"),
                                           {WayName(CH_HIGH)});
                WrapUp();
                return;
            }
            m_silenced[CH_LOW] = false;
            if (m_cancel) {
                WrapUp();
                return;
            }
            m_stage = LOW_ALONE;
            StartRun(m_polarityFreqs);
        });
        return;
    }
    case LOW_ALONE:
        m_lowDb = LevelsDb(measured);
        JudgePolarityOfUnit();
        WrapUp();
        return;
    default:
        WrapUp();
        return;
    }
}

void CAcousticCheck::JudgePolarityOfUnit() {
    if (!m_judgePolarity || m_highDb.size() != m_polarityFreqs.size() ||
        m_lowDb.size() != m_polarityFreqs.size())
        return;
    std::vector<WayLevels> levels;
    for (const PolarityPoint& p : m_settings.limits.polarity) {
        const double hz = std::round(p.freq);
        const auto at = std::find(m_polarityFreqs.begin(), m_polarityFreqs.end(), hz);
        const auto both = std::find(m_bothFreqs.begin(), m_bothFreqs.end(), hz);
        if (at == m_polarityFreqs.end() || both == m_bothFreqs.end())
            continue;
        const size_t i = size_t(at - m_polarityFreqs.begin());
        levels.push_back(
            {p.freq, m_bothDb[size_t(both - m_bothFreqs.begin())], m_highDb[i], m_lowDb[i]});
    }
    const PolarityResult judged = JudgePolarity(levels, m_settings.limits.polarity);
    if (judged.pass)
        return;
    m_result.pass = false;
    if (!judged.missing.empty())
        m_result.polarity =
            AudioText(QEL_MESSAGE("Measure", "the ways were not heard alone at %1 Hz"),
                      {Hz(judged.missing.front())});
    else
        m_result.polarity =
            AudioText(QEL_MESSAGE("Measure", "polarity: at %1 Hz the High and Low ways add with "
                                             "cos φ %2 where the golden unit's add with %3: one "
                                             "driver is wired backwards"),
                      {Hz(judged.freq), QString::number(judged.cosPhi, 'f', 2).toStdString(),
                       QString::number(judged.reference, 'f', 2).toStdString()});
}

void CAcousticCheck::Send(const std::vector<CPack>& frames, std::function<void(bool)> then) {
    m_afterSend = std::move(then);
    m_sentFrames = frames.size();
    m_sending = true;
    if (m_link == nullptr || !m_link->IsConnected())
        QMetaObject::invokeMethod(
            this, [this] { OnSent(false); }, Qt::QueuedConnection);
    else
        m_link->SendMode(frames);
}

void CAcousticCheck::OnSent(bool acknowledged) {
    if (!m_sending)
        return;
    m_sending = false;
    std::function<void(bool)> then = std::move(m_afterSend);
    m_afterSend = nullptr;
    // Goes on once this report has reached everyone: the next step sent from here would
    // otherwise be taken by the oscillator's steps as answered by this very report.
    QMetaObject::invokeMethod(
        this, [then, acknowledged] { then(acknowledged); }, Qt::QueuedConnection);
}

void CAcousticCheck::WrapUp() {
    if (m_stage == WRAP_UP)
        return;
    std::vector<CPack> frames;
    QStringList ways;
    for (int ch : {CH_HIGH, CH_LOW}) {
        if (!m_silenced[ch])
            continue;
        const std::vector<CPack> restore = WayRestoreFrames(m_working, ch);
        frames.insert(frames.end(), restore.begin(), restore.end());
        ways << QString::fromStdString(WayName(ch));
    }
    const bool restore = !frames.empty() && m_link != nullptr && m_link->IsConnected();
    m_stage = restore ? RESTORE : WRAP_UP;
    if (!restore) {
        m_stage = WRAP_UP;
        Report();
        return;
    }
    Send(frames, [this, ways](bool ok) {
        m_stage = WRAP_UP;
        if (ok) {
            m_silenced[CH_HIGH] = m_silenced[CH_LOW] = false;
        } else {
            // The unit keeps a way silenced in its working mode: it is not as it should leave.
            m_result.pass = false;
            if (m_result.error.isEmpty() && !m_result.stationFault)
                m_result.error =
                    AudioText(QEL_MESSAGE("Measure", "the speaker did not take back its %1 way"),
                              {ways.join(", ").toStdString()});
        }
        Report();
    });
}

void CAcousticCheck::Report() {
    for (const QMetaObject::Connection& c : m_linkConnections)
        disconnect(c);
    m_linkConnections.clear();
    m_link = nullptr;
    m_stage = IDLE;
    // Only a unit heard through to the end passes.
    if (m_cancel || !m_result.error.isEmpty() || !m_result.polarity.isEmpty())
        m_result.pass = false;
    // The curve: "Hz dB", with the levels of High and Low alone where they were heard alone.
    const bool ways = m_highDb.size() == m_polarityFreqs.size() &&
                      m_lowDb.size() == m_polarityFreqs.size() && !m_polarityFreqs.empty();
    if (m_bothDb.size() == m_bothFreqs.size()) {
        for (size_t i = 0; i < m_bothFreqs.size(); ++i) {
            m_result.curve += QString("%1 %2").arg(m_bothFreqs[i]).arg(m_bothDb[i], 0, 'f', 2);
            const auto at =
                std::find(m_polarityFreqs.begin(), m_polarityFreqs.end(), m_bothFreqs[i]);
            if (ways && at != m_polarityFreqs.end()) {
                const size_t k = size_t(at - m_polarityFreqs.begin());
                m_result.curve +=
                    QString(" %1 %2").arg(m_highDb[k], 0, 'f', 2).arg(m_lowDb[k], 0, 'f', 2);
            }
            m_result.curve += '\n';
        }
    }
    emit Finished(m_result);
}
