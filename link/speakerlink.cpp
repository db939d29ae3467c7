#include "speakerlink.h"

#include "modeframes.h"

#include <QSerialPort>
#include <QSerialPortInfo>
#include <QTimer>

#include <algorithm>
#include <cstring>

namespace {

constexpr int kBaud = 9600;
constexpr int kAttempts = 3;
constexpr int kBaseTimeoutMs = 300;
constexpr int kStoreExtraMs = 700;   // command 0x0F with acknowledgement: 1000 ms per attempt
constexpr int kQueryExtraMs = 5000;  // a mode read: 5300 ms per attempt
constexpr int kCallsPerFrame = 3;    // edit and whole-mode frames: up to three exchanges
constexpr int kHeartbeatMs = 1000;   // idle time before a heartbeat, and its answer window
constexpr int kSearchRetryMs = 1000; // after a failed search, with automatic connection
constexpr int kPortPauseMs = 50;     // between two ports of a search
// How long edits the speaker refused wait before they are offered again.
constexpr int kStaleRetryMs = 2500;

std::mutex g_portListLock;
std::vector<std::string> g_portList;

// Commands whose first payload byte says which of several parameters the frame carries.
bool HasSubKey(uint8_t cmd) {
    return cmd == 0x03 || (cmd >= 0x04 && cmd <= 0x08) || cmd == 0x11;
}

int AckTimeout(const CPack& frame) {
    return kBaseTimeoutMs + (frame.Command() == 0x0F && frame.IsValid() ? kStoreExtraMs : 0);
}

bool IsDeviceGone(QSerialPort::SerialPortError e) {
    switch (e) {
    case QSerialPort::ResourceError:
    case QSerialPort::PermissionError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::UnknownError:
        return true;
    default:
        return false;
    }
}

} // namespace

int ValidateReply(const CPack& request, const uint8_t* reply) {
    if (reply == nullptr || request.Data() == nullptr)
        return 0;
    if (reply[0] != FRAME_HEADER || reply[1] != FRAME_HEADER)
        return 0;
    const int L = int8_t(reply[2]);
    if (L < 2) // a frame carries at least its command and address
        return 0;
    uint8_t sum = 0;
    for (int i = 3; i <= L + 2; ++i)
        sum = uint8_t(sum + reply[i]);
    if (uint8_t(~sum) != reply[L + 3])
        return 0;
    if (reply[3] != request.Command())
        return 0;
    if (int8_t(reply[4]) != (int8_t(request.Address()) >> 4))
        return 0;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Life of the link and its thread.

CSpeakerLink::CSpeakerLink() {
    // The link belongs to its own thread, so it has no parent: it is owned by value or pointer.
    qRegisterMetaType<DownloadOutcome>();
    qRegisterMetaType<CData>();
    m_owner = QThread::currentThread();
    m_thread.setObjectName(QStringLiteral("speaker link"));
    moveToThread(&m_thread);
    m_thread.start();
    QMetaObject::invokeMethod(this, &CSpeakerLink::Start, Qt::BlockingQueuedConnection);
}

CSpeakerLink::~CSpeakerLink() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_stop = true;
        m_queue.clear();
        m_stale.clear();
        m_batchLeft = 0;
        m_inFlight = false;
    }
    m_changed.notify_all();
    // The port, the timers and the link itself are taken apart on the link's thread, which then
    // hands the object back to the thread that deletes it.
    QMetaObject::invokeMethod(this, &CSpeakerLink::Shutdown, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
    // Pairs with the lock at the end of Shutdown: everything the link's thread did happens before
    // the memory is given back, also for thread checkers that cannot see Qt's own hand-over.
    std::lock_guard<std::mutex> g(m_lock);
}

void CSpeakerLink::Start() {
    connect(this, &CSpeakerLink::WakeRequested, this, &CSpeakerLink::OnWake, Qt::QueuedConnection);
    m_replyTimer = new QTimer(this);
    m_replyTimer->setSingleShot(true);
    m_replyTimer->setTimerType(Qt::PreciseTimer);
    connect(m_replyTimer, &QTimer::timeout, this, [this] {
        ++m_wakeUps;
        EndAttempt(LINK_TIMEOUT);
    });
    m_idleTimer = new QTimer(this);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] {
        ++m_wakeUps;
        if (m_job != JOB_NONE)
            return; // the job in progress calls Schedule when it ends
        if (IsConnected())
            SendHeartbeat();
        else
            Schedule();
    });
    m_staleTimer = new QTimer(this);
    m_staleTimer->setSingleShot(true);
    connect(m_staleTimer, &QTimer::timeout, this, [this] {
        ++m_wakeUps;
        {
            std::lock_guard<std::mutex> g(m_lock);
            RequeueStaleLocked();
        }
        Schedule();
    });
}

void CSpeakerLink::Shutdown() {
    m_job = JOB_STOP;
    m_then = nullptr;
    m_searchThen = nullptr;
    delete m_replyTimer;
    delete m_idleTimer;
    delete m_staleTimer;
    m_replyTimer = m_idleTimer = m_staleTimer = nullptr;
    ClosePort();
    moveToThread(m_owner);
    std::lock_guard<std::mutex> g(m_lock);
}

void CSpeakerLink::Wake() {
    // One pending wake-up is enough however many requests arrive meanwhile (a drag at mouse
    // rate).
    if (m_wakePosted.exchange(true))
        return;
    // A signal rather than a posted functor: the call object is made here on the link's thread
    // once, so the requesting thread writes nothing that the link's thread reads unguarded.
    emit WakeRequested();
}

void CSpeakerLink::OnWake() {
    m_wakePosted.store(false);
    ++m_wakeUps;
    Schedule();
}

// ---------------------------------------------------------------------------------------------
// Requests from any thread.

std::vector<std::string> CSpeakerLink::AvailablePorts() {
    {
        std::lock_guard<std::mutex> g(g_portListLock);
        if (!g_portList.empty())
            return g_portList;
    }
    std::vector<std::string> names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
#ifdef Q_OS_WIN
        names.push_back(info.portName().toStdString());
#else
        names.push_back(info.systemLocation().toStdString());
#endif
    }
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

void CSpeakerLink::SetPortList(const std::vector<std::string>& ports) {
    std::lock_guard<std::mutex> g(g_portListLock);
    g_portList = ports;
}

void CSpeakerLink::SetAutoConnect(bool on) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_autoConnect == on)
            return;
        m_autoConnect = on;
        if (!on)
            m_disconnectWanted = true;
    }
    Wake();
}

bool CSpeakerLink::AutoConnect() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_autoConnect;
}

void CSpeakerLink::Connect() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_connectWanted = true;
        m_disconnectWanted = false;
    }
    Wake();
}

void CSpeakerLink::Disconnect() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_disconnectWanted = true;
        m_connectWanted = false;
    }
    Wake();
}

bool CSpeakerLink::IsConnected() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_connected;
}

std::string CSpeakerLink::PortName() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_portName;
}

uint32_t CSpeakerLink::KeyOf(const CPack& frame) {
    const uint8_t* d = frame.Data();
    const uint8_t cmd = d[3];
    const uint8_t sub = HasSubKey(cmd) && frame.Length() > 5 ? d[5] : 0;
    return (uint32_t(cmd) << 16) | (uint32_t(d[4]) << 8) | sub;
}

void CSpeakerLink::Push(const CPack& frame) {
    if (frame.Data() == nullptr)
        return;
    const uint32_t key = KeyOf(frame);
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Edits the speaker refused are older than this one: they go first.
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
        NotifyLocked();
    }
    Wake();
    emit EditPushed(QByteArray(reinterpret_cast<const char*>(frame.Data()), frame.Length()));
}

void CSpeakerLink::SendMode(const std::vector<CPack>& frames) {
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
        NotifyLocked();
    }
    Wake();
}

void CSpeakerLink::ClearEdits() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_queue.clear();
        m_stale.clear();
        m_batchLeft = 0;
        NotifyLocked();
    }
    Wake();
}

int CSpeakerLink::Pending() const {
    std::lock_guard<std::mutex> g(m_lock);
    return int(m_queue.size()) + (m_inFlight ? 1 : 0);
}

CSpeakerLink::SyncState CSpeakerLink::CurrentSyncState() const {
    std::lock_guard<std::mutex> g(m_lock);
    return SyncState(m_syncState);
}

int CSpeakerLink::LastModeSendAcked() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_lastModeSendAcked;
}

bool CSpeakerLink::WaitIdle(int timeoutMs) const {
    std::unique_lock<std::mutex> g(m_lock);
    return m_changed.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_queue.empty() && !m_inFlight; });
}

bool CSpeakerLink::StartDownload(const DownloadRequest& request) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_jobRunning)
            return false;
        m_jobRunning = true;
        m_cancel = false;
        m_wantedJob = JOB_DOWNLOAD;
        m_wantedDownload = request;
    }
    Wake();
    return true;
}

bool CSpeakerLink::StartRead(const std::vector<int>& modes) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_jobRunning)
            return false;
        m_jobRunning = true;
        m_cancel = false;
        m_wantedJob = JOB_READ;
        m_wantedRead = modes;
    }
    Wake();
    return true;
}

void CSpeakerLink::Cancel() {
    std::lock_guard<std::mutex> g(m_lock);
    if (m_jobRunning)
        m_cancel = true;
}

bool CSpeakerLink::JobRunning() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_jobRunning;
}

void CSpeakerLink::NotifyLocked() {
    m_changed.notify_all();
}

void CSpeakerLink::RequeueStaleLocked() {
    for (const Item& stale : m_stale) {
        bool queued = false;
        for (const Item& q : m_queue)
            queued = queued || q.key == stale.key;
        if (!queued)
            m_queue.push_back(stale);
    }
    m_stale.clear();
}

// ---------------------------------------------------------------------------------------------
// The scheduler: what the link does next. Runs on the link's thread whenever a request arrives,
// a timer fires or a job ends; a job in progress carries on by itself.

void CSpeakerLink::Schedule() {
    if (m_job != JOB_NONE)
        return;
    std::unique_lock<std::mutex> g(m_lock);
    if (m_stop)
        return;
    if (m_disconnectWanted) {
        m_disconnectWanted = false;
        g.unlock();
        m_idleTimer->stop();
        if (m_port != nullptr) {
            ClosePort();
            SetConnected(false, std::string());
        }
        g.lock();
    }
    if (m_wantedJob != JOB_NONE) {
        const Job job = m_wantedJob;
        m_wantedJob = JOB_NONE;
        g.unlock();
        m_idleTimer->stop();
        m_staleTimer->stop();
        if (job == JOB_DOWNLOAD)
            RunDownload();
        else
            RunRead();
        return;
    }
    if (!m_connected) {
        const bool search = m_connectWanted || (m_autoConnect && !m_idleTimer->isActive());
        m_connectWanted = false;
        g.unlock();
        Report();
        if (search) {
            m_job = JOB_SEARCH;
            Search([this](int result) {
                emit SearchFinished(result);
                if (result != LINK_OK && AutoConnect())
                    m_idleTimer->start(kSearchRetryMs);
                EndJob();
            });
        }
        return; // edits wait for the speaker
    }
    m_connectWanted = false;
    if (!m_queue.empty()) {
        g.unlock();
        m_idleTimer->stop();
        SendNextEdit();
        return;
    }
    const bool stale = !m_stale.empty();
    const bool autoConnect = m_autoConnect;
    g.unlock();
    if (stale && !m_staleTimer->isActive())
        m_staleTimer->start(kStaleRetryMs);
    if (autoConnect && !m_idleTimer->isActive())
        m_idleTimer->start(kHeartbeatMs);
    Report();
}

void CSpeakerLink::EndJob() {
    m_job = JOB_NONE;
    Report();
    Schedule();
}

void CSpeakerLink::Report() {
    int state, pending;
    {
        std::lock_guard<std::mutex> g(m_lock);
        pending = int(m_queue.size()) + (m_inFlight ? 1 : 0);
        if (!m_connected || !m_stale.empty())
            state = OUT_OF_STEP;
        else if (pending > 0 || m_needMode)
            state = SYNCING;
        else
            state = IN_STEP;
        m_syncState = state;
    }
    if (state == m_reportedState && pending == m_reportedPending)
        return;
    m_reportedState = state;
    m_reportedPending = pending;
    emit SyncChanged(state, pending);
}

void CSpeakerLink::SetConnected(bool on, const std::string& port) {
    bool changed;
    {
        std::lock_guard<std::mutex> g(m_lock);
        changed = m_connected != on;
        m_connected = on;
        m_portName = on ? port : std::string();
        if (on)
            m_needMode = true;
    }
    if (!changed)
        return;
    // The state that goes with the connection is reported first, so a receiver that reads it on
    // ConnectionChanged finds it current (SYNCING: the speaker wants the mode on show).
    Report();
    emit ConnectionChanged(on);
    if (on)
        emit ModeWanted();
}

void CSpeakerLink::MarkLost() {
    ClosePort();
    SetConnected(false, std::string());
}

// ---------------------------------------------------------------------------------------------
// The port and one exchange: write a frame, wait for the first complete frame that follows.

bool CSpeakerLink::OpenPort(const std::string& name) {
    ClosePort();
    // No parent: the port stays on this thread when the link goes back to its owner's.
    auto* port = new QSerialPort();
    port->setPortName(QString::fromStdString(name));
    port->setBaudRate(kBaud);
    port->setDataBits(QSerialPort::Data8);
    port->setParity(QSerialPort::NoParity);
    port->setStopBits(QSerialPort::OneStop);
    port->setFlowControl(QSerialPort::NoFlowControl);
    port->setReadBufferSize(CFrameReceiver::kBufferSize);
    if (!port->open(QIODevice::ReadWrite)) {
        delete port;
        return false;
    }
    m_port = port;
    connect(port, &QSerialPort::readyRead, this, &CSpeakerLink::OnBytes);
    connect(port, &QSerialPort::errorOccurred, this, [this, port](QSerialPort::SerialPortError e) {
        if (port == m_port && IsDeviceGone(e))
            OnPortFailed();
    });
    m_rx.ClearReceive();
    return true;
}

void CSpeakerLink::ClosePort() {
    if (m_port == nullptr)
        return;
    QSerialPort* port = m_port;
    m_port = nullptr;
    port->disconnect(this);
    port->close();
    // Deleted from this thread's event loop (or as the thread ends): ClosePort may run inside
    // one of the port's own signals.
    port->deleteLater();
}

void CSpeakerLink::OnPortFailed() {
    // A hung-up device stays readable: stop listening to it at once, and close it outside the
    // error signal's call stack.
    QSerialPort* failed = m_port;
    failed->disconnect(this);
    QTimer::singleShot(0, this, [this, failed] {
        ++m_wakeUps;
        if (m_port != failed)
            return;
        MarkLost();
        if (m_inExchange) {
            m_replyTimer->stop();
            FinishExchange(LINK_NOT_OPEN);
        } else if (m_job == JOB_NONE) {
            Schedule();
        }
    });
}

void CSpeakerLink::OnBytes() {
    ++m_wakeUps;
    if (m_port == nullptr)
        return;
    const QByteArray bytes = m_port->readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    for (int at = 0; at < bytes.size(); at += CFrameReceiver::kBufferSize)
        m_rx.ProcessChunk(data + at, std::min<int>(CFrameReceiver::kBufferSize, bytes.size() - at));
    if (!m_inExchange || !m_replyTimer->isActive() || !m_rx.HasReply())
        return;
    m_heardAny = true;
    std::memset(m_reply, 0, sizeof m_reply);
    m_rx.TakeReply(m_reply);
    const bool valid = ValidateReply(m_frame, m_reply) == 1;
    EndAttempt(valid && (!m_needAck || m_reply[5] == ACK_BYTE) ? LINK_OK : LINK_BAD_REPLY);
}

void CSpeakerLink::Exchange(const CPack& frame, int timeoutMs, bool needAck, Done then) {
    m_frame = frame;
    m_timeoutMs = timeoutMs;
    m_needAck = needAck;
    m_then = std::move(then);
    m_attempt = 0;
    m_heardAny = false;
    m_inExchange = true;
    if (m_port == nullptr) {
        FinishExchange(LINK_NOT_OPEN);
        return;
    }
    Attempt();
}

void CSpeakerLink::Attempt() {
    // Whatever arrived before this write answers no request that is still waiting.
    m_port->readAll();
    m_rx.ClearReceive();
    m_port->write(reinterpret_cast<const char*>(m_frame.Data()), m_frame.Length());
    m_port->flush();
    m_replyTimer->start(m_timeoutMs);
    if (m_job == JOB_READ && !m_readModes.empty()) {
        // A read may wait 16 s: the bar moves with every attempt.
        const double share = 100.0 / double(m_readModes.size());
        emit JobProgress(int(share * (double(m_readAt) + double(m_attempt) / kAttempts)));
    }
}

void CSpeakerLink::EndAttempt(int result) {
    if (!m_inExchange)
        return;
    m_replyTimer->stop();
    if (result == LINK_OK || ++m_attempt >= kAttempts || m_port == nullptr) {
        FinishExchange(m_port == nullptr && result != LINK_OK ? int(LINK_NOT_OPEN) : result);
        return;
    }
    Attempt();
}

void CSpeakerLink::FinishExchange(int result) {
    m_inExchange = false;
    Done then = std::move(m_then);
    m_then = nullptr;
    if (then)
        then(result, m_reply);
}

bool CSpeakerLink::Silent(int result) const {
    return result == LINK_NOT_OPEN || (result == LINK_TIMEOUT && !m_heardAny);
}

// ---------------------------------------------------------------------------------------------
// Search: every listed port in turn, opened and probed; the first that acknowledges stays open.

void CSpeakerLink::Search(std::function<void(int result)> then) {
    if (m_port != nullptr) {
        ClosePort();
        SetConnected(false, std::string());
    }
    m_searchPorts = AvailablePorts();
    m_searchAt = 0;
    m_searchResult = LINK_NO_PORT;
    m_searchThen = std::move(then);
    SearchNext();
}

void CSpeakerLink::EndSearch(int result) {
    if (result == LINK_TIMEOUT)
        emit SearchReport(SEARCH_NONE_ANSWERED, QString());
    else if (result == LINK_NO_PORT)
        emit SearchReport(SEARCH_NO_PORT, QString());
    auto then = std::move(m_searchThen);
    m_searchThen = nullptr;
    if (then)
        then(result);
}

void CSpeakerLink::SearchNext() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_stop)
            return;
        // Device > Disconnect, or a cancelled download, while searching: nothing more is opened.
        if ((m_disconnectWanted && m_job == JOB_SEARCH) || (m_cancel && m_job == JOB_DOWNLOAD)) {
            EndSearchLater();
            return;
        }
    }
    if (m_searchAt >= m_searchPorts.size()) {
        EndSearch(m_searchResult);
        return;
    }
    const std::string name = m_searchPorts[m_searchAt++];
    const QString shown = QString::fromStdString(name);
    emit SearchReport(SEARCH_TRYING, shown);
    if (!OpenPort(name)) {
        emit SearchReport(SEARCH_OPEN_FAILED, shown);
        QTimer::singleShot(kPortPauseMs, this, [this] {
            ++m_wakeUps;
            SearchNext();
        });
        return;
    }
    emit SearchReport(SEARCH_OPENED, shown);
    CPack probe;
    probe.BuildProbe();
    Exchange(probe, AckTimeout(probe), true, [this, name, shown](int result, const uint8_t*) {
        m_searchResult = result;
        if (result == LINK_OK) {
            emit SearchReport(SEARCH_FOUND, shown);
            SetConnected(true, name);
            EndSearch(LINK_OK);
            return;
        }
        emit SearchReport(SEARCH_NO_ANSWER, shown);
        ClosePort();
        QTimer::singleShot(kPortPauseMs, this, [this] {
            ++m_wakeUps;
            SearchNext();
        });
    });
}

void CSpeakerLink::EndSearchLater() {
    // Called with m_lock held: the end runs from the event loop. A search that was stopped
    // found nothing, and has no closing line to report.
    QTimer::singleShot(0, this, [this] { EndSearch(LINK_CANCELLED); });
}

// ---------------------------------------------------------------------------------------------
// Edits and the whole-mode send: one frame per exchange, latest value winning.

void CSpeakerLink::SendNextEdit() {
    Item item;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_queue.empty())
            return;
        item = m_queue.front();
        m_queue.pop_front();
        m_inFlight = true;
        m_inFlightBatch = item.batch;
        if (item.batch)
            --m_batchLeft;
    }
    m_job = JOB_EDIT;
    Report();
    SendEditCall(item, 0);
}

void CSpeakerLink::SendEditCall(const Item& item, int call) {
    Exchange(item.frame, AckTimeout(item.frame), true,
             [this, item, call](int result, const uint8_t*) {
                 if (result == LINK_OK) {
                     EditDone(item, true);
                     return;
                 }
                 if (Silent(result)) {
                     // The speaker is gone: the frame waits for the next one found (which gets the
                     // whole mode first).
                     EditLost(item);
                     return;
                 }
                 bool stop;
                 {
                     std::lock_guard<std::mutex> g(m_lock);
                     stop = m_stop || m_disconnectWanted || m_wantedJob != JOB_NONE;
                 }
                 if (call + 1 < kCallsPerFrame && !stop) {
                     SendEditCall(item, call + 1);
                     return;
                 }
                 EditDone(item, false);
             });
}

void CSpeakerLink::EditLost(const Item& item) {
    {
        std::lock_guard<std::mutex> g(m_lock);
        bool superseded = false;
        for (const Item& q : m_queue)
            superseded = superseded || q.key == item.key;
        if (!superseded) {
            Item back = item;
            back.batch = item.batch && m_inFlightBatch;
            if (back.batch)
                ++m_batchLeft;
            m_queue.push_front(back);
        }
        m_inFlight = false;
        m_inFlightBatch = false;
        NotifyLocked();
    }
    MarkLost();
    EndJob();
}

void CSpeakerLink::EditDone(const Item& item, bool acked) {
    int sent = -1;
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_inFlightBatch) {
            m_batchAcked += acked ? 1 : 0;
            if (m_batchLeft == 0) {
                m_lastModeSendAcked = m_batchAcked;
                m_needMode = false;
                sent = m_batchAcked;
            }
        }
        m_inFlight = false;
        m_inFlightBatch = false;
        if (!acked) {
            // Set aside, unless a newer frame of the parameter is already waiting, and offered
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
                Item aside = item;
                aside.batch = false;
                m_stale.push_back(aside);
            }
        }
        NotifyLocked();
    }
    if (sent >= 0)
        emit ModeSent(sent);
    EndJob();
}

// ---------------------------------------------------------------------------------------------
// Heartbeat: while connected and idle, once a second; no answer within a second is a lost
// speaker.

void CSpeakerLink::SendHeartbeat() {
    if (m_job != JOB_NONE || m_port == nullptr)
        return;
    m_job = JOB_HEARTBEAT;
    CPack heartbeat;
    heartbeat.BuildHeartbeat();
    m_frame = heartbeat;
    m_timeoutMs = kHeartbeatMs;
    m_needAck = false;
    m_then = [this](int result, const uint8_t*) {
        if (Silent(result))
            MarkLost();
        EndJob();
    };
    m_attempt = kAttempts - 1; // one attempt: the heartbeat is not repeated
    m_heardAny = false;
    m_inExchange = true;
    Attempt();
}

// ---------------------------------------------------------------------------------------------
// Production download: exclusive; searches first when not connected.

bool CSpeakerLink::Cancelled() const {
    std::lock_guard<std::mutex> g(m_lock);
    return m_cancel || m_stop;
}

void CSpeakerLink::RunDownload() {
    m_job = JOB_DOWNLOAD;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_download = m_wantedDownload;
    }
    m_outcome = DownloadOutcome();
    m_outcome.verified = m_download.verify;
    m_dlSelected = 0;
    for (bool s : m_download.selected)
        m_dlSelected += s ? 1 : 0;
    m_dlFinished = 0;
    m_dlMode = -1;
    m_dlStep = 0;
    auto begin = [this] {
        m_outcome.port = PortName();
        emit DownloadStarted();
        NextDownloadMode();
        DownloadNext();
    };
    if (IsConnected()) {
        begin();
        return;
    }
    Search([this, begin](int result) {
        emit SearchFinished(result);
        if (result != LINK_OK || Cancelled()) {
            m_outcome.code = Cancelled() ? int(LINK_CANCELLED) : int(LINK_BAD_REPLY);
            m_outcome.failedStep = DOWNLOAD_SEARCH_STEP;
            m_outcome.searchResult = result;
            EndDownload();
            return;
        }
        begin();
    });
}

void CSpeakerLink::NextDownloadMode() {
    int i = m_dlMode + 1;
    while (i < MODE_COUNT && !m_download.selected[i])
        ++i;
    m_dlMode = i < MODE_COUNT ? i : MODE_COUNT;
    m_dlStep = 0;
}

void CSpeakerLink::DownloadNext() {
    if (m_dlMode >= MODE_COUNT) {
        m_outcome.code = LINK_OK;
        EndDownload();
        return;
    }
    if (Cancelled()) {
        m_outcome.code = LINK_CANCELLED;
        EndDownload();
        return;
    }
    const int mode = m_dlMode;
    const int step = m_dlStep;
    if (step == 0)
        emit DownloadModeStarted(mode);
    const CPack frame = DownloadFrame(m_download.modes[mode], step, mode);
    Exchange(frame, AckTimeout(frame), true, [this, mode, step](int result, const uint8_t*) {
        if (result != LINK_OK) {
            m_outcome.code = result;
            m_outcome.failedMode = mode;
            m_outcome.failedStep = step;
            if (Silent(result))
                MarkLost();
            EndDownload();
            return;
        }
        const double perMode = 100.0 / m_dlSelected;
        const double perStep = perMode / double(DOWNLOAD_STEPS);
        emit JobProgress(int(m_dlFinished * perMode + step * perStep));
        emit DownloadStepDone(mode, step);
        if (step + 1 < DOWNLOAD_STEPS) {
            ++m_dlStep;
            DownloadNext();
        } else if (m_download.verify) {
            DownloadVerify(mode);
        } else {
            DownloadModeDone(mode);
        }
    });
}

void CSpeakerLink::DownloadVerify(int mode) {
    if (Cancelled()) {
        m_outcome.code = LINK_CANCELLED;
        EndDownload();
        return;
    }
    CPack request;
    request.BuildModeStore(MODE_READ, uint8_t(mode));
    Exchange(request, kBaseTimeoutMs + kQueryExtraMs, false,
             [this, mode](int result, const uint8_t* reply) {
                 CData stored;
                 if (result == LINK_OK &&
                     stored.ParseDeviceFrame(reply, CFrameReceiver::kBufferSize) != 1) {
                     m_outcome.undecodable = true;
                     result = LINK_BAD_REPLY;
                 }
                 if (result == LINK_OK) {
                     m_outcome.differences = CompareStoredMode(m_download.modes[mode], stored);
                     if (m_outcome.differences.empty()) {
                         emit DownloadVerified(mode);
                         DownloadModeDone(mode);
                         return;
                     }
                     result = LINK_BAD_REPLY;
                 }
                 m_outcome.code = result;
                 m_outcome.failedMode = mode;
                 m_outcome.failedStep = DOWNLOAD_VERIFY_STEP;
                 if (Silent(result))
                     MarkLost();
                 EndDownload();
             });
}

void CSpeakerLink::DownloadModeDone(int mode) {
    ++m_dlFinished;
    m_outcome.modesStored.push_back(mode);
    NextDownloadMode();
    DownloadNext();
}

void CSpeakerLink::EndDownload() {
    emit DownloadFinished(m_outcome);
    EndExclusiveJob();
}

void CSpeakerLink::EndExclusiveJob() {
    bool keep;
    bool stay;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_jobRunning = false;
        m_cancel = false;
        keep = m_autoConnect && m_connected;
        if (keep)
            m_needMode = true;
        stay = m_job == JOB_DOWNLOAD && m_download.stayConnected && m_connected &&
               m_outcome.code == LINK_OK;
    }
    if (stay && !keep) {
        // The unit's test goes on over the open port; its owner disconnects.
    } else if (keep) {
        // Whatever the job left in the speaker's working parameters, the window's mode goes back.
        emit ModeWanted();
    } else if (m_port != nullptr) {
        // A station's download ends with the port closed, ready for the next unit.
        ClosePort();
        SetConnected(false, std::string());
    }
    EndJob();
}

// ---------------------------------------------------------------------------------------------
// Read of stored modes (Upload): exclusive.

void CSpeakerLink::RunRead() {
    m_job = JOB_READ;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_readModes = m_wantedRead;
    }
    m_readAt = 0;
    ReadNext();
}

void CSpeakerLink::ReadNext() {
    if (Cancelled()) {
        emit ReadFinished(true);
        EndReadJob();
        return;
    }
    if (m_readAt >= m_readModes.size()) {
        emit ReadFinished(false);
        EndReadJob();
        return;
    }
    TakeDisconnect();
    const int index = m_readModes[m_readAt];
    CPack request;
    request.BuildModeStore(MODE_READ, uint8_t(index));
    Exchange(request, kBaseTimeoutMs + kQueryExtraMs, false,
             [this, index](int result, const uint8_t* reply) {
                 CData mode;
                 bool undecodable = false;
                 if (result == LINK_OK &&
                     mode.ParseDeviceFrame(reply, CFrameReceiver::kBufferSize) != 1) {
                     undecodable = true;
                     result = LINK_BAD_REPLY;
                 }
                 if (Silent(result) && m_port != nullptr)
                     MarkLost();
                 ++m_readAt;
                 emit ModeRead(index, result, undecodable, mode);
                 ReadNext();
             });
}

void CSpeakerLink::TakeDisconnect() {
    {
        std::lock_guard<std::mutex> g(m_lock);
        if (!m_disconnectWanted)
            return;
        m_disconnectWanted = false;
    }
    if (m_port != nullptr) {
        ClosePort();
        SetConnected(false, std::string());
    }
}

void CSpeakerLink::EndReadJob() {
    emit JobProgress(100);
    EndExclusiveJob();
}
