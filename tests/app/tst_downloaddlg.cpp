/*
 * Runs the download dialog against a virtual speaker and compares three views of a unit: what the
 * operator sees (log lines with colours, status pane, counters, bar), what the speaker stored, and
 * the record in the unit log. A usual test starts the speaker, lists its device path as the only
 * port, builds link and dialog, presses Download and lets the event loop run until the dialog is
 * idle. Settings, modes and source have to be in place before the step that reads them. Records
 * are written on another thread, so a test waits for the station's log before it reads them.
 */
#include "noport.h"
#include "apptesthelpers.h"
#include "downloaddlg.h"
#include "qelfile.h"
#include "rawmodes.h"
#include "speakerlink.h"
#include "stationdlg.h"
#include "unitlog.h"
#include "unitsdlg.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The id must belong to a line edit, since the cast's result is used unchecked.
QString Text(CDownloadDlg& d, int id) {
    return qobject_cast<QLineEdit*>(d.GetDlgItem(id))->text();
}

// In the order OK, NG, total: two good units and a failed one read {"2", "1", "3"}.
QStringList Counters(CDownloadDlg& d) {
    return {Text(d, CDownloadDlg::IDC_OK_COUNT), Text(d, CDownloadDlg::IDC_NG_COUNT),
            Text(d, CDownloadDlg::IDC_TOTAL)};
}

// Counts entries equal to text in full, line break included, and in that very colour; a right text
// in a wrong colour counts as missing.
int Count(const CDownloadDlg& d, const QString& text, uint32_t color) {
    int n = 0;
    for (const auto& e : d.LogEntries())
        n += (e.first == text && e.second == color) ? 1 : 0;
    return n;
}

// Waits with the event loop running, which the station's signals need to get through. It returns
// true at once when nothing is being downloaded, so it also serves after a press that was refused.
// False means that the unit was still running after 30 seconds.
bool Finish(CDownloadDlg& d) {
    return QTest::qWaitFor([&] { return !d.IsDownloading(); }, 30000);
}

QCheckBox* VerifyBox(CDownloadDlg& d) {
    return qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_VERIFY));
}

// Log texts in a colour that start with prefix.
QStringList Starting(const CDownloadDlg& d, const QString& prefix, uint32_t color) {
    QStringList out;
    for (const auto& e : d.LogEntries())
        if (e.second == color && e.first.startsWith(prefix))
            out << e.first;
    return out;
}

// Reads through a second CUnitLog on the same target, apart from the one the station writes with.
// Call it after WaitRecords, or a record still on its way to the log is missed.
QList<UnitRecord> ReadRecords(const QString& target) {
    CUnitLog log(target);
    QList<UnitRecord> records;
    QString error;
    if (!log.Records(QDateTime(), &records, &error))
        qWarning("%s", qPrintable(error));
    return records;
}

// Works out a file's fingerprint independently of the station: 64 lower-case hex digits, or an
// empty string when the file cannot be opened.
QString Sha256Of(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(
        QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex());
}

} // namespace

// One object runs all the tests, so m_home and the files put in it last for the whole run; tests
// that write there use file names of their own.
class TestDownloadDlg : public QObject {
    Q_OBJECT
    QTemporaryDir m_home;
    QString m_logPath; // this test's unit log
    int m_testNumber = 0;
    CData m_modes[MODE_COUNT]; // the main window's modes

private slots:
    // Has to come before the first use of the settings: setPath does not move QSettings objects
    // that already exist. From here on native user settings live in the temporary folder.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
    }
    // Runs before each test and before each row of a test with data, so a row finds default modes,
    // cleared settings and an empty log. That is why a test can expect exactly one record. The
    // settings are cleared first and the station saved last, so that the dialog finds this log
    // target and not an older one.
    void init() {
        for (int i = 0; i < MODE_COUNT; ++i)
            m_modes[i] = CData();
        ProgramSettings()->clear();
        m_logPath = m_home.filePath(QString("units-%1.sqlite").arg(++m_testNumber));
        StationSettings station;
        station.logTarget = m_logPath;
        station.Save();
    }
    // The port list is set through a static function and outlasts the link and the speaker of a
    // test. Emptying it here, which also happens after a failed test, keeps the next one from
    // opening a port whose speaker is gone.
    void cleanup() { ListNoPort(); }
    void openingState();
    void goodUnitsThenSilentOne();
    void fileSourceWithWrongVersion();
    void fileSourceDownloadsFileModes();
    void noModeTicked();
    void failedOpenDropsThePreviousFile_data();
    void failedOpenDropsThePreviousFile();
    void outOfRangeFileIsRefused();
    void noPortTouchesNoUnit();
    void pathAndBarFollowSourceAndResult();
    void exitAndOpenAreDisabledWhileWriting();
    void checkedDownload_data();
    void checkedDownload();
    void recordPerDownload_data();
    void recordPerDownload();
    void cancelStopsTheUnitWithoutCountingIt();
    void verifyTickIsRemembered();
    void unreachableLogIsShownInRed();
    void logReadsAtTheWindowSizeOneMessagePerLine();
    void recordsButtonShowsTheStationLog();
};

void TestDownloadDlg::openingState() {
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    const auto& log = d.LogEntries();
    QCOMPARE(int(log.size()), 2);
    QCOMPARE(log[0].first, QString("请选择从当前或文件下载?\n"));
    QCOMPARE(log[1].first,
             QString("默认从当前下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n"));
    QCOMPARE(d.PaneText(0), QString(" Status"));
    QCOMPARE(d.PaneText(3), QString(" 就绪"));
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    QVERIFY(!d.GetDlgItem(CDownloadDlg::IDC_OPEN)->isEnabled());
    QVERIFY(d.HasCopies());
    // The ids of the mode boxes lie two apart: index 0 is IDC_MODE1, index 4 is IDC_MODE1 + 8.
    for (int i = 0; i < MODE_COUNT; ++i)
        QVERIFY(
            qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->isChecked());
    QCOMPARE(d.windowTitle(), QString("Download"));
}

// Three units pass through one dialog, two good and one whose speaker stays silent, to show that
// counters and log carry on from unit to unit and that the link is opened afresh for each.
void TestDownloadDlg::goodUnitsThenSilentOne() {
    auto sp = StartSpeaker();
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CData edited;
    edited.SetVolume(42);
    // Set before the dialog is built, so that the dialog starts from the edited mode; volume 42 is
    // looked for in the speaker's store at the end.
    m_modes[2] = edited;
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    d.show();
    for (int unit = 0; unit < 2; ++unit) {
        d.OnDownload();
        QVERIFY(d.IsDownloading());
        QCOMPARE(d.PaneText(3), QString(" 下载中......"));
        d.close(); // refused while downloading
        QVERIFY(d.isVisible());
        QVERIFY(Finish(d));
        QCOMPARE(d.Progress(), 100);
        QCOMPARE(d.PaneText(3), QString(" 下载成功."));
        QVERIFY(!dev.IsConnected()); // closed until the next Download
    }
    QCOMPARE(sp->Stored(2).GetVolume(), 42);
    SaveScreenshot(&d, "download-after-two");
    // The port can still be opened but nothing answers. Such a unit counts as failed, unlike one
    // for which there is no port to open.
    sp->SetSilent(true);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"2", "1", "3"}));
    QCOMPARE(d.PaneText(3), QString(" 下载失败."));
    // The counts tell how far each unit came. The start and end lines appear twice, since the
    // silent unit never gets to writing, while the line naming the source appears three times
    // because it is logged on each press.
    QCOMPARE(Count(d, "开始下载...\n", LOG_BLUE), 2);
    QCOMPARE(Count(d, "结束下载.\n", LOG_BLUE), 2);
    QCOMPARE(Count(d, "下载完成,下载成功.\n", LOG_GREEN), 2);
    QCOMPARE(Count(d, "点击'Download'按钮继续下载.\n", LOG_BLACK), 2);
    QCOMPARE(
        Count(d, "串口:" + QString::fromStdString(sp->DevicePath()) + "连接成功.\n", LOG_GREEN), 2);
    QCOMPARE(Count(d, "从当前下载...\n", LOG_BLACK), 3);
    QCOMPARE(Count(d, "所有串口均不能正常连接,请检查.\n", LOG_RED), 1);
    QCOMPARE(Count(d, "很遗憾,下载失败,请重试.\n", LOG_RED), 1);
    QCOMPARE(d.LogEntries().back().first, QString("点击'Download'按钮重试.\n"));
    QCOMPARE(Count(d, "保存Mode 5 完成.\n", LOG_BLACK), 2);
    SaveScreenshot(&d, "download-after-three");
    d.OnClear();
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    d.close();
    QVERIFY(!d.isVisible());
}

void TestDownloadDlg::fileSourceWithWrongVersion() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    std::vector<uint8_t> bytes = SerializeModes(modes);
    // Changing this one byte is enough for the loader to refuse the file for its version; length
    // and contents are otherwise those of a good file.
    bytes[3] = '2';
    const QString path = dir.filePath("old.qel");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    // Closing flushes the buffered bytes to the disk; the dialog opens the file by its path and
    // would otherwise find it incomplete.
    f.close();

    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    // Choosing the file source drops the window's modes at once, so until a file has loaded there
    // is nothing to write.
    d.OnFile();
    QVERIFY(d.GetDlgItem(CDownloadDlg::IDC_OPEN)->isEnabled());
    QCOMPARE(d.LogEntries().back().first, QString("请打开要下载的文件.\n"));
    QVERIFY(!d.HasCopies());
    d.LoadFile(path);
    QCOMPARE(qobject_cast<QLineEdit*>(d.GetDlgItem(CDownloadDlg::IDC_PATH))->text(), path);
    QCOMPARE(d.LogEntries().back().first, QString("文件版本错误!"));
    QCOMPARE(d.LogEntries().back().second, LOG_RED);
    QVERIFY(!d.HasCopies());
    // The press is allowed but ends in a red line instead of a unit. Finish then returns
    // immediately.
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Count(d, "请先选择下载数据.\n", LOG_RED), 1);
    // No data, no unit touched: nothing is counted and nothing claims a failed download.
    QCOMPARE(Count(d, "很遗憾,下载失败,请重试.\n", LOG_RED), 0);
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    d.LoadFile(dir.filePath("missing.qel"));
    QCOMPARE(d.LogEntries().back().first, QString("打开文件失败.\n"));
    // Going back to the window as the source needs no file: its modes are available again even
    // after two failed loads.
    d.OnCurrent();
    QVERIFY(d.HasCopies());
    QCOMPARE(d.LogEntries().back().first,
             QString("从当前下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n"));
}

void TestDownloadDlg::fileSourceDownloadsFileModes() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    modes[3].SetVolume(7);
    const QString path = dir.filePath("good.qel");
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    auto sp = StartSpeaker();
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    d.OnFile();
    d.LoadFile(path);
    QCOMPARE(d.LogEntries().back().first,
             QString("从文件下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n"));
    // Leaves only index 3 ticked, Mode 4, the one that has volume 7 in the file.
    for (int i : {0, 1, 2, 4})
        qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->setChecked(false);
    VerifyBox(d)->setChecked(false); // the frames of the write alone
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"1", "0", "1"}));
    QCOMPARE(Count(d, "从文件下载...\n", LOG_BLACK), 1);
    QCOMPARE(sp->Stored(3).GetVolume(), 7);
    // 60 is the volume of a default CData, which init() put here; a 7 would mean that loading the
    // file had changed the window's modes.
    QCOMPARE(m_modes[3].GetVolume(), 60); // the main window's modes are untouched
    // The total is exact only for one ticked mode without read-back: 29 frames.
    QCOMPARE(sp->FrameCount(), 1 + 28);
}

void TestDownloadDlg::noModeTicked() {
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    for (int i = 0; i < MODE_COUNT; ++i)
        qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->setChecked(false);
    // The refusal comes before a unit starts, so IsDownloading is already false when the call
    // returns and there is nothing to wait for.
    d.OnDownload();
    QVERIFY(!d.IsDownloading());
    QCOMPARE(d.LogEntries().back().first, QString("没有数据，请选择模式.\n"));
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
}

void TestDownloadDlg::failedOpenDropsThePreviousFile_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("missing") << "missing.qel";
    QTest::newRow("folder") << "folder.qel";
    // Opening a FIFO for reading normally blocks until a writer turns up, and here none does. The
    // loader has to refuse it without waiting, or the dialog would hang.
    QTest::newRow("fifo") << "fifo.qel";
    QTest::newRow("damaged") << "cut.qel";
}

void TestDownloadDlg::failedOpenDropsThePreviousFile() {
    QFETCH(QString, second);
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    modes[0].SetVolume(3);
    const QString good = dir.filePath("good.qel");
    QCOMPARE(SaveModesFile(good.toStdString(), modes), std::string());
    QVERIFY(QDir(dir.path()).mkdir("folder.qel"));
    QCOMPARE(mkfifo(dir.filePath("fifo.qel").toLocal8Bit().constData(), 0600), 0);
    std::vector<uint8_t> bytes = SerializeModes(modes);
    QFile cut(dir.filePath("cut.qel"));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // Keeps only the first 700 bytes, so the file starts like a good one and ends too early.
    cut.write(reinterpret_cast<const char*>(bytes.data()), 700);
    cut.close();

    auto sp = StartSpeaker();
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    d.OnFile();
    // A good file comes first, so that there are modes which the failed load must discard. If they
    // stayed, the operator would write the earlier product while believing the new file was
    // chosen.
    d.LoadFile(good);
    QVERIFY(d.HasCopies());
    QCOMPARE(d.PaneText(3), QString(" 就绪"));
    d.LoadFile(dir.filePath(second));
    QVERIFY(!d.HasCopies());
    QVERIFY(d.PaneText(3).isEmpty());
    QCOMPARE(d.LogEntries().back().second, LOG_RED);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(d.LogEntries().back().first, QString("请先选择下载数据.\n"));
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    QCOMPARE(sp->FrameCount(), 0); // the earlier file was not written into the speaker
}

void TestDownloadDlg::outOfRangeFileIsRefused() {
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.qel");
    using R = CRawModes;
    // Puts two values of index 3, shown as Mode 4, outside their ranges: volume 250 where 0 to 60
    // is allowed, and high gain 40 where -20 to 0 is. Both must be reported, so the check may not
    // stop at the first.
    QVERIFY(R().U32(3, R::kVolume, 250).F32(3, R::Gain(CH_HIGH), 40.0f).Write(path.toStdString()));
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    d.OnFile();
    d.LoadFile(path);
    QVERIFY(!d.HasCopies());
    QVERIFY(d.PaneText(3).isEmpty());
    QCOMPARE(Count(d, "Mode 4: Main volume 250 dB (allowed 0..60 dB)\n", LOG_RED), 1);
    QCOMPARE(Count(d, "Mode 4: High gain 40 dB (allowed -20..0 dB)\n", LOG_RED), 1);
    QCOMPARE(Count(d, "从文件下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n", LOG_BLACK),
             0);
}

// Without a port to open no unit is touched: nothing is counted or recorded, and the log does
// not speak of a failed download.
void TestDownloadDlg::noPortTouchesNoUnit() {
    ListNoPort();
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    QCOMPARE(d.PaneText(3), QString(" 就绪"));
    QCOMPARE(Count(d, "没有连接到音箱,没有下载.\n", LOG_BLUE), 1);
    QCOMPARE(Count(d, "下载超时,下载失败.\n", LOG_RED), 0);
    // Without this wait an empty log could merely mean that a record had not been written yet.
    QVERIFY(d.Station().WaitRecords(10000));
    QVERIFY(ReadRecords(m_logPath).isEmpty());
}

// The path field shows the file only while the file is the source; the bar is green after a
// good unit, red after a failed one, and plain while writing.
void TestDownloadDlg::pathAndBarFollowSourceAndResult() {
    const QString file = m_home.filePath("product B.qel");
    QCOMPARE(SaveModesFile(file.toStdString(), m_modes), std::string());
    auto sp = StartSpeaker();
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    // Read-back is not needed here, and leaving it out keeps the two units short.
    VerifyBox(d)->setChecked(false);
    auto* path = qobject_cast<QLineEdit*>(d.GetDlgItem(CDownloadDlg::IDC_PATH));
    d.OnFile();
    d.LoadFile(file);
    QCOMPARE(path->text(), file);
    d.OnCurrent();
    QCOMPARE(path->text(), QString());
    // An invalid colour stands for the plain bar, the state before a result and again while a unit
    // is being written.
    QVERIFY(!d.ProgressColor().isValid());
    d.OnDownload();
    QVERIFY(!d.ProgressColor().isValid());
    QVERIFY(Finish(d));
    QCOMPARE(d.Progress(), 100);
    // Compares the channels and not an exact colour, so the shade of green or red may change
    // without breaking the test.
    QVERIFY(d.ProgressColor().green() > d.ProgressColor().red());
    // The same dialog now fails a unit, so the bar has to go from green to red and may not keep
    // the colour of the good one.
    sp->SetSilent(true);
    d.OnDownload();
    QVERIFY(Finish(d));
    QVERIFY(d.ProgressColor().red() > d.ProgressColor().green());
}

void TestDownloadDlg::checkedDownload_data() {
    QTest::addColumn<bool>("verify");
    QTest::addColumn<int>("corruptMode"); // 0..4, -1: the speaker stores what it gets
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("passedLines");
    QTest::addColumn<QString>("modes"); // of the record: the modes the unit was to get
    QTest::addColumn<QString>("failedAt");
    QTest::newRow("checked") << true << -1 << true << 5 << "1,2,3,4,5"
                             << "";
    // Index 1 is Mode 2. Mode 1 passes its check, Mode 2 fails and ends the unit, hence one passed
    // line; the record still names all five modes, because it lists what the unit was to get.
    QTest::newRow("checked, store corrupted") << true << 1 << false << 1 << "1,2,3,4,5"
                                              << "Mode 2 verify";
    // Without the check the bad store goes unnoticed: that is what the check is for.
    QTest::newRow("unchecked, store corrupted") << false << 1 << true << 0 << "1,2,3,4,5"
                                                << "";
}

void TestDownloadDlg::checkedDownload() {
    QFETCH(bool, verify);
    QFETCH(int, corruptMode);
    QFETCH(bool, ok);
    QFETCH(int, passedLines);
    QFETCH(QString, modes);
    QFETCH(QString, failedAt);
    auto sp = StartSpeaker();
    // Has to be set before the download, as it changes what the speaker stores; -1 leaves storing
    // as it is.
    sp->SetCorruptStore(corruptMode);
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    QVERIFY(VerifyBox(d)->isChecked()); // on unless the station turned it off
    VerifyBox(d)->setChecked(verify);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), ok ? QStringList({"1", "0", "1"}) : QStringList({"0", "1", "1"}));
    // Adds up the passed lines of the five modes: 5 for the good unit, 1 + 0 + 0 + 0 + 0 = 1 when
    // Mode 2 is corrupted, 0 without read-back.
    int passed = 0;
    for (int i = 0; i < MODE_COUNT; ++i)
        passed += Count(d, QString("校验Mode %1 通过.\n").arg(i + 1), LOG_BLACK);
    QCOMPARE(passed, passedLines);
    // A corrupted store shows up as one differing value, so exactly one red line is expected, and
    // none when nothing was compared.
    const QStringList differences = Starting(d, "Mode 2: High gain", LOG_RED);
    QCOMPARE(differences.size(), ok ? 0 : 1);
    if (!ok) {
        // In the language of the run; the record keeps the English text.
        QVERIFY2(differences[0].contains("发送") && differences[0].contains("存储"),
                 qPrintable(differences[0]));
        QCOMPARE(Count(d, "很遗憾,下载失败,请重试.\n", LOG_RED), 1);
        QCOMPARE(d.PaneText(3), QString(" 下载失败."));
    }

    QVERIFY(d.Station().WaitRecords(10000));
    const QList<UnitRecord> records = ReadRecords(m_logPath);
    QCOMPARE(records.size(), 1);
    const UnitRecord& r = records[0];
    QCOMPARE(r.ok, ok);
    QCOMPARE(r.verified, verify);
    QCOMPARE(r.modes, modes);
    QCOMPARE(r.failedAt, failedAt);
    QCOMPARE(r.message, ok ? QString() : QString("Mode 2: High gain 0.0 dB sent, -3.0 dB stored"));
}

void TestDownloadDlg::recordPerDownload_data() {
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<bool>("speakerAnswers");
    QTest::newRow("window") << false << true;
    QTest::newRow("file") << true << true;
    // The speaker is there but silent. This still makes a record, a failed one with "connect" as
    // the place of failure and without a port.
    QTest::newRow("no speaker") << false << false;
}

void TestDownloadDlg::recordPerDownload() {
    QFETCH(bool, fromFile);
    QFETCH(bool, speakerAnswers);
    // Loads first, so that the log target saved by init() is kept when station and operator are
    // added. It must be saved before the dialog is built.
    StationSettings station = StationSettings::Load();
    station.station = "line2-a";
    station.operatorName = "王工";
    station.Save();
    CData modes[MODE_COUNT];
    modes[1].SetVolume(12);
    const QString file = m_home.filePath("product A.qel");
    QCOMPARE(SaveModesFile(file.toStdString(), modes), std::string());

    auto sp = StartSpeaker();
    sp->SetSilent(!speakerAnswers);
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    VerifyBox(d)->setChecked(false);
    if (fromFile) {
        d.OnFile();
        d.LoadFile(file);
        QVERIFY(d.HasCopies());
    }
    // Unticks indexes 0, 2 and 4, which leaves Mode 2 and Mode 4; the record counts from one and
    // reads "2,4".
    for (int i : {0, 2, 4})
        qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->setChecked(false);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(d.OkCount(), speakerAnswers ? 1 : 0);

    QVERIFY(d.Station().WaitRecords(10000));
    const QList<UnitRecord> records = ReadRecords(m_logPath);
    QCOMPARE(records.size(), 1);
    const UnitRecord& r = records[0];
    // Ten minutes of leeway leave room for a slow run, yet a local time stored as UTC would be off
    // by more in zones that are an hour or more away.
    QVERIFY(qAbs(r.timeUtc.secsTo(QDateTime::currentDateTimeUtc())) < 600);
    QCOMPARE(r.timeUtc.timeSpec(), Qt::UTC);
    QCOMPARE(r.station, QString("line2-a"));
    QCOMPARE(r.operatorName, QString("王工"));
    QCOMPARE(r.source, fromFile ? file : QString("窗口"));
    QCOMPARE(r.sha256, fromFile ? Sha256Of(file) : QString());
    // Checks the length as well, because Sha256Of gives an empty string for a file it cannot read,
    // and two empty strings would compare as equal.
    QCOMPARE(r.sha256.size(), fromFile ? 64 : 0);
    QCOMPARE(r.ok, speakerAnswers);
    QCOMPARE(r.verified, false);
    QCOMPARE(r.port, speakerAnswers ? QString::fromStdString(sp->DevicePath()) : QString());
    QCOMPARE(r.modes, QString("2,4")); // the modes the unit was to get
    QCOMPARE(r.failedAt, speakerAnswers ? QString() : QString("connect"));
    QCOMPARE(r.message.isEmpty(), speakerAnswers);
    // The window's modes have the default volume 60, so a 12 in the speaker can only have come
    // from the file.
    if (fromFile)
        QCOMPARE(sp->Stored(1).GetVolume(), 12);
}

// Cancel stops the unit after the frame in flight: the log ends as a download ends, says it was
// cancelled, and the counters do not move; the record notes a unit left unfinished.
void TestDownloadDlg::cancelStopsTheUnitWithoutCountingIt() {
    auto sp = StartSpeaker(true); // at the wire's pace: the download is still running
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    VerifyBox(d)->setChecked(false);
    d.show();
    auto* cancel = qobject_cast<QPushButton*>(d.GetDlgItem(CDownloadDlg::IDC_CANCEL));
    QVERIFY(!cancel->isEnabled());
    d.OnDownload();
    QVERIFY(cancel->isEnabled());
    // Waits for a line from the middle of a mode. It has appeared exactly once, so Mode 1 is still
    // being written and the cancel falls inside the unit, after the speaker has answered.
    QVERIFY(QTest::qWaitFor([&] { return Count(d, "High EQ 2\n", LOG_BLACK) == 1; }, 10000));
    cancel->click();
    QVERIFY(Finish(d));
    QVERIFY(!cancel->isEnabled());
    QVERIFY(d.GetDlgItem(CDownloadDlg::IDC_DOWNLOAD)->isEnabled());
    // Compares the last three lines by their distance from the end, as the number of lines before
    // them depends on when the cancel took effect.
    const auto& log = d.LogEntries();
    QVERIFY(log.size() >= 3);
    QCOMPARE(log[log.size() - 3], qMakePair(QString("结束下载.\n"), LOG_BLUE));
    QCOMPARE(log[log.size() - 2], qMakePair(QString("下载已取消.\n"), LOG_BLUE));
    QCOMPARE(log[log.size() - 1].first, QString("点击'Download'按钮重试.\n"));
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    QCOMPARE(d.PaneText(3), QString(" 就绪"));
    // Mode1 was not finished: it is not stored.
    QCOMPARE(sp->Stored(0).BuildReport(), CData().BuildReport());
    // The counters stayed at zero, but the unit had touched the speaker, so it must leave a
    // record: not ok, with the message "cancelled".
    QVERIFY(d.Station().WaitRecords(10000));
    const QList<UnitRecord> records = ReadRecords(m_logPath);
    QCOMPARE(records.size(), 1);
    QCOMPARE(records[0].ok, false);
    QCOMPARE(records[0].modes, QString("1,2,3,4,5"));
    QCOMPARE(records[0].message, QString("cancelled"));
    // The next unit goes as usual.
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"1", "0", "1"}));
}

void TestDownloadDlg::verifyTickIsRemembered() {
    CSpeakerLink dev;
    // Starts with false, which differs from the default, then changes both ways, so that a tick
    // that is not stored shows up in at least one round.
    for (bool tick : {false, true, false}) {
        {
            // The inner block destroys this dialog before the setting is read, so the test holds
            // whether the tick is stored on the change or on closing.
            CDownloadDlg d(nullptr, &dev, m_modes);
            VerifyBox(d)->setChecked(tick);
        }
        QCOMPARE(ProgramSettings()->value("download/verify").toBool(), tick);
        CDownloadDlg again(nullptr, &dev, m_modes);
        QCOMPARE(VerifyBox(again)->isChecked(), tick);
        QCOMPARE(VerifyBox(again)->text(), QString("下载后校验"));
    }
}

void TestDownloadDlg::unreachableLogIsShownInRed() {
    // A log file whose folder is a plain file cannot be opened: the record goes to the local
    // fallback file and the unit still counts as it went.
    QFile plain(m_home.filePath("plain"));
    // Creates an ordinary file where the log's path expects a folder; no file can be opened or
    // created below it.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();
    StationSettings station = StationSettings::Load();
    station.logTarget = m_home.filePath("plain/units.sqlite");
    station.Save();
    auto sp = StartSpeaker();
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    // Only Mode 1 stays ticked, as the unit merely has to end well and leave a record.
    for (int i = 1; i < MODE_COUNT; ++i)
        qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->setChecked(false);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"1", "0", "1"}));
    QVERIFY(d.Station().WaitRecords(10000));
    // WaitRecords tells that the log has answered, not that the dialog has already shown it;
    // QTRY_COMPARE keeps handling events until the red line is there.
    QTRY_COMPARE(Starting(d, "unit log: " + station.logTarget, LOG_RED).size(), 1);
    const QStringList problems = Starting(d, "unit log: " + station.logTarget, LOG_RED);
    QCOMPARE(problems.size(), 1);
    // The line has to name both places: the target that failed and the file that now holds the
    // record, so that the operator can find it.
    QVERIFY2(problems[0].contains("kept in " + CUnitLog::DefaultSqlitePath()),
             qPrintable(problems[0]));
    QVERIFY(problems[0].endsWith("\n"));
    QCOMPARE(d.LogEntries().back().first, problems[0]);
}

void TestDownloadDlg::recordsButtonShowsTheStationLog() {
    CUnitLog log(m_logPath);
    UnitRecord r;
    r.station = "line2-b";
    r.source = "窗口";
    r.ok = true;
    // An empty string means that the record was stored.
    QCOMPARE(log.Append(r), QString());
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    auto* button = qobject_cast<QPushButton*>(d.GetDlgItem(CDownloadDlg::IDC_RECORDS));
    QCOMPARE(button->text(), QString("记录..."));
    int rows = -1;
    QString station;
    // The click below does not return while the records dialog is open, so the timer is set
    // beforehand and fires inside that dialog's event loop. It reads the table and then closes the
    // dialog, which lets the click return.
    QTimer::singleShot(0, this, [&] {
        auto* w = qobject_cast<CUnitsDlg*>(QApplication::activeModalWidget());
        if (w == nullptr)
            return;
        // The records arrive from the log's own thread.
        if (QTest::qWaitFor([w] { return !w->IsReading(); }, 5000) &&
            w->RecordTable()->rowCount() > 0) {
            rows = w->RecordTable()->rowCount();
            // Column 1 holds the station. If the dialog or its rows do not appear, rows stays -1
            // and the comparison below fails.
            station = w->RecordTable()->item(0, 1)->text();
        }
        w->reject();
    });
    button->click();
    QCOMPARE(rows, 1);
    QCOMPARE(station, QString("line2-b"));
}

void TestDownloadDlg::exitAndOpenAreDisabledWhileWriting() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    const QString path = dir.filePath("good.qel");
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    auto sp = StartSpeaker();
    CSpeakerLink::SetPortList({sp->DevicePath()});
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    // The file source is needed here, because the Open button is disabled while the window is the
    // source.
    d.OnFile();
    d.LoadFile(path);
    QWidget* exitButton = d.GetDlgItem(CDownloadDlg::IDC_EXIT);
    QWidget* open = d.GetDlgItem(CDownloadDlg::IDC_OPEN);
    QVERIFY(exitButton->isEnabled() && open->isEnabled());
    d.OnDownload();
    QVERIFY(d.IsDownloading());
    // Both buttons must be off as soon as the press returns, before events are handled: leaving or
    // changing the file in the middle of a unit would disturb the write.
    QVERIFY(!exitButton->isEnabled());
    QVERIFY(!open->isEnabled());
    QVERIFY(Finish(d));
    QVERIFY(exitButton->isEnabled());
    QVERIFY(open->isEnabled());
}

void TestDownloadDlg::logReadsAtTheWindowSizeOneMessagePerLine() {
    CSpeakerLink dev;
    CDownloadDlg d(nullptr, &dev, m_modes);
    auto* log = qobject_cast<QTextEdit*>(d.GetDlgItem(CDownloadDlg::IDC_LOG));
    QVERIFY(log);
    // A message that does not end its line is not run on by the next one.
    d.AppendLog("High EQ 3", LOG_BLACK);
    d.AppendLog("High EQ 4\n", LOG_RED);
    QCoreApplication::processEvents();
    // contains() compares whole lines, so a joined "High EQ 3High EQ 4" would match neither check.
    const QStringList lines = log->toPlainText().split('\n');
    QVERIFY(lines.contains("High EQ 3"));
    QVERIFY(lines.contains("High EQ 4"));
    // The log's text is as large as the dialog's own.
    QTextCursor c(log->document());
    // The end lies behind the last line break; one step back puts the cursor behind visible text,
    // and charFormat then gives the format of the character before it. QFontInfo yields the size
    // really used, whether the font was set in points or in pixels.
    c.movePosition(QTextCursor::End);
    c.movePosition(QTextCursor::Left);
    QCOMPARE(QFontInfo(c.charFormat().font()).pixelSize(), QFontInfo(d.font()).pixelSize());
}

QTEST_MAIN(TestDownloadDlg)
#include "tst_downloaddlg.moc"
