/*
 * Records an audio input into a ring of float samples that other threads read by absolute sample
 * index. The Qt audio objects live on a thread of their own, where Open, Close and the handlers
 * run; Start and Stop reach them by calls queued to m_context. OnData decodes each chunk, writes
 * it to the ring and wakes the readers waiting on m_cv. State, error, format, ring and m_written
 * are shared under m_mutex. A failure ends the recording until the next Start.
 */
#include "audiocapture.h"

#include "audiodevices.h"
#include "samplecodec.h"

#include <QAudioSource>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

// The steady clock, so that setting the system time neither triggers nor delays the watchdog.
int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The ring holds at least one second: 0.2 asked for becomes 1.0, and 10.0 gives ten times
// AUDIO_RATE samples per channel.
CAudioCapture::CAudioCapture(double ringSeconds, QObject* parent)
    : QObject(parent), m_capacity(int64_t(std::max(1.0, ringSeconds) * AUDIO_RATE)) {
    m_thread.setObjectName("qel-audio-in");
    // No parent, since an object with a parent cannot be moved to another thread. It is deleted
    // when the thread finishes.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

CAudioCapture::~CAudioCapture() {
    // Stop needs the thread's event loop to run Close, so it must come before quit. The wait is
    // needed because a QThread must not be destroyed while running.
    Stop();
    m_thread.quit();
    m_thread.wait();
}

bool CAudioCapture::Start(const QString& deviceName, bool wantReference) {
    // With the old stream closed, no handler writes to the ring while it is set up anew.
    Stop();
    QString error;
    const QAudioDevice device = CAudioDevices::Find(CAudioDevices::INPUT, deviceName, &error);
    QAudioFormat format;
    if (!device.isNull()) {
        format = ChooseAudioFormat(device, wantReference ? 2 : 1);
        if (!format.isValid())
            error = AudioText(QEL_MESSAGE("Audio", "audio input '%1' takes no 48000 Hz stream of "
                                                   "float, 32-bit or 16-bit samples"),
                              {QString::fromUtf8(device.id())});
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sample indexes start at 0 again with each Start; those a reader kept from an earlier
        // recording mean nothing now.
        m_written = 0;
        m_ring[0].assign(size_t(m_capacity), 0.0f);
        m_ring[1].clear();
        // Goes by the format chosen, not by wantReference: a device opened with two channels has
        // its second one recorded too.
        m_reference = format.isValid() && format.channelCount() >= 2;
        if (m_reference)
            m_ring[1].assign(size_t(m_capacity), 0.0f);
        m_format = format;
        m_deviceId = QString::fromUtf8(device.id());
        m_deviceName = deviceName;
        m_error = AUDIO_OK;
        m_errorText.clear();
        m_state = error.isEmpty() ? AUDIO_STARTING : AUDIO_FAILED;
        if (!error.isEmpty()) {
            m_error = device.isNull() ? AUDIO_NO_DEVICE : AUDIO_NO_FORMAT;
            m_errorText = error;
        }
    }
    m_cv.notify_all();
    if (!error.isEmpty()) {
        // This Failed is emitted on the caller's thread before Start returns; the later ones come
        // from the capture thread.
        emit Failed(ErrorCode(), error);
        return false;
    }
    // True means only that opening is under way; WaitStarted or the Started signal tells whether
    // it worked.
    QMetaObject::invokeMethod(m_context, [this, device, format] { Open(device, format); });
    return true;
}

// Blocks until Close has run, so no handler is active on return; an Open queued earlier runs first
// and is closed as well. Calling this from the capture thread would deadlock. A failed state and
// its text are kept for the caller to read.
void CAudioCapture::Stop() {
    QMetaObject::invokeMethod(
        m_context, [this] { Close(); }, Qt::BlockingQueuedConnection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == AUDIO_STARTING || m_state == AUDIO_RUNNING)
            m_state = AUDIO_IDLE;
    }
    m_cv.notify_all();
}

void CAudioCapture::Open(const QAudioDevice& device, const QAudioFormat& format) {
    Close();
    const int generation = ++m_generation;
    m_source = new QAudioSource(device, format);
    m_source->setVolume(1.0);
    // Small periods: a reader waiting for samples hears of them soon (a measurement steps a
    // tone every few tens of milliseconds); the server keeps what the reader has not taken yet.
    m_source->setBufferSize(format.bytesForDuration(20000));
    connect(m_source, &QAudioSource::stateChanged, m_context, [this] { OnStateChanged(); });
    m_io = m_source->start();
    if (m_io == nullptr || m_source->error() != QAudio::NoError) {
        FailNow(
            AUDIO_OPEN_FAILED,
            AudioText(QEL_MESSAGE("Audio", "audio input '%1' could not be opened"),
                      {QString::fromUtf8(device.id())}));
        return;
    }
    connect(m_io, &QIODevice::readyRead, m_context, [this] { OnData(); });
    m_devices = new QMediaDevices;
    connect(m_devices, &QMediaDevices::audioInputsChanged, m_context,
            [this] { OnDevicesChanged(); });
    // The watchdog's allowance counts from here, the longer one as long as m_gotData is false.
    m_lastDataMs = NowMs();
    m_gotData = false;
    m_watchdog = new QTimer;
    m_watchdog->setInterval(100);
    connect(m_watchdog, &QTimer::timeout, m_context, [this] { OnWatchdog(); });
    m_watchdog->start();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A failure reported during opening has already changed the state and must not be
        // overwritten with AUDIO_RUNNING.
        if (m_state != AUDIO_STARTING || generation != m_generation)
            return;
        m_state = AUDIO_RUNNING;
    }
    m_cv.notify_all();
    emit Started();
}

void CAudioCapture::Close() {
    // A new generation makes a Close still queued by Fail do nothing once it runs.
    ++m_generation;
    delete m_watchdog;
    m_watchdog = nullptr;
    delete m_devices;
    m_devices = nullptr;
    if (m_source != nullptr) {
        // The source owns m_io.
        m_source->disconnect(m_context);
        if (m_io != nullptr)
            m_io->disconnect(m_context);
        m_source->stop();
        delete m_source;
    }
    m_source = nullptr;
    m_io = nullptr;
    // A partial frame of the old stream would shift every sample of the next one.
    m_pending.clear();
}

void CAudioCapture::OnData() {
    if (m_io == nullptr)
        return;
    m_pending += m_io->readAll();
    QAudioFormat format;
    bool reference;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        format = m_format;
        reference = m_reference;
    }
    const int bytesPerFrame = format.bytesPerFrame();
    // Only whole frames are decoded; the rest waits for the next chunk. At 4 bytes a frame, 1026
    // bytes give 256 frames and leave 2 bytes.
    const size_t frames = size_t(m_pending.size() / bytesPerFrame);
    if (frames == 0)
        return;
    m_lastDataMs = NowMs();
    m_gotData = true;
    const int channels = reference ? 2 : 1;
    for (int c = 0; c < channels; ++c) {
        m_decoded[c].resize(frames);
        // Decoded outside the lock, so that readers are not held up meanwhile.
        DecodeChannel(format, m_pending.constData(), frames, c, m_decoded[c].data());
    }
    m_pending.remove(0, qsizetype(frames) * bytesPerFrame);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != AUDIO_RUNNING)
            return;
        const size_t capacity = size_t(m_capacity);
        // Only the newest `capacity` samples of a chunk can survive in the ring.
        const size_t skip = frames > capacity ? frames - capacity : 0;
        // Sample i always lies at i % m_capacity. With a capacity of 480000 and 479900 written, a
        // chunk of 300 fills the last 100 places and then 0 to 199.
        size_t at = size_t((m_written + int64_t(skip)) % m_capacity);
        for (int c = 0; c < channels; ++c) {
            size_t pos = at;
            for (size_t i = skip; i < frames; ++i) {
                m_ring[c][pos] = m_decoded[c][i];
                if (++pos == capacity)
                    pos = 0;
            }
        }
        // Samples skipped above count too, or the indexes would no longer match their places in
        // the ring.
        m_written += int64_t(frames);
    }
    m_cv.notify_all();
    emit Recorded();
}

void CAudioCapture::OnStateChanged() {
    if (m_source == nullptr)
        return;
    const QAudio::Error error = m_source->error();
    // A stop without an error is not a loss and is passed over.
    if (m_source->state() == QAudio::StoppedState && error != QAudio::NoError)
        Fail(AUDIO_DEVICE_LOST,
             AudioText(QEL_MESSAGE("Audio", "audio input '%1' has gone (stream error %2)"),
                       {DeviceId(), QString::number(int(error))}));
}

void CAudioCapture::OnDevicesChanged() {
    const QString id = DeviceId();
    for (const QAudioDevice& d : QMediaDevices::audioInputs())
        if (QString::fromUtf8(d.id()) == id)
            return;
    Fail(AUDIO_DEVICE_LOST, AudioText(QEL_MESSAGE("Audio", "audio input '%1' has gone"), {id}));
}

void CAudioCapture::OnWatchdog() {
    // Qt 6.4 does not always tell a QMediaDevices on this thread that the list changed, and
    // PulseAudio moves the stream of a removed source to another one without a word: look at
    // the list now and then.
    if (++m_ticks % 5 == 0)
        OnDevicesChanged();
    if (m_source == nullptr)
        return;
    const int bound = m_gotData ? AUDIO_STALL_MS : AUDIO_STALL_MS + AUDIO_START_GRACE_MS;
    if (NowMs() - m_lastDataMs > bound)
        Fail(AUDIO_STALLED, AudioText(QEL_MESSAGE("Audio", "no audio from input '%1' for %2 ms; "
                                                           "the audio server stalled or went away"),
                                      {DeviceId(), QString::number(bound)}));
}

void CAudioCapture::Fail(AudioError error, const QString& text) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only the first failure counts; one loss may be noticed by the stream, the device list
        // and the watchdog.
        if (m_state != AUDIO_RUNNING && m_state != AUDIO_STARTING)
            return;
        m_state = AUDIO_FAILED;
        m_error = error;
        m_errorText = text;
    }
    m_cv.notify_all();
    if (m_watchdog != nullptr)
        m_watchdog->stop();
    const int generation = m_generation;
    // Fail may be running inside a signal of the very object Close deletes, so closing is queued.
    // A reopening in between changes the generation and keeps its new stream.
    QMetaObject::invokeMethod(
        m_context,
        [this, generation] {
            if (generation == m_generation)
                Close();
        },
        Qt::QueuedConnection);
    emit Failed(error, text);
}

// For a failed opening, called from Open itself and not from a signal of the source, so Close can
// run at once.
void CAudioCapture::FailNow(AudioError error, const QString& text) {
    Close();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_state = AUDIO_FAILED;
        m_error = error;
        m_errorText = text;
    }
    m_cv.notify_all();
    emit Failed(error, text);
}

bool CAudioCapture::WaitStarted(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [this] { return m_state != AUDIO_STARTING; });
    return m_state == AUDIO_RUNNING;
}

// index is a count: it is reached once samples 0 to index - 1 are there, so it fits the end given
// to Read. A stop or failure ends the wait early, but samples already recorded still give true.
bool CAudioCapture::WaitForSamples(int64_t index, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this, index] {
        return m_written >= index || (m_state != AUDIO_STARTING && m_state != AUDIO_RUNNING);
    });
    return m_written >= index;
}

int64_t CAudioCapture::Written() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_written;
}

// The recording goes on after this returns, so the sample may be overwritten before it is read;
// Read checks the range again.
int64_t CAudioCapture::Oldest() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::max<int64_t>(0, m_written - m_capacity);
}

// Copies samples from up to, but not including, to; an equal pair gives an empty result and true.
// With 500000 written and a capacity of 480000, from must be at least 20000. A refused range
// leaves out untouched, and the lock keeps OnData from overwriting during the copy.
bool CAudioCapture::Read(int64_t from, int64_t to, std::vector<float>& out, int channel) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (channel < 0 || channel > 1 || (channel == 1 && !m_reference))
        return false;
    if (from < 0 || from > to || to > m_written || from < m_written - m_capacity)
        return false;
    out.resize(size_t(to - from));
    const std::vector<float>& ring = m_ring[channel];
    for (int64_t i = from; i < to; ++i)
        out[size_t(i - from)] = ring[size_t(i % m_capacity)];
    return true;
}

bool CAudioCapture::HasReference() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reference;
}

QAudioFormat CAudioCapture::Format() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

QString CAudioCapture::DeviceId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deviceId;
}

AudioState CAudioCapture::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

AudioError CAudioCapture::ErrorCode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

// Kept after Stop; the next Start clears or replaces it.
QString CAudioCapture::ErrorText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorText;
}
