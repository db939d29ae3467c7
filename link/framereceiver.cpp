#include "framereceiver.h"

#include "pack.h"

#include <cstring>

CFrameReceiver::CFrameReceiver() {
    std::memset(m_assembly, 0, sizeof m_assembly);
    std::memset(m_reply, 0, sizeof m_reply);
}

void CFrameReceiver::ClearReceive() {
    // A partial frame left from before belongs to no request that is still waiting; kept, it
    // would swallow the start of the next reply.
    m_assemblyCount = 0;
    std::memset(m_reply, 0, sizeof m_reply);
    m_replyLength = 0;
    m_replyReady = false;
}

int CFrameReceiver::TakeReply(uint8_t* buffer) {
    if (buffer != nullptr)
        std::memcpy(buffer, m_reply, size_t(m_replyLength));
    m_replyReady = false;
    return m_replyLength;
}

bool CFrameReceiver::TakeAlive() {
    const bool alive = m_alive;
    m_alive = false;
    return alive;
}

bool CFrameReceiver::ProcessChunk(const uint8_t* chunk, int n) {
    if (chunk == nullptr || n <= 0)
        return false;
    if (n > kBufferSize)
        n = kBufferSize;
    if (n >= 2 && chunk[0] == FRAME_HEADER && chunk[1] == FRAME_HEADER) {
        // A chunk that starts with the header always starts a new frame: whatever partial frame
        // was assembled before it lost bytes on the way.
        m_assemblyCount = 0;
    } else if (m_assemblyCount + n >= kBufferSize) {
        m_assemblyCount = 0;
        return false;
    }
    // Byte by byte, so that a frame completes on exactly its L + 4 bytes and whatever follows it
    // in the same read (a stray byte, the next frame) starts the next assembly.
    bool completed = false;
    for (int i = 0; i < n; ++i) {
        m_assembly[m_assemblyCount++] = chunk[i];
        completed = SettleAssembly() || completed;
    }
    return completed;
}

bool CFrameReceiver::SettleAssembly() {
    for (;;) {
        DropUntilHeader();
        if (m_assemblyCount < 3)
            return false;
        const int L = int8_t(m_assembly[2]);
        if (L < 2) {
            // No frame has fewer than a command and an address byte: this header was line noise.
            std::memmove(m_assembly, m_assembly + 1, size_t(m_assemblyCount - 1));
            --m_assemblyCount;
            continue;
        }
        if (m_assemblyCount < L + 4)
            return false;
        if (!m_replyReady) {
            std::memcpy(m_reply, m_assembly, size_t(m_assemblyCount));
            m_replyLength = m_assemblyCount;
            m_replyReady = true;
        }
        const bool probeReply = m_assembly[3] == 0x10 && m_assembly[4] == 0x02;
        if (!probeReply)
            m_alive = true;
        m_assemblyCount = 0;
        return true;
    }
}

void CFrameReceiver::DropUntilHeader() {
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
