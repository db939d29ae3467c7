/*
 * Plans one run of tones per unit, steers the speaker through it and turns what the microphone
 * heard into a verdict. Start lays out the tones and, in m_waysOf, the ways each is heard with;
 * the run asks for every step through Step, which sends frames and answers the run after OnSent.
 * OnRunFinished sorts the points by ways and judges them, WrapUp gives back ways still silenced,
 * and Report emits Finished. One sending is in flight at a time, described by m_sending,
 * m_sentFrames and m_afterSend. Open comes before the first Start, and the capture then runs on
 * between units.
 */
#include "acousticcheck.h"

#include "audiodevices.h"
#include "modeframes.h"
#include "paramtable.h"
#include "speakerlink.h"

#include <algorithm>
#include <cmath>

namespace {

// Whole Hz for the texts: 1999.6 becomes "2000".
std::string Hz(double f) {
    return QString::number(f, 'f', 0).toStdString();
}

// Any index but CH_HIGH reads as Low; the callers pass only the two way indexes.
std::string WayName(int ch) {
    return ch == CH_HIGH ? "High" : "Low";
}

} // namespace

// Of the end-of-line frequencies only those between the first and last limit frequency are kept,
// both ends included: limits from 100 to 10000 Hz drop a tone at 50 Hz. front and back are the
// ends of the band only when limits.freq ascends.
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
    // Limits without frequencies end here too. Nothing clears m_problem later, so Open and Start
    // refuse from then on.
    if (m_measure.frequencies.empty())
        m_problem = AudioText(QEL_MESSAGE(
            "Measure", "the limits cover none of the frequencies the test measures at"));
}

// The link's signals are cut first, so that no answer reaches a check being destroyed. The run
// goes before the capture stops, because it was built on that capture.
CAcousticCheck::~CAcousticCheck() {
    for (const QMetaObject::Connection& c : m_linkConnections)
        disconnect(c);
    m_stepping = nullptr;
    m_run.reset();
    m_capture.Stop();
}

// Blocks the caller until the audio runs, has failed or the bound has passed. The bound equals
// what the capture's watchdog allows for the first samples.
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

// A standing problem comes first; otherwise the capture is asked at each call, so an input that
// died between two units is noticed at the next Start.
QString CAcousticCheck::Problem() const {
    if (!m_problem.isEmpty())
        return m_problem;
    if (m_capture.State() != AUDIO_RUNNING)
        return m_capture.ErrorText();
    return QString();
}

// Returns before the unit is judged; the outcome comes through Finished. The link must live until
// then, since m_link is a bare pointer that Report drops. The working mode is kept in m_working,
// from which the ways are given back.
void CAcousticCheck::Start(CSpeakerLink& link, const CData& working) {
    m_result = UnitCheckResult();
    if (!Problem().isEmpty()) {
        // The station cannot hear the unit: nothing is known about the unit.
        m_result.error = Problem();
        m_result.stationFault = true;
        // Queued, so that the caller does not get Finished while still inside Start.
        QMetaObject::invokeMethod(
            this, [this] { emit Finished(m_result); }, Qt::QueuedConnection);
        return;
    }
    m_link = &link;
    m_working = working;
    m_cancel = false;
    m_sending = false;
    // The bookkeeping begins with both ways sounding. Step sends only the differences from this
    // state, so a wrong start value would leave a way in the wrong state for its tones.
    m_silenced[CH_HIGH] = m_silenced[CH_LOW] = false;
    m_wayError.clear();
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
    // The list is taken as the run itself would use it: the searches below compare doubles exactly
    // and need these values, not the wanted ones.
    m_polarityFreqs = COscillatorMeasure::Frequencies(polarity);
    OscillatorMeasureSettings both = m_measure;
    // The polarity tones are heard with both ways as well, because judging the polarity takes
    // three levels at one frequency: both ways, High alone and Low alone.
    both.frequencies.insert(both.frequencies.end(), m_polarityFreqs.begin(), m_polarityFreqs.end());
    std::sort(both.frequencies.begin(), both.frequencies.end());
    m_bothFreqs = COscillatorMeasure::Frequencies(both);

    // One run: both ways from the probe on, the High way alone, a last frequency with both
    // ways again, and the Low way alone. Between the two ways alone lies a tone of another
    // frequency, so that every tone differs from the one before it in frequency and is told
    // apart in the recording without waiting (see COscillatorMeasure).
    const double probe = COscillatorMeasure::ProbeFrequency(m_bothFreqs);
    std::vector<double> bothOrder = {probe};
    for (double f : m_bothFreqs)
        if (f != probe)
            bothOrder.push_back(f);
    // Picks the last tone outside the polarity list as the one between. With 500, 1000, 2000, 4000
    // and 8000 Hz, polarity at 2000 and the probe at 1000, the run is 1000, 500, 2000, 4000 with
    // both ways, 2000 High alone, 8000 with both, 2000 Low alone. It stays 0 when every tone is a
    // polarity tone.
    double between = 0.0;
    for (double f : bothOrder)
        if (std::find(m_polarityFreqs.begin(), m_polarityFreqs.end(), f) == m_polarityFreqs.end())
            between = f;
    // The tone is moved, not copied, so that it is heard once. A list of a single tone keeps it,
    // or the run would have nothing to begin with.
    if (between > 0.0 && bothOrder.size() > 1)
        bothOrder.erase(std::find(bothOrder.begin(), bothOrder.end(), between));
    OscillatorMeasureSettings run = m_measure;
    // With inOrder the run keeps this sequence, so point n of the run is entry n of m_waysOf. play
    // fills both lists together for that reason.
    run.inOrder = true;
    run.frequencies.clear();
    m_waysOf.clear();
    const auto play = [&](double f, Ways ways) {
        run.frequencies.push_back(f);
        m_waysOf.push_back(ways);
    };
    for (double f : bothOrder)
        play(f, BOTH_WAYS);
    for (double f : m_polarityFreqs)
        play(f, HIGH_ALONE);
    // The shorter list shows that the tone was taken out above and still has to be played.
    if (between > 0.0 && bothOrder.size() < m_bothFreqs.size())
        play(between, BOTH_WAYS);
    for (double f : m_polarityFreqs)
        play(f, LOW_ALONE);

    // Only a complete acknowledgement counts: 5 of 6 frames taken is a failure, as is a negative
    // count. Reports that come while nothing is being sent from here are passed over.
    m_linkConnections.push_back(connect(&link, &CSpeakerLink::ModeSent, this, [this](int acked) {
        if (m_sending)
            OnSent(acked >= 0 && size_t(acked) == m_sentFrames);
    }));
    // A link that drops may leave the frames unanswered, so the waiting step is failed here and
    // the run does not hang on it.
    m_linkConnections.push_back(
        connect(&link, &CSpeakerLink::ConnectionChanged, this, [this](bool connected) {
            if (!connected && m_sending)
                OnSent(false);
        }));
    m_stage = MEASURING;
    m_run = std::make_unique<COscillatorMeasure>(
        m_capture, run, [this](const COscillatorMeasure::Step& step) { Step(step); });
    m_stepping = m_run.get();
    // The counter lives in the lambda and starts at 0 with each run; the third of 7 points gives
    // 43 percent. The max keeps a count of 0 from dividing.
    connect(m_run.get(), &COscillatorMeasure::PointMeasured, this,
            [this, measured = 0](int, int count, const MeasuredPoint&) mutable {
                emit Progress(int(std::lround(100.0 * ++measured / std::max(1, count))));
            });
    connect(m_run.get(), &COscillatorMeasure::Finished, this, &CAcousticCheck::OnRunFinished);
    m_run->Start();
}

// Sends what leads from the present state to the tone of this step. Going from both ways to
// HIGH_ALONE only Low differs, so Low's silencing frames go out, followed by the oscillator's.
void CAcousticCheck::Step(const COscillatorMeasure::Step& step) {
    // The ways as the tone wants them (all given back when the oscillator goes off), reached
    // with the frames that go out before the oscillator's own.
    bool silence[2] = {false, false};
    // A step that switches off, or has no entry in m_waysOf, wants both ways sounding.
    if (!step.off && step.point >= 0 && size_t(step.point) < m_waysOf.size()) {
        silence[CH_LOW] = m_waysOf[size_t(step.point)] == HIGH_ALONE;
        silence[CH_HIGH] = m_waysOf[size_t(step.point)] == LOW_ALONE;
    }
    std::vector<CPack> frames;
    QStringList silencing;
    for (int ch : {CH_HIGH, CH_LOW}) {
        if (m_silenced[ch] == silence[ch])
            continue;
        const std::vector<CPack> way =
            silence[ch] ? WaySilenceFrames(ch) : WayRestoreFrames(m_working, ch);
        frames.insert(frames.end(), way.begin(), way.end());
        if (silence[ch])
            silencing << QString::fromStdString(WayName(ch));
        // Until the speaker has taken them the way counts as silenced.
        m_silenced[ch] = true;
    }
    // A tone that stays (the ways change under it) needs no frame of the oscillator's.
    if (step.off || step.first || step.hz != m_lastHz || frames.empty()) {
        // A step without frames for the ways sends the oscillator's even for an unchanged tone, so
        // that there is something for the speaker to acknowledge.
        const std::vector<CPack> oscillator = OscillatorStepFrames(step);
        frames.insert(frames.end(), oscillator.begin(), oscillator.end());
    }
    m_lastHz = step.off ? 0.0 : step.hz;
    // The new state is taken over only when every frame was acknowledged. After a failure the ways
    // touched stay marked as silenced, and WrapUp sends their restoring frames.
    Send(frames, [this, silencing, high = silence[CH_HIGH], low = silence[CH_LOW]](bool ok) {
        if (ok) {
            m_silenced[CH_HIGH] = high;
            m_silenced[CH_LOW] = low;
        } else if (!silencing.isEmpty() && m_wayError.isEmpty()) {
            // The first such failure is kept; OnRunFinished shows it in place of the run's own
            // text when the run ends with MEASURE_SPEAKER_FAILED.
            m_wayError = AudioText(
                QEL_MESSAGE("Measure",
                            "the speaker did not take the frames that silence its %1 way"),
                {silencing.join(", ").toStdString()});
        }
        // The answer is queued, so the run may have ended before it arrives; m_stepping is null by
        // then.
        if (m_stepping != nullptr)
            m_stepping->StepDone(ok);
    });
}

// While the ways are being given back m_run is already empty, so only the flag is set: the
// restoring goes on and Report then fails the unit.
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
    // ErrorText and Points are still read from the run below; deleteLater keeps it alive until
    // control is back in the event loop.
    run->deleteLater();
    if (outcome != COscillatorMeasure::MEASURE_OK) {
        // A cancelled run leaves the error empty; it is no finding about the unit or the station.
        if (outcome != COscillatorMeasure::MEASURE_CANCELLED) {
            m_result.error =
                outcome == COscillatorMeasure::MEASURE_SPEAKER_FAILED && !m_wayError.isEmpty()
                    ? m_wayError
                    : run->ErrorText();
            // A microphone unplugged or an audio server gone is the station's, not the unit's.
            m_result.stationFault = outcome == COscillatorMeasure::MEASURE_INPUT_FAILED;
        }
        m_result.pass = false;
        WrapUp();
        return;
    }
    // The points by what they heard, each part in ascending frequency as its list.
    std::vector<MeasuredPoint> heard[3];
    const std::vector<MeasuredPoint>& points = run->Points();
    // In the example at Start, point 4 (2000 Hz, High alone) goes to heard[HIGH_ALONE] and point 5
    // (8000 Hz) to heard[BOTH_WAYS].
    for (size_t i = 0; i < points.size() && i < m_waysOf.size(); ++i)
        heard[m_waysOf[i]].push_back(points[i]);
    FreqResponse measured[3];
    for (int ways : {BOTH_WAYS, HIGH_ALONE, LOW_ALONE}) {
        std::sort(heard[ways].begin(), heard[ways].end(),
                  [](const MeasuredPoint& a, const MeasuredPoint& b) { return a.freq < b.freq; });
        // The sorting has put the probe and the tone between back in their places. The levels must
        // line up with m_bothFreqs and m_polarityFreqs, as they are looked up by position later.
        measured[ways] = COscillatorMeasure::Response(heard[ways], m_measure);
    }
    m_bothDb = LevelsDb(measured[BOTH_WAYS]);
    m_highDb = LevelsDb(measured[HIGH_ALONE]);
    m_lowDb = LevelsDb(measured[LOW_ALONE]);
    const LimitResult judged = CompareWithLimits(measured[BOTH_WAYS], m_settings.limits);
    if (judged.error.empty()) {
        m_result.pass = judged.pass;
        m_result.worstDb = judged.worstMarginDb;
        m_result.worstHz = judged.worstFreq;
        // Done even when the level is outside the band, so that a unit with both faults has both
        // reported.
        JudgePolarityOfUnit();
    } else {
        m_result.error = QString::fromStdString(judged.error);
    }
    WrapUp();
}

void CAcousticCheck::JudgePolarityOfUnit() {
    // The levels alone are paired with m_polarityFreqs by index, so lists of another length cannot
    // be used.
    if (!m_judgePolarity || m_highDb.size() != m_polarityFreqs.size() ||
        m_lowDb.size() != m_polarityFreqs.size())
        return;
    std::vector<WayLevels> levels;
    for (const PolarityPoint& p : m_settings.limits.polarity) {
        // A reference may hold a fraction while the lists hold whole Hz: 1999.6 is looked up as
        // 2000. The entry passed on carries the reference's own frequency.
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
    // The polarity can only take a pass away, never give one back to a unit that failed on level.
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
    // Set before the frames go out, so that an answer arriving from within SendMode is not dropped
    // by OnSent.
    m_sending = true;
    // The failure is queued, so that the callback does not run inside Send.
    if (m_link == nullptr || !m_link->IsConnected())
        QMetaObject::invokeMethod(
            this, [this] { OnSent(false); }, Qt::QueuedConnection);
    else
        m_link->SendMode(frames);
}

void CAcousticCheck::OnSent(bool acknowledged) {
    if (!m_sending)
        return;
    // Cleared first, so that an acknowledgement followed by a lost link answers the step once.
    m_sending = false;
    // Moved out before the call, because the callback may lead to another Send that fills
    // m_afterSend again.
    std::function<void(bool)> then = std::move(m_afterSend);
    m_afterSend = nullptr;
    // Goes on once this report has reached everyone: the next step sent from here would
    // otherwise be taken by the oscillator's steps as answered by this very report.
    QMetaObject::invokeMethod(
        this, [then, acknowledged] { then(acknowledged); }, Qt::QueuedConnection);
}

// When the last step of the run was acknowledged with both ways given back, no way is marked,
// nothing is sent and the report goes out at once.
void CAcousticCheck::WrapUp() {
    if (m_stage == WRAP_UP || m_stage == RESTORE)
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
            // An earlier error is the cause and stays; the way not given back is named only when
            // there is none.
            if (m_result.error.isEmpty() && !m_result.stationFault)
                m_result.error =
                    AudioText(QEL_MESSAGE("Measure", "the speaker did not take back its %1 way"),
                              {ways.join(", ").toStdString()});
        }
        Report();
    });
}

void CAcousticCheck::Report() {
    // Start connects to the link for each unit; connections left over would handle every answer
    // twice.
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
    // The curve is written only when every frequency with both ways was heard; after a failed or
    // cancelled run it stays empty.
    if (m_bothDb.size() == m_bothFreqs.size()) {
        for (size_t i = 0; i < m_bothFreqs.size(); ++i) {
            // A polarity frequency gives a line such as "2000 -21.30 -24.10 -23.80" (both, High,
            // Low), any other only the first two numbers.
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
