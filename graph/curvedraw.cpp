/*
 * Maps values to pixels and draws curves and their legend with a QPainter. Fraction turns a value
 * into a share of its axis range, which CurvePixel and DrawCurves limit and scale in the same way,
 * so a point from CurvePixel matches the curve to the nearest pixel. The legend functions share
 * their helpers for font, text width and box size. Nothing is kept between calls, and the
 * painter's state is saved and restored around the drawing.
 */
#include "curvedraw.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Position of v along a span of length pixels, as a fraction 0..1 of the range.
double Fraction(const ScaleRange& s, double v) {
    // Equal ratios take equal lengths: on 20 to 20000, the value 200 lies at (2.301 - 1.301) / 3 =
    // 1/3.
    if (s.log) {
        if (s.min <= 0.0 || s.max <= s.min)
            return 0.0;
        // Keeps log10 away from zero and negative values; whatever is below the range lands on its
        // low end. A NaN passes through std::max unchanged.
        v = std::max(v, s.min);
        return (std::log10(v) - std::log10(s.min)) / (std::log10(s.max) - std::log10(s.min));
    }
    // The result may leave 0..1: on -40 to 20, the value 5 gives 45 / 60 = 0.75 and 50 gives 1.5.
    // An empty range gives 0 instead of a division by zero.
    return s.max > s.min ? (v - s.min) / (s.max - s.min) : 0.0;
}

// Cuts the segment a-b to the part inside box (Liang-Barsky); false when none of it is inside.
bool ClipSegment(const QRectF& box, QPointF& a, QPointF& b) {
    // t runs from 0 at a to 1 at b; t0 is where the segment enters the box, t1 where it leaves. In
    // a box from x 0 to 100, a level segment from -50 to 150 gets t0 = 50 / 200 = 0.25 and t1 =
    // 150 / 200 = 0.75, so it is cut to 0 and 100.
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    double t0 = 0.0, t1 = 1.0;
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - box.left(), box.right() - a.x(), a.y() - box.top(),
                         box.bottom() - a.y()};
    for (int k = 0; k < 4; ++k) {
        if (p[k] == 0.0) {
            if (q[k] < 0.0)
                return false;
            continue;
        }
        const double t = q[k] / p[k];
        if (p[k] < 0.0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    const QPointF start = a;
    // An end that needs no cut keeps its coordinates; DrawCurves compares the ends to learn
    // whether they were cut.
    if (t1 < 1.0)
        b = QPointF(start.x() + t1 * dx, start.y() + t1 * dy);
    if (t0 > 0.0)
        a = QPointF(start.x() + t0 * dx, start.y() + t0 * dy);
    return true;
}

} // namespace

QPoint CurvePixel(const PlotRect& area, const ScaleRange& x, const ScaleRange& y, double f,
                  double v) {
    const double fx = std::clamp(Fraction(x, f), -4.0, 5.0);
    const double fy = std::clamp(Fraction(y, v), -4.0, 5.0);
    return QPointF(area.left + fx * area.Width(), area.bottom - fy * area.Height()).toPoint();
}

QString SignedDb(double db) {
    return (db >= 0.0 ? "+" : "") + QString::number(db, 'f', 1);
}

void DrawCurves(QPainter& p, const PlotRect& area, const ScaleRange& x, const ScaleRange& y,
                const std::vector<CurveSeries>& curves) {
    if (area.Width() <= 0 || area.Height() <= 0)
        return;
    p.save();
    // The painter's clip alone is not enough: a vector file may ignore it. The lines are also
    // cut at the area's edges here, so every device shows the same picture.
    p.setClipRect(QRect(area.left, area.top, area.Width(), area.Height()));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    const QRectF box(area.left, area.top, area.Width(), area.Height());
    for (const CurveSeries& c : curves) {
        const size_t n = std::min(c.freq.size(), c.value.size());
        QPainterPath path;
        bool have = false;    // a previous point exists
        bool drawing = false; // the path ends at the previous point
        QPointF prev;
        for (size_t i = 0; i < n; ++i) {
            // Far outside values are held a few plot heights away: the cut stays exact and the
            // numbers stay finite.
            const double fx = std::clamp(Fraction(x, c.freq[i]), -4.0, 5.0);
            const double fy = std::clamp(Fraction(y, c.value[i]), -4.0, 5.0);
            // The clamp already holds infinite values, so this catches NaN. The line breaks here
            // and starts anew at the next valid point.
            if (!std::isfinite(fx) || !std::isfinite(fy)) {
                have = drawing = false;
                continue;
            }
            const QPointF pt(area.left + fx * area.Width(), area.bottom - fy * area.Height());
            // A step from 179 to -179 degrees is a wrap, not a fall of 358, so no line is drawn
            // across the plot.
            const bool jump = c.wraps && i > 0 && std::abs(c.value[i] - c.value[i - 1]) > 180.0;
            if (have && !jump) {
                QPointF a = prev, b = pt;
                if (ClipSegment(box, a, b)) {
                    // A new subpath starts only after a gap or where the line enters the area;
                    // otherwise the segments stay joined and a dash pattern runs on.
                    if (!drawing || a != prev)
                        path.moveTo(a);
                    path.lineTo(b);
                    drawing = b == pt;
                } else {
                    drawing = false;
                }
            } else {
                drawing = false;
            }
            // Kept even when the point is outside, so that the next segment can enter the area
            // from it.
            prev = pt;
            have = true;
        }
        p.setPen(QPen(c.color, 2.0, c.style, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    p.restore();
}

namespace {

constexpr int kSample = 24, kPad = 6, kGap = 6, kInset = 8;

QFont LegendFont(QFont font) {
    font.setPixelSize(12);
    font.setBold(false);
    return font;
}

// Notes have no sample in front: a name 60 wide needs 24 + 6 + 60 = 90, so a note 100 wide would
// set the width.
int LegendTextWidth(const QFontMetrics& fm, const std::vector<CurveSeries>& curves,
                    const QStringList& notes) {
    int textWidth = 0;
    for (const CurveSeries& c : curves)
        textWidth = std::max(textWidth, kSample + kGap + fm.horizontalAdvance(c.name));
    for (const QString& n : notes)
        textWidth = std::max(textWidth, fm.horizontalAdvance(n));
    return textWidth;
}

QSize LegendBox(const QFontMetrics& fm, const std::vector<CurveSeries>& curves,
                const QStringList& notes) {
    if (curves.empty() && notes.isEmpty())
        return QSize();
    const int lines = int(curves.size()) + int(notes.size());
    return QSize(LegendTextWidth(fm, curves, notes) + 2 * kPad, lines * fm.height() + 2 * kPad);
}

} // namespace

QSize LegendSize(const std::vector<CurveSeries>& curves, const QStringList& notes) {
    // Layout has no painter at hand, so this measures with the default font; DrawLegendAt measures
    // again with the painter's.
    return LegendBox(QFontMetrics(LegendFont(QFont())), curves, notes);
}

void DrawLegend(QPainter& p, const PlotRect& area, const std::vector<CurveSeries>& curves,
                const QStringList& notes) {
    const QSize size = LegendBox(QFontMetrics(LegendFont(p.font())), curves, notes);
    if (size.isEmpty())
        return;
    DrawLegendAt(p, QPoint(area.right - size.width() - kInset, area.top + kInset), curves, notes);
}

void DrawLegendAt(QPainter& p, QPoint topLeft, const std::vector<CurveSeries>& curves,
                  const QStringList& notes) {
    if (curves.empty() && notes.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    const QFont font = LegendFont(p.font());
    p.setFont(font);
    const QFontMetrics fm(font);
    const int textWidth = LegendTextWidth(fm, curves, notes);
    const QRect box(topLeft, LegendBox(fm, curves, notes));
    p.setPen(QPen(QColor(160, 160, 160), 1.0));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(box);
    int y = box.top() + kPad;
    for (const CurveSeries& c : curves) {
        const int mid = y + fm.height() / 2;
        p.setPen(QPen(c.color, 2.0, c.style, Qt::RoundCap));
        p.drawLine(box.left() + kPad, mid, box.left() + kPad + kSample, mid);
        p.setPen(Qt::black);
        // This rectangle reaches past the box, but the name does not, as textWidth already
        // includes the sample and the gap.
        p.drawText(QRect(box.left() + kPad + kSample + kGap, y, textWidth, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, c.name);
        y += fm.height();
    }
    for (const QString& n : notes) {
        p.setPen(Qt::black);
        p.drawText(QRect(box.left() + kPad, y, textWidth, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, n);
        // One line height per entry, curve or note, as LegendBox counted them.
        y += fm.height();
    }
    p.restore();
}
