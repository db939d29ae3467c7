#pragma once

#include "pack.h"
#include "seriallayer.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

// The port wrapper: opens and closes the one serial port, writes frames, and reassembles the
// bytes that arrive into frames on the serial layer's thread, capturing the first complete frame
// after each ClearReceive as the reply.
class CDownload {
public:
    static constexpr int kBufferSize = 512;

    CDownload();
    ~CDownload();
    CDownload(const CDownload&) = delete;
    CDownload& operator=(const CDownload&) = delete;

    // Opens name at 9600 8N1 without flow control. On success the name is kept; on failure the
    // name stays as it was.
    bool OpenPort(const std::string& name);
    // Forgets the name, clears the reply capture and closes the port.
    void Close();
    bool IsOpen() const;
    // Queues the frame's bytes for writing; an unbuilt frame writes nothing.
    void Write(const CPack& frame);
    // Discards every byte waiting in the port, any partly assembled frame and the reply capture.
    void ClearReceive();
    bool HasReply() const;
    // Waits until a reply is captured, the deadline passes or the port is closed; true when a
    // reply is ready. Woken by the receive path, so a reply is seen as soon as its last byte
    // arrives.
    bool WaitReply(std::chrono::steady_clock::time_point deadline);
    // Copies the captured reply into buffer (kBufferSize bytes) and clears the ready flag; returns
    // the reply's length.
    int TakeReply(uint8_t* buffer);
    std::string PortName() const;

    // The receive path: runs on the serial layer's thread whenever bytes wait.
    void OnReadReady();
    // The reassembly of one chunk of received bytes (OnReadReady's work after reading); public so
    // the reassembly can be exercised chunk by chunk without a port.
    void ProcessChunk(const uint8_t* chunk, int n);

private:
    void ProcessChunkLocked(const uint8_t* chunk, int n);
    void SettleAssembly();
    void DropUntilHeader();

    CSerialLayer m_port;

    mutable std::mutex m_receiveLock;
    std::condition_variable m_replyArrived;
    uint8_t m_assembly[kBufferSize];
    int m_assemblyCount = 0;
    uint8_t m_reply[kBufferSize];
    int m_replyLength = 0;
    bool m_replyReady = false;
    bool m_closed = false; // set by Close(), cleared by a successful OpenPort()
    uint8_t m_scratch[kBufferSize];

    mutable std::mutex m_nameLock;
    std::string m_portName;
};
