#pragma once

#include "unitlog.h"

#include <QDate>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class CUnitLogWorker;
class QComboBox;
class QDateEdit;
class QLabel;
class QPushButton;
class QTableWidget;

// "记录": the units of the unit log between two days ("从", "到"; today when the window opens),
// of all stations or of one ("工位"), one row per record (oldest first); below them for the rows
// shown the good and failed counts and the first-pass yield per station and per day, and the
// failures grouped by step and message, most frequent first. "导出CSV..." writes the rows shown.
//
// The log is read on a thread of its own (CUnitLogWorker): the window opens at once and says
// "读取中..." until the records arrive. A log that cannot be read is named in red above empty
// tables.
class CUnitsDlg : public QDialog {
    Q_OBJECT
public:
    // target: as StationSettings::logTarget (empty: the default SQLite file).
    CUnitsDlg(QWidget* parent, const QString& target);
    ~CUnitsDlg() override;

    // Reads the log again from the first day of the range; the tables follow when it answers.
    void Reload();
    // True while a read is on its way.
    bool IsReading() const { return m_readTicket != 0; }

    // Writes the rows shown as CSV (CUnitLog::Csv) to path; a failure is shown in a message.
    // True when written.
    bool ExportCsv(const QString& path);

    QDateEdit* FromEdit() const { return m_from; }
    QDateEdit* ToEdit() const { return m_to; }
    // "全部" first (data: empty), then each station of the records read, in name order.
    QComboBox* StationBox() const { return m_station; }
    QTableWidget* RecordTable() const { return m_records; }
    QTableWidget* TotalsTable() const { return m_totals; }
    QTableWidget* DayTable() const { return m_days; }
    QTableWidget* ReasonTable() const { return m_reasons; }
    // The records of the rows shown, in their order.
    const QList<UnitRecord>& ShownRecords() const { return m_shown; }
    // The red error text; empty when the log was read.
    QString ErrorText() const;

    // Shows a message box with an OK button; tests may replace it to observe the texts.
    void SetMessageSink(std::function<void(const QString& caption, const QString& text)> sink) {
        m_messageSink = std::move(sink);
    }

private:
    void OnRecordsRead(quint64 ticket, const QList<UnitRecord>& records, const QString& error);
    void OnFromChanged(const QDate& from);
    void OnToChanged(const QDate& to);
    void OnExportCsv();
    // Fills the station choice from the records read, keeping the current choice.
    void FillStations();
    // Fills every table from the records read and the filters.
    void ShowRecords();
    void ShowError(const QString& text);
    void UpdateState();
    void ShowMessage(const QString& text);

    std::unique_ptr<CUnitLogWorker> m_log;
    quint64 m_readTicket = 0; // the read whose answer is awaited; 0: none
    QDateTime m_readSince;    // what that read asked for
    QDateTime m_loadedSince;  // what the records held were read from (null: none held)
    QList<UnitRecord> m_loaded;
    QList<UnitRecord> m_shown;
    QString m_readError;

    QLabel* m_where = nullptr;
    QLabel* m_status = nullptr;
    QLabel* m_error = nullptr;
    QDateEdit* m_from = nullptr;
    QDateEdit* m_to = nullptr;
    QComboBox* m_station = nullptr;
    QTableWidget* m_records = nullptr;
    QTableWidget* m_totals = nullptr;
    QTableWidget* m_days = nullptr;
    QTableWidget* m_reasons = nullptr;
    QPushButton* m_refresh = nullptr;
    QPushButton* m_export = nullptr;
    std::function<void(const QString&, const QString&)> m_messageSink;
};
