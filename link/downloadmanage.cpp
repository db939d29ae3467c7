/*
 * Sends frames over the one serial transport and searches the ports for the speaker. SendFrame,
 * SendFrameAck and QueryFrame claim g_transportBusy without waiting for it; the latter two go
 * through Transfer, which repeats Exchange until a reply is accepted or the attempts run out.
 * ConnectDevice probes through SendFrameAck, so a search competes for the same flag. Whoever
 * claims the flag must clear it on each way out.
 */
#include "downloadmanage.h"

#include "text.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

std::atomic<int> g_transportBusy{0};
std::atomic<int> g_linkAlive{0};

namespace {

constexpr int kAttempts = 3;
constexpr int kStoreExtraMs = 700;
constexpr int kQueryExtraMs = 5000;
constexpr int kPortPauseMs = 50;

// The translated text is itself the printf format, so a translation must keep its single %s. The
// result is cut at 511 bytes.
std::string Format(const CText& fmt, const std::string& arg) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt.Utf8().c_str(), arg.c_str());
    return buf;
}

} // namespace

CDownloadManage::CDownloadManage() = default;

// Tests and sets in one atomic step, so of two threads that find the flag 0 just one gets it.
bool CDownloadManage::TakeBusy() {
    int expected = 0;
    return g_transportBusy.compare_exchange_strong(expected, 1);
}

int CDownloadManage::SendFrame(CPack frame) {
    if (!TakeBusy())
        return LINK_BUSY;
    m_transport.Write(frame);
    g_transportBusy.store(0);
    return LINK_OK;
}

int CDownloadManage::Exchange(const CPack& frame, int timeoutMs, uint8_t* reply) {
    // A late answer to the previous attempt would otherwise be captured as the reply to this one.
    m_transport.ClearReceive();
    m_transport.Write(frame);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    if (!m_transport.WaitReply(deadline))
        return -1;
    // ValidateReply is not told the length; zeroing keeps it from reading bytes of an earlier,
    // longer reply.
    std::memset(reply, 0, kReplyBufferSize);
    return m_transport.TakeReply(reply);
}

int CDownloadManage::Transfer(const CPack& frame, int timeoutMs, uint8_t* reply, bool needAck) {
    if (!TakeBusy())
        return LINK_BUSY;
    if (!m_transport.IsOpen()) {
        g_transportBusy.store(0);
        return LINK_NOT_OPEN;
    }
    int result = LINK_TIMEOUT;
    // The last attempt decides the result: a bad reply followed by two time-outs gives
    // LINK_TIMEOUT.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (attempt > 0 && !m_transport.IsOpen()) {
            result = LINK_NOT_OPEN; // closed under this transfer by a Disconnect
            break;
        }
        if (Exchange(frame, timeoutMs, reply) < 0) {
            result = LINK_TIMEOUT;
            continue;
        }
        if (ValidateReply(frame, reply) && (!needAck || reply[5] == ACK_BYTE)) {
            result = LINK_OK;
            break;
        }
        result = LINK_BAD_REPLY;
    }
    g_transportBusy.store(0);
    return result;
}

int CDownloadManage::SendFrameAck(CPack frame) {
    const int extra = frame.Command() == 0x0F && frame.IsValid() ? kStoreExtraMs : 0;
    uint8_t reply[kReplyBufferSize];
    return Transfer(frame, m_baseTimeout + extra, reply, true);
}

int CDownloadManage::QueryFrame(CPack frame, uint8_t* reply) {
    if (reply == nullptr)
        return LINK_NO_BUFFER;
    return Transfer(frame, m_baseTimeout + kQueryExtraMs, reply, false);
}

void CDownloadManage::Disconnect() {
    // The busy flag belongs to whichever transfer took it; that transfer releases it when its
    // attempts end (they fail fast once the port is closed).
    m_transport.Close();
}

int CDownloadManage::ValidateReply(const CPack& request, const uint8_t* reply) {
    if (reply == nullptr || request.Data() == nullptr)
        return 0;
    if (reply[0] != FRAME_HEADER || reply[1] != FRAME_HEADER)
        return 0;
    // Read as signed: 0x80 and above turn negative and are refused, so the last index read, L + 3,
    // is at most 130.
    const int L = int8_t(reply[2]);
    if (L < 2) // a frame carries at least its command and address
        return 0;
    uint8_t sum = 0;
    // The sum covers command, address and data; the byte after them is its complement. With L = 3
    // and bytes 0x10, 0x02, 0x06 the sum is 0x18, so byte 6 must be 0xE7.
    for (int i = 3; i <= L + 2; ++i)
        sum = uint8_t(sum + reply[i]);
    if (uint8_t(~sum) != reply[L + 3])
        return 0;
    if (reply[3] != request.Command())
        return 0;
    // The address comes back shifted down: a request to 0x20 is answered with 0x02.
    if (int8_t(reply[4]) != (int8_t(request.Address()) >> 4))
        return 0;
    return 1;
}

int CDownloadManage::ProbeDevice() {
    CPack probe;
    probe.BuildProbe();
    return SendFrameAck(probe);
}

void CDownloadManage::Log(const std::string& text, uint32_t color) {
    // Loaded once, so the test and the call use the same pointer even if SetLogWindow changes it
    // in between.
    if (ILogWindow* w = m_logWindow.load())
        w->AppendLog(text, color);
}

void CDownloadManage::SetLogWindow(ILogWindow* window) {
    m_logWindow.store(window);
}

int CDownloadManage::ConnectDevice() {
    const std::vector<std::string> ports = CSerialLayer::AvailablePorts();
    // Stands until a port opens and is probed; a later port that fails to open keeps the last
    // probe's result.
    int result = LINK_NO_PORT;
    for (const std::string& name : ports) {
        Log(Format(QEL_TEXT("CDownloadManage", "尝试打开串口:%s.\n"), name), LOG_BLACK);
        if (m_transport.OpenPort(name)) {
            Log(Format(QEL_TEXT("CDownloadManage", "打开串口:%s成功,尝试连接.\n"), name),
                LOG_BLACK);
            result = ProbeDevice();
            if (result == LINK_OK) {
                Log(Format(QEL_TEXT("CDownloadManage", "串口:%s连接成功.\n"), name), LOG_GREEN);
                return result;
            }
            Log(Format(QEL_TEXT("CDownloadManage", "串口:%s连接失败.\n"), name), LOG_BLACK);
            m_transport.Close();
        } else {
            Log(Format(QEL_TEXT("CDownloadManage", "打开串口:%s失败.\n"), name), LOG_BLACK);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPortPauseMs));
    }
    // Other results, such as LINK_BAD_REPLY or LINK_BUSY, end the search without a closing line.
    if (result == LINK_TIMEOUT)
        Log(QEL_TEXT("CDownloadManage", "所有串口均不能正常连接,请检查.\n").Utf8(), LOG_RED);
    else if (result == LINK_NO_PORT)
        Log(QEL_TEXT("CDownloadManage", "没有发现可用的串口,请检查.\n").Utf8(), LOG_BLUE);
    return result;
}
