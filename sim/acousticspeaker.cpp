#include "acousticspeaker.h"

#include "audiocapture.h"
#include "audioplayer.h"
#include "virtualspeaker.h"

#include <algorithm>

namespace {

// The audio thread renders in blocks of at most this many samples (its scratch buffers).
constexpr size_t kBlock = 1024;
// The line ring: a power of two, far more than the latency and its slack.
constexpr size_t kLineRing = 131072;
constexpr int64_t kLineMask = int64_t(kLineRing) - 1;
// The feeder hands over at most this much at once: what lies further back is dropped, so that
// it never overwrites what the audio thread may still read.
constexpr int64_t kLineMaxChunk = int64_t(kLineRing) / 2;

constexpr int kStartTimeoutMs = 10000;

// The oscillator as the speaker plays it: frequency and level within what it takes.
OscillatorSound SettingsOf(const OscillatorState& state) {
    OscillatorSound s;
    s.running = state.switchValue == 0;
    s.levelDb = Clamp(ParamKind::OSC_LEVEL, double(state.level));
    s.frequencyHz = Clamp(ParamKind::OSC_FREQ, double(state.frequency));
    s.whiteNoise = state.waveform == 1;
    return s;
}

} // namespace

CAcousticSpeaker::CAcousticSpeaker(CVirtualSpeaker& speaker, const AcousticSetup& setup)
    : m_speaker(speaker), m_setup(setup), m_oscillator(double(AUDIO_RATE)),
      m_lineFir(kDefaultFirTaps), m_line(kLineRing, 0.0f), m_lineIn(kBlock), m_lineOut(kBlock) {
    // Observed first, then read: a frame that arrives in between is seen twice, never missed.
    m_speaker.SetChangeObserver([this](unsigned changes) { Update(changes); });
    m_oscillator.SetChain(m_speaker.Working(), m_setup);
    m_oscillator.SetOscillator(SettingsOf(m_speaker.Oscillator()));
    m_worker = std::thread(&CAcousticSpeaker::Worker, this);
}

CAcousticSpeaker::~CAcousticSpeaker() {
    Stop();
    m_speaker.SetChangeObserver(nullptr);
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        m_quit = true;
    }
    m_workWake.notify_all();
    m_worker.join();
    m_player.reset();
    m_capture.reset();
}

void CAcousticSpeaker::SetErrorObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    m_errorObserver = std::move(observer);
}

void CAcousticSpeaker::ReportError(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_errorLock);
    if (m_errorObserver)
        m_errorObserver(text);
}

// On the speaker's thread: only notes what changed; the worker does the rest.
void CAcousticSpeaker::Update(unsigned changes) {
    {
        std::lock_guard<std::mutex> lock(m_workLock);
        m_pendingChanges |= changes;
    }
    m_workWake.notify_one();
}

void CAcousticSpeaker::Worker() {
    for (;;) {
        unsigned changes = 0;
        {
            std::unique_lock<std::mutex> lock(m_workLock);
            m_workWake.wait(lock, [this] { return m_quit || m_pendingChanges != 0; });
            if (m_quit)
                return;
            changes = m_pendingChanges;
            m_pendingChanges = 0;
        }
        // The oscillator first: a tone's change must not wait for a rebuild of the chain.
        if (changes & SPEAKER_CHANGE_OSCILLATOR)
            m_oscillator.SetOscillator(SettingsOf(m_speaker.Oscillator()));
        if (changes & SPEAKER_CHANGE_WORKING) {
            const CData mode = m_speaker.Working();
            m_oscillator.SetChain(mode, m_setup);
            if (m_lineOn)
                m_lineFir.SetFir(SpeakerFir(mode, m_setup, double(AUDIO_RATE)));
        }
    }
}

bool CAcousticSpeaker::Start(const QString& outputDevice, const QString& inputDevice,
                             std::string* error) {
    Stop();
    const auto fail = [this, error](const QString& text) {
        Stop();
        if (error)
            *error = text.toStdString();
        return false;
    };
    // Failures while starting are Start's answer; the error observer hears of those that come
    // once a stream is live.
    if (!inputDevice.isEmpty()) {
        if (!m_capture) {
            m_capture = std::make_unique<CAudioCapture>(2.0);
            QObject::connect(m_capture.get(), &CAudioCapture::Failed,
                             [this](int, const QString& text) {
                                 if (m_inputLive.exchange(false))
                                     ReportError(text.toStdString());
                             });
        }
        if (!m_capture->Start(inputDevice) || !m_capture->WaitStarted(kStartTimeoutMs))
            return fail(m_capture->ErrorText().isEmpty()
                            ? "audio input '" + inputDevice + "' did not start"
                            : m_capture->ErrorText());
        // The first samples, before the line counts as live: a PulseAudio null sink that no
        // stream has asked for a short latency renders in blocks of up to two seconds, so the
        // monitor of an idle line may stay silent that long; once this stream's short periods
        // have reached the sink, the samples flow in them.
        if (!m_capture->WaitForSamples(1, AUDIO_START_GRACE_MS))
            return fail(m_capture->ErrorText().isEmpty()
                            ? "audio input '" + inputDevice + "' gave no samples"
                            : m_capture->ErrorText());
        m_inputLive = true;
        if (m_capture->State() != AUDIO_RUNNING && m_inputLive.exchange(false))
            return fail(m_capture->ErrorText());
        m_lineOn = true;
        Update(SPEAKER_CHANGE_WORKING); // builds the line's FIR
        m_feederStop = false;
        m_feeder = std::thread(&CAcousticSpeaker::FeedLine, this);
    }

    if (!m_player) {
        m_player = std::make_unique<CAudioPlayer>();
        QObject::connect(m_player.get(), &CAudioPlayer::Failed, [this](int, const QString& text) {
            if (m_outputLive.exchange(false))
                ReportError(text.toStdString());
        });
    }
    // With a line input the sound must not break up on a busy machine (a measurement's sweep
    // passes through it); the oscillator alone wants its steps heard soon.
    const int bufferMs = m_lineOn ? kLineOutputBufferMs : AUDIO_GENERATOR_BUFFER_MS;
    if (!m_player->PlayGenerator(
            outputDevice, [this](float* out, int frames) { Generate(out, frames); }, bufferMs) ||
        !m_player->WaitStarted(kStartTimeoutMs))
        return fail(m_player->ErrorText().isEmpty()
                        ? "audio output '" + outputDevice + "' did not start"
                        : m_player->ErrorText());
    m_outputLive = true;
    // A failure between WaitStarted and the line above was not reported by the signal.
    if (m_player->State() != AUDIO_RUNNING && m_outputLive.exchange(false))
        return fail(m_player->ErrorText());
    return true;
}

void CAcousticSpeaker::Stop() {
    m_outputLive = false;
    m_inputLive = false;
    if (m_player)
        m_player->Stop();
    // The generator no longer runs: the audio thread's state may be reset here.
    m_feederStop = true;
    if (m_feeder.joinable())
        m_feeder.join();
    if (m_capture)
        m_capture->Stop();
    m_lineOn = false;
    m_lineWritten = 0;
    m_linePosition = -1;
    m_linePlayed = 0;
    m_lineFir.Reset();
}

QString CAcousticSpeaker::OutputId() const {
    return m_player ? m_player->DeviceId() : QString();
}

QString CAcousticSpeaker::InputId() const {
    return m_capture && m_lineOn ? m_capture->DeviceId() : QString();
}

// On the player's audio thread.
void CAcousticSpeaker::Generate(float* out, int frames) {
    const bool line = m_lineOn;
    size_t done = 0;
    while (done < size_t(frames)) {
        const size_t n = std::min(size_t(frames) - done, kBlock);
        m_oscillator.Render(out + done, n);
        if (line) {
            FillLine(m_lineIn.data(), n);
            m_lineFir.Process(m_lineIn.data(), m_lineOut.data(), n);
            for (size_t i = 0; i < n; ++i)
                out[done + i] += m_lineOut[i];
        }
        done += n;
    }
}

// On the audio thread: the line samples whose turn has come, kLineLatency behind the newest
// input. Input that is late is played as silence and the line waits for it: the latency grows
// by as much as the input was late, so that a jittery input costs a gap once rather than at
// every chunk. A latency grown beyond kLineSlack (the input stalled, then came in a burst) is
// brought back to kLineLatency by skipping input.
void CAcousticSpeaker::FillLine(float* out, size_t count) {
    const int64_t written = m_lineWritten.load(std::memory_order_acquire);
    if (written == 0) {
        std::fill(out, out + count, 0.0f);
        return;
    }
    if (m_linePosition < 0 || written - m_linePosition > kLineSlack)
        m_linePosition = std::max(written - kLineLatency, m_linePlayed);
    const int64_t oldest = written - kLineMaxChunk;
    for (size_t i = 0; i < count; ++i) {
        if (m_linePosition < written) {
            out[i] = m_linePosition >= oldest ? m_line[size_t(m_linePosition & kLineMask)] : 0.0f;
            m_linePlayed = ++m_linePosition;
        } else {
            out[i] = 0.0f;
        }
    }
}

// On m_feeder: copies what the capture recorded into the line ring as it arrives.
void CAcousticSpeaker::FeedLine() {
    std::vector<float> block;
    block.reserve(size_t(kLineMaxChunk));
    int64_t next = 0;
    while (!m_feederStop) {
        if (!m_capture->WaitForSamples(next + 1, 50)) {
            const AudioState state = m_capture->State();
            if (state != AUDIO_RUNNING && state != AUDIO_STARTING)
                return; // stopped or failed: the failure has been reported
            continue;
        }
        const int64_t written = m_capture->Written();
        const int64_t from =
            std::max({next, written - kLineMaxChunk, m_capture->Oldest(), int64_t(0)});
        if (from < written && m_capture->Read(from, written, block)) {
            for (int64_t i = from; i < written; ++i)
                m_line[size_t(i & kLineMask)] = block[size_t(i - from)];
            m_lineWritten.store(written, std::memory_order_release);
        }
        next = written;
    }
}
