#pragma once

#include "data.h"
#include "framereceiver.h"
#include "linkresult.h"
#include "linktexts.h"
#include "pack.h"
#include "verify.h"

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

class QSerialPort;
class QTimer;

// What a production download is to write.
struct DownloadRequest {
    CData modes[MODE_COUNT];
    bool selected[MODE_COUNT] = {};
    // After the store step of each mode, read the mode back and compare it with what was sent
    // (CompareStoredMode). A difference or an undecodable dump fails the unit (LINK_BAD_REPLY),
    // a read without reply fails it like a silent speaker (LINK_TIMEOUT).
    bool verify = false;
    // A download that succeeds leaves the link connected to the unit, for a test that follows
    // (the owner calls Disconnect when it is done), even with automatic connection off.
    bool stayConnected = false;
};

// DownloadOutcome::failedStep of a failed read-back check; of a search that found no speaker.
constexpr int DOWNLOAD_VERIFY_STEP = 28;
constexpr int DOWNLOAD_SEARCH_STEP = -2;

// What one download achieved, and where it stopped.
struct DownloadOutcome {
    int code = LINK_OK;           // LINK_OK, a failing LinkResult, or LINK_CANCELLED
    bool verified = false;        // the download ran with DownloadRequest::verify
    std::string port;             // where the speaker answered; empty when none was found
    std::vector<int> modesStored; // modes 0..4 whose store was acknowledged (and, when verified,
                                  // whose read-back matched), in download order
    int failedMode = -1;          // mode 0..4 being written or checked at the failure; -1: none
    int failedStep = -1;          // 0..27: the step not acknowledged; DOWNLOAD_VERIFY_STEP: the
                                  // check; DOWNLOAD_SEARCH_STEP: no speaker found; -1: none
    int searchResult = LINK_OK;   // DOWNLOAD_SEARCH_STEP: what the search found (LINK_NO_PORT:
                                  // no port could be opened; LINK_TIMEOUT: none answered)
    bool undecodable = false;     // a failed check: the read-back was no mode dump
    std::vector<ParamDifference> differences; // a failed check: the parameters stored otherwise
};

// The speaker link: the one owner of a serial port and of everything that crosses it.
//
// The object lives on its own thread, which creates, opens, writes, reads and closes the
// QSerialPort; nothing else touches the port. Every transfer is a job run there, one exchange at
// a time:
// - edits: one frame per parameter, each sent with acknowledgement, the latest value winning (a
//   frame for a parameter that is still waiting replaces it and moves to the end);
// - the whole-mode send: the 27 frames of a mode, replacing whatever edits wait;
// - the heartbeat (once a second while connected and idle) and the search for the speaker
//   (every listed port in turn, probed);
// - the exclusive jobs, a production download or a read of stored modes: while one runs no edit
//   is written (edits wait, none is lost); when it ends on a connected link, ModeWanted asks the
//   owner for the mode on show again.
//
// An exchange writes a frame and waits for the first complete frame that follows, on a QTimer
// (300 ms per attempt, 1000 ms for command 0x0F, 5300 ms for a mode read; three attempts).
// "Connected" means the speaker answered a probe; an exchange that gets no frame at all in any of
// its attempts, an unanswered heartbeat or a failing port make the link lost: the port is
// closed and, with automatic connection on, the search starts at once.
//
// Public functions may be called on any thread. Signals are emitted on the link's thread; a
// receiver living on another thread gets them queued, in the order they were emitted.
class CSpeakerLink : public QObject {
    Q_OBJECT
public:
    enum SyncState { IN_STEP = 0, SYNCING = 1, OUT_OF_STEP = 2 };

    // Starts the link's thread; the port stays closed until a search finds the speaker.
    CSpeakerLink();
    // Ends the exchange in flight, closes the port and stops the thread. Call it on the thread
    // that created the link.
    ~CSpeakerLink() override;
    CSpeakerLink(const CSpeakerLink&) = delete;
    CSpeakerLink& operator=(const CSpeakerLink&) = delete;

    // The ports a search tries, in a stable order: the system's serial ports sorted by name, or
    // exactly the list given to SetPortList (the programs' --port options), in that order.
    static std::vector<std::string> AvailablePorts();
    // Replaces the system's list for the whole process; an empty list restores it.
    static void SetPortList(const std::vector<std::string>& ports);

    // With automatic connection the link searches at once and again a second after every failed
    // search, keeps the speaker by heartbeats and searches again when it is lost. Turning it off
    // closes the port after the exchange in flight (the download dialog, and Device >
    // Disconnect, which the window shows as manual).
    void SetAutoConnect(bool on);
    bool AutoConnect() const;
    // One search now unless connected (qel-cli, tests); the result comes as SearchFinished.
    void Connect();
    // Closes the port after the exchange in flight; with automatic connection off it stays
    // closed.
    void Disconnect();
    bool IsConnected() const;
    // The open port's name; empty when not connected.
    std::string PortName() const;

    // Queues one edit frame (an unbuilt frame is ignored); emits EditPushed.
    void Push(const CPack& frame);
    // The whole-mode send: everything waiting is replaced by these frames, in this order; each
    // is tried up to three times, then skipped. ModeSent tells how many were acknowledged.
    void SendMode(const std::vector<CPack>& frames);
    // Drops every edit and whole-mode frame still waiting (the one in flight finishes).
    void ClearEdits();
    // Edit and whole-mode frames waiting or in flight.
    int Pending() const;
    SyncState CurrentSyncState() const;
    // Frames acknowledged by the last whole-mode send that ran to its end (-1 before any).
    int LastModeSendAcked() const;
    // Waits until no edit or whole-mode frame waits or is in flight, or timeoutMs pass; true when
    // idle. For programs without a window and tests; never on a UI thread.
    bool WaitIdle(int timeoutMs) const;

    // Exclusive jobs; false (nothing started) while another one runs.
    // A production download; searches first when not connected. Ends with DownloadFinished.
    // With automatic connection off the port is closed when it ends.
    bool StartDownload(const DownloadRequest& request);
    // Reads the stored modes given (indexes 0..4) in that order; ModeRead for each, then
    // ReadFinished. Each read that cannot be made fails at once with LINK_NOT_OPEN.
    bool StartRead(const std::vector<int>& modes);
    // Stops the running exclusive job after the exchange in flight; it ends reporting
    // LINK_CANCELLED and nothing after that exchange is sent.
    void Cancel();
    bool JobRunning() const;

    // False only when the link's thread could not be started.
    bool IsRunning() const { return m_thread.isRunning(); }

    // Link thread counters, for diagnostics and benchmarks: times the thread woke up for an
    // event of the link (a timer, bytes, a request).
    long WakeUps() const { return m_wakeUps.load(); }

signals:
    void ConnectionChanged(bool connected);
    // The speaker was found or came back, or an exclusive job ended: it wants the whole mode on
    // show (SendMode). Until a whole-mode send has been acknowledged the state is SYNCING.
    void ModeWanted();
    void SyncChanged(int state, int pending);
    // A single edit, as opposed to a whole mode (emitted on the caller's thread).
    void EditPushed(const QByteArray& frame);
    void ModeSent(int acked);

    // A search's progress: step is a SearchStep.
    void SearchReport(int step, const QString& port);
    // LINK_OK (connected), the last probe's failure, LINK_NO_PORT, or LINK_CANCELLED when a
    // Disconnect or a cancelled download stopped it.
    void SearchFinished(int result);

    // Download: started (after its search), per mode, per acknowledged step, per check, then
    // the outcome. Progress is 0..100.
    void DownloadStarted();
    void DownloadModeStarted(int mode);
    void DownloadStepDone(int mode, int step);
    void DownloadVerified(int mode);
    void JobProgress(int percent);
    void DownloadFinished(const DownloadOutcome& outcome);
    // Read: result LINK_OK with the decoded mode, or the failure (undecodable: a valid reply that
    // was no mode dump).
    void ModeRead(int index, int result, bool undecodable, const CData& mode);
    void ReadFinished(bool cancelled);

    // The link's own: a request made on any thread wakes the link's thread (queued to it).
    void WakeRequested();

private:
    using Done = std::function<void(int result, const uint8_t* reply)>;
    struct Item {
        uint32_t key;
        CPack frame;
        bool batch;
    };
    enum Job { JOB_NONE, JOB_SEARCH, JOB_EDIT, JOB_HEARTBEAT, JOB_DOWNLOAD, JOB_READ, JOB_STOP };

    static uint32_t KeyOf(const CPack& frame);

    // Link thread.
    void Start();
    void Shutdown();
    void Wake();
    void OnWake();
    void Schedule();
    void EndJob();
    void Report();
    void SetConnected(bool on, const std::string& port);
    void MarkLost();
    bool Cancelled() const;

    bool OpenPort(const std::string& name);
    void ClosePort();
    void OnPortFailed();
    void OnBytes();
    void Exchange(const CPack& frame, int timeoutMs, bool needAck, Done then);
    void Attempt();
    void EndAttempt(int result);
    void FinishExchange(int result);
    // The exchange just ended heard nothing at all (or lost its port): the speaker is gone.
    bool Silent(int result) const;

    void Search(std::function<void(int result)> then);
    void SearchNext();
    void EndSearch(int result);
    void EndSearchLater();

    void SendNextEdit();
    void SendEditCall(const Item& item, int call);
    void EditDone(const Item& item, bool acked);
    void EditLost(const Item& item);
    void SendHeartbeat();

    void RunDownload();
    void NextDownloadMode();
    void DownloadNext();
    void DownloadVerify(int mode);
    void DownloadModeDone(int mode);
    void EndDownload();
    void RunRead();
    void ReadNext();
    void EndReadJob();
    // Device > Disconnect during an exclusive job: closes the port between two exchanges, so
    // that what the job still has to write fails as not open.
    void TakeDisconnect();
    void EndExclusiveJob();

    void RequeueStaleLocked();
    void NotifyLocked();

    QThread m_thread;
    QThread* m_owner = nullptr; // thread that created the link, where it goes back to die
    std::atomic<bool> m_wakePosted{false};

    // Link thread only.
    QSerialPort* m_port = nullptr;
    QTimer* m_replyTimer = nullptr;
    QTimer* m_idleTimer = nullptr;  // heartbeat and search retry
    QTimer* m_staleTimer = nullptr; // retry of edits the speaker refused
    CFrameReceiver m_rx;
    Job m_job = JOB_NONE;
    bool m_inExchange = false;
    CPack m_frame;
    int m_attempt = 0;
    int m_timeoutMs = 0;
    bool m_needAck = true;
    uint8_t m_reply[CFrameReceiver::kBufferSize] = {};
    bool m_heardAny = false; // some frame arrived during the exchange's attempts
    Done m_then;
    std::vector<std::string> m_searchPorts;
    size_t m_searchAt = 0;
    int m_searchResult = LINK_NO_PORT;
    std::function<void(int)> m_searchThen;
    int m_reportedState = -1;
    int m_reportedPending = -1;
    // Running download or read.
    DownloadRequest m_download;
    DownloadOutcome m_outcome;
    int m_dlMode = -1;
    int m_dlStep = 0;
    int m_dlFinished = 0;
    int m_dlSelected = 0;
    std::vector<int> m_readModes;
    size_t m_readAt = 0;

    // Shared with the callers' threads, under m_lock.
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<Item> m_queue;
    std::deque<Item> m_stale; // edits the speaker refused, latest of each parameter
    int m_batchLeft = 0;
    int m_batchAcked = 0;
    bool m_inFlight = false;
    bool m_inFlightBatch = false;
    bool m_autoConnect = false;
    bool m_connectWanted = false;
    bool m_disconnectWanted = false;
    bool m_needMode = false;
    bool m_connected = false;
    std::string m_portName;
    Job m_wantedJob = JOB_NONE;
    DownloadRequest m_wantedDownload;
    std::vector<int> m_wantedRead;
    bool m_jobRunning = false;
    bool m_cancel = false;
    bool m_stop = false;
    int m_syncState = OUT_OF_STEP;
    int m_lastModeSendAcked = -1;

    std::atomic<long> m_wakeUps{0};
};

Q_DECLARE_METATYPE(DownloadOutcome)
Q_DECLARE_METATYPE(CData)
