#pragma once

#include "curvegraph.h"
#include "data.h"
#include "eqfit.h"
#include "measurement.h"

#include <QDialog>

class QCheckBox;
class QDoubleSpinBox;
class QLabel;
class QPushButton;

// Automatic EQ of one channel: the user chooses the range, the target level and the largest
// boost; the dialog fits the channel's five bands to its measurement (FitChannelEq) and shows
// the chain before and after with the deviation report. Changes nothing itself: on Apply
// (accepted) the caller takes Bands() and applies them as one edit.
class CAutoEqDlg : public QDialog {
    Q_OBJECT
public:
    CAutoEqDlg(const CData& mode, int channel, const FreqResponse& measurement,
               QWidget* parent = nullptr);

    // Option fields, for the user and for tests.
    QDoubleSpinBox* RangeLow() const { return m_low; }
    QDoubleSpinBox* RangeHigh() const { return m_high; }
    QCheckBox* FixedLevel() const { return m_useLevel; }
    QDoubleSpinBox* Level() const { return m_level; }
    QDoubleSpinBox* MaxBoost() const { return m_maxBoost; }
    QPushButton* ApplyButton() const { return m_apply; }

    // Fits with the options shown; false (and the reason in the report) when no fit is possible.
    bool Fit();
    const EqFitResult& Result() const { return m_result; }
    bool HasFit() const { return m_result.error.empty() && m_fitted; }
    // The report as shown: range, target, RMS and largest deviation before and after, the bands.
    QString ReportText() const;
    CCurveGraph& Graph() { return m_graph; }

    // The mode with the channel's bands replaced by the fitted ones.
    CData FittedMode() const;

private:
    EqFitOptions Options() const;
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
    QDoubleSpinBox* m_maxBoost = nullptr;
    QLabel* m_report = nullptr;
    QPushButton* m_apply = nullptr;
    CCurveGraph m_graph;
};
