#pragma once

#include "download.h"
#include "linkresult.h"
#include "pack.h"

#include <atomic>
#include <cstdint>
#include <string>

// The device manager: the one serial transport of the program and the three ways of sending
// through it, plus port discovery. Every transfer takes g_transportBusy for its whole duration;
// a caller that finds it taken gets LINK_BUSY at once. Thread-safe.
class CDownloadManage {
public:
    static constexpr int kReplyBufferSize = CDownload::kBufferSize;

    CDownloadManage();

    // The live push: writes the frame without waiting. LINK_OK, or LINK_BUSY (frame dropped).
    int SendFrame(CPack frame);
    // Writes the frame and waits for its acknowledgement, up to three attempts of 300 ms
    // (1000 ms for command 0x0F). LINK_OK, LINK_BAD_REPLY, LINK_TIMEOUT, LINK_NOT_OPEN or
    // LINK_BUSY.
    int SendFrameAck(CPack frame);
    // Writes a request and returns the reply frame in reply (kReplyBufferSize bytes), up to three
    // attempts of 5300 ms. LINK_OK, LINK_BAD_REPLY, LINK_TIMEOUT, LINK_NOT_OPEN, LINK_NO_BUFFER or
    // LINK_BUSY. After LINK_BAD_REPLY the buffer holds the last invalid reply.
    int QueryFrame(CPack frame, uint8_t* reply);
    // Closes the port and releases the busy flag whatever its state.
    void Disconnect();

    // Tries every listed port in order and keeps the first one whose speaker acknowledges the
    // probe open. Logs each step to the attached log window.
    int ConnectDevice();
    int ProbeDevice();
    void Log(const std::string& text, uint32_t color);
    void SetLogWindow(ILogWindow* window);

    // 1 when reply (a kReplyBufferSize buffer) is a well-formed frame answering request: header,
    // checksum, command echoed, byte 4 = request address >> 4. 0 otherwise.
    static int ValidateReply(const CPack& request, const uint8_t* reply);

    CDownload& Transport() { return m_transport; }

private:
    bool TakeBusy();
    // Takes the busy flag and makes up to three attempts; a reply counts when it is valid and,
    // with needAck, acknowledges. reply is a kReplyBufferSize buffer.
    int Transfer(const CPack& frame, int timeoutMs, uint8_t* reply, bool needAck);
    // One attempt: clear, write, wait; returns the reply length, or -1 on time-out.
    int Exchange(const CPack& frame, int timeoutMs, uint8_t* reply);

    std::atomic<ILogWindow*> m_logWindow{nullptr};
    const int m_baseTimeout = 300;
    CDownload m_transport;
};
