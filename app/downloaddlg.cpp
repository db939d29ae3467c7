/*
 * Runs the download dialog of a production station: modes from the window or from a parameter file
 * become the source of m_station, which writes the ticked ones into a unit. The station reports
 * through the signals connected in ConnectStation, and these feed the log, the progress bar, the
 * counters and the panes. OnDownload makes its checks, locks the controls and starts the unit;
 * OnUnitFinished shows the verdict and unlocks them through EndUnitControls. Switching to a file
 * or loading one clears the source first, so Download finds nothing to write until a file has
 * passed its checks. Choices that outlast the dialog go through StationSettings, loaded afresh at
 * each use.
 */
#include "downloaddlg.h"

#ifdef QEL_HAS_AUDIO
#include "acousticcheck.h"
#include "audiodevices.h"
#endif
#include "artwork.h"
#include "progressbarex.h"
#include "qelfile.h"
#include "ranges.h"
#include "stationdlg.h"
#include "unitlog.h"
#include "unitsdlg.h"

#include "text.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTextEdit>
#include <QTime>
#include <QVBoxLayout>

namespace {

// The dialog's own texts.
const CText kChooseSource = QEL_TEXT("CDownloadDlg", "请选择从当前或文件下载?\n");
const CText kChoose = QEL_TEXT("CDownloadDlg", "请选择.\n");
const CText kDefaultReady =
    QEL_TEXT("CDownloadDlg", "默认从当前下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n");
const CText kCurrentReady =
    QEL_TEXT("CDownloadDlg", "从当前下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n");
const CText kLoadError = QEL_TEXT("CDownloadDlg", "加载出现错误!");
const CText kOpenFilePrompt = QEL_TEXT("CDownloadDlg", "请打开要下载的文件.\n");
const CText kOpenFailed = QEL_TEXT("CDownloadDlg", "打开文件失败.\n");
const CText kOpened = QEL_TEXT("CDownloadDlg", "打开文件成功.\n");
const CText kLoading = QEL_TEXT("CDownloadDlg", "数据加载中......\n");
const CText kLoaded = QEL_TEXT("CDownloadDlg", "数据加载完成.\n");
const CText kFileReady =
    QEL_TEXT("CDownloadDlg", "从文件下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n");
const CText kNoMode = QEL_TEXT("CDownloadDlg", "没有数据，请选择模式.\n");
const CText kOutOfRange = QEL_TEXT("CDownloadDlg", "文件中有参数超出允许范围,不能下载:\n");
const CText kNoData = QEL_TEXT("CDownloadDlg", "请先选择下载数据.\n");
const CText kFromCurrent = QEL_TEXT("CDownloadDlg", "从当前下载...\n");
const CText kFromFile = QEL_TEXT("CDownloadDlg", "从文件下载...\n");
const CText kCancel = QEL_TEXT("CDownloadDlg", "取消");
const CText kVerify = QEL_TEXT("CDownloadDlg", "下载后校验");
const CText kStation = QEL_TEXT("CDownloadDlg", "设置...");
const CText kRecords = QEL_TEXT("CDownloadDlg", "记录...");
// ShowPendingRecords puts the number of waiting records in place of %1, so a translation has to
// keep it.
const CText kRecordsPending = QEL_TEXT("CDownloadDlg", "记录写入中: %1");
const CText kAcoustic = QEL_TEXT("CDownloadDlg", "声学测试");
const CText kAcousticTip =
    QEL_TEXT("CDownloadDlg", "下载后用麦克风测量音箱: 每个频率的电平都在限值内才算合格");
const CText kLimitsTitle = QEL_TEXT("CDownloadDlg", "选择限值文件");
const CText kLimitsFilter = QEL_TEXT("CDownloadDlg", "限值文件 (*.txt *.frd);;所有文件 (*)");
const CText kNoLimits = QEL_TEXT("CDownloadDlg", "请先选择声学测试的限值文件.\n");
// PrepareCheck fills %1 with the file's path and %2 with the reason; a translation may reorder
// them but needs both.
const CText kBadLimits = QEL_TEXT("CDownloadDlg", "限值文件 %1 不能使用: %2\n");
const CText kNoCheck = QEL_TEXT("CDownloadDlg", "声学测试无法进行: %1\n");
// A plain string, not a CText: this label reads the same in every language.
const char* const kPaneStatus = " Status";
const CText kPaneReady = QEL_TEXT("CDownloadDlg", " 就绪");
const CText kPaneBusy = QEL_TEXT("CDownloadDlg", " 下载中......");
const CText kPaneOk = QEL_TEXT("CDownloadDlg", " 下载成功.");
const CText kPaneFailed = QEL_TEXT("CDownloadDlg", " 下载失败.");
const CText kPaneStationFault = QEL_TEXT("CDownloadDlg", " 工位故障: 单元不计数.");

// Log colours carry red in the lowest byte, then green, then blue: 0x0000FF becomes QColor(255, 0,
// 0), and 0xFF0000 becomes QColor(0, 0, 255).
QColor ToColor(uint32_t c) {
    // The success colour of the log is pure green, which hardly reads on white: shown darker.
    if (c == LOG_GREEN)
        return QColor(0, 130, 40);
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

QLineEdit* CounterEdit(QWidget* parent) {
    auto* e = new QLineEdit("0", parent);
    e->setReadOnly(true);
    e->setAlignment(Qt::AlignCenter);
    e->setFocusPolicy(Qt::NoFocus); // the numbers cannot be typed over
    e->setFixedWidth(64);
    return e;
}

} // namespace

// BuildUi has to run first: the station's handlers, ShowCounters and AppendLog use the widgets
// without a null check. The source starts as the window's modes; without them the dialog still
// opens, but Download refuses until a file is loaded.
CDownloadDlg::CDownloadDlg(QWidget* parent, CSpeakerLink* link, const CData* currentModes)
    : QDialog(parent), m_link(link), m_station(link), m_currentModes(currentModes) {
    setWindowTitle("Download");
    BuildUi();
    ConnectStation();

    // Opening: status bar and counters, "Open" disabled, the elapsed time from now.
    m_open->setEnabled(false);
    ShowCounters();
    m_start.start();
    ShowElapsed();
    // Only prepared here. The timer runs from OnDownload to EndUnitControls, so the time in pane 1
    // stands still between units; at 200 ms a new second shows with little delay.
    m_elapsedTimer.setInterval(200);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &CDownloadDlg::ShowElapsed);

    AppendLog(kChooseSource, LOG_BLACK);
    if (CopyCurrentModes()) {
        SetPane(3, kPaneReady);
        AppendLog(kDefaultReady, LOG_BLACK);
    } else {
        DeleteCopies();
        SetPane(3, QString());
        AppendLog(kChoose, LOG_BLACK);
    }
}

// The station has only the plain pointer taken from m_check. It is withdrawn before any member is
// destroyed, so the order in which the members go does not matter.
CDownloadDlg::~CDownloadDlg() {
    m_station.SetCheck(nullptr);
}

void CDownloadDlg::ConnectStation() {
    connect(&m_station, &CProductionStation::Logged, this,
            [this](const StationLine& line) { AppendLog(line.text, line.color); });
    connect(&m_station, &CProductionStation::Progress, this, [this](int percent) {
        // Green and red are set only by a verdict; the invalid colour here and in OnDownload takes
        // the last unit's result off the bar.
        m_progress->SetFillColor(QColor());
        m_progress->setValue(percent);
    });
    connect(&m_station, &CProductionStation::UnitFinished, this, &CDownloadDlg::OnUnitFinished);
    connect(&m_station, &CProductionStation::CountersChanged, this, &CDownloadDlg::ShowCounters);
    connect(&m_station, &CProductionStation::PendingRecordsChanged, this,
            &CDownloadDlg::ShowPendingRecords);
}

// Ends each unit that OnDownload started. The outcome is not used, since log lines and counters
// arrive by their own signals; the verdict alone picks the bar's colour and the text of pane 3.
// Every case has to reach EndUnitControls, or the dialog would stay locked.
void CDownloadDlg::OnUnitFinished(const DownloadOutcome&, int verdict) {
    switch (verdict) {
    case UNIT_OK:
        // Filled whatever the last progress report said; a failed unit keeps the bar where it
        // stopped.
        m_progress->setValue(100);
        m_progress->SetFillColor(QColor(0, 170, 60));
        SetPane(3, kPaneOk);
        break;
    case UNIT_NG:
        m_progress->SetFillColor(QColor(210, 30, 30));
        SetPane(3, kPaneFailed);
        break;
    case UNIT_STATION_FAULT:
        // The unit is not to blame; the station stops until its check is set up again, which
        // the next Download tries (and refuses while the audio input is missing).
        m_progress->SetFillColor(QColor(210, 30, 30));
        SetPane(3, kPaneStationFault);
        // The check is reporting from inside its own call: it goes once that has returned.
        m_station.SetCheck(nullptr);
        // release() ends the ownership without deleting, and deleteLater() leaves the deletion to
        // the event loop. With m_check empty, the next PrepareCheck cannot reuse it and has to
        // open a new one.
        if (m_check)
            m_check.release()->deleteLater();
        m_checkKey.clear();
        break;
    default: // cancelled, or no unit was touched
        m_progress->SetFillColor(QColor());
        m_progress->setValue(0);
        SetPane(3, kPaneReady);
        break;
    }
    EndUnitControls();
}

QColor CDownloadDlg::ProgressColor() const {
    return m_progress->FillColor();
}

// At zero the label is emptied, so the status bar speaks of records only while some are waiting.
void CDownloadDlg::ShowPendingRecords(int pending) {
    m_records->setText(pending > 0 ? QString(kRecordsPending).arg(pending) : QString());
}

void CDownloadDlg::BuildUi() {
    // Files each widget under its control number. Some, such as the EXIT button, are local to
    // BuildUi and are reached later by number, as in GetDlgItem(IDC_EXIT).
    auto reg = [this](int id, QWidget* w) {
        m_controls.insert(id, w);
        return w;
    };
    auto* from = new QGroupBox("From", this);
    m_current = new QRadioButton("Current", from);
    m_file = new QRadioButton("File", from);
    m_current->setChecked(true);
    m_path = new QLineEdit(from);
    m_path->setReadOnly(true);
    m_open = new QPushButton("Open", from);
    reg(IDC_CURRENT, m_current);
    reg(IDC_FILE, m_file);
    reg(IDC_PATH, m_path);
    reg(IDC_OPEN, m_open);
    auto* fromLayout = new QGridLayout(from);
    fromLayout->addWidget(m_current, 0, 0);
    fromLayout->addWidget(m_file, 0, 1);
    fromLayout->addWidget(m_path, 1, 0, 1, 2);
    fromLayout->addWidget(m_open, 1, 2);
    fromLayout->setColumnStretch(1, 1);

    auto* modes = new QGroupBox(this);
    auto* modesLayout = new QHBoxLayout(modes);
    for (int i = 0; i < MODE_COUNT; ++i) {
        m_modes[i] = new QCheckBox(QString("Mode%1").arg(i + 1), modes);
        m_modes[i]->setChecked(true);
        // The mode boxes have numbers two apart: Mode1 is IDC_MODE1, Mode2 is IDC_MODE1 + 2 and
        // Mode3 is IDC_MODE1 + 4.
        reg(IDC_MODE1 + 2 * i, m_modes[i]);
        modesLayout->addWidget(m_modes[i]);
    }

    auto* counters = new QGroupBox(this);
    auto* countersLayout = new QGridLayout(counters);
    auto* okLabel = new QLabel("OK", counters);
    auto* ngLabel = new QLabel("NG", counters);
    auto* totalLabel = new QLabel("Total", counters);
    okLabel->setStyleSheet("color: rgb(0, 200, 0); font-weight: bold;");
    ngLabel->setStyleSheet("color: rgb(200, 0, 0); font-weight: bold;");
    m_okEdit = CounterEdit(counters);
    m_ngEdit = CounterEdit(counters);
    m_totalEdit = CounterEdit(counters);
    reg(IDC_OK_COUNT, m_okEdit);
    reg(IDC_NG_COUNT, m_ngEdit);
    reg(IDC_TOTAL, m_totalEdit);
    auto* clear = new QPushButton(counters);
    clear->setIcon(QIcon(ClearCountersPixmap(devicePixelRatioF())));
    clear->setIconSize(QSize(24, 24));
    clear->setToolTip("C");
    clear->setAccessibleName("C");
    reg(IDC_CLEAR, clear);
    countersLayout->addWidget(okLabel, 0, 0, Qt::AlignCenter);
    countersLayout->addWidget(ngLabel, 0, 1, Qt::AlignCenter);
    countersLayout->addWidget(totalLabel, 0, 2, Qt::AlignCenter);
    countersLayout->addWidget(m_okEdit, 1, 0);
    countersLayout->addWidget(m_ngEdit, 1, 1);
    countersLayout->addWidget(m_totalEdit, 1, 2);
    countersLayout->addWidget(clear, 1, 3);

    m_download = new QPushButton("Download", this);
    m_cancel = new QPushButton(kCancel, this);
    auto* exitButton = new QPushButton("EXIT", this);
    reg(IDC_DOWNLOAD, m_download);
    reg(IDC_CANCEL, m_cancel);
    reg(IDC_EXIT, exitButton);
    // In a QDialog a push button is auto-default unless told otherwise, which lets Enter press it.
    // Here that could start or cancel a unit by a stray key.
    for (QPushButton* b : {m_download, m_cancel, exitButton}) {
        b->setMinimumHeight(36);
        b->setAutoDefault(false);
    }
    m_cancel->setEnabled(false);

    // The station's own controls: the check after each download, its set-up and its records.
    m_verify = new QCheckBox(kVerify, this);
    // Set before toggled is connected further down, so showing the saved choice does not write the
    // settings again.
    m_verify->setChecked(StationSettings::Load().verify);
    auto* station = new QPushButton(kStation, this);
    auto* records = new QPushButton(kRecords, this);
    station->setAutoDefault(false);
    records->setAutoDefault(false);
    reg(IDC_VERIFY, m_verify);
    reg(IDC_STATION, station);
    reg(IDC_RECORDS, records);

#ifdef QEL_HAS_AUDIO
    // The acoustic test after each download: its limits file and the microphone's input.
    const StationSettings saved = StationSettings::Load();
    m_acoustic = new QCheckBox(kAcoustic, this);
    m_acoustic->setToolTip(kAcousticTip);
    m_acoustic->setChecked(saved.acoustic);
    m_limits = new QLineEdit(saved.limitsPath, this);
    m_limits->setReadOnly(true);
    m_limitsOpen = new QPushButton("...", this);
    m_limitsOpen->setAutoDefault(false);
    m_limitsOpen->setMaximumWidth(40);
    // The audio devices are asked for only once the test is wanted: a station that does not
    // listen never touches the audio system.
    m_acousticInput = new QComboBox(this);
    // Until the devices are listed, the saved input is the single entry, as both text and data.
    // SaveAcousticSettings can therefore read currentData() at any time without losing the saved
    // device.
    m_acousticInput->addItem(saved.acousticInput, saved.acousticInput);
    if (saved.acoustic)
        ListInputs();
    reg(IDC_ACOUSTIC, m_acoustic);
    reg(IDC_LIMITS, m_limits);
    reg(IDC_LIMITS_OPEN, m_limitsOpen);
    reg(IDC_ACOUSTIC_INPUT, m_acousticInput);
#endif

    m_log = new QTextEdit(this);
    m_log->setReadOnly(true);
    m_log->setMinimumHeight(220);
    reg(IDC_LOG, m_log);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    m_panes[0] = new QLabel(kPaneStatus, status);
    m_panes[0]->setFixedWidth(60);
    m_panes[1] = new QLabel(status);
    m_panes[1]->setFixedWidth(80);
    // The bar sits where pane 2 would be. m_panes[2] gets no label here, which is why SetPane,
    // PaneColor and PaneText test the pointer as well as the range.
    m_progress = new CProgressBarEx(status);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setContentsMargins(2, 2, 2, 2);
    m_panes[3] = new QLabel(status);
    m_panes[3]->setFixedWidth(180);
    m_records = new QLabel(status);
    status->addWidget(m_panes[0]);
    status->addWidget(m_panes[1]);
    status->addWidget(m_progress, 1);
    status->addWidget(m_panes[3]);
    status->addWidget(m_records);

    auto* top = new QHBoxLayout;
    top->addWidget(from, 3);
    top->addWidget(counters, 2);
    auto* middle = new QHBoxLayout;
    middle->addWidget(modes, 1);
    middle->addWidget(m_download);
    middle->addWidget(m_cancel);
    middle->addWidget(exitButton);
    auto* stationRow = new QHBoxLayout;
    stationRow->setContentsMargins(4, 0, 0, 0);
    stationRow->addWidget(m_verify);
    stationRow->addStretch(1);
    stationRow->addWidget(station);
    stationRow->addWidget(records);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addLayout(stationRow);
    // The acoustic widgets are created only with QEL_HAS_AUDIO. Code outside the #ifdef asks the
    // pointer instead, here and in SetLimitsFile, SaveAcousticSettings, PrepareCheck and the loops
    // that lock and unlock the controls.
    if (m_acoustic != nullptr) {
        auto* acousticRow = new QHBoxLayout;
        acousticRow->setContentsMargins(4, 0, 0, 0);
        acousticRow->addWidget(m_acoustic);
        acousticRow->addWidget(m_limits, 2);
        acousticRow->addWidget(m_limitsOpen);
        acousticRow->addWidget(m_acousticInput, 1);
        layout->addLayout(acousticRow);
        // Listing goes before saving: it can settle on another input while the box's signals are
        // blocked, and the save that follows then stores the input really shown.
        connect(m_acoustic, &QCheckBox::toggled, this, [this](bool on) {
            if (on)
                ListInputs();
            SaveAcousticSettings();
        });
        connect(m_acousticInput, &QComboBox::currentIndexChanged, this,
                &CDownloadDlg::SaveAcousticSettings);
        connect(m_limitsOpen, &QPushButton::clicked, this, [this] {
            const QString path =
                QFileDialog::getOpenFileName(this, kLimitsTitle, m_limits->text(), kLimitsFilter);
            if (!path.isEmpty())
                SetLimitsFile(path);
        });
    }
    layout->addWidget(m_log, 1);
    layout->addWidget(status);
    // The minimum size is fixed here, before the window exists, rather than by the layout on
    // every show.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    // The larger value counts for each side on its own: a layout minimum of 600 x 400 gives 600 x
    // 440.
    setMinimumSize(layout->minimumSize().expandedTo(QSize(560, 440)));
    resize(640, 520);

    // clicked comes from the user, not from setChecked, so ShowSource, OnCurrent and OnFile can
    // set the radios without calling these handlers again.
    connect(m_current, &QRadioButton::clicked, this, &CDownloadDlg::OnCurrent);
    connect(m_file, &QRadioButton::clicked, this, &CDownloadDlg::OnFile);
    connect(m_open, &QPushButton::clicked, this, &CDownloadDlg::OnOpen);
    connect(m_download, &QPushButton::clicked, this, &CDownloadDlg::OnDownload);
    connect(m_cancel, &QPushButton::clicked, this, &CDownloadDlg::OnCancel);
    connect(clear, &QPushButton::clicked, this, &CDownloadDlg::OnClear);
    // EXIT goes through closeEvent, so it obeys the same refusal during a download as the window's
    // own close.
    connect(exitButton, &QPushButton::clicked, this, &CDownloadDlg::close);
    connect(m_verify, &QCheckBox::toggled, this, &CDownloadDlg::OnVerifyToggled);
    connect(station, &QPushButton::clicked, this, &CDownloadDlg::OnStation);
    connect(records, &QPushButton::clicked, this, &CDownloadDlg::OnRecords);
}

// Adds one message at the end of the log, wherever the user has put the cursor, and keeps its text
// and unaltered colour in m_logEntries; ToColor affects only the display.
void CDownloadDlg::AppendLog(const QString& text, uint32_t color) {
    m_logEntries.emplace_back(text, color);
    // The focus moves to the log with each message, so keys pressed afterwards do not land on a
    // button.
    m_log->setFocus();
    // textCursor() returns a copy. Inserting through it changes the document, but the view's own
    // cursor moves only with setTextCursor below, and ensureCursorVisible scrolls to that one.
    QTextCursor c = m_log->textCursor();
    c.movePosition(QTextCursor::End);
    QTextCharFormat f;
    f.setForeground(ToColor(color));
    // The window's own text size: the log is what the operator reads all day.
    f.setFont(m_log->font());
    // Without a format of its own, the inserted text would take that of the text before it, and a
    // black line after a red one would be red too.
    c.setCharFormat(f);
    // Every message starts a line of its own, whether or not the one before ended its line.
    if (!m_log->document()->isEmpty() && !m_log->toPlainText().endsWith('\n'))
        c.insertText(QStringLiteral("\n"));
    c.insertText(text);
    c.movePosition(QTextCursor::End);
    m_log->setTextCursor(c);
    m_log->ensureCursorVisible();
}

// Makes the window's modes the station's source and tells whether there were any. A null
// m_currentModes also clears the old source, so false means that nothing is ready to be written.
bool CDownloadDlg::CopyCurrentModes() {
    if (m_currentModes == nullptr) {
        m_station.ClearSource();
        return false;
    }
    m_station.SetSource(m_currentModes);
    return true;
}

void CDownloadDlg::DeleteCopies() {
    m_station.ClearSource();
}

// Asks the station instead of keeping a flag here, so the answer always matches the source that
// Start would use.
bool CDownloadDlg::HasCopies() const {
    return m_station.HasSource();
}

void CDownloadDlg::SetPane(int pane, const QString& text) {
    if (pane < 0 || pane >= 4 || m_panes[pane] == nullptr)
        return;
    m_panes[pane]->setText(text);
    // A fault of the station stands out from a unit's result.
    QPalette colors = m_panes[pane]->palette();
    // The fault is recognised by its translated text. Any other text brings back the dialog's own
    // colour, so the red disappears with the next message in the pane.
    colors.setColor(QPalette::WindowText, text == QString(kPaneStationFault)
                                              ? QColor(210, 30, 30)
                                              : palette().color(QPalette::WindowText));
    m_panes[pane]->setPalette(colors);
}

// A number out of range, or one without a label, gives an invalid colour; PaneText answers the
// same case with an empty string.
QColor CDownloadDlg::PaneColor(int pane) const {
    return pane >= 0 && pane < 4 && m_panes[pane] != nullptr
               ? m_panes[pane]->palette().color(QPalette::WindowText)
               : QColor();
}

QString CDownloadDlg::PaneText(int pane) const {
    return pane >= 0 && pane < 4 && m_panes[pane] != nullptr ? m_panes[pane]->text() : QString();
}

int CDownloadDlg::Progress() const {
    return m_progress->value();
}

// The total is worked out from the two counts and not stored, so they cannot disagree: 40 OK and 2
// NG show 42.
void CDownloadDlg::ShowCounters() {
    m_okEdit->setText(QString::number(OkCount()));
    m_ngEdit->setText(QString::number(NgCount()));
    m_totalEdit->setText(QString::number(OkCount() + NgCount()));
}

// Adds the milliseconds since m_start to midnight: 90500 ms show as 00:01:30. QTime wraps at
// midnight, so after 24 hours the display begins again at 00:00:00.
void CDownloadDlg::ShowElapsed() {
    SetPane(1, QTime(0, 0).addMSecs(int(m_start.elapsed())).toString(" hh:mm:ss"));
}

// m_source is the truth, 0 for the window's modes and 1 for a file. A click has already moved the
// radios when its handler runs, so a refused click is undone from here.
void CDownloadDlg::ShowSource() {
    m_current->setChecked(m_source == 0);
    m_file->setChecked(m_source == 1);
}

void CDownloadDlg::OnCurrent() {
    if (IsDownloading()) {
        ShowSource(); // the click is ignored: the radios keep showing the source in use
        return;
    }
    // Without a source the click goes on even if Current is already chosen, so the user can try
    // again after a failed copy.
    if (HasCopies() && m_source == 0)
        return;
    m_source = 0;
    m_current->setChecked(true);
    m_open->setEnabled(false);
    m_path->clear(); // the window's modes have no file
    if (CopyCurrentModes()) {
        SetPane(3, kPaneReady);
        AppendLog(kCurrentReady, LOG_BLACK);
    } else {
        DeleteCopies();
        SetPane(3, QString());
        AppendLog(kLoadError, LOG_RED);
    }
}

void CDownloadDlg::OnFile() {
    if (IsDownloading()) {
        ShowSource(); // the click is ignored: the radios keep showing the source in use
        return;
    }
    // A second click on File must not drop a file already loaded, since the steps below clear the
    // source.
    if (m_source == 1)
        return;
    m_source = 1;
    m_file->setChecked(true);
    m_open->setEnabled(true);
    // The window's modes go at once: pressing Download before a file is opened then ends in
    // kNoData instead of writing them.
    DeleteCopies();
    SetPane(3, QString());
    AppendLog(kOpenFilePrompt, LOG_BLACK);
}

void CDownloadDlg::OnOpen() {
    if (IsDownloading())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "(*.qel)");
    if (!path.isEmpty())
        LoadFile(path);
}

// Loads a file as the source in steps that each log their result and stop at the first failure.
// SetSource comes last, so the station receives only modes that were read completely and lie
// within their ranges.
void CDownloadDlg::LoadFile(const QString& path) {
    if (IsDownloading())
        return;
    m_path->setText(path);
    // Whatever happens below, the copies of an earlier file are gone: a failed open must never
    // leave them ready to be written into speakers under the new file's name.
    DeleteCopies();
    SetPane(3, QString());
    CData loaded[MODE_COUNT];
    std::string reason;
    const int r = LoadModesFile(path.toStdString(), loaded, &reason);
    // Handled apart from the other errors: for those the file did open, so the log first says so
    // and then gives the reason.
    if (r == QEL_LOAD_CANNOT_OPEN) {
        AppendLog(kOpenFailed, LOG_RED);
        return;
    }
    AppendLog(kOpened, LOG_BLACK);
    AppendLog(kLoading, LOG_BLACK);
    if (r != QEL_LOAD_OK) {
        AppendLog(QCoreApplication::translate(kQelLoadTextContext, QelLoadMessage(r)), LOG_RED);
        return;
    }
    // A file with values outside the parameter ranges is not for production: refuse it whole.
    QStringList outOfRange;
    // Violations are gathered over all modes before the file is refused, so the log lists every
    // one and the file can be put right in one go.
    for (int i = 0; i < MODE_COUNT; ++i)
        for (const RangeViolation& v : FindRangeViolations(loaded[i]))
            outOfRange << QString::fromStdString(DescribeViolation(i, v));
    if (!outOfRange.isEmpty()) {
        AppendLog(kOutOfRange, LOG_RED);
        for (const QString& line : outOfRange)
            AppendLog(line + "\n", LOG_RED);
        return;
    }
    m_station.SetSource(loaded, path);
    SetPane(3, kPaneReady);
    AppendLog(kLoaded, LOG_BLACK);
    AppendLog(kFileReady, LOG_BLACK);
}

// Starts one unit. Each refusal comes before the first control is locked, because a refused
// download brings no UnitFinished signal to unlock them again.
void CDownloadDlg::OnDownload() {
    if (IsDownloading())
        return;
    // A snapshot of the boxes, which stay enabled during the download: a change made meanwhile
    // counts from the next unit.
    std::array<bool, MODE_COUNT> selected{};
    bool any = false;
    for (int i = 0; i < MODE_COUNT; ++i) {
        selected[size_t(i)] = m_modes[i]->isChecked();
        any = any || selected[size_t(i)];
    }
    if (!any) {
        AppendLog(kNoMode, LOG_BLACK);
        return;
    }
    if (!HasCopies()) {
        // Nothing to write: no unit was touched, so none is counted.
        AppendLog(kNoData, LOG_RED);
        return;
    }
    const StationSettings settings = StationSettings::Load();
    // The log target is handed over at the first download and again after the set-up dialog was
    // accepted; the station and operator names go along with every unit.
    if (!m_logOpen) {
        m_station.SetLog(settings.logTarget);
        m_logOpen = true;
    }
    m_station.SetStation(settings.station, settings.operatorName);
    m_station.SetVerify(m_verify->isChecked());
    // The last check that can refuse. It has already written its reason to the log, and beyond it
    // the method must run through to Start.
    if (!PrepareCheck())
        return;
    m_progress->SetFillColor(QColor());
    m_progress->setValue(0);
    // Restarted for each unit, so pane 1 shows the time of this download and no longer that since
    // the dialog opened.
    m_start.restart();
    ShowElapsed();
    SetPane(3, kPaneBusy);
    m_elapsedTimer.start();
    AppendLog(m_source == 0 ? kFromCurrent : kFromFile, LOG_BLACK);
    // While a unit is being written the dialog cannot be left nor its file changed.
    m_download->setEnabled(false);
    m_cancel->setEnabled(true);
    GetDlgItem(IDC_EXIT)->setEnabled(false);
    m_open->setEnabled(false);
    // The casts give the three pointers, which have different types, the one type a braced list in
    // a range-for needs. They are null where the acoustic row was not built.
    for (QWidget* w : {static_cast<QWidget*>(m_acoustic), static_cast<QWidget*>(m_limitsOpen),
                       static_cast<QWidget*>(m_acousticInput)})
        if (w != nullptr)
            w->setEnabled(false);
    // The link searches for the speaker and writes the unit on its own thread, so the window
    // keeps painting the log while discovery probes the ports.
    m_station.Start(selected);
}

// The counterpart of the locking in OnDownload: a control disabled there has to be enabled here.
// Open is the exception, as it comes back only when the source is a file.
void CDownloadDlg::EndUnitControls() {
    m_elapsedTimer.stop();
    m_download->setEnabled(true);
    m_cancel->setEnabled(false);
    GetDlgItem(IDC_EXIT)->setEnabled(true);
    m_open->setEnabled(m_source == 1);
    for (QWidget* w : {static_cast<QWidget*>(m_acoustic), static_cast<QWidget*>(m_limitsOpen),
                       static_cast<QWidget*>(m_acousticInput)})
        if (w != nullptr)
            w->setEnabled(true);
}

// Fills the input box with the audio devices, once per dialog; later calls keep the list and the
// user's choice.
void CDownloadDlg::ListInputs() {
#ifdef QEL_HAS_AUDIO
    if (m_inputsListed)
        return;
    m_inputsListed = true;
    // Taken before clear() below, which removes the entry holding the saved device.
    const QString wanted = m_acousticInput->currentData().toString();
    const std::vector<AudioDeviceEntry> devices = CAudioDevices::List(CAudioDevices::INPUT);
    int chosen = CAudioDevices::Match(CAudioDevices::INPUT, devices, wanted);
    if (chosen < 0)
        chosen = CAudioDevices::Match(CAudioDevices::INPUT, devices, QString());
    // clear(), addItem() and setCurrentIndex() change the current index, and each change would run
    // SaveAcousticSettings. Blocking the signals keeps such passing states from replacing the
    // saved input.
    const QSignalBlocker quiet(m_acousticInput);
    m_acousticInput->clear();
    // The user sees the description, or the id where there is none; the id is the item's data, and
    // that is what gets saved and matched.
    for (const AudioDeviceEntry& e : devices)
        m_acousticInput->addItem(e.description.isEmpty() ? e.id : e.description, e.id);
    m_acousticInput->setCurrentIndex(chosen);
#endif
}

void CDownloadDlg::SetLimitsFile(const QString& path) {
    if (m_limits == nullptr)
        return;
    // Made absolute, so the saved path still finds the file when the program starts in another
    // directory.
    m_limits->setText(QFileInfo(path).absoluteFilePath());
    SaveAcousticSettings();
}

void CDownloadDlg::SaveAcousticSettings() {
    if (m_acoustic == nullptr)
        return;
    // Loaded, changed and saved as a whole, so that the fields other dialogs and OnVerifyToggled
    // look after keep their values.
    StationSettings s = StationSettings::Load();
    s.acoustic = m_acoustic->isChecked();
    s.limitsPath = m_limits->text();
    s.acousticInput = m_acousticInput->currentData().toString();
    s.Save();
}

// Gets the acoustic check ready for the next unit and tells whether the download may go on; with
// the test switched off that is true, with no check set. An open check is kept from unit to unit
// while its key is unchanged and it reports no problem.
bool CDownloadDlg::PrepareCheck() {
    if (m_acoustic == nullptr || !m_acoustic->isChecked()) {
        m_station.SetCheck(nullptr);
        m_check.reset();
        m_checkKey.clear();
        return true;
    }
#ifdef QEL_HAS_AUDIO
    const QString path = m_limits->text();
    if (path.isEmpty()) {
        AppendLog(kNoLimits, LOG_RED);
        return false;
    }
    // A limits file edited between units is read again.
    const QString input = m_acousticInput->currentData().toString();
    // Path, input and the file's time of change make up the key, so a difference in one of them
    // builds a new check. The line breaks keep the parts apart: "ab" with "c" would otherwise
    // equal "a" with "bc".
    const QString key =
        path + '\n' + input + '\n' + QFileInfo(path).lastModified().toString(Qt::ISODateWithMs);
    if (m_check && key == m_checkKey && m_check->Problem().isEmpty()) {
        m_station.SetCheck(m_check.get());
        return true;
    }
    // The station lets go of the old check before reset() destroys it. If a step below fails,
    // neither side has a check left and the next download starts from the beginning.
    m_station.SetCheck(nullptr);
    m_check.reset();
    m_checkKey.clear();
    AcousticCheckSettings settings;
    settings.input = input;
    const std::string error = LoadLimitsFile(path.toStdString(), settings.limits);
    if (!error.empty()) {
        AppendLog(QString(kBadLimits).arg(path, QString::fromStdString(error)), LOG_RED);
        return false;
    }
    // Stays local until Open() has succeeded, so m_check and its key never describe a check that
    // could not be opened.
    auto check = std::make_unique<CAcousticCheck>(settings);
    if (!check->Open()) {
        AppendLog(QString(kNoCheck).arg(check->Problem()), LOG_RED);
        return false;
    }
    m_check = std::move(check);
    m_checkKey = key;
    m_station.SetCheck(m_check.get());
    return true;
#else
    return true;
#endif
}

// Only passes the request on. The controls stay locked until the station reports the end of the
// unit and OnUnitFinished runs.
void CDownloadDlg::OnCancel() {
    m_station.Cancel();
}

// Stores the choice for the next time the dialog opens; for a unit, OnDownload reads the box
// itself.
void CDownloadDlg::OnVerifyToggled(bool checked) {
    StationSettings s = StationSettings::Load();
    s.verify = checked;
    s.Save();
}

void CDownloadDlg::OnStation() {
    if (IsDownloading())
        return;
    CStationDlg dlg(this);
    if (dlg.exec() == QDialog::Accepted)
        m_logOpen = false; // the next record goes where the set-up now says
}

// Not refused during a download, unlike OnStation: it changes no setting here and takes the log
// target from the saved settings.
void CDownloadDlg::OnRecords() {
    CUnitsDlg dlg(this, StationSettings::Load().logTarget);
    dlg.exec();
}

// The fields are not touched here; they follow through CountersChanged and ShowCounters.
void CDownloadDlg::OnClear() {
    m_station.ClearCounters();
}

void CDownloadDlg::closeEvent(QCloseEvent* event) {
    if (IsDownloading()) {
        event->ignore();
        return;
    }
    DeleteCopies();
    m_elapsedTimer.stop();
    event->accept();
    // While the dialog is visible, QDialog::closeEvent calls reject(), so the clean-up above runs
    // a second time there and has to bear repeating.
    QDialog::closeEvent(event);
}

void CDownloadDlg::reject() {
    // Escape and the close box come here; both are refused during a download.
    if (IsDownloading())
        return;
    DeleteCopies();
    m_elapsedTimer.stop();
    QDialog::reject();
}

void CDownloadDlg::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept(); // no default button fires
        return;
    }
    // Escape has to reach QDialog, which turns it into reject() and so into the refusal during a
    // download.
    QDialog::keyPressEvent(event);
}
