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
    {
        std::lock_guard<std::mutex> r(m_receiveLock);
        m_closed = false;
    }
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
    {
        // A sender still waiting for a reply gives up now instead of at its time-out.
        std::lock_guard<std::mutex> g(m_receiveLock);
        m_closed = true;
    }
    m_replyArrived.notify_all();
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
    // A partial frame left from before belongs to no request that is still waiting; kept, it
    // would swallow the start of the next reply.
    m_assemblyCount = 0;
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
    m_replyArrived.wait_until(g, deadline, [this] { return m_replyReady || m_closed; });
    return m_replyReady;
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
    if (n >= 2 && chunk[0] == FRAME_HEADER && chunk[1] == FRAME_HEADER) {
        // A chunk that starts with the header always starts a new frame: whatever partial frame
        // was assembled before it lost bytes on the way.
        m_assemblyCount = 0;
    } else if (m_assemblyCount + n >= kBufferSize) {
        m_assemblyCount = 0;
        return;
    }
    // Byte by byte, so that a frame completes on exactly its L + 4 bytes and whatever follows it
    // in the same read (a stray byte, the next frame) starts the next assembly.
    for (int i = 0; i < n; ++i) {
        m_assembly[m_assemblyCount++] = chunk[i];
        SettleAssembly();
    }
}

void CDownload::SettleAssembly() {
    for (;;) {
        DropUntilHeader();
        if (m_assemblyCount < 3)
            return;
        const int L = int8_t(m_assembly[2]);
        if (L < 2) {
            // No frame has fewer than a command and an address byte: this header was line noise.
            std::memmove(m_assembly, m_assembly + 1, size_t(m_assemblyCount - 1));
            --m_assemblyCount;
            continue;
        }
        if (m_assemblyCount < L + 4)
            return;
        if (!m_replyReady) {
            std::memcpy(m_reply, m_assembly, size_t(m_assemblyCount));
            m_replyLength = m_assemblyCount;
            m_replyReady = true;
            m_replyArrived.notify_all();
        }
        const bool probeReply = m_assembly[3] == 0x10 && m_assembly[4] == 0x02;
        if (!probeReply)
            g_linkAlive.store(1);
        m_assemblyCount = 0;
        return;
    }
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
