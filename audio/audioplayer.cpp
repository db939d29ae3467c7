/*
 * Plays mono float samples through a QAudioSink that lives on a private thread. PlayBuffer and
 * PlayGenerator wrap their source in a CPlayFeed; Begin resolves device and format on the calling
 * thread, then queues Open to the player's thread, where the sink pulls blocks from the feed. Sink
 * signals, device list changes and a watchdog timer lead to a finished or failed state, which is
 * kept under m_mutex and announced through m_cv and the signals. Queued closes carry a generation
 * number, so a late one cannot hit a newer stream.
 */
#include "audioplayer.h"

#include "audiodevices.h"
#include "samplecodec.h"

#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QTimer>

#include <algorithm>
#include <chrono>

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// What the sink pulls from, on the player's thread: a fixed buffer followed by silence, or a
// generator. The counters are read from other threads.
class CPlayFeed : public QIODevice {
public:
    CPlayFeed(std::vector<float> samples, CAudioPlayer::Generator generator)
        : m_samples(std::move(samples)), m_generator(std::move(generator)) {}

    void Begin(const QAudioFormat& format, int64_t paddingFrames) {
        m_format = format;
        m_padding = paddingFrames;
        // Starts the stall clock at the opening; left at 0, it could make the first watchdog tick
        // report a stall before a block was pulled.
        m_lastReadMs = NowMs();
        // Unbuffered keeps QIODevice from reading ahead, which would let the counters and Ended
        // run in front of what the sink took.
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    bool Ended() const { return m_ended; }
    int64_t LastReadMs() const { return m_lastReadMs; }
    int64_t Rendered() const { return m_rendered; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        m_lastReadMs = NowMs();
        const int bytesPerFrame = m_format.bytesPerFrame();
        if (bytesPerFrame <= 0)
            return 0;
        // Rounds down to whole frames: 1023 bytes at 4 bytes per frame give 255 frames.
        size_t frames = size_t(maxSize / bytesPerFrame);
        if (!m_generator) {
            const size_t left = m_samples.size() - m_position + size_t(m_padding);
            frames = std::min(frames, left);
            // The end is flagged on the read after the last silent frame, not with it. Returning 0
            // lets the sink run dry and go idle, which is where OnStateChanged looks at Ended.
            if (frames == 0) {
                m_ended = true;
                return 0;
            }
        }
        // Zeroing the block supplies the silence behind the last real sample.
        m_block.assign(frames, 0.0f);
        if (m_generator) {
            m_generator(m_block.data(), int(frames));
        } else {
            // With 100 samples and 50 padding frames left, a read of 120 frames copies 100
            // samples, leaves 20 silent and lowers the padding to 30.
            const size_t real = std::min(frames, m_samples.size() - m_position);
            std::copy_n(m_samples.begin() + ptrdiff_t(m_position), real, m_block.begin());
            m_position += real;
            m_padding -= int64_t(frames - real);
        }
        EncodeMono(m_format, m_block.data(), frames, data);
        m_rendered += int64_t(frames);
        return qint64(frames) * bytesPerFrame;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::vector<float> m_samples;
    CAudioPlayer::Generator m_generator;
    QAudioFormat m_format;
    // Index of the next sample to hand out. It must not pass m_samples.size(), since the unsigned
    // subtractions in readData would wrap.
    size_t m_position = 0;
    int64_t m_padding = 0;
    std::vector<float> m_block;
    std::atomic<bool> m_ended{false};
    std::atomic<int64_t> m_lastReadMs{0};
    std::atomic<int64_t> m_rendered{0};
};

CAudioPlayer::CAudioPlayer(QObject* parent) : QObject(parent) {
    m_thread.setObjectName("qel-audio-out");
    // Created without a parent, because Qt refuses to move an object that has one to another
    // thread.
    m_context = new QObject;
    m_context->moveToThread(&m_thread);
    // Qt carries out deferred deletions as a thread finishes, so the context still dies on its own
    // thread.
    connect(&m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread.start();
}

CAudioPlayer::~CAudioPlayer() {
    // Has to come before quit: Stop blocks on a call that needs the thread's event loop to be
    // running.
    Stop();
    m_thread.quit();
    m_thread.wait();
}

bool CAudioPlayer::PlayBuffer(const QString& deviceName, std::vector<float> samples) {
    return Begin(deviceName, std::make_shared<CPlayFeed>(std::move(samples), Generator()),
                 AUDIO_BUFFER_PLAY_MS);
}

bool CAudioPlayer::PlayGenerator(const QString& deviceName, Generator generator, int bufferMs) {
    // An empty generator becomes an empty fixed buffer, so the playback consists of the padding
    // silence and then finishes.
    if (!generator)
        return Begin(deviceName, std::make_shared<CPlayFeed>(std::vector<float>(), Generator()),
                     AUDIO_BUFFER_PLAY_MS);
    return Begin(deviceName, std::make_shared<CPlayFeed>(std::vector<float>(), generator),
                 bufferMs);
}

bool CAudioPlayer::Begin(const QString& deviceName, std::shared_ptr<CPlayFeed> feed, int bufferMs) {
    // Waits for the old stream to close, and for an Open still queued before it, so that neither
    // can report into the state set below.
    Stop();
    QString error;
    const QAudioDevice device = CAudioDevices::Find(CAudioDevices::OUTPUT, deviceName, &error);
    QAudioFormat format;
    if (!device.isNull()) {
        format = ChooseAudioFormat(device, 1);
        if (!format.isValid())
            error = AudioText(QEL_MESSAGE("Audio", "audio output '%1' takes no 48000 Hz stream of "
                                                   "float, 32-bit or 16-bit samples"),
                              {QString::fromUtf8(device.id())});
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_format = format;
        m_deviceId = QString::fromUtf8(device.id());
        m_error = AUDIO_OK;
        m_errorText.clear();
        m_lastFeed = feed;
        // Set before Open is queued: Open goes to running from AUDIO_STARTING alone, and a
        // WaitStarted right after this call must not see the previous playback's state.
        m_state = error.isEmpty() ? AUDIO_STARTING : AUDIO_FAILED;
        if (!error.isEmpty()) {
            m_error = device.isNull() ? AUDIO_NO_DEVICE : AUDIO_NO_FORMAT;
            m_errorText = error;
        }
    }
    m_cv.notify_all();
    if (!error.isEmpty()) {
        // Emitted after the lock is released, since ErrorCode takes the same non-recursive mutex,
        // as may a directly connected slot.
        emit Failed(ErrorCode(), error);
        return false;
    }
    QMetaObject::invokeMethod(m_context, [this, device, format, feed, bufferMs] {
        Open(device, format, feed, bufferMs);
    });
    return true;
}

void CAudioPlayer::Stop() {
    // Blocks until Close has run on the player's thread; called from that thread, it would
    // deadlock.
    QMetaObject::invokeMethod(
        m_context, [this] { Close(); }, Qt::BlockingQueuedConnection);
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // A finished or failed state is kept, so the outcome can still be read after Stop.
        if (m_state == AUDIO_STARTING || m_state == AUDIO_RUNNING)
            m_state = AUDIO_IDLE;
    }
    m_cv.notify_all();
}

void CAudioPlayer::Open(const QAudioDevice& device, const QAudioFormat& format,
                        std::shared_ptr<CPlayFeed> feed, int bufferMs) {
    Close();
    const int generation = ++m_generation;
    m_feed = std::move(feed);
    // A full server buffer of silence behind a fixed buffer: when the sink runs dry, the last
    // real sample has left the server.
    m_feed->Begin(format, int64_t(AUDIO_RATE) * (bufferMs + 50) / 1000);
    m_sink = new QAudioSink(device, format);
    m_sink->setVolume(1.0);
    // bytesForDuration takes microseconds, hence the factor 1000.
    m_sink->setBufferSize(format.bytesForDuration(bufferMs * 1000));
    connect(m_sink, &QAudioSink::stateChanged, m_context, [this] { OnStateChanged(); });
    m_sink->start(m_feed.get());
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        FailNow(
            AUDIO_OPEN_FAILED,
            AudioText(QEL_MESSAGE("Audio", "audio output '%1' could not be opened"),
                      {QString::fromUtf8(device.id())}));
        return;
    }
    m_devices = new QMediaDevices;
    connect(m_devices, &QMediaDevices::audioOutputsChanged, m_context,
            [this] { OnDevicesChanged(); });
    m_watchdog = new QTimer;
    m_watchdog->setInterval(100);
    connect(m_watchdog, &QTimer::timeout, m_context, [this] { OnWatchdog(); });
    m_watchdog->start();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // An error signalled while the stream was starting may already have set the state to
        // failed; it must not be overwritten with running.
        if (m_state != AUDIO_STARTING || generation != m_generation)
            return;
        m_state = AUDIO_RUNNING;
    }
    m_cv.notify_all();
    emit Started();
}

void CAudioPlayer::Close() {
    // Makes closes still queued for the stream now ending do nothing.
    ++m_generation;
    delete m_watchdog;
    m_watchdog = nullptr;
    delete m_devices;
    m_devices = nullptr;
    if (m_sink != nullptr) {
        // Disconnected before stop, whose state change would otherwise re-enter OnStateChanged in
        // the middle of the teardown.
        m_sink->disconnect(m_context);
        m_sink->stop();
        delete m_sink;
    }
    m_sink = nullptr;
    // The feed goes after the sink that reads from it. m_lastFeed still holds the object, so
    // FramesRendered keeps its count.
    if (m_feed)
        m_feed->close();
    m_feed.reset();
}

void CAudioPlayer::OnStateChanged() {
    if (m_sink == nullptr)
        return;
    const QAudio::State state = m_sink->state();
    const QAudio::Error error = m_sink->error();
    // A sink also goes idle on a mere underrun, so idle counts as finished only when the feed has
    // ended too.
    if (state == QAudio::IdleState && m_feed && m_feed->Ended()) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_state != AUDIO_RUNNING)
                return;
            m_state = AUDIO_FINISHED;
        }
        m_cv.notify_all();
        const int generation = m_generation;
        // Close deletes the sink, which is still emitting the signal that led here, so it is left
        // to the event loop. If this stream is generation 3 and a Stop comes first, m_generation
        // is 4 or more and the queued close does nothing.
        QMetaObject::invokeMethod(
            m_context,
            [this, generation] {
                if (generation == m_generation)
                    Close();
            },
            Qt::QueuedConnection);
        emit Finished();
        return;
    }
    if (state == QAudio::StoppedState && error != QAudio::NoError)
        Fail(AUDIO_DEVICE_LOST,
             AudioText(QEL_MESSAGE("Audio", "audio output '%1' has gone (stream error %2)"),
                       {DeviceId(), QString::number(int(error))}));
}

// Runs on Qt's signal and from the watchdog; a repeated report is dropped by the state check in
// Fail.
void CAudioPlayer::OnDevicesChanged() {
    const QString id = DeviceId();
    for (const QAudioDevice& d : QMediaDevices::audioOutputs())
        if (QString::fromUtf8(d.id()) == id)
            return;
    Fail(AUDIO_DEVICE_LOST, AudioText(QEL_MESSAGE("Audio", "audio output '%1' has gone"), {id}));
}

// The timer ticks every 100 ms, so the device list is checked every 500 ms and the stall clock on
// each tick with an open sink.
void CAudioPlayer::OnWatchdog() {
    // As in CAudioCapture: the list is looked at now and then, since neither Qt 6.4 nor
    // PulseAudio (which moves the stream of a removed sink to another one) may tell.
    if (++m_ticks % 5 == 0)
        OnDevicesChanged();
    if (m_sink == nullptr)
        return;
    // Once the feed has ended, missing reads are expected and are no stall.
    if (!m_feed || m_feed->Ended())
        return;
    if (NowMs() - m_feed->LastReadMs() > AUDIO_STALL_MS)
        Fail(AUDIO_STALLED,
             AudioText(QEL_MESSAGE("Audio", "audio output '%1' took no samples for %2 ms; the "
                                            "audio server stalled or went away"),
                       {DeviceId(), QString::number(AUDIO_STALL_MS)}));
}

void CAudioPlayer::Fail(AudioError error, const QString& text) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The first error wins: later ones, or one arriving after the end or a Stop, change
        // nothing and emit nothing.
        if (m_state != AUDIO_RUNNING && m_state != AUDIO_STARTING)
            return;
        m_state = AUDIO_FAILED;
        m_error = error;
        m_errorText = text;
    }
    m_cv.notify_all();
    // Stopped here but not deleted, because this may be running inside the timer's own timeout
    // signal.
    if (m_watchdog != nullptr)
        m_watchdog->stop();
    const int generation = m_generation;
    QMetaObject::invokeMethod(
        m_context,
        [this, generation] {
            if (generation == m_generation)
                Close();
        },
        Qt::QueuedConnection);
    emit Failed(error, text);
}

// The variant for a stream that Open could not start. It closes at once, as it is called from Open
// and not from a sink signal, and sets the failed state whatever the state was.
void CAudioPlayer::FailNow(AudioError error, const QString& text) {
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

bool CAudioPlayer::WaitStarted(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [this] { return m_state != AUDIO_STARTING; });
    // A short buffer may have finished before the waiting thread wakes, so finished counts as
    // started. After a timeout the state is still starting, which gives false.
    return m_state == AUDIO_RUNNING || m_state == AUDIO_FINISHED;
}

// Returns false at once when nothing is playing and the last playback did not finish. A
// generator's feed does not end by itself, so waiting on one lasts until a stop, an error or the
// timeout.
bool CAudioPlayer::WaitFinished(int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                  [this] { return m_state != AUDIO_STARTING && m_state != AUDIO_RUNNING; });
    return m_state == AUDIO_FINISHED;
}

int64_t CAudioPlayer::FramesRendered() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Reads m_lastFeed because m_feed belongs to the player's thread and is reset by Close. After
    // a refused start it is the new, unread feed, so the count is 0.
    return m_lastFeed ? m_lastFeed->Rendered() : 0;
}

QAudioFormat CAudioPlayer::Format() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_format;
}

QString CAudioPlayer::DeviceId() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_deviceId;
}

AudioState CAudioPlayer::State() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_state;
}

AudioError CAudioPlayer::ErrorCode() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_error;
}

QString CAudioPlayer::ErrorText() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_errorText;
}
