#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QTableWidget;

// "记录": today's units of the unit log, one row per record (newest last), and per station the
// good and failed counts. The log is read on the UI thread when the window opens and on "刷新";
// a log that cannot be read is named in red above an empty table.
class CUnitsDlg : public QDialog {
    Q_OBJECT
public:
    // target: as StationSettings::logTarget (empty: the default SQLite file).
    CUnitsDlg(QWidget* parent, const QString& target);

    // Reads today's records again. Returns false when the log cannot be read.
    bool Reload();

    QTableWidget* RecordTable() const { return m_records; }
    QTableWidget* TotalsTable() const { return m_totals; }
    // The red error text; empty when the log was read.
    QString ErrorText() const;

private:
    QString m_target;
    QLabel* m_where = nullptr;
    QLabel* m_error = nullptr;
    QTableWidget* m_records = nullptr;
    QTableWidget* m_totals = nullptr;
};
