#include "download.h"

#include "linkresult.h"

#include <cstring>

CDownload::CDownload() {
    std::memset(m_assembly, 0, sizeof m_assembly);
    std::memset(m_reply, 0, sizeof m_reply);
    std::memset(m_scratch, 0, sizeof m_scratch);
    m_port.SetReadyHandler([this] { OnReadReady(); });
}

CDownload::~CDownload() {
    m_port.Close();
}

bool CDownload::OpenPort(const std::string& name) {
    m_port.Init(name, 9600, CSerialLayer::NoParity, 8, CSerialLayer::OneStop,
                CSerialLayer::NoFlowControl, kBufferSize);
    if (!m_port.Open() || !m_port.IsOpened())
        return false;
    std::lock_guard<std::mutex> g(m_nameLock);
    m_portName = name;
    return true;
}

void CDownload::Close() {
    {
        std::lock_guard<std::mutex> g(m_nameLock);
        m_portName.clear();
    }
    ClearReceive();
    m_port.Close();
}

bool CDownload::IsOpen() const {
    return m_port.IsOpened();
}

void CDownload::Write(const CPack& frame) {
    if (frame.Data() == nullptr)
        return;
    m_port.WriteData(frame.Data(), frame.Length());
}

void CDownload::ClearReceive() {
    std::lock_guard<std::mutex> g(m_receiveLock);
    uint8_t discard[kBufferSize];
    while (m_port.ReadAllData(discard, kBufferSize) > 0) {
    }
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLength = 0;
    m_replyReady = false;
}

bool CDownload::HasReply() const {
    std::lock_guard<std::mutex> g(m_receiveLock);
    return m_replyReady;
}

bool CDownload::WaitReply(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> g(m_receiveLock);
    return m_replyArrived.wait_until(g, deadline, [this] { return m_replyReady; });
}

int CDownload::TakeReply(uint8_t* buffer) {
    std::lock_guard<std::mutex> g(m_receiveLock);
    if (buffer != nullptr)
        std::memcpy(buffer, m_reply, size_t(m_replyLength));
    m_replyReady = false;
    return m_replyLength;
}

std::string CDownload::PortName() const {
    std::lock_guard<std::mutex> g(m_nameLock);
    return m_portName;
}

void CDownload::OnReadReady() {
    std::lock_guard<std::mutex> g(m_receiveLock);
    const int n = m_port.ReadAllData(m_scratch, kBufferSize);
    if (n <= 0)
        return;
    ProcessChunkLocked(m_scratch, n);
}

void CDownload::ProcessChunk(const uint8_t* chunk, int n) {
    std::lock_guard<std::mutex> g(m_receiveLock);
    if (chunk == nullptr || n <= 0)
        return;
    ProcessChunkLocked(chunk, n > kBufferSize ? kBufferSize : n);
}

void CDownload::ProcessChunkLocked(const uint8_t* chunk, int n) {
    // A frame completed earlier stays in the assembly until the next header replaces it; bytes
    // that follow it start a new frame instead of being appended to the finished one (at 9600
    // baud a reply often arrives one byte at a time).
    if (m_assemblyComplete) {
        m_assemblyCount = 0;
        m_assemblyComplete = false;
    }
    if (n >= 2 && chunk[0] == FRAME_HEADER && chunk[1] == FRAME_HEADER) {
        // A chunk that starts with the header always starts a new frame.
        std::memcpy(m_assembly, chunk, size_t(n));
        m_assemblyCount = n;
    } else if (m_assemblyCount + n < kBufferSize) {
        std::memcpy(m_assembly + m_assemblyCount, chunk, size_t(n));
        m_assemblyCount += n;
        DropUntilHeader();
    } else {
        m_assemblyCount = 0;
        return;
    }
    if (m_assemblyCount <= 3)
        return;
    const int L = int8_t(m_assembly[2]);
    if (m_assemblyCount == L + 4) {
        m_assemblyComplete = true;
        if (!m_replyReady) {
            std::memcpy(m_reply, m_assembly, size_t(m_assemblyCount));
            m_replyLength = m_assemblyCount;
            m_replyReady = true;
            m_replyArrived.notify_all();
        }
        const bool probeReply = m_assembly[3] == 0x10 && m_assembly[4] == 0x02;
        if (!probeReply)
            g_linkAlive.store(1);
    }
    if (m_assemblyCount > L + 4)
        m_assemblyCount = 0;
}

void CDownload::DropUntilHeader() {
    // Line noise between frames must not shift the next frame's bytes: the assembly always
    // begins with the header (or its first byte).
    int start = 0;
    while (start < m_assemblyCount) {
        if (m_assembly[start] == FRAME_HEADER &&
            (start + 1 == m_assemblyCount || m_assembly[start + 1] == FRAME_HEADER))
            break;
        ++start;
    }
    if (start > 0) {
        std::memmove(m_assembly, m_assembly + start, size_t(m_assemblyCount - start));
        m_assemblyCount -= start;
    }
}
