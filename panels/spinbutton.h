#pragma once

#include <QTimer>
#include <QWidget>

class CNumEdit;

// Up-down spinner bound to one numeric entry. It keeps no value of its own: every step is
// reported as DeltaPos with -1 for the up arrow and +1 for the down arrow, and the panel decides
// what the step does. Holding a button repeats the step; the Up and Down keys in the bound entry
// step it as well, Page Up and Page Down ten steps, and the mouse wheel one step a notch while
// the entry has the focus.
class CSpinButton : public QWidget {
    Q_OBJECT
public:
    explicit CSpinButton(QWidget* parent = nullptr, int id = 0);

    int GetId() const { return m_id; }
    void SetBuddy(CNumEdit* edit);
    CNumEdit* GetBuddy() const { return m_buddy; }

    // The same as a click on the up or down arrow.
    void StepUp() { emit DeltaPos(m_id, -1); }
    void StepDown() { emit DeltaPos(m_id, +1); }

    QSize sizeHint() const override;

signals:
    void DeltaPos(int id, int delta);
    // A press on an arrow begins, its release ends the steps it repeats.
    void HoldStarted();
    void HoldEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    enum Part { None, Up, Down };
    Part PartAt(const QPoint& p) const;
    void Repeat();

    static constexpr int kPageSteps = 10;
    static constexpr int kWheelNotch = 120; // angle of one wheel notch, in eighths of a degree

    int m_id = 0;
    int m_wheelAngle = 0; // turned but not yet stepped
    CNumEdit* m_buddy = nullptr;
    Part m_pressed = None;
    QTimer m_repeat;
};
