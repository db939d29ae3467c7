#include "apptesthelpers.h"
#include "downloaddlg.h"
#include "downloadmanage.h"
#include "qelfile.h"
#include "rawmodes.h"
#include "seriallayer.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

QString Text(CDownloadDlg& d, int id) {
    return qobject_cast<QLineEdit*>(d.GetDlgItem(id))->text();
}

QStringList Counters(CDownloadDlg& d) {
    return {Text(d, CDownloadDlg::IDC_OK_COUNT), Text(d, CDownloadDlg::IDC_NG_COUNT),
            Text(d, CDownloadDlg::IDC_TOTAL)};
}

int Count(const CDownloadDlg& d, const QString& text, uint32_t color) {
    int n = 0;
    for (const auto& e : d.LogEntries())
        n += (e.first == text && e.second == color) ? 1 : 0;
    return n;
}

bool Finish(CDownloadDlg& d) {
    return QTest::qWaitFor([&] { return !d.IsDownloading(); }, 30000);
}

} // namespace

class TestDownloadDlg : public QObject {
    Q_OBJECT
private slots:
    void init() {
        g_transportBusy.store(0);
        g_linkAlive.store(0);
        for (int i = 0; i < MODE_COUNT; ++i)
            SetMode(unsigned(i), CData());
    }
    void cleanup() { CSerialLayer::SetPortList({}); }
    void openingState();
    void goodUnitsThenSilentOne();
    void fileSourceWithWrongVersion();
    void fileSourceDownloadsFileModes();
    void noModeTicked();
    void failedOpenDropsThePreviousFile_data();
    void failedOpenDropsThePreviousFile();
    void outOfRangeFileIsRefused();
    void portNotOpenCountsAsFailedUnit();
};

void TestDownloadDlg::openingState() {
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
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
    for (int i = 0; i < MODE_COUNT; ++i)
        QVERIFY(
            qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->isChecked());
    QCOMPARE(d.windowTitle(), QString("Download"));
}

void TestDownloadDlg::goodUnitsThenSilentOne() {
    auto sp = StartSpeaker();
    CSerialLayer::SetPortList({sp->DevicePath()});
    CData edited;
    edited.SetVolume(42);
    SetMode(2, edited);
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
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
        QVERIFY(!dev.Transport().IsOpen()); // closed until the next Download
    }
    QCOMPARE(sp->Stored(2).GetVolume(), 42);
    SaveScreenshot(&d, "download-after-two");
    sp->SetSilent(true);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"2", "1", "3"}));
    QCOMPARE(d.PaneText(3), QString(" 下载失败."));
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
    bytes[3] = '2';
    const QString path = dir.filePath("old.qel");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    f.close();

    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
    d.OnFile();
    QVERIFY(d.GetDlgItem(CDownloadDlg::IDC_OPEN)->isEnabled());
    QCOMPARE(d.LogEntries().back().first, QString("请打开要下载的文件.\n"));
    QVERIFY(!d.HasCopies());
    d.LoadFile(path);
    QCOMPARE(qobject_cast<QLineEdit*>(d.GetDlgItem(CDownloadDlg::IDC_PATH))->text(), path);
    QCOMPARE(d.LogEntries().back().first, QString("文件版本错误!"));
    QCOMPARE(d.LogEntries().back().second, LOG_RED);
    QVERIFY(!d.HasCopies());
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Count(d, "请先选择下载数据.\n", LOG_RED), 1);
    // No data, no unit touched: nothing is counted and nothing claims a failed download.
    QCOMPARE(Count(d, "很遗憾,下载失败,请重试.\n", LOG_RED), 0);
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
    d.LoadFile(dir.filePath("missing.qel"));
    QCOMPARE(d.LogEntries().back().first, QString("打开文件失败.\n"));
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
    CSerialLayer::SetPortList({sp->DevicePath()});
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
    d.OnFile();
    d.LoadFile(path);
    QCOMPARE(d.LogEntries().back().first,
             QString("从文件下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n"));
    for (int i : {0, 1, 2, 4})
        qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->setChecked(false);
    d.OnDownload();
    QVERIFY(Finish(d));
    QCOMPARE(Counters(d), QStringList({"1", "0", "1"}));
    QCOMPARE(Count(d, "从文件下载...\n", LOG_BLACK), 1);
    QCOMPARE(sp->Stored(3).GetVolume(), 7);
    QCOMPARE(g_modes[3].GetVolume(), 60); // the main window's modes are untouched
    QCOMPARE(sp->FrameCount(), 1 + 28);
}

void TestDownloadDlg::noModeTicked() {
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
    for (int i = 0; i < MODE_COUNT; ++i)
        qobject_cast<QCheckBox*>(d.GetDlgItem(CDownloadDlg::IDC_MODE1 + 2 * i))->setChecked(false);
    d.OnDownload();
    QVERIFY(!d.IsDownloading());
    QCOMPARE(d.LogEntries().back().first, QString("没有数据，请选择模式.\n"));
    QCOMPARE(Counters(d), QStringList({"0", "0", "0"}));
}

void TestDownloadDlg::failedOpenDropsThePreviousFile_data() {
    QTest::addColumn<QString>("second");
    QTest::newRow("missing") << "missing.qel";
    QTest::newRow("folder") << "folder.qel";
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
    cut.write(reinterpret_cast<const char*>(bytes.data()), 700);
    cut.close();

    auto sp = StartSpeaker();
    CSerialLayer::SetPortList({sp->DevicePath()});
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
    d.OnFile();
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
    QVERIFY(R()
                .U32(3, R::kVolume, 250)
                .F32(3, R::Gain(CH_HIGH), 40.0f)
                .Write(path.toStdString()));
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
    d.OnFile();
    d.LoadFile(path);
    QVERIFY(!d.HasCopies());
    QVERIFY(d.PaneText(3).isEmpty());
    QCOMPARE(Count(d, "Mode 4: Main volume 250 dB (allowed 0..60 dB)\n", LOG_RED), 1);
    QCOMPARE(Count(d, "Mode 4: High gain 40 dB (allowed -20..0 dB)\n", LOG_RED), 1);
    QCOMPARE(Count(d, "从文件下载准备就绪,请选择模式并点击'Download'按钮进行下载.\n", LOG_BLACK),
             0);
}

void TestDownloadDlg::portNotOpenCountsAsFailedUnit() {
    CDownloadManage dev;
    CDownloadDlg d(nullptr, &dev);
    for (int code : {int(LINK_NOT_OPEN), int(LINK_BUSY)}) {
        d.OnDownloadResult(code);
        QCOMPARE(d.PaneText(3), QString(" 下载失败."));
    }
    QCOMPARE(Counters(d), QStringList({"0", "2", "2"}));
    QCOMPARE(Count(d, "下载超时,下载失败.\n", LOG_RED), 2);
}

QTEST_MAIN(TestDownloadDlg)
#include "tst_downloaddlg.moc"
