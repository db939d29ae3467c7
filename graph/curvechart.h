#pragma once

#include "curvedraw.h"
#include "measurement.h"
#include "plot.h"

// A chart of curves over 20 Hz..20 kHz on a log axis, white, with grid, axes and a legend,
// drawn on any painter (a widget, or a picture of the manual). The legend stands in a column
// right of the plot, so it never hides a curve; only where that would leave the plot too narrow
// does it sit in the plot's top right corner. UI thread only.
class CCurveChart {
public:
    CCurveChart();

    // The value axis: its range, tick interval count and unit label ("dB", "deg").
    void SetValueAxis(double min, double max, int ticks, const QString& label);
    void SetCurves(std::vector<CurveSeries> curves, QStringList notes = QStringList());
    const std::vector<CurveSeries>& Curves() const { return m_curves; }
    const QStringList& Notes() const { return m_notes; }

    void Draw(QPainter& p, const PlotRect& rect);

    // Where the curves are drawn when the chart is drawn in rect, and where the legend is (empty
    // without curves and notes).
    PlotRect PlotArea(const PlotRect& rect) const;
    QRect LegendRect(const PlotRect& rect) const;
    // At least left pixels between rect's left edge and the plot, and right pixels between the
    // plot and rect's right edge: charts stacked on each other share their plot's edges.
    void SetMinimumSides(int left, int right);
    // The plot area the chart would take by itself, without those minimums.
    PlotRect OwnPlotArea(const PlotRect& rect) const;

private:
    // The plot area with the axes' own room only, and the room the legend column takes.
    PlotRect AxesArea(const PlotRect& rect) const;
    int LegendColumn(const PlotRect& rect) const;

    CPlot m_plot;
    int m_minLeft = 0;
    int m_minRight = 0;
    std::vector<CurveSeries> m_curves;
    QStringList m_notes;
};

// One response as a curve: levels in dB plus offsetDb, or (phase) wrapped phases in degrees.
CurveSeries CurveOf(const QString& name, const QColor& color, const FreqResponse& r, bool phase,
                    double offsetDb = 0.0, Qt::PenStyle style = Qt::SolidLine);

// The curves of a two-way system, High way, Low way and their sum in that order, as the system
// page draws them: levels in dB plus offsetDb, or (phase) wrapped phases in degrees.
std::vector<CurveSeries> SystemCurves(const FreqResponse& high, const FreqResponse& low,
                                      const FreqResponse& sum, bool phase, double offsetDb = 0.0);
