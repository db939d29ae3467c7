/*
 * Turns clicks, held arrows, keys and wheel turns into DeltaPos steps, and paints the two arrows.
 * Mouse presses act on the spinner itself, while keys and wheel turns reach it through an event
 * filter that SetBuddy installs on the bound entry. Both paths end in StepUp or StepDown. The
 * state of a held arrow is shared through m_pressed: the press sets it and starts the timer,
 * Repeat and the painting read it, and a release or disabling the widget clears it.
 */
#include "spinbutton.h"

#include "numedit.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOption>
#include <QWheelEvent>

namespace {
// The long first delay lets a normal click step once. An arrow held down steps at 0 ms, at about
// 400 ms, then about every 60 ms.
constexpr int kFirstRepeatMs = 400;
constexpr int kRepeatMs = 60;
} // namespace

CSpinButton::CSpinButton(QWidget* parent, int id) : QWidget(parent), m_id(id) {
    // Clicking an arrow must not take the focus from the entry, or its keys and wheel would stop
    // stepping.
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_Hover);
    m_repeat.setSingleShot(false);
    connect(&m_repeat, &QTimer::timeout, this, &CSpinButton::Repeat);
}

// Moves the event filter to the new entry. The old one is released first, otherwise its keys would
// still reach this spinner. Null just unbinds.
void CSpinButton::SetBuddy(CNumEdit* edit) {
    if (m_buddy)
        m_buddy->removeEventFilter(this);
    m_buddy = edit;
    if (m_buddy)
        m_buddy->installEventFilter(this);
}

QSize CSpinButton::sizeHint() const {
    const int h = m_buddy ? m_buddy->sizeHint().height() : 20;
    // Three quarters as wide as high, but at least 14: without an entry the height is 20 and the
    // width 15.
    return QSize(qMax(14, h * 3 / 4), h);
}

CSpinButton::Part CSpinButton::PartAt(const QPoint& p) const {
    if (!rect().contains(p))
        return None;
    // Integer halving gives the odd row to the lower arrow: at height 21, rows 0 to 9 are up and
    // 10 to 20 are down.
    return p.y() < height() / 2 ? Up : Down;
}

void CSpinButton::Repeat() {
    m_repeat.setInterval(kRepeatMs);
    if (m_pressed == Up)
        StepUp();
    else if (m_pressed == Down)
        StepDown();
}

void CSpinButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    m_pressed = PartAt(event->position().toPoint());
    if (m_pressed == None)
        return;
    update();
    // Sent before the first step, so that this step already lies inside the hold.
    emit HoldStarted();
    if (m_pressed == Up)
        StepUp();
    else
        StepDown();
    // Starting with the long delay also undoes the short interval that Repeat left from the
    // previous hold.
    m_repeat.start(kFirstRepeatMs);
}

void CSpinButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    m_repeat.stop();
    // False when the hold has already ended through disabling, so HoldEnded is not sent twice.
    const bool held = m_pressed != None;
    m_pressed = None;
    update();
    if (held)
        emit HoldEnded();
}

void CSpinButton::changeEvent(QEvent* event) {
    // A disabled widget gets no mouse release, so a running hold has to be ended here or the timer
    // would go on stepping.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_repeat.stop();
        if (m_pressed != None)
            emit HoldEnded();
        m_pressed = None;
    }
    QWidget::changeEvent(event);
}

bool CSpinButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_buddy && event->type() == QEvent::KeyPress && isEnabled()) {
        auto* key = static_cast<QKeyEvent*>(event);
        // With a modifier held, such as Shift+Up, the key goes on to the entry.
        if (key->modifiers() == Qt::NoModifier) {
            // Up and Down step once, Page Up and Page Down ten times.
            const int k = key->key();
            const int steps = (k == Qt::Key_PageUp || k == Qt::Key_PageDown) ? kPageSteps : 1;
            if (k == Qt::Key_Up || k == Qt::Key_PageUp) {
                for (int i = 0; i < steps; ++i)
                    StepUp();
                return true;
            }
            if (k == Qt::Key_Down || k == Qt::Key_PageDown) {
                for (int i = 0; i < steps; ++i)
                    StepDown();
                return true;
            }
        }
    }
    // The wheel steps the entry only while it has the focus, so that scrolling past an entry
    // never changes it by accident.
    if (watched == m_buddy && event->type() == QEvent::Wheel && isEnabled() &&
        m_buddy->hasFocus()) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Fine wheels report parts of a notch, so the rest is kept: two turns of 80 make 160,
        // which gives one step and leaves 40.
        m_wheelAngle += wheel->angleDelta().y();
        while (m_wheelAngle >= kWheelNotch) {
            m_wheelAngle -= kWheelNotch;
            StepUp();
        }
        while (m_wheelAngle <= -kWheelNotch) {
            m_wheelAngle += kWheelNotch;
            StepDown();
        }
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void CSpinButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QPalette& pal = palette();
    // The half-pixel inset puts the one-pixel outline on pixel centres, which keeps it sharp under
    // antialiasing.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal half = r.height() / 2;
    const QRectF up(r.left(), r.top(), r.width(), half);
    const QRectF down(r.left(), r.top() + half, r.width(), half);

    auto face = [&](const QRectF& box, bool pressed) {
        QLinearGradient g(box.topLeft(), box.bottomLeft());
        const QColor base = pal.color(QPalette::Button);
        if (pressed) {
            g.setColorAt(0, base.darker(118));
            g.setColorAt(1, base.darker(108));
        } else {
            g.setColorAt(0, base.lighter(108));
            g.setColorAt(1, base.darker(104));
        }
        p.fillRect(box, g);
    };
    face(up, m_pressed == Up);
    face(down, m_pressed == Down);

    p.setPen(QPen(pal.color(QPalette::Mid), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r, 2, 2);
    p.drawLine(QPointF(r.left(), r.top() + half), QPointF(r.right(), r.top() + half));

    const QColor arrow = isEnabled() ? pal.color(QPalette::ButtonText)
                                     : pal.color(QPalette::Disabled, QPalette::ButtonText);
    auto triangle = [&](const QRectF& box, bool pointsUp) {
        // The smaller limit wins so that the arrow fits its half: a box of 15 by 10 gives a width
        // of 7.5 and a height of 3.75.
        const qreal w = qMin(box.width() * 0.5, box.height() * 0.9);
        const qreal h = w / 2;
        const QPointF c = box.center();
        QPainterPath path;
        if (pointsUp) {
            path.moveTo(c.x() - w / 2, c.y() + h / 2);
            path.lineTo(c.x() + w / 2, c.y() + h / 2);
            path.lineTo(c.x(), c.y() - h / 2);
        } else {
            path.moveTo(c.x() - w / 2, c.y() - h / 2);
            path.lineTo(c.x() + w / 2, c.y() - h / 2);
            path.lineTo(c.x(), c.y() + h / 2);
        }
        path.closeSubpath();
        p.fillPath(path, arrow);
    };
    triangle(up, true);
    triangle(down, false);
}
