#include "curvedraw.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Position of v along a span of length pixels, as a fraction 0..1 of the range.
double Fraction(const ScaleRange& s, double v) {
    if (s.log) {
        if (s.min <= 0.0 || s.max <= s.min)
            return 0.0;
        v = std::max(v, s.min);
        return (std::log10(v) - std::log10(s.min)) / (std::log10(s.max) - std::log10(s.min));
    }
    return s.max > s.min ? (v - s.min) / (s.max - s.min) : 0.0;
}

} // namespace

QString SignedDb(double db) {
    return (db >= 0.0 ? "+" : "") + QString::number(db, 'f', 1);
}

void DrawCurves(QPainter& p, const PlotRect& area, const ScaleRange& x, const ScaleRange& y,
                const std::vector<CurveSeries>& curves) {
    if (area.Width() <= 0 || area.Height() <= 0)
        return;
    p.save();
    p.setClipRect(QRect(area.left, area.top, area.Width(), area.Height()));
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setBrush(Qt::NoBrush);
    for (const CurveSeries& c : curves) {
        const size_t n = std::min(c.freq.size(), c.value.size());
        QPainterPath path;
        bool open = false;
        for (size_t i = 0; i < n; ++i) {
            const double fx = std::clamp(Fraction(x, c.freq[i]), 0.0, 1.0);
            const double fy = std::clamp(Fraction(y, c.value[i]), -0.01, 1.01);
            const QPointF pt(area.left + fx * area.Width(), area.bottom - fy * area.Height());
            const bool jump = c.wraps && i > 0 && std::abs(c.value[i] - c.value[i - 1]) > 180.0;
            if (!open || jump)
                path.moveTo(pt);
            else
                path.lineTo(pt);
            open = true;
        }
        p.setPen(QPen(c.color, 2.0, c.style, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(path);
    }
    p.restore();
}

void DrawLegend(QPainter& p, const PlotRect& area, const std::vector<CurveSeries>& curves,
                const QStringList& notes) {
    if (curves.empty() && notes.isEmpty())
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    QFont font = p.font();
    font.setPixelSize(12);
    font.setBold(false);
    p.setFont(font);
    const QFontMetrics fm(font);
    constexpr int kSample = 24, kPad = 6, kGap = 6;
    int textWidth = 0;
    for (const CurveSeries& c : curves)
        textWidth = std::max(textWidth, kSample + kGap + fm.horizontalAdvance(c.name));
    for (const QString& n : notes)
        textWidth = std::max(textWidth, fm.horizontalAdvance(n));
    const int lines = int(curves.size()) + int(notes.size());
    const int w = textWidth + 2 * kPad, h = lines * fm.height() + 2 * kPad;
    const QRect box(area.right - w - 8, area.top + 8, w, h);
    p.setPen(QPen(QColor(160, 160, 160), 1.0));
    p.setBrush(QColor(255, 255, 255, 235));
    p.drawRect(box);
    int y = box.top() + kPad;
    for (const CurveSeries& c : curves) {
        const int mid = y + fm.height() / 2;
        p.setPen(QPen(c.color, 2.0, c.style, Qt::RoundCap));
        p.drawLine(box.left() + kPad, mid, box.left() + kPad + kSample, mid);
        p.setPen(Qt::black);
        p.drawText(QRect(box.left() + kPad + kSample + kGap, y, textWidth, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, c.name);
        y += fm.height();
    }
    for (const QString& n : notes) {
        p.setPen(Qt::black);
        p.drawText(QRect(box.left() + kPad, y, textWidth, fm.height()),
                   Qt::AlignLeft | Qt::AlignVCenter, n);
        y += fm.height();
    }
    p.restore();
}
