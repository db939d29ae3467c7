#pragma once

#include <QComboBox>

// Drop-down list of the crossover types. ListClosed is posted each time the list closes, after the
// choice made in it (if any) has become the current item; changing the item with the keys while
// the list is closed notifies nothing.
class CTypeBox : public QComboBox {
    Q_OBJECT
public:
    explicit CTypeBox(QWidget* parent = nullptr, int id = 0);
    int GetId() const { return m_id; }

    void hidePopup() override;

signals:
    void ListClosed(int id);

private:
    int m_id = 0;
};
