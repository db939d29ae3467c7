#pragma once

#include "audioresult.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class QAudioSink;
class QMediaDevices;
class QTimer;
class CPlayFeed;

// The server-side buffers the player asks for, in milliseconds.
constexpr int AUDIO_GENERATOR_BUFFER_MS = 80;
constexpr int AUDIO_BUFFER_PLAY_MS = 250;

// Plays mono float samples at 48 kHz to an audio output (duplicated into every channel when the
// device wants stereo), at unit volume.
//
// Two ways to play: a fixed buffer (a sweep), reported Finished once its last sample has been
// handed to the server and a full server buffer of silence behind it, so it has been heard; or
// a generator called on the audio thread for every block, which plays until Stop (a signal
// rendered in real time). The server buffer holds about AUDIO_GENERATOR_BUFFER_MS for a
// generator, so that a change in what it renders is heard soon, and AUDIO_BUFFER_PLAY_MS for a
// fixed buffer, where only gaps matter, not the delay.
//
// The QAudioSink lives on the player's own thread. Errors stop the playback and are reported as
// state and as the Failed signal, as with CAudioCapture: no device, no usable format, the stream
// refused, the device gone, no block taken for AUDIO_STALL_MS.
//
// Play*, Stop and the destructor belong to the owning thread; State, WaitStarted, WaitFinished
// and the counters may be called from any thread, but none from the player's own thread (the
// generator included).
class CAudioPlayer : public QObject {
    Q_OBJECT

public:
    // Fills out[0..frames) with the next samples (full scale +-1.0).
    using Generator = std::function<void(float* out, int frames)>;

    explicit CAudioPlayer(QObject* parent = nullptr);
    ~CAudioPlayer() override;

    // Plays samples to the output a user named (CAudioDevices::Find; empty = default). False
    // when there is no such device or no usable format (the player is then AUDIO_FAILED);
    // otherwise the stream opens on the player's thread and Started or Failed follows, then
    // Finished.
    bool PlayBuffer(const QString& deviceName, std::vector<float> samples);
    // Plays what generator renders until Stop or an error, with about bufferMs in the server
    // (a longer buffer rides out a busy machine, a shorter one lets changes be heard sooner).
    bool PlayGenerator(const QString& deviceName, Generator generator,
                       int bufferMs = AUDIO_GENERATOR_BUFFER_MS);
    // Stops the stream and waits until it is closed.
    void Stop();

    // Waits until the stream runs or has failed; true when it runs (or has already finished).
    bool WaitStarted(int timeoutMs);
    // Waits until a fixed buffer has been played; false when timeoutMs ran out first or the
    // playback stopped or failed.
    bool WaitFinished(int timeoutMs);

    // Frames handed to the server since the start, silence after a buffer's end included.
    int64_t FramesRendered() const;
    QAudioFormat Format() const;
    QString DeviceId() const;

    AudioState State() const;
    AudioError ErrorCode() const;
    QString ErrorText() const;

signals:
    // Emitted on the player's thread.
    void Started();
    void Finished();
    void Failed(int error, const QString& text);

private:
    bool Begin(const QString& deviceName, std::shared_ptr<CPlayFeed> feed, int bufferMs);
    void Open(const QAudioDevice& device, const QAudioFormat& format,
              std::shared_ptr<CPlayFeed> feed, int bufferMs);
    void Close();
    void OnStateChanged();
    void OnDevicesChanged();
    void OnWatchdog();
    void Fail(AudioError error, const QString& text);
    void FailNow(AudioError error, const QString& text);

    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread; every stream call runs through it

    // Touched on m_thread only.
    QAudioSink* m_sink = nullptr;
    std::shared_ptr<CPlayFeed> m_feed;
    QMediaDevices* m_devices = nullptr;
    QTimer* m_watchdog = nullptr;
    int m_generation = 0;
    int m_ticks = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    QAudioFormat m_format;
    QString m_deviceId;
    AudioState m_state = AUDIO_IDLE;
    AudioError m_error = AUDIO_OK;
    QString m_errorText;
    std::shared_ptr<CPlayFeed> m_lastFeed; // for FramesRendered after the stream closed
};

