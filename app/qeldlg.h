#pragma once

#include "data.h"
#include "document.h"
#include "modesession.h"
#include "speakerlink.h"

#include <QHash>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QStringList>

#include <functional>
#include <memory>

class CEqWnd;
class CHighDlg;
class CInputDlg;
class CLowDlg;
class CMeasureTools;
class CSystemPage;
class QAction;
class QUndoStack;
class QLabel;
class QMenu;
class QProgressDialog;
class QTabWidget;
class QToolBar;

// The main window: menu, toolbar with the connection indicator, the three channel pages, the
// selection of the current mode and the speaker link with its connection state. Every command of
// the menu, toolbar and context menu is routed through OnCommand by its identifier.
class CQelDlg : public QMainWindow {
    Q_OBJECT
public:
    // Command identifiers.
    enum : int {
        ID_FILE_OPEN = 32771,
        ID_FILE_SAVE = 32772,
        ID_EXIT = 32773,
        ID_CONNECT = 32774,    // "Conenct"; also the connection state "connected"
        ID_DISCONNECT = 32775, // also the connection state "disconnected"
        ID_DOWNLOAD = 32776,
        ID_UPLOAD_MODE1 = 32778, // .. 32782
        ID_UPLOAD_ALL = 32783,
        ID_MODE1 = 32784, // .. 32788
        ID_OPTION = 32789,
        ID_OSCILLATOR = 32790,
        ID_HELP = 32791,
        ID_ABOUT = 32792,
        ID_INDICATOR = 32793,
        ID_TOOLBAR = 134,
        ID_TOOLBAR_LABEL = 32799,
        ID_COPY_CLIPBOARD = 32803,
        ID_COPY_MODE1 = 32806, // .. 32810
        ID_EDIT_UNDO = 32900,
        ID_EDIT_REDO = 32901,
        ID_EXPORT_GRAPH = 32902,
        ID_PRINT_REPORT = 32903,
        ID_REPORT_PDF = 32904,
        ID_FILE_NEW = 32905,
        ID_FILE_SAVE_AS = 32906,
        ID_RECENT_FILE1 = 32910, // .. 32917, File > Recent Files, newest first
    };
    static constexpr int kMinWidth = 1020;
    static constexpr int kMinHeight = 600;

    explicit CQelDlg(QWidget* parent = nullptr);
    ~CQelDlg() override;

    // Runs the command with this identifier as if its menu item or button had been chosen.
    void OnCommand(int id);

    int GetCurrentModeIndex() const { return m_session.CurrentIndex(); }
    int CurrentModeCommand() const { return ID_MODE1 + m_session.CurrentIndex(); }
    CModeSession& Session() { return m_session; }
    void SetLinkIndicator(bool on);
    bool LinkIndicatorOn() const { return m_indicatorOn; }
    // The status bar's word on whether the speaker holds what the window shows.
    QString SyncText() const;

    // File > Open and Save after their file dialogs; the message boxes are shown from here.
    // Return true on success.
    bool OpenFile(const QString& path);
    // Opens the modes of a parameter file given as its bytes (read from standard input) as a
    // document that has no file yet.
    bool OpenBytes(const QByteArray& bytes);
    bool SaveFile(const QString& chosenPath);
    // File > Export Graph: the graph of the page on show as PNG, or SVG when path ends in
    // ".svg". File > Save Report as PDF: the text report of the five modes. Both tell the user
    // about a failure; true on success.
    bool ExportGraph(const QString& path);
    bool SaveReportAsPdf(const QString& path);

    // File > Open of path from outside the window (the command line, a second copy): asks about
    // unsaved changes first.
    bool OpenFileAsked(const QString& path);
    // Asks Save / Discard / Cancel when there are unsaved changes; true when the caller may go on
    // (saved, discarded, or nothing to save).
    bool MaybeSave();
    QString FilePath() const { return m_doc.Path(); }
    CDocument& Document() { return m_doc; }
    QUndoStack* UndoStack() const { return m_undo; }
    // Icon of the last message shown (Information, or Warning for a failure).
    QMessageBox::Icon LastMessageIcon() const { return m_lastMessageIcon; }

    CSpeakerLink& Link() { return m_link; }
    // ID_CONNECT while the speaker answers, ID_DISCONNECT otherwise.
    int LinkState() const { return m_linkState; }
    bool ManualDisconnect() const { return m_manualDisconnect; }
    // True while Device > Upload reads the speaker.
    bool UploadRunning() const { return m_upload != nullptr; }
    QAction* Action(int id) const { return m_actions.value(id, nullptr); }
    QAction* ToolbarAction(int id) const { return m_toolbarActions.value(id, nullptr); }
    QToolBar* ToolBar() const { return m_toolBar; }
    QTabWidget* Tabs() const { return m_tabs; }
    CInputDlg* InputPage() const { return m_inputPage; }
    CHighDlg* HighPage() const { return m_highPage; }
    CLowDlg* LowPage() const { return m_lowPage; }
    CSystemPage* SystemPage() const { return m_systemPage; }
    // The channel a page edits: CH_MAIN, CH_HIGH or CH_LOW; -1 for the system page and anything
    // else. The EQ graph of a channel's page (null for -1).
    int PageChannel(const QWidget* page) const;
    CEqWnd* ChannelGraph(int channel) const;
    int CurrentPageChannel() const { return PageChannel(m_tabs->currentWidget()); }
    CMeasureTools* Measure() const { return m_measure; }
    QMenu* ContextMenu() const { return m_contextMenu; }

    // Shows a message box with an OK button; tests may replace it to observe the texts.
    void SetMessageSink(std::function<void(const QString& caption, const QString& text)> sink);
    // Answers the window's questions (which button the user chose) instead of a message box.
    void SetQuestionSink(std::function<int(const QString& caption, const QString& text)> sink) {
        m_questionSink = std::move(sink);
    }

    // File > New: five modes at their default values, no file (after the unsaved-changes
    // question). False when the user keeps the current document.
    bool NewDocument();

protected:
    void closeEvent(QCloseEvent* event) override;
    // A .qel file dropped on the window opens, after the unsaved-changes question.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class CMeasureTools; // reports through ShowMessage

    void CreateMenus();
    void CreateToolBar();
    void CreatePages();
    QAction* MakeAction(int id, const QString& text, QWidget* owner);
    void UpdateChecks();
    void ApplyToolbarSettings();
    // A failure is shown with the warning icon, anything else with the information icon.
    void ShowMessage(const QString& caption, const QString& text,
                     QMessageBox::Icon icon = QMessageBox::Information);
    void ShowSyncState(int state, int pending);
    void SetFilePath(const QString& path);
    // Shows modes just loaded (r: the loader's result; modified: no file holds them).
    bool OpenLoaded(int r, CData loaded[MODE_COUNT], bool modified);
    // Quitting with the oscillator on: asks whether to switch it off (the default) or leave it
    // playing, which the next run then shows. False when the user cancels the quit.
    bool SettleOscillator();
    void OnFileSaveAs();
    void FillRecentMenu();
    QMenu* m_recentMenu = nullptr;
    // Shows the oscillator as the last run left it playing.
    void RestoreOscillator();
    // The undo history: RecordEdit makes one edit of a mode one step (or part of the gesture's
    // step); StartHistory forgets every step (after Open and Upload).
    void RecordEdit(int mode, const CData& before, const CData& after);
    void StartHistory();
    // Edit > Undo (undo) or Redo, as the window runs them.
    void Step(bool undo);
    // The name of the step that changed mode from before to after, e.g. "Mode2 High gain".
    static QString StepName(int mode, const CData& before, const CData& after);
    int Ask(const QString& caption, const QString& text, QMessageBox::StandardButtons buttons,
            QMessageBox::StandardButton defaultButton);

    void OnFileOpen();
    void OnFileSave();
    void OnModeCommand(int id);
    void OnUploadCommand(int id);
    void OnModeRead(int index, int result, bool undecodable, const CData& mode);
    void OnReadFinished(bool cancelled);
    void OnConnectCommand(int id);
    void OnLinkChanged(bool connected);
    void OnDownload();
    void OnOscillator();
    void OnHelp();
    void OnAbout();
    void OnCopyToClipboard();
    void FillMeasurementMenu(QMenu* menu);
    void OnExportGraph();
    void OnPrintReport();
    void OnReportPdf();
    void OnCopyToMode(int id);

    CSpeakerLink m_link;
    int m_linkState = ID_DISCONNECT;
    bool m_manualDisconnect = false;
    bool m_stationOpen = false; // the download dialog has the link
    CModeSession m_session;
    // Device > Upload under way: what it reads and what it found so far.
    struct Upload {
        int id = 0;
        int total = 0;
        int done = 0;
        bool readAny = false;
        bool allRead = true;
        int lastRead = -1;
        QStringList failures;
        QProgressDialog* progress = nullptr;
    };
    std::unique_ptr<Upload> m_upload;
    QToolBar* m_toolBar = nullptr;
    QTabWidget* m_tabs = nullptr;
    CInputDlg* m_inputPage = nullptr;
    CHighDlg* m_highPage = nullptr;
    CLowDlg* m_lowPage = nullptr;
    CSystemPage* m_systemPage = nullptr;
    CMeasureTools* m_measure = nullptr;
    QMenu* m_contextMenu = nullptr;
    QHash<int, QAction*> m_actions;        // menu items (and toolbar buttons sharing them)
    QHash<int, QAction*> m_toolbarActions; // every toolbar button
    bool m_toolbarVisible = true;
    bool m_toolbarLabels = true;
    bool m_indicatorOn = false;
    bool m_closing = false;
    std::function<void(const QString&, const QString&)> m_messageSink;
    std::function<int(const QString&, const QString&)> m_questionSink;
    QIcon m_linkIcons[2]; // off, on
    QLabel* m_syncLabel = nullptr;
    QMessageBox::Icon m_lastMessageIcon = QMessageBox::NoIcon;
    CDocument m_doc;              // the file, its unsaved changes and its history
    QUndoStack* m_undo = nullptr; // m_doc's history
};
