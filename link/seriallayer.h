#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <condition_variable>
#include <deque>
#include <thread>

#include <QByteArray>

class CSerialWorker;
class QAbstractEventDispatcher;

// Our serial port: one QSerialPort that lives on the layer's own thread and is created, opened,
// written, read and closed only there. Other threads hand it commands through a locked queue and
// wake the thread's event dispatcher; blocking calls wait on a condition variable. (Only standard
// synchronisation crosses threads, so ThreadSanitizer sees every hand-over.)
// Bytes that arrive are moved into a locked receive queue at once and the ready handler runs on
// the layer's thread as soon as one byte waits.
//
// A device that fails while open (unplugged adapter, closed pseudo-terminal, any read or write
// error) is closed from the layer's thread; later writes go nowhere and IsOpened() is false.
class CSerialLayer {
public:
    enum Parity { NoParity = 0 };
    enum StopBits { OneStop = 0 };
    enum FlowControl { NoFlowControl = 0 };

    CSerialLayer();
    ~CSerialLayer();
    CSerialLayer(const CSerialLayer&) = delete;
    CSerialLayer& operator=(const CSerialLayer&) = delete;

    // The ports to try, in a stable order: the system's serial ports sorted by name, or exactly the
    // list given to SetPortList (the program's --port options) in that order.
    static std::vector<std::string> AvailablePorts();
    // Replaces the system's list for the whole process; an empty list restores it.
    static void SetPortList(const std::vector<std::string>& ports);

    // Stores the settings that the next Open uses.
    void Init(const std::string& name, int baud, int parity, int dataBits, int stopBits,
              int flowControl, int readBufferSize);
    // Opens the port named by Init (closing any port open before). Blocks until done.
    bool Open();
    bool IsOpened() const { return m_open.load(); }
    // Closes the port and drops any bytes still queued. Blocks until done.
    void Close();

    // Moves up to max waiting bytes into buf; returns the number moved (0 when none wait).
    int ReadAllData(uint8_t* buf, int max);
    // Queues bytes for writing and returns at once.
    void WriteData(const uint8_t* data, int size);

    // Called on the layer's thread whenever bytes wait; set once, before the first Open.
    void SetReadyHandler(std::function<void()> handler);

    // Number of times the layer closed a port because the device failed (for diagnostics).
    int DeviceFailures() const { return m_failures.load(); }

private:
    friend class CSerialWorker;
    void Deliver(const QByteArray& bytes); // layer thread
    void DeviceFailed();                   // layer thread
    void ThreadMain();
    // Runs f on the layer's thread: Post returns at once, Call waits until f has run.
    void Post(std::function<void()> f);
    void Call(const std::function<void()>& f);
    bool OnLayerThread() const { return std::this_thread::get_id() == m_threadId; }

    std::thread m_thread;
    std::thread::id m_threadId;
    CSerialWorker* m_worker = nullptr; // layer thread only
    QAbstractEventDispatcher* m_dispatcher = nullptr;
    std::mutex m_commandLock;
    std::condition_variable m_commandDone;
    std::deque<std::function<void()>> m_commands;
    bool m_quit = false;
    bool m_started = false;
    std::function<void()> m_readyHandler;

    std::mutex m_rxLock;
    std::vector<uint8_t> m_rx;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_failures{0};

    std::mutex m_settingsLock;
    std::string m_name;
    int m_baud = 9600;
    int m_readBufferSize = 512;
};
