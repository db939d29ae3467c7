#include "linkcontrol.h"

#include "modeframes.h"

#include <chrono>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kMonitorPeriod = std::chrono::milliseconds(1000);
constexpr auto kMonitorPoll = std::chrono::milliseconds(10);
constexpr auto kBusyPoll = std::chrono::milliseconds(1);
constexpr int kCallsPerFrame = 3;

} // namespace

int SendWholeMode(CDownloadManage& device, const CData& mode, const std::atomic<int>* stop) {
    auto stopped = [stop] { return stop != nullptr && stop->load() != 0; };
    while (g_transportBusy.load() != 0) {
        if (stopped())
            return 0;
        std::this_thread::sleep_for(kBusyPoll);
    }
    int acked = 0;
    for (int step = 0; step < MODE_SEND_STEPS; ++step) {
        for (int call = 0; call < kCallsPerFrame; ++call) {
            if (stopped())
                return acked;
            if (device.SendFrameAck(ModeSendFrame(mode, step)) == LINK_OK) {
                ++acked;
                break;
            }
        }
    }
    return acked;
}

CLinkControl::CLinkControl(QObject* parent) : QObject(parent) {}

CLinkControl::~CLinkControl() {
    StopModeSend();
    StopMonitor();
    m_device.Disconnect();
}

void CLinkControl::ShowIndicator(bool connected) {
    const int v = connected ? 1 : 0;
    // Always delivered through this object's event queue, even from its own thread: a change
    // posted by the monitor must not overtake a later one made directly by the user.
    if (m_shownIndicator.exchange(v) != v)
        QMetaObject::invokeMethod(
            this, [this, connected] { emit IndicatorChanged(connected); }, Qt::QueuedConnection);
}

bool CLinkControl::MarkConnected() {
    std::lock_guard<std::mutex> g(m_stateLock);
    // A user's Disconnect wins over a connection that discovery or the monitor found meanwhile.
    if (m_manualDisconnect.load() != 0)
        return false;
    m_linkState.store(ID_CONNECT);
    ShowIndicator(true);
    return true;
}

void CLinkControl::MarkDisconnected() {
    std::lock_guard<std::mutex> g(m_stateLock);
    m_linkState.store(ID_DISCONNECT);
    ShowIndicator(false);
}

int CLinkControl::ConnectLink() {
    if (g_linkAlive.load() == 1)
        return MarkConnected() ? 1 : 0;
    m_device.Disconnect();
    if (m_device.ConnectDevice() == LINK_OK) {
        g_linkAlive.store(1);
        if (MarkConnected())
            return 1;
        // The user disconnected while discovery ran.
        g_linkAlive.store(0);
        m_device.Disconnect();
        return 0;
    }
    MarkDisconnected();
    return 0;
}

void CLinkControl::DisconnectLink() {
    std::lock_guard<std::mutex> g(m_stateLock);
    g_linkAlive.store(0);
    m_linkState.store(ID_DISCONNECT);
    m_device.Disconnect();
    ShowIndicator(false);
}

void CLinkControl::OnConnectCommand(int id) {
    if (id == m_linkState.load())
        return;
    if (id == ID_DISCONNECT) {
        m_manualDisconnect.store(1);
        DisconnectLink();
    } else if (id == ID_CONNECT) {
        m_manualDisconnect.store(0); // the monitor connects at its next check
    }
}

void CLinkControl::OnIndicatorCommand() {
    if (m_linkState.load() != ID_CONNECT)
        m_manualDisconnect.store(0);
}

bool CLinkControl::StartMonitor() {
    if (m_monitor.joinable())
        return true;
    m_monitorStop.store(0);
    try {
        m_monitor = std::thread(&CLinkControl::MonitorProc, this);
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void CLinkControl::StopMonitor() {
    if (!m_monitor.joinable())
        return;
    m_monitorStop.store(1);
    m_monitor.join();
}

void CLinkControl::StartModeSend(const CData& mode) {
    m_sync.PushAll(ModeSendFrames(mode));
}

void CLinkControl::StopModeSend() {
    m_sync.Clear();
}

void CLinkControl::MonitorProc() {
    CPack heartbeat;
    heartbeat.BuildHeartbeat();
    auto noted = Clock::now();
    // False when the last heartbeat could not be written because another transfer held the
    // port: silence since then is no sign of a lost speaker.
    bool heartbeatOut = true;
    while (m_monitorStop.load() == 0) {
        if (Clock::now() - noted <= kMonitorPeriod) {
            std::this_thread::sleep_for(kMonitorPoll);
            continue;
        }
        if (m_manualDisconnect.load() != 0) {
            noted = Clock::now();
            heartbeatOut = true;
        } else if (g_linkAlive.load() == 1 || !heartbeatOut) {
            g_linkAlive.store(0);
            MarkConnected();
            heartbeatOut = m_device.SendFrame(heartbeat) != LINK_BUSY;
            noted = Clock::now();
        } else if (m_sync.BatchRunning() || g_transportBusy.load() != 0) {
            // A transfer is waiting for the speaker; judge the link once it has its answer.
            std::this_thread::sleep_for(kBusyPoll);
        } else {
            MarkDisconnected();
            ConnectLink();
            noted = Clock::now();
        }
    }
}
