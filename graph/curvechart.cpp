/*
 * Lays out and draws a frequency chart on a CPlot, and turns responses into curves for it. The
 * layout narrows the plot step by step: AxesArea takes off the room for the axes, OwnPlotArea the
 * legend column, PlotArea the minimum sides. Draw and LegendRect both start from PlotArea, so
 * curves and legend agree on one rectangle. These steps depend on the margins held in the plot,
 * which Draw changes for a moment and sets back to 0.
 */
#include "curvechart.h"

#include "axis.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLegendGap = 8;      // between the legend and what is next to it
constexpr int kMinPlotWidth = 360; // narrower than this, the legend goes into the plot

// The scale is set before the tick count because SetTickCount stores a count only on a linear
// axis, so ticks matters for the value axis alone. Tick marks are off, but their labels stay on.
void SetUpAxis(CAxis* a, double min, double max, int ticks, const QString& label, bool log) {
    a->SetMajorTickMode(TICK_OUTSIDE);
    a->SetMinorTickMode(TICK_OUTSIDE);
    a->SetRange(min, max);
    a->SetLogScale(log ? 1 : 0);
    a->SetLabel(label);
    a->SetVisible(1);
    a->ShowTickLabels(1);
    a->ShowMajorTicks(0);
    a->ShowMinorTicks(0);
    a->SetTickCount(ticks);
}

// std::arg gives -pi to pi, so the result runs from -180 to 180 and jumps where the phase passes
// either end.
std::vector<double> WrappedPhaseDeg(const FreqResponse& r) {
    std::vector<double> deg(r.Size());
    for (size_t i = 0; i < r.Size(); ++i)
        deg[i] = std::arg(r.value[i]) * 180.0 / 3.14159265358979323846;
    return deg;
}

} // namespace

CCurveChart::CCurveChart() {
    SetUpAxis(m_plot.GetAxis(AXIS_BOTTOM), 20.0, 20000.0, 5, QStringLiteral("Hz"), true);
    SetValueAxis(-40.0, 20.0, 6, QStringLiteral("dB"));
    m_plot.SetBackgroundColor(COLOR_WHITE);
    m_plot.FillBackground(1);
    m_plot.ShowBorder(1);
    m_plot.ShowFrame(0);
    m_plot.ShowTitle(0);
    m_plot.ShowHorizontalGrid(1);
    m_plot.ShowVerticalGrid(1);
    m_plot.ShowHorizontalMinorGrid(1);
    m_plot.ShowVerticalMinorGrid(1);
}

void CCurveChart::SetValueAxis(double min, double max, int ticks, const QString& label) {
    SetUpAxis(m_plot.GetAxis(AXIS_LEFT), min, max, ticks, label, false);
}

void CCurveChart::SetCurves(std::vector<CurveSeries> curves, QStringList notes) {
    m_curves = std::move(curves);
    m_notes = std::move(notes);
}

PlotRect CCurveChart::AxesArea(const PlotRect& rect) const {
    return m_plot.GetPlotArea(rect); // the plot's own margins stay 0 outside Draw
}

// Returns 0 when there is no legend or it has to go inside the plot. A legend 100 wide needs a
// column of 116; if the axes already leave 20 at the right, the plot loses 96. An axes area 500
// wide then keeps 404 and gets the column, one 450 wide would keep 354 and does not.
int CCurveChart::LegendColumn(const PlotRect& rect) const {
    const QSize legend = LegendSize(m_curves, m_notes);
    if (legend.isEmpty())
        return 0;
    const int column = legend.width() + 2 * kLegendGap;
    const PlotRect axes = AxesArea(rect);
    // The column replaces the room the last tick label needs beyond the plot's right edge.
    const int room = column - (rect.right - axes.right);
    return axes.Width() - room >= kMinPlotWidth ? column : 0;
}

PlotRect CCurveChart::OwnPlotArea(const PlotRect& rect) const {
    PlotRect area = AxesArea(rect);
    area.right = std::min(area.right, rect.right - LegendColumn(rect));
    return area;
}

PlotRect CCurveChart::PlotArea(const PlotRect& rect) const {
    PlotRect area = OwnPlotArea(rect);
    // The minimum sides can only shrink the plot. LegendColumn does not count them, so a plot
    // narrowed here keeps its legend column.
    area.left = std::max(area.left, rect.left + m_minLeft);
    area.right = std::min(area.right, rect.right - m_minRight);
    return area;
}

QRect CCurveChart::LegendRect(const PlotRect& rect) const {
    const QSize legend = LegendSize(m_curves, m_notes);
    if (legend.isEmpty())
        return QRect();
    const PlotRect area = PlotArea(rect);
    if (LegendColumn(rect) == 0) // inside, in the plot's top right corner
        return QRect(QPoint(area.right - legend.width() - kLegendGap, area.top + kLegendGap),
                     legend);
    return QRect(QPoint(area.right + kLegendGap, area.top), legend);
}

void CCurveChart::SetMinimumSides(int left, int right) {
    m_minLeft = std::max(0, left);
    m_minRight = std::max(0, right);
}

void CCurveChart::Draw(QPainter& p, const PlotRect& rect) {
    const PlotRect axes = AxesArea(rect);
    const PlotRect area = PlotArea(rect);
    // The margins are what the plot gives up beyond its axes' room. Both areas are computed first,
    // since AxesArea depends on the margins being 0.
    m_plot.SetMargins(area.left - axes.left, 0, axes.right - area.right, 0);
    m_plot.DrawBackground(p, rect);
    m_plot.Draw(p, rect);
    // Has to come before LegendRect below, which measures through AxesArea again.
    m_plot.SetMargins(0, 0, 0, 0);
    DrawCurves(p, area, m_plot.FindAxis(AXIS_BOTTOM)->Range(), m_plot.FindAxis(AXIS_LEFT)->Range(),
               m_curves);
    const QRect legend = LegendRect(rect);
    if (!legend.isEmpty())
        DrawLegendAt(p, legend.topLeft(), m_curves, m_notes);
}

std::vector<CurveSeries> SystemCurves(const FreqResponse& high, const FreqResponse& low,
                                      const FreqResponse& sum, bool phase, double offsetDb) {
    const FreqResponse* shown[3] = {&high, &low, &sum};
    const char* const names[3] = {"High", "Low", "High + Low"};
    const QColor colors[3] = {QColor(200, 40, 40), QColor(30, 90, 200), QColor(0, 0, 0)};
    std::vector<CurveSeries> curves;
    for (int i = 0; i < 3; ++i)
        curves.push_back(CurveOf(names[i], colors[i], *shown[i], phase, offsetDb));
    return curves;
}

// offsetDb is added to levels only; phases ignore it.
CurveSeries CurveOf(const QString& name, const QColor& color, const FreqResponse& r, bool phase,
                    double offsetDb, Qt::PenStyle style) {
    std::vector<double> values;
    if (phase) {
        values = WrappedPhaseDeg(r);
    } else {
        values = LevelsDb(r);
        for (double& v : values)
            v += offsetDb;
    }
    return {name, color, r.freq, values, style, phase};
}
