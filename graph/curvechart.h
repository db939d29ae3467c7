#pragma once

#include "curvedraw.h"
#include "measurement.h"
#include "plot.h"

// A chart of curves over 20 Hz..20 kHz on a log axis, white, with grid, axes and a legend,
// drawn on any painter (a widget, or a picture of the manual). UI thread only.
class CCurveChart {
public:
    CCurveChart();

    // The value axis: its range, tick interval count and unit label ("dB", "deg").
    void SetValueAxis(double min, double max, int ticks, const QString& label);
    void SetCurves(std::vector<CurveSeries> curves, QStringList notes = QStringList());
    const std::vector<CurveSeries>& Curves() const { return m_curves; }
    const QStringList& Notes() const { return m_notes; }

    void Draw(QPainter& p, const PlotRect& rect);

private:
    CPlot m_plot;
    std::vector<CurveSeries> m_curves;
    QStringList m_notes;
};

// The curves of a two-way system, High way, Low way and their sum in that order, as the system
// page draws them: levels in dB plus offsetDb, or (phase) wrapped phases in degrees.
std::vector<CurveSeries> SystemCurves(const FreqResponse& high, const FreqResponse& low,
                                      const FreqResponse& sum, bool phase, double offsetDb = 0.0);
