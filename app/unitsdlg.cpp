/*
 * Shows the unit log's records for a range of days and a station, with totals per station and day,
 * failure reasons and a CSV export. Reload asks the worker for records from the start of the first
 * day on and keeps the ticket; the answer comes later through OnRecordsRead, which puts it in
 * m_loaded. ShowRecords filters m_loaded into m_shown, and the tables and the export are both made
 * from m_shown. A changed filter therefore mostly needs ShowRecords alone; a new read is needed
 * when the first day lies before what is held.
 */
#include "unitsdlg.h"

#include "safefile.h"
#include "downloadrecord.h"
#include "unitlogworker.h"

#include "text.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMap>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>
#include <utility>

namespace {

// The window's own texts.
const CText kTitle = QEL_TEXT("CUnitsDlg", "记录");
const CText kWhere = QEL_TEXT("CUnitsDlg", "记录位置: %1");
const CText kFrom = QEL_TEXT("CUnitsDlg", "从");
const CText kTo = QEL_TEXT("CUnitsDlg", "到");
const CText kStation = QEL_TEXT("CUnitsDlg", "工位");
// How a record whose modes came from the main window shows its source; the log keeps "窗口".
const CText kWindowShown = QEL_TEXT("CUnitsDlg", "窗口");
const CText kAllStations = QEL_TEXT("CUnitsDlg", "全部");
const CText kReading = QEL_TEXT("CUnitsDlg", "读取中...");
const CText kTotalsCaption = QEL_TEXT("CUnitsDlg", "各工位合计");
const CText kDaysCaption = QEL_TEXT("CUnitsDlg", "每日合计");
const CText kReasonsCaption = QEL_TEXT("CUnitsDlg", "不良原因");
const CText kExport = QEL_TEXT("CUnitsDlg", "导出CSV...");
const CText kRefresh = QEL_TEXT("CUnitsDlg", "刷新");
const CText kClose = QEL_TEXT("CUnitsDlg", "关闭");
const CText kExportFailed = QEL_TEXT("CUnitsDlg", "写入文件失败: %1\n%2");
// Column titles, in the context CUnitsDlg.
const char* const kRecordColumns[] = {
    QT_TRANSLATE_NOOP("CUnitsDlg", "时间"),     QT_TRANSLATE_NOOP("CUnitsDlg", "工位"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "操作员"),   QT_TRANSLATE_NOOP("CUnitsDlg", "来源"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "模式"),     QT_TRANSLATE_NOOP("CUnitsDlg", "结果"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "失败位置"), QT_TRANSLATE_NOOP("CUnitsDlg", "信息"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "校验"),     QT_TRANSLATE_NOOP("CUnitsDlg", "声学测试")};
// ShowCounts fills this table and the one for days by column number, so both arrays must keep the
// same order: name, OK, NG, total, yield.
const char* const kTotalColumns[] = {
    QT_TRANSLATE_NOOP("CUnitsDlg", "工位"), QT_TRANSLATE_NOOP("CUnitsDlg", "OK"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "NG"), QT_TRANSLATE_NOOP("CUnitsDlg", "Total"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "直通率")};
const char* const kDayColumns[] = {
    QT_TRANSLATE_NOOP("CUnitsDlg", "日期"), QT_TRANSLATE_NOOP("CUnitsDlg", "OK"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "NG"), QT_TRANSLATE_NOOP("CUnitsDlg", "Total"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "直通率")};
const char* const kReasonColumns[] = {QT_TRANSLATE_NOOP("CUnitsDlg", "失败位置"),
                                      QT_TRANSLATE_NOOP("CUnitsDlg", "信息"),
                                      QT_TRANSLATE_NOOP("CUnitsDlg", "次数")};
// Positions in kRecordColumns and kReasonColumns, counted from 0. Moving a column means changing
// these too, and for the records also the order of the cells in ShowRecords.
const int kResultColumn = 5;
const int kMessageColumn = 7;
const int kAcousticColumn = 9;
const int kReasonMessageColumn = 1;
const CText kYes = QEL_TEXT("CUnitsDlg", "是");
const CText kNo = QEL_TEXT("CUnitsDlg", "否");

const QColor kOkColor(0, 200, 0);
const QColor kNgColor(200, 0, 0);

// The header arrays hold source texts that are only marked for translation; the lookup happens
// here, when the table is built. The table starts without rows and cannot be edited.
QTableWidget* Table(QWidget* parent, const char* const* headers, int count) {
    auto* t = new QTableWidget(0, count, parent);
    QStringList labels;
    for (int i = 0; i < count; ++i)
        labels << QCoreApplication::translate("CUnitsDlg", headers[i]);
    t->setHorizontalHeaderLabels(labels);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    // A fixed row height for one line of text, which is why word wrap is off below.
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 8);
    t->setWordWrap(false);
    return t;
}

// The default colour is invalid and leaves the table's normal text colour. The tooltip repeats the
// text for columns too narrow to show it; callers may replace it afterwards.
QTableWidgetItem* Cell(const QString& text, const QColor& color = QColor()) {
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    if (color.isValid())
        item->setForeground(color);
    return item;
}

// Midnight in local time, because the date fields mean local days while the records carry UTC.
QDateTime StartOf(const QDate& day) {
    return QDateTime(day, QTime(0, 0));
}

// The good and failed units of one group (a station, a day).
struct Counts {
    int ok = 0;
    int ng = 0;
};

// Widens a totals table so that its columns show whole beside a vertical scroll bar.
void FitColumns(QTableWidget* t) {
    t->resizeColumnsToContents();
    // Column 0 keeps the width of its content; the number columns get at least 48 pixels, so short
    // counts do not make them too narrow.
    for (int col = 1; col < t->columnCount(); ++col)
        t->setColumnWidth(col, std::max(t->columnWidth(col), 48));
    // Columns, frame on both sides and scroll bar: 300 + 2 * 1 + 14 gives a minimum width of 316.
    t->setMinimumWidth(t->horizontalHeader()->length() + 2 * t->frameWidth() +
                       t->verticalScrollBar()->sizeHint().width());
}

// Fills a totals table: the group's name, OK, NG, total and the first-pass yield (OK of the
// total, in percent with one decimal).
void ShowCounts(QTableWidget* t, const QList<QPair<QString, Counts>>& groups) {
    t->setRowCount(int(groups.size()));
    for (int row = 0; row < groups.size(); ++row) {
        const auto& [name, c] = groups[row];
        const int total = c.ok + c.ng;
        t->setItem(row, 0, Cell(name));
        t->setItem(row, 1, Cell(QString::number(c.ok), kOkColor));
        t->setItem(row, 2, Cell(QString::number(c.ng), kNgColor));
        t->setItem(row, 3, Cell(QString::number(total)));
        // A group exists only because ShowRecords counted a record into it, so total is at least 1
        // and the division is defined. 100.0 makes it a floating-point one: 47 OK and 3 NG give
        // 94.0%.
        t->setItem(row, 4, Cell(QString::number(100.0 * c.ok / total, 'f', 1) + '%'));
    }
    FitColumns(t);
}

} // namespace

CUnitsDlg::CUnitsDlg(QWidget* parent, const QString& target)
    : QDialog(parent), m_log(std::make_unique<CUnitLogWorker>(target)) {
    setWindowTitle(kTitle);
    m_where = new QLabel(QString(kWhere).arg(m_log->Target()), this);
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error = new QLabel(this);
    m_error->setStyleSheet("color: rgb(255, 0, 0);");
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();

    const QDate today = QDate::currentDate();
    auto dateEdit = [this, today] {
        auto* e = new QDateEdit(today, this);
        e->setDisplayFormat("yyyy-MM-dd");
        e->setCalendarPopup(true);
        return e;
    };
    m_from = dateEdit();
    m_to = dateEdit();
    m_station = new QComboBox(this);
    m_station->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // This entry carries no data, so currentData() is invalid for it, while a station's entry
    // carries the station name. FillStations and ShowRecords tell them apart by that and not by
    // the translated text.
    m_station->addItem(kAllStations);
    m_status = new QLabel(kReading, this);
    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(kFrom, this));
    filters->addWidget(m_from);
    filters->addSpacing(8);
    filters->addWidget(new QLabel(kTo, this));
    filters->addWidget(m_to);
    filters->addSpacing(16);
    filters->addWidget(new QLabel(kStation, this));
    filters->addWidget(m_station);
    filters->addSpacing(16);
    filters->addWidget(m_status);
    filters->addStretch(1);

    m_records = Table(this, kRecordColumns, int(std::size(kRecordColumns)));
    m_totals = Table(this, kTotalColumns, int(std::size(kTotalColumns)));
    m_days = Table(this, kDayColumns, int(std::size(kDayColumns)));
    m_reasons = Table(this, kReasonColumns, int(std::size(kReasonColumns)));
    // The message columns take the room that is left; long texts show whole in their tooltip.
    m_records->horizontalHeader()->setStretchLastSection(false);
    m_reasons->horizontalHeader()->setStretchLastSection(false);
    auto* summaries = new QHBoxLayout;
    const QList<QPair<QTableWidget*, CText>> groups = {
        {m_totals, kTotalsCaption}, {m_days, kDaysCaption}, {m_reasons, kReasonsCaption}};
    for (const auto& [table, caption] : groups) {
        table->setMaximumHeight(140);
        // The two totals tables are fitted to their headings now, so that the layout's minimum
        // size below takes them into account. The reasons table instead gets the stretch factor
        // and takes the spare width.
        if (table != m_reasons)
            FitColumns(table);
        auto* column = new QVBoxLayout;
        column->addWidget(new QLabel(caption, this));
        column->addWidget(table);
        summaries->addLayout(column, table == m_reasons ? 1 : 0);
    }

    auto* buttons = new QDialogButtonBox(this);
    m_export = buttons->addButton(kExport, QDialogButtonBox::ActionRole);
    m_refresh = buttons->addButton(kRefresh, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(kClose, QDialogButtonBox::RejectRole);
    // Keeps Enter in a date field from pressing one of the buttons, such as closing the window.
    m_export->setAutoDefault(false);
    m_refresh->setAutoDefault(false);
    close->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_where);
    layout->addLayout(filters);
    layout->addWidget(m_error);
    layout->addWidget(m_records, 1);
    layout->addLayout(summaries);
    layout->addWidget(buttons);
    // The minimum size is fixed here, before the window exists, rather than by the layout on
    // every show.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(layout->minimumSize());
    resize(1000, 560);
    m_records->setFocus();

    // Connected after the widgets have their first values, so that setting them up starts no read,
    // and before Reload, so that the first answer finds its receiver.
    connect(m_log.get(), &CUnitLogWorker::RecordsRead, this, &CUnitsDlg::OnRecordsRead);
    connect(m_from, &QDateEdit::dateChanged, this, &CUnitsDlg::OnFromChanged);
    connect(m_to, &QDateEdit::dateChanged, this, &CUnitsDlg::OnToChanged);
    connect(m_station, &QComboBox::currentIndexChanged, this, &CUnitsDlg::ShowRecords);
    connect(m_export, &QPushButton::clicked, this, &CUnitsDlg::OnExportCsv);
    connect(m_refresh, &QPushButton::clicked, this, &CUnitsDlg::Reload);
    connect(buttons, &QDialogButtonBox::rejected, this, &CUnitsDlg::reject);
    Reload();
}

// Disconnecting comes before the worker is destroyed, so that OnRecordsRead is not called on a
// dialog that is being taken down.
CUnitsDlg::~CUnitsDlg() {
    // A read still on its way is not wanted any more.
    m_log->disconnect(this);
    m_log.reset();
}

// isHidden() tells whether the label itself was hidden. isVisible() would also be false while the
// dialog is not on the screen, and an error would then be missed.
QString CUnitsDlg::ErrorText() const {
    return m_error->isHidden() ? QString() : m_error->text();
}

// The read has a lower bound only; the last day is applied in ShowRecords. m_readSince notes what
// this read will cover, so OnFromChanged can judge it before the answer is there. A new ticket
// makes the answer to an earlier read obsolete. The old records stay in the tables meanwhile.
void CUnitsDlg::Reload() {
    m_readSince = StartOf(m_from->date());
    m_readTicket = m_log->ReadRecords(m_readSince);
    UpdateState();
}

void CUnitsDlg::OnRecordsRead(quint64 ticket, const QList<UnitRecord>& records,
                              const QString& error) {
    if (ticket != m_readTicket)
        return; // an answer overtaken by a later read
    m_readTicket = 0;
    m_readError = error;
    if (error.isEmpty()) {
        m_loaded = records;
        m_loadedSince = m_readSince;
    } else {
        // After a failed read nothing older is left to pass for the answer, and the invalid start
        // time makes the next change of the first day read again.
        m_loaded.clear();
        m_loadedSince = QDateTime();
    }
    // The station list comes first because ShowRecords filters by its current entry. FillStations
    // blocks the combo box's signals, so ShowRecords has to be called here.
    FillStations();
    ShowRecords();
}

void CUnitsDlg::OnFromChanged(const QDate& from) {
    // Keeps the range in order: moving the first day to the 12th while the last is the 10th pulls
    // the last to the 12th. OnToChanged then runs inside setDate, finds the range in order and
    // only filters, so the two handlers do not keep calling each other.
    if (from > m_to->date())
        m_to->setDate(from);
    // The records held (or on their way) start early enough: they only need filtering.
    const QDateTime held = IsReading() ? m_readSince : m_loadedSince;
    // With records held from the 1st on, a first day of the 5th only narrows the view; a day
    // before the 1st needs a read. During a read, the start of that read is what counts.
    if (held.isValid() && held <= StartOf(from))
        ShowRecords();
    else
        Reload();
}

// A later last day needs no read of its own, since reads have no upper bound.
void CUnitsDlg::OnToChanged(const QDate& to) {
    if (to < m_from->date())
        m_from->setDate(to); // reads again when the records held start later
    ShowRecords();
}

// Rebuilds the list from the loaded records, not the shown ones, so that stations outside the
// current filter can still be chosen.
void CUnitsDlg::FillStations() {
    const QVariant chosen = m_station->currentData();
    QStringList names;
    for (const UnitRecord& r : std::as_const(m_loaded))
        names << r.station;
    if (chosen.isValid())
        names << chosen.toString(); // the choice stays, even when no record of it was read
    names.sort();
    names.removeDuplicates();
    // Clearing and refilling change the current index, and each change would otherwise run
    // ShowRecords with a half-built list.
    QSignalBlocker block(m_station);
    m_station->clear();
    m_station->addItem(kAllStations);
    for (const QString& name : std::as_const(names))
        m_station->addItem(name, name);
    // The entry for all stations is at 0, so a name sits one place after its index in names: with
    // A and B, a chosen B has index 1 and goes to entry 2. The name was added above, so indexOf
    // finds it.
    m_station->setCurrentIndex(chosen.isValid() ? int(names.indexOf(chosen.toString())) + 1 : 0);
}

// Rebuilds m_shown and the tables from m_loaded, which it leaves alone, so it can run after any
// change of filter. While a read is on its way it works on the records of the read before.
void CUnitsDlg::ShowRecords() {
    const QDate from = m_from->date(), to = m_to->date();
    const QVariant station = m_station->currentData();
    m_shown.clear();
    for (const UnitRecord& r : std::as_const(m_loaded)) {
        // The day is the local one, as in the date fields: at UTC+8 a record of 23:30 UTC counts
        // for the next day, at 07:30.
        const QDate day = r.timeUtc.toLocalTime().date();
        if (day >= from && day <= to && (!station.isValid() || r.station == station.toString()))
            m_shown << r;
    }

    // Both texts share one label, and a read error takes precedence over the log's warning.
    if (!m_readError.isEmpty())
        ShowError(m_readError);
    else
        ShowError(m_log->Warning());

    m_records->setRowCount(int(m_shown.size()));
    for (int row = 0; row < m_shown.size(); ++row) {
        const UnitRecord& r = m_shown[row];
        const QString time = r.timeUtc.toLocalTime().toString("yyyy-MM-dd HH:mm:ss");
        const QString source =
            r.source == QString::fromUtf8(kWindowSource) ? QString(kWindowShown) : r.source;
        // The acoustic test: its verdict and worst point ("NG -2.5 dB 4000 Hz").
        QString acoustic = r.acoustic;
        // Without a finite level the verdict stands alone, rather than being followed by a figure
        // that says nothing.
        if (!r.acoustic.isEmpty() && std::isfinite(r.acousticWorstDb))
            acoustic += QString(" %1 dB %2 Hz")
                            .arg(r.acousticWorstDb, 0, 'f', 1)
                            .arg(r.acousticWorstHz, 0, 'f', 0);
        // The order must match kRecordColumns, since the index in this list is the table column.
        const QStringList cells = {time,       r.station, r.operatorName,
                                   source,     r.modes,   r.ok ? "OK" : "NG",
                                   r.failedAt, r.message, QString(r.verified ? kYes : kNo),
                                   acoustic};
        for (int col = 0; col < cells.size(); ++col) {
            // Stays invalid, for normal text, outside the result column and a filled acoustic
            // column. There, an acoustic verdict other than exactly "OK" is shown in the NG
            // colour.
            QColor color;
            if (col == kResultColumn)
                color = r.ok ? kOkColor : kNgColor;
            else if (col == kAcousticColumn && !r.acoustic.isEmpty())
                color = r.acoustic == "OK" ? kOkColor : kNgColor;
            m_records->setItem(row, col, Cell(cells[col], color));
        }
        if (!r.acousticCurve.isEmpty())
            m_records->item(row, kAcousticColumn)
                ->setToolTip(acoustic + "\n" + r.acousticCurve.trimmed());
        // Replaces the tooltip set by Cell: the local time shown to the second gets the stored UTC
        // time with milliseconds behind it. The source cell likewise gets the untranslated source
        // and the checksum.
        m_records->item(row, 0)->setToolTip(r.timeUtc.toString(Qt::ISODateWithMs));
        if (!r.sha256.isEmpty())
            m_records->item(row, 3)->setToolTip(r.source + "\nSHA-256 " + r.sha256);
    }
    m_records->resizeColumnsToContents();
    // Set after the columns are fitted to their content, so that the message column then takes
    // what width is left.
    m_records->horizontalHeader()->setSectionResizeMode(kMessageColumn, QHeaderView::Stretch);
    m_records->scrollToBottom();

    // QMap keeps its keys sorted, so stations come out by name and days by date with no further
    // sorting. The totals are counted from m_shown and so follow the filters.
    QMap<QString, Counts> byStation;
    QMap<QDate, Counts> byDay;
    QMap<QPair<QString, QString>, int> byReason;
    for (const UnitRecord& r : std::as_const(m_shown)) {
        (r.ok ? byStation[r.station].ok : byStation[r.station].ng) += 1;
        Counts& day = byDay[r.timeUtc.toLocalTime().date()];
        (r.ok ? day.ok : day.ng) += 1;
        if (!r.ok)
            byReason[{r.failedAt, r.message}] += 1;
    }
    QList<QPair<QString, Counts>> stations, days;
    for (auto it = byStation.cbegin(); it != byStation.cend(); ++it)
        stations.append({it.key(), it.value()});
    for (auto it = byDay.cbegin(); it != byDay.cend(); ++it)
        days.append({it.key().toString("yyyy-MM-dd"), it.value()});
    ShowCounts(m_totals, stations);
    ShowCounts(m_days, days);

    // The most frequent failure first; equally frequent ones by step and message.
    QList<QPair<QPair<QString, QString>, int>> reasons;
    for (auto it = byReason.cbegin(); it != byReason.cend(); ++it)
        reasons.append({it.key(), it.value()});
    // byReason delivers its entries by step and then message, and a stable sort keeps that order
    // among equal counts: A 2, B 5, C 2 becomes B, A, C.
    std::stable_sort(reasons.begin(), reasons.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    m_reasons->setRowCount(int(reasons.size()));
    for (int row = 0; row < reasons.size(); ++row) {
        m_reasons->setItem(row, 0, Cell(reasons[row].first.first));
        m_reasons->setItem(row, 1, Cell(reasons[row].first.second));
        m_reasons->setItem(row, 2, Cell(QString::number(reasons[row].second), kNgColor));
    }
    m_reasons->resizeColumnsToContents();
    m_reasons->horizontalHeader()->setSectionResizeMode(kReasonMessageColumn, QHeaderView::Stretch);
    // Comes after m_shown is rebuilt, because Export depends on whether it holds a record.
    UpdateState();
}

// An empty text hides the label, so it takes no room in the layout and ErrorText returns an empty
// string.
void CUnitsDlg::ShowError(const QString& text) {
    m_error->setText(text);
    m_error->setVisible(!text.isEmpty());
}

// Export is off during a read, when m_shown may still belong to the earlier range, and when there
// is nothing to write.
void CUnitsDlg::UpdateState() {
    m_status->setVisible(IsReading());
    m_export->setEnabled(!IsReading() && !m_shown.isEmpty());
}

// Writes the records as filtered, taken from m_shown rather than from the table's translated
// cells. An empty string from WriteFileAtomically means success; a failure is reported here, so
// the caller need not show it again.
bool CUnitsDlg::ExportCsv(const QString& path) {
    const QByteArray csv = CUnitLog::Csv(m_shown);
    const std::string error = WriteFileAtomically(
        path.toStdString(), std::string_view(csv.constData(), size_t(csv.size())));
    if (error.empty())
        return true;
    ShowMessage(QString(kExportFailed).arg(path, QString::fromStdString(error)));
    return false;
}

void CUnitsDlg::OnExportCsv() {
    // ISO dates contain no slashes, so the suggested name is a valid file name whatever the
    // locale.
    const QString name =
        QString("records_%1_%2.csv")
            .arg(m_from->date().toString(Qt::ISODate), m_to->date().toString(Qt::ISODate));
    const QString path = QFileDialog::getSaveFileName(this, QString(), name, "CSV (*.csv)");
    if (!path.isEmpty())
        ExportCsv(path);
}

// When a sink is set it receives title and text and no box opens, so the call does not wait for
// the user. Otherwise exec() blocks until the box is closed.
void CUnitsDlg::ShowMessage(const QString& text) {
    if (m_messageSink) {
        m_messageSink(kTitle, text);
        return;
    }
    QMessageBox box(QMessageBox::Warning, kTitle, text, QMessageBox::Ok, this);
    box.exec();
}
