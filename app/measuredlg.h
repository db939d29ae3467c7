#pragma once

#include "audiocapture.h"
#include "curvegraph.h"
#include "measurement.h"
#include "measurementinfo.h"
#include "oscillatormeasure.h"
#include "pack.h"
#include "sweepmeasure.h"

#include <QDialog>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class CModeSession;
class CSpeakerLink;
class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// Measures the speaker through a microphone: the user picks the method, the audio input, the
// range, the points per octave, the level, a microphone calibration file and a level offset (all
// remembered). With the oscillator method Start steps the speaker's oscillator through the
// window's session and link and shows each point as it is measured (and each try that is
// repeated); a point that fails every try fails the measurement unless Partial() is checked,
// and then it is left out and named in the log. The oscillator is off when it ends. With the sweep
// method a sine sweep plays through the chosen audio output into the speaker and is recorded
// (MeasureWithSweep, on a thread of its own). Both show progress and can be stopped. Accepted when
// a measurement has been made: the caller takes Result().
//
// What is measured is chosen too: a way alone or the whole speaker. For a way alone the other
// way is silenced through the link (WaySilenceFrames) before anything plays and given back
// (WayRestoreFrames of the mode on show) when the measurement ends, however it ends: done,
// stopped, failed or the dialog closed; a lost link gets the whole mode again when the speaker
// comes back. The result of a way alone is its driver's own response: what was heard divided by
// the processing in effect (DriverResponse).
class CMeasureDlg : public QDialog {
    Q_OBJECT
public:
    enum Method { METHOD_OSCILLATOR = 0, METHOD_SWEEP = 1 };

    // way: what is measured at first (WAY_HIGH, WAY_LOW or WAY_SPEAKER).
    CMeasureDlg(CModeSession& session, CSpeakerLink& link, MeasuredWay way = WAY_SPEAKER,
                QWidget* parent = nullptr);
    ~CMeasureDlg() override;

    // Fields, for the user and for tests.
    QComboBox* MethodBox() const { return m_method; }
    QComboBox* WayBox() const { return m_way; }
    QComboBox* Input() const { return m_input; }
    QComboBox* Output() const { return m_output; }
    QSpinBox* SweepLevel() const { return m_sweepLevel; }
    QSpinBox* Gate() const { return m_gate; }
    QSpinBox* RangeLow() const { return m_low; }
    QSpinBox* RangeHigh() const { return m_high; }
    QSpinBox* PerOctave() const { return m_perOctave; }
    QSpinBox* Level() const { return m_level; }
    QLineEdit* CalibrationFile() const { return m_calFile; }
    QDoubleSpinBox* Offset() const { return m_offset; }
    // Oscillator: keep a result without the points that stay unsteady or below the noise.
    QCheckBox* Partial() const { return m_partial; }
    QPushButton* StartButton() const { return m_start; }
    QProgressBar* Progress() const { return m_progress; }
    // What the dialog says under the graph: the method, the progress, or why it cannot measure.
    QString StateText() const;
    QString LogText() const;

    // Starts a measurement with the options shown; false (with the reason shown) when it cannot.
    bool Start();
    void Cancel();
    bool Measuring() const;
    // The measured curve (empty until a measurement ended well): a way's driver, or the whole
    // speaker as heard; what the microphone heard; what it is and how it was made.
    const FreqResponse& Result() const { return m_result; }
    const FreqResponse& Heard() const { return m_heard; }
    const MeasurementInfo& Info() const { return m_info; }
    QString Description() const { return m_description; }
    // Whether the other way is silenced right now.
    bool OtherWaySilenced() const { return m_silenced; }

protected:
    void reject() override;

private:
    void StartRun();
    void StartMethod();
    void StartSweep();
    // Pushes frames as edits and calls done with whether the speaker took them, once the link's
    // queue has drained.
    void PushAndWait(const std::vector<CPack>& frames, std::function<void(bool)> done);
    void GiveBack();
    void TakeResult(const FreqResponse& heard);
    void OnSweepDone(const SweepMeasureResult& result);
    void ShowMethod();
    void Step(const COscillatorMeasure::Step& step);
    void OnSync(int state, int pending);
    void StepAnswered(bool acknowledged);
    void OnPoint(int index, int count, const MeasuredPoint& point);
    void OnRetry(const MeasuredPoint& point);
    void OnFinished(int outcome);
    void Stop(const QString& why);
    void SetBusy(bool busy);
    void Log(const QString& line);
    void ShowCurve();
    void SaveOptions() const;

    CModeSession& m_session;
    CSpeakerLink& m_link;
    QFormLayout* m_form;
    QComboBox* m_method;
    QComboBox* m_way;
    QComboBox* m_input;
    QComboBox* m_output;
    QSpinBox* m_sweepLevel;
    QSpinBox* m_gate;
    QSpinBox* m_low;
    QSpinBox* m_high;
    QSpinBox* m_perOctave;
    QSpinBox* m_level;
    QLineEdit* m_calFile;
    QDoubleSpinBox* m_offset;
    QCheckBox* m_partial;
    QPushButton* m_browse;
    QPushButton* m_start;
    QPushButton* m_close;
    QProgressBar* m_progress;
    QPlainTextEdit* m_log;
    QLabel* m_state;
    CCurveGraph m_graph;

    CAudioCapture m_capture;
    std::unique_ptr<COscillatorMeasure> m_run;
    int m_pointsDone = 0; // points of the run measured so far
    std::thread m_sweep;  // a sweep measurement running
    std::atomic<bool> m_cancelSweep{false};
    OscillatorMeasureSettings m_settings;
    bool m_waitingStep = false; // a step has been pushed; the link's queue has not drained yet
    bool m_sawPending = false;  // the queue held the step since it was pushed
    QTimer m_stepTimer;         // a step the speaker never answers
    bool m_closeWhenDone = false;
    std::function<void(bool)> m_afterPush; // waits for frames pushed outside a step
    bool m_silenced = false;               // the other way is silenced
    int m_other = 0;                       // the way silenced
    bool m_knowsMode = false;              // m_mode is what the speaker plays
    CData m_mode;                          // the mode on show when the measurement started
    int m_modeIndex = 0;
    FreqResponse m_result;
    FreqResponse m_heard;
    MeasurementInfo m_info;
    QString m_description;
};
