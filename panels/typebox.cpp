#include "typebox.h"

#include <QAbstractItemView>
#include <QMetaObject>

CTypeBox::CTypeBox(QWidget* parent, int id) : QComboBox(parent), m_id(id) {}

void CTypeBox::hidePopup() {
    const bool wasVisible = view() && view()->isVisible();
    QComboBox::hidePopup();
    // The list hides before the clicked item becomes current; notify once that is done.
    if (wasVisible)
        QMetaObject::invokeMethod(
            this, [this] { emit ListClosed(m_id); }, Qt::QueuedConnection);
}
