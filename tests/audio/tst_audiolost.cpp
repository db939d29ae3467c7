/*
 * Takes the audio device, and then the whole server, away from a running capture and playback.
 * Each test first makes sure that both are running, then breaks the connection and waits for the
 * state to become AUDIO_FAILED, with one Failed signal from each object. The signals are received
 * through the event loop, which the QTRY macros run while they wait. What must still work after
 * the failure is checked last: a new start on another device, or reading the samples already
 * recorded.
 */
#include "audiocapture.h"
#include "audiodevices.h"
#include "audioplayer.h"
#include "audiotesthelpers.h"
#include "audiotestmain.h"
#include "pulseserver.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <thread>

// The device goes away, or the whole audio server dies, under a running capture and a running
// playback: both must stop with an error within a bound, wake whoever waits for samples, and
// close without hanging or crashing.
class TestAudioLost : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void removedDeviceFailsCaptureAndPlayback();
    // Has to stay last: it kills the shared daemon, and nothing starts it again.
    void killedServerFailsCaptureAndPlayback();

private:
    CPulseServer m_server;
};

void TestAudioLost::initTestCase() {
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
}

void TestAudioLost::removedDeviceFailsCaptureAndPlayback() {
    // Each holds the module index printed by pactl, needed to unload the same module later.
    QString sinkModule, micModule;
    QVERIFY(m_server.Pactl({"load-module", "module-null-sink", "sink_name=qelgone"}, &sinkModule));
    QVERIFY(m_server.Pactl(
        {"load-module", "module-remap-source", "master=qelgone.monitor", "source_name=qelgone.mic"},
        &micModule));
    auto listed = [](CAudioDevices::Direction direction, const QString& id) {
        for (const AudioDeviceEntry& e : CAudioDevices::List(direction))
            if (e.id == id)
                return true;
        return false;
    };
    // The sink and its microphone are loaded by separate commands and may be listed at different
    // times, so both are awaited before either is opened by name.
    QTRY_VERIFY_WITH_TIMEOUT(listed(CAudioDevices::INPUT, "qelgone.mic") &&
                                 listed(CAudioDevices::OUTPUT, "qelgone"),
                             10000);

    QList<int> captureErrors, playerErrors;
    // Declared before the player, so it is destroyed after it; the generator holds a reference to
    // it.
    Oscillator osc;
    CAudioCapture capture;
    CAudioPlayer player;
    connect(&capture, &CAudioCapture::Failed, this,
            [&captureErrors](int error) { captureErrors << error; });
    connect(&player, &CAudioPlayer::Failed, this,
            [&playerErrors](int error) { playerErrors << error; });
    QVERIFY(player.PlayGenerator(
        "qelgone", [&osc](float* out, int frames) { osc.Render(out, frames, 440.0, 0.1); }));
    QVERIFY(capture.Start("qelgone.mic"));
    // Samples arriving prove that the capture runs; the state of the player is compared
    // separately.
    QVERIFY2(capture.WaitForSamples(AUDIO_RATE / 4, 10000), qPrintable(capture.ErrorText()));
    QCOMPARE(player.State(), AUDIO_RUNNING);

    // The microphone is built on the sink's monitor, so it is removed first and the sink after it.
    QVERIFY(m_server.Pactl({"unload-module", micModule.trimmed()}));
    QVERIFY(m_server.Pactl({"unload-module", sinkModule.trimmed()}));
    QTRY_VERIFY_WITH_TIMEOUT(capture.State() == AUDIO_FAILED, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(player.State() == AUDIO_FAILED, 15000);
    QCOMPARE(capture.ErrorCode(), AUDIO_DEVICE_LOST);
    QCOMPARE(player.ErrorCode(), AUDIO_DEVICE_LOST);
    QVERIFY2(capture.ErrorText().startsWith("audio input 'qelgone.mic' has gone"),
             qPrintable(capture.ErrorText()));
    QVERIFY2(player.ErrorText().startsWith("audio output 'qelgone' has gone"),
             qPrintable(player.ErrorText()));
    // Exactly one signal is expected from each object, although both modules were removed one
    // after the other.
    QTRY_COMPARE_WITH_TIMEOUT(captureErrors.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(playerErrors.size(), 1, 5000);
    // A failed capture gets no more samples, so even one more must be refused.
    QVERIFY(!capture.WaitForSamples(capture.Written() + 1, 500));

    // The other devices carry on.
    QVERIFY(capture.Start("qelroom.mic"));
    QVERIFY2(capture.WaitForSamples(AUDIO_RATE / 4, 10000), qPrintable(capture.ErrorText()));
}

void TestAudioLost::killedServerFailsCaptureAndPlayback() {
    // The failures come from the audio threads: recorded here, on this thread.
    QList<int> captureErrors, playerErrors;
    Oscillator osc;
    CAudioCapture capture;
    CAudioPlayer player;
    QVERIFY(player.PlayGenerator(
        "qelroom", [&osc](float* out, int frames) { osc.Render(out, frames, 440.0, 0.1); }));
    QVERIFY2(player.WaitStarted(10000), qPrintable(player.ErrorText()));
    QVERIFY(capture.Start("qelroom.mic"));
    QVERIFY2(capture.WaitForSamples(AUDIO_RATE / 2, 10000), qPrintable(capture.ErrorText()));

    connect(&capture, &CAudioCapture::Failed, this,
            [&captureErrors](int error) { captureErrors << error; });
    connect(&player, &CAudioPlayer::Failed, this,
            [&playerErrors](int error) { playerErrors << error; });

    // A reader blocked on samples that will never come is woken by the failure.
    std::atomic<bool> waited{false}, got{true};
    QElapsedTimer clock;
    clock.start();
    std::thread reader([&] {
        // Asks for 60 s of samples with a timeout of 60 s.
        got = capture.WaitForSamples(capture.Written() + 60 * AUDIO_RATE, 60000);
        waited = true;
    });
    m_server.Kill();

    QTRY_VERIFY_WITH_TIMEOUT(capture.State() == AUDIO_FAILED, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(waited.load(), 5000);
    reader.join();
    QVERIFY(!got);
    // The limit of 30 s is half the reader's own timeout, which tells a reader woken by the
    // failure from one that simply ran out of time.
    QVERIFY2(clock.elapsed() < 30000, "the waiting reader was not woken by the failure");
    // A dead server may show itself as a vanished device or as samples that stop coming, so either
    // code is accepted.
    QVERIFY2(capture.ErrorCode() == AUDIO_DEVICE_LOST || capture.ErrorCode() == AUDIO_STALLED,
             qPrintable(capture.ErrorText()));
    QVERIFY2(capture.ErrorText().contains("qelroom.mic"), qPrintable(capture.ErrorText()));
    QTRY_COMPARE_WITH_TIMEOUT(captureErrors.size(), 1, 5000);
    // The signal and the object must report the same cause.
    QCOMPARE(captureErrors[0], int(capture.ErrorCode()));

    QTRY_VERIFY_WITH_TIMEOUT(player.State() == AUDIO_FAILED, 15000);
    QVERIFY2(player.ErrorCode() == AUDIO_DEVICE_LOST || player.ErrorCode() == AUDIO_STALLED,
             qPrintable(player.ErrorText()));
    QTRY_COMPARE_WITH_TIMEOUT(playerErrors.size(), 1, 5000);

    // The samples from before stay readable; nothing more comes.
    const int64_t written = capture.Written();
    std::vector<float> kept;
    // At least half a second was recorded before the kill, so the last quarter of a second exists
    // and the start of the range is not negative.
    QVERIFY(capture.Read(written - AUDIO_RATE / 4, written, kept));
    QVERIFY(!capture.WaitForSamples(written + 1, 500));

    capture.Stop();
    player.Stop();
    // Stop does not clear a failure: the state stays AUDIO_FAILED, so the cause can still be asked
    // for.
    QCOMPARE(capture.State(), AUDIO_FAILED);
}

QEL_AUDIO_TEST_MAIN(TestAudioLost)
#include "tst_audiolost.moc"
