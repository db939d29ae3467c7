#pragma once

#include "numedit.h"
#include "spinbutton.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QtTest>

// Widget actions as a user makes them, shared by the panel tests.
namespace PanelTest {

// Replaces the entry's text with text and presses and releases Enter, then delivers the posted
// commit notification.
inline void TypeAndEnter(CNumEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents();
}

// Clicks the spinner's up or down arrow with the mouse.
inline void ClickSpin(CSpinButton* s, bool up) {
    const QPoint p(s->width() / 2, up ? s->height() / 4 : s->height() * 3 / 4);
    QTest::mouseClick(s, Qt::LeftButton, Qt::NoModifier, p);
}

// Clicks a check box or radio button on its indicator.
inline void ClickCheck(QAbstractButton* b) {
    QTest::mouseClick(b, Qt::LeftButton, Qt::NoModifier, QPoint(6, b->height() / 2));
}

inline QPoint HandleCentre(QSlider* s) {
    QStyleOptionSlider opt;
    opt.initFrom(s);
    opt.orientation = s->orientation();
    opt.minimum = s->minimum();
    opt.maximum = s->maximum();
    opt.sliderPosition = s->sliderPosition();
    opt.sliderValue = s->value();
    opt.upsideDown = s->orientation() == Qt::Horizontal
                         ? (s->invertedAppearance() != (opt.direction == Qt::RightToLeft))
                         : (!s->invertedAppearance());
    return s->style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, s).center();
}

inline void SendMouse(QWidget* w, QEvent::Type type, QPoint p, Qt::MouseButtons held) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, p, w->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Drags the slider's handle with the button held until the slider reaches target (or the
// pointer leaves the slider), then releases it there.
inline void DragSliderTo(QSlider* s, int target) {
    const QPoint start = HandleCentre(s);
    SendMouse(s, QEvent::MouseButtonPress, start, Qt::LeftButton);
    QPoint p = start;
    const bool horizontal = s->orientation() == Qt::Horizontal;
    const int extent = horizontal ? s->width() : s->height();
    for (int i = 0; i < 2 * extent + 20 && s->sliderPosition() != target; ++i) {
        const bool grow = target > s->sliderPosition();
        // Vertical sliders grow upwards unless drawn inverted.
        int dir = grow ? 1 : -1;
        if (!horizontal && !s->invertedAppearance())
            dir = -dir;
        if (horizontal)
            p.rx() += dir;
        else
            p.ry() += dir;
        SendMouse(s, QEvent::MouseMove, p, Qt::LeftButton);
    }
    SendMouse(s, QEvent::MouseButtonRelease, p, Qt::NoButton);
}

// Presses and releases the handle without moving it.
inline void PressAndRelease(QSlider* s) {
    const QPoint c = HandleCentre(s);
    SendMouse(s, QEvent::MouseButtonPress, c, Qt::LeftButton);
    SendMouse(s, QEvent::MouseButtonRelease, c, Qt::NoButton);
}

} // namespace PanelTest
