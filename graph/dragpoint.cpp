/*
 * Keeps a marker's position in data units and converts it through the plot's last plot area
 * whenever a pixel is needed, so a resize moves the marker without touching its values. The plot
 * must have computed that area before the pixel methods mean anything. Draw ignores the visible
 * flag, which CEqPlot::Draw checks, and copies a cached image on raster devices.
 */
#include "dragpoint.h"

#include "eqplot.h"

#include <QPaintEngine>
#include <QPainter>

#include <cmath>

CDragPoint::CDragPoint(CEqPlot* plot) : m_plot(plot) {}

QPoint CDragPoint::GetPixel() const {
    return m_plot->DataToPixel(m_plot->GetLastPlotArea(), DataPoint{m_x, m_y});
}

PlotRect CDragPoint::GetHitRect() const {
    const QPoint c = GetPixel();
    return PlotRect{c.x() - m_halfWidth, c.y() - m_halfHeight, c.x() + m_halfWidth,
                    c.y() + m_halfHeight};
}

void CDragPoint::SetFromPixel(QPoint pixel) {
    const DataPoint d = m_plot->PixelToData(m_plot->GetLastPlotArea(), pixel);
    m_x = d.x;
    m_y = d.y;
}

void CDragPoint::SetXFromPixel(int px) {
    m_x = m_plot->PixelToData(m_plot->GetLastPlotArea(), QPoint(px, 0)).x;
}

void CDragPoint::Paint(QPainter& p) const {
    const int w = 2 * m_halfWidth;
    const int h = 2 * m_halfHeight;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // The outline is centred on the path; inset by half its width so it stays inside the box.
    const double inset = m_lineWidth > 0 ? m_lineWidth / 2.0 : 0.0;
    if (m_lineWidth > 0)
        p.setPen(QPen(ToQColor(m_lineColor), m_lineWidth, Qt::SolidLine));
    else
        p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(m_fillColor));
    // With the default half size 11 and line width 2, a 20 by 20 ellipse at (1, 1) fills the 22
    // pixel box once stroked.
    p.drawEllipse(QRectF(inset, inset, w - 2 * inset, h - 2 * inset));
    if (m_showName && !m_name.isEmpty()) {
        p.setFont(m_font.ToQFont(2 * m_halfHeight - 2));
        p.setPen(ToQColor(m_textColor));
        p.drawText(QRect(1, 1, w - 2, h - 2),
                   Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, m_name);
    }
}

void CDragPoint::Draw(QPainter& p) const {
    const PlotRect r = GetHitRect();
    if (r.Width() <= 0 || r.Height() <= 0)
        return;
    // Drawings that are not pixels (an SVG or PDF file) get the marker itself, not its picture.
    if (p.paintEngine() && p.paintEngine()->type() != QPaintEngine::Raster) {
        p.save();
        p.translate(r.left, r.top);
        Paint(p);
        p.restore();
        return;
    }
    const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
    // A look that Paint comes to depend on must join this key, or the old picture is reused. The
    // position stays out, so dragging needs no repainting.
    const QString key = QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
                            .arg(m_fillColor)
                            .arg(m_lineColor)
                            .arg(m_lineWidth)
                            .arg(m_halfWidth)
                            .arg(m_halfHeight)
                            .arg(m_showName ? m_name : QString())
                            .arg(m_font.face + QString::number(m_font.weight))
                            .arg(m_textColor)
                            .arg(dpr);
    if (key != m_spriteKey || m_sprite.isNull()) {
        // Rounded up so the last partial pixel is not cut off: 22 at scale 1.25 is 27.5, giving
        // 28.
        const QSize px(int(std::ceil(r.Width() * dpr)), int(std::ceil(r.Height() * dpr)));
        m_sprite = QImage(px, QImage::Format_ARGB32_Premultiplied);
        m_sprite.setDevicePixelRatio(dpr);
        // A new QImage holds undefined pixels, and the corners outside the ellipse must let the
        // plot show through.
        m_sprite.fill(Qt::transparent);
        QPainter sp(&m_sprite);
        Paint(sp);
        m_spriteKey = key;
    }
    p.drawImage(QPoint(r.left, r.top), m_sprite);
}
