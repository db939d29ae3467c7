#include "acousticspeaker.h"
#include "audiocapture.h"
#include "audioplayer.h"
#include "audiotestmain.h"
#include "prediction.h"
#include "pulseserver.h"
#include "quickspeaker.h"
#include "tone.h"
#include "virtualspeaker.h"

#include <QtTest>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

// The virtual speaker made audible: it plays into the null sink qelroom of a PulseAudio daemon
// of the test's own, and what qelroom.mic records is compared with the acoustic response the
// speaker's parameters and drivers predict, computed here from the filters and the drivers'
// own formulas.

namespace {

QByteArray Byte(int v) {
    return QByteArray(1, char(uint8_t(v)));
}

QByteArray U32(uint32_t v) {
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char(uint8_t(v >> (8 * i))));
    return b;
}

QByteArray F32(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return U32(bits);
}

// A request frame with its length byte and checksum.
QByteArray Frame(int cmd, int addr, const QByteArray& payload) {
    QByteArray f =
        QByteArray::fromHex("5A5A") + Byte(payload.size() + 2) + Byte(cmd) + Byte(addr) + payload;
    uint8_t sum = 0;
    for (int i = 3; i < f.size(); ++i)
        sum = uint8_t(sum + uint8_t(f[i]));
    return f + Byte(uint8_t(~sum));
}

QByteArray OscSwitch(bool on) {
    return Frame(0x11, 0x10, Byte(1) + Byte(on ? 0 : 1));
}
QByteArray OscLevel(float db) {
    return Frame(0x11, 0x10, Byte(2) + F32(db));
}
QByteArray OscFrequency(int hz) {
    return Frame(0x11, 0x10, Byte(3) + U32(uint32_t(hz)));
}
QByteArray OscWaveform(int w) {
    return Frame(0x11, 0x10, Byte(4) + Byte(w));
}

// The tool's side of the serial line, raw, with plain POSIX calls.
class Client {
public:
    explicit Client(const QString& path) {
        m_fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        termios t;
        if (m_fd >= 0 && tcgetattr(m_fd, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(m_fd, TCSANOW, &t);
        }
    }
    ~Client() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool IsOpen() const { return m_fd >= 0; }

    // Sends request and returns the 7-byte acknowledgement (what came within two seconds).
    QByteArray Transact(const QByteArray& request) {
        if (::write(m_fd, request.constData(), size_t(request.size())) != request.size())
            return QByteArray();
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        while (got.size() < 7 && timer.elapsed() < 2000) {
            pollfd pfd{m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, 10) <= 0 || !(pfd.revents & POLLIN))
                continue;
            char buf[64];
            const ssize_t r = ::read(m_fd, buf, size_t(7 - got.size()));
            if (r > 0)
                got.append(buf, int(r));
        }
        return got;
    }

private:
    int m_fd = -1;
};

// The acknowledgement of a frame of command cmd sent to address 0x10.
QByteArray AckOf(int cmd) {
    QByteArray a = QByteArray::fromHex("5A5A03") + Byte(cmd) + Byte(0x01) + Byte(0x55);
    uint8_t sum = 0;
    for (int i = 3; i < a.size(); ++i)
        sum = uint8_t(sum + uint8_t(a[i]));
    return a + Byte(uint8_t(~sum));
}

// The built-in drivers from their defining formulas: a woofer (closed box, 2nd-order high-pass
// at 50 Hz, Q 0.707, times a 2nd-order low-pass at 4 kHz, Q 0.707) and a tweeter (high-pass at
// 1.2 kHz, Q 0.8, times a low-pass at 24 kHz, Q 0.707).
Complex SecondOrder(double f, double fc, double q, bool highPass) {
    const Complex s(0.0, f / fc);
    const Complex d = s * s + s / q + 1.0;
    return highPass ? s * s / d : 1.0 / d;
}
Complex Woofer(double f) {
    return SecondOrder(f, 50.0, 0.707, true) * SecondOrder(f, 4000.0, 0.707, false);
}
Complex Tweeter(double f) {
    return SecondOrder(f, 1200.0, 0.8, true) * SecondOrder(f, 24000.0, 0.707, false);
}

// The amplitude a digital sine of amplitude 1 at f comes out with: the Main volume (60 dB is
// unit gain, each dB below attenuates by one), the High way's chain times the tweeter plus the
// Low way's times the woofer (with the woofer's sign flipped when it is wired the wrong way).
double ExpectedGain(const CData& mode, bool reverseLow, double f) {
    const Complex high = ChainResponse(mode, CH_HIGH, {f}).front() * Tweeter(f);
    const Complex low = ChainResponse(mode, CH_LOW, {f}).front() * Woofer(f);
    const double volume = std::pow(10.0, (mode.GetVolume() - 60.0) / 20.0);
    return volume * std::abs(high + (reverseLow ? -low : low));
}

double Db(double amplitude) {
    return 20.0 * std::log10(amplitude);
}

// Records from mark on for seconds, then measures the tone at f where it has settled (from
// there on, at most 0.2 s). Returns why it could not, or an empty text; *settledAfter is the
// settling point in samples after mark.
QString MeasureFrom(CAudioCapture& capture, int64_t mark, double seconds, double f,
                    ToneMeasurement& m, int64_t* settledAfter = nullptr) {
    const int64_t end = mark + int64_t(seconds * AUDIO_RATE);
    if (!capture.WaitForSamples(end, 15000))
        return "the recording stopped: " + capture.ErrorText();
    std::vector<float> got;
    if (!capture.Read(mark, end, got))
        return "the recording is not in the ring";
    const std::optional<size_t> settled =
        FindToneSettled(got.data(), got.size(), f, AUDIO_RATE, 0.05);
    if (!settled) {
        QString levels;
        for (size_t b = 0; b + AUDIO_RATE / 10 <= got.size(); b += AUDIO_RATE / 10)
            levels += QString(" %1").arg(
                MeasureTone(got.data() + b, AUDIO_RATE / 10, f, AUDIO_RATE).levelDb, 0, 'f', 2);
        return QString("no steady tone at %1 Hz; levels by 0.1 s:%2").arg(f).arg(levels);
    }
    const size_t count = std::min(got.size() - *settled, size_t(AUDIO_RATE / 5));
    m = MeasureTone(got.data() + *settled, count, f, AUDIO_RATE);
    if (settledAfter)
        *settledAfter = int64_t(*settled);
    return QString();
}

// The largest magnitude in the last `seconds` recorded once `seconds` more have come.
float PeakOfNext(CAudioCapture& capture, double seconds) {
    const int64_t from = capture.Written();
    const int64_t end = from + int64_t(seconds * AUDIO_RATE);
    std::vector<float> got;
    if (!capture.WaitForSamples(end, 15000) || !capture.Read(from, end, got))
        return 1e9f;
    float peak = 0.0f;
    for (float v : got)
        peak = std::max(peak, std::fabs(v));
    return peak;
}

// What went wrong on the audio streams of a test, for its failure messages.
class CAudioTrouble {
public:
    void Watch(CAcousticSpeaker& speaker) {
        speaker.SetErrorObserver([this](const std::string& why) { Add(QString::fromStdString(why)); });
    }
    void Add(const QString& why) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_seen << why;
    }
    QString Text() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_seen.isEmpty() ? QString() : " [audio: " + m_seen.join("; ") + "]";
    }

private:
    mutable std::mutex m_lock;
    QStringList m_seen;
};

CData BoostedMode() {
    CData d;
    d.SetEqBand(CH_MAIN, 0, 120, 6.0f, 1.4f);
    d.SetEqBand(CH_HIGH, 1, 5000, 4.5f, 2.0f);
    d.SetEqBand(CH_LOW, 2, 400, -5.0f, 1.0f);
    return d;
}

CData CrossoverMode() {
    CData d;
    d.SetCrossover(CH_HIGH, 0, XO_HP_BW12, 2500);
    d.SetCrossover(CH_LOW, 1, XO_LP_BW24, 1800);
    d.SetGain(CH_HIGH, -3.0f);
    d.SetGain(CH_LOW, 2.0f);
    return d;
}

} // namespace

Q_DECLARE_METATYPE(CData)

class TestAcousticSpeaker : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void oscillatorSoundsThroughTheModel_data();
    void oscillatorSoundsThroughTheModel();
    void lineInputSoundsThroughTheModel();
    void programRejectsBadDriverFile_data();
    void programRejectsBadDriverFile();
    void programReportsMissingOutput();
    void vanishedOutputLeavesSerialAnswering();

private:
    bool m_audio = false;
    CPulseServer m_server;
    QTemporaryDir m_dir;
};

void TestAcousticSpeaker::initTestCase() {
    // The daemon comes first: Qt's audio binds to the server it first sees.
    if (CPulseServer::Installed()) {
        QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
        m_audio = true;
    }
    QVERIFY(m_dir.isValid());
}

void TestAcousticSpeaker::oscillatorSoundsThroughTheModel_data() {
    QTest::addColumn<CData>("mode");
    QTest::addColumn<QList<QByteArray>>("frames"); // edits sent over the line after SetWorking
    QTest::addColumn<bool>("reverseLow");
    QTest::addColumn<QList<double>>("freqs");
    // Polarity shows around the crossover (1 kHz) only.
    const QList<double> aroundCrossover{50, 850, 1000, 1200, 2000, 16000};
    CData invertedHigh;
    invertedHigh.SetFlag(FLAG_INVERT_HIGH, 1);
    CData quieter;
    quieter.SetVolume(54);

    QTest::newRow("default") << CData() << QList<QByteArray>() << false
                             << QList<double>{50, 160, 500, 1000, 2000, 5000, 16000};
    QTest::newRow("EQ boosts and cuts") << BoostedMode() << QList<QByteArray>() << false
                                        << QList<double>{120, 400, 1000, 5000, 12000};
    QTest::newRow("crossover moved, gains") << CrossoverMode() << QList<QByteArray>() << false
                                            << QList<double>{80, 1000, 1800, 2500, 8000};
    QTest::newRow("High inverted by frame")
        << invertedHigh << QList<QByteArray>{Frame(0x03, 0x10, Byte(FLAG_INVERT_HIGH) + Byte(1))}
        << false << aroundCrossover;
    QTest::newRow("Main volume 54 by frame")
        << quieter << QList<QByteArray>{Frame(0x01, 0x12, F32(54.0f))} << false
        << QList<double>{200, 3000};
    QTest::newRow("low driver reversed")
        << CData() << QList<QByteArray>() << true << aroundCrossover;
}

// The tone comes out at the model's level, follows each change of frequency and falls silent
// when switched off.
void TestAcousticSpeaker::oscillatorSoundsThroughTheModel() {
    QFETCH(CData, mode);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(bool, reverseLow);
    QFETCH(QList<double>, freqs);
    if (!m_audio)
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");

    CVirtualSpeaker speaker(Quick());
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    Client client(QString::fromStdString(speaker.DevicePath()));
    QVERIFY(client.IsOpen());

    CAudioCapture capture;
    QVERIFY(capture.Start("qelroom.mic"));
    QVERIFY2(capture.WaitStarted(10000), qPrintable(capture.ErrorText()));
    QVERIFY2(acoustic.Start("qelroom", QString(), &error), error.c_str());
    QCOMPARE(acoustic.OutputId(), QString("qelroom"));

    // Parameters change while it plays: the sound follows the working parameters as they are
    // set and as frames edit them. The frames bring the SetWorking defaults to the row's mode.
    if (frames.isEmpty()) {
        speaker.SetWorking(mode);
    } else {
        speaker.SetWorking(CData());
        for (const QByteArray& f : frames)
            QCOMPARE(client.Transact(f), AckOf(uint8_t(f[3])));
    }
    const float level = -20.0f;
    QCOMPARE(client.Transact(OscLevel(level)), AckOf(0x11));
    QCOMPARE(client.Transact(OscWaveform(0)), AckOf(0x11));
    QCOMPARE(client.Transact(OscFrequency(int(freqs.first()))), AckOf(0x11));
    QCOMPARE(client.Transact(OscSwitch(true)), AckOf(0x11));

    for (double f : freqs) {
        QCOMPARE(client.Transact(OscFrequency(int(f))), AckOf(0x11));
        const int64_t mark = capture.Written();
        ToneMeasurement m;
        int64_t settledAfter = 0;
        const QString failure = MeasureFrom(capture, mark, 1.2, f, m, &settledAfter);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        // Generous: the sound follows within the audio buffers, not seconds later.
        QVERIFY2(settledAfter < AUDIO_RATE,
                 qPrintable(QString("%1 Hz settled after %2 samples").arg(f).arg(settledAfter)));
        const double expected = level + Db(ExpectedGain(mode, reverseLow, f));
        QVERIFY2(std::fabs(m.levelDb - expected) <= 0.3,
                 qPrintable(QString("%1 Hz: %2 dBFS, the model gives %3 dBFS")
                                .arg(f)
                                .arg(m.levelDb)
                                .arg(expected)));
    }

    QCOMPARE(client.Transact(OscSwitch(false)), AckOf(0x11));
    // After the buffers have emptied: nothing at all.
    QVERIFY(capture.WaitForSamples(capture.Written() + AUDIO_RATE / 2, 10000));
    QCOMPARE(PeakOfNext(capture, 0.3), 0.0f);
    acoustic.Stop();
    capture.Stop();
}

// A tone on the line sink, recorded by the speaker as its line input, comes out through the
// model at the expected level; the oscillator is off.
void TestAcousticSpeaker::lineInputSoundsThroughTheModel() {
    if (!m_audio)
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    CVirtualSpeaker speaker(Quick());
    const CData mode = BoostedMode();
    speaker.SetWorking(mode);
    CAcousticSpeaker acoustic(speaker, DefaultAcousticSetup());
    CAudioTrouble trouble;
    trouble.Watch(acoustic);
    std::string error;
    QVERIFY2(acoustic.Start("qelroom", "qelline.mic", &error), error.c_str());
    QCOMPARE(acoustic.InputId(), QString("qelline.mic"));

    CAudioCapture capture;
    QVERIFY(capture.Start("qelroom.mic"));
    QVERIFY2(capture.WaitStarted(10000), qPrintable(capture.ErrorText()));
    // Nothing on the line, oscillator off: silence.
    QCOMPARE(PeakOfNext(capture, 0.3), 0.0f);

    const double amplitude = 0.1;
    std::atomic<double> hz{100.0};
    double phase = 0.0;
    CAudioPlayer line;
    QVERIFY(line.PlayGenerator("qelline", [&hz, &phase, amplitude](float* out, int frames) {
        for (int i = 0; i < frames; ++i) {
            out[i] = float(amplitude * std::sin(phase));
            phase = std::fmod(phase + 2.0 * M_PI * hz.load() / AUDIO_RATE, 2.0 * M_PI);
        }
    }));
    QVERIFY2(line.WaitStarted(10000), qPrintable(line.ErrorText()));

    for (double f : {100.0, 1000.0, 3000.0, 10000.0}) {
        hz = f;
        const int64_t mark = capture.Written();
        ToneMeasurement m;
        const QString failure = MeasureFrom(capture, mark, 1.5, f, m);
        QVERIFY2(failure.isEmpty(),
                 qPrintable(failure + trouble.Text() + " line: " + line.ErrorText() +
                            " room: " + capture.ErrorText()));
        const double expected = Db(amplitude * ExpectedGain(mode, false, f));
        QVERIFY2(std::fabs(m.levelDb - expected) <= 0.3,
                 qPrintable(QString("%1 Hz: %2 dBFS, the model gives %3 dBFS")
                                .arg(f)
                                .arg(m.levelDb)
                                .arg(expected)));
    }
    line.Stop();
    acoustic.Stop();
    capture.Stop();
}

void TestAcousticSpeaker::programRejectsBadDriverFile_data() {
    QTest::addColumn<QString>("option");
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("reason");
    QTest::newRow("missing high driver") << "--driver-high" << QByteArray() << "cannot be read";
    QTest::newRow("low driver not FRD")
        << "--driver-low" << QByteArray("100 -3 0\n200 loud 0\n") << "line 2";
    QTest::newRow("high driver with a frequency twice")
        << "--driver-high" << QByteArray("100 -3\n100 -2\n") << "line 2";
}

void TestAcousticSpeaker::programRejectsBadDriverFile() {
    QFETCH(QString, option);
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    const QString path = m_dir.filePath(QString("driver-%1.frd").arg(QTest::currentDataTag()));
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    QProcess process;
    process.start(qEnvironmentVariable("QEL_SPEAKER"),
                  {"--no-pacing", "--audio-out", "qelroom", option, path});
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty()); // no device was made
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.startsWith("qel-speaker: " + option + " " + path + ": "), qPrintable(err));
    QVERIFY2(err.contains(reason), qPrintable(err));
}

void TestAcousticSpeaker::programReportsMissingOutput() {
    if (!m_audio)
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QProcess process;
    process.start(qEnvironmentVariable("QEL_SPEAKER"), {"--audio-out", "nosuchsink"});
    QVERIFY(process.waitForFinished(15000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 1);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    QVERIFY2(err.startsWith("qel-speaker: ") && err.contains("nosuchsink"), qPrintable(err));
}

// The output device is unloaded under the running program: it says so, and the serial side
// goes on answering, and the program still ends cleanly.
void TestAcousticSpeaker::vanishedOutputLeavesSerialAnswering() {
    if (!m_audio)
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QString module;
    QVERIFY(m_server.Pactl({"load-module", "module-null-sink", "sink_name=qelgone", "rate=48000",
                            "format=float32le", "channels=2"},
                           &module));
    module = module.trimmed();

    QProcess process;
    // Qt's warnings about the lost stream are expected here.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_FATAL_WARNINGS");
    process.setProcessEnvironment(env);
    process.start(qEnvironmentVariable("QEL_SPEAKER"), {"--no-pacing", "--audio-out", "qelgone"});
    QVERIFY(process.waitForStarted(5000));
    QTRY_VERIFY_WITH_TIMEOUT(process.canReadLine(), 15000);
    const QString device = QString::fromLocal8Bit(process.readLine()).trimmed();
    QVERIFY2(device.startsWith("/dev/pts/"), qPrintable(device));
    QString err;
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(process.readAllStandardError()))
                                 .contains("qel-speaker: playing to audio output 'qelgone'"),
                             5000);

    Client client(device);
    QVERIFY(client.IsOpen());
    QCOMPARE(client.Transact(OscSwitch(true)), AckOf(0x11));
    QVERIFY(m_server.Pactl({"unload-module", module}));
    QTRY_VERIFY_WITH_TIMEOUT((err += QString::fromLocal8Bit(process.readAllStandardError()))
                                 .contains("audio output 'qelgone' has gone"),
                             10000);
    QCOMPARE(process.state(), QProcess::Running);
    QCOMPARE(client.Transact(OscFrequency(440)), AckOf(0x11));
    QCOMPARE(client.Transact(Frame(0x01, 0x12, F32(50.0f))), AckOf(0x01));
    QCOMPARE(client.Transact(QByteArray::fromHex("5A5A031020557A")),
             QByteArray::fromHex("5A5A0310025598"));

    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

QEL_AUDIO_TEST_MAIN(TestAcousticSpeaker)
#include "tst_acousticspeaker.moc"
