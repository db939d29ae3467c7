#include "speakersync.h"

#include <chrono>

namespace {

constexpr int kCallsPerFrame = 3; // as the whole-mode send tries a frame
constexpr auto kBusyWait = std::chrono::milliseconds(2);
constexpr auto kNotOpenWait = std::chrono::milliseconds(200);
// How long frames the speaker did not take wait before they are offered again; long enough for
// the link monitor's heartbeat to find the port free and judge the link meanwhile.
constexpr auto kRetryPause = std::chrono::milliseconds(2500);

// Commands whose first payload byte says which of several parameters the frame carries.
bool HasSubKey(uint8_t cmd) {
    return cmd == 0x03 || (cmd >= 0x04 && cmd <= 0x08) || cmd == 0x11;
}

} // namespace

CSpeakerSync::CSpeakerSync(CDownloadManage& device, QObject* parent)
    : QObject(parent), m_device(device) {
    m_thread = std::thread(&CSpeakerSync::Run, this);
}

CSpeakerSync::~CSpeakerSync() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
        m_queue.clear();
    }
    m_changed.notify_all();
    m_thread.join();
}

uint32_t CSpeakerSync::KeyOf(const CPack& frame) {
    const uint8_t* d = frame.Data();
    const uint8_t cmd = d[3];
    const uint8_t sub = HasSubKey(cmd) && frame.Length() > 5 ? d[5] : 0;
    return (uint32_t(cmd) << 16) | (uint32_t(d[4]) << 8) | sub;
}

void CSpeakerSync::Push(const CPack& frame) {
    if (frame.Data() == nullptr)
        return;
    const uint32_t key = KeyOf(frame);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Frames the speaker did not take are older than this one: they go first.
        RequeueStaleLocked();
        // Replaced and moved to the end: a later frame of a parameter that overlaps it (a whole
        // band after a frequency, say) must not be overtaken by the older value.
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (it->key == key) {
                if (it->batch)
                    --m_batchLeft;
                m_queue.erase(it);
                break;
            }
        }
        m_queue.push_back({key, frame, false});
    }
    m_changed.notify_all();
    emit EditPushed(QByteArray(reinterpret_cast<const char*>(frame.Data()), frame.Length()));
}

void CSpeakerSync::RequeueStaleLocked() {
    for (const Item& stale : m_stale) {
        bool queued = false;
        for (const Item& q : m_queue)
            queued = queued || q.key == stale.key;
        if (!queued)
            m_queue.push_back(stale);
    }
    m_stale.clear();
}

void CSpeakerSync::PushAll(const std::vector<CPack>& frames) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.clear();
        m_stale.clear(); // the whole mode covers them
        m_batchLeft = 0;
        m_batchAcked = 0;
        for (const CPack& f : frames) {
            if (f.Data() == nullptr)
                continue;
            m_queue.push_back({KeyOf(f), f, true});
            ++m_batchLeft;
        }
        m_inFlightBatch = false; // a frame of an earlier batch still in flight no longer counts
    }
    m_changed.notify_all();
}

void CSpeakerSync::Clear() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.clear();
        m_stale.clear();
        m_batchLeft = 0;
    }
    m_changed.notify_all();
}

int CSpeakerSync::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_queue.size()) + (m_inFlight ? 1 : 0);
}

bool CSpeakerSync::BatchRunning() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_batchLeft > 0 || m_inFlightBatch;
}

bool CSpeakerSync::WaitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && !m_inFlight; });
}

void CSpeakerSync::SetState(State s) {
    m_state.store(s);
}

void CSpeakerSync::Report() {
    const int state = m_state.load();
    const int pending = Pending();
    if (state == m_reportedState && pending == m_reportedPending)
        return;
    m_reportedState = state;
    m_reportedPending = pending;
    emit StatusChanged(state, pending);
}

void CSpeakerSync::Run() {
    for (;;) {
        Item item;
        {
            std::unique_lock<std::mutex> g(m_lock);
            if (m_queue.empty() && !m_stale.empty() &&
                !m_changed.wait_for(g, kRetryPause,
                                    [this] { return m_stop || !m_queue.empty(); }))
                RequeueStaleLocked();
            m_changed.wait(g, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop)
                return;
            item = m_queue.front();
            m_queue.pop_front();
            m_inFlight = true;
            m_inFlightBatch = item.batch;
            if (item.batch)
                --m_batchLeft;
        }
        if (m_state.load() == IN_STEP)
            SetState(SYNCING);
        Report();

        bool acked = false;
        for (int call = 0; call < kCallsPerFrame;) {
            {
                std::lock_guard<std::mutex> g(m_lock);
                if (m_stop)
                    return;
            }
            const int r = m_device.SendFrameAck(item.frame);
            if (r == LINK_OK) {
                acked = true;
                break;
            }
            if (r == LINK_BUSY) {
                // Another transfer has the port for a moment: wait for it, the frame stays due.
                std::this_thread::sleep_for(kBusyWait);
                continue;
            }
            if (r == LINK_NOT_OPEN) {
                std::this_thread::sleep_for(kNotOpenWait);
                break;
            }
            ++call;
        }

        bool idle;
        bool stale;
        {
            std::lock_guard<std::mutex> g(m_lock);
            if (m_inFlightBatch) {
                m_batchAcked += acked ? 1 : 0;
                if (m_batchLeft == 0)
                    m_lastBatchAcked.store(m_batchAcked);
            }
            m_inFlight = false;
            m_inFlightBatch = false;
            if (!acked) {
                // Kept, unless a newer frame of the parameter is already waiting, and offered
                // again later.
                bool superseded = false;
                for (const Item& q : m_queue)
                    superseded = superseded || q.key == item.key;
                for (auto it = m_stale.begin(); it != m_stale.end(); ++it) {
                    if (it->key == item.key) {
                        m_stale.erase(it);
                        break;
                    }
                }
                if (!superseded) {
                    item.batch = false;
                    m_stale.push_back(item);
                }
            }
            idle = m_queue.empty();
            stale = !m_stale.empty();
        }
        // Out of step while any frame the speaker did not take is set aside.
        SetState(stale ? OUT_OF_STEP : (idle ? IN_STEP : SYNCING));
        m_changed.notify_all();
        Report();
    }
}
