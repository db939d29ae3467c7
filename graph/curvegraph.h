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

    // As CCurveChart's, for the widget's whole area.
    PlotRect PlotArea() const { return m_chart.PlotArea(WholeArea()); }
    QRect LegendRect() const { return m_chart.LegendRect(WholeArea()); }
    // The room the axes and legend take at each side at the current size, with no minimum set.
    int OwnLeftRoom() const;
    int OwnRightRoom() const;
    // As CCurveChart's, and repaint.
    void SetMinimumSides(int left, int right);

    QSize sizeHint() const override { return QSize(600, 260); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PlotRect WholeArea() const { return PlotRect{0, 0, width(), height()}; }

    CCurveChart m_chart;
};
