/*
 * Paints a progress bar as a row of coloured units with a percentage on top. The base class keeps
 * range, value and orientation, while the Gradient functions supply the span and colour of a unit
 * and the text. Each paint composes the picture in a pixmap, from the edge inwards, and then
 * copies it to the widget.
 */
#include "progressbarex.h"

#include "gradient.h"

#include <QPainter>
#include <QPixmap>

namespace {
QColor ToQColor(const Gradient::Colour& c) {
    return QColor(c.r, c.g, c.b);
}
} // namespace

CProgressBarEx::CProgressBarEx(QWidget* parent) : QProgressBar(parent) {
    // Tells Qt not to erase the background, so paintEvent has to cover the whole widget, as the
    // full-size pixmap does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setTextVisible(true);
}

void CProgressBarEx::SetFillColor(const QColor& color) {
    if (color == m_fill)
        return;
    m_fill = color;
    update();
}

// The font is copied once, so later changes to the parent's font do not reach the bar.
void CProgressBarEx::CreateTextFont() {
    const QWidget* source = parentWidget() ? parentWidget() : this;
    m_textFont = std::make_unique<QFont>(source->font());
}

void CProgressBarEx::paintEvent(QPaintEvent*) {
    if (!m_textFont)
        CreateTextFont();

    // Everything is drawn off-screen first and copied in one step, so the bar never flickers.
    const qreal dpr = devicePixelRatioF();
    // The pixmap is sized in device pixels but drawn in logical ones: a bar of 200 by 20 at ratio
    // 2 gets 400 by 40 pixels.
    QPixmap buffer(size() * dpr);
    buffer.setDevicePixelRatio(dpr);
    QPainter p(&buffer);

    const QRect client = rect();
    // A flat sunken edge, two pixels wide.
    p.fillRect(client, QColor(160, 160, 160));
    p.fillRect(client.adjusted(1, 1, -1, -1), QColor(227, 227, 227));
    const QRect inner = client.adjusted(2, 2, -2, -2);
    p.fillRect(inner, ToQColor(Gradient::kBackground));

    const int lo = minimum();
    const int hi = maximum();
    // After reset() the base bar's value lies one below its minimum, so it is clamped before use.
    const int pos = qBound(lo, value(), hi);
    const bool vertical = orientation() == Qt::Vertical;
    if (hi > lo && inner.width() > 0 && inner.height() > 0) {
        p.save();
        p.setClipRect(inner);
        const int length = vertical ? inner.height() : inner.width();
        // The end is exclusive: at 30 in a range of 0 to 100, units 0 to 29 are drawn and the
        // minimum draws none.
        for (int i = lo; i < pos; ++i) {
            int begin = 0;
            int end = 0;
            Gradient::UnitSpan(i, lo, hi, pos, length, begin, end);
            const QColor c =
                m_fill.isValid() ? m_fill : ToQColor(Gradient::UnitColour(i - lo, hi - lo));
            if (vertical) {
                // One row past the last inner row. Spans count upwards from here, so a span of 0
                // to 5 fills the lowest five rows.
                const int bottom = inner.top() + inner.height();
                p.fillRect(QRect(inner.left(), bottom - end, inner.width(), end - begin), c);
            } else {
                p.fillRect(QRect(inner.left() + begin, inner.top(), end - begin, inner.height()),
                           c);
            }
        }
        p.restore();
    }

    if (isTextVisible() && hi > lo) {
        const QString text = QString::fromStdString(Gradient::PercentText(pos, lo, hi));
        p.setFont(*m_textFont);
        p.setPen(ToQColor(Gradient::kText));
        const QFontMetrics fm(*m_textFont);
        const int tw = fm.horizontalAdvance(text);
        const int th = fm.height();
        if (vertical) {
            p.save();
            // After the turn the text runs upwards from this point, so it starts half its length
            // below the centre: with 200 rows and a text of 30, it runs from 115 up to 85.
            p.translate(inner.left() + (inner.width() - th) / 2,
                        inner.top() + (inner.height() + tw) / 2);
            p.rotate(-90);
            p.drawText(QRect(0, 0, tw, th), Qt::AlignLeft | Qt::AlignVCenter, text);
            p.restore();
        } else {
            int x = inner.left() + (inner.width() - tw) / 2;
            // QRect::right() is the last column inside, so right alignment adds one before
            // subtracting the text width.
            if (kAlignment == 0)
                x = inner.left();
            else if (kAlignment == 2)
                x = inner.right() + 1 - tw;
            const int y = inner.top() + (inner.height() - th) / 2;
            p.drawText(QRect(x, y, tw, th), Qt::AlignLeft | Qt::AlignVCenter, text);
        }
    }
    // Painting on the pixmap has to end before it is used as a source.
    p.end();

    QPainter screen(this);
    screen.drawPixmap(0, 0, buffer);
}
