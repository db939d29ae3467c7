#pragma once

#include "curvegraph.h"
#include "data.h"
#include "eqfit.h"
#include "measurement.h"

#include <QDialog>

#include <atomic>
#include <memory>
#include <thread>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// Automatic EQ of one channel: the user chooses the range (at first the measurement's usable
// range), the target (flat or a house curve's file, tilted by a slope; relative, at its mean
// level or a level given), the largest boost and the largest cut; the dialog fits the channel's
// five bands to its measurement (FitChannelEq) on a worker thread, with progress and a Stop
// button, and shows the chain before and after with the deviation report when the fit ends.
// Changes nothing itself: on Apply (accepted) the caller takes FittedMode() and applies it as
// one edit.
class CAutoEqDlg : public QDialog {
    Q_OBJECT
public:
    CAutoEqDlg(const CData& mode, int channel, const FreqResponse& measurement,
               QWidget* parent = nullptr);
    // Stops a fit still running and waits for its thread.
    ~CAutoEqDlg() override;

    // Option fields, for the user and for tests.
    QDoubleSpinBox* RangeLow() const { return m_low; }
    QDoubleSpinBox* RangeHigh() const { return m_high; }
    QCheckBox* FixedLevel() const { return m_useLevel; }
    QDoubleSpinBox* Level() const { return m_level; }
    // The house curve's file (empty: flat) and the slope the target tilts by.
    QLineEdit* TargetFile() const { return m_targetFile; }
    QDoubleSpinBox* Slope() const { return m_slope; }
    QDoubleSpinBox* MaxBoost() const { return m_maxBoost; }
    QDoubleSpinBox* MaxCut() const { return m_maxCut; }
    QPushButton* ApplyButton() const { return m_apply; }
    QPushButton* FitButton() const { return m_fit; }
    QProgressBar* Progress() const { return m_progress; }

    // Starts a fit with the options shown (a fit still running is stopped first); the result
    // and the curves are shown when it ends. The options as they were when it started.
    void Fit();
    EqFitOptions Options() const;
    // Stops the running fit; the last result stays shown.
    void StopFit();
    bool Fitting() const { return m_running; }
    const EqFitResult& Result() const { return m_result; }
    bool HasFit() const { return m_result.error.empty() && m_fitted; }
    // The report as shown: range, target, RMS and largest deviation before and after, the bands.
    QString ReportText() const;
    CCurveGraph& Graph() { return m_graph; }

    // The mode with the channel's bands replaced by the fitted ones.
    CData FittedMode() const;

private:
    void FitEnded(const EqFitResult& result, int generation);
    // Reads the house curve named; why it cannot be used, or empty.
    QString LoadTarget(FreqResponse& curve) const;
    void ShowFitting(bool running);
    void ShowCurves();

    CData m_mode;
    int m_channel;
    FreqResponse m_measurement;
    EqFitResult m_result;
    bool m_fitted = false;
    QDoubleSpinBox* m_low = nullptr;
    QDoubleSpinBox* m_high = nullptr;
    QCheckBox* m_useLevel = nullptr;
    QDoubleSpinBox* m_level = nullptr;
    QLineEdit* m_targetFile = nullptr;
    QDoubleSpinBox* m_slope = nullptr;
    QDoubleSpinBox* m_maxBoost = nullptr;
    QDoubleSpinBox* m_maxCut = nullptr;
    QLabel* m_report = nullptr;
    QPushButton* m_apply = nullptr;
    QPushButton* m_fit = nullptr;
    QProgressBar* m_progress = nullptr;
    // The running fit: its thread, its stop request and its number (a result of an older fit
    // that arrives late is dropped).
    std::thread m_worker;
    std::shared_ptr<std::atomic<bool>> m_stop;
    int m_generation = 0;
    bool m_running = false;
    CCurveGraph m_graph;
};
