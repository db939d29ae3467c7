#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "apptesthelpers.h"
#include "audiodevices.h"
#include "audiotestmain.h"
#include "downloaddlg.h"
#include "goldenlimits.h"
#include "measuredlg.h"
#include "modesession.h"
#include "paramtable.h"
#include "pulseserver.h"
#include "quickspeaker.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "unitlog.h"
#include "virtualspeaker.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <memory>

// The Measure dialog against the acoustic virtual speaker: the oscillator is stepped through the
// window's session and link, the tone recorded from the room's microphone.
class TestMeasureDlg : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void measuresTheSpeaker();
    void cancelSwitchesTheOscillatorOff();
    void silentPointFailsOrIsLeftOut_data();
    void silentPointFailsOrIsLeftOut();
    void refusesWithoutSpeaker();
    void sweepMeasuresWithoutTheLink();
    void wayAloneIsItsDriverAndTheOtherComesBack_data();
    void wayAloneIsItsDriverAndTheOtherComesBack();
    void downloadDialogHearsEachUnit();
    void downloadDialogStopsOnAStationFault();
    void cancelWhileAWayIsSilencedGivesItBack();

private:
    CPulseServer m_server;
};

namespace {

// A speaker that sounds into the room, a link connected to it and a session on the link.
struct Bench {
    CVirtualSpeaker speaker{Quick()};
    std::unique_ptr<CAcousticSpeaker> acoustic;
    std::unique_ptr<CSpeakerLink> link;
    CModeSession session;
    QString error;

    explicit Bench(const CData& mode, const QString& lineInput = QString(),
                   const AcousticSetup& setup = DefaultAcousticSetup()) {
        std::string why;
        if (!speaker.Start(&why)) {
            error = QString::fromStdString(why);
            return;
        }
        speaker.SetWorking(mode);
        acoustic = std::make_unique<CAcousticSpeaker>(speaker, setup);
        if (!acoustic->Start("qelroom", lineInput, &why)) {
            error = QString::fromStdString(why);
            return;
        }
        CSpeakerLink::SetPortList({speaker.DevicePath()});
        link = std::make_unique<CSpeakerLink>();
        session.SetLink(link.get());
    }
    ~Bench() {
        session.SetLink(nullptr);
        link.reset();
        CSpeakerLink::SetPortList({});
    }
    bool Connect() {
        link->Connect();
        return QTest::qWaitFor([this] { return link->IsConnected(); }, 10000);
    }
};

// The oscillator method with these options (the dialog starts with what was used last).
void Choose(CMeasureDlg& dlg, const QString& input, int low, int high, int perOctave, int level) {
    dlg.MethodBox()->setCurrentIndex(CMeasureDlg::METHOD_OSCILLATOR);
    dlg.Input()->setCurrentIndex(dlg.Input()->findData(input));
    dlg.RangeLow()->setValue(low);
    dlg.RangeHigh()->setValue(high);
    dlg.PerOctave()->setValue(perOctave);
    dlg.Level()->setValue(level);
}

// The station's settings for an acoustic test: limits of mode's response +-tolerance dB (in
// shape, at 1 kHz) in dir, the unit log there too, and the audio input; saved for the download
// dialog to take.
bool SetUpAcousticStation(const QTemporaryDir& dir, const CData& mode, double tolerance,
                          const QString& input, StationSettings& settings) {
    const QString limits = dir.filePath("golden.txt");
    if (!WriteGoldenLimits(limits, mode, tolerance, 1000.0))
        return false;
    settings = StationSettings::Load();
    settings.logTarget = dir.filePath("units.sqlite");
    settings.acoustic = true;
    settings.limitsPath = limits;
    settings.acousticInput = input;
    settings.Save();
    return true;
}

// How many lines of the dialog's log in color start with prefix.
int LoggedLines(CDownloadDlg& d, const QString& prefix, uint32_t color) {
    int n = 0;
    for (const auto& e : d.LogEntries())
        n += e.second == color && e.first.startsWith(prefix) ? 1 : 0;
    return n;
}

} // namespace

void TestMeasureDlg::initTestCase() {
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
}

void TestMeasureDlg::measuresTheSpeaker() {
    CData mode;
    mode.SetEqBand(CH_MAIN, 0, 400, 6.0f, 1.4f);
    Bench bench(mode);
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    QVERIFY(bench.Connect());

    CMeasureDlg dlg(bench.session, *bench.link);
    QVERIFY(dlg.Input()->findData("qelroom.mic") >= 0);
    Choose(dlg, "qelroom.mic", 100, 6400, 1, -12);
    QVERIFY(dlg.StartButton()->isEnabled());
    QVERIFY(dlg.Start());
    QVERIFY(dlg.Measuring());
    dlg.show();
    QVERIFY(QTest::qWaitFor([&dlg] { return dlg.LogText().count("Hz:") >= 4; }, 20000));
    SaveScreenshot(&dlg, "measuredlg");
    QVERIFY2(QTest::qWaitFor([&dlg] { return !dlg.Measuring(); }, 60000),
             qPrintable(dlg.LogText()));
    QCOMPARE(dlg.result(), int(QDialog::Accepted));

    const FreqResponse& m = dlg.Result();
    QCOMPARE(m.Size(), size_t(7)); // 100 Hz to 6.4 kHz by octaves
    const std::vector<Complex> known = SpeakerResponse(mode, DefaultAcousticSetup(), m.freq);
    const std::vector<double> levels = LevelsDb(m);
    for (size_t i = 0; i < m.Size(); ++i)
        QVERIFY2(std::abs(levels[i] - (-12.0 + LevelDb(known[i]))) <= 0.5,
                 qPrintable(QString("%1 Hz: %2 dB, the speaker gives %3 dB")
                                .arg(m.freq[i])
                                .arg(levels[i])
                                .arg(-12.0 + LevelDb(known[i]))));
    // Every point is in the log, and the oscillator is off on the speaker and in the session.
    QCOMPARE(dlg.LogText().count("Hz:"), 7);
    QVERIFY(
        QTest::qWaitFor([&bench] { return bench.speaker.Oscillator().switchValue == 1; }, 5000));
    QVERIFY(!bench.session.Oscillator().on);
    QVERIFY(dlg.Description().contains("qelroom.mic"));
}

void TestMeasureDlg::silentPointFailsOrIsLeftOut_data() {
    QTest::addColumn<bool>("partial");
    QTest::newRow("fails") << false;
    QTest::newRow("partial result") << true;
}

// The speaker plays nothing from 6 kHz up: the 8 kHz point is tried three times and then fails
// the measurement, or, with a partial result asked for, is left out and named.
void TestMeasureDlg::silentPointFailsOrIsLeftOut() {
    QFETCH(bool, partial);
    AcousticSetup setup = DefaultAcousticSetup();
    for (FreqResponse* driver : {&setup.highDriver, &setup.lowDriver})
        for (size_t i = 0; i < driver->Size(); ++i)
            if (driver->freq[i] >= 6000.0)
                driver->value[i] = 0.0;
    Bench bench(CData(), QString(), setup);
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    QVERIFY(bench.Connect());

    CMeasureDlg dlg(bench.session, *bench.link);
    Choose(dlg, "qelroom.mic", 1000, 8000, 1, -20);
    dlg.Partial()->setChecked(partial);
    QVERIFY(dlg.Start());
    QVERIFY2(QTest::qWaitFor([&dlg] { return !dlg.Measuring(); }, 90000),
             qPrintable(dlg.LogText()));
    const QString log = dlg.LogText();
    // Two tries of 8 kHz were repeated before the last one.
    QCOMPARE(log.count(QRegularExpression("8000 Hz: [^\\n]*, 再测一次")), 2);
    if (partial) {
        QCOMPARE(dlg.result(), int(QDialog::Accepted));
        QCOMPARE(dlg.Result().freq, (std::vector<double>{1000, 2000, 4000}));
        QVERIFY2(log.contains("部分结果, 略去: 8000 Hz"), qPrintable(log));
        QVERIFY(dlg.Description().contains("8000 Hz"));
    } else {
        QVERIFY(dlg.result() != int(QDialog::Accepted));
        QCOMPARE(dlg.Result().Size(), size_t(0));
        QVERIFY2(dlg.StateText().startsWith("测量失败") && dlg.StateText().contains("8000 Hz"),
                 qPrintable(dlg.StateText()));
    }
    QVERIFY(
        QTest::qWaitFor([&bench] { return bench.speaker.Oscillator().switchValue == 1; }, 5000));
}

void TestMeasureDlg::cancelSwitchesTheOscillatorOff() {
    Bench bench{CData()};
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    QVERIFY(bench.Connect());
    CMeasureDlg dlg(bench.session, *bench.link);
    Choose(dlg, "qelroom.mic", 20, 20000, 12, -20);
    QVERIFY(dlg.Start());
    QVERIFY(QTest::qWaitFor([&dlg] { return dlg.LogText().contains("Hz:"); }, 20000));
    QVERIFY(bench.speaker.Oscillator().switchValue == 0);
    dlg.Cancel();
    QVERIFY(QTest::qWaitFor([&dlg] { return !dlg.Measuring(); }, 10000));
    QVERIFY(dlg.result() != int(QDialog::Accepted));
    QCOMPARE(dlg.Result().Size(), size_t(0));
    QVERIFY2(dlg.LogText().endsWith("测量已取消."), qPrintable(dlg.LogText()));
    QVERIFY(dlg.LogText().count("Hz:") < 100);
    QCOMPARE(int(bench.speaker.Oscillator().switchValue), 1);
    QVERIFY(!bench.session.Oscillator().on);
    // The fields take input again, and a new measurement may start.
    QVERIFY(dlg.Input()->isEnabled());
    QCOMPARE(dlg.StartButton()->text(), QString("开始"));
}

void TestMeasureDlg::refusesWithoutSpeaker() {
    Bench bench{CData()};
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    CMeasureDlg dlg(bench.session, *bench.link);
    Choose(dlg, "qelroom.mic", 100, 1000, 1, -20);
    QVERIFY(!dlg.Start());
    QVERIFY(!dlg.Measuring());
    QCOMPARE(dlg.StateText(), QString("音箱未连接, 无法测量."));
    QCOMPARE(int(bench.speaker.Oscillator().switchValue), 1);
    // A range upside down is refused before anything else.
    QVERIFY(bench.Connect());
    Choose(dlg, "qelroom.mic", 1000, 100, 1, -20);
    QVERIFY(!dlg.Start());
    QCOMPARE(dlg.StateText(), QString("范围的下限必须低于上限."));
    QCOMPARE(int(bench.speaker.Oscillator().switchValue), 1);
}

// The sweep goes through the audio output into the speaker's line input; no serial link is
// needed, and the result has the speaker's levels.
void TestMeasureDlg::sweepMeasuresWithoutTheLink() {
    CData mode;
    mode.SetEqBand(CH_MAIN, 0, 2000, -6.0f, 2.0f);
    Bench bench(mode, "qelline.mic");
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    CMeasureDlg dlg(bench.session, *bench.link);
    Choose(dlg, "qelroom.mic", 200, 8000, 2, -20);
    dlg.MethodBox()->setCurrentIndex(CMeasureDlg::METHOD_SWEEP);
    QVERIFY(dlg.Output()->isVisibleTo(&dlg));
    QVERIFY(!dlg.Level()->isVisibleTo(&dlg));
    dlg.Output()->setCurrentIndex(dlg.Output()->findData("qelline"));
    dlg.SweepLevel()->setValue(-12);
    QVERIFY(!bench.link->IsConnected());
    QVERIFY(dlg.Start());
    QVERIFY2(QTest::qWaitFor([&dlg] { return !dlg.Measuring(); }, 60000),
             qPrintable(dlg.LogText()));
    QVERIFY2(dlg.result() == int(QDialog::Accepted), qPrintable(dlg.LogText()));
    const FreqResponse& m = dlg.Result();
    QCOMPARE(m.Size(), size_t(12)); // 200 Hz to 6.4 kHz by half octaves, and 8 kHz
    const std::vector<Complex> known = SpeakerResponse(mode, DefaultAcousticSetup(), m.freq);
    const std::vector<double> levels = LevelsDb(m);
    for (size_t i = 0; i < m.Size(); ++i)
        QVERIFY2(std::abs(levels[i] - LevelDb(known[i])) <= 1.0,
                 qPrintable(QString("%1 Hz: %2 dB, the speaker gives %3 dB")
                                .arg(m.freq[i])
                                .arg(levels[i])
                                .arg(LevelDb(known[i])) +
                            dlg.LogText()));
    QVERIFY(dlg.Description().contains("qelline"));
}

void TestMeasureDlg::wayAloneIsItsDriverAndTheOtherComesBack_data() {
    QTest::addColumn<int>("way");
    QTest::addColumn<int>("method");
    QTest::addColumn<bool>("cancel");
    QTest::newRow("low alone, sweep") << int(WAY_LOW) << int(CMeasureDlg::METHOD_SWEEP) << false;
    QTest::newRow("high alone, oscillator")
        << int(WAY_HIGH) << int(CMeasureDlg::METHOD_OSCILLATOR) << false;
    QTest::newRow("high alone, stopped") << int(WAY_HIGH) << int(CMeasureDlg::METHOD_SWEEP) << true;
}

// A way measured alone from the window: the other way is silenced on the speaker while it is
// measured and plays as the mode has it again afterwards, also when the measurement is stopped;
// the result is the driver the speaker was built with, through whatever processing is on.
void TestMeasureDlg::wayAloneIsItsDriverAndTheOtherComesBack() {
    QFETCH(int, way);
    QFETCH(int, method);
    QFETCH(bool, cancel);
    CData mode;
    mode.SetVolume(54);
    mode.SetEqBand(CH_MAIN, 1, 300, 3.0f, 1.0f);
    mode.SetEqBand(CH_HIGH, 0, 6000, -4.0f, 2.0f);
    mode.SetEqBand(CH_LOW, 0, 100, 3.0f, 1.4f);
    mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1600);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 1600);
    mode.SetGain(CH_HIGH, -2.0f);
    mode.SetGain(CH_LOW, -1.0f);
    Bench bench(mode, "qelline.mic");
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    bench.session.ApplyMode(bench.session.CurrentIndex(), mode, false);
    QVERIFY(bench.Connect());
    QVERIFY(QTest::qWaitFor([&bench] { return bench.link->Pending() == 0; }, 10000));

    CMeasureDlg dlg(bench.session, *bench.link, MeasuredWay(way));
    QCOMPARE(dlg.WayBox()->currentData().toInt(), way);
    Choose(dlg, "qelroom.mic", 100, 12800, 2, -12);
    dlg.MethodBox()->setCurrentIndex(method);
    dlg.Output()->setCurrentIndex(dlg.Output()->findData("qelline"));
    dlg.SweepLevel()->setValue(-12);
    const int other = way == WAY_HIGH ? CH_LOW : CH_HIGH;
    QVERIFY(dlg.Start());
    // Silenced on the speaker before anything is measured.
    QVERIFY2(
        QTest::qWaitFor(
            [&] { return bench.speaker.Working().GetGain(other) == -20.0f || !dlg.Measuring(); },
            10000),
        qPrintable(dlg.LogText()));
    QVERIFY(dlg.OtherWaySilenced());
    if (cancel)
        dlg.Cancel();
    QVERIFY2(QTest::qWaitFor([&dlg] { return !dlg.Measuring(); }, 60000),
             qPrintable(dlg.LogText()));
    QVERIFY(!dlg.OtherWaySilenced());
    // The other way plays again as the mode has it.
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const CData now = bench.speaker.Working();
                     return now.GetGain(other) == mode.GetGain(other) &&
                            now.GetCrossover(other, 0).type == mode.GetCrossover(other, 0).type &&
                            now.GetCrossover(other, 0).freq == mode.GetCrossover(other, 0).freq &&
                            now.GetCrossover(other, 1).type == mode.GetCrossover(other, 1).type &&
                            now.GetCrossover(other, 1).freq == mode.GetCrossover(other, 1).freq;
                 },
                 10000),
             qPrintable(dlg.LogText()));
    if (cancel) {
        QVERIFY(dlg.result() != int(QDialog::Accepted));
        QCOMPARE(dlg.Result().Size(), size_t(0));
        return;
    }
    QVERIFY2(dlg.result() == int(QDialog::Accepted), qPrintable(dlg.LogText()));
    QCOMPARE(int(dlg.Info().way), way);
    QCOMPARE(int(dlg.Info().curve), int(CURVE_DRIVER));
    QVERIFY(dlg.Info().hasProcessing);
    const FreqResponse& driver = dlg.Result();
    QVERIFY(driver.Size() >= 4);
    const AcousticSetup setup = DefaultAcousticSetup();
    const std::vector<double> built =
        InterpolateLevelsDb(way == WAY_HIGH ? setup.highDriver : setup.lowDriver, driver.freq);
    const double level = method == CMeasureDlg::METHOD_OSCILLATOR ? -12.0 : 0.0;
    const std::vector<double> levels = LevelsDb(driver);
    for (size_t i = 0; i < driver.Size(); ++i)
        QVERIFY2(std::abs(levels[i] - built[i] - level) <= 0.5,
                 qPrintable(QString("%1 Hz: %2 dB, the driver gives %3 dB\n")
                                .arg(driver.freq[i])
                                .arg(levels[i])
                                .arg(built[i] + level) +
                            dlg.LogText()));
}

// The download dialog with "声学测试" ticked: each unit is heard after its modes are stored, the
// result and the worst point are logged and recorded, and a limits file that cannot be read stops
// the next unit before the speaker is touched.
void TestMeasureDlg::downloadDialogHearsEachUnit() {
    CData mode;
    mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    Bench bench{CData()};
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    QTemporaryDir dir;
    StationSettings settings;
    QVERIFY(SetUpAcousticStation(dir, mode, 3.0, "qelroom.mic", settings));

    const CData modes[MODE_COUNT] = {mode, mode, mode, mode, mode};
    CSpeakerLink link;
    CDownloadDlg d(nullptr, &link, modes);
    d.show();
    QVERIFY(qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_ACOUSTIC))->isChecked());
    const auto* input = qobject_cast<QComboBox*>(d.GetDlgItem(CDownloadDlg::IDC_ACOUSTIC_INPUT));
    QCOMPARE(input->currentData().toString(), QString("qelroom.mic"));
    d.OnDownload();
    QVERIFY(d.IsDownloading());
    QVERIFY(QTest::qWaitFor([&] { return !d.IsDownloading(); }, 30000));
    const auto logged = [&d](const QString& prefix, uint32_t color) {
        return LoggedLines(d, prefix, color);
    };
    QCOMPARE(logged("声学测试...", LOG_BLACK), 1);
    QCOMPARE(logged("声学测试通过: 最差点 ", LOG_GREEN), 1);
    QCOMPARE(logged("下载完成,下载成功.", LOG_GREEN), 1);
    QCOMPARE(d.OkCount(), 1);
    QCOMPARE(int(bench.speaker.Oscillator().switchValue), 1);
    // The port is freed for the next unit.
    QVERIFY(QTest::qWaitFor([&link] { return !link.IsConnected(); }, 5000));
    SaveScreenshot(&d, "download-acoustic");
    QVERIFY(d.Station().WaitRecords(10000));
    {
        CUnitLog log(settings.logTarget);
        QList<UnitRecord> records;
        QString error;
        QVERIFY2(log.Records(QDateTime(), &records, &error), qPrintable(error));
        QCOMPARE(records.size(), 1);
        QVERIFY(records[0].ok);
        QCOMPARE(records[0].acoustic, QString("OK"));
        QVERIFY(records[0].acousticWorstDb > 0.0 && records[0].acousticWorstDb <= 3.0);
        QCOMPARE(records[0].acousticCurve.count('\n'), 17);
    }

    // A damaged limits file: refused before the next unit starts.
    {
        QFile f(settings.limitsPath);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("1000 zero\n");
    }
    d.OnDownload();
    QVERIFY(!d.IsDownloading());
    QCOMPARE(logged("限值文件 " + settings.limitsPath + " 不能使用: line 1", LOG_RED), 1);
    QCOMPARE(d.OkCount() + d.NgCount(), 1);
}

// The microphone's input goes away while a unit is heard: a fault of the station, told in red
// with its reason; the unit is neither OK nor NG and has no record, and the station stops: the
// next Download is refused while the input is missing.
void TestMeasureDlg::downloadDialogStopsOnAStationFault() {
    QString micModule;
    QVERIFY(m_server.Pactl(
        {"load-module", "module-remap-source", "master=qelroom.monitor", "source_name=qelgone.mic"},
        &micModule));
    QVERIFY(QTest::qWaitFor(
        [] {
            for (const AudioDeviceEntry& e : CAudioDevices::List(CAudioDevices::INPUT))
                if (e.id == "qelgone.mic")
                    return true;
            return false;
        },
        10000));
    const CData mode;
    Bench bench{mode};
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    QTemporaryDir dir;
    StationSettings settings;
    QVERIFY(SetUpAcousticStation(dir, mode, 3.0, "qelgone.mic", settings));

    const CData modes[MODE_COUNT] = {mode, mode, mode, mode, mode};
    CSpeakerLink link;
    CDownloadDlg d(nullptr, &link, modes);
    d.show();
    const auto logged = [&d](const QString& prefix, uint32_t color) {
        return LoggedLines(d, prefix, color);
    };
    d.OnDownload();
    QVERIFY(d.IsDownloading());
    QVERIFY(QTest::qWaitFor([&] { return logged("声学测试...", LOG_BLACK) == 1; }, 30000));
    QVERIFY(m_server.Pactl({"unload-module", micModule.trimmed()}));
    QVERIFY(QTest::qWaitFor([&] { return !d.IsDownloading(); }, 30000));
    QCOMPARE(logged("工位故障: ", LOG_RED), 1);
    QCOMPARE(logged("声学测试无法完成, 单元不计数.", LOG_RED), 1);
    QCOMPARE(logged("声学测试不合格", LOG_RED), 0);
    QCOMPARE(d.PaneText(3), QString(" 工位故障: 单元不计数."));
    QCOMPARE(d.PaneColor(3), QColor(210, 30, 30));
    QCOMPARE(d.ProgressColor(), QColor(210, 30, 30));
    QCOMPARE(d.OkCount() + d.NgCount(), 0);
    QCOMPARE(int(bench.speaker.Oscillator().switchValue), 1);
    QVERIFY(d.Station().WaitRecords(10000));
    {
        CUnitLog log(settings.logTarget);
        QList<UnitRecord> records;
        QString error;
        QVERIFY2(log.Records(QDateTime(), &records, &error), qPrintable(error));
        QCOMPARE(records.size(), 0);
    }
    SaveScreenshot(&d, "download-station-fault");

    // The station does not go on without its microphone.
    d.OnDownload();
    QVERIFY(!d.IsDownloading());
    QCOMPARE(logged("声学测试无法进行: ", LOG_RED), 1);
    QCOMPARE(d.OkCount() + d.NgCount(), 0);
}

// Cancel while the check hears one way alone: the way it silenced is given back before the unit
// ends, the oscillator is off, and the unit is not counted.
void TestMeasureDlg::cancelWhileAWayIsSilencedGivesItBack() {
    const CData mode;
    Bench bench{mode};
    QVERIFY2(bench.error.isEmpty(), qPrintable(bench.error));
    QTemporaryDir dir;
    StationSettings settings;
    QVERIFY(SetUpAcousticStation(dir, mode, 6.0, "qelroom.mic", settings));

    const CData modes[MODE_COUNT] = {mode, mode, mode, mode, mode};
    CSpeakerLink link;
    CDownloadDlg d(nullptr, &link, modes);
    d.show();
    d.OnDownload();
    QVERIFY(d.IsDownloading());
    const auto silenced = [&bench](int ch) {
        return bench.speaker.Working().GetGain(ch) == float(MinOf(ParamKind::GAIN));
    };
    QVERIFY(QTest::qWaitFor([&] { return silenced(CH_LOW) || !d.IsDownloading(); }, 30000));
    QVERIFY2(d.IsDownloading(), "the unit ended before its Low way was silenced");
    d.OnCancel();
    QVERIFY(QTest::qWaitFor([&] { return !d.IsDownloading(); }, 30000));
    QVERIFY(!silenced(CH_LOW) && !silenced(CH_HIGH));
    for (int ch : {CH_HIGH, CH_LOW})
        for (int k = 0; k < 2; ++k) {
            QCOMPARE(bench.speaker.Working().GetCrossover(ch, k).type,
                     mode.GetCrossover(ch, k).type);
            QCOMPARE(bench.speaker.Working().GetCrossover(ch, k).freq,
                     mode.GetCrossover(ch, k).freq);
        }
    QCOMPARE(int(bench.speaker.Oscillator().switchValue), 1);
    QCOMPARE(d.OkCount() + d.NgCount(), 0);
    int cancelled = 0;
    for (const auto& e : d.LogEntries())
        cancelled += e.first.startsWith("声学测试已取消.") ? 1 : 0;
    QCOMPARE(cancelled, 1);
}

QEL_AUDIO_TEST_MAIN_WITH(QApplication, TestMeasureDlg)
#include "tst_measuredlg.moc"
