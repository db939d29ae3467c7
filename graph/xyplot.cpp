/*
 * Keeps a plot's data series and paints them inside the plot area. A series arrives through
 * AddDataSet, which hands out its id; lookups and automatic colours and line styles go by its
 * current position in the list instead. Draw works out the plot area and passes it to DrawInArea,
 * which paints the background, then the series, then the frame and axes. DrawDataSets refreshes
 * the drawing properties first, then turns the points into pixels clamped to the axis ranges and
 * strokes or fills them.
 */
#include "xyplot.h"

#include "axis.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

namespace {

// The order matters: a series takes its automatic colour from the entry at its list position, so
// moving entries recolours existing plots.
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

// Moves an out-of-range value onto the nearest range end, so the line runs along the edge of the
// area there. Without this, the value would convert to one pixel outside, however far off it was.
// NaN fails both comparisons and comes back unchanged.
double Clamp(double v, const ScaleRange& r) {
    if (v < r.min)
        return r.min;
    if (v > r.max)
        return r.max;
    return v;
}

// Appends a pixel to a line, dropping repeats and merging straight runs: the line drawn is the
// same, and smoothing a stroke costs per corner. A dashed line keeps its pattern too, since
// the merged points lie on the line.
void AppendPixel(QPolygon& line, QPoint p) {
    const int n = line.size();
    if (n > 0 && line[n - 1] == p)
        return;
    if (n >= 2) {
        const QPoint a = line[n - 2];
        const QPoint b = line[n - 1];
        // Zero when a, b and p are collinear. The products are taken in 64 bits because products
        // of large pixel distances could overflow an int.
        const qint64 cross =
            qint64(b.x() - a.x()) * (p.y() - a.y()) - qint64(b.y() - a.y()) * (p.x() - a.x());
        // Positive when p continues onward from b. With a = (0,0) and b = (2,0), p = (5,0) gives
        // 2*3 = 6 and replaces b; p = (1,0) gives 2*-1 = -2, so b stays as the turning point and
        // the spike is not lost.
        const qint64 dot =
            qint64(b.x() - a.x()) * (p.x() - b.x()) + qint64(b.y() - a.y()) * (p.y() - b.y());
        // Only when b lies between a and p on one straight line.
        if (cross == 0 && dot > 0) {
            line[n - 1] = p;
            return;
        }
    }
    line.append(p);
}

} // namespace

CXYPlot::~CXYPlot() = default;

ColorRef CXYPlot::PaletteColor(int index) {
    // The second modulo keeps negative indexes in the table: -1 % 48 is -1, plus 48 is 47, the
    // last entry. Index 48 wraps to 0.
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
    // Tested before the removal below, so an empty list leaves the existing sets in place and uses
    // up no id.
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
    // Destroys the set, so pointers obtained from GetDataSet or GetData for it dangle. Later sets
    // move down one position and may change automatic colour at the next drawing.
    m_dataSets.erase(it);
    return 1;
}

void CXYPlot::RemoveAllDataSets() {
    // m_nextId is left alone, which keeps old ids from coming back.
    m_dataSets.clear();
}

XYDataSet* CXYPlot::GetDataSet(int index) const {
    // Takes a position, not an id; the two differ once a set has been removed. The plot keeps
    // ownership of the returned set.
    return index >= 0 && index < DataSetCount() ? m_dataSets[size_t(index)].get() : nullptr;
}

CPlotData* CXYPlot::GetData(int index) const {
    const XYDataSet* s = GetDataSet(index);
    return s ? s->m_data.get() : nullptr;
}

void CXYPlot::AssignDrawProperties() {
    for (size_t i = 0; i < m_dataSets.size(); ++i) {
        XYDataSet& s = *m_dataSets[i];
        // The automatic colour needs both the plot's switch and the set's own; otherwise the set's
        // stored colour applies. Hidden sets hold their position too, so hiding one does not
        // recolour the others.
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
    // A missing axis gives the default range 0 to 0, which clamps ordinary values to 0.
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
        // Skipping empty series also protects first() and last() below, which need at least one
        // pixel.
        if (!s.m_visible || !s.m_data || s.m_data->Size() == 0)
            continue;
        // Bevel joins: at 2 px a round join looks the same and costs several times as much.
        const QPen pen(ToQColor(s.m_drawColor), s.m_drawWidth, s.m_drawStyle, Qt::FlatCap,
                       Qt::BevelJoin);
        const std::vector<DataPoint>& pts = s.m_data->Points();
        pixels.clear();
        // An upper bound, since merging can only shorten the line.
        pixels.reserve(int(pts.size()));
        for (const DataPoint& d : pts)
            AppendPixel(pixels, DataToPixel(area, DataPoint{Clamp(d.x, x), Clamp(d.y, y)}));

        p.setPen(pen);
        if (s.m_fill) {
            const QPoint first = pixels.first();
            const QPoint last = pixels.last();
            QPolygon shape = pixels;
            switch (s.m_fillTo) {
            case FILL_TO_TOP:
                // The corners go in from last to first, so the polygon closes back onto the series
                // start without crossing itself here. For the bottom edge at 100, a series from
                // (10,50) to (90,30) gains (90,100) and (10,100).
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
            // The interior is filled without smoothing; its edge lies under the outline, which
            // is stroked smoothly on top. The outline runs along the whole series, so it draws
            // the line as well.
            QBrush brush;
            if (s.m_fillKind == FILL_SOLID)
                brush = QBrush(ToQColor(s.m_fillColor));
            else if (s.m_fillKind == FILL_HATCHED)
                brush = QBrush(ToQColor(s.m_fillColor), HatchBrushStyle(s.m_fillHatch));
            // An unrecognised fill kind leaves the brush empty; the interior is then skipped but
            // the outline is still stroked.
            if (brush.style() != Qt::NoBrush) {
                p.setRenderHint(QPainter::Antialiasing, false);
                p.setPen(Qt::NoPen);
                p.setBrush(brush);
                p.drawPolygon(shape);
                // Cleared so that the outline's drawPolygon does not fill the shape a second time.
                p.setBrush(Qt::NoBrush);
                p.setPen(pen);
            }
            p.setRenderHint(QPainter::Antialiasing, true);
            p.drawPolygon(shape);
        } else if (s.m_style == SERIES_LINE) {
            p.setRenderHint(QPainter::Antialiasing, true);
            p.drawPolyline(pixels);
        }
    }
    p.restore();
}
