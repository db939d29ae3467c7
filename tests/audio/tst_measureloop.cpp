#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audiotestmain.h"
#include "clirun.h"
#include "measurement.h"
#include "pulseserver.h"
#include "qelfile.h"
#include "quickspeaker.h"
#include "virtualspeaker.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

Q_DECLARE_METATYPE(CData)

// qel-cli measure against the acoustic virtual speaker: the oscillator is stepped over the link,
// the tone is recorded from the room's microphone, and the written curve is the speaker's.
class TestMeasureLoop : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oscillatorMeasuresTheSpeaker_data();
    void oscillatorMeasuresTheSpeaker();
    void sweepMeasuresTheSpeaker();
    void badInputWritesNothing_data();
    void badInputWritesNothing();
    void endOfLineTestHearsTheUnit_data();
    void endOfLineTestHearsTheUnit();

private:
    CPulseServer m_server;
    QTemporaryDir m_dir;
};

void TestMeasureLoop::initTestCase() {
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    // First: Qt's audio and qel-cli take the server named here.
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
    QVERIFY(m_dir.isValid());
}

void TestMeasureLoop::oscillatorMeasuresTheSpeaker_data() {
    QTest::addColumn<CData>("mode");
    QTest::addColumn<bool>("reverseLow");
    CData boosted;
    boosted.SetEqBand(CH_MAIN, 0, 200, 6.0f, 1.4f);
    boosted.SetEqBand(CH_HIGH, 1, 5000, -6.0f, 2.0f);
    QTest::newRow("default") << CData() << false;
    QTest::newRow("EQ boost and cut") << boosted << false;
    QTest::newRow("low driver wired backwards") << CData() << true;
}

void TestMeasureLoop::oscillatorMeasuresTheSpeaker() {
    QFETCH(CData, mode);
    QFETCH(bool, reverseLow);
    CVirtualSpeaker speaker(Quick());
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    speaker.SetWorking(mode);
    QVERIFY2(acoustic.Start("qelroom", QString(), &error), error.c_str());

    const QString out = m_dir.filePath("measured.frd");
    const Run r = Cli({"measure", "--method", "oscillator", "--port",
                       QString::fromStdString(speaker.DevicePath()), "--input", "qelroom.mic",
                       "--range", "50-16000", "--per-octave", "2", "--level", "-12", "-o", out});
    QVERIFY2(r.code == 0, r.err.constData());
    FreqResponse measured;
    QCOMPARE(LoadFrdFile(out.toStdString(), measured), std::string());
    // 50 Hz to 16 kHz at half octaves, the ends included.
    QVERIFY(measured.Size() >= 16);
    QCOMPARE(measured.freq.front(), 50.0);
    QCOMPARE(measured.freq.back(), 16000.0);
    const std::vector<Complex> known = SpeakerResponse(mode, setup, measured.freq);
    const std::vector<double> levels = LevelsDb(measured);
    for (size_t i = 0; i < measured.Size(); ++i) {
        const double expected = -12.0 + LevelDb(known[i]);
        QVERIFY2(std::abs(levels[i] - expected) <= 0.5,
                 qPrintable(QString("%1 Hz: measured %2 dB, the speaker gives %3 dB")
                                .arg(measured.freq[i])
                                .arg(levels[i])
                                .arg(expected)));
    }
    // The oscillator is off again.
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);
}

// A sweep through the speaker's line input, recorded in the room: the levels are the speaker's
// (the sweep's own level drops out), and the oscillator is not touched.
void TestMeasureLoop::sweepMeasuresTheSpeaker() {
    CVirtualSpeaker speaker(Quick());
    CData mode;
    mode.SetEqBand(CH_MAIN, 0, 300, 6.0f, 1.4f);
    mode.SetEqBand(CH_HIGH, 1, 6000, -6.0f, 2.0f);
    speaker.SetWorking(mode);
    const AcousticSetup setup = DefaultAcousticSetup();
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(acoustic.Start("qelroom", "qelline.mic", &error), error.c_str());

    const QString out = m_dir.filePath("swept.frd");
    const Run r = Cli({"measure", "--method", "sweep", "--output", "qelline", "--input",
                       "qelroom.mic", "--range", "100-10000", "--per-octave", "3", "-o", out});
    QVERIFY2(r.code == 0, r.err.constData());
    // Played at least twice, and the repeats kept agree.
    QVERIFY2(QRegularExpression("\\d sweeps, the two kept within 0\\.\\d\\d dB").match(
                 QString::fromUtf8(r.err)).hasMatch(), r.err.constData());
    FreqResponse measured;
    QCOMPARE(LoadFrdFile(out.toStdString(), measured), std::string());
    QCOMPARE(measured.freq.front(), 100.0);
    QVERIFY(std::abs(measured.freq.back() - 10000.0) < 1e-6);
    QCOMPARE(measured.Size(), size_t(21));
    const std::vector<Complex> known = SpeakerResponse(mode, setup, measured.freq);
    const std::vector<double> levels = LevelsDb(measured);
    for (size_t i = 0; i < measured.Size(); ++i)
        QVERIFY2(std::abs(levels[i] - LevelDb(known[i])) <= 1.0,
                 qPrintable(QString("%1 Hz: measured %2 dB, the speaker gives %3 dB")
                                .arg(measured.freq[i])
                                .arg(levels[i])
                                .arg(LevelDb(known[i]))));
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);
}

void TestMeasureLoop::badInputWritesNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such input") << QStringList{"--input", "nosuch"} << 2 << "nosuch";
    QTest::newRow("silent microphone")
        << QStringList{"--input", "qelline.mic"} << 1 << "no tone was heard";
    QTest::newRow("bad range") << QStringList{"--range", "5000-100"} << 2 << "--range";
    QTest::newRow("sweep to no such output")
        << QStringList{"--method", "sweep", "--output", "nosuch"} << 1 << "nosuch";
    QTest::newRow("sweep clipping")
        << QStringList{"--method", "sweep", "--output", "qelroom", "--level", "0"} << 1
        << "clipped";
    QTest::newRow("gate without sweep") << QStringList{"--gate", "10"} << 2 << "--gate";
    QTest::newRow("damaged calibration") << QStringList{"--cal", "CAL"} << 2 << "line 2";
}

void TestMeasureLoop::badInputWritesNothing() {
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    CVirtualSpeaker speaker(Quick());
    CAcousticSpeaker acoustic(speaker, DefaultAcousticSetup());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(acoustic.Start("qelroom", QString(), &error), error.c_str());
    const QString cal = m_dir.filePath("mic.cal");
    {
        QFile f(cal);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("20 0.5\n1000 zero\n");
    }
    args.replaceInStrings("CAL", cal);
    const QString out = m_dir.filePath("never.frd");
    const Run r = Cli(QStringList{"--lang", "en", "measure", "--port",
                                  QString::fromStdString(speaker.DevicePath()), "--range",
                                  "1000-2000", "--per-octave", "1", "-o", out} +
                      args);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QVERIFY(!QFile::exists(out));
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);
}

void TestMeasureLoop::endOfLineTestHearsTheUnit_data() {
    QTest::addColumn<bool>("reverseLow");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("acoustic");
    QTest::newRow("good unit") << false << 0 << "OK";
    QTest::newRow("low driver wired backwards") << true << 1 << "NG";
}

// A production download with the acoustic test: the modes cross over at 2 kHz with 24 dB per
// octave, where the drivers sum flat in phase; the limits are that response +-3 dB, compared in
// shape (normalised at 1 kHz). A unit with its low driver wired backwards stores its modes like a
// good one but cancels around the crossover, and fails; the unit log keeps the verdict and the
// worst point.
void TestMeasureLoop::endOfLineTestHearsTheUnit() {
    QFETCH(bool, reverseLow);
    QFETCH(int, code);
    QFETCH(QString, acoustic);
    CVirtualSpeaker speaker(Quick());
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    CAcousticSpeaker heard(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(heard.Start("qelroom", QString(), &error), error.c_str());

    CData mode;
    mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    const QString file = m_dir.filePath("unit.qel");
    const CData modes[MODE_COUNT] = {mode, mode, mode, mode, mode};
    QCOMPARE(SaveModesFile(file.toStdString(), modes), std::string());
    const QString limits = m_dir.filePath("golden.txt");
    {
        QFile f(limits);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("* tolerance 3\n* normalize 1000\n");
        const std::vector<double> freqs = LogFrequencyGrid(40, 20000, 6);
        const std::vector<Complex> golden = SpeakerResponse(mode, DefaultAcousticSetup(), freqs);
        for (size_t i = 0; i < freqs.size(); ++i)
            f.write(QString("%1 %2\n").arg(freqs[i]).arg(LevelDb(golden[i])).toUtf8());
    }
    const QString log = m_dir.filePath(QString("units-%1.sqlite").arg(reverseLow));
    const Run r = Cli({"--lang", "en", "download", file, "--port",
                       QString::fromStdString(speaker.DevicePath()), "--log", log, "--acoustic",
                       limits, "--input", "qelroom.mic"});
    QVERIFY2(r.code == code, r.err.right(400).constData());
    QVERIFY2(r.err.contains("Mode 5 stored"), r.err.constData());
    QVERIFY2(r.err.contains(acoustic == "OK" ? "Acoustic test passed" : "Acoustic test failed"),
             r.err.constData());
    // The oscillator is off again, and the port free for the next unit.
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);

    const Run units = Cli({"units", "--log", log, "--csv"});
    QCOMPARE(units.code, 0);
    const QRegularExpressionMatch m =
        QRegularExpression(",(OK|NG),[^\\r]*,(OK|NG),(-?[0-9.]+),([0-9]+)\\r\\n$")
            .match(QString::fromUtf8(units.out));
    QVERIFY2(m.hasMatch(), units.out.constData());
    QCOMPARE(m.captured(1), acoustic);
    QCOMPARE(m.captured(2), acoustic);
    const double worstDb = m.captured(3).toDouble();
    const double worstHz = m.captured(4).toDouble();
    if (reverseLow) {
        // Outside the band where the two drivers overlap.
        QVERIFY2(worstDb < -2.0 && worstHz >= 1400 && worstHz <= 2800, units.out.constData());
    } else {
        QVERIFY2(worstDb > 1.0, units.out.constData());
    }
}

QEL_AUDIO_TEST_MAIN(TestMeasureLoop)
#include "tst_measureloop.moc"
