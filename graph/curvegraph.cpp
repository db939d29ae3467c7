#include "curvegraph.h"

#include "axis.h"

#include <QPainter>

namespace {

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

} // namespace

CCurveGraph::CCurveGraph(QWidget* parent) : QWidget(parent) {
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
    setMinimumSize(200, 120);
}

void CCurveGraph::SetValueAxis(double min, double max, int ticks, const QString& label) {
    SetUpAxis(m_plot.GetAxis(AXIS_LEFT), min, max, ticks, label, false);
    update();
}

void CCurveGraph::SetCurves(std::vector<CurveSeries> curves, QStringList notes) {
    m_curves = std::move(curves);
    m_notes = std::move(notes);
    update();
}

void CCurveGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const PlotRect rect{0, 0, width(), height()};
    m_plot.DrawBackground(p, rect);
    m_plot.Draw(p, rect);
    const PlotRect area = m_plot.GetPlotArea(rect);
    DrawCurves(p, area, m_plot.FindAxis(AXIS_BOTTOM)->Range(), m_plot.FindAxis(AXIS_LEFT)->Range(),
               m_curves);
    DrawLegend(p, area, m_curves, m_notes);
}
