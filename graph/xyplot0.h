#pragma once

#include "colorref.h"
#include "plotrect.h"

#include <QString>

#include <memory>
#include <vector>

// The points of one data series, in order, with a name.
class CPlotData {
public:
    CPlotData() = default;
    explicit CPlotData(std::vector<DataPoint> points) : m_points(std::move(points)) {}

    const std::vector<DataPoint>& Points() const { return m_points; }
    int Size() const { return int(m_points.size()); }
    const DataPoint& At(int i) const { return m_points[size_t(i)]; }

    // "Untitled" while no name is set.
    QString GetName() const { return m_name.isEmpty() ? QStringLiteral("Untitled") : m_name; }
    void SetName(const QString& name) { m_name = name; }

private:
    std::vector<DataPoint> m_points;
    QString m_name;
};

// Line styles of data series.
enum SeriesStyle : int { SERIES_LINE = 1 };

// Edges a series fill reaches to.
enum FillEdge : int { FILL_TO_BOTTOM = 1, FILL_TO_TOP = 2, FILL_TO_LEFT = 3, FILL_TO_RIGHT = 4 };

// One data series of a CXYPlot and how it is drawn. The m_draw* fields are assigned by the plot
// before each drawing.
struct XYDataSet {
    std::unique_ptr<CPlotData> m_data;
    int m_id = 0;
    int m_style = SERIES_LINE;
    ColorRef m_color = COLOR_BLACK;
    int m_autoColor = 1;
    ColorRef m_drawColor = COLOR_BLACK;
    int m_lineWidth = 2;
    Qt::PenStyle m_lineStyle = Qt::SolidLine;
    int m_autoStyle = 0;
    int m_drawWidth = 2;
    Qt::PenStyle m_drawStyle = Qt::SolidLine;
    int m_fill = 1;
    int m_fillTo = FILL_TO_BOTTOM;
    int m_fillKind = 1;
    ColorRef m_fillColor = ColorRgb(240, 240, 160);
    int m_fillHatch = 4;
    int m_visible = 1;
};
