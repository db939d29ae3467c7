/*
 * Lays out and paints the frame of a chart. The plot area is worked out from the outer rectangle
 * and the measured sizes of axes and title; grid, border, titles and axes are then painted for
 * that area, and the same area has to be passed to the pixel conversions for them to match the
 * picture. The background is a separate call that must come before Draw, since its fill would
 * cover the rest. The plot owns its axes in an array whose order matters: the first one of each
 * direction supplies the overhang and the grid lines. Grid lines go through a local helper that
 * fills pixels instead of stroking where that is faster.
 */
#include "plot.h"

#include "axis.h"
#include "textmeasure.h"

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QVector>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace {

// Widths below 1 become 1, because Qt treats a zero-width pen as a special cosmetic one. The flat
// cap ends a stroke at its end point; Qt's default square cap would add half a pen width there.
QPen MakePen(ColorRef color, int width, Qt::PenStyle style) {
    QPen pen(ToQColor(color), std::max(1, width), style, Qt::FlatCap, Qt::MiterJoin);
    return pen;
}

// Dash pattern of a pen style in line widths (on, off, on, off ...), as Qt draws it; empty for
// a solid line.
QVector<qreal> DashPattern(Qt::PenStyle style) {
    switch (style) {
    case Qt::DashLine:
        return {4, 2};
    case Qt::DotLine:
        return {1, 2};
    case Qt::DashDotLine:
        return {4, 2, 1, 2};
    case Qt::DashDotDotLine:
        return {4, 2, 1, 2, 1, 2};
    default:
        return {};
    }
}

// Texture of a dash pattern for horizontal lines.
struct DashTextures {
    QBrush across;
};

// Built once per colour and pattern: a brush made from a new image every paint is slow to fill
// with. UI thread only.
const DashTextures& TexturesFor(const QColor& color, Qt::PenStyle style) {
    static QHash<quint64, DashTextures> cache;
    // The 32 colour bits sit above eight bits for the style, which is wide enough for Qt's style
    // values, so different pairs get different keys.
    const quint64 key = (quint64(color.rgba()) << 8) | quint64(style);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    const QVector<qreal> dashes = DashPattern(style);
    // One flag per pixel of a single period, even entries of the pattern being drawn: 4, 2, 1, 2
    // becomes four on, two off, one on, two off, a period of 9.
    std::vector<bool> on;
    for (int i = 0; i < dashes.size(); ++i)
        for (int k = 0; k < int(dashes[i]); ++k)
            on.push_back(i % 2 == 0);
    // A texture of a few dozen pixels fills fast; one period alone would not.
    const int period = int(on.size());
    // Rounds up to whole periods so that the pattern runs on across the tile seam: a period of 9
    // gives 72 pixels, a period of 3 gives 66. An empty pattern would divide by zero here, so
    // callers must pass a dashed style.
    const int n = period * ((64 + period - 1) / period);
    // setPixel stores the value as given in this format, so the colour must already be multiplied
    // by its alpha.
    const QRgb c = qPremultiply(color.rgba());
    QImage across(n, 1, QImage::Format_ARGB32_Premultiplied);
    across.fill(Qt::transparent);
    for (int j = 0; j < n; ++j)
        if (on[size_t(j % period)])
            across.setPixel(j, 0, c);
    DashTextures t;
    t.across = QBrush(across);
    // Emptying before the insert keeps the new entry alive. The returned reference may end when a
    // later call adds an entry, so a StraightLines object has to be finished with before the next
    // one is made, as the blocks in DrawGrid ensure.
    if (cache.size() > 64)
        cache.clear();
    return *cache.insert(key, t);
}

// Draws 1-pixel grid lines parallel to the axes. Qt's general line drawing of a long dotted
// line costs microseconds and a graph has some fifty grid lines; filling rows is many times
// faster. The dash pattern starts at the first point of each line, as a pen's does.
class StraightLines {
public:
    StraightLines(QPainter& p, const QPen& pen) : m_p(p), m_pen(pen) {
        const bool dashed = !DashPattern(pen.style()).isEmpty();
        // Wider pens and styles without a known pattern, such as Qt::NoPen, go through drawLine.
        m_fast = pen.widthF() <= 1.0 && (pen.style() == Qt::SolidLine || dashed);
        if (m_fast && dashed)
            m_textures = &TexturesFor(pen.color(), pen.style());
    }

    // A horizontal line from x1 to x2 (both drawn) on row y.
    void Horizontal(int x1, int x2, int y) {
        if (!m_fast) {
            m_p.setPen(m_pen);
            m_p.drawLine(x1, y, x2, y);
            return;
        }
        // The extra pixel counts both ends: from 50 to 649 is 600 pixels.
        const QRect r(std::min(x1, x2), y, std::abs(x2 - x1) + 1, 1);
        if (!m_textures) {
            m_p.fillRect(r, m_pen.color());
            return;
        }
        // Starts the texture at x1; otherwise the dashes would be aligned to the painter's origin
        // and shift with the position of the plot area. The painter keeps this origin until
        // DrawFrameAndAxes restores its state.
        m_p.setBrushOrigin(x1, y);
        m_p.fillRect(r, m_textures->across);
    }

    // A vertical line in column x from y1 up to y2 (y2 <= y1, both drawn). A textured column
    // fills row by row, slower than the pen; only solid columns are filled.
    void Vertical(int x, int y1, int y2) {
        if (!m_fast || m_textures) {
            m_p.setPen(m_pen);
            m_p.drawLine(x, y1, x, y2);
            return;
        }
        m_p.fillRect(QRect(x, std::min(y1, y2), 1, std::abs(y1 - y2) + 1), m_pen.color());
    }

private:
    QPainter& m_p;
    QPen m_pen;
    bool m_fast = false;
    const DashTextures* m_textures = nullptr;
};

bool IsVerticalLocation(int location) {
    return location == AXIS_LEFT || location == AXIS_RIGHT || location == AXIS_CENTER_V_LEFT ||
           location == AXIS_CENTER_V_RIGHT;
}

} // namespace

Qt::BrushStyle HatchBrushStyle(int hatch) {
    switch (hatch) {
    case HATCH_HORIZONTAL:
        return Qt::HorPattern;
    case HATCH_VERTICAL:
        return Qt::VerPattern;
    case HATCH_FDIAGONAL:
        return Qt::FDiagPattern;
    case HATCH_BDIAGONAL:
        return Qt::BDiagPattern;
    case HATCH_DIAGCROSS:
        return Qt::DiagCrossPattern;
    // HATCH_CROSS and unknown codes both end here.
    default:
        return Qt::CrossPattern;
    }
}

// Left and bottom are created first and so come before later axes in each walk over the array.
// During construction the virtual GetAxis resolves to this class's version, not to an override.
CPlot::CPlot() : m_measure(&CTextMeasure::Default()) {
    GetAxis(AXIS_LEFT);
    GetAxis(AXIS_BOTTOM);
}

// Pointers handed out by GetAxis, FindAxis and AxisAt end with the plot.
CPlot::~CPlot() {
    for (int i = 0; i < m_axisCount; ++i)
        delete m_axes[i];
}

CAxis* CPlot::GetAxis(int location) {
    if (location < AXIS_LEFT || location > AXIS_CENTER_H_ABOVE)
        return nullptr;
    // An existing axis is always returned: with all eight locations taken every caller still
    // gets the axis it asks for.
    if (CAxis* a = FindAxis(location))
        return a;
    if (m_axisCount >= kMaxAxes)
        return nullptr;
    m_axes[m_axisCount] = new CAxis(this, location);
    return m_axes[m_axisCount++];
}

CAxis* CPlot::FindAxis(int location) const {
    for (int i = 0; i < m_axisCount; ++i)
        if (m_axes[i]->GetLocation() == location)
            return m_axes[i];
    return nullptr;
}

CAxis* CPlot::AxisAt(int index) const {
    return index >= 0 && index < m_axisCount ? m_axes[index] : nullptr;
}

// Null brings back the default measurer. The pointer is kept, so a measurer passed here must
// outlive the plot or be replaced first.
void CPlot::SetTextMeasure(const CTextMeasure* measure) {
    m_measure = measure ? measure : &CTextMeasure::Default();
}

// Shrinks rect step by step. With a rect from 0 to 600, a left axis 40 wide, horizontal overhangs
// of 10 and 12 and side margins of 5, the area runs from 0 + 40 + 10 + 5 = 55 to 600 - 12 - 5 =
// 583. Hidden axes take no room, and axes at the centre locations take no extent.
PlotRect CPlot::GetPlotArea(const PlotRect& rect) const {
    PlotRect r = rect;
    bool anyVisible = false;
    bool firstVertical = true;
    bool firstHorizontal = true;
    for (int i = 0; i < m_axisCount; ++i) {
        const CAxis* a = m_axes[i];
        if (!a->IsVisible())
            continue;
        anyVisible = true;
        const QSize e = a->GetExtent(*m_measure);
        switch (a->GetLocation()) {
        case AXIS_LEFT:
            r.left += e.width();
            break;
        case AXIS_BOTTOM:
            r.bottom -= e.height();
            break;
        case AXIS_RIGHT:
            r.right -= e.width();
            break;
        case AXIS_TOP:
            r.top += e.height();
            break;
        default:
            break;
        }
        // The overhang is taken once per direction, from the first visible axis; it shortens the
        // area along that axis, at its low end by first and at its high end by last.
        if (a->IsVertical() && firstVertical) {
            const AxisOverhang o = a->GetOverhang(*m_measure);
            r.bottom -= o.first;
            r.top += o.last;
            firstVertical = false;
        } else if (!a->IsVertical() && firstHorizontal) {
            const AxisOverhang o = a->GetOverhang(*m_measure);
            r.left += o.first;
            r.right -= o.last;
            firstHorizontal = false;
        }
    }
    if (m_showTitle && !m_title.isEmpty())
        r.top += m_measure->TextSize(m_titleFont, m_titleFont.height, m_title).height();
    // The minimum margin counts only when no axis is visible: a margin of 2 with a minimum of 10
    // gives 10 then, but stays 2 beside a visible axis.
    if (anyVisible) {
        r.left += m_marginLeft;
        r.right -= m_marginRight;
        r.top += m_marginTop;
        r.bottom -= m_marginBottom;
    } else {
        r.left += std::max(m_marginLeft, m_minMargin);
        r.right -= std::max(m_marginRight, m_minMargin);
        r.top += std::max(m_marginTop, m_minMargin);
        r.bottom -= std::max(m_marginBottom, m_minMargin);
    }
    // Cuts the longer side to the shorter: 500 by 300 loses 200 pixels at the right, 300 by 500
    // loses 200 at the top.
    if (m_squareArea) {
        // The bottom-left corner stays where the left and bottom axes meet.
        const int w = r.Width();
        const int h = r.Height();
        if (w > h)
            r.right = r.left + h;
        else if (h > w)
            r.top = r.bottom - w;
    }
    return r;
}

// Stacks upward from the area: with its top at 80, a visible top axis 20 high and a title 30 high,
// the title takes 30 to 60. The height is that of the unshrunk font, matching the room GetPlotArea
// reserves.
PlotRect CPlot::GetTitleRect(const PlotRect& area) const {
    int above = 0;
    if (const CAxis* top = FindAxis(AXIS_TOP); top && top->IsVisible())
        above = top->GetExtent(*m_measure).height();
    const int th = m_measure->TextSize(m_titleFont, m_titleFont.height, m_title).height();
    const int bottom = area.top - above;
    return PlotRect{area.left, bottom - th, area.right, bottom};
}

PlotRect CPlot::GetSubtitleRect(const PlotRect& area) const {
    return PlotRect{area.left, area.top + area.Height() / 8, area.right, area.bottom};
}

QPoint CPlot::DataToPixel(const PlotRect& area, DataPoint value) const {
    const CAxis* xa = FindAxis(AXIS_BOTTOM);
    const CAxis* ya = FindAxis(AXIS_LEFT);
    // A missing axis is treated like an out-of-range value, offset -1. The size is clamped at 0
    // because a negative one would turn into a huge unsigned number. With left 50, bottom 400 and
    // offsets 100 and 150 the pixel is (150, 250).
    const int ox = xa ? xa->ValueToOffset(value.x, unsigned(std::max(0, area.Width()))) : -1;
    const int oy = ya ? ya->ValueToOffset(value.y, unsigned(std::max(0, area.Height()))) : -1;
    return QPoint(area.left + ox, area.bottom - oy);
}

// Inverse of DataToPixel, with y again counted upward from the bottom. A pixel at x 49 with the
// area's left at 50 gives -1, which as a 32-bit unsigned offset is 4294967295, beyond the width.
DataPoint CPlot::PixelToData(const PlotRect& area, QPoint pixel) const {
    const CAxis* xa = FindAxis(AXIS_BOTTOM);
    const CAxis* ya = FindAxis(AXIS_LEFT);
    DataPoint d;
    // Offsets left of or below the area wrap to large unsigned values, which give the minimum.
    if (xa)
        d.x =
            xa->OffsetToValue(unsigned(pixel.x() - area.left), unsigned(std::max(0, area.Width())));
    if (ya)
        d.y = ya->OffsetToValue(unsigned(area.bottom - pixel.y()),
                                unsigned(std::max(0, area.Height())));
    return d;
}

void CPlot::SetBorder(ColorRef color, int width, Qt::PenStyle style) {
    m_borderColor = color;
    m_borderWidth = width;
    m_borderStyle = style;
}

// A non-zero sunken makes DrawFrame use its fixed greys and ignore color, width and style.
void CPlot::SetFrame(ColorRef color, int width, Qt::PenStyle style, int sunken) {
    m_frameColor = color;
    m_frameWidth = width;
    m_frameStyle = style;
    m_frameSunken = sunken;
}

void CPlot::SetBackgroundKind(int kind, int hatch) {
    m_backgroundKind = kind;
    m_backgroundHatch = hatch;
}

void CPlot::FillPlotArea(int fill, int kind, ColorRef color, int hatch) {
    m_fillPlotArea = fill;
    m_plotAreaKind = kind;
    m_plotAreaColor = color;
    m_plotAreaHatch = hatch;
}

void CPlot::SetMajorGrid(ColorRef color, int width, Qt::PenStyle style) {
    m_majorGridColor = color;
    m_majorGridWidth = width;
    m_majorGridStyle = style;
}

void CPlot::SetMinorGrid(ColorRef color, int width, Qt::PenStyle style) {
    m_minorGridColor = color;
    m_minorGridWidth = width;
    m_minorGridStyle = style;
}

void CPlot::SetMargins(int left, int top, int right, int bottom) {
    m_marginLeft = left;
    m_marginTop = top;
    m_marginRight = right;
    m_marginBottom = bottom;
}

void CPlot::FillWith(QPainter& p, const PlotRect& r, int kind, ColorRef color, int hatch) {
    const QRect qr(r.left, r.top, r.Width(), r.Height());
    if (kind == FILL_SOLID)
        p.fillRect(qr, ToQColor(color));
    else if (kind == FILL_HATCHED)
        p.fillRect(qr, QBrush(ToQColor(color), HatchBrushStyle(hatch)));
    // Pattern bitmaps are never supplied; other kinds leave the surface as it is.
}

// The first flag governs both fills: with the background off, the plot area is not filled either.
void CPlot::DrawBackground(QPainter& p, const PlotRect& rect) {
    if (!m_fillBackground)
        return;
    FillWith(p, rect, m_backgroundKind, m_backgroundColor, m_backgroundHatch);
    if (m_fillPlotArea)
        FillWith(p, GetPlotArea(rect), m_plotAreaKind, m_plotAreaColor, m_plotAreaHatch);
}

void CPlot::Draw(QPainter& p, const PlotRect& rect) {
    DrawFrameAndAxes(p, rect, GetPlotArea(rect));
}

// The order decides what covers what: the border goes over the ends of the grid lines, and the
// axes go over both. Callers that already have the area use this directly and save measuring the
// axes again.
void CPlot::DrawFrameAndAxes(QPainter& p, const PlotRect& rect, const PlotRect& area) {
    m_drawRect = rect;
    p.save();
    // With antialiasing on, one-pixel lines at whole coordinates would smear over two pixel rows
    // or columns.
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setBackgroundMode(Qt::TransparentMode);
    p.setBrush(Qt::NoBrush);
    if (m_showFrame)
        DrawFrame(p, rect);
    DrawGrid(p, area);
    if (m_showBorder && m_borderWidth > 0)
        DrawBorder(p, area);
    DrawTitles(p, area);
    // Restored before the axes are drawn, so they start from the caller's painter state and not
    // from the pens and brush origin left by the grid.
    p.restore();
    for (int i = 0; i < m_axisCount; ++i)
        if (m_axes[i]->IsVisible())
            m_axes[i]->Draw(p, rect, area, *m_measure);
}

void CPlot::DrawFrame(QPainter& p, const PlotRect& rect) {
    const QRect r(rect.left, rect.top, rect.Width(), rect.Height());
    if (r.width() < 2 || r.height() < 2)
        return;
    if (m_frameSunken) {
        // Two-pixel sunken edge: dark above and left, light below and right.
        const QColor outerDark(160, 160, 160), outerLight(255, 255, 255);
        const QColor innerDark(105, 105, 105), innerLight(227, 227, 227);
        // Draws one ring of the edge. The light lines come second, so the top right and bottom
        // left corners end up light.
        auto edge = [&](const QRect& e, const QColor& dark, const QColor& light) {
            p.setPen(QPen(dark, 1));
            p.drawLine(e.left(), e.bottom(), e.left(), e.top());
            p.drawLine(e.left(), e.top(), e.right(), e.top());
            p.setPen(QPen(light, 1));
            p.drawLine(e.right(), e.top(), e.right(), e.bottom());
            p.drawLine(e.left(), e.bottom(), e.right(), e.bottom());
        };
        edge(r, outerDark, outerLight);
        edge(r.adjusted(1, 1, -1, -1), innerDark, innerLight);
        return;
    }
    if (m_frameWidth <= 0)
        return;
    p.setPen(MakePen(m_frameColor, m_frameWidth, m_frameStyle));
    // Qt's one-pixel outline covers one pixel more than the rectangle's size, so a width of 100 is
    // drawn as 99 to stay within columns 0 to 99.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

void CPlot::DrawGrid(QPainter& p, const PlotRect& area) {
    const QPen major = MakePen(m_majorGridColor, m_majorGridWidth, m_majorGridStyle);
    const QPen minor = MakePen(m_minorGridColor, m_minorGridWidth, m_minorGridStyle);

    const CAxis* vertical = nullptr;
    const CAxis* horizontal = nullptr;
    // Visibility is not checked, so a hidden axis still supplies grid lines.
    for (int i = 0; i < m_axisCount; ++i) {
        if (IsVerticalLocation(m_axes[i]->GetLocation())) {
            if (!vertical)
                vertical = m_axes[i];
        } else if (!horizontal) {
            horizontal = m_axes[i];
        }
    }
    const int w = std::max(0, area.Width());
    const int h = std::max(0, area.Height());

    if (vertical && (m_showHorizontalGrid || m_showHorizontalMinorGrid)) {
        const int n = vertical->TickCount();
        if (m_showHorizontalGrid) {
            StraightLines lines(p, major);
            // Starts at 1, so the first tick gets no line. With the area's bottom at 400, a tick
            // at offset 75 lands on row 325; a negative offset means the value is off the axis and
            // is skipped.
            for (int j = 1; j < n; ++j) {
                const int off = vertical->ValueToOffset(vertical->TickValue(j), unsigned(h));
                if (off >= 0)
                    lines.Horizontal(area.left, area.right - 1, area.bottom - off);
            }
        }
        // Minor lines are drawn after the major ones and cover them where both fall on the same
        // row.
        if (m_showHorizontalMinorGrid) {
            StraightLines lines(p, minor);
            for (double v : vertical->MinorValues()) {
                const int off = vertical->ValueToOffset(v, unsigned(h));
                if (off >= 0)
                    lines.Horizontal(area.left, area.right - 1, area.bottom - off);
            }
        }
    }
    if (horizontal && (m_showVerticalGrid || m_showVerticalMinorGrid)) {
        const int n = horizontal->TickCount();
        if (m_showVerticalGrid) {
            StraightLines lines(p, major);
            // Lines run from the bottom row upward, so a dash pattern starts at the bottom of the
            // area.
            for (int j = 1; j < n; ++j) {
                const int off = horizontal->ValueToOffset(horizontal->TickValue(j), unsigned(w));
                if (off >= 0)
                    lines.Vertical(area.left + off, area.bottom - 1, area.top);
            }
        }
        if (m_showVerticalMinorGrid) {
            StraightLines lines(p, minor);
            for (double v : horizontal->MinorValues()) {
                const int off = horizontal->ValueToOffset(v, unsigned(w));
                if (off >= 0)
                    lines.Vertical(area.left + off, area.bottom - 1, area.top);
            }
        }
    }
}

void CPlot::DrawBorder(QPainter& p, const PlotRect& area) {
    if (area.Width() < 1 || area.Height() < 1)
        return;
    p.setPen(MakePen(m_borderColor, m_borderWidth, m_borderStyle));
    // One less in each direction, as in DrawFrame, so that a one-pixel border stays inside the
    // area.
    p.drawRect(QRect(area.left, area.top, area.Width() - 1, area.Height() - 1));
}

void CPlot::DrawTitles(QPainter& p, const PlotRect& area) {
    auto drawFitted = [&](const PlotRect& r, const GraphFont& font, ColorRef color,
                          const QString& text) {
        int h = font.height;
        // Shrinks the font a pixel at a time until the text fits. It stops at height 4 even if the
        // text is still too large, so a 30-pixel font is measured at most 27 times.
        for (;;) {
            const QSize s = m_measure->TextSize(font, h, text);
            if ((s.width() <= r.Width() && s.height() <= r.Height()) || h <= 4)
                break;
            --h;
        }
        p.setFont(font.ToQFont(h));
        p.setPen(ToQColor(color));
        // Bottom alignment keeps a shrunken title next to the plot instead of floating at the top
        // of its reserved room.
        p.drawText(QRect(r.left, r.top, r.Width(), r.Height()),
                   Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, text);
    };
    if (m_showTitle && !m_title.isEmpty())
        drawFitted(GetTitleRect(area), m_titleFont, m_titleColor, m_title);
    if (m_showSubtitle && !m_subtitle.isEmpty())
        drawFitted(GetSubtitleRect(area), m_subtitleFont, m_subtitleColor, m_subtitle);
}
