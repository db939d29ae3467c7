#include "xyplot.h"

#include "axis.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace {

constexpr ColorRef kPalette[CXYPlot::kPaletteSize] = {
    ColorRgb(255, 0, 0),     ColorRgb(0, 0, 255),     ColorRgb(64, 128, 128),
    ColorRgb(0, 255, 0),     ColorRgb(128, 255, 255), ColorRgb(128, 128, 0),
    ColorRgb(255, 255, 128), ColorRgb(0, 64, 0),      ColorRgb(0, 255, 64),
    ColorRgb(0, 64, 128),    ColorRgb(0, 128, 64),    ColorRgb(255, 128, 192),
    ColorRgb(0, 128, 192),   ColorRgb(0, 0, 64),      ColorRgb(128, 0, 128),
    ColorRgb(255, 0, 128),   ColorRgb(255, 128, 128), ColorRgb(192, 192, 192),
    ColorRgb(128, 64, 0),    ColorRgb(128, 128, 255), ColorRgb(128, 128, 192),
    ColorRgb(255, 128, 255), ColorRgb(128, 64, 64),   ColorRgb(255, 255, 0),
    ColorRgb(128, 255, 128), ColorRgb(128, 128, 128), ColorRgb(0, 0, 128),
    ColorRgb(0, 0, 160),     ColorRgb(128, 0, 64),    ColorRgb(255, 0, 255),
    ColorRgb(0, 128, 0),     ColorRgb(0, 128, 128),   ColorRgb(0, 255, 255),
    ColorRgb(0, 128, 255),   ColorRgb(64, 0, 0),      ColorRgb(255, 128, 0),
    ColorRgb(128, 0, 0),     ColorRgb(255, 128, 64),  ColorRgb(128, 255, 0),
    ColorRgb(0, 255, 128),   ColorRgb(128, 128, 64),  ColorRgb(0, 64, 64),
    ColorRgb(64, 0, 64),     ColorRgb(128, 0, 255),   ColorRgb(64, 0, 128),
    ColorRgb(192, 0, 192),   ColorRgb(0, 0, 0),       ColorRgb(255, 255, 255),
};

constexpr Qt::PenStyle kAutoStyles[5] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                         Qt::DashDotDotLine};

double Clamp(double v, const ScaleRange& r) {
    if (v < r.min)
        return r.min;
    if (v > r.max)
        return r.max;
    return v;
}

} // namespace

CXYPlot::~CXYPlot() = default;

ColorRef CXYPlot::PaletteColor(int index) {
    const int i = ((index % kPaletteSize) + kPaletteSize) % kPaletteSize;
    return kPalette[i];
}

Qt::PenStyle CXYPlot::AutoLineStyle(int index) {
    return kAutoStyles[((index % 5) + 5) % 5];
}

int CXYPlot::AddDataSet(const std::vector<DataPoint>& points) {
    return AddDataSet(std::vector<DataPoint>(points));
}

int CXYPlot::AddDataSet(std::vector<DataPoint>&& points) {
    if (points.empty())
        return -1;
    if (!m_keepDataSets)
        RemoveAllDataSets();
    auto set = std::make_unique<XYDataSet>();
    set->m_data = std::make_unique<CPlotData>(std::move(points));
    set->m_id = m_nextId++;
    m_dataSets.push_back(std::move(set));
    return m_dataSets.back()->m_id;
}

int CXYPlot::RemoveDataSet(int id) {
    auto it = std::find_if(m_dataSets.begin(), m_dataSets.end(),
                           [id](const std::unique_ptr<XYDataSet>& s) { return s->m_id == id; });
    if (it == m_dataSets.end())
        return 0;
    m_dataSets.erase(it);
    return 1;
}

void CXYPlot::RemoveAllDataSets() {
    m_dataSets.clear();
}

XYDataSet* CXYPlot::GetDataSet(int index) const {
    return index >= 0 && index < DataSetCount() ? m_dataSets[size_t(index)].get() : nullptr;
}

CPlotData* CXYPlot::GetData(int index) const {
    const XYDataSet* s = GetDataSet(index);
    return s ? s->m_data.get() : nullptr;
}

void CXYPlot::AssignDrawProperties() {
    for (size_t i = 0; i < m_dataSets.size(); ++i) {
        XYDataSet& s = *m_dataSets[i];
        s.m_drawColor = m_autoColors && s.m_autoColor ? PaletteColor(int(i)) : s.m_color;
        s.m_drawStyle = m_autoStyles && s.m_autoStyle ? AutoLineStyle(int(i)) : s.m_lineStyle;
        s.m_drawWidth = s.m_lineWidth > 0 ? s.m_lineWidth : 1;
    }
}

void CXYPlot::Draw(QPainter& p, const PlotRect& rect) {
    if (m_dataSets.empty()) {
        m_drawRect = rect;
        DrawBackground(p, rect);
        return;
    }
    DrawInArea(p, rect, GetPlotArea(rect));
}

void CXYPlot::DrawInArea(QPainter& p, const PlotRect& rect, const PlotRect& area) {
    m_drawRect = rect;
    DrawBackground(p, rect);
    if (m_dataSets.empty())
        return;
    const CAxis* xa = FindAxis(AXIS_BOTTOM);
    const CAxis* ya = FindAxis(AXIS_LEFT);
    DrawDataSets(p, area, xa ? xa->Range() : ScaleRange(), ya ? ya->Range() : ScaleRange());
    DrawFrameAndAxes(p, rect, area);
}

void CXYPlot::DrawDataSets(QPainter& p, const PlotRect& area, const ScaleRange& x,
                           const ScaleRange& y) {
    p.save();
    p.setClipRect(
        QRect(area.left, area.top, std::max(0, area.Width()), std::max(0, area.Height())));
    AssignDrawProperties();
    QPolygon pixels;
    for (const auto& sp : m_dataSets) {
        const XYDataSet& s = *sp;
        if (!s.m_visible || !s.m_data || s.m_data->Size() == 0)
            continue;
        const QPen pen(ToQColor(s.m_drawColor), s.m_drawWidth, s.m_drawStyle, Qt::RoundCap,
                       Qt::RoundJoin);
        const std::vector<DataPoint>& pts = s.m_data->Points();
        pixels.resize(int(pts.size()));
        for (size_t i = 0; i < pts.size(); ++i)
            pixels[int(i)] = DataToPixel(area, DataPoint{Clamp(pts[i].x, x), Clamp(pts[i].y, y)});

        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(pen);
        if (s.m_fill) {
            // The outline of the filled shape runs along the whole series, so stroking it draws
            // the line as well; a separate polyline would paint the same pixels twice.
            const QPoint first = pixels.first();
            const QPoint last = pixels.last();
            QPolygon shape = pixels;
            switch (s.m_fillTo) {
            case FILL_TO_TOP:
                shape << QPoint(last.x(), area.top) << QPoint(first.x(), area.top);
                break;
            case FILL_TO_LEFT:
                shape << QPoint(area.left, last.y()) << QPoint(area.left, first.y());
                break;
            case FILL_TO_RIGHT:
                shape << QPoint(area.right, last.y()) << QPoint(area.right, first.y());
                break;
            default:
                shape << QPoint(last.x(), area.bottom) << QPoint(first.x(), area.bottom);
                break;
            }
            if (s.m_fillKind == FILL_SOLID)
                p.setBrush(ToQColor(s.m_fillColor));
            else if (s.m_fillKind == FILL_HATCHED)
                p.setBrush(QBrush(ToQColor(s.m_fillColor), HatchBrushStyle(s.m_fillHatch)));
            else
                p.setBrush(Qt::NoBrush);
            p.drawPolygon(shape);
            p.setBrush(Qt::NoBrush);
        } else if (s.m_style == SERIES_LINE) {
            p.drawPolyline(pixels);
        }
    }
    p.restore();
}
