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

void CCurveGraph::paintEvent(QPaintEvent*) {
    QPainter p(this);
    m_chart.Draw(p, PlotRect{0, 0, width(), height()});
}
