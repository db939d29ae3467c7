#include "dragpoint.h"

#include "eqplot.h"

#include <QPainter>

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

void CDragPoint::Draw(QPainter& p) const {
    const PlotRect r = GetHitRect();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // The outline is centred on the path; inset by half its width so it stays inside the box.
    const double inset = m_lineWidth > 0 ? m_lineWidth / 2.0 : 0.0;
    if (m_lineWidth > 0)
        p.setPen(QPen(ToQColor(m_lineColor), m_lineWidth, Qt::SolidLine));
    else
        p.setPen(Qt::NoPen);
    p.setBrush(ToQColor(m_fillColor));
    p.drawEllipse(
        QRectF(r.left + inset, r.top + inset, r.Width() - 2 * inset, r.Height() - 2 * inset));
    if (m_showName && !m_name.isEmpty()) {
        p.setFont(m_font.ToQFont(2 * m_halfHeight - 2));
        p.setPen(ToQColor(m_textColor));
        p.drawText(QRect(r.left + 1, r.top + 1, r.Width() - 2, r.Height() - 2),
                   Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, m_name);
    }
    p.restore();
}
