#include "seriallayer.h"

#include <QAbstractEventDispatcher>
#include <QEventLoop>
#include <QSerialPort>
#include <QSerialPortInfo>

#include <algorithm>
#include <cstring>

namespace {

std::mutex g_portListLock;
std::vector<std::string> g_portList;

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

// Lives on the layer's thread and owns the QSerialPort there.
class CSerialWorker : public QObject {
public:
    explicit CSerialWorker(CSerialLayer* layer) : m_layer(layer) {}

    bool Open(const QString& name, int baud, int readBufferSize) {
        CloseNow();
        m_port = new QSerialPort();
        m_port->setPortName(name);
        m_port->setBaudRate(baud);
        m_port->setDataBits(QSerialPort::Data8);
        m_port->setParity(QSerialPort::NoParity);
        m_port->setStopBits(QSerialPort::OneStop);
        m_port->setFlowControl(QSerialPort::NoFlowControl);
        m_port->setReadBufferSize(readBufferSize);
        connect(m_port, &QSerialPort::readyRead, this, &CSerialWorker::OnReadyRead);
        connect(m_port, &QSerialPort::errorOccurred, this, &CSerialWorker::OnError);
        // The port has no parent: it is deleted directly, never through the event queue.
        if (!m_port->open(QIODevice::ReadWrite)) {
            DeletePort();
            return false;
        }
        m_layer->m_open.store(true);
        return true;
    }

    void CloseNow() {
        if (m_port == nullptr)
            return;
        m_layer->m_open.store(false);
        m_port->close();
        DeletePort();
    }

    void Write(const QByteArray& bytes) {
        if (m_port == nullptr || !m_port->isOpen())
            return;
        m_port->write(bytes);
        m_port->flush();
    }

private:
    void DeletePort() {
        m_port->disconnect(this);
        delete m_port;
        m_port = nullptr;
    }

    void OnReadyRead() {
        if (m_port == nullptr)
            return;
        const QByteArray bytes = m_port->readAll();
        if (!bytes.isEmpty())
            m_layer->Deliver(bytes);
    }

    void OnError(QSerialPort::SerialPortError e) {
        if (m_port == nullptr || !IsDeviceGone(e) || !m_port->isOpen())
            return;
        // Stop the port from signalling again at once (a hung-up descriptor stays readable), then
        // close it outside this signal's call stack.
        m_layer->m_open.store(false);
        QSerialPort* failed = m_port;
        m_layer->Post([this, failed] {
            if (m_port == failed) {
                CloseNow();
                m_layer->DeviceFailed();
            }
        });
    }

    CSerialLayer* m_layer;
    QSerialPort* m_port = nullptr;
};

CSerialLayer::CSerialLayer() {
    m_thread = std::thread(&CSerialLayer::ThreadMain, this);
    std::unique_lock<std::mutex> g(m_commandLock);
    m_commandDone.wait(g, [this] { return m_started; });
}

CSerialLayer::~CSerialLayer() {
    Call([this] {
        delete m_worker;
        m_worker = nullptr;
    });
    {
        // Woken under the lock: the thread cannot see m_quit and tear its dispatcher down
        // before the wake-up has been delivered.
        std::lock_guard<std::mutex> g(m_commandLock);
        m_quit = true;
        m_dispatcher->wakeUp();
    }
    m_thread.join();
}

void CSerialLayer::ThreadMain() {
    // A local event loop gives this thread its event dispatcher; QSerialPort's notifiers run in it.
    QEventLoop loop;
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    m_worker = new CSerialWorker(this);
    {
        std::lock_guard<std::mutex> g(m_commandLock);
        m_threadId = std::this_thread::get_id();
        m_dispatcher = dispatcher;
        m_started = true;
    }
    m_commandDone.notify_all();
    for (;;) {
        std::deque<std::function<void()>> batch;
        {
            std::lock_guard<std::mutex> g(m_commandLock);
            if (m_quit)
                break;
            batch.swap(m_commands);
        }
        for (auto& f : batch)
            f();
        {
            std::lock_guard<std::mutex> g(m_commandLock);
            if (m_quit)
                break;
            if (!m_commands.empty())
                continue;
        }
        // A wake-up that arrives before this call is kept by the dispatcher, so no command waits.
        dispatcher->processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void CSerialLayer::Post(std::function<void()> f) {
    std::lock_guard<std::mutex> g(m_commandLock);
    m_commands.push_back(std::move(f));
    m_dispatcher->wakeUp();
}

void CSerialLayer::Call(const std::function<void()>& f) {
    if (OnLayerThread()) {
        f();
        return;
    }
    bool done = false;
    Post([&] {
        f();
        {
            std::lock_guard<std::mutex> g(m_commandLock);
            done = true;
        }
        m_commandDone.notify_all();
    });
    std::unique_lock<std::mutex> g(m_commandLock);
    m_commandDone.wait(g, [&] { return done; });
}

std::vector<std::string> CSerialLayer::AvailablePorts() {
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

void CSerialLayer::SetPortList(const std::vector<std::string>& ports) {
    std::lock_guard<std::mutex> g(g_portListLock);
    g_portList = ports;
}

void CSerialLayer::Init(const std::string& name, int baud, int /*parity*/, int /*dataBits*/,
                        int /*stopBits*/, int /*flowControl*/, int readBufferSize) {
    // The line is always 8N1 without flow control; only the name, speed and buffer vary.
    std::lock_guard<std::mutex> g(m_settingsLock);
    m_name = name;
    m_baud = baud;
    m_readBufferSize = readBufferSize;
}

bool CSerialLayer::Open() {
    std::string name;
    int baud, bufferSize;
    {
        std::lock_guard<std::mutex> g(m_settingsLock);
        name = m_name;
        baud = m_baud;
        bufferSize = m_readBufferSize;
    }
    {
        std::lock_guard<std::mutex> g(m_rxLock);
        m_rx.clear();
    }
    bool ok = false;
    // The port name becomes a QString on the layer's thread, so no Qt string is shared.
    Call([&] { ok = m_worker->Open(QString::fromStdString(name), baud, bufferSize); });
    return ok;
}

void CSerialLayer::Close() {
    Call([this] { m_worker->CloseNow(); });
    std::lock_guard<std::mutex> g(m_rxLock);
    m_rx.clear();
}

int CSerialLayer::ReadAllData(uint8_t* buf, int max) {
    if (buf == nullptr || max <= 0)
        return 0;
    std::lock_guard<std::mutex> g(m_rxLock);
    const int n = std::min<int>(max, int(m_rx.size()));
    if (n > 0) {
        std::memcpy(buf, m_rx.data(), size_t(n));
        m_rx.erase(m_rx.begin(), m_rx.begin() + n);
    }
    return n;
}

void CSerialLayer::WriteData(const uint8_t* data, int size) {
    if (data == nullptr || size <= 0 || !m_open.load())
        return;
    QByteArray bytes(reinterpret_cast<const char*>(data), size);
    Post([this, bytes = std::move(bytes)] { m_worker->Write(bytes); });
}

void CSerialLayer::SetReadyHandler(std::function<void()> handler) {
    m_readyHandler = std::move(handler);
}

void CSerialLayer::Deliver(const QByteArray& bytes) {
    {
        std::lock_guard<std::mutex> g(m_rxLock);
        m_rx.insert(m_rx.end(), bytes.begin(), bytes.end());
    }
    if (!m_readyHandler)
        return;
    // The handler takes at most a buffer's worth per call; call it until the queue is drained.
    for (;;) {
        size_t before;
        {
            std::lock_guard<std::mutex> g(m_rxLock);
            before = m_rx.size();
        }
        if (before == 0)
            return;
        m_readyHandler();
        std::lock_guard<std::mutex> g(m_rxLock);
        if (m_rx.size() >= before)
            return; // the handler took nothing; wait for the next arrival
    }
}

void CSerialLayer::DeviceFailed() {
    m_failures.fetch_add(1);
}
