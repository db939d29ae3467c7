#pragma once

#include "downloadmanage.h"
#include "speakersync.h"

#include <QObject>

#include <atomic>
#include <mutex>
#include <thread>

// Sends the 27 frames of a whole mode with acknowledgement, each frame up to three calls of
// SendFrameAck; an unacknowledged frame is skipped. Waits for the busy flag first. Stops before
// the next call once *stop is set. Returns the number of frames acknowledged.
int SendWholeMode(CDownloadManage& device, const CData& mode, const std::atomic<int>* stop);

// The link as the main window runs it: the one device manager, the connection state with its
// Connect and Disconnect commands, the monitor thread (heartbeat, loss detection, reconnection)
// and the whole-mode send thread.
//
// Public operations are called on the UI thread. IndicatorChanged is emitted on this object's
// thread from its event loop, once per change of the shown state, in the order of the changes.
class CLinkControl : public QObject {
    Q_OBJECT
public:
    // Menu command identifiers that also name the connection state.
    static constexpr int ID_CONNECT = 32774;    // Device > "Conenct": connected
    static constexpr int ID_DISCONNECT = 32775; // Device > "Disconnect": disconnected

    explicit CLinkControl(QObject* parent = nullptr);
    // Stops the whole-mode send, then the monitor, then closes the port.
    ~CLinkControl() override;

    CDownloadManage& Device() { return m_device; }
    // The one queue through which edits and whole modes reach the speaker.
    CSpeakerSync& Sync() { return m_sync; }

    int LinkState() const { return m_linkState.load(); }
    bool IsConnected() const { return m_linkState.load() == ID_CONNECT; }
    bool ManualDisconnect() const { return m_manualDisconnect.load() != 0; }
    bool ModeSendRunning() const { return m_sync.BatchRunning(); }
    bool MonitorRunning() const { return m_monitor.joinable(); }

    // 1 when connected (already alive, or discovery found the speaker), 0 otherwise.
    int ConnectLink();
    void DisconnectLink();
    // Device > "Conenct" (32774) or "Disconnect" (32775).
    void OnConnectCommand(int id);
    // A click on the toolbar's connection indicator: re-enables automatic connection.
    void OnIndicatorCommand();

    // Starts the monitor; false when the thread cannot be created.
    bool StartMonitor();
    void StopMonitor();
    // Replaces whatever waits to be sent by the 27 frames of mode, sent in order by the speaker
    // sync.
    void StartModeSend(const CData& mode);
    // Drops whatever waits to be sent (the frame in flight finishes).
    void StopModeSend();
    // Frames acknowledged by the last whole-mode send that ran to its end (-1 before any).
    int LastModeSendAcked() const { return m_sync.LastBatchAcked(); }

signals:
    void IndicatorChanged(bool connected);

private:
    void ShowIndicator(bool connected);
    // Connection state changes, serialised so that a Disconnect and the monitor cannot leave
    // the indicator showing the other's state. MarkConnected refuses after a manual Disconnect.
    bool MarkConnected();
    void MarkDisconnected();
    void MonitorProc();

    CDownloadManage m_device;
    CSpeakerSync m_sync{m_device};
    std::atomic<int> m_linkState{ID_DISCONNECT};
    std::atomic<int> m_manualDisconnect{0};
    std::atomic<int> m_monitorStop{0};
    std::atomic<int> m_shownIndicator{-1};
    std::mutex m_stateLock;
    std::thread m_monitor;
};
