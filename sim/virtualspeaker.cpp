#include "virtualspeaker.h"

#include "dump.h"
#include "qelfile.h"
#include "safefile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#ifdef __linux__
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#endif

namespace {

constexpr uint8_t kHeader = 0x5A;
constexpr int kMinL = 2;   // command and address, no payload
constexpr int kMaxL = 127; // a length byte of 0x80 or more is never a frame
constexpr uint8_t kAckByte = 0x55;
constexpr uint8_t kNakByte = 0xAA;
constexpr uint8_t kModeOpSave = 0x10;
constexpr uint8_t kModeOpRead = 0x20;

// Complement of the 8-bit sum of command, address and payload; frame[2] is L.
uint8_t FrameChecksum(const uint8_t* frame) {
    uint8_t sum = 0;
    for (int i = 3; i < 3 + frame[2]; ++i)
        sum = uint8_t(sum + frame[i]);
    return uint8_t(~sum);
}

// Completes a frame whose bytes run up to the end of its payload: sets L, appends the checksum.
std::vector<uint8_t> SealFrame(std::vector<uint8_t> f) {
    f[2] = uint8_t(f.size() - 3);
    f.push_back(FrameChecksum(f.data()));
    return f;
}

uint32_t U32At(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

float F32At(const uint8_t* p) {
    const uint32_t bits = U32At(p);
    float v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

std::string HexLine(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i)
            line += ' ';
        line += kDigits[bytes[i] >> 4];
        line += kDigits[bytes[i] & 0x0F];
    }
    line += '\n';
    return line;
}

} // namespace

CVirtualSpeaker::CVirtualSpeaker(const SpeakerOptions& options)
    : m_options(options), m_silent(options.silent), m_garble(options.garble), m_nak(options.nak),
      m_dieBudget(options.dieAfter < 0 ? -1 : options.dieAfter),
      m_unplugBudget(options.unplugAfter < 0 ? -1 : options.unplugAfter),
      m_failRead(options.failRead), m_badDump(options.badDump),
      m_corruptStore(options.corruptStore) {
    m_readDelayMs.store(options.readDelayMs);
    if (!options.modesFile.empty()) {
        const int r = LoadModesFile(options.modesFile, m_stored);
        if (r != QEL_LOAD_OK)
            m_loadError = "modes file " + options.modesFile + ": " +
                          (r == QEL_LOAD_CANNOT_OPEN ? "cannot be read" : QelLoadMessage(r));
    }
}

CVirtualSpeaker::~CVirtualSpeaker() {
    Stop();
    if (m_trace)
        std::fclose(m_trace);
}

bool CVirtualSpeaker::IsPlugged() const {
    return m_plugged.load();
}

std::string CVirtualSpeaker::DevicePath() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_devicePath;
}

std::vector<std::vector<uint8_t>> CVirtualSpeaker::ReceivedFrames() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return std::vector<std::vector<uint8_t>>(m_frames.begin(), m_frames.end());
}

int CVirtualSpeaker::FrameCount() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frameCount;
}

void CVirtualSpeaker::ClearFrames() {
    std::lock_guard<std::mutex> lock(m_lock);
    m_frames.clear();
    m_frameCount = 0;
}

bool CVirtualSpeaker::WaitForFrames(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_lock);
    return m_framesChanged.wait_for(lock, std::chrono::milliseconds(std::max(timeoutMs, 0)),
                                    [&] { return m_frameCount >= n; });
}

CData CVirtualSpeaker::Working() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_working;
}

void CVirtualSpeaker::SetWorking(const CData& data) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_working = data;
    }
    NotifyChange(SPEAKER_CHANGE_WORKING);
}

CData CVirtualSpeaker::Stored(int mode) const {
    std::lock_guard<std::mutex> lock(m_lock);
    return (mode >= 0 && mode < MODE_COUNT) ? m_stored[mode] : CData();
}

void CVirtualSpeaker::SetStored(int mode, const CData& data) {
    std::lock_guard<std::mutex> lock(m_lock);
    if (mode >= 0 && mode < MODE_COUNT)
        m_stored[mode] = data;
}

OscillatorState CVirtualSpeaker::Oscillator() const {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_osc;
}

void CVirtualSpeaker::SetChangeObserver(ChangeObserver observer) {
    std::lock_guard<std::mutex> lock(m_observerLock);
    m_observer = std::move(observer);
}

void CVirtualSpeaker::NotifyChange(unsigned changes) {
    if (changes == 0)
        return;
    std::lock_guard<std::mutex> lock(m_observerLock);
    if (m_observer)
        m_observer(changes);
}

void CVirtualSpeaker::SetSilent(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_silent = on;
}

void CVirtualSpeaker::SetGarble(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_garble = on;
}

void CVirtualSpeaker::SetNak(bool on) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_nak = on;
}

void CVirtualSpeaker::SetDieAfter(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_dieBudget = n < 0 ? -1 : n;
}

void CVirtualSpeaker::SetUnplugAfter(int n) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_unplugBudget = n < 0 ? -1 : n;
}

void CVirtualSpeaker::SetFailRead(int mode) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_failRead = mode;
}

void CVirtualSpeaker::SetBadDump(int mode) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_badDump = mode;
}

void CVirtualSpeaker::SetReadDelay(int ms) {
    m_readDelayMs.store(ms < 0 ? 0 : ms);
}

void CVirtualSpeaker::SetCorruptStore(int mode) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_corruptStore = mode;
}

// Appends a chunk read at readTime. The wire starts carrying the chunk when it was read (or
// when the line is free again), and each byte counts as received once it has been carried.
void CVirtualSpeaker::ReceiveBytes(const uint8_t* data, size_t n, Clock::time_point readTime) {
    const Clock::time_point start = std::max(readTime, m_rxLineFree);
    for (size_t k = 0; k < n; ++k) {
        m_rx.push_back(data[k]);
        m_rxArrival.push_back(start + kByteTime * int64_t(k + 1));
    }
    m_rxLineFree = start + kByteTime * int64_t(n);
}

// Takes the earliest intact frame out of the receive buffer, dropping everything before it.
// A header whose frame is still incomplete does not hide a complete frame behind it, so stray
// 0x5A bytes before a request cannot swallow it. Without an intact frame, bytes that can no
// longer begin one are dropped.
bool CVirtualSpeaker::ExtractFrame(std::vector<uint8_t>& frame, Clock::time_point& arrival) {
    const size_t size = m_rx.size();
    size_t keepFrom = size;
    for (size_t i = 0; i < size; ++i) {
        if (m_rx[i] != kHeader)
            continue;
        if (i + 1 >= size || (m_rx[i + 1] == kHeader && i + 2 >= size)) {
            keepFrom = std::min(keepFrom, i);
            break;
        }
        if (m_rx[i + 1] != kHeader)
            continue;
        const int len = m_rx[i + 2];
        if (len < kMinL || len > kMaxL)
            continue;
        const size_t total = size_t(len) + 4;
        if (i + total > size) {
            keepFrom = std::min(keepFrom, i);
            continue;
        }
        if (FrameChecksum(&m_rx[i]) != m_rx[i + total - 1])
            continue; // complete but damaged: not a frame start
        frame.assign(m_rx.begin() + long(i), m_rx.begin() + long(i + total));
        arrival = m_rxArrival[i + total - 1];
        m_rx.erase(m_rx.begin(), m_rx.begin() + long(i + total));
        m_rxArrival.erase(m_rxArrival.begin(), m_rxArrival.begin() + long(i + total));
        return true;
    }
    m_rx.erase(m_rx.begin(), m_rx.begin() + long(keepFrom));
    m_rxArrival.erase(m_rxArrival.begin(), m_rxArrival.begin() + long(keepFrom));
    return false;
}

std::vector<uint8_t> CVirtualSpeaker::HandleFrame(const std::vector<uint8_t>& frame,
                                                  bool& unplugNow, bool& unplugAfterReply) {
    std::vector<uint8_t> reply;
    unsigned changes = 0;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        changes = ApplyFrame(frame);
        m_frames.push_back(frame);
        if (m_frames.size() > kMaxKeptFrames)
            m_frames.pop_front();
        ++m_frameCount;

        if (m_unplugBudget == 0) {
            m_unplugBudget = -1;
            unplugNow = true;
        } else if (!m_silent && m_dieBudget != 0) {
            if (m_dieBudget > 0)
                --m_dieBudget;
            reply = BuildReply(frame);
            if (m_unplugBudget > 0 && --m_unplugBudget == 0) {
                m_unplugBudget = -1;
                unplugAfterReply = true;
            }
        }
    }
    m_framesChanged.notify_all();
    NotifyChange(changes);
    return reply;
}

// Applies a request to the working parameters, the stored modes or the oscillator. Frames with
// an unknown command, a channel or index out of range, a payload of the wrong size or a
// non-finite real change nothing (they are still acknowledged). Values are clamped as the
// parameter set clamps them; volume and delay, which it does not clamp, are clamped here.
// Called with m_lock held.
unsigned CVirtualSpeaker::ApplyFrame(const std::vector<uint8_t>& f) {
    const uint8_t cmd = f[3];
    const uint8_t addr = f[4];
    const uint8_t* p = f.data() + 5;
    const size_t n = size_t(f[2]) - 2; // payload bytes

    if (cmd >= 0x01 && cmd <= 0x0E) {
        if ((addr & 0xF0) != 0x10)
            return SPEAKER_CHANGE_WORKING;
        const int ch = addr & 0x0F;
        if (ch > CH_MAIN)
            return SPEAKER_CHANGE_WORKING;
        const bool isOut = ch == CH_HIGH || ch == CH_LOW;
        switch (cmd) {
        case 0x01: { // Main: volume in dB; High/Low: output gain in dB
            const float v = n == 4 ? F32At(p) : NAN;
            if (!std::isfinite(v))
                return SPEAKER_CHANGE_WORKING;
            if (ch == CH_MAIN)
                m_working.SetVolume(int32_t(std::lround(Clamp(ParamKind::VOLUME, v))));
            else
                m_working.SetGain(ch, v);
            return SPEAKER_CHANGE_WORKING;
        }
        case 0x02: { // delay in ms, Main only
            const float v = n == 4 ? F32At(p) : NAN;
            if (ch == CH_MAIN && std::isfinite(v))
                m_working.SetDelay(float(Clamp(ParamKind::DELAY, v)));
            return SPEAKER_CHANGE_WORKING;
        }
        case 0x03: // polarity switch: bit number, value
            if (n == 2 && (p[0] == FLAG_INVERT_HIGH || p[0] == FLAG_INVERT_LOW))
                m_working.SetFlag(p[0], p[1] ? 1 : 0);
            return SPEAKER_CHANGE_WORKING;
        case 0x04: { // whole EQ band: band, freq, boost, q
            if (n != 13 || p[0] >= BAND_COUNT)
                return SPEAKER_CHANGE_WORKING;
            const float boost = F32At(p + 5);
            const float q = F32At(p + 9);
            if (std::isfinite(boost) && std::isfinite(q))
                m_working.SetEqBand(ch, p[0], U32At(p + 1), boost, q);
            return SPEAKER_CHANGE_WORKING;
        }
        case 0x05:
        case 0x06:
        case 0x07: { // one EQ band field: band, value
            if (n != 5 || p[0] >= BAND_COUNT)
                return SPEAKER_CHANGE_WORKING;
            EqBand b = m_working.GetEqBand(ch, p[0]);
            if (cmd == 0x05) {
                b.freq = U32At(p + 1);
            } else {
                const float v = F32At(p + 1);
                if (!std::isfinite(v))
                    return SPEAKER_CHANGE_WORKING;
                (cmd == 0x06 ? b.boost : b.q) = v;
            }
            m_working.SetEqBand(ch, p[0], b.freq, b.boost, b.q);
            return SPEAKER_CHANGE_WORKING;
        }
        case 0x08: // crossover: filter, type code, freq
            if (isOut && n == 6 && p[0] <= 1)
                m_working.SetCrossover(ch, p[0], p[1], U32At(p + 2));
            return SPEAKER_CHANGE_WORKING;
        case 0x09: { // whole limiter: off, level, rmstc, hold, decay
            if (!isOut || n != 20)
                return SPEAKER_CHANGE_WORKING;
            LimiterParams l;
            l.off = U32At(p) ? 1 : 0;
            l.level = F32At(p + 4);
            l.rmstc = U32At(p + 8);
            l.hold = U32At(p + 12);
            l.decay = U32At(p + 16);
            if (std::isfinite(l.level))
                m_working.SetLimiter(ch, l);
            return SPEAKER_CHANGE_WORKING;
        }
        case 0x0A:
            if (isOut && n == 1)
                m_working.SetLimiterOff(ch, p[0] ? 1 : 0);
            return SPEAKER_CHANGE_WORKING;
        case 0x0B:
            if (isOut && n == 4 && std::isfinite(F32At(p)))
                m_working.SetLimiterLevel(ch, F32At(p));
            return SPEAKER_CHANGE_WORKING;
        case 0x0C:
            if (isOut && n == 4)
                m_working.SetLimiterRmstc(ch, U32At(p));
            return SPEAKER_CHANGE_WORKING;
        case 0x0D:
            if (isOut && n == 4)
                m_working.SetLimiterHold(ch, U32At(p));
            return SPEAKER_CHANGE_WORKING;
        case 0x0E:
            if (isOut && n == 4)
                m_working.SetLimiterDecay(ch, U32At(p));
            return SPEAKER_CHANGE_WORKING;
        }
        return SPEAKER_CHANGE_WORKING;
    }

    if (cmd == 0x0F && addr == kModeOpSave && n == 1 && p[0] < MODE_COUNT) {
        m_stored[p[0]] = m_working;
        if (p[0] == m_corruptStore) {
            const float g = m_working.GetGain(CH_HIGH);
            const bool roomBelow = g - 3.0f >= float(MinOf(ParamKind::GAIN));
            m_stored[p[0]].SetGain(CH_HIGH, roomBelow ? g - 3.0f : g + 3.0f);
        }
        return 0;
    }
    if (cmd == 0x11 && addr == 0x10 && n >= 1) {
        switch (p[0]) {
        case 1:
            if (n == 2)
                m_osc.switchValue = p[1];
            break;
        case 2:
            if (n == 5 && std::isfinite(F32At(p + 1)))
                m_osc.level = F32At(p + 1);
            break;
        case 3:
            if (n == 5)
                m_osc.frequency = int32_t(U32At(p + 1));
            break;
        case 4:
            if (n == 2)
                m_osc.waveform = p[1];
            break;
        }
        return SPEAKER_CHANGE_OSCILLATOR;
    }
    return 0;
}

// The answer to a valid request, with the faults applied. Called with m_lock held.
std::vector<uint8_t> CVirtualSpeaker::BuildReply(const std::vector<uint8_t>& f) const {
    const uint8_t cmd = f[3];
    const uint8_t addr = f[4];
    std::vector<uint8_t> reply;
    bool corrupt = m_garble;
    if (cmd == 0x0F && addr == kModeOpRead && f[2] == 3 && f[5] < MODE_COUNT) {
        const uint8_t mode = f[5];
        if (mode == m_badDump) {
            reply = SealFrame({kHeader, kHeader, 0, 0x0F, 0x02, mode});
        } else {
            reply = EncodeModeDump(m_stored[mode], mode);
            corrupt = corrupt || mode == m_failRead;
        }
    } else {
        // The tool compares byte 4 with its own address byte read as signed and shifted.
        const uint8_t echo = uint8_t(int8_t(addr) >> 4);
        reply = SealFrame({kHeader, kHeader, 0, cmd, echo, m_nak ? kNakByte : kAckByte});
    }
    if (corrupt)
        reply.back() = uint8_t(reply.back() ^ 0xFF);
    return reply;
}

#ifdef __linux__

namespace {

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

bool CVirtualSpeaker::Start(std::string* error) {
    std::lock_guard<std::mutex> control(m_controlLock);
    auto fail = [&](const std::string& text) {
        if (error)
            *error = text;
        return false;
    };
    if (m_plugged)
        return fail("the virtual speaker is already plugged in");
    if (m_thread.joinable())
        m_thread.join(); // ended by an unplug of its own

    if (!m_loadError.empty())
        return fail(m_loadError);
    if (!m_options.traceFile.empty() && !m_trace) {
        std::string why;
        m_trace = CreateLogFile(m_options.traceFile, &why);
        if (!m_trace)
            return fail("cannot create trace file " + m_options.traceFile + ": " + why);
    }

    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return fail(std::string("cannot open a pseudo-terminal: ") + std::strerror(errno));
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name)) {
        const int e = errno;
        CloseFd(master);
        return fail(std::string("cannot unlock the pseudo-terminal: ") + std::strerror(e));
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // Our own descriptor of the slave keeps the line up while clients come and go.
    int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const int e = errno;
        CloseFd(master);
        return fail(std::string("cannot open ") + name + ": " + std::strerror(e));
    }
    termios tio;
    if (tcgetattr(slave, &tio) == 0) {
        cfmakeraw(&tio);
        cfsetispeed(&tio, B9600);
        cfsetospeed(&tio, B9600);
        tio.c_cflag |= CLOCAL | CREAD;
        tcsetattr(slave, TCSANOW, &tio);
    }

    if (!m_options.link.empty()) {
        struct stat st;
        if (lstat(m_options.link.c_str(), &st) == 0) {
            if (!S_ISLNK(st.st_mode) || ::unlink(m_options.link.c_str()) != 0) {
                CloseFd(slave);
                CloseFd(master);
                return fail("cannot replace " + m_options.link + ": not a symbolic link");
            }
        }
        if (::symlink(name, m_options.link.c_str()) != 0) {
            const int e = errno;
            CloseFd(slave);
            CloseFd(master);
            return fail("cannot create link " + m_options.link + ": " + std::strerror(e));
        }
    }

    {
        std::lock_guard<std::mutex> port(m_portLock);
        m_master = master;
        m_slave = slave;
        m_linkTarget = m_options.link.empty() ? std::string() : std::string(name);
    }
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_devicePath = name;
    }
    m_rx.clear();
    m_rxArrival.clear();
    m_rxLineFree = m_txLineFree = Clock::now();
    m_stop = false;
    m_plugged = true;
    m_thread = std::thread(&CVirtualSpeaker::Serve, this);
    return true;
}

void CVirtualSpeaker::Stop() {
    std::lock_guard<std::mutex> control(m_controlLock);
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard<std::mutex> port(m_portLock);
    ClosePort();
    m_stop = false;
}

// Called with m_portLock held.
void CVirtualSpeaker::ClosePort() {
    if (!m_linkTarget.empty()) {
        // Remove the link only while it is still ours.
        char target[256] = {};
        const ssize_t len = ::readlink(m_options.link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, size_t(len)) == m_linkTarget)
            ::unlink(m_options.link.c_str());
        m_linkTarget.clear();
    }
    CloseFd(m_slave);
    CloseFd(m_master);
    m_plugged = false;
}

bool CVirtualSpeaker::SleepUntil(Clock::time_point deadline) const {
    // Sleeps in slices so that Stop() is honoured within a few milliseconds.
    constexpr auto kSlice = std::chrono::milliseconds(5);
    for (;;) {
        if (m_stop)
            return false;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return true;
        const Clock::time_point until = std::min(deadline, now + kSlice);
        const auto ns =
            std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
        timespec ts;
        ts.tv_sec = time_t(ns / 1000000000);
        ts.tv_nsec = long(ns % 1000000000);
        // steady_clock is CLOCK_MONOTONIC on Linux, so absolute deadlines do not drift.
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
    }
}

// Writes to the master; a client that stops reading cannot block the speaker: after a short
// wait for room the rest is dropped.
void CVirtualSpeaker::WriteBytes(const uint8_t* data, size_t n) {
    int waits = 0;
    while (n > 0 && !m_stop) {
        const ssize_t w = ::write(m_master, data, n);
        if (w > 0) {
            data += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR)
            continue;
        if (w < 0 && errno != EAGAIN)
            return;
        if (++waits > 10)
            return;
        pollfd pfd{m_master, POLLOUT, 0};
        ::poll(&pfd, 1, 20);
    }
}

bool CVirtualSpeaker::WriteReply(const std::vector<uint8_t>& reply, Clock::time_point start) {
    if (!m_options.pacing) {
        WriteBytes(reply.data(), reply.size());
        return !m_stop;
    }
    // Each byte is handed over when it would have been fully transmitted.
    for (size_t k = 0; k < reply.size(); ++k) {
        if (!SleepUntil(start + kByteTime * int64_t(k + 1)))
            return false;
        WriteBytes(&reply[k], 1);
    }
    m_txLineFree = start + kByteTime * int64_t(reply.size());
    return !m_stop;
}

// Gives the client up to half a second to read the last reply before the line goes down:
// bytes still queued when the master closes would be lost. The pseudo-terminal hands written
// bytes to the slave's queue asynchronously, so an empty queue right after the write proves
// nothing; the queue is watched only after a short settling time.
void CVirtualSpeaker::WaitDrained() {
    const Clock::time_point until = Clock::now() + std::chrono::milliseconds(500);
    SleepUntil(Clock::now() + std::chrono::milliseconds(20));
    while (!m_stop && Clock::now() < until) {
        int queued = 0;
        if (::ioctl(m_slave, FIONREAD, &queued) != 0 || queued <= 0)
            return;
        SleepUntil(Clock::now() + std::chrono::milliseconds(2));
    }
}

void CVirtualSpeaker::Serve() {
    uint8_t buf[512];
    std::vector<uint8_t> frame;
    Clock::time_point arrival;
    while (!m_stop) {
        pollfd pfd{m_master, POLLIN, 0};
        const int r = ::poll(&pfd, 1, 20);
        if (r > 0 && (pfd.revents & POLLIN)) {
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n > 0)
                ReceiveBytes(buf, size_t(n), Clock::now());
            else if (n < 0 && errno != EAGAIN && errno != EINTR)
                SleepUntil(Clock::now() + std::chrono::milliseconds(20));
        } else if (r > 0) {
            // Hang-up without data cannot happen while our slave descriptor is open; do not
            // spin if it does.
            SleepUntil(Clock::now() + std::chrono::milliseconds(20));
        }

        while (!m_stop && ExtractFrame(frame, arrival)) {
            if (m_options.pacing && !SleepUntil(arrival))
                return;
            // Traced before it is counted, so a frame seen by FrameCount() is in the file.
            if (m_trace) {
                std::fputs(HexLine(frame).c_str(), m_trace);
                std::fflush(m_trace);
            }
            bool unplugNow = false;
            bool unplugAfterReply = false;
            const std::vector<uint8_t> reply = HandleFrame(frame, unplugNow, unplugAfterReply);
            const int readDelay = m_readDelayMs.load();
            if (!reply.empty() && readDelay > 0 && frame[3] == 0x0F && frame[4] == kModeOpRead &&
                !SleepUntil(Clock::now() + std::chrono::milliseconds(readDelay)))
                return;
            if (!reply.empty()) {
                const Clock::time_point start =
                    m_options.pacing ? std::max(arrival, m_txLineFree) : Clock::now();
                if (!WriteReply(reply, start))
                    return;
            }
            if (unplugAfterReply)
                WaitDrained();
            if (unplugNow || unplugAfterReply) {
                std::lock_guard<std::mutex> port(m_portLock);
                ClosePort();
                return;
            }
        }
    }
}

#else // no POSIX pseudo-terminals

bool CVirtualSpeaker::Start(std::string* error) {
    if (error)
        *error = "the virtual speaker needs Linux pseudo-terminals";
    return false;
}

void CVirtualSpeaker::Stop() {}
void CVirtualSpeaker::ClosePort() {}
bool CVirtualSpeaker::SleepUntil(Clock::time_point) const {
    return false;
}
void CVirtualSpeaker::WriteBytes(const uint8_t*, size_t) {}
bool CVirtualSpeaker::WriteReply(const std::vector<uint8_t>&, Clock::time_point) {
    return false;
}
void CVirtualSpeaker::WaitDrained() {}
void CVirtualSpeaker::Serve() {}

#endif
