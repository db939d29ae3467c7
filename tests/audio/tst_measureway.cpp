#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audiocapture.h"
#include "audiotestmain.h"
#include "clirun.h"
#include "faultydrivers.h"
#include "linkedspeaker.h"
#include "measurement.h"
#include "measurementinfo.h"
#include "modeframes.h"
#include "oscillatormeasure.h"
#include "oscillatorsteps.h"
#include "pulseserver.h"
#include "qelfile.h"
#include "quickspeaker.h"
#include "textfile.h"
#include "virtualspeaker.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

// What a measurement means, against the acoustic virtual speaker on a private PulseAudio
// daemon: a way measured alone is its driver, whatever processing the mode puts on it; a slow
// sound path gives the speaker's curve or an error, never a wrong curve; a recording of the
// sweep itself, or of nothing, is refused.
class TestMeasureWay : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void wayAloneIsItsDriver_data();
    void wayAloneIsItsDriver();
    void wayAloneNeedsTheMode();
    void slowPathGivesTheCurveOrAnError_data();
    void slowPathGivesTheCurveOrAnError();
    void nothingButTheSweepIsRefused_data();
    void nothingButTheSweepIsRefused();
    void tonesOneAfterAnotherAreEachTheirOwn();
    void tuneMakesTheSpeakerFollowTheTarget();

private:
    CPulseServer m_server;
    QTemporaryDir m_dir;
};

namespace {

// A mode whose processing shapes both ways: a crossover at 1.8 kHz, EQ on each way and on
// Main, gains, the Low way inverted and the volume 6 dB down.
CData ShapedMode() {
    CData m;
    m.SetVolume(54);
    m.SetEqBand(CH_MAIN, 0, 200, 4.0f, 1.4f);
    m.SetEqBand(CH_HIGH, 1, 5000, -5.0f, 2.0f);
    m.SetEqBand(CH_LOW, 2, 120, 3.0f, 1.0f);
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1800);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW24, 1800);
    m.SetGain(CH_HIGH, -3.0f);
    m.SetGain(CH_LOW, -1.5f);
    m.SetFlag(FLAG_INVERT_LOW, 1);
    return m;
}

// The largest level difference between r and the levels of known at r's frequencies.
std::pair<double, double> WorstDifference(const FreqResponse& r, const FreqResponse& known,
                                          double offsetDb = 0.0) {
    const std::vector<double> expected = InterpolateLevelsDb(known, r.freq);
    const std::vector<double> levels = LevelsDb(r);
    double worst = 0.0, at = 0.0;
    for (size_t i = 0; i < r.Size(); ++i)
        if (std::abs(levels[i] - expected[i] - offsetDb) > std::abs(worst)) {
            worst = levels[i] - expected[i] - offsetDb;
            at = r.freq[i];
        }
    return {worst, at};
}

// Runs qel-cli; a sweep whose repeats disagreed (a dropout on a busy machine, which the
// measurement reports as an error rather than a curve) is run again, twice at most.
Run Measure(const QStringList& args) {
    Run r = Cli(args);
    for (int again = 0; again < 2 && r.code == 1 && r.err.contains("disagree"); ++again)
        r = Cli(args);
    return r;
}

} // namespace

void TestMeasureWay::initTestCase() {
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
    QVERIFY(m_dir.isValid());
}

void TestMeasureWay::wayAloneIsItsDriver_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("way");
    QTest::newRow("sweep, high") << "sweep"
                                 << "high";
    QTest::newRow("sweep, low") << "sweep"
                                << "low";
    QTest::newRow("oscillator, low") << "oscillator"
                                     << "low";
}

// qel-cli measure --way sends the mode, silences the other way, measures and gives the other
// way back: the driver written is the one the speaker was built with, within half a decibel,
// where the way's processing lets enough through; --raw is what the microphone heard; the
// speaker plays the mode again afterwards; the file says what it holds.
void TestMeasureWay::wayAloneIsItsDriver() {
    QFETCH(QString, method);
    QFETCH(QString, way);
    CVirtualSpeaker speaker(Quick());
    const AcousticSetup setup = DefaultAcousticSetup();
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(acoustic.Start("qelroom", "qelline.mic", &error), error.c_str());
    const CData mode = ShapedMode();
    const CData modes[MODE_COUNT] = {CData(), mode, CData(), CData(), CData()};
    const QString file = m_dir.filePath("shaped.qel");
    QCOMPARE(SaveModesFile(file.toStdString(), modes), std::string());

    const bool high = way == "high";
    const QString driverFile = m_dir.filePath("driver.frd");
    const QString rawFile = m_dir.filePath("raw.frd");
    QStringList args = {"--lang",       "en",
                        "measure",      file,
                        "--mode",       "2",
                        "--way",        way,
                        "--method",     method,
                        "--port",       QString::fromStdString(speaker.DevicePath()),
                        "--input",      "qelroom.mic",
                        "--range",      "50-16000",
                        "--per-octave", "3"};
    if (method == "sweep")
        args << "--output"
             << "qelline";
    Run r = Measure(args + QStringList{"-o", driverFile});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY2(r.err.contains(high ? "the Low way is silenced" : "the High way is silenced"),
             r.err.constData());
    // The other way plays again as the mode has it.
    const CData after = speaker.Working();
    const int other = high ? CH_LOW : CH_HIGH;
    QCOMPARE(after.GetGain(other), mode.GetGain(other));
    for (int f = 0; f < 2; ++f) {
        QCOMPARE(after.GetCrossover(other, f).type, mode.GetCrossover(other, f).type);
        QCOMPARE(after.GetCrossover(other, f).freq, mode.GetCrossover(other, f).freq);
    }

    std::string text;
    QCOMPARE(ReadTextFile(driverFile.toStdString(), text), std::string());
    FreqResponse driver;
    QCOMPARE(ParseFrd(text, driver), std::string());
    MeasurementInfo info;
    QVERIFY(ParseMeasurementInfo(text, info));
    QCOMPARE(int(info.way), int(high ? WAY_HIGH : WAY_LOW));
    QCOMPARE(int(info.curve), int(CURVE_DRIVER));
    QVERIFY(info.hasProcessing);
    QCOMPARE(info.mode, 2);
    QCOMPARE(info.processing.GetVolume(), mode.GetVolume());
    QCOMPARE(QString::fromStdString(info.method), method);
    // The driver where the way's processing lets it through: from the crossover's side on.
    QVERIFY2(driver.Size() >= 8, text.c_str());
    QVERIFY(high ? driver.freq.back() >= 16000.0 * 0.999 : driver.freq.front() <= 50.0);
    const FreqResponse& built = high ? setup.highDriver : setup.lowDriver;
    // The oscillator's level is -20 dB below full scale by default, the sweep's level drops out.
    const double level = method == "oscillator" ? -20.0 : 0.0;
    const auto [worst, at] = WorstDifference(driver, built, level);
    QVERIFY2(std::abs(worst) <= 0.5, qPrintable(QString("%1 dB off the driver at %2 Hz\n%3")
                                                    .arg(worst)
                                                    .arg(at)
                                                    .arg(QString::fromStdString(text))));

    // What the microphone heard: the driver through the way's processing, the other way silent.
    r = Measure(args + QStringList{"--raw", "-o", rawFile});
    QVERIFY2(r.code == 0, r.err.constData());
    FreqResponse raw;
    QCOMPARE(LoadFrdFile(rawFile.toStdString(), raw), std::string());
    CData alone = mode;
    alone.SetGain(other, -20.0f);
    alone.SetCrossover(other, 0, XO_HP_BW48, 20000);
    alone.SetCrossover(other, 1, XO_LP_BW48, 20);
    const FreqResponse heard{raw.freq, SpeakerResponse(alone, setup, raw.freq)};
    const std::vector<double> rawLevels = LevelsDb(raw);
    const std::vector<double> heardLevels = LevelsDb(heard);
    for (size_t i = 0; i < raw.Size(); ++i)
        if (heardLevels[i] > -50.0)
            QVERIFY2(std::abs(rawLevels[i] - heardLevels[i] - level) <= 0.5,
                     qPrintable(QString("%1 Hz: heard %2 dB, the speaker gives %3 dB")
                                    .arg(raw.freq[i])
                                    .arg(rawLevels[i])
                                    .arg(heardLevels[i] + level)));
}

// A way alone without the mode the speaker plays cannot be silenced and given back, nor its
// processing taken out: refused before anything plays.
void TestMeasureWay::wayAloneNeedsTheMode() {
    const QString out = m_dir.filePath("never.frd");
    const Run r = Cli({"--lang", "en", "measure", "--method", "sweep", "--way", "low", "-o", out});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("needs FILE --mode N"), r.err.constData());
    QVERIFY(!QFile::exists(out));
    const Run raw = Cli({"--lang", "en", "measure", "--method", "sweep", "--raw", "-o", out});
    QCOMPARE(raw.code, 2);
    QVERIFY(!QFile::exists(out));
}

void TestMeasureWay::slowPathGivesTheCurveOrAnError_data() {
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<bool>("measurable");
    QTest::newRow("1 s") << 1000 << true;
    QTest::newRow("2 s") << 2000 << true;
    QTest::newRow("3.5 s") << 3500 << false;
}

// The sweep reaches the speaker through a loopback that delays it: up to 2 s the curve is the
// speaker's (an attempt may fail with a clear error while the loopback settles, but a curve
// written is right); beyond what a measurement waits for it is an error and nothing is written.
void TestMeasureWay::slowPathGivesTheCurveOrAnError() {
    QFETCH(int, latencyMs);
    QFETCH(bool, measurable);
    CVirtualSpeaker speaker(Quick());
    const AcousticSetup setup = DefaultAcousticSetup();
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(acoustic.Start("qelroom", "qelline.mic", &error), error.c_str());
    QString module;
    QVERIFY(m_server.Pactl({"load-module", "module-null-sink", "sink_name=qelslow", "rate=48000",
                            "format=float32le", "channels=2"},
                           &module));
    QString loopback;
    QVERIFY(m_server.Pactl({"load-module", "module-loopback", "source=qelslow.monitor",
                            "sink=qelline", QString("latency_msec=%1").arg(latencyMs)},
                           &loopback));
    const auto unload = qScopeGuard([&] {
        m_server.Pactl({"unload-module", loopback.trimmed()});
        m_server.Pactl({"unload-module", module.trimmed()});
    });
    const QString out = m_dir.filePath(QString("slow-%1.frd").arg(latencyMs));
    int measured = 0;
    for (int attempt = 0; attempt < 3 && measured == 0; ++attempt) {
        QFile::remove(out);
        const Run r =
            Cli({"--lang", "en", "measure", "--method", "sweep", "--output", "qelslow", "--input",
                 "qelroom.mic", "--range", "50-16000", "--per-octave", "6", "-o", out});
        if (r.code != 0) {
            // Never a curve with an error; the error says what the path did.
            QCOMPARE(r.code, 1);
            QVERIFY(!QFile::exists(out));
            QVERIFY2(r.err.contains("a measurement waits for"), r.err.constData());
            if (!measurable)
                return;
            continue;
        }
        QVERIFY2(measurable, r.err.constData());
        FreqResponse curve;
        QCOMPARE(LoadFrdFile(out.toStdString(), curve), std::string());
        const FreqResponse known{curve.freq, SpeakerResponse(CData(), setup, curve.freq)};
        const auto [worst, at] = WorstDifference(curve, known);
        QVERIFY2(std::abs(worst) <= 0.5,
                 qPrintable(QString("%1 dB off at %2 Hz\n%3").arg(worst).arg(at).arg(r.err)));
        ++measured;
    }
    QVERIFY2(measured > 0 || !measurable, "no attempt measured the speaker");
}

void TestMeasureWay::nothingButTheSweepIsRefused_data() {
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("withinMs");
    QTest::newRow("the output recorded straight") << "qelroom"
                                                  << "qelroom.mic"
                                                  << "recorded the sweep itself" << 60000;
    QTest::newRow("an input nothing plays into") << "qelline"
                                                 << "qeldead.mic"
                                                 << "no sound was recorded" << 10000;
}

// A recording without a speaker in the path, or of nothing at all, is an error that says so,
// not a measurement; a dead input is told soon.
void TestMeasureWay::nothingButTheSweepIsRefused() {
    QFETCH(QString, output);
    QFETCH(QString, input);
    QFETCH(QString, message);
    QFETCH(int, withinMs);
    QString sink, remap;
    QVERIFY(m_server.Pactl({"load-module", "module-null-sink", "sink_name=qeldead", "rate=48000",
                            "format=float32le", "channels=2"},
                           &sink));
    QVERIFY(m_server.Pactl(
        {"load-module", "module-remap-source", "master=qeldead.monitor", "source_name=qeldead.mic"},
        &remap));
    const auto unload = qScopeGuard([&] {
        m_server.Pactl({"unload-module", remap.trimmed()});
        m_server.Pactl({"unload-module", sink.trimmed()});
    });
    const QString out = m_dir.filePath("refused.frd");
    QElapsedTimer timer;
    timer.start();
    const Run r = Cli({"--lang", "en", "measure", "--method", "sweep", "--output", output,
                       "--input", input, "-o", out});
    const qint64 took = timer.elapsed();
    QCOMPARE(r.code, 1);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QVERIFY(!QFile::exists(out));
    QVERIFY2(took < withinMs, qPrintable(QString("%1 ms").arg(took)));
}

// The oscillator's tones follow one another before the ones before them are heard: each is
// still found where it sounds. A tone of the same frequency as the one before it, with a way
// silenced in between, is the silenced speaker's level, not the tone before it heard late; and
// each level is the speaker's, with both ways and with one alone.
void TestMeasureWay::tonesOneAfterAnotherAreEachTheirOwn() {
    CLinkedSpeaker linked;
    const AcousticSetup setup = DefaultAcousticSetup();
    CAcousticSpeaker acoustic(linked.Speaker(), setup);
    std::string error;
    QVERIFY2(acoustic.Start("qelroom", QString(), &error), error.c_str());
    CAudioCapture capture(10.0);
    QVERIFY(capture.Start("qelroom.mic"));
    QVERIFY(capture.WaitStarted(5000));

    OscillatorMeasureSettings settings;
    settings.inOrder = true;
    settings.frequencies = {1000, 500, 500, 300, 300, 2000};
    const bool lowSilenced[] = {false, false, true, true, false, false};
    COscillatorSteps steps(linked.Link());
    COscillatorMeasure::StepFunction step = steps.StepFunction();
    int silenced = 0; // the point whose step silenced the Low way, then gave it back
    COscillatorMeasure run(capture, settings, [&](const COscillatorMeasure::Step& s) {
        const bool want = s.point >= 0 && lowSilenced[s.point];
        const bool now = linked.Speaker().Working().GetGain(CH_LOW) < -19.0f;
        if (want != now) {
            ++silenced;
            std::vector<CPack> frames =
                want ? WaySilenceFrames(CH_LOW) : WayRestoreFrames(CData(), CH_LOW);
            // The way changes first: done once the link reports it sent (and before the step's
            // own report can come).
            QSignalSpy sent(&linked.Link(), &CSpeakerLink::ModeSent);
            linked.Link().SendMode(frames);
            QVERIFY(sent.wait(5000));
            QCOMPARE(sent.at(0).at(0).toInt(), int(frames.size()));
        }
        step(s);
    });
    steps.Drive(&run);
    QSignalSpy finished(&run, &COscillatorMeasure::Finished);
    run.Start();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.at(0).at(0).toInt(), int(COscillatorMeasure::MEASURE_OK));
    QCOMPARE(silenced, 2);

    CData alone;
    alone.SetGain(CH_LOW, -20.0f);
    alone.SetCrossover(CH_LOW, 0, XO_HP_BW48, 20000);
    alone.SetCrossover(CH_LOW, 1, XO_LP_BW48, 20);
    const std::vector<MeasuredPoint>& points = run.Points();
    QCOMPARE(points.size(), settings.frequencies.size());
    for (size_t i = 0; i < points.size(); ++i) {
        const double f = settings.frequencies[i];
        QCOMPARE(points[i].freq, f);
        const Complex expected =
            SpeakerResponse(lowSilenced[i] ? alone : CData(), setup, std::vector<double>{f})[0];
        const double db = 20.0 * std::log10(std::abs(expected)) + settings.levelDb;
        QVERIFY2(std::abs(points[i].tone.levelDb - db) <= 0.3,
                 qPrintable(QString("point %1 (%2 Hz): %3 dB where the speaker gives %4 dB")
                                .arg(i)
                                .arg(f)
                                .arg(points[i].tone.levelDb)
                                .arg(db)));
    }
    // The Low way matters at both frequencies played twice: a stale level would be caught.
    for (size_t i : {size_t(1), size_t(3)})
        QVERIFY2(std::abs(points[i].tone.levelDb - points[i + 1].tone.levelDb) > 1.0,
                 qPrintable(QString::number(settings.frequencies[i])));
}

// qel-cli tune against a speaker whose drivers are off in every way the design must find: the
// woofer wired backwards with a resonance near the crossover, the tweeter 4 dB hot and 0.3 ms
// behind. The tuned mode, played through those drivers, is flat within 1.5 dB from 150 Hz to
// 12 kHz, and the speaker plays it; a run that fails leaves the speaker with the mode it started
// from.
void TestMeasureWay::tuneMakesTheSpeakerFollowTheTarget() {
    CVirtualSpeaker speaker(Quick());
    const AcousticSetup setup = MiswiredSpeaker();
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(acoustic.Start("qelroom", "qelline.mic", &error), error.c_str());
    const CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("untuned.qel");
    const QString tuned = m_dir.filePath("tuned.qel");
    QCOMPARE(SaveModesFile(file.toStdString(), modes), std::string());
    const QStringList common = {"--lang",   "en",      "tune",
                                file,       "--port",  QString::fromStdString(speaker.DevicePath()),
                                "--output", "qelline", "--input"};
    const Run r = Cli(common + QStringList{"qelroom.mic", "-o", tuned});
    QVERIFY2(r.code == 0, r.err.constData());
    QVERIFY2(r.out.contains("measured after rms"), r.out.constData());
    CData got[MODE_COUNT];
    QCOMPARE(LoadModesFile(tuned.toStdString(), got), QEL_LOAD_OK);
    const std::vector<double> freq = LogFrequencyGrid(150.0, 12000.0, 48);
    const std::vector<Complex> h = SpeakerResponse(got[0], setup, freq);
    double mean = 0.0;
    for (const Complex& v : h)
        mean += LevelDb(v) / double(h.size());
    for (size_t i = 0; i < freq.size(); ++i)
        QVERIFY2(std::abs(LevelDb(h[i]) - mean) <= 1.5,
                 qPrintable(QString("%1 dB at %2 Hz\n%3")
                                .arg(LevelDb(h[i]) - mean)
                                .arg(freq[i])
                                .arg(QString::fromUtf8(r.out))));
    QCOMPARE(speaker.Working().GetCrossover(CH_HIGH, 0).freq, got[0].GetCrossover(CH_HIGH, 0).freq);
    QCOMPARE(speaker.Working().GetFlag(FLAG_INVERT_HIGH), got[0].GetFlag(FLAG_INVERT_HIGH));

    // The input is gone: nothing is written, and the speaker plays the mode it started from.
    QFile::remove(tuned);
    const Run failed = Cli(common + QStringList{"no such input", "-o", tuned});
    QCOMPARE(failed.code, 1);
    QVERIFY(!QFile::exists(tuned));
    QCOMPARE(speaker.Working().GetCrossover(CH_HIGH, 0).freq,
             modes[0].GetCrossover(CH_HIGH, 0).freq);
    QCOMPARE(speaker.Working().GetCrossover(CH_LOW, 1).type, modes[0].GetCrossover(CH_LOW, 1).type);
    QCOMPARE(speaker.Working().GetGain(CH_LOW), modes[0].GetGain(CH_LOW));

    // Stopped (SIGTERM) while a way is measured alone: the same.
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(qEnvironmentVariable("QEL_CLI"), common + QStringList{"qelroom.mic", "-o", tuned});
    QByteArray err;
    QVERIFY(QTest::qWaitFor(
        [&] {
            err += p.readAllStandardError();
            return err.contains("measuring the Low way alone") || p.state() == QProcess::NotRunning;
        },
        30000));
    p.terminate();
    QVERIFY(p.waitForFinished(30000));
    err += p.readAllStandardError();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QVERIFY2(p.exitCode() == 130, err.constData());
    QVERIFY2(err.contains("stopped; the speaker plays mode 1 of the file again"), err.constData());
    QVERIFY(!QFile::exists(tuned));
    QCOMPARE(speaker.Working().GetCrossover(CH_LOW, 1).type, modes[0].GetCrossover(CH_LOW, 1).type);
    QCOMPARE(speaker.Working().GetGain(CH_HIGH), modes[0].GetGain(CH_HIGH));
    QCOMPARE(speaker.Working().GetCrossover(CH_HIGH, 1).freq,
             modes[0].GetCrossover(CH_HIGH, 1).freq);
}

QEL_AUDIO_TEST_MAIN(TestMeasureWay)
#include "tst_measureway.moc"
