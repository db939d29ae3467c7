#pragma once

#include "curvechart.h"

#include <QWidget>

// A widget showing a CCurveChart over its whole area. UI thread only.
class CCurveGraph : public QWidget {
public:
    explicit CCurveGraph(QWidget* parent = nullptr);

    // As CCurveChart's, and repaint.
    void SetValueAxis(double min, double max, int ticks, const QString& label);
    void SetCurves(std::vector<CurveSeries> curves, QStringList notes = QStringList());
    const std::vector<CurveSeries>& Curves() const { return m_chart.Curves(); }
    const QStringList& Notes() const { return m_chart.Notes(); }

    QSize sizeHint() const override { return QSize(600, 260); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CCurveChart m_chart;
};
