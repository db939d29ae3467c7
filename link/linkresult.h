#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Result codes of the send operations and of port discovery.
enum LinkResult : int {
    LINK_OK = 1,
    LINK_BAD_REPLY = 0,
    LINK_NO_PORT = -1,
    LINK_TIMEOUT = -2,
    LINK_NOT_OPEN = -3,
    LINK_NO_BUFFER = -4,
    LINK_BUSY = -5,
};

// Set while one transfer owns the port; taken by compare-exchange 0 -> 1.
extern std::atomic<int> g_transportBusy;
// Set by every received frame except the probe reply; cleared and tested by the link monitor.
extern std::atomic<int> g_linkAlive;

// A colour as the log shows it: red in the low byte.
constexpr uint32_t Rgb(int r, int g, int b) {
    return uint32_t(r & 0xFF) | (uint32_t(g & 0xFF) << 8) | (uint32_t(b & 0xFF) << 16);
}
constexpr uint32_t LOG_BLACK = Rgb(0, 0, 0);
constexpr uint32_t LOG_BLUE = Rgb(0, 0, 255);
constexpr uint32_t LOG_GREEN = Rgb(0, 255, 0);
constexpr uint32_t LOG_RED = Rgb(255, 0, 0);

// Where discovery and the download worker write their log lines (the download dialog, or
// qel-cli's printer). AppendLog may be called from any thread; the implementation hands the
// line to its own thread if it needs to.
class ILogWindow {
public:
    virtual ~ILogWindow() = default;
    // text is UTF-8 and usually ends with "\n".
    virtual void AppendLog(const std::string& text, uint32_t color) = 0;
};
