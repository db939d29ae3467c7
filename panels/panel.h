#pragma once

#include <QHash>
#include <QWidget>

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

protected:
    void RegisterControl(int id, QWidget* control);
    void keyPressEvent(QKeyEvent* event) override;

private:
    QHash<int, QWidget*> m_controls;
};
