#pragma once

#include "downloadrecord.h"
#include "linktexts.h"
#include "speakerlink.h"
#include "unitcheck.h"

#include <QObject>
#include <QString>

#include <array>
#include <memory>

class CUnitLogWorker;

// What a line of a station's log says about the unit.
enum StationLineKind {
    STATION_INFO = 0, // a step, a hint
    STATION_SUCCESS,  // the unit is good, the speaker answered
    STATION_FAILURE,  // the unit failed, or something the operator must see
};

// One line of a station's log: its text (ending with a line break), the colour it is shown in,
// its kind, whether it belongs to the unit's result (shown even where progress is not), and
// whether it only prompts the operator to press the dialog's "Download" again.
struct StationLine {
    QString text;
    uint32_t color = LOG_BLACK;
    int kind = STATION_INFO;
    bool result = false;
    bool prompt = false;
};

// How a unit ended, as the station counts it.
enum UnitVerdict {
    UNIT_OK = 0,        // written (and checked) completely: counted OK, recorded
    UNIT_NG,            // the speaker failed somewhere: counted NG, recorded
    UNIT_CANCELLED,     // stopped by the operator after it touched the speaker: recorded only
    UNIT_NOT_STARTED,   // no unit was touched (no port to open, the link busy, stopped before a
                        // speaker answered): neither counted nor recorded
    UNIT_STATION_FAULT, // the modes were written, but the check could not hear the unit because
                        // the station failed (its audio input went away): neither counted nor
                        // recorded; the station's check must be set up again before the next unit
};

// A production station: writes the chosen modes of one source (the window's modes or a
// parameter file) into one speaker after another through the speaker link's download job,
// counts good and failed units and keeps a record of each in the unit log, which runs on a
// thread of its own. The download dialog and qel-cli are views of it: everything it has to say
// arrives as signals, on the thread that owns the station.
class CProductionStation : public QObject {
    Q_OBJECT
public:
    // link: the speaker link the units are written through (not owned; the caller keeps its
    // automatic connection off while the station is used).
    explicit CProductionStation(CSpeakerLink* link, QObject* parent = nullptr);
    ~CProductionStation() override;

    // The modes to write come from the window (filePath empty; recorded as "窗口") or from the
    // parameter file at filePath, whose bytes are fingerprinted now. modes: all five.
    void SetSource(const CData modes[MODE_COUNT], const QString& filePath = QString());
    // No modes to write (a file that could not be used).
    void ClearSource();
    bool HasSource() const { return m_hasSource; }
    // "窗口" or the file's absolute path; empty without a source.
    QString SourceName() const;
    // Same, for a file read from elsewhere (standard input): name and fingerprint as given.
    void SetSourceBytes(const CData modes[MODE_COUNT], const QString& name, const QString& sha256);

    // Station and operator written into the records (empty station: the host name), and
    // whether each stored mode is read back and compared.
    void SetStation(const QString& station, const QString& operatorName);
    void SetVerify(bool verify) { m_context.verify = verify; }
    bool Verify() const { return m_context.verify; }
    // The check each unit goes through after a successful download (not owned; nullptr: none).
    // A unit is OK only when the download and the check pass; the check's result is recorded.
    void SetCheck(CUnitCheck* check);
    CUnitCheck* Check() const { return m_check; }

    // The unit log the records go to (as CUnitLog's target; empty: the default file). Opened
    // now, on its own thread; a warning about the target (a password taken out of a URL) is
    // logged.
    void SetLog(const QString& target, const QString& fallbackPath = QString());

    // Starts one unit with the modes ticked in selected (index 0..4). Returns false, having
    // started nothing, when no mode is ticked, there is no source, or a unit is running.
    bool Start(const std::array<bool, MODE_COUNT>& selected);
    // Stops the running unit after the exchange in flight.
    void Cancel();
    bool IsRunning() const { return m_running; }

    int OkCount() const { return m_ok; }
    int NgCount() const { return m_ng; }
    void ClearCounters();
    // The unit log's target as shown to users, why it cannot be used (empty: it can), and what
    // was dropped from it (a password in a URL); empty before SetLog.
    QString LogTarget() const;
    QString LogTargetError() const;
    QString LogWarning() const;
    // Records handed to the log and not yet answered.
    int PendingRecords() const;
    // Waits until the log has answered every record, at most ms; true when it has.
    bool WaitRecords(int ms);

signals:
    void Logged(const StationLine& line);
    void Progress(int percent);
    void UnitStarted();
    // verdict: a UnitVerdict. The counters have already moved. outcome is the download's: a unit
    // whose check failed after a good download has code LINK_OK and verdict UNIT_NG.
    void UnitFinished(const DownloadOutcome& outcome, int verdict);
    void CountersChanged(int ok, int ng);
    // The log's answer for the record of a unit: fate is a RecordFate; message empty when the
    // record was stored.
    void RecordDone(int fate, const QString& message);
    void PendingRecordsChanged(int pending);

private:
    void ConnectLink();
    void Log(const LogLine& line, bool result = false, bool prompt = false);
    void OnFinished(const DownloadOutcome& outcome);
    void OnCheckFinished(const UnitCheckResult& result);
    void FinishUnit(const DownloadOutcome& outcome, const UnitCheckResult* check);
    // The end every unit shares: its record (if any) to the log, the counters, UnitFinished.
    void EndUnit(const DownloadOutcome& outcome, int verdict, const UnitRecord* record);
    static int VerdictOf(const DownloadOutcome& outcome);

    CSpeakerLink* m_link;
    std::unique_ptr<CUnitLogWorker> m_log;
    std::array<CData, MODE_COUNT> m_modes;
    bool m_hasSource = false;
    UnitContext m_context;
    bool m_running = false;
    bool m_touched = false; // the running unit's speaker answered the search
    CUnitCheck* m_check = nullptr;
    bool m_checking = false;   // the running unit's check runs
    bool m_cancelled = false;  // the operator stopped the running unit
    DownloadOutcome m_outcome; // the running unit's download, while its check runs
    int m_ok = 0;
    int m_ng = 0;
};

Q_DECLARE_METATYPE(StationLine)
