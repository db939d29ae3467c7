/*
 * Passes axis, curve and side settings on to the chart it holds and asks for a repaint after each,
 * so several changes in a row can share one drawing at the widget's current size.
 */
#include "curvegraph.h"

#include <QPainter>

CCurveGraph::CCurveGraph(QWidget* parent) : QWidget(parent) {
    setMinimumSize(200, 120);
}

void CCurveGraph::SetValueAxis(double min, double max, int ticks, const QString& label) {
    m_chart.SetValueAxis(min, max, ticks, label);
    update();
}

void CCurveGraph::SetCurves(std::vector<CurveSeries> curves, QStringList notes) {
    m_chart.SetCurves(std::move(curves), std::move(notes));
    update();
}

int CCurveGraph::OwnLeftRoom() const {
    return m_chart.OwnPlotArea(WholeArea()).left;
}

int CCurveGraph::OwnRightRoom() const {
    // Turns the right edge into a distance: a plot ending at 580 in a 600 pixel widget gives 20.
    return width() - m_chart.OwnPlotArea(WholeArea()).right;
}

void CCurveGraph::SetMinimumSides(int left, int right) {
    m_chart.SetMinimumSides(left, right);
    update();
}

void CCurveGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_chart.Draw(p, PlotRect{0, 0, width(), height()});
}
