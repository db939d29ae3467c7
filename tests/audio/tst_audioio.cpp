/*
 * Plays tones into a null sink with CAudioPlayer and records them from the sink's microphone with
 * CAudioCapture, then measures the recording. The capture is started and confirmed before a tone
 * that is to be timed or measured whole, so that its beginning is not lost. Positions are absolute
 * sample numbers: Written gives the next one, WaitForSamples blocks until a given one is reached,
 * and Read copies a half-open range. Other tests cover the round trip, unknown names and a Stop
 * while a thread is waiting.
 */
#include "audiocapture.h"
#include "audioplayer.h"
#include "audiotesthelpers.h"
#include "audiotestmain.h"
#include "pulseserver.h"
#include "roundtrip.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <thread>

// Playing to a null sink of the test's own PulseAudio daemon and recording it back from the
// sink's microphone (a remap of its monitor): levels, frequencies, the ring, latency, errors.
class TestAudioIo : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sineComesBackAtItsLevelAndFrequency_data();
    void sineComesBackAtItsLevelAndFrequency();
    void generatorFollowsAFrequencyChange();
    void ringKeepsTheCounterAbsolute();
    void roundTripIsFound();
    void unknownDevicesFail_data();
    void unknownDevicesFail();
    void stopWakesAWaitingReader();

private:
    CPulseServer m_server;
};

void TestAudioIo::initTestCase() {
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
}

void TestAudioIo::sineComesBackAtItsLevelAndFrequency_data() {
    QTest::addColumn<bool>("reference");
    QTest::newRow("mono") << false;
    QTest::newRow("stereo with reference channel") << true;
}

void TestAudioIo::sineComesBackAtItsLevelAndFrequency() {
    QFETCH(bool, reference);
    // -20 dBFS is an amplitude of 10^(-1) = 0.1.
    const double amplitude = std::pow(10.0, -20.0 / 20.0);
    std::vector<float> sine(static_cast<size_t>(AUDIO_RATE)); // 1 s
    Oscillator osc;
    osc.Render(sine.data(), int(sine.size()), 1000.0, amplitude);

    CAudioCapture capture;
    QVERIFY(capture.Start("qelroom.mic", reference));
    QVERIFY2(capture.WaitStarted(10000), qPrintable(capture.ErrorText()));
    QCOMPARE(capture.HasReference(), reference);
    QCOMPARE(capture.Format().sampleRate(), AUDIO_RATE);
    QCOMPARE(capture.Format().channelCount(), reference ? 2 : 1);
    // Taken before playback starts, so the range read later holds the silence before the tone as
    // well.
    const int64_t start = capture.Written();

    // Finished comes from the player's thread: counted here, on this thread.
    int finished = 0;
    CAudioPlayer player;
    connect(&player, &CAudioPlayer::Finished, this, [&finished] { ++finished; });
    // The output is given by its description here and by its id in other tests; both must lead to
    // the same sink.
    QVERIFY(player.PlayBuffer("Qel Room", sine));
    QVERIFY2(player.WaitFinished(15000), qPrintable(player.ErrorText()));
    QCOMPARE(player.State(), AUDIO_FINISHED);
    // The signal is queued to this thread and counted only once the event loop runs, which this
    // macro does while it waits. A plain comparison could come too early.
    QTRY_COMPARE_WITH_TIMEOUT(finished, 1, 5000);
    // More frames than the buffer holds: the player goes on with silence after the last sample, so
    // the end of the tone is pushed out to the device.
    QVERIFY(player.FramesRendered() > int64_t(sine.size()));

    // When the player has finished, the last samples may still be on their way through the server;
    // a further 200 ms of recording catches them.
    const int64_t end = capture.Written() + AUDIO_RATE / 5;
    QVERIFY2(capture.WaitForSamples(end, 10000), qPrintable(capture.ErrorText()));
    for (int channel = 0; channel < (reference ? 2 : 1); ++channel) {
        std::vector<float> got;
        QVERIFY(capture.Read(start, end, got, channel));
        // Half the amplitude is reached a twelfth of a period into the sine, so the onset found is
        // only a few samples late.
        const int64_t onset = FirstAbove(got, 0, float(amplitude / 2));
        QVERIFY2(onset >= 0, "the sine did not come back");
        // The whole second arrived: the tone lasts 1 s after its onset, then silence.
        QVERIFY(size_t(onset) + sine.size() < got.size());
        // 100 samples after the computed end leave room for that small error in the onset.
        QVERIFY(std::fabs(got[size_t(onset) + sine.size() + 100]) < 1e-4f);
        // 500 whole periods from the middle of the tone.
        const size_t from = size_t(onset) + size_t(AUDIO_RATE / 4);
        // Half a second, starting a quarter of a second after the onset, leaves a quarter at
        // either end, so neither edge of the tone falls into the measurement.
        const size_t count = size_t(AUDIO_RATE / 2);
        const double level = 20.0 * std::log10(ToneAmplitude(got, from, count, 1000.0));
        // Half a decibel either way allows amplitudes from about 0.094 to 0.106.
        QVERIFY2(std::fabs(level - -20.0) <= 0.5,
                 qPrintable(QString("channel %1 came back at %2 dBFS").arg(channel).arg(level)));
        const double hz = ZeroCrossingHz(got, from, count);
        QVERIFY2(std::fabs(hz - 1000.0) < 1.0, qPrintable(QString("%1 Hz").arg(hz)));
        // Nothing else in the band: 500 Hz and 2 kHz are 40 dB down.
        QVERIFY(ToneAmplitude(got, from, count, 500.0) < amplitude / 100);
        QVERIFY(ToneAmplitude(got, from, count, 2000.0) < amplitude / 100);
    }
    capture.Stop();
    QCOMPARE(capture.State(), AUDIO_IDLE);
}

void TestAudioIo::generatorFollowsAFrequencyChange() {
    CAudioCapture capture;
    QVERIFY(capture.Start("qelroom.mic"));
    QVERIFY2(capture.WaitStarted(10000), qPrintable(capture.ErrorText()));

    // Written by this thread and read by the player's callback, hence atomic. The oscillator is
    // touched by the callback alone while the player runs, and keeps its phase, so the new
    // frequency sets in without a click.
    std::atomic<double> hz{500.0};
    Oscillator osc;
    CAudioPlayer player;
    QVERIFY(player.PlayGenerator("qelroom", [&hz, &osc](float* out, int frames) {
        osc.Render(out, frames, hz.load(), 0.25);
    }));
    QVERIFY2(player.WaitStarted(10000), qPrintable(player.ErrorText()));
    // A full second has to be recorded first: the half second before the change is examined below,
    // and changed must be large enough to subtract it.
    QVERIFY(capture.WaitForSamples(capture.Written() + AUDIO_RATE, 10000));
    // The position in the recording at the moment of the change. What is heard just after it is
    // still 500 Hz, because older samples are on their way.
    const int64_t changed = capture.Written();
    hz = 2000.0;
    QVERIFY(capture.WaitForSamples(changed + AUDIO_RATE, 10000));
    QVERIFY2(player.State() == AUDIO_RUNNING, qPrintable(player.ErrorText()));
    player.Stop();
    QCOMPARE(player.State(), AUDIO_IDLE);
    // Two seconds have been recorded since the player started, so it must have produced at least
    // as much.
    QVERIFY(player.FramesRendered() >= 2 * AUDIO_RATE);

    std::vector<float> got;
    const int64_t written = capture.Written();
    // Reading from 0 makes the index in got the same as the absolute sample number, so changed can
    // be used as an index. It succeeds only while the ring has dropped nothing.
    QVERIFY(capture.Read(0, written, got));
    // Windows of 50 ms in the half second before the change show 500 Hz; after it, 2 kHz,
    // within a bounded delay.
    const size_t window = AUDIO_RATE / 20;
    int before = 0;
    for (size_t at = size_t(changed) - 10 * window; at < size_t(changed); at += window)
        before += std::fabs(ZeroCrossingHz(got, at, window) - 500.0) < 5.0 ? 1 : 0;
    // Five windows of ten are enough, since the start of playback can reach the microphone late.
    QVERIFY2(before >= 5, qPrintable(QString("500 Hz in %1 of 10 windows").arg(before)));
    int64_t heard = -1;
    // Moves on by whole windows, so the delay found is rounded up to the next 50 ms step. A window
    // that holds both tones fits neither and is passed over.
    for (size_t at = size_t(changed); at + window <= size_t(changed + AUDIO_RATE); at += window)
        if (std::fabs(ZeroCrossingHz(got, at, window) - 2000.0) < 5.0) {
            heard = int64_t(at);
            break;
        }
    QVERIFY2(heard >= 0, "the change to 2 kHz was not heard");
    // The generator runs no further ahead than the player's buffer and the server's latency.
    QVERIFY2(heard - changed < AUDIO_RATE / 2,
             qPrintable(QString("the change came %1 ms late").arg((heard - changed) / 48)));
}

void TestAudioIo::ringKeepsTheCounterAbsolute() {
    Oscillator osc;
    CAudioPlayer player;
    QVERIFY(player.PlayGenerator(
        "qelroom", [&osc](float* out, int frames) { osc.Render(out, frames, 1000.0, 0.5); }));
    QVERIFY2(player.WaitStarted(10000), qPrintable(player.ErrorText()));

    CAudioCapture capture(1.0); // the ring holds one second
    QCOMPARE(capture.Capacity(), int64_t(AUDIO_RATE));
    QVERIFY(capture.Start("qelroom.mic"));
    // The first read is made in the first lap of the ring, before anything has been overwritten.
    const int64_t capacity = capture.Capacity();
    QVERIFY(capture.WaitForSamples(capacity / 2, 10000));
    std::vector<float> early;
    QVERIFY(capture.Read(capacity / 2 - 4800, capacity / 2, early));

    // At two and a half capacities the ring has wrapped twice, and the seam examined below lies
    // half a capacity behind the newest sample, well away from being overwritten.
    QVERIFY2(capture.WaitForSamples(2 * capacity + capacity / 2, 10000),
             qPrintable(capture.ErrorText()));
    const int64_t written = capture.Written();
    QVERIFY(written >= 2 * capacity + capacity / 2);
    QCOMPARE(capture.Oldest(), written - capacity);

    // Three samples of 9.0 are a mark that no recording at amplitude 0.5 could produce; they must
    // survive all the refused reads.
    std::vector<float> got(3, 9.0f);
    // Dropped samples, samples yet to come and reversed ranges are refused, leaving out alone.
    QVERIFY(!capture.Read(capture.Oldest() - 1, capture.Oldest() + 10, got));
    QVERIFY(!capture.Read(0, 10, got));
    QVERIFY(!capture.Read(written, written + 1, got));
    QVERIFY(!capture.Read(written - 5, written - 10, got));
    QVERIFY(!capture.Read(written - 10, written, got, 1)); // no reference channel
    QCOMPARE(got, std::vector<float>(3, 9.0f));

    // Across the ring's seam at 2 x capacity the tone runs on without a jump: a sine obeys
    // x[n+1] + x[n-1] = 2 cos(w) x[n].
    const int64_t seam = 2 * capacity;
    QVERIFY(capture.Read(seam - 480, seam + 480, got));
    QCOMPARE(got.size(), size_t(960));
    // At 48 samples a period this is 2 cos(7.5 degrees), about 1.983. A single lost sample would
    // break the relation by up to about 0.065, far above the limit of 0.001.
    const double c = 2.0 * std::cos(2.0 * M_PI * 1000.0 / AUDIO_RATE);
    double worst = 0.0, peak = 0.0;
    for (size_t n = 1; n + 1 < got.size(); ++n) {
        worst = std::max(worst, std::fabs(got[n + 1] + got[n - 1] - c * got[n]));
        peak = std::max(peak, double(std::fabs(got[n])));
    }
    // Silence would satisfy the relation perfectly, so the tone must be shown to be there.
    QVERIFY2(peak > 0.4, qPrintable(QString("peak %1").arg(peak)));
    QVERIFY2(worst < 1e-3, qPrintable(QString("the tone jumps by %1 at the seam").arg(worst)));
    // The whole ring reads back in one piece.
    QVERIFY(capture.Read(capture.Oldest(), written, got));
    QCOMPARE(int64_t(got.size()), capacity);
    QVERIFY(early.size() == 4800);
}

void TestAudioIo::roundTripIsFound() {
    const RoundTrip trip = MeasureRoundTrip("qelroom", "qelroom.mic", 10000);
    QVERIFY2(trip.found, qPrintable(trip.error));
    QVERIFY(trip.frames > 0);
    // The time is derived from the sample count and not measured by a clock: 4800 samples at 48
    // kHz would be 100 ms.
    QCOMPARE(trip.ms, 1000.0 * double(trip.frames) / AUDIO_RATE);
    // A sane bound, far above what the server needs: the burst is found where it belongs.
    QVERIFY2(trip.ms < 1000.0, qPrintable(QString("%1 ms").arg(trip.ms)));
    qInfo("round trip qelroom -> qelroom.mic: %.1f ms (%lld samples)", trip.ms,
          static_cast<long long>(trip.frames));

    // Nothing plays into qelline: its microphone never hears the burst.
    const RoundTrip none = MeasureRoundTrip("qelroom", "qelline.mic", 10000);
    QVERIFY(!none.found);
    // Hearing nothing is reported as a result of its own, with found false and a message.
    QVERIFY2(none.error.contains("was not heard"), qPrintable(none.error));
}

void TestAudioIo::unknownDevicesFail_data() {
    QTest::addColumn<bool>("input");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("error");
    QTest::newRow("input") << true << "nonesuch"
                           << "no audio input named 'nonesuch'";
    QTest::newRow("output") << false << "nonesuch"
                            << "no audio output named 'nonesuch'";
    // An ambiguous name fails with the same code as an unknown one; only the text differs.
    QTest::newRow("ambiguous input") << true << "qel"
                                     << "audio input name 'qel' is ambiguous";
}

void TestAudioIo::unknownDevicesFail() {
    QFETCH(bool, input);
    QFETCH(QString, name);
    QFETCH(QString, error);
    CAudioCapture capture;
    CAudioPlayer player;
    // The spies are attached before Start, because the failure is signalled for a name that is
    // refused at once.
    QSignalSpy captureFailed(&capture, &CAudioCapture::Failed);
    QSignalSpy playerFailed(&player, &CAudioPlayer::Failed);
    if (input) {
        QVERIFY(!capture.Start(name));
        QCOMPARE(capture.State(), AUDIO_FAILED);
        QCOMPARE(capture.ErrorCode(), AUDIO_NO_DEVICE);
        QVERIFY2(capture.ErrorText().startsWith(error), qPrintable(capture.ErrorText()));
        // After a failed start the waits must report false too.
        QVERIFY(!capture.WaitStarted(1000));
        QVERIFY(!capture.WaitForSamples(1, 1000));
        QCOMPARE(captureFailed.size(), 1);
        QCOMPARE(captureFailed[0][0].toInt(), int(AUDIO_NO_DEVICE));
        QCOMPARE(captureFailed[0][1].toString(), capture.ErrorText());
    } else {
        QVERIFY(!player.PlayBuffer(name, std::vector<float>(100, 0.1f)));
        QCOMPARE(player.State(), AUDIO_FAILED);
        QCOMPARE(player.ErrorCode(), AUDIO_NO_DEVICE);
        QVERIFY2(player.ErrorText().startsWith(error), qPrintable(player.ErrorText()));
        QVERIFY(!player.WaitFinished(1000));
        QCOMPARE(playerFailed.size(), 1);
    }
}

void TestAudioIo::stopWakesAWaitingReader() {
    CAudioCapture capture;
    QVERIFY(capture.Start("qelline.mic"));
    QVERIFY(capture.WaitStarted(10000));
    // Starts as true, so the false checked at the end must have come from the reader.
    std::atomic<bool> result{true};
    // An hour of samples cannot arrive within the 120 s limit, so only Stop can end this wait
    // early.
    std::thread reader(
        [&] { result = capture.WaitForSamples(capture.Written() + 3600 * 48000, 120000); });
    // A tenth of a second of recording gives the reader time to enter its wait.
    QVERIFY(capture.WaitForSamples(AUDIO_RATE / 10, 10000));
    // Stop has to come before join: the other way round, join would sit out the reader's whole
    // timeout.
    capture.Stop();
    reader.join();
    QVERIFY(!result);
    QCOMPARE(capture.State(), AUDIO_IDLE);
    // A stopped capture starts again from index 0.
    QVERIFY(capture.Start("qelline.mic"));
    QVERIFY(capture.WaitForSamples(AUDIO_RATE / 10, 10000));
    QVERIFY(capture.Written() < 10 * AUDIO_RATE);
}

QEL_AUDIO_TEST_MAIN(TestAudioIo)
#include "tst_audioio.moc"
