#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audiotestmain.h"
#include "clirun.h"
#include "goldenlimits.h"
#include "measurement.h"
#include "pulseserver.h"
#include "qelfile.h"
#include "quickspeaker.h"
#include "responselimits.h"
#include "virtualspeaker.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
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
    void oscillatorFailsOrLeavesPointsOut_data();
    void oscillatorFailsOrLeavesPointsOut();
    void endOfLineTestHearsTheUnit_data();
    void endOfLineTestHearsTheUnit();
    void endOfLineTestRefusesBadLimits();
    void limitsFromGoodUnitsCatchFaults_data();
    void limitsFromGoodUnitsCatchFaults();
    void exportedMeasurementIsTheGoldenCurve_data();
    void exportedMeasurementIsTheGoldenCurve();
    void inputLostDuringTheTestIsAStationFault();
    void measureFitWriteMeasureAgain();

private:
    QString MadeLimits(QByteArray* why);
    QString MakeLimits(QByteArray* why);

    CPulseServer m_server;
    QTemporaryDir m_dir;
    QString m_madeLimits;
    QByteArray m_madeWhy;
};

namespace {

// The acoustic setup of a unit with the given faults.
AcousticSetup UnitSetup(bool reverseLow, double highDownDb) {
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    for (Complex& v : setup.highDriver.value)
        v *= std::pow(10.0, -highDownDb / 20.0);
    return setup;
}

// Writes a parameter file holding mode five times; its path.
QString ModesFile(const QTemporaryDir& dir, const QString& name, const CData& mode) {
    const QString file = dir.filePath(name);
    const CData modes[MODE_COUNT] = {mode, mode, mode, mode, mode};
    return SaveModesFile(file.toStdString(), modes).empty() ? file : QString();
}

// True when the speaker's ways hold what mode gives them (nothing left silenced).
bool WaysAsIn(const CData& working, const CData& mode) {
    for (int ch : {CH_HIGH, CH_LOW}) {
        if (working.GetGain(ch) != mode.GetGain(ch))
            return false;
        for (int k = 0; k < 2; ++k)
            if (working.GetCrossover(ch, k).type != mode.GetCrossover(ch, k).type ||
                working.GetCrossover(ch, k).freq != mode.GetCrossover(ch, k).freq)
                return false;
    }
    return true;
}

} // namespace

// Limits made by qel-cli limits from one good unit, +-3 dB in shape: the unit goes through the
// test first with wide limits of the model's own response (which hold no polarity reference),
// and its record in the unit log gives the curve and the levels of each way alone.
QString TestMeasureLoop::MadeLimits(QByteArray* why) {
    // Made once, by the first row that asks; a failure is not tried again.
    if (!m_madeLimits.isEmpty() || !m_madeWhy.isEmpty()) {
        *why = m_madeWhy;
        return m_madeLimits;
    }
    const QString made = MakeLimits(why);
    m_madeWhy = *why;
    return made;
}

QString TestMeasureLoop::MakeLimits(QByteArray* why) {
    CVirtualSpeaker speaker(Quick());
    CAcousticSpeaker heard(speaker, DefaultAcousticSetup());
    std::string error;
    if (!speaker.Start(&error) || !heard.Start("qelroom", QString(), &error)) {
        *why = QByteArray::fromStdString(error);
        return QString();
    }
    const CData mode;
    const QString file = ModesFile(m_dir, "golden.qel", mode);
    const QString wide = m_dir.filePath("wide.txt");
    if (file.isEmpty() || !WriteGoldenLimits(wide, mode, 6.0, 1000.0)) {
        *why = "cannot write the golden unit's files";
        return QString();
    }
    const QString log = m_dir.filePath("golden.sqlite");
    const Run unit = Cli({"--lang", "en", "download", file, "--port",
                          QString::fromStdString(speaker.DevicePath()), "--log", log, "--acoustic",
                          wide, "--input", "qelroom.mic"});
    if (unit.code != 0 || !unit.err.contains("no polarity reference")) {
        *why = unit.err.right(600);
        return QString();
    }
    const QString made = m_dir.filePath("made.txt");
    const Run limits = Cli({"--lang", "en", "limits", "--log", log, "--tolerance", "3",
                            "--normalize", "1000", "-o", made});
    if (limits.code != 0 || !limits.err.contains("polarity reference at")) {
        *why = limits.err;
        return QString();
    }
    m_madeLimits = made;
    return made;
}

void TestMeasureLoop::limitsFromGoodUnitsCatchFaults_data() {
    QTest::addColumn<bool>("reverseLow");
    QTest::addColumn<double>("highDownDb");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason"); // what the failing unit's log says
    QTest::newRow("good unit") << false << 0.0 << 0 << "Acoustic test passed";
    QTest::newRow("low driver wired backwards")
        << true << 0.0 << 1 << "one driver is wired backwards";
    QTest::newRow("tweeter 6 dB down") << false << 6.0 << 1 << "outside the limits at";
}

// The default modes cross over at 1 kHz, where a woofer wired backwards changes the level at
// the test's frequencies by less than the limits allow: only the polarity check of the ways
// catches it. The tweeter 6 dB down stays in polarity and fails the levels. Every unit leaves
// with its ways as its mode gives them and the oscillator off.
void TestMeasureLoop::limitsFromGoodUnitsCatchFaults() {
    QFETCH(bool, reverseLow);
    QFETCH(double, highDownDb);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QByteArray why;
    const QString limits = MadeLimits(&why);
    QVERIFY2(!limits.isEmpty(), why.constData());
    ResponseLimits parsed;
    QCOMPARE(LoadLimitsFile(limits.toStdString(), parsed), std::string());
    QVERIFY(!parsed.polarity.empty());

    CVirtualSpeaker speaker(Quick());
    CAcousticSpeaker heard(speaker, UnitSetup(reverseLow, highDownDb));
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(heard.Start("qelroom", QString(), &error), error.c_str());
    const CData mode;
    const QString file = ModesFile(m_dir, "unit.qel", mode);
    QVERIFY(!file.isEmpty());
    const QString log = m_dir.filePath(QString("made-%1.sqlite").arg(QTest::currentDataTag()));
    const Run r = Cli({"--lang", "en", "download", file, "--port",
                       QString::fromStdString(speaker.DevicePath()), "--log", log, "--acoustic",
                       limits, "--input", "qelroom.mic"});
    QVERIFY2(r.code == code, r.err.right(600).constData());
    QVERIFY2(r.err.contains(reason.toUtf8()), r.err.right(600).constData());
    QVERIFY2(!r.err.contains("polarity is not checked"), r.err.constData());
    if (reverseLow) // the levels alone would let it through
        QVERIFY2(!r.err.contains("outside the limits"), r.err.right(600).constData());
    QVERIFY(WaysAsIn(speaker.Working(), mode));
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);

    const Run units = Cli({"units", "--log", log, "--csv"});
    QCOMPARE(units.code, 0);
    // The unit and its acoustic test have the verdict; the reason is recorded with an NG unit.
    const QRegularExpressionMatch m =
        QRegularExpression(",(OK|NG),([^,]*),([^,]*),[^\\r]*,(OK|NG),[^\\r]*\\r\\n$")
            .match(QString::fromUtf8(units.out));
    QVERIFY2(m.hasMatch(), units.out.constData());
    QCOMPARE(m.captured(1), QString(code == 0 ? "OK" : "NG"));
    QCOMPARE(m.captured(4), m.captured(1));
    if (code != 0) {
        QCOMPARE(m.captured(2), QString("acoustic"));
        QVERIFY2(reason.startsWith("one driver") ? m.captured(3).startsWith("polarity: at ")
                                                 : m.captured(3).contains("outside the limits"),
                 units.out.constData());
    }
}

void TestMeasureLoop::exportedMeasurementIsTheGoldenCurve_data() {
    QTest::addColumn<bool>("viaLimits"); // made into limits by qel-cli limits, or used as it is
    QTest::addColumn<double>("highDownDb");
    QTest::addColumn<int>("code");
    QTest::newRow("as exported, good unit") << false << 0.0 << 0;
    QTest::newRow("as exported, tweeter 6 dB down") << false << 6.0 << 1;
    QTest::newRow("through qel-cli limits, good unit") << true << 0.0 << 0;
    QTest::newRow("through qel-cli limits, tweeter 6 dB down") << true << 6.0 << 1;
}

// A good unit measured with qel-cli measure: the FRD it writes (Hz, dB, phase) is the golden
// curve, with a tolerance line added or made into limits by qel-cli limits.
void TestMeasureLoop::exportedMeasurementIsTheGoldenCurve() {
    QFETCH(bool, viaLimits);
    QFETCH(double, highDownDb);
    QFETCH(int, code);
    const QString frd = m_dir.filePath("good-unit.frd");
    const CData mode;
    if (!QFile::exists(frd)) {
        CVirtualSpeaker speaker(Quick());
        CAcousticSpeaker heard(speaker, DefaultAcousticSetup());
        std::string error;
        QVERIFY2(speaker.Start(&error), error.c_str());
        QVERIFY2(heard.Start("qelroom", QString(), &error), error.c_str());
        const Run r =
            Cli({"measure", "--port", QString::fromStdString(speaker.DevicePath()), "--input",
                 "qelroom.mic", "--range", "50-16000", "--per-octave", "3", "-o", frd});
        QVERIFY2(r.code == 0, r.err.constData());
    }
    QString limits = m_dir.filePath(QString("golden-%1.txt").arg(QTest::currentDataTag()));
    if (viaLimits) {
        const Run r = Cli({"limits", frd, "--tolerance", "3", "--normalize", "1000", "-o", limits});
        QVERIFY2(r.code == 0, r.err.constData());
    } else {
        QByteArray text = ReadAll(frd);
        QVERIFY(text.count('\n') > 20);
        text += "* tolerance 3\n* normalize 1000\n";
        QFile f(limits);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    ResponseLimits parsed;
    QCOMPARE(LoadLimitsFile(limits.toStdString(), parsed), std::string());
    QVERIFY(parsed.freq.size() > 20);
    QCOMPARE(parsed.upper[0] - parsed.lower[0], 6.0);

    CVirtualSpeaker speaker(Quick());
    CAcousticSpeaker heard(speaker, UnitSetup(false, highDownDb));
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(heard.Start("qelroom", QString(), &error), error.c_str());
    const QString file = ModesFile(m_dir, "frd-unit.qel", mode);
    const Run r = Cli(
        {"--lang", "en", "download", file, "--port", QString::fromStdString(speaker.DevicePath()),
         "--log", m_dir.filePath("frd.sqlite"), "--acoustic", limits, "--input", "qelroom.mic"});
    QVERIFY2(r.code == code, r.err.right(600).constData());
    QVERIFY2(r.err.contains(code == 0 ? "Acoustic test passed" : "outside the limits at"),
             r.err.right(600).constData());
}

// The microphone's input goes away while a unit is heard: the station is at fault, not the
// unit. qel-cli says so with its own exit code, the unit is neither OK nor NG and has no record,
// and the speaker is left as its mode gives it.
void TestMeasureLoop::inputLostDuringTheTestIsAStationFault() {
    QString micModule;
    QVERIFY(m_server.Pactl({"load-module", "module-remap-source", "master=qelroom.monitor",
                            "source_name=qelstation.mic"},
                           &micModule));
    CVirtualSpeaker speaker(Quick());
    CAcousticSpeaker heard(speaker, DefaultAcousticSetup());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    QVERIFY2(heard.Start("qelroom", QString(), &error), error.c_str());
    const CData mode;
    const QString file = ModesFile(m_dir, "lost.qel", mode);
    const QString limits = m_dir.filePath("lost.txt");
    QVERIFY(WriteGoldenLimits(limits, mode, 3.0, 1000.0));
    const QString log = m_dir.filePath("lost.sqlite");

    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(qEnvironmentVariable("QEL_CLI"),
            {"--lang", "en", "download", file, "--port",
             QString::fromStdString(speaker.DevicePath()), "--log", log, "--acoustic", limits,
             "--input", "qelstation.mic"});
    QByteArray err;
    // Once the test has started, the input goes.
    QTRY_VERIFY_WITH_TIMEOUT((err += p.readAllStandardError()).contains("Acoustic test..."), 30000);
    QVERIFY(m_server.Pactl({"unload-module", micModule.trimmed()}));
    QVERIFY(p.waitForFinished(60000));
    err += p.readAllStandardError();
    QVERIFY2(p.exitCode() == 4, err.constData());
    QVERIFY2(err.contains("Station fault: audio input 'qelstation.mic'"), err.constData());
    QVERIFY2(!err.contains("the unit failed the acoustic test"), err.constData());
    QVERIFY2(err.contains("Mode 5 stored"), err.constData());
    QVERIFY(WaysAsIn(speaker.Working(), mode));
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);

    const Run units = Cli({"units", "--log", log});
    QVERIFY2(!units.out.contains("OK") && !units.out.contains("NG"), units.out.constData());
}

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
                       "--range", "50-16000", "--per-octave", "6", "--level", "-12", "-o", out});
    QVERIFY2(r.code == 0, r.err.constData());
    FreqResponse measured;
    QCOMPARE(LoadFrdFile(out.toStdString(), measured), std::string());
    // 50 Hz to 16 kHz at sixth octaves (neighbours close enough for the previous tone to look
    // like the next), the ends included.
    QCOMPARE(measured.Size(), size_t(51));
    QCOMPARE(measured.freq.front(), 50.0);
    QCOMPARE(measured.freq.back(), 16000.0);
    const std::vector<Complex> known = SpeakerResponse(mode, setup, measured.freq);
    const std::vector<double> levels = LevelsDb(measured);
    for (size_t i = 0; i < measured.Size(); ++i) {
        const double expected = -12.0 + LevelDb(known[i]);
        QVERIFY2(std::abs(levels[i] - expected) <= 0.3,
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
    QVERIFY2(QRegularExpression("\\d sweeps, the two kept within 0\\.\\d\\d dB")
                 .match(QString::fromUtf8(r.err))
                 .hasMatch(),
             r.err.constData());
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
    // The phase, where the level is within 20 dB of the top, is the speaker's up to a delay (the
    // measured phase counts from the impulse's peak): the difference is a line in f, within 10
    // degrees, that starts at 0 (mod 360).
    FreqResponse knownResponse{measured.freq, known};
    const std::vector<double> measuredPhase = UnwrappedPhaseDeg(measured);
    const std::vector<double> knownPhase = UnwrappedPhaseDeg(knownResponse);
    const double top = *std::max_element(levels.begin(), levels.end());
    std::vector<double> f, d;
    for (size_t i = 0; i < measured.Size(); ++i) {
        if (levels[i] < top - 20.0)
            continue;
        double diff = measuredPhase[i] - knownPhase[i];
        if (!d.empty())
            diff -= 360.0 * std::round((diff - d.back()) / 360.0);
        f.push_back(measured.freq[i]);
        d.push_back(diff);
    }
    QVERIFY(f.size() >= 10);
    double sf = 0, sd = 0, sff = 0, sfd = 0;
    for (size_t i = 0; i < f.size(); ++i) {
        sf += f[i];
        sd += d[i];
        sff += f[i] * f[i];
        sfd += f[i] * d[i];
    }
    const double n = double(f.size());
    const double slope = (n * sfd - sf * sd) / (n * sff - sf * sf);
    const double offset = (sd - slope * sf) / n;
    const double wrapped = offset - 360.0 * std::round(offset / 360.0);
    QVERIFY2(std::abs(wrapped) <= 10.0, qPrintable(QString("phase offset %1 deg").arg(wrapped)));
    for (size_t i = 0; i < f.size(); ++i)
        QVERIFY2(std::abs(d[i] - (offset + slope * f[i])) <= 10.0,
                 qPrintable(QString("%1 Hz: phase %2 deg off the speaker's")
                                .arg(f[i])
                                .arg(d[i] - (offset + slope * f[i]))));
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

namespace {

// The default drivers, silent from 6 kHz up: the oscillator there plays nothing at all.
AcousticSetup SilentAbove6k() {
    AcousticSetup setup = DefaultAcousticSetup();
    for (FreqResponse* driver : {&setup.highDriver, &setup.lowDriver})
        for (size_t i = 0; i < driver->Size(); ++i)
            if (driver->freq[i] >= 6000.0)
                driver->value[i] = 0.0;
    return setup;
}

} // namespace

void TestMeasureLoop::oscillatorFailsOrLeavesPointsOut_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("silentTop");
    QTest::addColumn<bool>("delayed"); // the speaker's sound reaches the room 2 s late
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QList<double>>("written"); // the frequencies of the file; empty: none
    QTest::addColumn<double>("boundSeconds");
    const QList<double> all{1000, 2000, 4000, 8000};
    QTest::newRow("dead input") << "qelline.mic" << false << false << QStringList() << 1
                                << "no tone was heard" << QList<double>() << 10.0;
    QTest::newRow("silent point fails the run")
        << "qelroom.mic" << true << false << QStringList() << 1
        << "no steady tone above the noise at 8000 Hz (below the noise) after 3 tries"
        << QList<double>() << 60.0;
    QTest::newRow("silent point left out, partial")
        << "qelroom.mic" << true << false << QStringList{"--partial"} << 0
        << "left out: 8000 Hz (below the noise)" << QList<double>{1000, 2000, 4000} << 60.0;
    QTest::newRow("2 s path delay")
        << "qelroom.mic" << false << true << QStringList() << 0 << "path delay" << all << 60.0;
}

// What the oscillator measurement does when it cannot hear everything: a dead input fails
// within seconds, a point that stays silent through every try fails the run or, asked for, is
// left out and named; a path that delays the sound by 2 s is waited for, and the levels are
// the speaker's. Nothing is written by a run that fails.
void TestMeasureLoop::oscillatorFailsOrLeavesPointsOut() {
    QFETCH(QString, input);
    QFETCH(bool, silentTop);
    QFETCH(bool, delayed);
    QFETCH(QStringList, args);
    QFETCH(int, code);
    QFETCH(QString, message);
    QFETCH(QList<double>, written);
    QFETCH(double, boundSeconds);
    CVirtualSpeaker speaker(Quick());
    const AcousticSetup setup = silentTop ? SilentAbove6k() : DefaultAcousticSetup();
    CAcousticSpeaker acoustic(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    // The delay: the speaker plays into a sink of its own, looped back into the room late.
    QString sinkModule, loopModule;
    const auto unload = qScopeGuard([&] {
        for (const QString& module : {loopModule, sinkModule})
            if (!module.isEmpty())
                m_server.Pactl({"unload-module", module.trimmed()});
    });
    if (delayed) {
        QVERIFY(m_server.Pactl({"load-module", "module-null-sink", "sink_name=qeldelay",
                                "rate=48000", "format=float32le", "channels=2"},
                               &sinkModule));
        QVERIFY(m_server.Pactl({"load-module", "module-loopback", "source=qeldelay.monitor",
                                "sink=qelroom", "latency_msec=2000"},
                               &loopModule));
    }
    QVERIFY2(acoustic.Start(delayed ? "qeldelay" : "qelroom", QString(), &error), error.c_str());
    // A new loopback fills its buffer before its delay is what was asked; until then the
    // delay overshoots.
    if (delayed)
        QTest::qWait(3000);

    const QString out = m_dir.filePath(QString("partial-%1.frd").arg(QTest::currentDataTag()));
    QElapsedTimer timer;
    timer.start();
    const Run r = Cli(QStringList{"--lang", "en", "measure", "--port",
                                  QString::fromStdString(speaker.DevicePath()), "--input", input,
                                  "--range", "1000-8000", "--per-octave", "1", "-o", out} +
                      args);
    const double seconds = timer.elapsed() / 1000.0;
    qInfo("%s: exit %d after %.1f s", QTest::currentDataTag(), r.code, seconds);
    QVERIFY2(r.code == code, r.err.constData());
    QVERIFY2(r.err.contains(message.toUtf8()), r.err.constData());
    QVERIFY2(seconds < boundSeconds, qPrintable(QString("%1 s").arg(seconds)));
    QCOMPARE(int(speaker.Oscillator().switchValue), 1);
    if (written.isEmpty()) {
        QVERIFY(!QFile::exists(out));
        return;
    }
    FreqResponse measured;
    QCOMPARE(LoadFrdFile(out.toStdString(), measured), std::string());
    QCOMPARE(QList<double>(measured.freq.begin(), measured.freq.end()), written);
    const std::vector<Complex> known = SpeakerResponse(CData(), setup, measured.freq);
    const std::vector<double> levels = LevelsDb(measured);
    for (size_t i = 0; i < measured.Size(); ++i)
        QVERIFY2(std::abs(levels[i] - (-20.0 + LevelDb(known[i]))) <= 0.3,
                 qPrintable(QString("%1 Hz: measured %2 dB, the speaker gives %3 dB")
                                .arg(measured.freq[i])
                                .arg(levels[i])
                                .arg(-20.0 + LevelDb(known[i]))));
    // The file says what it left out.
    QFile file(out);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QCOMPARE(text.contains("* Partial: left out"), args.contains("--partial"));
    if (args.contains("--partial"))
        QVERIFY2(text.contains("8000 Hz (below the noise)"), text.constData());
    if (delayed) {
        const QRegularExpressionMatch m =
            QRegularExpression("path delay: (\\d+) ms").match(QString::fromUtf8(text));
        QVERIFY2(m.hasMatch() && m.captured(1).toInt() >= 1000, text.constData());
    }
}

void TestMeasureLoop::endOfLineTestHearsTheUnit_data() {
    QTest::addColumn<bool>("reverseLow");
    QTest::addColumn<double>("highDownDb");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("acoustic");
    QTest::addColumn<double>("worstFrom"); // where the worst point must lie, Hz
    QTest::addColumn<double>("worstTo");
    QTest::newRow("good unit") << false << 0.0 << 0 << "OK" << 63.0 << 16000.0;
    QTest::newRow("low driver wired backwards") << true << 0.0 << 1 << "NG" << 1400.0 << 2800.0;
    QTest::newRow("tweeter 6 dB down") << false << 6.0 << 1 << "NG" << 2800.0 << 16000.0;
}

// A production download with the acoustic test: the modes cross over at 2 kHz with 24 dB per
// octave, where the drivers sum flat in phase; the limits are that response +-3 dB, compared in
// shape (normalised at 1 kHz). A unit with its low driver wired backwards stores its modes like a
// good one but cancels around the crossover, and fails; the unit log keeps the verdict and the
// worst point.
void TestMeasureLoop::endOfLineTestHearsTheUnit() {
    QFETCH(bool, reverseLow);
    QFETCH(double, highDownDb);
    QFETCH(int, code);
    QFETCH(QString, acoustic);
    QFETCH(double, worstFrom);
    QFETCH(double, worstTo);
    CVirtualSpeaker speaker(Quick());
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = reverseLow;
    for (Complex& v : setup.highDriver.value)
        v *= std::pow(10.0, -highDownDb / 20.0);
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
    QVERIFY(WriteGoldenLimits(limits, mode, 3.0, 1000.0));
    const QString log = m_dir.filePath(QString("units-%1.sqlite").arg(QTest::currentDataTag()));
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
    // A failed unit is outside its limits where the fault shows, and the log names where.
    QVERIFY2(acoustic == "OK" ? worstDb > 1.0 : worstDb < -1.0, units.out.constData());
    QVERIFY2(worstHz >= worstFrom && worstHz <= worstTo, units.out.constData());
    if (acoustic == "NG")
        QVERIFY2(r.err.contains(QString("outside the limits at %1 Hz").arg(worstHz).toUtf8()),
                 r.err.constData());
}

// Limits that cannot be read stop the download before the speaker is touched: no mode is
// written and no unit recorded.
void TestMeasureLoop::endOfLineTestRefusesBadLimits() {
    CVirtualSpeaker speaker(Quick());
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    const QString limits = m_dir.filePath("damaged.txt");
    {
        QFile f(limits);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1000 -3 3\n500 -3 3\n");
    }
    CData modes[MODE_COUNT];
    modes[0].SetVolume(42);
    const QString file = m_dir.filePath("refused.qel");
    QCOMPARE(SaveModesFile(file.toStdString(), modes), std::string());
    const QString log = m_dir.filePath("refused.sqlite");
    const Run r = Cli({"--lang", "en", "download", file, "--port",
                       QString::fromStdString(speaker.DevicePath()), "--log", log, "--acoustic",
                       limits, "--input", "qelroom.mic"});
    QCOMPARE(r.code, 2);
    QVERIFY2(r.err.contains("line 2"), r.err.constData());
    QVERIFY(speaker.Stored(0).GetVolume() != 42);
    QVERIFY(!QFile::exists(log));
}

namespace {

// The rms and largest deviation (dB) of the levels of r from level, over lowHz..highHz.
std::pair<double, double> Deviation(const FreqResponse& r, double level, double lowHz,
                                    double highHz) {
    const std::vector<double> levels = LevelsDb(r);
    double sum = 0.0, largest = 0.0;
    int n = 0;
    for (size_t i = 0; i < r.Size(); ++i) {
        if (r.freq[i] < lowHz || r.freq[i] > highHz)
            continue;
        sum += (levels[i] - level) * (levels[i] - level);
        largest = std::max(largest, std::abs(levels[i] - level));
        ++n;
    }
    return {n > 0 ? std::sqrt(sum / n) : 0.0, largest};
}

} // namespace

// The whole loop with the tool alone: measure the speaker (its default crossover leaves a dip
// around 1 kHz), fit the Main EQ to the measurement, write the fitted mode into the speaker,
// measure again. The second measurement is the fitted mode's known response, and its deviation
// from the fit's target drops as the fit predicted.
void TestMeasureLoop::measureFitWriteMeasureAgain() {
    CVirtualSpeaker speaker(Quick());
    const AcousticSetup setup = DefaultAcousticSetup();
    CAcousticSpeaker heard(speaker, setup);
    std::string error;
    QVERIFY2(speaker.Start(&error), error.c_str());
    speaker.SetWorking(CData());
    QVERIFY2(heard.Start("qelroom", QString(), &error), error.c_str());
    const QString port = QString::fromStdString(speaker.DevicePath());
    const QStringList measure = {"measure", "--port",   port,           "--input", "qelroom.mic",
                                 "--range", "50-16000", "--per-octave", "6",       "-o"};

    const QString before = m_dir.filePath("loop-before.frd");
    Run r = Cli(measure + QStringList{before});
    QVERIFY2(r.code == 0, r.err.constData());
    const CData modes[MODE_COUNT];
    const QString file = m_dir.filePath("loop.qel");
    const QString fitted = m_dir.filePath("loop-fitted.qel");
    QCOMPARE(SaveModesFile(file.toStdString(), modes), std::string());
    r = Cli({"fit", file, "--mode", "1", "--channel", "main", "--measurement", before, "--range",
             "100-5000", "-o", fitted});
    QVERIFY2(r.code == 0, r.err.constData());
    const QRegularExpressionMatch target =
        QRegularExpression("target flat, mean level (-?[0-9.]+) dB")
            .match(QString::fromUtf8(r.out));
    const QRegularExpressionMatch rms =
        QRegularExpression("before: rms ([0-9.]+) dB.*\\nafter: +rms ([0-9.]+) dB",
                           QRegularExpression::DotMatchesEverythingOption)
            .match(QString::fromUtf8(r.out));
    QVERIFY2(target.hasMatch() && rms.hasMatch(), r.out.constData());
    const double level = target.captured(1).toDouble();
    const double predictedBefore = rms.captured(1).toDouble();
    const double predictedAfter = rms.captured(2).toDouble();
    QVERIFY2(predictedAfter < predictedBefore - 1.0, r.out.constData());

    r = Cli({"download", fitted, "--modes", "1", "--port", port, "--log",
             m_dir.filePath("loop.sqlite")});
    QVERIFY2(r.code == 0, r.err.constData());
    const QString after = m_dir.filePath("loop-after.frd");
    r = Cli(measure + QStringList{after});
    QVERIFY2(r.code == 0, r.err.constData());

    FreqResponse first, second;
    QCOMPARE(LoadFrdFile(before.toStdString(), first), std::string());
    QCOMPARE(LoadFrdFile(after.toStdString(), second), std::string());
    CData written[MODE_COUNT];
    QCOMPARE(LoadModesFile(fitted.toStdString(), written), QEL_LOAD_OK);
    const std::vector<Complex> known = SpeakerResponse(written[0], setup, second.freq);
    const std::vector<double> levels = LevelsDb(second);
    for (size_t i = 0; i < second.Size(); ++i)
        QVERIFY2(std::abs(levels[i] - (-20.0 + LevelDb(known[i]))) <= 0.5,
                 qPrintable(QString("%1 Hz: measured %2 dB, the fitted speaker gives %3 dB")
                                .arg(second.freq[i])
                                .arg(levels[i])
                                .arg(-20.0 + LevelDb(known[i]))));
    const auto was = Deviation(first, level, 100.0, 5000.0);
    const auto is = Deviation(second, level, 100.0, 5000.0);
    QVERIFY2(std::abs(was.first - predictedBefore) <= 0.5 &&
                 std::abs(is.first - predictedAfter) <= 0.5,
             qPrintable(QString("rms %1 -> %2 dB measured, %3 -> %4 dB predicted")
                            .arg(was.first)
                            .arg(is.first)
                            .arg(predictedBefore)
                            .arg(predictedAfter)));
    QVERIFY(is.second < was.second);
}

QEL_AUDIO_TEST_MAIN(TestMeasureLoop)
#include "tst_measureloop.moc"
