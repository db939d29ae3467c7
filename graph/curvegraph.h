#pragma once

#include "curvedraw.h"
#include "plot.h"

#include <QWidget>

// A chart of curves over 20 Hz..20 kHz on a log axis: white, with grid, axes and a legend. Used
// for the system response and for the curves of an automatic fit. UI thread only.
class CCurveGraph : public QWidget {
public:
    explicit CCurveGraph(QWidget* parent = nullptr);

    // The value axis: its range, tick interval count and unit label ("dB", "°").
    void SetValueAxis(double min, double max, int ticks, const QString& label);
    // The curves and the notes under their names in the legend; repaints.
    void SetCurves(std::vector<CurveSeries> curves, QStringList notes = QStringList());
    const std::vector<CurveSeries>& Curves() const { return m_curves; }
    const QStringList& Notes() const { return m_notes; }

    QSize sizeHint() const override { return QSize(600, 260); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CPlot m_plot;
    std::vector<CurveSeries> m_curves;
    QStringList m_notes;
};
