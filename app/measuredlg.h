#pragma once

#include "audiocapture.h"
#include "curvegraph.h"
#include "measurement.h"
#include "oscillatormeasure.h"

#include <QDialog>
#include <QTimer>

#include <memory>

class CModeSession;
class CSpeakerLink;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

// Measures the speaker through a microphone with its own oscillator: the user picks the audio
// input, the range, the points per octave, the oscillator's level, a microphone calibration file
// and a level offset (all remembered); Start steps the oscillator through the window's session
// and link and shows each point as it is measured, with progress and Cancel. Accepted when a
// measurement has been made: the caller takes Result(). The oscillator is off when it ends.
class CMeasureDlg : public QDialog {
    Q_OBJECT
public:
    CMeasureDlg(CModeSession& session, CSpeakerLink& link, QWidget* parent = nullptr);
    ~CMeasureDlg() override;

    // Fields, for the user and for tests.
    QComboBox* Input() const { return m_input; }
    QSpinBox* RangeLow() const { return m_low; }
    QSpinBox* RangeHigh() const { return m_high; }
    QSpinBox* PerOctave() const { return m_perOctave; }
    QSpinBox* Level() const { return m_level; }
    QLineEdit* CalibrationFile() const { return m_calFile; }
    QDoubleSpinBox* Offset() const { return m_offset; }
    QPushButton* StartButton() const { return m_start; }
    QProgressBar* Progress() const { return m_progress; }
    // What the dialog says under the graph: the method, the progress, or why it cannot measure.
    QString StateText() const;
    QString LogText() const;

    // Starts a measurement with the options shown; false (with the reason shown) when it cannot.
    bool Start();
    void Cancel();
    bool Measuring() const;
    // The measured curve (empty until a measurement ended well) and what it was made with.
    const FreqResponse& Result() const { return m_result; }
    QString Description() const { return m_description; }

protected:
    void reject() override;

private:
    void StartRun();
    void Step(const COscillatorMeasure::Step& step);
    void OnSync(int state, int pending);
    void StepAnswered(bool acknowledged);
    void OnPoint(int index, int count, const MeasuredPoint& point);
    void OnFinished(int outcome);
    void Stop(const QString& why);
    void SetBusy(bool busy);
    void Log(const QString& line);
    void ShowCurve();
    void SaveOptions() const;

    CModeSession& m_session;
    CSpeakerLink& m_link;
    QComboBox* m_input;
    QSpinBox* m_low;
    QSpinBox* m_high;
    QSpinBox* m_perOctave;
    QSpinBox* m_level;
    QLineEdit* m_calFile;
    QDoubleSpinBox* m_offset;
    QPushButton* m_browse;
    QPushButton* m_start;
    QPushButton* m_close;
    QProgressBar* m_progress;
    QPlainTextEdit* m_log;
    QLabel* m_state;
    CCurveGraph m_graph;

    CAudioCapture m_capture;
    std::unique_ptr<COscillatorMeasure> m_run;
    OscillatorMeasureSettings m_settings;
    bool m_waitingStep = false; // a step has been pushed; the link's queue has not drained yet
    bool m_sawPending = false;  // the queue held the step since it was pushed
    QTimer m_stepTimer;         // a step the speaker never answers
    bool m_closeWhenDone = false;
    FreqResponse m_result;
    QString m_description;
};
