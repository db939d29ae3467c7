#include "qeldlg.h"

#include "aboutdlg.h"
#include "artwork.h"
#include "document.h"
#include "downloaddlg.h"
#include "graphexport.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "languagemenu.h"
#include "linktexts.h"
#include "lowdlg.h"
#include "manualwnd.h"
#include "measuretools.h"
#include "modeedit.h"
#include "modeframes.h"
#include "oscdlg.h"
#include "qelfile.h"
#include "numedit.h"
#include "ranges.h"
#include "recentfiles.h"
#include "verify.h"
#include "stationdlg.h"
#include "systempage.h"
#include "text.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QShortcut>
#include <QStatusBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QUrl>

#include <cstring>

namespace {

// The window's own texts.
const char* const kCaption = "QEL";
const CText kPromptCaption = QEL_TEXT("CQelDlg", "提示");
const CText kMonitorFailed = QEL_TEXT("CQelDlg", "启动监视线程失败.");
const CText kOpenFailed = QEL_TEXT("CQelDlg", "打开文件失败.");
const CText kOutOfRange =
    QEL_TEXT("CQelDlg", "文件中有参数超出允许范围,已按允许范围载入(文件本身未改动):\n\n%1");
const CText kReplaceQuestion = QEL_TEXT("CQelDlg", "%1 已存在。\n要替换它吗?");
const CText kEditMenu = QEL_TEXT("CQelDlg", "&Edit");
// Edit > Undo and Redo with the step's name after them.
const CText kUndoPrefix = QEL_TEXT("CQelDlg", "撤销");
const CText kRedoPrefix = QEL_TEXT("CQelDlg", "重做");
const CText kUndone = QEL_TEXT("CQelDlg", "已撤销: %1");
const CText kRedone = QEL_TEXT("CQelDlg", "已重做: %1");
const CText kUnsavedQuestion = QEL_TEXT("CQelDlg", "参数已修改,是否保存?");
const CText kOscillatorOnQuestion =
    QEL_TEXT("CQelDlg", "测试信号仍在输出。退出前关闭测试信号吗?");
// The oscillator's settings when the program ended with it playing.
const char* const kOscillatorLeftOn = "oscillator/leftOn";
const CText kInStep = QEL_TEXT("CQelDlg", "已同步");
const CText kSyncing = QEL_TEXT("CQelDlg", "同步中 %1");
const CText kOutOfStep = QEL_TEXT("CQelDlg", "未同步");
const CText kUploadProgress = QEL_TEXT("CQelDlg", "正在读取Mode %1 (%2/%3)...");
const CText kSaveFailed = QEL_TEXT("CQelDlg", "保存文件失败: %1");
const CText kSaveTitle = QEL_TEXT("CQelDlg", "保存");
const char* const kFileFilter = "(*.qel)";
const CText kManualFile = QEL_TEXT("CQelDlg", "操作手册Ver1.0.pdf");
const CText kExportFailed = QEL_TEXT("CQelDlg", "写入文件失败: %1\n%2");

struct ToolbarItem {
    int id;              // 0: separator
    const char* label;   // in the context CQelDlg
    const char* tooltip; // in the context CQelDlg
    ToolbarArt art;
};

const ToolbarItem kToolbar[] = {
    {CQelDlg::ID_FILE_OPEN, QT_TRANSLATE_NOOP("CQelDlg", "Open"),
     QT_TRANSLATE_NOOP("CQelDlg", "Open from disk."), ToolbarArt::Open},
    {CQelDlg::ID_FILE_SAVE, QT_TRANSLATE_NOOP("CQelDlg", "Save"),
     QT_TRANSLATE_NOOP("CQelDlg", "Save to disk."), ToolbarArt::Save},
    {CQelDlg::ID_OPTION, QT_TRANSLATE_NOOP("CQelDlg", "Option"),
     QT_TRANSLATE_NOOP("CQelDlg", "Option"), ToolbarArt::Option},
    {0, nullptr, nullptr, ToolbarArt::Open},
    {CQelDlg::ID_MODE1, QT_TRANSLATE_NOOP("CQelDlg", "Mode1"),
     QT_TRANSLATE_NOOP("CQelDlg", "Mode1"), ToolbarArt::Mode1},
    {CQelDlg::ID_MODE1 + 1, QT_TRANSLATE_NOOP("CQelDlg", "Mode2"),
     QT_TRANSLATE_NOOP("CQelDlg", "Mode2"), ToolbarArt::Mode2},
    {CQelDlg::ID_MODE1 + 2, QT_TRANSLATE_NOOP("CQelDlg", "Mode3"),
     QT_TRANSLATE_NOOP("CQelDlg", "mode3"), ToolbarArt::Mode3},
    {CQelDlg::ID_MODE1 + 3, QT_TRANSLATE_NOOP("CQelDlg", "Mode4"),
     QT_TRANSLATE_NOOP("CQelDlg", "Mode4"), ToolbarArt::Mode4},
    {CQelDlg::ID_MODE1 + 4, QT_TRANSLATE_NOOP("CQelDlg", "Mode5"),
     QT_TRANSLATE_NOOP("CQelDlg", "mode5"), ToolbarArt::Mode5},
    {0, nullptr, nullptr, ToolbarArt::Open},
    {CQelDlg::ID_DOWNLOAD, QT_TRANSLATE_NOOP("CQelDlg", "DL"),
     QT_TRANSLATE_NOOP("CQelDlg", "Download all to slave."), ToolbarArt::Download},
    {CQelDlg::ID_HELP, QT_TRANSLATE_NOOP("CQelDlg", "Help"), QT_TRANSLATE_NOOP("CQelDlg", "Help"),
     ToolbarArt::Help},
    {CQelDlg::ID_INDICATOR, QT_TRANSLATE_NOOP("CQelDlg", "Conn"),
     QT_TRANSLATE_NOOP("CQelDlg", "Indicator  of connection status."), ToolbarArt::LinkOff},
};

// Buttons without labels.
constexpr int kPlainButtonWidth = 39;
constexpr int kPlainButtonHeight = 38;

} // namespace

CQelDlg::CQelDlg(QWidget* parent) : QMainWindow(parent) {
    // The indicator's two pictures are drawn once; a new icon per change would add its
    // pixmaps to the image cache at every reconnection.
    m_linkIcons[0] = ToolbarIcon(ToolbarArt::LinkOff);
    m_linkIcons[1] = ToolbarIcon(ToolbarArt::LinkOn);
    // "[*]" shows a modified marker only while there are unsaved changes.
    SetFilePath(QString());
    setWindowIcon(ProgramIcon());
    setMinimumSize(kMinWidth, kMinHeight);
    resize(kMinWidth, kMinHeight + 80);
    m_session.SetLink(&m_link);
    RestoreOscillator();

    m_undo = m_doc.History();
    // The window's title names the document's file and marks unsaved changes.
    connect(&m_doc, &CDocument::PathChanged, this, &CQelDlg::SetFilePath);
    connect(&m_doc, &CDocument::ModifiedChanged, this, &QWidget::setWindowModified);
    qApp->installEventFilter(this);
    CreateMenus();
    CreateToolBar();
    CreatePages();
    setAcceptDrops(true);
    {
        // Where and how large the window was when it was last closed.
        auto settings = ProgramSettings();
        restoreGeometry(settings->value(QStringLiteral("window/geometry")).toByteArray());
        restoreState(settings->value(QStringLiteral("window/state")).toByteArray());
    }

    // The link reports from its own thread; this window as receiver gets every report queued, in
    // order.
    connect(&m_link, &CSpeakerLink::ConnectionChanged, this, &CQelDlg::OnLinkChanged);
    // A speaker that comes (back), or that a download or a read has just used, holds its own
    // state: give it the mode on show.
    connect(&m_link, &CSpeakerLink::ModeWanted, this, [this] {
        if (!m_stationOpen)
            m_session.SendCurrentMode();
    });
    m_syncLabel = new QLabel(this);
    statusBar()->addPermanentWidget(m_syncLabel);
    connect(&m_link, &CSpeakerLink::SyncChanged, this,
            [this](int state, int pending) { ShowSyncState(state, pending); });
    connect(&m_link, &CSpeakerLink::ModeRead, this, &CQelDlg::OnModeRead);
    connect(&m_link, &CSpeakerLink::ReadFinished, this, &CQelDlg::OnReadFinished);
    connect(&m_link, &CSpeakerLink::JobProgress, this, [this](int percent) {
        if (m_upload && m_upload->progress != nullptr)
            m_upload->progress->setValue(percent);
    });
    ShowSyncState(CSpeakerLink::OUT_OF_STEP, 0);
    // Every edit made in a page, on a graph or with Copy to mode is one step of the history, and
    // makes the modes differ from the file.
    connect(&m_session, &CModeSession::Edited, this,
            [this](int mode, const CData& before, const CData& after) {
                m_doc.SetModified(true);
                RecordEdit(mode, before, after);
            });
    connect(&m_session, &CModeSession::CurrentModeChanged, this, [this] { UpdateChecks(); });
    ApplyToolbarSettings();
    UpdateChecks();
    // F1 shows the manual inside the program, whether or not the desktop has a PDF viewer.
    new QShortcut(QKeySequence(Qt::Key_F1), this, [this] { CManualWnd::ShowManual(this); });
    // Ctrl+Tab and Ctrl+Shift+Tab walk through the pages from anywhere in the window.
    new QShortcut(QKeySequence::NextChild, this, [this] {
        m_tabs->setCurrentIndex((m_tabs->currentIndex() + 1) % m_tabs->count());
    });
    new QShortcut(QKeySequence::PreviousChild, this, [this] {
        m_tabs->setCurrentIndex((m_tabs->currentIndex() + m_tabs->count() - 1) % m_tabs->count());
    });
    if (!m_link.IsRunning())
        ShowMessage(kCaption, kMonitorFailed, QMessageBox::Warning);
    m_link.SetAutoConnect(true);
}

CQelDlg::~CQelDlg() {
    m_link.SetAutoConnect(false);
    m_session.SetLink(nullptr);
    // The pages follow the session: they go before it does.
    delete m_tabs;
    m_tabs = nullptr;
    m_inputPage = nullptr;
    m_highPage = nullptr;
    m_lowPage = nullptr;
    m_systemPage = nullptr;
}

QAction* CQelDlg::MakeAction(int id, const QString& text, QWidget* owner) {
    auto* a = new QAction(text, owner);
    a->setData(id);
    connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return a;
}

void CQelDlg::CreateMenus() {
    QMenuBar* bar = menuBar();
    auto add = [this](QMenu* menu, int id, const QString& text, bool checkable = false) {
        QAction* a = MakeAction(id, text, this);
        a->setCheckable(checkable);
        menu->addAction(a);
        m_actions.insert(id, a);
        return a;
    };
    QMenu* file = bar->addMenu(tr("&File"));
    add(file, ID_FILE_NEW, tr("&New"));
    add(file, ID_FILE_OPEN, tr("&Open"));
    m_recentMenu = file->addMenu(tr("Recent &Files"));
    connect(m_recentMenu, &QMenu::aboutToShow, this, &CQelDlg::FillRecentMenu);
    add(file, ID_FILE_SAVE, tr("&Save"));
    add(file, ID_FILE_SAVE_AS, tr("Save &As..."));
    file->addSeparator();
    add(file, ID_EXPORT_GRAPH, tr("Export &Graph..."));
    add(file, ID_PRINT_REPORT, tr("&Print Report..."));
    add(file, ID_REPORT_PDF, tr("Save Report as P&DF..."));
    file->addSeparator();
    add(file, ID_EXIT, tr("E&xit"));

    QMenu* edit = bar->addMenu(kEditMenu);
    QAction* undo = m_undo->createUndoAction(this, kUndoPrefix);
    undo->setShortcuts(QKeySequence::Undo);
    QAction* redo = m_undo->createRedoAction(this, kRedoPrefix);
    // Through the window: an entry's edit ends first, and a step of another mode shows it.
    disconnect(undo, &QAction::triggered, m_undo, nullptr);
    disconnect(redo, &QAction::triggered, m_undo, nullptr);
    connect(undo, &QAction::triggered, this, [this] { Step(true); });
    connect(redo, &QAction::triggered, this, [this] { Step(false); });
    redo->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Y), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)});
    edit->addAction(undo);
    edit->addAction(redo);
    m_actions.insert(ID_EDIT_UNDO, undo);
    m_actions.insert(ID_EDIT_REDO, redo);

    QMenu* device = bar->addMenu(tr("&Device"));
    add(device, ID_CONNECT, tr("&Conenct"), true);
    add(device, ID_DISCONNECT, tr("D&isconnect"), true);
    add(device, ID_DOWNLOAD, tr("Do&wnload..."));
    QMenu* upload = device->addMenu(tr("&Upload"));
    for (int i = 0; i < MODE_COUNT; ++i)
        add(upload, ID_UPLOAD_MODE1 + i, QString("Mode%1").arg(i + 1).toUtf8().constData());
    add(upload, ID_UPLOAD_ALL, tr("&All"));

    QMenu* mode = bar->addMenu(tr("&Mode"));
    for (int i = 0; i < MODE_COUNT; ++i)
        add(mode, ID_MODE1 + i, QString("Mode%1").arg(i + 1).toUtf8().constData(), true);

    QMenu* tool = bar->addMenu(tr("&Tool"));
    add(tool, ID_OPTION, tr("&Option"));
    add(tool, ID_OSCILLATOR, tr("Os&cillator"));
    add(tool, ID_TOOLBAR, tr("&ToolBar"), true);
    add(tool, ID_TOOLBAR_LABEL, tr("ToolBar&Label"), true);
    // The measurement commands of the page on show, as its context menu offers them.
    QMenu* measure = tool->addMenu(tr("&Measurement"));
    measure->setObjectName(QStringLiteral("measurementMenu"));
    connect(measure, &QMenu::aboutToShow, this, [this, measure] { FillMeasurementMenu(measure); });

    QMenu* help = bar->addMenu(tr("&Help"));
    add(help, ID_HELP, tr("&Help..."));
    add(help, ID_ABOUT, tr("&About"));
    AddLanguageMenu(bar, help->menuAction(),
                    [this](const QString& text) { ShowMessage(kCaption, text); });

    for (QMenu* m : {file, device, upload, mode, tool, help})
        connect(m, &QMenu::aboutToShow, this, &CQelDlg::UpdateChecks);
    // The keys every desktop program has, and Ctrl+1..Ctrl+5 for the modes.
    m_actions.value(ID_FILE_NEW)->setShortcut(QKeySequence::New);
    m_actions.value(ID_FILE_OPEN)->setShortcut(QKeySequence::Open);
    m_actions.value(ID_FILE_SAVE)->setShortcut(QKeySequence::Save);
    m_actions.value(ID_FILE_SAVE_AS)->setShortcut(QKeySequence::SaveAs);
    m_actions.value(ID_EXIT)->setShortcut(QKeySequence::Quit);
    m_actions.value(ID_PRINT_REPORT)->setShortcut(QKeySequence::Print);
    for (int i = 0; i < MODE_COUNT; ++i)
        m_actions.value(ID_MODE1 + i)->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)));

    m_contextMenu = new QMenu(tr("Right"), this);
    QAction* copy = MakeAction(ID_COPY_CLIPBOARD, tr("Copy to Clipboard"), m_contextMenu);
    m_contextMenu->addAction(copy);
    // Ctrl+C copies the report from anywhere in the window; an entry with the focus copies its
    // own selection first.
    copy->setShortcut(QKeySequence::Copy);
    copy->setShortcutContext(Qt::WindowShortcut);
    addAction(copy);
    m_actions.insert(ID_COPY_CLIPBOARD, copy);
    m_contextMenu->addSeparator();
    for (int i = 0; i < MODE_COUNT; ++i) {
        QAction* a = MakeAction(ID_COPY_MODE1 + i, tr("Copy to mode %1").arg(i + 1), m_contextMenu);
        m_contextMenu->addAction(a);
        m_actions.insert(ID_COPY_MODE1 + i, a);
    }
}

void CQelDlg::CreateToolBar() {
    m_toolBar = new QToolBar(tr("ToolBar"), this);
    m_toolBar->setObjectName("mainToolBar");
    m_toolBar->setMovable(false);
    m_toolBar->setFloatable(false);
    m_toolBar->setIconSize(QSize(32, 32));
    m_toolBar->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, m_toolBar);
    for (const ToolbarItem& item : kToolbar) {
        if (item.id == 0) {
            m_toolBar->addSeparator();
            continue;
        }
        // Buttons that share a menu command share its action (and so its check mark).
        QAction* a = nullptr;
        const bool shared = item.id == ID_FILE_OPEN || item.id == ID_FILE_SAVE ||
                            item.id == ID_OPTION ||
                            (item.id >= ID_MODE1 && item.id < ID_MODE1 + MODE_COUNT);
        if (shared) {
            a = m_actions.value(item.id);
            a->setIconText(tr(item.label));
        } else {
            a = MakeAction(item.id, tr(item.label), this);
        }
        a->setIcon(ToolbarIcon(item.art));
        a->setToolTip(tr(item.tooltip));
        m_toolBar->addAction(a);
        m_toolbarActions.insert(item.id, a);
    }
}

void CQelDlg::CreatePages() {
    m_tabs = new QTabWidget(this);
    m_tabs->setDocumentMode(false);
    m_inputPage = new CInputDlg();
    m_highPage = new CHighDlg();
    m_lowPage = new CLowDlg();
    m_inputPage->Create(m_tabs, &m_session);
    m_highPage->Create(m_tabs, &m_session);
    m_lowPage->Create(m_tabs, &m_session);
    m_tabs->addTab(m_inputPage, tr("Input"));
    m_tabs->addTab(m_highPage, tr("High"));
    m_tabs->addTab(m_lowPage, tr("Low"));
    m_systemPage = new CSystemPage();
    m_systemPage->Create(m_tabs, &m_session);
    m_tabs->addTab(m_systemPage, tr("系统"));
    setCentralWidget(m_tabs);
    m_measure = new CMeasureTools(this);
}

void CQelDlg::ApplyToolbarSettings() {
    m_toolBar->setVisible(m_toolbarVisible);
    m_toolBar->setToolButtonStyle(m_toolbarLabels ? Qt::ToolButtonTextUnderIcon
                                                  : Qt::ToolButtonIconOnly);
    // Every button gets the size of the largest one (with labels) or 39 x 38 (without).
    QList<QToolButton*> buttons;
    for (QAction* a : m_toolBar->actions())
        if (auto* b = qobject_cast<QToolButton*>(m_toolBar->widgetForAction(a)))
            buttons << b;
    QSize size(kPlainButtonWidth, kPlainButtonHeight);
    if (m_toolbarLabels) {
        size = QSize(0, 0);
        for (QToolButton* b : buttons) {
            b->setMinimumSize(0, 0);
            b->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
            size = size.expandedTo(b->sizeHint());
        }
    }
    for (QToolButton* b : buttons)
        b->setFixedSize(size);
}

void CQelDlg::SetMessageSink(std::function<void(const QString&, const QString&)> sink) {
    m_messageSink = std::move(sink);
}

int CQelDlg::Ask(const QString& caption, const QString& text, QMessageBox::StandardButtons buttons,
                 QMessageBox::StandardButton defaultButton) {
    if (m_questionSink)
        return m_questionSink(caption, text);
    QMessageBox box(QMessageBox::Question, caption, text, buttons, this);
    box.setDefaultButton(defaultButton);
    return box.exec();
}

void CQelDlg::ShowMessage(const QString& caption, const QString& text, QMessageBox::Icon icon) {
    m_lastMessageIcon = icon;
    if (m_messageSink) {
        m_messageSink(caption, text);
        return;
    }
    QMessageBox box(icon, caption, text, QMessageBox::Ok, this);
    box.exec();
}

void CQelDlg::UpdateChecks() {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_actions.value(ID_MODE1 + i)->setChecked(i == m_session.CurrentIndex());
    m_actions.value(ID_CONNECT)->setChecked(m_linkState == ID_CONNECT);
    m_actions.value(ID_DISCONNECT)->setChecked(m_linkState == ID_DISCONNECT);
    m_actions.value(ID_TOOLBAR)->setChecked(m_toolbarVisible);
    m_actions.value(ID_TOOLBAR_LABEL)->setChecked(m_toolbarLabels);
}

QString CQelDlg::SyncText() const {
    return m_syncLabel->text();
}

void CQelDlg::ShowSyncState(int state, int pending) {
    if (m_linkState != ID_CONNECT)
        state = CSpeakerLink::OUT_OF_STEP;
    if (state == CSpeakerLink::IN_STEP && pending == 0)
        m_syncLabel->setText(kInStep);
    else if (state == CSpeakerLink::OUT_OF_STEP)
        m_syncLabel->setText(kOutOfStep);
    else
        m_syncLabel->setText(QString(kSyncing).arg(pending));
}

void CQelDlg::SetLinkIndicator(bool on) {
    m_indicatorOn = on;
    if (QAction* a = m_toolbarActions.value(ID_INDICATOR))
        a->setIcon(m_linkIcons[on ? 1 : 0]);
}

void CQelDlg::OnCommand(int id) {
    if (id >= ID_MODE1 && id < ID_MODE1 + MODE_COUNT) {
        OnModeCommand(id);
    } else if (id >= ID_UPLOAD_MODE1 && id <= ID_UPLOAD_ALL) {
        OnUploadCommand(id);
    } else if (id >= ID_COPY_MODE1 && id < ID_COPY_MODE1 + MODE_COUNT) {
        OnCopyToMode(id);
    } else if (id >= ID_RECENT_FILE1 && id < ID_RECENT_FILE1 + kMaxRecentFiles) {
        const QStringList files = RecentFiles();
        const int at = id - ID_RECENT_FILE1;
        if (at < files.size() && MaybeSave() && !OpenFile(files[at]) &&
            !QFileInfo::exists(files[at]))
            ForgetRecentFile(files[at]);
    } else {
        switch (id) {
        case ID_FILE_OPEN:
            OnFileOpen();
            break;
        case ID_FILE_NEW:
            NewDocument();
            break;
        case ID_FILE_SAVE:
            // Saves to the document's own file; a document without one asks for a name.
            if (!m_doc.HasFile())
                OnFileSaveAs();
            else
                SaveFile(m_doc.Path());
            break;
        case ID_FILE_SAVE_AS:
            OnFileSaveAs();
            break;
        case ID_EXIT:
            close();
            break;
        case ID_CONNECT:
        case ID_DISCONNECT:
            OnConnectCommand(id);
            break;
        case ID_DOWNLOAD:
            OnDownload();
            break;
        case ID_OSCILLATOR:
            OnOscillator();
            break;
        case ID_TOOLBAR:
            m_toolbarVisible = !m_toolbarVisible;
            ApplyToolbarSettings();
            break;
        case ID_TOOLBAR_LABEL:
            m_toolbarLabels = !m_toolbarLabels;
            if (m_toolbarVisible)
                ApplyToolbarSettings();
            break;
        case ID_HELP:
            OnHelp();
            break;
        case ID_ABOUT:
            OnAbout();
            break;
        case ID_INDICATOR:
            // A click on the indicator while disconnected lets the link search again.
            if (m_linkState != ID_CONNECT && m_manualDisconnect)
                OnConnectCommand(ID_CONNECT);
            break;
        case ID_COPY_CLIPBOARD:
            OnCopyToClipboard();
            break;
        case ID_EXPORT_GRAPH:
            OnExportGraph();
            break;
        case ID_PRINT_REPORT:
            OnPrintReport();
            break;
        case ID_REPORT_PDF:
            OnReportPdf();
            break;
        default: // Option and anything unknown: nothing
            break;
        }
    }
    UpdateChecks();
}

void CQelDlg::OnModeCommand(int id) {
    m_session.SelectMode(id - ID_MODE1);
}

void CQelDlg::OnFileOpen() {
    if (!MaybeSave())
        return;
    const QString path = QFileDialog::getOpenFileName(this, QString(), QString(), kFileFilter);
    if (!path.isEmpty())
        OpenFile(path);
}

bool CQelDlg::OpenFileAsked(const QString& path) {
    return MaybeSave() && OpenFile(path);
}

bool CQelDlg::MaybeSave() {
    if (!isWindowModified())
        return true;
    const int answer =
        Ask(kCaption, kUnsavedQuestion,
            QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Discard)
        return true;
    if (answer != QMessageBox::Save)
        return false;
    if (m_doc.HasFile())
        return SaveFile(m_doc.Path());
    OnFileSave();
    return !isWindowModified();
}

bool CQelDlg::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type t = event->type();
    if (t == QEvent::ShortcutOverride && qobject_cast<CNumEdit*>(watched) != nullptr &&
        isAncestorOf(static_cast<QWidget*>(watched))) {
        // The window's Undo and Redo win over an entry's own text undo: not overridden here,
        // the key goes to the shortcuts.
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->matches(QKeySequence::Undo) || key->matches(QKeySequence::Redo) ||
            (key->key() == Qt::Key_Y && key->modifiers() == Qt::ControlModifier))
            return true;
    }
    if (t == QEvent::MouseButtonPress && watched->isWidgetType() &&
        isAncestorOf(static_cast<QWidget*>(watched))) {
        // A click anywhere but in the entry being edited ends its edit: a valid value is taken,
        // anything else is put back. Clicks on the graph or a background take no focus, so the
        // entry would otherwise keep a value that is shown but not applied.
        auto* entry = qobject_cast<CNumEdit*>(QApplication::focusWidget());
        if (entry != nullptr && watched != entry && entry->HasPendingText())
            entry->CommitText();
    }
    return QMainWindow::eventFilter(watched, event);
}

QString CQelDlg::StepName(int mode, const CData& before, const CData& after) {
    const std::vector<ParamDifference> changed = CompareStoredMode(before, after);
    QString name = changed.empty() ? QString() : QString::fromStdString(changed.front().name);
    if (changed.size() > 1)
        name += QStringLiteral(" …");
    return QStringLiteral("Mode%1 %2").arg(mode + 1).arg(name).trimmed();
}

void CQelDlg::Step(bool undo) {
    // An entry being edited ends its edit first; its value arrives through the event queue, so
    // the step waits behind it.
    auto* entry = qobject_cast<CNumEdit*>(QApplication::focusWidget());
    if (entry != nullptr && isAncestorOf(entry) && entry->HasPendingText()) {
        entry->CommitText();
        QMetaObject::invokeMethod(
            this, [this, undo] { Step(undo); }, Qt::QueuedConnection);
        return;
    }
    const int at = undo ? m_undo->index() - 1 : m_undo->index();
    const auto* edit = dynamic_cast<const CModeEdit*>(m_undo->command(at));
    if (edit == nullptr)
        return;
    // A step of another mode shows that mode first (which sends it), so that nothing changes
    // out of sight.
    if (edit->Mode() != m_session.CurrentIndex())
        OnCommand(ID_MODE1 + edit->Mode());
    const QString text = edit->text();
    if (undo)
        m_undo->undo();
    else
        m_undo->redo();
    statusBar()->showMessage(QString(undo ? kUndone : kRedone).arg(text), 5000);
}

void CQelDlg::StartHistory() {
    m_undo->clear();
}

void CQelDlg::RecordEdit(int mode, const CData& before, const CData& after) {
    // The edits of one gesture of a view (a marker dragged, a slider or a spin button held)
    // are one step: the views tell the session where a gesture begins and ends.
    m_undo->push(new CModeEdit(
        mode, before, after, m_session.Gesture(),
        [this](int m, const CData&, const CData& to) {
            // Undo and redo reach the speaker as any edit does.
            m_session.ApplyMode(m, to, false);
            m_doc.SetModified(true);
        },
        StepName(mode, before, after)));
}

void CQelDlg::SetFilePath(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    setWindowTitle(name.isEmpty() ? QString(kCaption) + "[*]"
                                  : name + "[*] - " + QString(kCaption));
}

bool CQelDlg::OpenFile(const QString& path) {
    CData loaded[MODE_COUNT];
    const int r = m_doc.Open(path, loaded);
    return OpenLoaded(r, loaded, false);
}

bool CQelDlg::OpenBytes(const QByteArray& bytes) {
    CData loaded[MODE_COUNT];
    const int r = bytes.size() > qsizetype(kMaxQelFileSize)
                      ? int(QEL_LOAD_CANNOT_OPEN)
                      : ParseModes(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                   size_t(bytes.size()), loaded);
    // Nothing on the disk holds these modes yet.
    if (r == QEL_LOAD_OK)
        m_doc.Adopt(true);
    return OpenLoaded(r, loaded, true);
}

bool CQelDlg::OpenLoaded(int r, CData loaded[MODE_COUNT], bool modified) {
    if (r == QEL_LOAD_CANNOT_OPEN) {
        ShowMessage(kPromptCaption, kOpenFailed, QMessageBox::Warning);
        return false;
    }
    if (r != QEL_LOAD_OK) {
        ShowMessage(kPromptCaption,
                    QCoreApplication::translate(kQelLoadTextContext, QelLoadMessage(r)),
                    QMessageBox::Warning);
        return false;
    }
    // Values outside the parameter ranges are loaded clamped, and the user is told which: the
    // window must never show or send what the speaker cannot take.
    QStringList outOfRange;
    for (int i = 0; i < MODE_COUNT; ++i) {
        for (const RangeViolation& v : FindRangeViolations(loaded[i]))
            outOfRange << QString::fromStdString(DescribeViolation(i, v));
        loaded[i] = ClampToRanges(loaded[i]);
    }
    m_session.LoadModes(loaded);
    m_measure->FileOpened();
    // Clamped values differ from the file.
    m_doc.SetModified(modified || !outOfRange.isEmpty());
    UpdateChecks();
    if (!outOfRange.isEmpty())
        ShowMessage(kPromptCaption, QString(kOutOfRange).arg(outOfRange.join('\n')),
                    QMessageBox::Warning);
    return true;
}

void CQelDlg::OnFileSave() {
    OnFileSaveAs();
}

void CQelDlg::OnFileSaveAs() {
    QFileDialog dialog(this, kSaveTitle, m_doc.Path(), kFileFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The dialog asks about replacing the name it returns, so it must return the final name.
    dialog.setDefaultSuffix("qel");
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    SaveFile(dialog.selectedFiles().first());
}

bool CQelDlg::SaveFile(const QString& chosenPath) {
    const QString finalPath = QString::fromStdString(QelFileName(chosenPath.toStdString()));
    // ".qel" added to a name the dialog did not ask about: ask before replacing that file.
    if (finalPath != chosenPath && QFileInfo::exists(finalPath) &&
        Ask(kSaveTitle, QString(kReplaceQuestion).arg(QFileInfo(finalPath).fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return false;
    const std::string error = m_doc.Save(finalPath, m_session.Modes());
    if (!error.empty()) {
        ShowMessage(kPromptCaption, QString(kSaveFailed).arg(QString::fromStdString(error)),
                    QMessageBox::Warning);
        return false;
    }
    m_measure->FileSaved();
    return true;
}

void CQelDlg::OnLinkChanged(bool connected) {
    // A user's Disconnect wins over a connection that a search found meanwhile; while the
    // download dialog has the link, the window shows it disconnected.
    m_linkState = connected && !m_manualDisconnect && !m_stationOpen ? ID_CONNECT : ID_DISCONNECT;
    SetLinkIndicator(m_linkState == ID_CONNECT);
    UpdateChecks();
    ShowSyncState(m_link.CurrentSyncState(), m_link.Pending());
}

void CQelDlg::OnConnectCommand(int id) {
    if (id == m_linkState)
        return;
    if (id == ID_DISCONNECT) {
        m_manualDisconnect = true;
        m_link.SetAutoConnect(false);
        OnLinkChanged(false);
    } else if (id == ID_CONNECT) {
        m_manualDisconnect = false; // the link searches at once
        m_link.SetAutoConnect(true);
    }
}

void CQelDlg::OnUploadCommand(int id) {
    if (m_upload || !MaybeSave())
        return;
    std::vector<int> modes;
    if (id == ID_UPLOAD_ALL) {
        for (int i = 0; i < MODE_COUNT; ++i)
            modes.push_back(i);
    } else if (id >= ID_UPLOAD_MODE1 && id < ID_UPLOAD_MODE1 + MODE_COUNT) {
        modes.push_back(id - ID_UPLOAD_MODE1);
    } else {
        return;
    }
    if (!m_link.StartRead(modes))
        return;
    // A read waits up to 16 s for a silent speaker: the link reads on its own thread while the
    // window stays responsive behind the progress dialog. Cancel stops after the read in flight.
    m_upload = std::make_unique<Upload>();
    m_upload->id = id;
    m_upload->total = int(modes.size());
    auto* progress = new QProgressDialog(this);
    progress->setWindowTitle(kCaption);
    progress->setWindowModality(Qt::WindowModal);
    progress->setRange(0, 100);
    progress->setMinimumDuration(0);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setLabelText(QString(kUploadProgress).arg(modes[0] + 1).arg(1).arg(modes.size()));
    connect(progress, &QProgressDialog::canceled, this, [this] { m_link.Cancel(); });
    m_upload->progress = progress;
    progress->setValue(0);
    progress->show();
}

void CQelDlg::OnModeRead(int index, int result, bool undecodable, const CData& mode) {
    if (!m_upload)
        return;
    Upload& u = *m_upload;
    ++u.done;
    if (result == LINK_OK) {
        // Each mode reaches the store whole as soon as it is read, also if the rest fails or
        // the user cancels.
        m_session.ReplaceMode(index, mode);
        u.readAny = true;
        u.lastRead = index;
    } else {
        u.allRead = false;
        u.failures << ReadFailedText(index, undecodable);
    }
    if (u.progress != nullptr && u.done < u.total) {
        const int next = u.id == ID_UPLOAD_ALL ? u.done : index;
        u.progress->setLabelText(
            QString(kUploadProgress).arg(next + 1).arg(u.done + 1).arg(u.total));
    }
}

void CQelDlg::OnReadFinished(bool cancelled) {
    if (!m_upload)
        return;
    const std::unique_ptr<Upload> u = std::move(m_upload);
    if (u->progress != nullptr) {
        u->progress->hide();
        u->progress->deleteLater();
    }
    // Whatever was read is in the store now, also after a failure or a cancel: show it. It
    // differs from any file until saved.
    if (u->readAny)
        m_doc.SetModified(true);
    StartHistory();
    int selected = -1;
    if (!cancelled) {
        if (u->id == ID_UPLOAD_ALL && u->allRead)
            selected = 0;
        else if (u->id != ID_UPLOAD_ALL && u->allRead)
            selected = u->lastRead;
    }
    // The speaker plays what is on show again once the link has finished its read (it asks
    // for the mode itself); a newly selected mode is sent by the selection.
    m_session.SelectMode(selected);
    if (cancelled)
        return; // nothing more is said
    for (const QString& failure : u->failures)
        ShowMessage(kCaption, failure, QMessageBox::Warning);
    const QMessageBox::Icon icon = u->allRead ? QMessageBox::Information : QMessageBox::Warning;
    if (u->id == ID_UPLOAD_ALL)
        ShowMessage(kCaption, ReadAllText(u->allRead), icon);
    else if (u->allRead)
        ShowMessage(kCaption, ReadOkText(u->lastRead), icon);
}

void CQelDlg::OnDownload() {
    if (!m_link.IsRunning() || m_upload)
        return;
    // The dialog's station has the port while it is open: it searches for each unit and
    // closes the port after it.
    m_link.SetAutoConnect(false);
    m_stationOpen = true;
    OnLinkChanged(false);
    {
        CDownloadDlg dlg(this, &m_link, m_session.Modes());
        dlg.exec();
    }
    m_stationOpen = false;
    if (!m_manualDisconnect)
        m_link.SetAutoConnect(true);
}

void CQelDlg::OnOscillator() {
    COscDlg dlg(&m_session, this);
    dlg.exec();
}

void CQelDlg::OnHelp() {
    CManualWnd::OpenHelp(this, kManualFile);
}

void CQelDlg::OnAbout() {
    CAboutDlg dlg(this);
    dlg.exec();
}

void CQelDlg::OnCopyToClipboard() {
    const std::string text = BuildModesReport(m_session.Modes());
    if (!text.empty())
        QGuiApplication::clipboard()->setText(QString::fromLatin1(text.data(), int(text.size())));
}

int CQelDlg::PageChannel(const QWidget* page) const {
    if (page == m_inputPage)
        return CH_MAIN;
    if (page == m_highPage)
        return CH_HIGH;
    if (page == m_lowPage)
        return CH_LOW;
    return -1;
}

CEqWnd* CQelDlg::ChannelGraph(int channel) const {
    switch (channel) {
    case CH_MAIN:
        return &m_inputPage->GetGraph();
    case CH_HIGH:
        return &m_highPage->GetGraph();
    case CH_LOW:
        return &m_lowPage->GetGraph();
    default:
        return nullptr;
    }
}

void CQelDlg::FillMeasurementMenu(QMenu* menu) {
    // The page's menu ends with the window's own context menu items: leave those out. The
    // built menu owns the actions and lives until the next filling.
    qDeleteAll(menu->findChildren<QMenu*>(QString(), Qt::FindDirectChildrenOnly));
    menu->clear();
    QMenu* built = m_measure->BuildPageMenu(CurrentPageChannel(), menu);
    QList<QAction*> actions;
    for (QAction* a : built->actions())
        if (!m_contextMenu->actions().contains(a))
            actions << a;
    while (!actions.isEmpty() && actions.last()->isSeparator())
        actions.removeLast();
    menu->addActions(actions);
}

bool CQelDlg::ExportGraph(const QString& path) {
    QString error;
    CEqWnd* graph = ChannelGraph(CurrentPageChannel());
    if (graph)
        error = ExportPicture(graph, path,
                              [graph](QPainter& p, const QSize& size) { graph->Render(p, size); });
    else
        error = ExportPicture(m_tabs->currentWidget(), path);
    if (!error.isEmpty())
        ShowMessage(kCaption, QString(kExportFailed).arg(path, error), QMessageBox::Warning);
    return error.isEmpty();
}

bool CQelDlg::SaveReportAsPdf(const QString& path) {
    const std::string text = BuildModesReport(m_session.Modes());
    const QString error = SaveReportPdf(QString::fromLatin1(text.data(), int(text.size())),
                                        windowTitle().remove(QStringLiteral("[*]")), path,
                                        m_doc.Path());
    if (!error.isEmpty())
        ShowMessage(kCaption, QString(kExportFailed).arg(path, error), QMessageBox::Warning);
    return error.isEmpty();
}

void CQelDlg::OnExportGraph() {
    const QString path = QFileDialog::getSaveFileName(
        this, tr("Export Graph"), QString(), tr("PNG picture (*.png);;SVG drawing (*.svg)"));
    if (!path.isEmpty())
        ExportGraph(path);
}

void CQelDlg::OnPrintReport() {
    const std::string text = BuildModesReport(m_session.Modes());
    PrintReport(QString::fromLatin1(text.data(), int(text.size())),
                windowTitle().remove(QStringLiteral("[*]")), this, m_doc.Path());
}

void CQelDlg::OnReportPdf() {
    QFileDialog dialog(this, tr("Save Report as PDF"), QString(), tr("PDF document (*.pdf)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("pdf"));
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
        SaveReportAsPdf(dialog.selectedFiles().first());
}

bool CQelDlg::NewDocument() {
    if (!MaybeSave())
        return false;
    CData defaults[MODE_COUNT];
    m_session.LoadModes(defaults);
    m_doc.Adopt(false);
    m_measure->FileOpened();
    UpdateChecks();
    return true;
}

void CQelDlg::FillRecentMenu() {
    m_recentMenu->clear();
    const QStringList files = RecentFiles();
    for (int i = 0; i < files.size(); ++i) {
        QAction* a = MakeAction(ID_RECENT_FILE1 + i,
                                QStringLiteral("&%1 %2").arg(i + 1).arg(QFileInfo(files[i]).fileName()),
                                m_recentMenu);
        a->setToolTip(files[i]);
        a->setStatusTip(files[i]);
        m_recentMenu->addAction(a);
    }
    m_recentMenu->setEnabled(!files.isEmpty());
}

void CQelDlg::dragEnterEvent(QDragEnterEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() == 1 && urls[0].isLocalFile() &&
        urls[0].toLocalFile().endsWith(QStringLiteral(".qel"), Qt::CaseInsensitive))
        event->acceptProposedAction();
}

void CQelDlg::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.size() != 1 || !urls[0].isLocalFile())
        return;
    event->acceptProposedAction();
    const QString path = urls[0].toLocalFile();
    // Opened once the drop has ended: the question and the messages need a settled window.
    QMetaObject::invokeMethod(
        this, [this, path] { OpenFileAsked(path); }, Qt::QueuedConnection);
}

bool CQelDlg::SettleOscillator() {
    const OscillatorSettings osc = m_session.Oscillator();
    auto settings = ProgramSettings();
    if (!osc.on) {
        settings->remove(kOscillatorLeftOn);
        return true;
    }
    const int answer = Ask(kCaption, kOscillatorOnQuestion,
                           QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                           QMessageBox::Yes);
    if (answer == QMessageBox::Cancel)
        return false;
    if (answer == QMessageBox::Yes) {
        m_session.SetOscillatorOn(false);
        // The frame goes out before the link stops; a speaker that is gone is not waited for.
        if (m_link.IsConnected())
            m_link.WaitIdle(2000);
        settings->remove(kOscillatorLeftOn);
        return true;
    }
    // Left playing: the next run shows it on.
    settings->setValue(kOscillatorLeftOn, QVariantList{osc.wave, osc.frequency, osc.level});
    return true;
}

void CQelDlg::RestoreOscillator() {
    const QVariantList left = ProgramSettings()->value(kOscillatorLeftOn).toList();
    if (left.size() != 3)
        return;
    OscillatorSettings osc;
    osc.on = true;
    osc.wave = left[0].toInt();
    osc.frequency = left[1].toInt();
    osc.level = left[2].toInt();
    m_session.RestoreOscillator(osc);
}

void CQelDlg::OnCopyToMode(int id) {
    const int target = id - ID_COPY_MODE1;
    m_session.CopyCurrentTo(target);
}

void CQelDlg::closeEvent(QCloseEvent* event) {
    if (!MaybeSave()) {
        event->ignore();
        return;
    }
    if (!SettleOscillator()) {
        event->ignore();
        return;
    }
    {
        auto settings = ProgramSettings();
        settings->setValue(QStringLiteral("window/geometry"), saveGeometry());
        settings->setValue(QStringLiteral("window/state"), saveState());
    }
    if (m_upload)
        m_link.Cancel();
    m_link.SetAutoConnect(false);
    event->accept();
}

void CQelDlg::contextMenuEvent(QContextMenuEvent* event) {
    m_contextMenu->exec(event->globalPos());
}

void CQelDlg::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept(); // the window does not end, no default button fires
        return;
    default:
        QMainWindow::keyPressEvent(event);
    }
}
