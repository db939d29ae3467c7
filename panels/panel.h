#pragma once

#include <QHash>
#include <QSlider>
#include <QWidget>

class CModeSession;
class CNumEdit;
class CSpinButton;

// Base of the editing panels and the channel pages: a white child window with the dialog font,
// control lookup by id, dialog-unit geometry, and no reaction to the dialog accept and cancel keys
// (Enter and Escape pressed inside a panel close nothing).
class CPanel : public QWidget {
    Q_OBJECT
public:
    explicit CPanel(QWidget* parent = nullptr);

    // The control registered under id, or null.
    QWidget* GetDlgItem(int id) const { return m_controls.value(id, nullptr); }
    template <typename T> T* Item(int id) const { return qobject_cast<T*>(GetDlgItem(id)); }

    // Font of the panels: a sans-serif face sized like a classic 8-point dialog font.
    static QFont DialogFont();
    // Dialog units to pixels with the dialog font: x * average character width / 4 and
    // y * character height / 8, rounded to the nearest pixel.
    static int DuX(double du);
    static int DuY(double du);

    // Slider range with the classic page size of one fifth of the range (at least 1).
    static void SetSliderRange(QSlider* slider, int min, int max);

protected:
    // The session a held slider or spin button reports its gesture to (one step of the history).
    void SetGestureSession(CModeSession* session) { m_gestureSession = session; }
    void BeginGesture();
    // Ends it after the events already queued (the release's own last step comes first).
    void EndGestureLater();

    void RegisterControl(int id, QWidget* control);
    // Child controls, registered under their id. Entries are right-aligned, widthDu wide.
    CNumEdit* AddEdit(int id, double widthDu);
    CSpinButton* AddSpin(int id, CNumEdit* buddy);
    QSlider* AddSlider(int id, Qt::Orientation orientation);

    // Calls handler(position) on every scroll notification of the slider: each step the user
    // takes (drag, keys, wheel, clicks on the groove) and the release that ends a drag, also
    // when nothing moved. Positions set by the program notify nothing.
    template <typename F> void ConnectScroll(QSlider* slider, F handler) {
        connect(slider, &QAbstractSlider::actionTriggered, this, [slider, handler](int action) {
            if (action != QAbstractSlider::SliderNoAction)
                handler(slider->sliderPosition());
        });
        connect(slider, &QAbstractSlider::sliderReleased, this,
                [slider, handler] { handler(slider->sliderPosition()); });
    }

    void keyPressEvent(QKeyEvent* event) override;

private:
    QHash<int, QWidget*> m_controls;
    CModeSession* m_gestureSession = nullptr;
};
