/*
 * Gives the editing panels their common look, their font-based measures and their registered
 * controls. Sizes in dialog units are converted with character measures taken once from the dialog
 * font. Sliders and spin buttons made here also report when they are held and released, so the
 * session can bracket the changes between as one gesture.
 */
#include "panel.h"

#include "modesession.h"

#include "numedit.h"
#include "spinbutton.h"

#include <QFontMetrics>
#include <QKeyEvent>
#include <cmath>

namespace {
struct BaseUnits {
    int x;
    int y;
};

// Measured on the first call and kept from then on. Font metrics need the application object, so
// no call may come before it exists.
const BaseUnits& Units() {
    static const BaseUnits units = [] {
        const QFontMetrics fm(CPanel::DialogFont());
        // The integer steps below divide by 52 letters and round halves up: a width of 338 gives
        // 13, then 14 / 2 = 7 for an average of 6.5.
        const int alphabet = fm.horizontalAdvance(
            QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
        // Average character width as the classic dialog manager measures it.
        const int avg = (alphabet / 26 + 1) / 2;
        return BaseUnits{qMax(1, avg), qMax(1, fm.height())};
    }();
    return units;
}
} // namespace

CPanel::CPanel(QWidget* parent) : QWidget(parent) {
    setFont(DialogFont());
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
}

QFont CPanel::DialogFont() {
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(11);
    return f;
}

// With an average width of 7, 40 units give 70 pixels and 10 units give 18, rounded from 17.5.
int CPanel::DuX(double du) {
    return int(std::lround(du * Units().x / 4.0));
}

int CPanel::DuY(double du) {
    return int(std::lround(du * Units().y / 8.0));
}

void CPanel::RegisterControl(int id, QWidget* control) {
    m_controls.insert(id, control);
}

void CPanel::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        // Accepting the event stops it from travelling on to a parent dialog, which would close on
        // these keys.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

CNumEdit* CPanel::AddEdit(int id, double widthDu) {
    auto* e = new CNumEdit(this, id);
    e->setAlignment(Qt::AlignRight);
    e->setFixedWidth(DuX(widthDu));
    RegisterControl(id, e);
    return e;
}

void CPanel::BeginGesture() {
    if (m_gestureSession)
        m_gestureSession->BeginGesture();
}

// With the panel as context, the queued call is dropped if the panel is destroyed first. The
// session is looked up when the call runs, not when it is queued.
void CPanel::EndGestureLater() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (m_gestureSession)
                m_gestureSession->EndGesture();
        },
        Qt::QueuedConnection);
}

// The buddy must not be null, since its size hint sets the button's height.
CSpinButton* CPanel::AddSpin(int id, CNumEdit* buddy) {
    auto* s = new CSpinButton(this, id);
    s->SetBuddy(buddy);
    connect(s, &CSpinButton::HoldStarted, this, &CPanel::BeginGesture);
    connect(s, &CSpinButton::HoldEnded, this, &CPanel::EndGestureLater);
    s->setFixedSize(DuX(10), buddy->sizeHint().height());
    RegisterControl(id, s);
    return s;
}

QSlider* CPanel::AddSlider(int id, Qt::Orientation orientation) {
    auto* s = new QSlider(orientation, this);
    s->setTickPosition(QSlider::NoTicks);
    // This release connection precedes those made later by ConnectScroll, so it runs first; the
    // queued end still lets their last step fall inside the gesture.
    connect(s, &QAbstractSlider::sliderPressed, this, &CPanel::BeginGesture);
    connect(s, &QAbstractSlider::sliderReleased, this, &CPanel::EndGestureLater);
    s->setFocusPolicy(Qt::StrongFocus);
    RegisterControl(id, s);
    return s;
}

void CPanel::SetSliderRange(QSlider* slider, int min, int max) {
    slider->setRange(min, max);
    slider->setSingleStep(1);
    // A range of 0 to 100 pages by 20; a range of 3 would divide to 0 and is raised to 1.
    slider->setPageStep(qMax(1, (max - min) / 5));
}
