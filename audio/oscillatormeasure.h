#pragma once

#include "calibration.h"
#include "measurement.h"
#include "tone.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CAudioCapture;

// What a measurement with the speaker's oscillator covers: f1 < f2 within the oscillator's
// range, 1..48 points per octave (6 unless set).
struct OscillatorMeasureSettings : MeasureRange {
    // When not empty: the frequencies measured (ascending, within the oscillator's range)
    // instead of the grid of f1, f2 and perOctave.
    std::vector<double> frequencies;
    double levelDb = -20.0;   // the oscillator's level (whole dB)
    int settleTimeoutMs = 1500; // a tone that does not settle is measured as it is after this
};

// One point: the frequency the speaker played (whole Hz), the tone as heard, and whether it had
// settled (false: measured at the end of the wait).
struct MeasuredPoint {
    double freq = 0.0;
    ToneMeasurement tone;
    bool settled = false;
};

// Listens for one oscillator step in what a capture records from sample start on: waits for the
// tone of frequency freq to settle, then measures it over a window of whole periods (at least
// 20 ms and two periods). A stretch counts as settled only where the tone stands clean (what is
// left besides it and its harmonics lies 10 dB below): the tone before the step, seen through a
// short block, can look steady at the new frequency too. After timeoutMs of recording without a
// settled stretch the newest window is measured as it is. Never blocks: Listen looks at what has
// been recorded so far.
class CToneListener {
public:
    enum Result { LISTENING, HEARD, FAILED };

    CToneListener(double freq, int64_t start, int timeoutMs);

    // FAILED when the capture stopped or failed, or the samples are no longer in its ring.
    Result Listen(const CAudioCapture& capture, MeasuredPoint& out);
    // The recording Listen needs before it can decide, as an absolute sample index.
    int64_t Needed() const { return m_need; }

private:
    double m_freq;
    int64_t m_start;
    int64_t m_window;
    int64_t m_block;
    int64_t m_limit;
    int64_t m_need;
    size_t m_from = 0; // where the search for a settled stretch goes on
    std::vector<float> m_samples;
};

// A measurement with the speaker's own oscillator: the oscillator is stepped over a log grid of
// frequencies, and at each the level (and distortion) is taken from the microphone once the tone
// has settled. The speaker is driven by the owner, who knows its link: the run asks for each
// step through the step function and the owner answers with StepDone once the speaker has
// acknowledged it (or could not). The oscillator is switched off at the end whatever happened
// (cancel, a failing input or speaker), and Finished comes after that.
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
    };

    // A step the speaker is asked for: the first switches the oscillator on (sine, levelDb,
    // hz); the next ones change only the frequency; off switches it off.
    struct Step {
        bool first = false;
        bool off = false;
        int hz = 0;
        double levelDb = 0.0;
    };
    using StepFunction = std::function<void(const Step& step)>;

    COscillatorMeasure(CAudioCapture& capture, const OscillatorMeasureSettings& settings,
                       StepFunction step, QObject* parent = nullptr);

    // The whole frequencies the run measures, in order.
    static std::vector<double> Frequencies(const OscillatorMeasureSettings& settings);

    void Start();
    // Stops after the step in flight; Finished(MEASURE_CANCELLED) follows once the oscillator
    // is off.
    void Cancel();
    // The owner's answer to the last step: acknowledged or not.
    void StepDone(bool acknowledged);

    bool Running() const { return m_phase != IDLE && m_phase != DONE; }
    int PointCount() const { return int(m_freqs.size()); }
    const std::vector<MeasuredPoint>& Points() const { return m_points; }
    // The measured curve as a measurement: the levels, calibrated and offset, with the minimum
    // phase (the oscillator gives no phase). Empty unless the run ended with MEASURE_OK.
    const FreqResponse& Result() const { return m_result; }
    // The reason of a failed run in the language of the program, or empty.
    QString ErrorText() const { return m_error; }

signals:
    void PointMeasured(int index, int count, const MeasuredPoint& point);
    void Finished(int outcome);

private:
    enum Phase { IDLE, STEPPING, LISTENING, SWITCHING_OFF, DONE };

    void Request(const Step& step);
    void RequestFrequency();
    void OnRecorded();
    void OnCaptureFailed();
    void SwitchOff(int outcome, const QString& error);
    void Finish();
    void BuildResult();

    CAudioCapture& m_capture;
    const OscillatorMeasureSettings m_settings;
    const StepFunction m_step;
    std::vector<double> m_freqs;
    std::vector<MeasuredPoint> m_points;
    FreqResponse m_result;
    Phase m_phase = IDLE;
    size_t m_index = 0;
    int64_t m_stepStart = 0;
    std::unique_ptr<CToneListener> m_listener;
    bool m_cancel = false;
    int m_outcome = MEASURE_OK;
    QString m_error;
};

Q_DECLARE_METATYPE(MeasuredPoint)
