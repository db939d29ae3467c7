#pragma once

#include <cstdint>

// Reassembles the bytes that arrive from the speaker into frames and captures the first complete
// frame after each ClearReceive as the reply. Pure byte handling: no port, no threads, no locks
// (the speaker link calls it from its own thread only).
class CFrameReceiver {
public:
    static constexpr int kBufferSize = 512;

    CFrameReceiver();

    // The reassembly of one chunk of received bytes. A chunk that starts with the header always
    // starts a new frame; a chunk that would bring a partial frame to kBufferSize bytes or more
    // empties the assembly and is dropped. Returns true when a frame completed in this chunk.
    bool ProcessChunk(const uint8_t* chunk, int n);
    // Forgets any partly assembled frame and the captured reply.
    void ClearReceive();
    bool HasReply() const { return m_replyReady; }
    // Copies the captured reply into buffer (kBufferSize bytes) and clears the ready flag;
    // returns the reply's length.
    int TakeReply(uint8_t* buffer);
    // True when a complete frame other than the probe's reply (command 0x10 with 2 in byte 4)
    // has arrived since the last call; clears the mark.
    bool TakeAlive();

private:
    bool SettleAssembly();
    void DropUntilHeader();

    uint8_t m_assembly[kBufferSize];
    int m_assemblyCount = 0;
    uint8_t m_reply[kBufferSize];
    int m_replyLength = 0;
    bool m_replyReady = false;
    bool m_alive = false;
};
