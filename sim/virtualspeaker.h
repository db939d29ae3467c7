#pragma once

#include "data.h"
#include "paramtable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How a virtual speaker behaves. The fault options make it misbehave on purpose; each of them
// can also be changed while it runs through the setters of CVirtualSpeaker.
struct SpeakerOptions {
    // When not empty, a symbolic link at this path points to the device while it is plugged in.
    // An existing symbolic link there is replaced; any other existing file makes Start() fail.
    std::string link;
    // When not empty, the five stored modes are loaded from this parameter file (.qel) when
    // the speaker is constructed; otherwise they start with their defaults. A file that cannot
    // be loaded makes Start() fail.
    std::string modesFile;
    // When not empty, every valid frame received is appended to this file as one line of
    // upper-case hex bytes separated by spaces ("5A 5A 03 10 20 55 7A"), flushed per line.
    std::string traceFile;
    // true: requests and replies take their wire time at 9600 baud 8N1; false: answer at once.
    bool pacing = true;

    bool silent = false;  // answer nothing (frames are still recorded and applied)
    bool garble = false;  // replies carry a wrong checksum
    bool nak = false;     // acknowledgements carry 0xAA in byte 5 instead of 0x55
    int dieAfter = -1;    // >= 0: answer only this many valid frames, then nothing (frames are
                          // still recorded and applied); -1: off
    int unplugAfter = -1; // >= 0: after answering this many valid frames, unplug; -1: off
    int failRead = -1;    // mode 0..4 whose read gets a dump with a wrong checksum; -1: none
    int badDump = -1;     // mode 0..4 whose read gets a 7-byte 0x0F frame, not a dump; -1: none
    int readDelayMs = 0;  // a mode read is answered this many milliseconds late
    int corruptStore = -1; // mode 0..4 that stores the working parameters with High gain 3 dB
                           // off (3 dB lower, or higher where lower would clamp); -1: none
};

// The speaker's test oscillator as the last 0x11 frames set it.
struct OscillatorState {
    uint8_t switchValue = 1; // sub-command 1 as received: 0 = running, 1 = stopped
    float level = float(RangeOf(ParamKind::OSC_LEVEL).def);        // sub-command 2, dB
    int32_t frequency = int32_t(RangeOf(ParamKind::OSC_FREQ).def); // sub-command 3, Hz
    uint8_t waveform = 0; // sub-command 4: 0 = sine tone, 1 = white noise
};

// What a frame (or SetWorking) touched, as the change observer is told.
enum SpeakerChange : unsigned {
    SPEAKER_CHANGE_WORKING = 1u,    // the working parameters (commands 0x01 to 0x0E, SetWorking)
    SPEAKER_CHANGE_OSCILLATOR = 2u, // the oscillator (command 0x11)
};

// A loudspeaker on a pseudo-terminal that answers the serial protocol as the real one does.
//
// The device is the slave side of a pseudo-terminal in raw mode. The speaker keeps its own
// descriptor of the slave open, so a client may open and close the device any number of times.
// A server thread reassembles frames from the byte stream (garbage and frames with a wrong
// checksum are skipped), records each valid frame, applies it to the working parameters, the
// five stored modes or the oscillator, and answers: an acknowledgement 5A 5A 03 <cmd>
// <addr >> 4> 55 <checksum>, or the 120-byte mode dump for a mode read (0x0F, address 0x20).
//
// All public members are thread-safe. Linux only: elsewhere Start() fails.
class CVirtualSpeaker {
public:
    explicit CVirtualSpeaker(const SpeakerOptions& options = SpeakerOptions());
    ~CVirtualSpeaker(); // Stop()
    CVirtualSpeaker(const CVirtualSpeaker&) = delete;
    CVirtualSpeaker& operator=(const CVirtualSpeaker&) = delete;

    // Plugs the speaker in: opens a new pseudo-terminal, makes the link and starts serving.
    // May be called again after Stop() or an unplug; recorded frames, working parameters,
    // stored modes and oscillator state are kept. Returns false with a text in *error (when
    // given) if the device, the link, the trace file or the modes file cannot be set up, or if
    // the speaker is already plugged in.
    bool Start(std::string* error = nullptr);
    // Stops serving, closes the pseudo-terminal (the device disappears) and removes the link.
    // Idempotent; waits at most for the byte being written.
    void Stop();
    // Pulls the plug at once: same as Stop(). A client with the device open then reads EOF or
    // an error and its poll reports POLLHUP.
    void Unplug() { Stop(); }
    // True while the device exists.
    bool IsPlugged() const;

    // Path of the device's slave side, e.g. /dev/pts/7; the last one after an unplug, empty
    // before the first Start().
    std::string DevicePath() const;

    // Valid frames received, oldest first, each from its first 0x5A to its checksum. The list
    // keeps the newest kMaxKeptFrames frames; FrameCount() counts all since the last
    // ClearFrames().
    std::vector<std::vector<uint8_t>> ReceivedFrames() const;
    int FrameCount() const;
    void ClearFrames();
    // Waits until FrameCount() >= n or timeoutMs have passed; returns FrameCount() >= n.
    bool WaitForFrames(int n, int timeoutMs) const;

    // The working parameters, changed by commands 0x01 to 0x0E.
    CData Working() const;
    void SetWorking(const CData& data);
    // Stored mode 0..4 (a default set for any other index); MODE_SAVE copies the working
    // parameters into one, MODE_READ returns one as a dump.
    CData Stored(int mode) const;
    void SetStored(int mode, const CData& data); // ignored unless 0 <= mode <= 4
    OscillatorState Oscillator() const;

    // Called with a mask of SpeakerChange after a frame addressed to the working parameters or
    // the oscillator has been applied (on the server thread, before its reply is written), and
    // after SetWorking (on the caller's thread). It runs outside the speaker's lock, so it may
    // read Working() and Oscillator(); it must return quickly (the serial answer waits for it)
    // and must not call SetChangeObserver. Setting a new observer (or none) waits until a call
    // of the old one in progress has returned.
    using ChangeObserver = std::function<void(unsigned changes)>;
    void SetChangeObserver(ChangeObserver observer);

    // Faults, effective from the next frame.
    void SetSilent(bool on);
    void SetGarble(bool on);
    void SetNak(bool on);
    // Answer n more valid frames, then nothing; -1: answer for ever.
    void SetDieAfter(int n);
    // Unplug after answering n more valid frames (0: at the next valid frame); -1: never.
    void SetUnplugAfter(int n);
    // Mode 0..4 whose read gets a dump with a wrong checksum, or a 7-byte frame; -1: none.
    void SetFailRead(int mode);
    void SetBadDump(int mode);
    // Answers mode reads this many milliseconds late (0: at once).
    void SetReadDelay(int ms);
    // Mode 0..4 whose store keeps High gain 3 dB off what was sent; -1: none.
    void SetCorruptStore(int mode);

    static constexpr size_t kMaxKeptFrames = 65536;
    // One byte on the wire at 9600 baud, 8 data bits, no parity, 1 stop bit: 10 bits.
    static constexpr std::chrono::nanoseconds kByteTime{1041667};

private:
    using Clock = std::chrono::steady_clock;

    void Serve();
    void ReceiveBytes(const uint8_t* data, size_t n, Clock::time_point readTime);
    bool ExtractFrame(std::vector<uint8_t>& frame, Clock::time_point& arrival);
    // Records and applies the frame and returns the reply to send, empty when nothing is to be
    // answered. Sets unplugNow when the speaker unplugs instead of answering, unplugAfterReply
    // when it unplugs once the reply is out.
    std::vector<uint8_t> HandleFrame(const std::vector<uint8_t>& frame, bool& unplugNow,
                                     bool& unplugAfterReply);
    // Returns the SpeakerChange mask of what the frame was addressed to.
    unsigned ApplyFrame(const std::vector<uint8_t>& frame);
    void NotifyChange(unsigned changes);
    std::vector<uint8_t> BuildReply(const std::vector<uint8_t>& frame) const;
    bool SleepUntil(Clock::time_point deadline) const;
    bool WriteReply(const std::vector<uint8_t>& reply, Clock::time_point start);
    void WriteBytes(const uint8_t* data, size_t n);
    void WaitDrained();
    void ClosePort(); // closes both descriptors and removes the link; needs m_portLock

    const SpeakerOptions m_options;
    std::string m_loadError; // why the modes file could not be loaded; set by the constructor

    std::mutex m_controlLock; // serialises Start() and Stop(), guards m_thread
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_plugged{false};
    std::atomic<int> m_readDelayMs{0};

    mutable std::mutex m_lock; // guards the members from here to m_devicePath
    mutable std::condition_variable m_framesChanged;
    std::deque<std::vector<uint8_t>> m_frames;
    int m_frameCount = 0;
    CData m_working;
    CData m_stored[MODE_COUNT];
    OscillatorState m_osc;
    bool m_silent;
    bool m_garble;
    bool m_nak;
    int m_dieBudget;    // frames still to answer, -1 unlimited
    int m_unplugBudget; // frames to answer before unplugging, -1 never
    int m_failRead;
    int m_badDump;
    int m_corruptStore;
    std::string m_devicePath;

    std::mutex m_observerLock; // guards m_observer; held while it is called
    ChangeObserver m_observer;

    std::mutex m_portLock; // guards the descriptors and the link between Stop() and the thread
    int m_master = -1;
    int m_slave = -1;
    std::string m_linkTarget; // device the link points to; empty when there is no link of ours

    // Used by the server thread only (and by Start() before it runs).
    std::FILE* m_trace = nullptr;
    std::vector<uint8_t> m_rx;
    std::vector<Clock::time_point> m_rxArrival; // when each byte of m_rx was fully received
    Clock::time_point m_rxLineFree;             // end of the last byte received so far
    Clock::time_point m_txLineFree;             // end of the last byte sent so far
};
