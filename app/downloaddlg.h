#pragma once

#include "productionstation.h"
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
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTextEdit;

// The production download dialog: a view of a production station (CProductionStation). It
// chooses the source (the main window's modes or a parameter file), the modes to write and the
// check, starts one unit after another, and shows the station's log in colour, its progress and
// its counters of good (OK) and failed (NG) units. A download can be cancelled after the
// exchange in flight. The station keeps a record of each unit in the unit log, on the log's own
// thread: the dialog never waits for a database, and shows how many records are on their way.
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
        IDC_ACOUSTIC = 1036, // in a build with audio: the acoustic test's controls
        IDC_LIMITS = 1037,
        IDC_LIMITS_OPEN = 1038,
        IDC_ACOUSTIC_INPUT = 1039,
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
    // The acoustic test's limits file (what "..." does after its file dialog); remembered.
    void SetLimitsFile(const QString& path);
    bool IsDownloading() const { return m_station.IsRunning(); }
    int OkCount() const { return m_station.OkCount(); }
    int NgCount() const { return m_station.NgCount(); }
    CProductionStation& Station() { return m_station; }
    // The colour the progress bar shows its part in: none while writing or idle, green after a
    // good unit, red after a failed one.
    QColor ProgressColor() const;
    QString PaneText(int pane) const;
    // The colour pane's text is shown in (red for a station fault).
    QColor PaneColor(int pane) const;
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
    void ConnectStation();
    void OnUnitFinished(const DownloadOutcome& outcome, int verdict);
    bool CopyCurrentModes();
    void DeleteCopies();
    void ShowSource();
    void ShowCounters();
    void ShowElapsed();
    void SetPane(int pane, const QString& text);
    void OnVerifyToggled(bool checked);
    void SaveAcousticSettings();
    // Fills the input list from the audio system (once).
    void ListInputs();
    // Gives the station the acoustic test the controls ask for (or none); false, with the
    // reason in the log, when it is asked for and cannot be made.
    bool PrepareCheck();
    void ShowPendingRecords(int pending);
    void EndUnitControls();

    CSpeakerLink* m_link;
    CProductionStation m_station;
    const CData* m_currentModes = nullptr;
    int m_source = 0;       // 0 current, 1 file
    bool m_logOpen = false; // the station's unit log follows the set-up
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
    QLabel* m_records = nullptr; // records on their way to the unit log
    std::vector<std::pair<QString, uint32_t>> m_logEntries;
    QCheckBox* m_acoustic = nullptr;
    QLineEdit* m_limits = nullptr;
    QPushButton* m_limitsOpen = nullptr;
    QComboBox* m_acousticInput = nullptr;
    // The acoustic test the station uses, made for the limits file (as it was when read) and
    // input named by m_checkKey; its microphone stays open from unit to unit.
    std::unique_ptr<CUnitCheck> m_check;
    QString m_checkKey;
    bool m_inputsListed = false;
};
