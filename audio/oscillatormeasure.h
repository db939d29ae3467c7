#pragma once

#include "calibration.h"
#include "measurement.h"
#include "tone.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CAudioCapture;

// What a measurement with the speaker's oscillator covers: f1 < f2 within the oscillator's
// range, 1..48 points per octave (6 unless set).
struct OscillatorMeasureSettings : MeasureRange {
    // When not empty: the frequencies measured (ascending, within the oscillator's range)
    // instead of the grid of f1, f2 and perOctave.
    std::vector<double> frequencies;
    // The frequencies are played as given: in that order, a frequency as often as it comes, each
    // a point of its own; the first is the probe. The owner makes of the points what it needs
    // (Result stays empty).
    bool inOrder = false;
    double levelDb = -20.0;     // the oscillator's level (whole dB)
    int settleTimeoutMs = 1500; // the wait for a tone to settle at its first try
    // How often a point that is not steady or below the noise is tried again, each try
    // listening twice as long as the one before (0..4).
    int retries = 2;
    // A point that fails every try fails the run, unless partial: then it is left out of the
    // result and named (LeftOut).
    bool partial = false;
    // The most the first tone may take to be heard after the speaker took it: the path's delay
    // (up to about 2 s) and its settling. An input that hears nothing by then is dead.
    int arrivalTimeoutMs = 2500;
};

// One point: the frequency the speaker played (whole Hz), the tone as heard, whether it had
// settled (false: measured at the end of the wait), and the tries it took.
struct MeasuredPoint {
    double freq = 0.0;
    ToneMeasurement tone;
    bool settled = false;
    int tries = 1;
};

// Why a point cannot count: nullptr for a good point (settled, above the noise); otherwise
// "below the noise" or "not steady" (English; see PointProblemText for the user's language).
const char* PointProblem(const MeasuredPoint& point);

// What follows a try of a point: keep it (good), listen again (a try is left), or give up.
enum PointNext { POINT_KEEP, POINT_TRY_AGAIN, POINT_GIVE_UP };
PointNext NextForPoint(const MeasuredPoint& point, int retries);

// How much longer than the first the given try (1, 2, ...) listens: its blocks, window and
// wait are this many times the first's (1, 2, 4, ...; at most 16).
int TryScale(int tries);

// What the points of a finished run come to: the indices of the points that cannot count, and
// whether the run gives a result (no such point; or partial and at least two good ones).
struct OscillatorVerdict {
    std::vector<size_t> failed;
    bool ok = false;
};
OscillatorVerdict JudgePoints(const std::vector<MeasuredPoint>& points, bool partial);

// The points named for the user, in the language of the program: "20 Hz (below the noise),
// 25 Hz (not steady)".
QString PointNames(const std::vector<MeasuredPoint>& points);

// Listens for one oscillator step in what a capture records from sample start on: waits for the
// tone of frequency freq to settle, then measures it over a window (scale times at least 20 ms
// and two periods). Settled means scale times at least 10 ms blocks, three in a row, show the
// tone above the noise at levels within 0.2 dB (more in noise: FindToneSettled's allowance of
// 3.5 standard deviations); the first of them may still hold the end of the
// step's transition (a block that is mostly the new tone agrees with the next), so the window
// starts one block later. A stretch counts only where the tone stands clean (what is left
// besides it and its harmonics lies 10 dB below): the tone before the step, seen through a short
// block, can look steady at the new frequency too. After scale·timeoutMs of recording without a
// settled stretch the newest window is measured as it is (settled false). Never blocks: Listen
// looks at what has been recorded so far.
class CToneListener {
public:
    enum Result { LISTENING, HEARD, FAILED };

    CToneListener(double freq, int64_t start, int timeoutMs, int scale = 1);

    // FAILED when the capture stopped or failed, or the samples are no longer in its ring.
    Result Listen(const CAudioCapture& capture, MeasuredPoint& out);
    // Listens no further than sample end: a tone that has not settled by then is measured as
    // it is (yet never on less than a block and two windows from the start).
    void Cut(int64_t end);
    // The recording Listen needs before it can decide, as an absolute sample index.
    int64_t Needed() const { return m_need; }
    // The length of a block the settling is judged in, in samples.
    int64_t Block() const { return m_block; }
    // Where the settled stretch began (absolute sample index), or -1 when none was found.
    int64_t SettledAt() const { return m_settledAt; }
    // Where the tone first stood steady, clean or not (absolute sample index), or -1.
    int64_t ArrivedAt() const { return m_arrivedAt; }

private:
    double m_freq;
    int64_t m_start;
    int64_t m_window;
    int64_t m_block;
    int64_t m_limit;
    int64_t m_need;
    int64_t m_settledAt = -1;
    int64_t m_arrivedAt = -1;
    size_t m_from = 0; // where the search for a settled stretch goes on
    std::vector<float> m_samples;
};

// A measurement with the speaker's own oscillator: the oscillator is stepped over a log grid of
// frequencies, and at each the level (and distortion) is taken from the microphone once the tone
// has settled. The speaker is driven by the owner, who knows its link: the run asks for each
// step through the step function and the owner answers with StepDone once the speaker has
// acknowledged it (or could not). The oscillator is switched off once the last tone has
// sounded, and whatever happened (cancel, a failing input or speaker); Finished comes after that.
//
// The steps overlap the listening: once the speaker has taken a tone, the next one follows as
// soon as the tone has sounded long enough to be measured (ToneDwellMs), while the tones before
// it are still on their way to the microphone; each is found in the recording afterwards, after
// the one before it, where it stands clean and steady. A tone follows one of the same frequency
// only once that has been heard, and is listened for only from the path's delay on: the two
// differ in level alone, which the recording does not tell apart. A point that was not found
// steady above the noise is tried again after the others, alone: stepped to, and listened for
// from the path's delay on for longer each time (retries times). One that fails every try ends
// the run with MEASURE_POINTS_FAILED naming it, unless the settings ask for a partial result.
//
// The run first plays a probe tone (the point of the grid nearest 1 kHz, which counts as that
// point's first try; with inOrder the first frequency), once the recording has begun, and waits
// up to arrivalTimeoutMs for it: an input that hears nothing by then (or delivers no samples) ends
// the run with MEASURE_NOTHING_HEARD or MEASURE_INPUT_FAILED within about three seconds. The time
// the probe took to arrive after the speaker took it is the path's delay.
//
// Lives on the owner's thread, which must run an event loop: the capture's news arrives as
// queued signals. The capture must be running and stay so; it is not owned.
class COscillatorMeasure : public QObject {
    Q_OBJECT
public:
    enum Outcome {
        MEASURE_OK,
        MEASURE_CANCELLED,
        MEASURE_SPEAKER_FAILED, // the speaker did not acknowledge a step
        MEASURE_INPUT_FAILED,   // the capture stopped or failed
        MEASURE_NOTHING_HEARD,  // not one tone rose above the noise
        MEASURE_POINTS_FAILED,  // a point stayed unsteady or below the noise at every try
    };

    // A step the speaker is asked for: the first switches the oscillator on (sine, levelDb,
    // hz); the next ones change only the frequency; off switches it off. point: the index of the
    // point the tone is played for (-1 with off).
    struct Step {
        bool first = false;
        bool off = false;
        int hz = 0;
        double levelDb = 0.0;
        int point = -1;
    };
    using StepFunction = std::function<void(const Step& step)>;

    COscillatorMeasure(CAudioCapture& capture, const OscillatorMeasureSettings& settings,
                       StepFunction step, QObject* parent = nullptr);

    // The whole frequencies the run measures, in the order of its points.
    static std::vector<double> Frequencies(const OscillatorMeasureSettings& settings);
    // The frequency of the probe tone: the one of freqs nearest 1 kHz (on a log scale).
    static double ProbeFrequency(const std::vector<double>& freqs);
    // How long a tone at freq sounds before the next step is asked for (from the speaker's
    // acknowledgement): long enough for a listener to find it settled and measure it, the
    // speaker's own change of tone included.
    static int ToneDwellMs(double freq);
    // The levels of the good points (ascending frequencies) as a measurement: calibrated and
    // offset as the settings say, with the minimum phase (the oscillator gives no phase).
    static FreqResponse Response(const std::vector<MeasuredPoint>& points,
                                 const OscillatorMeasureSettings& settings);

    void Start();
    // Stops after the step in flight; Finished(MEASURE_CANCELLED) follows once the oscillator
    // is off.
    void Cancel();
    // The owner's answer to the last step: acknowledged or not.
    void StepDone(bool acknowledged);

    bool Running() const { return m_phase != IDLE && m_phase != DONE; }
    int PointCount() const { return int(m_freqs.size()); }
    // Every point as its last try heard it, good or not, in the order of the points; a point
    // not heard yet has tries 0.
    const std::vector<MeasuredPoint>& Points() const { return m_points; }
    // The measured curve (Response of the points). Empty unless the run ended with MEASURE_OK,
    // and with inOrder.
    const FreqResponse& Result() const { return m_result; }
    // The points a partial result leaves out (each failed every try).
    const std::vector<MeasuredPoint>& LeftOut() const { return m_leftOut; }
    // The path's delay the probe found, in ms (from the speaker's acknowledgement to the tone
    // in the recording); -1 before it is known.
    double PathDelayMs() const;
    // The reason of a failed run in the language of the program, or empty.
    QString ErrorText() const { return m_error; }

signals:
    // A point's last try: good, or (with a partial result asked for) left out.
    void PointMeasured(int index, int count, const MeasuredPoint& point);
    // A try of a point that did not count; the point is tried again.
    void PointRetried(int index, int count, const MeasuredPoint& point);
    void Finished(int outcome);

private:
    // OVERLAPPING: the steps go out one after another while the listener follows the
    // recording; RETRYING: a point is stepped to alone and listened for.
    enum Phase { IDLE, OVERLAPPING, RETRYING, SWITCHING_OFF, DONE };

    void Request(const Step& step);
    void SendTone(size_t point, bool first);
    // Asks for the next tone of the order.
    void AskNext();
    void OnDwelt();
    void StartListener();
    void OnRecorded();
    // What follows a point's first try, or a later one; false when the run ends with it.
    bool OnFirstTry(const MeasuredPoint& point);
    void OnRetried(const MeasuredPoint& point);
    bool GiveUp(size_t index);
    void OnGuard();
    void OnCaptureFailed();
    void SwitchOff(int outcome, const QString& error);
    void SendOff();
    void Finish();
    void BuildResult();
    int64_t Margin() const;
    QString FailedPointsText(const std::vector<MeasuredPoint>& points, int tries) const;

    CAudioCapture& m_capture;
    const OscillatorMeasureSettings m_settings;
    const StepFunction m_step;
    std::vector<double> m_freqs;
    std::vector<size_t> m_order; // the points in the order they are played
    std::vector<MeasuredPoint> m_points;
    std::vector<MeasuredPoint> m_leftOut;
    FreqResponse m_result;
    Phase m_phase = IDLE;
    bool m_inFlight = false;        // a step waits for the speaker's answer
    bool m_offSent = false;         // the step in flight is the one that switches off
    bool m_oscillatorOff = false;   // the speaker took the step that switched it off
    bool m_awaitingSamples = false; // the probe waits for the recording to begin
    bool m_heldBack = false;        // the next tone waits until the one before it is heard
    // Tones of the order asked for, taken by the speaker, and decided by the listener.
    size_t m_asked = 0;
    size_t m_sent = 0;
    size_t m_heard = 0;
    std::vector<int64_t> m_askedAt; // Written() when each tone of the order was asked for
    std::vector<int64_t> m_ackAt;   // Written() when the speaker acknowledged it
    int64_t m_chainFrom = 0;        // where the next tone of the order is looked for from
    double m_lastHz = 0.0;          // the last tone asked for
    double m_prevHz = 0.0;          // the one before it
    std::vector<size_t> m_retry;    // points to try again alone, in order
    size_t m_retryAt = 0;
    int m_tries = 1; // of the point tried again
    int64_t m_retryAckAt = 0;
    int64_t m_delay = -1; // the path's delay in samples, once the probe has been heard
    QTimer m_dwell;       // the tone in hand has sounded long enough
    QTimer m_guard;       // samples that never come
    int64_t m_guardWritten = 0;
    std::unique_ptr<CToneListener> m_listener;
    size_t m_listening = 0;    // the point the listener is for
    size_t m_listeningPos = 0; // and its place in the order (the order's size when tried again)
    bool m_cancel = false;
    int m_outcome = MEASURE_OK;
    QString m_error;
};

Q_DECLARE_METATYPE(MeasuredPoint)
