#pragma once

#include "downloadrecord.h"
#include "speakerlink.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>
#include <QTimer>

#include <memory>
#include <utility>
#include <vector>

class CProgressBarEx;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

// The production download dialog: takes the modes from the main window or from a parameter
// file, writes the ticked ones into one speaker after another, logs each step in colour and
// counts good (OK) and failed (NG) units. Each download is a job of the speaker link, which
// searches for the speaker, writes the unit and closes the port again; what it reports reaches
// the widgets as queued signals, in order. A download can be cancelled after the exchange in
// flight. With "下载后校验" ticked every stored mode is read back and checked. Every download that
// touches a unit appends one record to the station's unit log, on the UI thread.
class CDownloadDlg : public QDialog {
    Q_OBJECT
public:
    enum {
        IDD = 191,
        IDC_MODE1 = 1003, // 1003, 1005, 1007, 1009, 1011
        IDC_DOWNLOAD = 1012,
        IDC_CURRENT = 1016,
        IDC_FILE = 1017,
        IDC_PATH = 1018,
        IDC_OPEN = 1019,
        IDC_OK_COUNT = 1023,
        IDC_NG_COUNT = 1025,
        IDC_TOTAL = 1026,
        IDC_CLEAR = 1027,
        IDC_LOG = 1028,
        IDC_EXIT = 1029,
        IDC_VERIFY = 1032,
        IDC_STATION = 1033,
        IDC_RECORDS = 1034,
        IDC_CANCEL = 1035,
    };

    // link: the window's speaker link, held by the dialog's station while it is open (automatic
    // connection off). currentModes: the window's five modes, copied when the "current" source
    // is chosen (not owned; null counts as no modes to copy).
    CDownloadDlg(QWidget* parent, CSpeakerLink* link, const CData* currentModes);
    ~CDownloadDlg() override;

    QWidget* GetDlgItem(int id) const { return m_controls.value(id, nullptr); }

    // Appends one message to the log in a colour (LOG_BLACK, ...), on a line of its own.
    void AppendLog(const QString& text, uint32_t color);
    void AppendLine(const LogLine& line) { AppendLog(line.text, line.color); }

    // The buttons' actions (also reachable from tests without clicking).
    void OnCurrent();
    void OnFile();
    void OnOpen();
    // Loads a parameter file as the source (what Open does after its file dialog).
    void LoadFile(const QString& path);
    void OnDownload();
    // Stops the running download after the exchange in flight.
    void OnCancel();
    void OnClear();
    // "设置...": the station set-up (CStationDlg); ignored while downloading.
    void OnStation();
    // "记录...": today's records of the unit log (CUnitsDlg).
    void OnRecords();
    // Handles a download's result on the UI thread.
    void OnDownloadResult(int code);

    bool IsDownloading() const { return m_downloading; }
    int OkCount() const { return m_okCount; }
    int NgCount() const { return m_ngCount; }
    QString PaneText(int pane) const;
    int Progress() const;
    // Every log text with its colour, in order.
    const std::vector<std::pair<QString, uint32_t>>& LogEntries() const { return m_logEntries; }
    bool HasCopies() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void BuildUi();
    void ConnectLink();
    void OnFinished(const DownloadOutcome& outcome);
    bool CopyCurrentModes();
    void DeleteCopies();
    void ShowSource();
    void ShowCounters();
    void ShowElapsed();
    void SetPane(int pane, const QString& text);
    void OnVerifyToggled(bool checked);
    // Appends the record of the download that just ended to the unit log (UI thread).
    void RecordUnit();

    CSpeakerLink* m_link;
    std::unique_ptr<CData> m_copies[MODE_COUNT];
    const CData* m_currentModes = nullptr;
    UnitContext m_unit; // source of the copies; station, operator and check of the download
    std::unique_ptr<DownloadOutcome> m_outcome; // of the download that ended; null: none
    std::unique_ptr<CUnitLog> m_unitLog;        // opened at the first record, UI thread only
    int m_source = 0;                           // 0 current, 1 file
    int m_okCount = 0;
    int m_ngCount = 0;
    bool m_downloading = false;
    QElapsedTimer m_start;
    QTimer m_elapsedTimer;

    QHash<int, QWidget*> m_controls;
    QRadioButton* m_current = nullptr;
    QRadioButton* m_file = nullptr;
    QLineEdit* m_path = nullptr;
    QPushButton* m_open = nullptr;
    QCheckBox* m_modes[MODE_COUNT] = {};
    QPushButton* m_download = nullptr;
    QPushButton* m_cancel = nullptr;
    QCheckBox* m_verify = nullptr;
    QLineEdit* m_okEdit = nullptr;
    QLineEdit* m_ngEdit = nullptr;
    QLineEdit* m_totalEdit = nullptr;
    QTextEdit* m_log = nullptr;
    QLabel* m_panes[4] = {};
    CProgressBarEx* m_progress = nullptr;
    std::vector<std::pair<QString, uint32_t>> m_logEntries;
};
