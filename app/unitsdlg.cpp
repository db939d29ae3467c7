#include "unitsdlg.h"

#include "unitlog.h"

#include "text.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {

// The window's own texts.
const CText kTitle = QEL_TEXT("CUnitsDlg", "记录");
const CText kWhere = QEL_TEXT("CUnitsDlg", "今日记录 (%1)");
const CText kTotalsCaption = QEL_TEXT("CUnitsDlg", "各工位合计");
const CText kRefresh = QEL_TEXT("CUnitsDlg", "刷新");
const CText kClose = QEL_TEXT("CUnitsDlg", "关闭");
// Column titles, in the context CUnitsDlg.
const char* const kRecordColumns[] = {
    QT_TRANSLATE_NOOP("CUnitsDlg", "时间"),     QT_TRANSLATE_NOOP("CUnitsDlg", "工位"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "操作员"),   QT_TRANSLATE_NOOP("CUnitsDlg", "来源"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "模式"),     QT_TRANSLATE_NOOP("CUnitsDlg", "结果"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "失败位置"), QT_TRANSLATE_NOOP("CUnitsDlg", "信息"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "校验")};
const char* const kTotalColumns[] = {
    QT_TRANSLATE_NOOP("CUnitsDlg", "工位"), QT_TRANSLATE_NOOP("CUnitsDlg", "OK"),
    QT_TRANSLATE_NOOP("CUnitsDlg", "NG"), QT_TRANSLATE_NOOP("CUnitsDlg", "Total")};
const int kMessageColumn = 7;
const CText kYes = QEL_TEXT("CUnitsDlg", "是");
const CText kNo = QEL_TEXT("CUnitsDlg", "否");

QTableWidget* Table(QWidget* parent, const char* const* headers, int count) {
    auto* t = new QTableWidget(0, count, parent);
    QStringList labels;
    for (int i = 0; i < count; ++i)
        labels << QCoreApplication::translate("CUnitsDlg", headers[i]);
    t->setHorizontalHeaderLabels(labels);
    t->setEditTriggers(QAbstractItemView::NoEditTriggers);
    t->setSelectionBehavior(QAbstractItemView::SelectRows);
    t->verticalHeader()->setVisible(false);
    t->verticalHeader()->setDefaultSectionSize(t->fontMetrics().height() + 8);
    t->setWordWrap(false);
    return t;
}

QTableWidgetItem* Cell(const QString& text, const QColor& color = QColor()) {
    auto* item = new QTableWidgetItem(text);
    item->setToolTip(text);
    if (color.isValid())
        item->setForeground(color);
    return item;
}

} // namespace

CUnitsDlg::CUnitsDlg(QWidget* parent, const QString& target) : QDialog(parent), m_target(target) {
    setWindowTitle(kTitle);
    m_where = new QLabel(this);
    m_where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error = new QLabel(this);
    m_error->setStyleSheet("color: rgb(255, 0, 0);");
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_error->hide();
    m_records = Table(this, kRecordColumns, int(std::size(kRecordColumns)));
    m_totals = Table(this, kTotalColumns, int(std::size(kTotalColumns)));
    // The message column takes the room that is left; long texts show whole in their tooltip.
    m_records->horizontalHeader()->setStretchLastSection(false);
    m_totals->setMaximumHeight(120);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* refresh = buttons->addButton(kRefresh, QDialogButtonBox::ActionRole);
    QPushButton* close = buttons->addButton(kClose, QDialogButtonBox::RejectRole);
    refresh->setAutoDefault(false);
    close->setAutoDefault(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_where);
    layout->addWidget(m_error);
    layout->addWidget(m_records, 1);
    layout->addWidget(new QLabel(kTotalsCaption, this));
    layout->addWidget(m_totals);
    layout->addWidget(buttons);
    // The minimum size is fixed here, before the window exists, rather than by the layout on
    // every show.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    setMinimumSize(layout->minimumSize());
    resize(900, 460);

    connect(refresh, &QPushButton::clicked, this, &CUnitsDlg::Reload);
    connect(buttons, &QDialogButtonBox::rejected, this, &CUnitsDlg::reject);
    Reload();
}

QString CUnitsDlg::ErrorText() const {
    return m_error->isHidden() ? QString() : m_error->text();
}

bool CUnitsDlg::Reload() {
    m_records->setRowCount(0);
    m_totals->setRowCount(0);
    CUnitLog log(m_target);
    m_where->setText(QString(kWhere).arg(log.Target()));
    QList<UnitRecord> records;
    QList<StationTotals> totals;
    QString error;
    if (!log.Today(&records, &totals, &error)) {
        m_error->setText(error);
        m_error->show();
        return false;
    }
    m_error->hide();
    m_error->clear();
    if (!log.Warning().isEmpty()) {
        m_error->setText(log.Warning());
        m_error->show();
    }

    const QColor ok(0, 200, 0), ng(200, 0, 0);
    m_records->setRowCount(int(records.size()));
    for (int row = 0; row < records.size(); ++row) {
        const UnitRecord& r = records[row];
        const QString time = r.timeUtc.toLocalTime().toString("HH:mm:ss");
        const QStringList cells = {time,       r.station, r.operatorName,
                                   r.source,   r.modes,   r.ok ? "OK" : "NG",
                                   r.failedAt, r.message, QString(r.verified ? kYes : kNo)};
        for (int col = 0; col < cells.size(); ++col)
            m_records->setItem(row, col, Cell(cells[col], col == 5 ? (r.ok ? ok : ng) : QColor()));
        m_records->item(row, 0)->setToolTip(r.timeUtc.toString(Qt::ISODateWithMs));
        if (!r.sha256.isEmpty())
            m_records->item(row, 3)->setToolTip(r.source + "\nSHA-256 " + r.sha256);
    }
    m_records->resizeColumnsToContents();
    m_records->horizontalHeader()->setSectionResizeMode(kMessageColumn, QHeaderView::Stretch);
    m_records->scrollToBottom();

    m_totals->setRowCount(int(totals.size()));
    for (int row = 0; row < totals.size(); ++row) {
        const StationTotals& t = totals[row];
        m_totals->setItem(row, 0, Cell(t.station));
        m_totals->setItem(row, 1, Cell(QString::number(t.ok), ok));
        m_totals->setItem(row, 2, Cell(QString::number(t.ng), ng));
        m_totals->setItem(row, 3, Cell(QString::number(t.ok + t.ng)));
    }
    m_totals->resizeColumnsToContents();
    for (int col = 1; col < m_totals->columnCount(); ++col)
        m_totals->setColumnWidth(col, std::max(m_totals->columnWidth(col), 64));
    return true;
}
