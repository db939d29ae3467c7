#pragma once

#include "acousticmodel.h"
#include "firrenderer.h"
#include "oscillatorrenderer.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CAudioCapture;
class CAudioPlayer;
class CVirtualSpeaker;

// Makes a virtual speaker audible: plays what it would sound like to a microphone on axis, in
// real time, to an audio output. The sound is the speaker's test oscillator plus, when a line
// input is given, what that audio input hears, both through the acoustic model of the
// speaker's working parameters (Main volume, Main EQ, each way's EQ, crossover, gain and
// polarity) and its two drivers, summed. The output is exactly the model's response at unit
// gain: a recording of the output device gives the model's level plus the oscillator's.
//
// The renderers follow the speaker as its frames arrive (its change observer): oscillator
// changes are handed over at once; a change of the working parameters rebuilds the chain on a
// worker thread of ours, so neither the serial server nor the audio thread waits for it.
//
// The line input reaches the output kLineLatency samples after it was recorded (plus the FIR's
// latency, CFirRenderer::Latency() + kDefaultFirBulkDelay samples, plus the Main delay). Input
// that is late for its turn is played as silence, and the line's latency grows by as much (up
// to kLineSlack of it); the audio thread never waits for the input.
//
// Start, Stop and the destructor belong to the thread that created the object (it needs no
// event loop of its own); the observers are called from the audio threads.
class CAcousticSpeaker {
public:
    // Observes speaker (which must outlive this object) through its change observer, which
    // this object takes for the whole of its life.
    CAcousticSpeaker(CVirtualSpeaker& speaker, const AcousticSetup& setup);
    ~CAcousticSpeaker(); // Stop(), then lets the speaker go
    CAcousticSpeaker(const CAcousticSpeaker&) = delete;
    CAcousticSpeaker& operator=(const CAcousticSpeaker&) = delete;

    // Starts playing to the output a user named (CAudioDevices::Find; empty = default) and,
    // when inputDevice is not empty, recording the line input from that input. Waits until
    // the streams run. False with the reason in *error when a device is missing or a stream
    // does not start; nothing plays then.
    bool Start(const QString& outputDevice, const QString& inputDevice, std::string* error);
    // Stops the streams. Idempotent.
    void Stop();

    // The audio server's id of the output played to, and of the line input ("" without one),
    // valid after a successful Start.
    QString OutputId() const;
    QString InputId() const;

    // Called once for each stream that fails while playing (the device gone, the server
    // stalled), with a text naming the device, from that stream's thread. The speaker's serial
    // side is not affected. Set it before Start.
    void SetErrorObserver(std::function<void(const std::string&)> observer);

    // Samples from the recording of a line input sample to its turn in the output, at the
    // start (a fifth of a second: input that comes late by less, as on a busy machine, leaves
    // no gap in the sound); and the most the latency may grow to absorb late input.
    static constexpr int64_t kLineLatency = 9600;
    static constexpr int64_t kLineSlack = 4 * kLineLatency;
    // The output's server buffer while a line input plays, in milliseconds.
    static constexpr int kLineOutputBufferMs = 250;

private:
    void Update(unsigned changes);
    void Worker();
    void Generate(float* out, int frames);
    void FeedLine();
    void FillLine(float* out, size_t count);
    void ReportError(const std::string& text);

    CVirtualSpeaker& m_speaker;
    const AcousticSetup m_setup;

    COscillatorRenderer m_oscillator;
    CFirRenderer m_lineFir;

    // The rebuilds of the chain, on m_worker.
    std::mutex m_workLock;
    std::condition_variable m_workWake;
    unsigned m_pendingChanges = 0;
    bool m_quit = false;
    std::thread m_worker;

    std::unique_ptr<CAudioPlayer> m_player;
    std::unique_ptr<CAudioCapture> m_capture;
    // True while a stream runs whose failure has not been reported yet.
    std::atomic<bool> m_outputLive{false};
    std::atomic<bool> m_inputLive{false};

    // The line input's way from the capture's ring to the audio thread: m_feeder copies the
    // newest samples into m_line (a ring indexed by the capture's sample counter) and then
    // publishes m_lineWritten; the audio thread reads behind it, never waiting.
    std::thread m_feeder;
    std::atomic<bool> m_feederStop{false};
    std::atomic<bool> m_lineOn{false};
    std::vector<float> m_line;
    std::atomic<int64_t> m_lineWritten{0};

    // Audio thread only.
    int64_t m_linePosition = -1; // capture index of the next line sample to play; -1 unsynced
    int64_t m_linePlayed = 0;    // one past the newest line sample played (never played twice)
    std::vector<float> m_lineIn;
    std::vector<float> m_lineOut;

    std::mutex m_errorLock;
    std::function<void(const std::string&)> m_errorObserver;
};
