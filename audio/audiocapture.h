#pragma once

#include "audioresult.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

class QAudioSource;
class QIODevice;
class QMediaDevices;
class QTimer;

// Records from an audio input at 48 kHz into a ring of float samples with an absolute counter.
//
// The QAudioSource lives on the capture's own thread, which runs its event loop; the samples
// cross to the readers through a mutex and a condition variable. Sample index 0 is the first
// sample of the current Start; Written() counts every sample since, also those the ring has
// dropped, so an index keeps its meaning for the whole capture.
//
// Channel 0 is the measurement channel. When asked for, or when the device gives no mono, the
// stream is stereo and its second channel is kept as channel 1 (a loopback or timing
// reference); HasReference() tells.
//
// Errors stop the capture and are reported both as state (State, ErrorCode, ErrorText) and as
// the Failed signal: no such device, no usable format, the stream refused, the device gone
// (QAudioSource error, or the device left the server's list), no samples for AUDIO_STALL_MS
// (AUDIO_STALL_MS + AUDIO_START_GRACE_MS before the first).
//
// Start, Stop and the destructor belong to the owning thread; the readers (Written,
// WaitForSamples, Read, State, ...) may be called from any thread, a measurement worker blocking
// in WaitForSamples included. No call here may come from the capture's own thread.
class CAudioCapture : public QObject {
    Q_OBJECT

public:
    // ringSeconds: how much of the newest audio is kept (at least one second).
    explicit CAudioCapture(double ringSeconds = 60.0, QObject* parent = nullptr);
    ~CAudioCapture() override;

    // Starts recording from the input a user named (CAudioDevices::Find; empty = default),
    // restarting the counter at 0. False when there is no such device or no usable format (the
    // capture is then AUDIO_FAILED); otherwise the stream opens on the capture's thread and
    // Started or Failed follows.
    bool Start(const QString& deviceName, bool wantReference = false);
    // Closes the stream and waits until it is closed. The samples stay readable.
    void Stop();

    // Waits until the stream runs or has failed; true when it runs.
    bool WaitStarted(int timeoutMs);
    // Waits until sample `index` - 1 has arrived (Written() >= index); false when timeoutMs ran
    // out first or the capture stopped or failed before.
    bool WaitForSamples(int64_t index, int timeoutMs);

    // Samples recorded since Start.
    int64_t Written() const;
    // The oldest sample index still in the ring.
    int64_t Oldest() const;
    // Copies samples [from, to) of channel (0, or 1 with HasReference) into out; false, leaving
    // out untouched, when any of them is not in the ring (dropped, or not yet arrived).
    bool Read(int64_t from, int64_t to, std::vector<float>& out, int channel = 0) const;

    bool HasReference() const;
    // The stream's format on the server side (valid once started).
    QAudioFormat Format() const;
    QString DeviceId() const;
    int64_t Capacity() const { return m_capacity; }

    AudioState State() const;
    AudioError ErrorCode() const;
    QString ErrorText() const;

signals:
    // Emitted on the capture's thread; connect with a context object on the receiving thread.
    void Started();
    void Failed(int error, const QString& text);
    // New samples are in the ring (every few tens of milliseconds while running).
    void Recorded();

private:
    void Open(const QAudioDevice& device, const QAudioFormat& format);
    void Close();
    void OnData();
    void OnStateChanged();
    void OnDevicesChanged();
    void OnWatchdog();
    // Stops the stream with an error, once; the stream is closed later from the event loop,
    // never inside the signal that brought the error.
    void Fail(AudioError error, const QString& text);
    void FailNow(AudioError error, const QString& text);

    const int64_t m_capacity;
    QThread m_thread;
    QObject* m_context = nullptr; // lives on m_thread; every stream call runs through it

    // Touched on m_thread only.
    QAudioSource* m_source = nullptr;
    // Qt deletes the stream's device itself when the server connection fails.
    QPointer<QIODevice> m_io;
    QMediaDevices* m_devices = nullptr;
    QTimer* m_watchdog = nullptr;
    QByteArray m_pending;
    std::vector<float> m_decoded[2];
    int64_t m_lastDataMs = 0;
    bool m_gotData = false;
    int m_generation = 0;
    int m_ticks = 0;

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_cv;
    std::vector<float> m_ring[2];
    int64_t m_written = 0;
    bool m_reference = false;
    QAudioFormat m_format;
    QString m_deviceId;
    QString m_deviceName;
    AudioState m_state = AUDIO_IDLE;
    AudioError m_error = AUDIO_OK;
    QString m_errorText;
};
