/*
 * Keeps the station's set-up in the program's settings and lets the user edit station, operator
 * and log target. The constructor fills the fields from StationSettings::Load. OK runs accept,
 * which calls Apply; Apply has CUnitLog interpret the typed log target, tests a file target on the
 * disk and reaches Save only when nothing was refused. A refusal leaves its reason in the message
 * label and the stored settings as they were. Apply can also be called by itself, and then it
 * stores without closing the dialog.
 */
#include "stationdlg.h"

#include "unitlog.h"

#include "text.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

// The dialog's own texts.
const CText kTitle = QEL_TEXT("CStationDlg", "设置");
const CText kStationLabel = QEL_TEXT("CStationDlg", "工位名称:");
const CText kOperatorLabel = QEL_TEXT("CStationDlg", "操作员:");
const CText kLogLabel = QEL_TEXT("CStationDlg", "记录位置:");
const CText kLogHint = QEL_TEXT(
    "CStationDlg", "空: 默认记录文件; 或 SQLite 文件; 或 postgresql://user@host[:port]/dbname\n"
                   "密码不写在这里: 用 PGPASSWORD 或 ~/.pgpass.");
const CText kOperatorHint = QEL_TEXT("CStationDlg", "可不填");
const char* const kBrowse = "...";
const CText kOk = QEL_TEXT("CStationDlg", "确定");
const CText kCancel = QEL_TEXT("CStationDlg", "取消");
const CText kIsFolder = QEL_TEXT("CStationDlg", "记录位置是一个文件夹: %1");
const CText kNoFolder = QEL_TEXT("CStationDlg", "记录文件的文件夹不存在: %1");

// Load and Save share these keys. A renamed key no longer finds the value stored under the old
// one, so Load would return its default.
const char* const kKeyStation = "station/name";
const char* const kKeyOperator = "station/operator";
const char* const kKeyLog = "station/log";
const char* const kKeyVerify = "download/verify";
const char* const kKeyAcoustic = "download/acoustic";
const char* const kKeyLimits = "download/limits";
const char* const kKeyAcousticInput = "download/acousticInput";

} // namespace

// Gives the caller a new object each time. QSettings objects with the same names share their data
// within a process, so what one Save sets is there for the next Load; destroying the object writes
// pending changes out.
std::unique_ptr<QSettings> ProgramSettings() {
    const QString app = QCoreApplication::applicationName();
    const QString org = QCoreApplication::organizationName();
    return std::make_unique<QSettings>(org.isEmpty() ? app : org, app);
}

StationSettings StationSettings::Load() {
    const auto s = ProgramSettings();
    StationSettings r;
    r.station = s->value(kKeyStation).toString();
    r.operatorName = s->value(kKeyOperator).toString();
    r.logTarget = s->value(kKeyLog).toString();
    // The second argument counts when the key was never stored: verify starts on and acoustic off,
    // matching the initialisers in the struct. The text keys come back as empty strings.
    r.verify = s->value(kKeyVerify, true).toBool();
    r.acoustic = s->value(kKeyAcoustic, false).toBool();
    r.limitsPath = s->value(kKeyLimits).toString();
    r.acousticInput = s->value(kKeyAcousticInput).toString();
    return r;
}

void StationSettings::Save() const {
    const auto s = ProgramSettings();
    s->setValue(kKeyStation, station);
    s->setValue(kKeyOperator, operatorName);
    s->setValue(kKeyLog, logTarget);
    s->setValue(kKeyVerify, verify);
    s->setValue(kKeyAcoustic, acoustic);
    s->setValue(kKeyLimits, limitsPath);
    s->setValue(kKeyAcousticInput, acousticInput);
}

CStationDlg::CStationDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(kTitle);
    const StationSettings s = StationSettings::Load();

    m_station = new QLineEdit(s.station, this);
    // The fallback is shown as a placeholder, not as text, so an untouched empty field is stored
    // empty rather than as a fixed copy of today's default.
    m_station->setPlaceholderText(CUnitLog::DefaultStation());
    m_operator = new QLineEdit(s.operatorName, this);
    m_operator->setPlaceholderText(kOperatorHint);
    m_log = new QLineEdit(s.logTarget, this);
    m_log->setPlaceholderText(CUnitLog::DefaultSqlitePath());
    m_log->setToolTip(CUnitLog::DefaultSqlitePath());
    m_log->setMinimumWidth(420);
    auto* browse = new QPushButton(kBrowse, this);
    // Push buttons in a dialog are auto-default; without this, Enter in a field could open the
    // file dialog instead of reaching OK.
    browse->setAutoDefault(false);
    browse->setFixedWidth(32);
    auto* logRow = new QHBoxLayout;
    logRow->addWidget(m_log, 1);
    logRow->addWidget(browse);
    auto* hint = new QLabel(kLogHint, this);
    hint->setStyleSheet("color: gray;");
    hint->setTextInteractionFlags(Qt::TextSelectableByMouse);

    m_message = new QLabel(this);
    m_message->setStyleSheet("color: rgb(255, 0, 0);");
    m_message->setWordWrap(true);
    // Room for a two-line message, so that the dialog need not grow when one appears.
    m_message->setMinimumHeight(2 * m_message->fontMetrics().height());
    m_message->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    auto* form = new QFormLayout;
    form->addRow(kStationLabel, m_station);
    form->addRow(kOperatorLabel, m_operator);
    form->addRow(kLogLabel, logRow);
    form->addRow(QString(), hint);

    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(kOk, QDialogButtonBox::AcceptRole);
    buttons->addButton(kCancel, QDialogButtonBox::RejectRole);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(buttons);
    // The minimum size is fixed here, before the window exists, rather than by the layout on
    // every show.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // expandedTo takes the larger value in each direction: a layout minimum of 480 x 230 becomes
    // 560 x 230.
    setMinimumSize(layout->minimumSize().expandedTo(QSize(560, 0)));
    resize(minimumSize());

    connect(browse, &QPushButton::clicked, this, &CStationDlg::OnBrowse);
    connect(buttons, &QDialogButtonBox::accepted, this, &CStationDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CStationDlg::reject);
}

QString CStationDlg::Message() const {
    return m_message->text();
}

void CStationDlg::ShowMessage(const QString& text) {
    m_message->setText(text);
}

void CStationDlg::OnBrowse() {
    // A save dialog, since the log file need not exist yet. The choice only fills the field, so
    // there is nothing to overwrite and no question about it.
    const QString path =
        QFileDialog::getSaveFileName(this, QString(), m_log->text(), "SQLite (*.sqlite *.db)",
                                     nullptr, QFileDialog::DontConfirmOverwrite);
    if (!path.isEmpty())
        m_log->setText(path);
}

bool CStationDlg::Apply() {
    const QString typed = m_log->text().trimmed();
    QString target;
    if (!typed.isEmpty()) {
        // The findings are used in order: an unusable target first, then a warning, and the file
        // tests last, because they make sense only for a target that is not a server.
        const CUnitLog log(typed);
        if (!log.TargetError().isEmpty()) {
            ShowMessage(log.TargetError());
            return false;
        }
        if (!log.Warning().isEmpty()) {
            // The password leaves the field at once; the user sees what will be stored.
            m_log->setText(log.Target());
            ShowMessage(log.Warning());
            return false;
        }
        if (!log.IsServer()) {
            const QFileInfo file(log.Target());
            if (file.isDir()) {
                ShowMessage(QString(kIsFolder).arg(log.Target()));
                return false;
            }
            // Only the folder has to exist: /data/units.sqlite passes when /data is there, even if
            // the file is not.
            if (!file.absoluteDir().exists()) {
                ShowMessage(QString(kNoFolder).arg(file.absolutePath()));
                return false;
            }
        }
        target = log.Target();
    }
    StationSettings s;
    s.station = m_station->text().trimmed();
    s.operatorName = m_operator->text().trimmed();
    s.logTarget = target;
    s.verify = StationSettings::Load().verify;
    s.Save();
    // Clears the reason left by an earlier refused attempt.
    ShowMessage(QString());
    return true;
}

void CStationDlg::accept() {
    if (Apply())
        QDialog::accept();
}
