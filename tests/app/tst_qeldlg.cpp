/*
 * Runs the main window against a virtual speaker and checks three things together: what the window
 * shows, what its session holds and which frames reach the speaker. For each test, init() starts a
 * speaker and puts its device path in the link's port list, and cleanup() takes the window down
 * before the speaker. Window() builds the window, loads m_start into it and waits until the first
 * mode has been delivered, so starting modes must be in m_start before that call. Messages and
 * questions go to sinks installed there, which lets a test read or answer them without a dialog.
 * Effects that travel over the link or the event loop are awaited with the QTRY macros, while
 * "nothing happens" is checked after a fixed wait.
 */
#include "noport.h"
#include "apptesthelpers.h"
#include "downloaddlg.h"
#include "eqwnd.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "lowdlg.h"
#include "modeframes.h"
#include "numedit.h"
#include "oscdlg.h"
#include "qeldlg.h"
#include "recentfiles.h"
#include "qelfile.h"
#include "ranges.h"
#include "rawmodes.h"
#include "speakerlink.h"
#include "spinbutton.h"
#include "voldlg.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QUndoStack>
#include <QMimeData>
#include <QtTest>

#include <limits>

#include <sys/stat.h>

namespace {

// The speaker holds what the window shows and nothing waits to be sent.
bool InStep(CQelDlg& w) {
    // Both halves are needed: the state alone says nothing about edits still queued, and an empty
    // queue alone does not mean that the speaker took the values.
    return w.Link().CurrentSyncState() == CSpeakerLink::IN_STEP && w.Link().Pending() == 0;
}

using Frames = std::vector<std::vector<uint8_t>>;

// Builds a mode whose values follow from the seed, so that two seeds never give the same volume
// and a mix-up of modes shows in a comparison. Seed 3 gives volume 23, delay 5.5, high gain -3 and
// band boosts 3, 2, 1, 0, -1. The largest seed used here is 14, which gives volume 34 and high
// gain -14, inside the 0..60 and -20..0 dB limits; a much larger seed would leave them.
CData Distinct(int seed) {
    CData m;
    m.SetVolume(20 + seed);
    m.SetDelay(2.5f + float(seed));
    m.SetFlag(FLAG_INVERT_LOW, 1);
    // Adding the channel number keeps the same band different in the three channels: with seed 3
    // the first band lies at 221, 222 and 223, so values written to the wrong channel are noticed.
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < 5; ++b)
            m.SetEqBand(ch, b, uint32_t(200 * (b + 1) + 7 * seed + ch), float(seed - b), 2.0f);
    m.SetGain(CH_HIGH, -float(seed));
    m.SetLimiterLevel(CH_LOW, -3.0 * seed);
    return m;
}

// Frames other than heartbeats and probes.
Frames ParameterFrames(const CVirtualSpeaker& s) {
    // The fourth byte of a frame tells its kind, and 0x10 marks the ones to skip. They arrive at
    // times no test controls, so counting them would make the frame counts below unpredictable.
    // Order is kept, since tests compare frames by position.
    Frames out;
    for (const auto& f : s.ReceivedFrames())
        if (f[3] != 0x10)
            out.push_back(f);
    return out;
}

// Copies the pack's used length, not its whole buffer, into the same type the speaker records, so
// that sent and expected frames compare with ==. The braces take the two pointers as a range,
// because a pointer cannot become a uint8_t element.
std::vector<uint8_t> Bytes(const CPack& p) {
    return {p.Data(), p.Data() + p.Length()};
}

// Reads the number from the entry itself, not from the session, so a page that was not refreshed
// after a change of mode or an undo is found out.
double ShownVolume(CQelDlg& w) {
    return w.InputPage()->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_VOLUME)->GetValue();
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() before and cleanup()
// after each one, and after each row of a slot that has a matching _data slot. Speaker, window,
// starting modes and messages are therefore fresh for each row, but settings the program stores
// itself outlive a test, and some tests put them back at their end.
class TestQelDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startUpConnectsAndIndicatorFollows();
    void secondInstanceEndsAtOnce();
    void modeSwitchRefreshesAndSends();
    void openGoodFileSelectsModeOne();
    void openDamagedFileChangesNothing();
    void modesFromStandardInputOpenUnsaved();
    void windowSizeIsRemembered();
    void documentCommands_data();
    void documentCommands();
    void quittingWithOscillatorOn_data();
    void quittingWithOscillatorOn();
    void saveWritesTheFile();
    void copyToClipboardAndToMode();
    void uploadAllWithOneFailing();
    void openOutOfRangeFileLoadsClampedAndSaysWhich();
    void openUnreadableFileChangesNothing();
    void saveAsksBeforeReplacingTheFinalName();
    void indicatorIconsAreDrawnOnce();
    void uploadKeepsTheWindowResponsiveAndCanBeCancelled();
    void partialUploadShowsWhatTheStoreHolds();
    void editRightAfterModeSwitchReachesTheSpeaker();
    void reconnectedSpeakerGetsTheModeOnShow();
    void uploadLeavesTheSpeakerPlayingTheShownMode();
    void statusBarSaysWhetherTheSpeakerIsInStep();
    void unsavedChangesAreMarkedAndAskedAbout();
    void undoAndRedoReachTheSpeaker();
    void oneDragIsOneUndoStep();
    void heldControlIsOneUndoStep_data();
    void heldControlIsOneUndoStep();
    void undoFromAnEntry_data();
    void undoFromAnEntry();
    void clickElsewhereEndsAnEntry_data();
    void clickElsewhereEndsAnEntry();
    void modeKeysSelectModes();
    void pageKeysAndCopyShortcut();
    void graphExportsAsPngAndSvg();
    void reportSavesAsPdf();
    void toolbarToggles();
    void enterAndEscapeCloseNothing();
    void downloadCommandPausesTheLink();
    void pendingEditStaysOutOfDownloads();
    void oscillatorCommandSendsThroughTheLink();
    void screenshots();

private:
    // Declared before the window so that, if members are destroyed without cleanup(), the window
    // still goes first and its link never outlives the device.
    std::unique_ptr<CVirtualSpeaker> m_speaker;
    // Owned here and not by the test, which holds a reference. It stays empty until Window() is
    // called, and a test may do without it.
    std::unique_ptr<CQelDlg> m_window;
    CData m_start[MODE_COUNT]; // the modes the window holds when it opens
    // Each entry is the caption and the text joined by "|", in the order shown. Tests compare the
    // whole list, so an extra message fails them as a missing one does.
    QStringList m_messages;
    CQelDlg& Window(); // connected
};

// Puts back everything a previous test may have changed. The port list is set here, before any
// window exists, so that the link finds this speaker when it first looks for one.
void TestQelDlg::init() {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_start[i] = CData();
    m_messages.clear();
    m_speaker = StartSpeaker();
    CSpeakerLink::SetPortList({m_speaker->DevicePath()});
}

// The window must go first: its link still talks to the device that the speaker provides.
void TestQelDlg::cleanup() {
    m_window.reset();
    m_speaker.reset();
    ListNoPort();
}

// Returns a window that is connected and has finished sending mode 0. A second call in the same
// test builds the new window and then destroys the earlier one, so a reference from the first call
// must not be used after it. Both sinks are set anew, and a test that wants other answers replaces
// the question sink afterwards.
CQelDlg& TestQelDlg::Window() {
    m_window = std::make_unique<CQelDlg>();
    // Done before the window is shown and connects, so that the mode sent on connecting is already
    // m_start[0] and not the default one.
    for (int i = 0; i < MODE_COUNT; ++i)
        m_window->Session().ReplaceMode(i, m_start[i]);
    // Records messages instead of showing them; a real message box would hold up the test until
    // someone closed it.
    m_window->SetMessageSink([this](const QString& caption, const QString& text) {
        m_messages << caption + "|" + text;
    });
    // Unsaved changes are thrown away unless a test answers otherwise.
    m_window->SetQuestionSink([](const QString&, const QString&) { return QMessageBox::Discard; });
    m_window->show();
    // QVERIFY cannot be used here, since it leaves the function with a plain return and this one
    // must return a reference. A failed wait therefore only warns, and the test's own checks fail
    // later.
    if (!QTest::qWaitFor([this] { return m_window->LinkIndicatorOn(); }, 5000))
        qWarning("the window did not connect");
    // On connecting, the speaker is given the mode on show; let that finish first.
    if (!QTest::qWaitFor([this] { return InStep(*m_window); }, 10000))
        qWarning("the whole mode sent on connecting did not finish");
    return *m_window;
}

// Goes through the whole life of a connection: automatic at start, ended by command, staying
// ended, and made again by command. At each stage the menu's check marks must agree with the
// indicator.
void TestQelDlg::startUpConnectsAndIndicatorFollows() {
    QElapsedTimer t;
    t.start();
    CQelDlg& w = Window();
    QVERIFY(w.LinkIndicatorOn());
    // The time covers building the window, connecting and sending the whole first mode. Window()
    // itself would wait up to 15 seconds, so without this limit a slow start would pass unnoticed.
    QVERIFY2(t.elapsed() < 3500, qPrintable(QString::number(t.elapsed())));
    QVERIFY(w.Action(CQelDlg::ID_CONNECT)->isChecked());
    QVERIFY(!w.Action(CQelDlg::ID_DISCONNECT)->isChecked());
    QCOMPARE(WithoutMnemonic(w.Action(CQelDlg::ID_CONNECT)->text()), QString("Conenct"));
    QCOMPARE(w.ToolbarAction(CQelDlg::ID_INDICATOR)->toolTip(),
             QString("Indicator  of connection status."));
    QVERIFY(w.Action(CQelDlg::ID_MODE1)->isChecked());
    QCOMPARE(w.minimumSize(), QSize(1020, 600));
    QCOMPARE(w.Tabs()->count(), 4);
    QCOMPARE(w.Tabs()->tabText(0), QString("Input"));

    w.OnCommand(CQelDlg::ID_INDICATOR); // connected: nothing
    QVERIFY(w.LinkIndicatorOn());
    w.OnCommand(CQelDlg::ID_DISCONNECT);
    QTRY_VERIFY(!w.LinkIndicatorOn());
    QVERIFY(w.Action(CQelDlg::ID_DISCONNECT)->isChecked());
    QVERIFY(!w.Action(CQelDlg::ID_CONNECT)->isChecked());
    // Long enough for an automatic reconnection to show itself. The link connects by itself at
    // start, so a disconnection by command has to switch that off until ID_CONNECT is used.
    QTest::qWait(1500);
    QVERIFY(!w.LinkIndicatorOn()); // no reconnection
    w.OnCommand(CQelDlg::ID_CONNECT);
    QTRY_VERIFY_WITH_TIMEOUT(w.LinkIndicatorOn(), 4000);
    QVERIFY(w.Action(CQelDlg::ID_CONNECT)->isChecked());
}

// Uses the built program in real processes, because one instance per user session cannot be tested
// inside a single process. The environment variable QEL_BIN must name the program; without it the
// first start fails.
void TestQelDlg::secondInstanceEndsAtOnce() {
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Both processes share a runtime folder that nothing else uses, so a copy of the program
    // already running on the machine does not disturb the result.
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // With this variable set, a mere warning in a child, such as one about the missing port, would
    // abort it and look like a wrong exit.
    env.remove("QT_FATAL_WARNINGS");
    QProcess first, second;
    first.setProcessEnvironment(env);
    second.setProcessEnvironment(env);
    const QString bin = qEnvironmentVariable("QEL_BIN");
    first.start(bin, {"--port", "/dev/qel-missing"});
    QVERIFY(first.waitForStarted());
    // The first instance must have come up and stayed up before the second starts; otherwise the
    // second would have no reason to end and the check below would prove nothing.
    QTest::qWait(1500);
    QCOMPARE(first.state(), QProcess::Running);
    second.start(bin, {"--port", "/dev/qel-missing"});
    QVERIFY(second.waitForFinished(5000));
    // The second instance gives way quietly: a normal exit with code 0 and nothing on standard
    // output, so a script that starts it twice sees no error.
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY(second.readAllStandardOutput().isEmpty());
    QCOMPARE(first.state(), QProcess::Running);
    first.terminate();
    QVERIFY(first.waitForFinished(5000));
    // The lock dies with its holder.
    second.start(bin, {"--port", "/dev/qel-missing"});
    QVERIFY(second.waitForStarted());
    QTest::qWait(1000);
    QCOMPARE(second.state(), QProcess::Running);
    second.terminate();
    QVERIFY(second.waitForFinished(5000));
}

// Mode 3 starts with volume 20 + 3 = 23 while mode 1 keeps the default 60, so the entry shows at
// once which mode the pages were filled from.
void TestQelDlg::modeSwitchRefreshesAndSends() {
    m_start[2] = Distinct(3);
    CQelDlg& w = Window();
    QCOMPARE(ShownVolume(w), 60.0);
    // Window() has already let the first mode finish, so from here on the record holds just what
    // the switch sends.
    m_speaker->ClearFrames();
    w.OnCommand(CQelDlg::ID_MODE1 + 2);
    QCOMPARE(w.GetCurrentModeIndex(), 2);
    QVERIFY(w.Action(CQelDlg::ID_MODE1 + 2)->isChecked());
    QVERIFY(!w.Action(CQelDlg::ID_MODE1)->isChecked());
    QCOMPARE(ShownVolume(w), 23.0);
    // The graph is checked as well as the entry, since both draw on the session and either could
    // be left with the old mode's values.
    QCOMPARE(w.HighPage()->GetGraph().GetPlot().GetPoint(0)->GetX(),
             double(Distinct(3).GetEqBand(CH_HIGH, 0).freq));
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    Frames got = ParameterFrames(*m_speaker);
    // A whole mode makes 27 parameter frames. The count is checked before the loop below reads
    // frames by index, and it also catches frames sent twice.
    QCOMPARE(int(got.size()), 27);
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(got[size_t(s)], Bytes(ModeSendFrame(w.Session().Mode(2), s)));
    // Choosing the mode that is already on show must send nothing. The short wait gives wrongly
    // sent frames time to arrive before they are counted.
    m_speaker->ClearFrames();
    w.OnCommand(CQelDlg::ID_MODE1 + 2);
    QTest::qWait(300);
    QVERIFY(InStep(w));
    QCOMPARE(int(ParameterFrames(*m_speaker).size()), 0);
}

// All five modes of the file enter the session, but just the first one is shown and sent.
void TestQelDlg::openGoodFileSelectsModeOne() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    for (int i = 0; i < MODE_COUNT; ++i)
        modes[i] = Distinct(i + 1);
    const QString path = dir.filePath("good.qel");
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    CQelDlg& w = Window();
    // Leaves mode 1 on purpose: with mode 4 on show, the later check for index 0 proves that
    // opening a file selects the first mode.
    w.OnCommand(CQelDlg::ID_MODE1 + 3);
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    m_speaker->ClearFrames();
    QVERIFY(w.OpenFile(path));
    QCOMPARE(w.GetCurrentModeIndex(), 0);
    QVERIFY(w.Action(CQelDlg::ID_MODE1)->isChecked());
    QCOMPARE(ShownVolume(w), 21.0);
    for (int i = 0; i < MODE_COUNT; ++i)
        QCOMPARE(w.Session().Mode(i).BuildReport(), modes[i].BuildReport());
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    const Frames got = ParameterFrames(*m_speaker);
    // 27 frames is one mode, not five: loading a file must not push the modes that are not on show
    // to the speaker.
    QCOMPARE(int(got.size()), 27);
    QCOMPARE(got.front(), Bytes(ModeSendFrame(modes[0], 0)));
    QVERIFY(m_messages.isEmpty());
}

// "qel -": the bytes of a parameter file become a document with no file that asks to be saved;
// damaged or oversized input changes nothing.
void TestQelDlg::modesFromStandardInputOpenUnsaved() {
    CData modes[MODE_COUNT];
    for (int i = 0; i < MODE_COUNT; ++i)
        modes[i] = Distinct(i + 1);
    const std::vector<uint8_t> bytes = SerializeModes(modes);
    const QByteArray good(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    CQelDlg& w = Window();
    const std::string before = BuildModesReport(w.Session().Modes());
    // Losing 600 bytes at the end makes the input damaged, while the next line makes it larger
    // than the size limit. The two are refused with different messages, and the report compared
    // below shows that neither left a partly loaded document.
    QVERIFY(!w.OpenBytes(good.left(good.size() - 600)));
    QVERIFY(!w.OpenBytes(good + QByteArray(int(kMaxQelFileSize), '\0')));
    QCOMPARE(m_messages, QStringList({"提示|文件异常!", "提示|打开文件失败."}));
    QCOMPARE(BuildModesReport(w.Session().Modes()), before);
    QVERIFY(w.OpenBytes(good));
    for (int i = 0; i < MODE_COUNT; ++i)
        QCOMPARE(w.Session().Mode(i).BuildReport(), modes[i].BuildReport());
    // The modes exist in no file yet, so the window must count them as unsaved although the user
    // has edited nothing.
    QVERIFY(w.isWindowModified());
    // Compares the title with itself after ".qel" is cut out, which holds just when the title
    // names no such file.
    QCOMPARE(w.windowTitle(), QString(w.windowTitle()).remove(".qel"));
}

// The size has to survive from one window to the next, so it must be stored when the first one
// closes. The second call of Window() also destroys the first window, which is why w is not used
// after it.
void TestQelDlg::windowSizeIsRemembered() {
    CQelDlg& w = Window();
    w.resize(1300, 820);
    QVERIFY(w.close());
    CQelDlg& next = Window();
    QCOMPARE(next.size(), QSize(1300, 820));
    next.resize(CQelDlg::kMinWidth, CQelDlg::kMinHeight + 80);
    QVERIFY(next.close()); // the next test starts at the usual size
}

// File > New, Save to the document's own file, recent files and a dropped file, from an edited
// document whose changes are thrown away (or kept, where the question is answered so).
void TestQelDlg::documentCommands_data() {
    // Each row is a run of its own with a new window; the test picks its branch by this string.
    QTest::addColumn<QString>("command");
    QTest::newRow("new") << "new";
    QTest::newRow("new, kept") << "new-kept";
    QTest::newRow("save to own file") << "save";
    QTest::newRow("recent file") << "recent";
    QTest::newRow("recent file gone") << "recent-gone";
    QTest::newRow("dropped file") << "drop";
}

void TestQelDlg::documentCommands() {
    QFETCH(QString, command);
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    for (int i = 0; i < MODE_COUNT; ++i)
        modes[i] = Distinct(i + 1);
    const QString a = dir.filePath("a.qel");
    const QString b = dir.filePath("b.qel");
    QCOMPARE(SaveModesFile(a.toStdString(), modes), std::string());
    QCOMPARE(SaveModesFile(b.toStdString(), modes), std::string());
    CQelDlg& w = Window();
    // The order matters: a is opened last, so it is the current document and the newest recent
    // file, and b comes second.
    QVERIFY(w.OpenFile(b));
    QVERIFY(w.OpenFile(a));
    // Just the two newest entries are compared, because the list is kept between runs and may hold
    // older files further down.
    QCOMPARE(RecentFiles().mid(0, 2), (QStringList{a, b}));
    // Mode 1 of the file has volume 21, so 7 is a real change. It makes the window modified, which
    // is what causes the question in the branches below.
    w.Session().SetVolume(7);
    QVERIFY(w.isWindowModified());
    QStringList asked;
    // The sink notes each question and answers it at once. It refers to locals of this function,
    // so the window must not ask anything after the test has returned.
    w.SetQuestionSink([&](const QString&, const QString& text) {
        asked << text;
        return command == "new-kept" ? int(QMessageBox::Cancel) : int(QMessageBox::Discard);
    });
    if (command == "new" || command == "new-kept") {
        w.OnCommand(CQelDlg::ID_FILE_NEW);
        QCOMPARE(asked, QStringList{"参数已修改,是否保存?"});
        if (command == "new-kept") {
            QCOMPARE(w.Session().Mode(0).GetVolume(), 7);
            QVERIFY(w.isWindowModified());
            return;
        }
        // After a discard, File > New puts default values in all the modes, not just in the one on
        // show, and the window no longer carries the old file's name or mark.
        for (int i = 0; i < MODE_COUNT; ++i)
            QCOMPARE(w.Session().Mode(i).BuildReport(), CData().BuildReport());
        QVERIFY(!w.isWindowModified());
        QVERIFY(!w.windowTitle().contains("a.qel"));
    } else if (command == "save") {
        // Ctrl+S writes the document's own file without asking for a name.
        w.OnCommand(CQelDlg::ID_FILE_SAVE);
        QVERIFY(asked.isEmpty());
        QVERIFY(!w.isWindowModified());
        // Reads the file back from disk, which shows that the edit was written and not merely that
        // the mark was cleared.
        CData back[MODE_COUNT];
        QCOMPARE(LoadModesFile(a.toStdString(), back), int(QEL_LOAD_OK));
        QCOMPARE(back[0].GetVolume(), 7);
    } else if (command == "recent" || command == "recent-gone") {
        // The file is removed after it entered the recent list, so the menu entry points to
        // nothing when it is chosen.
        if (command == "recent-gone")
            QVERIFY(QFile::remove(b));
        m_messages.clear();
        w.OnCommand(CQelDlg::ID_RECENT_FILE1 + 1); // b.qel, the second newest
        QCOMPARE(asked, QStringList{"参数已修改,是否保存?"});
        if (command == "recent-gone") {
            QCOMPARE(m_messages, QStringList{"提示|打开文件失败."});
            // A file that cannot be opened leaves the recent list, and a, still the open document,
            // moves to or stays at the front.
            QCOMPARE(RecentFiles().mid(0, 1), QStringList{a});
            QVERIFY(!RecentFiles().contains(b));
            return;
        }
        QVERIFY(w.windowTitle().startsWith("b.qel"));
        QCOMPARE(RecentFiles().mid(0, 2), (QStringList{b, a}));
    } else if (command == "drop") {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(b)});
        // A drop comes after an accepted drag, so the enter event is sent first and its acceptance
        // checked: that is where the window decides by the file's name whether to take it.
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w, &drop);
        // Awaited and not checked at once, since the file may be opened from the event loop after
        // the drop event has returned.
        QTRY_VERIFY(w.windowTitle().startsWith("b.qel"));
        QCOMPARE(asked, QStringList{"参数已修改,是否保存?"});
        QCOMPARE(w.Session().Mode(0).BuildReport(), modes[0].BuildReport());
        // Anything but one .qel file is refused.
        QMimeData text;
        text.setUrls({QUrl::fromLocalFile(dir.filePath("notes.txt"))});
        QDragEnterEvent other(QPoint(10, 10), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
        // Cleared beforehand so that the flag can be true afterwards only if the window accepted
        // the drag.
        other.setAccepted(false);
        QApplication::sendEvent(&w, &other);
        QVERIFY(!other.isAccepted());
    }
}

// Quitting while the test signal plays asks first: switch it off (the default), leave it playing
// (the next run then shows it on), or stay.
void TestQelDlg::quittingWithOscillatorOn_data() {
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<bool>("playing"); // the speaker's oscillator afterwards
    QTest::newRow("switch off") << int(QMessageBox::Yes) << true << false;
    QTest::newRow("leave playing") << int(QMessageBox::No) << true << true;
    QTest::newRow("stay") << int(QMessageBox::Cancel) << false << true;
}

// In the speaker's state a switchValue of 0 means that the signal is playing, so the comparisons
// with 0 below read as "is on". What is to happen after the answer comes from the row.
void TestQelDlg::quittingWithOscillatorOn() {
    QFETCH(int, answer);
    QFETCH(bool, closes);
    QFETCH(bool, playing);
    CQelDlg& w = Window();
    QStringList asked;
    w.SetQuestionSink([&](const QString&, const QString& text) {
        asked << text;
        return answer;
    });
    w.Session().SetOscillatorFrequency(440);
    w.Session().SetOscillatorOn(true);
    // The signal has to reach the speaker before the window closes; otherwise "not playing"
    // afterwards could just mean that it was never switched on.
    QTRY_VERIFY_WITH_TIMEOUT((m_speaker->Oscillator().switchValue == 0), 5000);
    // close() returns false when the window refuses, so its result can be compared directly with
    // the row's expectation.
    QCOMPARE(w.close(), closes);
    QCOMPARE(asked, QStringList{"测试信号仍在输出。退出前关闭测试信号吗?"});
    QTRY_COMPARE_WITH_TIMEOUT((m_speaker->Oscillator().switchValue == 0), playing, 5000);
    if (!closes) {
        QVERIFY(w.isVisible());
        // Also puts the speaker in order for the row that stays: with the signal off the window
        // closes without a question.
        w.Session().SetOscillatorOn(false);
        asked.clear();
        QVERIFY(w.close()); // nothing playing: no question
        QVERIFY(asked.isEmpty());
        return;
    }
    // The next run shows what the last one left playing.
    CQelDlg& next = Window();
    QCOMPARE(next.Session().Oscillator().on, playing);
    // The frequency is compared when the signal was left on: the new window must show 440, the
    // value still sounding, and not a default that does not match the speaker.
    if (playing)
        QCOMPARE(next.Session().Oscillator().frequency, 440);
    // Where the signal was left playing, this answer switches it off, so neither the speaker nor
    // the stored state carries it into the next test.
    next.SetQuestionSink([](const QString&, const QString&) { return int(QMessageBox::Yes); });
    QVERIFY(next.close());
    QTRY_VERIFY_WITH_TIMEOUT(!(m_speaker->Oscillator().switchValue == 0), 5000);
}

// Three ways to fail, each with its own message: a wrong version, a file cut short and a file that
// is not there. After all of them the session, the mode on show and the speaker must be as before.
void TestQelDlg::openDamagedFileChangesNothing() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    for (int i = 0; i < MODE_COUNT; ++i)
        modes[i] = Distinct(i + 1);
    std::vector<uint8_t> bytes = SerializeModes(modes);
    const QString badVersion = dir.filePath("v.qel");
    const QString cut = dir.filePath("cut.qel");
    // The fourth byte holds the version digit. It is set to '2' for the first file and back to '1'
    // for the second, so that the second is wrong in its length alone.
    bytes[3] = '2';
    QFile f(badVersion);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
    f.close();
    bytes[3] = '1';
    QFile g(cut);
    QVERIFY(g.open(QIODevice::WriteOnly));
    g.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()) - 600);
    g.close();

    // Mode 2 gets volume 20 + 9 = 29 and is put on show. A failed open that went back to mode 1 or
    // reset the values would then change the index or the number in the entry.
    m_start[1] = Distinct(9);
    CQelDlg& w = Window();
    w.OnCommand(CQelDlg::ID_MODE1 + 1);
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    const std::string before = BuildModesReport(w.Session().Modes());
    m_speaker->ClearFrames();
    QVERIFY(!w.OpenFile(badVersion));
    QVERIFY(!w.OpenFile(cut));
    QVERIFY(!w.OpenFile(dir.filePath("missing.qel")));
    QCOMPARE(m_messages,
             QStringList({"提示|文件版本错误!", "提示|文件异常!", "提示|打开文件失败."}));
    QCOMPARE(w.LastMessageIcon(), QMessageBox::Warning); // a failure, not a notice
    QCOMPARE(BuildModesReport(w.Session().Modes()), before);
    QCOMPARE(w.GetCurrentModeIndex(), 1);
    QCOMPARE(ShownVolume(w), 29.0);
    QTest::qWait(200);
    QCOMPARE(int(ParameterFrames(*m_speaker).size()), 0);
}

void TestQelDlg::saveWritesTheFile() {
    QTemporaryDir dir;
    m_start[4] = Distinct(4);
    CQelDlg& w = Window();
    // The name is given without an ending, and the file is looked for under "saved.qel": the
    // window adds the ending itself.
    QVERIFY(w.SaveFile(dir.filePath("saved")));
    QFile f(dir.filePath("saved.qel"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file must match the serialized session byte for byte, which is stricter than loading it
    // again and comparing values.
    const std::vector<uint8_t> want = SerializeModes(w.Session().Modes());
    QCOMPARE(bytes, QByteArray(reinterpret_cast<const char*>(want.data()), int(want.size())));
    QVERIFY(!w.SaveFile(dir.filePath("no/such/folder/x.qel")));
    // One message in all: the failed save reports itself, and the successful one before it was
    // silent.
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].startsWith("提示|"));
}

void TestQelDlg::copyToClipboardAndToMode() {
    m_start[0] = Distinct(1);
    CQelDlg& w = Window();
    w.OnCommand(CQelDlg::ID_COPY_CLIPBOARD);
    const QString text = QGuiApplication::clipboard()->text();
    // The clipboard gets the report of all modes, with Windows line ends, and not just the mode on
    // show.
    QCOMPARE(text, QString::fromStdString(BuildModesReport(w.Session().Modes())));
    QVERIFY(text.startsWith("Mode 1:\r\n"));

    m_speaker->ClearFrames();
    const double shown = ShownVolume(w);
    // Copies mode 1 to mode 2. Mode 2 is not on show, so neither the entry may change nor any
    // frame be sent; the frame count below checks the second part for both copies.
    w.OnCommand(CQelDlg::ID_COPY_MODE1 + 1);
    QCOMPARE(w.Session().Mode(1).BuildReport(), w.Session().Mode(0).BuildReport());
    QCOMPARE(ShownVolume(w), shown);
    w.OnCommand(CQelDlg::ID_COPY_MODE1); // onto itself: nothing
    QCOMPARE(w.Session().Mode(0).BuildReport(), Distinct(1).BuildReport());
    QTest::qWait(200);
    QCOMPARE(int(ParameterFrames(*m_speaker).size()), 0);
    QVERIFY(InStep(w));
}

// One failed read must not stop the others: the modes before and after it are taken over, the
// failed one keeps its old values, and two messages follow, one for the mode and one for the
// whole.
void TestQelDlg::uploadAllWithOneFailing() {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_speaker->SetStored(i, Distinct(10 + i));
    // The argument counts from 0 and the message from 1, so index 1 is reported as Mode 2.
    m_speaker->SetFailRead(1);
    CQelDlg& w = Window();
    w.OnCommand(CQelDlg::ID_MODE1 + 2);
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    w.OnCommand(CQelDlg::ID_UPLOAD_ALL);
    QTRY_VERIFY_WITH_TIMEOUT(!w.UploadRunning(), 60000);
    QCOMPARE(m_messages, QStringList({"QEL|读取Mode 2 失败.", "QEL|读取失败."}));
    for (int i : {0, 2, 3, 4})
        QCOMPARE(w.Session().Mode(i).BuildReport(), Distinct(10 + i).BuildReport());
    QCOMPARE(w.Session().Mode(1).BuildReport(), CData().BuildReport());
    QCOMPARE(w.GetCurrentModeIndex(), 2); // unchanged

    QCOMPARE(w.LastMessageIcon(), QMessageBox::Warning);
    m_messages.clear();
    // Unlike reading all modes, reading a single one selects it: the index goes from 2 to 3 and
    // the entry shows 20 + 13 = 33. The failure set up for index 1 is still active but does not
    // concern this mode.
    w.OnCommand(CQelDlg::ID_UPLOAD_MODE1 + 3);
    QTRY_VERIFY_WITH_TIMEOUT(!w.UploadRunning(), 60000);
    QCOMPARE(m_messages, QStringList{"QEL|读取Mode 4 OK."});
    QCOMPARE(w.LastMessageIcon(), QMessageBox::Information);
    QCOMPARE(w.GetCurrentModeIndex(), 3);
    QCOMPARE(ShownVolume(w), double(Distinct(13).GetVolume()));
}

void TestQelDlg::openOutOfRangeFileLoadsClampedAndSaysWhich() {
    QTemporaryDir dir;
    const QString path = dir.filePath("damaged.qel");
    using R = CRawModes;
    // Writes the values straight into the file's bytes, since the point is a file with numbers
    // outside the allowed ranges. Modes and bands count from 0 here and from 1 in the messages, so
    // mode 2 with low band 1 is reported as "Mode 3: Low EQ 2".
    QVERIFY(R().U32(0, R::kVolume, 250)
                .F32(2, R::Gain(CH_HIGH), 40.0f)
                .F32(2, R::EqBoost(CH_LOW, 1), std::numeric_limits<float>::quiet_NaN())
                .Write(path.toStdString()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray onDisk = file.readAll();
    file.close();
    CQelDlg& w = Window();
    m_speaker->ClearFrames();
    QVERIFY(w.OpenFile(path));
    QCOMPARE(m_messages.size(), 1);
    const QString message = m_messages.first();
    QVERIFY(message.startsWith(QString::fromUtf8("提示|")));
    // Every value that was changed is named with what the file held and what is allowed. The NaN
    // needs a case of its own in such a check, because it compares false with both limits.
    for (const char* line : {"Mode 1: Main volume 250 dB (allowed 0..60 dB)",
                             "Mode 3: High gain 40 dB (allowed -20..0 dB)",
                             "Mode 3: Low EQ 2 boost nan dB (allowed -20..20 dB)"})
        QVERIFY2(message.contains(line), qPrintable(message));
    for (int i = 0; i < MODE_COUNT; ++i)
        QVERIFY(FindRangeViolations(w.Session().Mode(i)).empty());
    // 250 is brought down to the upper limit, 60, and not replaced by some unrelated value.
    QCOMPARE(w.Session().Mode(0).GetVolume(), 60);
    QCOMPARE(ShownVolume(w), 60.0);
    // The values held now differ from those in the file, so the document counts as changed even
    // though the user did nothing.
    QVERIFY(w.isWindowModified());
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    QCOMPARE(m_speaker->Working().GetVolume(), 60);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), onDisk); // the file itself is untouched
}

void TestQelDlg::openUnreadableFileChangesNothing() {
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir("folder.qel"));
    const QString fifo = dir.filePath("fifo.qel");
    // Opening a pipe for reading normally waits until someone writes to it. Nobody does here, so
    // an open that did not check the kind of file would hang the test instead of failing.
    QCOMPARE(mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    m_start[0] = Distinct(3);
    CQelDlg& w = Window();
    const std::string before = BuildModesReport(w.Session().Modes());
    // A folder, a pipe and a file whose first bytes cannot be read: each exists under a plausible
    // path, yet all three must end with the same message and leave the modes alone.
    for (const QString& path : {dir.filePath("folder.qel"), fifo, QString("/proc/self/mem")})
        QVERIFY(!w.OpenFile(path));
    QCOMPARE(m_messages, QStringList(3, QString::fromUtf8("提示|打开文件失败.")));
    QCOMPARE(BuildModesReport(w.Session().Modes()), before);
}

void TestQelDlg::saveAsksBeforeReplacingTheFinalName() {
    QTemporaryDir dir;
    const QString existing = dir.filePath("modes.txt.qel");
    // The existing file holds default modes and the window Distinct(2), so reading the file back
    // tells whether it was replaced.
    CData old[MODE_COUNT];
    QCOMPARE(SaveModesFile(existing.toStdString(), old), std::string());
    m_start[0] = Distinct(2);
    CQelDlg& w = Window();
    QStringList asked;
    // The sink holds a reference to this variable, so changing it later changes the next answer
    // without installing a new sink.
    int answer = QMessageBox::No;
    w.SetQuestionSink([&](const QString&, const QString& text) {
        asked << text;
        return answer;
    });
    // The dialog asked about "modes.txt"; the file written would be "modes.txt.qel".
    QVERIFY(!w.SaveFile(dir.filePath("modes.txt")));
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked.first().contains("modes.txt.qel"));
    // After "No" the old contents must still be there; a save that had emptied the file before
    // asking would fail here.
    CData loaded[MODE_COUNT];
    QCOMPARE(LoadModesFile(existing.toStdString(), loaded), int(QEL_LOAD_OK));
    QCOMPARE(loaded[0].BuildReport(), CData().BuildReport());
    answer = QMessageBox::Yes;
    QVERIFY(w.SaveFile(dir.filePath("modes.txt")));
    QCOMPARE(LoadModesFile(existing.toStdString(), loaded), int(QEL_LOAD_OK));
    QCOMPARE(loaded[0].BuildReport(), Distinct(2).BuildReport());
    // A name the dialog itself asked about is not asked about again.
    asked.clear();
    QVERIFY(w.SaveFile(existing));
    QVERIFY(asked.isEmpty());
}

// An icon's cache key changes when a new icon is made. Twenty switches between on and off may
// therefore give no more than two keys; drawing on each switch would add a key every time.
void TestQelDlg::indicatorIconsAreDrawnOnce() {
    CQelDlg& w = Window();
    QSet<qint64> keys;
    for (int i = 0; i < 20; ++i) {
        w.SetLinkIndicator(i % 2 == 0);
        keys << w.ToolbarAction(CQelDlg::ID_INDICATOR)->icon().cacheKey();
    }
    QCOMPARE(keys.size(), 2);
}

void TestQelDlg::uploadKeepsTheWindowResponsiveAndCanBeCancelled() {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_speaker->SetStored(i, Distinct(5 + i));
    // Makes each read slow enough that the cancel below falls in the middle of the first one.
    m_speaker->SetReadDelay(700);
    CQelDlg& w = Window();
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    int ticks = 0;
    // Ticks only while the event loop runs, so the number of ticks measures whether the window
    // stayed responsive during the read.
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
    ticker.start(50);
    w.OnCommand(CQelDlg::ID_UPLOAD_ALL);
    QVERIFY(w.UploadRunning()); // the command returns at once; the link reads
    QProgressDialog* progress = nullptr;
    // The progress dialog is found among the visible top-level windows; its first push button is
    // then used as the cancel button.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* p = qobject_cast<QProgressDialog*>(top); p && p->isVisible())
            progress = p;
    QVERIFY(progress != nullptr);
    QCOMPARE(progress->labelText(), QString::fromUtf8("正在读取Mode 1 (1/5)..."));
    // While the first mode is being read, cancel.
    QTest::qWait(300);
    QPushButton* cancel = progress->findChild<QPushButton*>();
    QVERIFY(cancel != nullptr);
    cancel->click();
    QTRY_VERIFY_WITH_TIMEOUT(!w.UploadRunning(), 10000);
    ticker.stop();
    // The 300 ms wait before cancelling gives about 6 ticks at one per 50 ms. Asking for 8 means
    // that events also ran while the read in flight was coming to its end, with room for a slow
    // machine.
    QVERIFY2(ticks >= 8, qPrintable(QString::number(ticks))); // events ran during the read
    QTest::qWait(1500);                                       // a late message would come now
    QVERIFY2(m_messages.isEmpty(), qPrintable(m_messages.join('|'))); // cancelled: nothing more
    QCOMPARE(w.Session().Mode(0).BuildReport(),
             Distinct(5).BuildReport()); // the read in flight ended
    // Cancelling takes effect between modes: the first read is finished and kept, and the
    // remaining four are never started, so they still hold the defaults.
    for (int i = 1; i < MODE_COUNT; ++i)
        QCOMPARE(w.Session().Mode(i).BuildReport(), CData().BuildReport());
    // Mode 1 is on show and was replaced, so its entry must now show 20 + 5 = 25 although the
    // upload as a whole did not finish.
    QCOMPARE(ShownVolume(w), double(Distinct(5).GetVolume()));
    // The speaker plays the mode on show again.
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    QCOMPARE(m_speaker->Working().BuildReport(), Distinct(5).BuildReport());
}

// The mode on show is read successfully before the upload fails at the fourth. The page must show
// the new value, from 60 to 21, even though the final message speaks of a failure.
void TestQelDlg::partialUploadShowsWhatTheStoreHolds() {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_speaker->SetStored(i, Distinct(1 + i));
    m_speaker->SetFailRead(3);
    CQelDlg& w = Window();
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    QCOMPARE(ShownVolume(w), 60.0);
    w.OnCommand(CQelDlg::ID_UPLOAD_ALL);
    QTRY_VERIFY_WITH_TIMEOUT(!w.UploadRunning(), 60000);
    QCOMPARE(m_messages, QStringList({"QEL|读取Mode 4 失败.", "QEL|读取失败."}));
    QCOMPARE(w.GetCurrentModeIndex(), 0);
    QCOMPARE(ShownVolume(w), double(Distinct(1).GetVolume()));
}

namespace {

// Types as a user would: the entry is emptied first, then the digits are typed and Return applies
// them. The first page has to be in front, because a widget on a hidden page cannot take the
// focus.
void TypeVolume(CQelDlg& w, const QString& text) {
    auto* e = w.InputPage()->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_VOLUME);
    w.Tabs()->setCurrentIndex(0);
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, text);
    QTest::keyClick(e, Qt::Key_Return);
}

} // namespace

void TestQelDlg::editRightAfterModeSwitchReachesTheSpeaker() {
    // At the wire's own pace, so the whole mode is still on its way when the edit comes.
    m_speaker = StartSpeaker(true);
    // init() listed the first speaker's path. The replacement has its own, so the list must be set
    // again before the window looks for a port.
    CSpeakerLink::SetPortList({m_speaker->DevicePath()});
    m_start[1] = Distinct(2);
    CQelDlg& w = Window();
    w.OnCommand(CQelDlg::ID_MODE1 + 1);
    // Typed while the mode's 27 frames are still on their way.
    TypeVolume(w, "42");
    // Proves that the edit was made while the mode was still being sent. Without this the test
    // could pass on a fast link without ever meeting the case it is for.
    QVERIFY(w.Link().Pending() > 0);
    QCOMPARE(ShownVolume(w), 42.0);
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    // The mode being sent was queued with volume 22, so the edit has to arrive after it, or win
    // over it, for the speaker to end at 42.
    QCOMPARE(m_speaker->Working().GetVolume(), 42);
    QCOMPARE(w.Session().Mode(1).GetVolume(), 42);
}

// The window's own values do not change here; the reconnection alone must cause the whole mode to
// be sent again.
void TestQelDlg::reconnectedSpeakerGetsTheModeOnShow() {
    m_start[0] = Distinct(4);
    CQelDlg& w = Window();
    QCOMPARE(m_speaker->Working().BuildReport(), Distinct(4).BuildReport());
    // The speaker drops out and comes back with a state of its own (it was switched off).
    m_speaker->SetSilent(true);
    QTRY_VERIFY_WITH_TIMEOUT(!w.LinkIndicatorOn(), 5000);
    // Changed while the speaker is silent, as if it had lost its settings. If the link sent just
    // the edits since the last contact, the default values would remain.
    m_speaker->SetWorking(CData());
    m_speaker->SetSilent(false);
    QTRY_VERIFY_WITH_TIMEOUT(w.LinkIndicatorOn(), 8000);
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    QCOMPARE(m_speaker->Working().BuildReport(), Distinct(4).BuildReport());
}

void TestQelDlg::uploadLeavesTheSpeakerPlayingTheShownMode() {
    m_speaker->SetStored(3, Distinct(6));
    CQelDlg& w = Window();
    // Sets the speaker to default values behind the window's back, so the final comparison holds
    // only if the uploaded mode was really sent to it afterwards.
    m_speaker->SetWorking(CData());
    w.OnCommand(CQelDlg::ID_UPLOAD_MODE1 + 3);
    QTRY_VERIFY_WITH_TIMEOUT(!w.UploadRunning(), 60000);
    QCOMPARE(w.GetCurrentModeIndex(), 3);
    QTRY_VERIFY_WITH_TIMEOUT(InStep(w), 10000);
    QCOMPARE(m_speaker->Working().BuildReport(), Distinct(6).BuildReport());
}

void TestQelDlg::statusBarSaysWhetherTheSpeakerIsInStep() {
    CQelDlg& w = Window();
    QTRY_COMPARE(w.SyncText(), QString::fromUtf8("已同步"));
    m_speaker->SetSilent(true);
    // The edit cannot be delivered to a silent speaker, so the status has to change to "not in
    // step" once the link notices.
    TypeVolume(w, "30");
    QTRY_COMPARE_WITH_TIMEOUT(w.SyncText(), QString::fromUtf8("未同步"), 8000);
    m_speaker->SetSilent(false);
    QTRY_COMPARE_WITH_TIMEOUT(w.SyncText(), QString::fromUtf8("已同步"), 10000);
    // The waiting edit went out by itself when the speaker answered again; no second edit was
    // needed.
    QCOMPARE(m_speaker->Working().GetVolume(), 30);
}

void TestQelDlg::unsavedChangesAreMarkedAndAskedAbout() {
    QTemporaryDir dir;
    const QString path = dir.filePath("tuned.qel");
    CData modes[MODE_COUNT];
    modes[0] = Distinct(1);
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    CQelDlg& w = Window();
    QVERIFY(w.OpenFile(path));
    QVERIFY(!w.isWindowModified());
    // "[*]" is Qt's placeholder for the modified mark. windowTitle() returns it as it stands,
    // whether or not the mark is shown.
    QVERIFY(w.windowTitle().startsWith("tuned.qel[*]"));
    // An edit in a page marks the window; the oscillator would not.
    TypeVolume(w, "33");
    QTRY_VERIFY(w.isWindowModified());

    QStringList asked;
    int answer = QMessageBox::Cancel;
    w.SetQuestionSink([&](const QString&, const QString& text) {
        asked << text;
        return answer;
    });
    // Cancel: the window stays, the edit stays.
    QVERIFY(!w.close());
    QVERIFY(w.isVisible());
    QCOMPARE(asked.size(), 1);
    // Opening a file over unsaved changes asks the same question, and Cancel there must keep the
    // edit as well.
    QVERIFY(!w.OpenFileAsked(path));
    QCOMPARE(w.Session().Mode(0).GetVolume(), 33);
    // Save: written to the file it came from, and no longer marked.
    answer = QMessageBox::Save;
    // MaybeSave() returns true when the caller may go on: after a save, after a discard, or when
    // there was nothing to save. Cancel is the answer that makes it false.
    QVERIFY(w.MaybeSave());
    QVERIFY(!w.isWindowModified());
    CData saved[MODE_COUNT];
    QCOMPARE(LoadModesFile(path.toStdString(), saved), int(QEL_LOAD_OK));
    QCOMPARE(saved[0].GetVolume(), 33);
    // Nothing unsaved: nothing asked.
    asked.clear();
    QVERIFY(w.MaybeSave());
    QVERIFY(asked.isEmpty());
    // Copy to mode is an edit too; Discard lets the window close.
    w.OnCommand(CQelDlg::ID_COPY_MODE1 + 2);
    QVERIFY(w.isWindowModified());
    answer = QMessageBox::Discard;
    QVERIFY(w.close());
    QCOMPARE(asked.size(), 1);
}

// The volume goes 60, 33, 20 by typing, then back to 33 and 60 by undo and to 33 by redo. Each
// stop is checked at the speaker too, because an undo that changed just the window would leave the
// two apart.
void TestQelDlg::undoAndRedoReachTheSpeaker() {
    CQelDlg& w = Window();
    QUndoStack* undo = w.UndoStack();
    QCOMPARE(undo->count(), 0);
    TypeVolume(w, "33");
    // Awaited because the step may be entered in the history from the event loop. The second value
    // is typed after the first step is there, so the two cannot run together into one.
    QTRY_COMPARE(undo->count(), 1);
    TypeVolume(w, "20");
    QTRY_COMPARE(undo->count(), 2);
    w.Action(CQelDlg::ID_EDIT_UNDO)->trigger();
    QCOMPARE(w.Session().Mode(0).GetVolume(), 33);
    QCOMPARE(ShownVolume(w), 33.0);
    QTRY_VERIFY_WITH_TIMEOUT(w.Link().Pending() == 0 && m_speaker->Working().GetVolume() == 33,
                             5000);
    w.Action(CQelDlg::ID_EDIT_UNDO)->trigger();
    QCOMPARE(ShownVolume(w), 60.0);
    QTRY_VERIFY_WITH_TIMEOUT(m_speaker->Working().GetVolume() == 60, 5000);
    w.Action(CQelDlg::ID_EDIT_REDO)->trigger();
    QCOMPARE(w.Session().Mode(0).GetVolume(), 33);
    QTRY_VERIFY_WITH_TIMEOUT(m_speaker->Working().GetVolume() == 33, 5000);
    QCOMPARE(undo->count(), 2); // undo and redo add no steps of their own
    // Copy to mode is a step; undoing it restores the target mode.
    w.OnCommand(CQelDlg::ID_COPY_MODE1 + 3);
    QCOMPARE(w.Session().Mode(3).GetVolume(), 33);
    w.Action(CQelDlg::ID_EDIT_UNDO)->trigger();
    QCOMPARE(w.Session().Mode(3).GetVolume(), 60);
    // Open starts a new history.
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    const QString path = dir.filePath("fresh.qel");
    QCOMPARE(SaveModesFile(path.toStdString(), modes), std::string());
    QVERIFY(w.OpenFile(path));
    // Steps recorded for the old document would put its values into the new one, so loading a file
    // empties the history.
    QCOMPARE(undo->count(), 0);
    QCOMPARE(w.Action(CQelDlg::ID_EDIT_UNDO)->shortcut(), QKeySequence(QKeySequence::Undo));
}

// A slider dragged or a spin button held with the button down is one step of the history; the
// same moves without a held control are a step each.
void TestQelDlg::heldControlIsOneUndoStep_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("held");
    QTest::newRow("slider held") << "slider" << true;
    QTest::newRow("slider keys") << "slider" << false;
    QTest::newRow("spin button held") << "spin" << true;
}

// Moves one control several times, counts the steps recorded and undoes them all. Whatever the
// grouping, undoing everything must lead back to 60.
void TestQelDlg::heldControlIsOneUndoStep() {
    QFETCH(QString, control);
    QFETCH(bool, held);
    CQelDlg& w = Window();
    CVolDlg& panel = w.InputPage()->GetVolumePanel();
    if (control == "slider") {
        auto* slider = panel.Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER);
        // Marks the slider as held without using the mouse. The same four actions follow in both
        // slider rows, so the held state alone makes the difference between one step and four.
        if (held)
            slider->setSliderDown(true);
        for (int i = 0; i < 4; ++i)
            slider->triggerAction(QAbstractSlider::SliderSingleStepSub);
        if (held)
            slider->setSliderDown(false);
    } else {
        // The volume's arrows (the volume starts at its top, 60 dB).
        CSpinButton* spin = nullptr;
        // Picks the spin button that belongs to the volume entry by its buddy, since the panel may
        // hold others.
        for (CSpinButton* s : panel.findChildren<CSpinButton*>())
            if (s->GetBuddy() == panel.Item<CNumEdit>(CVolDlg::IDC_VOLUME))
                spin = s;
        QVERIFY(spin != nullptr);
        // A point three pixels above the bottom edge lies on the lower arrow, the one that reduces
        // the value; from 60, the top, the upper arrow could not move it.
        const QPoint down(spin->width() / 2, spin->height() - 3);
        QTest::mousePress(spin, Qt::LeftButton, Qt::NoModifier, down);
        QTest::qWait(900); // the arrow repeats while held
        QTest::mouseRelease(spin, Qt::LeftButton, Qt::NoModifier, down);
    }
    // Lets posted work finish, so that the history is complete before its steps are counted.
    QCoreApplication::processEvents();
    // More than one step down is required; a single step would give one history entry even if
    // nothing were grouped.
    QVERIFY(w.Session().Mode(0).GetVolume() < 59); // several steps were taken
    const int steps = w.UndoStack()->count();
    QCOMPARE(steps, held ? 1 : 4);
    while (w.UndoStack()->canUndo())
        w.Action(CQelDlg::ID_EDIT_UNDO)->trigger();
    QCOMPARE(w.Session().Mode(0).GetVolume(), 60);
}

// Ctrl+Z and Ctrl+Y reach the window's history from a volume entry in every state it can be
// in: an edit ended by Enter, a value typed but not applied, a text that is no value, and a
// step made on another mode (which is shown first).
void TestQelDlg::undoFromAnEntry_data() {
    QTest::addColumn<QString>("typed");   // typed after the step, without Enter; "": nothing
    QTest::addColumn<bool>("otherMode");  // the step was made on Mode1, Mode2 is on show
    QTest::addColumn<int>("afterUndo");   // Mode1's volume after Ctrl+Z
    QTest::addColumn<int>("afterRedo");   // and after Ctrl+Y
    QTest::newRow("after Enter") << "" << false << 60 << 33;
    // The pending 45 first becomes a step of its own on top of 33, and that step is undone,
    // leaving 33; redo brings back 45. The "-" in the next row is no value, so it is dropped and
    // the undo takes the earlier step, from 33 to 60.
    QTest::newRow("typed, not applied") << "45" << false << 33 << 45;
    QTest::newRow("typed, no value") << "-" << false << 60 << 33;
    QTest::newRow("step of another mode") << "" << true << 60 << 33;
}

void TestQelDlg::undoFromAnEntry() {
    QFETCH(QString, typed);
    QFETCH(bool, otherMode);
    QFETCH(int, afterUndo);
    QFETCH(int, afterRedo);
    CQelDlg& w = Window();
    // Shortcuts are delivered to the active window only, so the keys below would be lost without
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    TypeVolume(w, "33");
    QTRY_COMPARE(w.UndoStack()->count(), 1);
    QCOMPARE(w.Action(CQelDlg::ID_EDIT_UNDO)->text(), QString("撤销 Mode1 Volume"));
    auto* e = w.InputPage()->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_VOLUME);
    // Moves away from the mode that the step belongs to. The undo then has to bring mode 1 back on
    // show, so that the user sees what was changed.
    if (otherMode) {
        w.OnCommand(CQelDlg::ID_MODE1 + 1);
        QCOMPARE(w.GetCurrentModeIndex(), 1);
    }
    e->setFocus();
    if (!typed.isEmpty()) {
        e->selectAll();
        QTest::keyClick(e, Qt::Key_Backspace);
        QTest::keyClicks(e, typed);
    }
    // Sent to the entry and not to the window, because an entry with the focus gets the key first
    // and could keep it for undoing its own text.
    QTest::keyClick(e, Qt::Key_Z, Qt::ControlModifier);
    // A typed value is taken first, then its step is undone.
    QTRY_VERIFY2(w.statusBar()->currentMessage().startsWith("已撤销: Mode1 Volume"),
                 qPrintable(w.statusBar()->currentMessage()));
    QCOMPARE(w.Session().Mode(0).GetVolume(), afterUndo);
    QCOMPARE(w.GetCurrentModeIndex(), 0); // the step's mode is on show
    QCOMPARE(ShownVolume(w), double(afterUndo));
    // Nothing half typed may remain, or leaving the entry later would apply an old text over the
    // value just restored.
    QVERIFY(!e->HasPendingText());
    QTRY_VERIFY_WITH_TIMEOUT(m_speaker->Working().GetVolume() == afterUndo, 5000);
    QTest::keyClick(e, Qt::Key_Y, Qt::ControlModifier);
    QTRY_COMPARE(w.Session().Mode(0).GetVolume(), afterRedo);
    QTRY_VERIFY_WITH_TIMEOUT(m_speaker->Working().GetVolume() == afterRedo, 5000);
}

// A value typed in an entry and left by a click on a part that takes no focus (the graph, a
// page's background) is applied when valid and put back otherwise; never left pending.
void TestQelDlg::clickElsewhereEndsAnEntry_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("volume");
    QTest::newRow("valid") << "45" << 45;
    // 99 is a number but above the limit of 60. It is refused and the old value returns; it is not
    // cut down to 60 by clamping, which here would give the same figure.
    QTest::newRow("out of range") << "99" << 60;
    QTest::newRow("no value") << "-" << 60;
}

void TestQelDlg::clickElsewhereEndsAnEntry() {
    QFETCH(QString, typed);
    QFETCH(int, volume);
    CQelDlg& w = Window();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Tabs()->setCurrentIndex(0);
    auto* e = w.InputPage()->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_VOLUME);
    e->setFocus();
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, typed);
    // Makes sure that the text really was unapplied before the click; otherwise the click would
    // have nothing to settle.
    QVERIFY(e->HasPendingText());
    CEqWnd& graph = w.InputPage()->GetGraph();
    QTest::mouseClick(&graph, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTRY_COMPARE(w.Session().Mode(0).GetVolume(), volume);
    QVERIFY(!e->HasPendingText());
    QCOMPARE(ShownVolume(w), double(volume));
}

void TestQelDlg::oneDragIsOneUndoStep() {
    CQelDlg& w = Window();
    w.Tabs()->setCurrentWidget(w.HighPage());
    CEqWnd& graph = w.HighPage()->GetGraph();
    QTRY_VERIFY(graph.isVisible());
    // Draws the graph right away, so that the point's pixel position read on the next line belongs
    // to the current size.
    graph.grab();
    const QPoint start = graph.GetPlot().GetPoint(2)->GetPixel();
    // Builds the mouse events by hand so that press, moves and release can carry exact positions
    // and the button state of a real drag. sendEvent() delivers each one before it returns.
    auto send = [&graph](QEvent::Type type, QPoint p, Qt::MouseButtons buttons) {
        QMouseEvent e(type, QPointF(p), graph.mapToGlobal(QPointF(p)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
        QApplication::sendEvent(&graph, &e);
    };
    send(QEvent::MouseButtonPress, start, Qt::LeftButton);
    // Ten moves, from (-8, -4) to (-80, -40) off the start. Each changes the band, yet the history
    // may gain one step for the whole drag.
    for (int i = 1; i <= 10; ++i)
        send(QEvent::MouseMove, start + QPoint(-8 * i, -4 * i), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, start + QPoint(-80, -40), Qt::NoButton);
    QCoreApplication::processEvents();
    const EqBand dragged = w.Session().Mode(0).GetEqBand(CH_HIGH, 2);
    // 6000 is the starting frequency of this band. If the press had missed the point, nothing
    // would have moved and the later undo checks would mean nothing.
    QVERIFY(dragged.freq != 6000u);
    QCOMPARE(w.UndoStack()->count(), 1);
    w.Action(CQelDlg::ID_EDIT_UNDO)->trigger();
    QCOMPARE(w.Session().Mode(0).GetEqBand(CH_HIGH, 2).freq, 6000u);
    QCOMPARE(w.Session().Mode(0).GetEqBand(CH_HIGH, 2).boost, 0.0f);
    QCOMPARE(graph.GetPlot().GetPoint(2)->GetX(), 6000.0);
    QTRY_VERIFY_WITH_TIMEOUT(m_speaker->Working().GetEqBand(CH_HIGH, 2).freq == 6000u, 5000);
}

void TestQelDlg::modeKeysSelectModes() {
    m_start[3] = Distinct(3);
    CQelDlg& w = Window();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // The key counts from 1 and the index from 0: Ctrl+4 selects index 3, with volume 20 + 3 = 23.
    QTest::keyClick(&w, Qt::Key_4, Qt::ControlModifier);
    QCOMPARE(w.GetCurrentModeIndex(), 3);
    QCOMPARE(ShownVolume(w), double(Distinct(3).GetVolume()));
    QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(w.GetCurrentModeIndex(), 0);
    QCOMPARE(w.Action(CQelDlg::ID_FILE_SAVE)->shortcut(), QKeySequence(QKeySequence::Save));
}

void TestQelDlg::pageKeysAndCopyShortcut() {
    m_start[0] = Distinct(3);
    CQelDlg& w = Window();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    w.Tabs()->setFocus();
    QCOMPARE(w.Tabs()->currentIndex(), 0);
    QTest::keyClick(&w, Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(w.Tabs()->currentIndex(), 1);
    // Shift with Tab arrives as Backtab, so the way back has to be tested with that key.
    QTest::keyClick(&w, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.Tabs()->currentIndex(), 0);
    QTest::keyClick(&w, Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(w.Tabs()->currentIndex(), w.Tabs()->count() - 1); // round to the last page
    // Emptied first, so that a text left by an earlier copy cannot satisfy the comparison.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(&w, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QString::fromStdString(BuildModesReport(w.Session().Modes())));
    QCOMPARE(w.Action(CQelDlg::ID_PRINT_REPORT)->shortcut(), QKeySequence(QKeySequence::Print));
}

void TestQelDlg::graphExportsAsPngAndSvg() {
    QTemporaryDir dir;
    CQelDlg& w = Window();
    w.Tabs()->setCurrentWidget(w.HighPage());
    const QSize size = w.HighPage()->GetGraph().size();
    QVERIFY(w.ExportGraph(dir.filePath("high.png")));
    const QImage png(dir.filePath("high.png"));
    QVERIFY(!png.isNull());
    // On a screen with scaling the image has more pixels than the widget has units; dividing by
    // the ratio makes the two sizes comparable.
    QCOMPARE(png.size() / png.devicePixelRatio(), size);
    QVERIFY(w.ExportGraph(dir.filePath("high.svg")));
    QFile svg(dir.filePath("high.svg"));
    QVERIFY(svg.open(QIODevice::ReadOnly));
    const QByteArray drawing = svg.readAll();
    // Lines and text, not a picture of pixels: the tick labels are there as text.
    QVERIFY(drawing.contains("<svg"));
    // The angle brackets belong to the search: they match the label as the content of a text
    // element, not as part of some other value.
    QVERIFY(drawing.contains(">20k<"));
    QVERIFY(!drawing.contains("<image"));
    // A folder that does not exist: refused with a warning, nothing written.
    m_messages.clear();
    const QString bad = dir.filePath("missing/high.png");
    QVERIFY(!w.ExportGraph(bad));
    QCOMPARE(m_messages.size(), 1);
    QVERIFY(m_messages[0].contains(bad));
    QCOMPARE(w.LastMessageIcon(), QMessageBox::Warning);
    QVERIFY(!QFile::exists(bad));
}

void TestQelDlg::reportSavesAsPdf() {
    QTemporaryDir dir;
    CQelDlg& w = Window();
    QVERIFY(w.SaveReportAsPdf(dir.filePath("report.pdf")));
    QFile pdf(dir.filePath("report.pdf"));
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    // A PDF file starts with these five bytes. The size check after it rules out a file with
    // hardly more than a header.
    QVERIFY(pdf.read(5) == "%PDF-");
    QVERIFY(pdf.size() > 1000);
    QVERIFY(!w.SaveReportAsPdf(dir.filePath("missing/report.pdf")));
    QCOMPARE(w.LastMessageIcon(), QMessageBox::Warning);
}

void TestQelDlg::toolbarToggles() {
    CQelDlg& w = Window();
    QToolButton* open = qobject_cast<QToolButton*>(
        w.ToolBar()->widgetForAction(w.ToolbarAction(CQelDlg::ID_FILE_OPEN)));
    QVERIFY(open != nullptr);
    QCOMPARE(open->text(), QString("Open"));
    // With its label the button is wider than the 39 pixels it has without one, so the width tells
    // which of the two forms is on show.
    QVERIFY(open->width() > 39);
    QCOMPARE(w.ToolBar()->actions().size(), 13);
    w.OnCommand(CQelDlg::ID_TOOLBAR_LABEL);
    QVERIFY(!w.Action(CQelDlg::ID_TOOLBAR_LABEL)->isChecked());
    QCOMPARE(open->size(), QSize(39, 38));
    w.OnCommand(CQelDlg::ID_TOOLBAR);
    QVERIFY(!w.Action(CQelDlg::ID_TOOLBAR)->isChecked());
    QTRY_VERIFY(!w.ToolBar()->isVisible());
    // Switches both settings back, which also checks that the toggles work in the other direction.
    w.OnCommand(CQelDlg::ID_TOOLBAR);
    w.OnCommand(CQelDlg::ID_TOOLBAR_LABEL);
    QTRY_VERIFY(w.ToolBar()->isVisible());
    QVERIFY(open->width() > 39);
}

void TestQelDlg::enterAndEscapeCloseNothing() {
    CQelDlg& w = Window();
    QTest::keyClick(&w, Qt::Key_Escape);
    QTest::keyClick(&w, Qt::Key_Return);
    QTest::keyClick(w.HighPage(), Qt::Key_Escape);
    QVERIFY(w.isVisible());
    // Smaller than the minimum in both directions; the window must stop at 1020 by 600.
    w.resize(800, 400);
    QVERIFY(w.width() >= 1020 && w.height() >= 600);
}

void TestQelDlg::downloadCommandPausesTheLink() {
    m_start[4] = Distinct(4);
    CQelDlg& w = Window();
    bool ran = false;
    bool monitorStopped = false;
    // The command opens a modal dialog and does not return until it closes. The timer is therefore
    // set before the command and fires inside the dialog's own event loop, where this code can
    // work the dialog and finally close it.
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CDownloadDlg*>(QApplication::activeModalWidget());
        if (dlg == nullptr)
            return;
        ran = true;
        // The indicator follows the link through the event queue.
        monitorStopped =
            !w.Link().AutoConnect() && QTest::qWaitFor([&w] { return !w.LinkIndicatorOn(); }, 2000);
        dlg->OnDownload();
        const bool finished = QTest::qWaitFor([dlg] { return !dlg->IsDownloading(); }, 30000);
        // From here on the flag means more than "the dialog appeared": the download must also have
        // ended and counted exactly one unit as good.
        ran = finished && dlg->OkCount() == 1;
        SaveScreenshot(dlg, "download-from-main-window");
        dlg->close();
    });
    w.OnCommand(CQelDlg::ID_DOWNLOAD);
    QVERIFY(ran);
    QVERIFY(monitorStopped);
    // The link is stopped while the dialog uses the port, and automatic connecting has to be on
    // again as soon as the command returns.
    QVERIFY(w.Link().AutoConnect());
    QTRY_VERIFY_WITH_TIMEOUT(w.LinkIndicatorOn(), 5000); // the monitor connects again
    QCOMPARE(m_speaker->Stored(4).BuildReport(), w.Session().Mode(4).BuildReport());
    // The download left the speaker playing the last mode it wrote; once the link is back it
    // plays the mode on show again.
    QVERIFY(!CModeSession::SameValues(w.Session().CurrentMode(), w.Session().Mode(4)));
    QTRY_COMPARE_WITH_TIMEOUT(m_speaker->Working().BuildReport(),
                              w.Session().CurrentMode().BuildReport(), 10000);
}

// A volume typed while the speaker is silent waits; a station then writes three healthy units
// from the window's download dialog: each unit gets exactly its download's frames. When the
// dialog closes the window's mode goes back, and the status says so until it is acknowledged.
void TestQelDlg::pendingEditStaysOutOfDownloads() {
    CQelDlg& w = Window();
    m_speaker->SetSilent(true);
    TypeVolume(w, "12");
    QTRY_VERIFY_WITH_TIMEOUT(!w.LinkIndicatorOn(), 5000);
    QVERIFY(w.Link().Pending() > 0);
    m_speaker->SetSilent(false);
    // Faults are collected here because QVERIFY inside the lambda would leave just the lambda and
    // the dialog would stay open. They are checked once the command has returned.
    QStringList problems;
    int units = 0;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CDownloadDlg*>(QApplication::activeModalWidget());
        if (dlg == nullptr)
            return;
        // The expected probe is built with the same class the program uses, so the frames before a
        // download can be recognised by an exact comparison.
        std::vector<uint8_t> probe = Bytes([] {
            CPack p;
            p.BuildProbe();
            return p;
        }());
        // With verification off, the download's own write frames are all that may follow the
        // probes, which makes an exact comparison of the whole record possible.
        qobject_cast<QCheckBox*>(dlg->GetDlgItem(CDownloadDlg::IDC_VERIFY))->setChecked(false);
        for (int unit = 0; unit < 3; ++unit) {
            // The one virtual speaker plays all three units in turn, so its record is emptied
            // before each to keep their frames apart.
            m_speaker->ClearFrames();
            dlg->OnDownload();
            if (!QTest::qWaitFor([dlg] { return !dlg->IsDownloading(); }, 30000))
                problems << "download did not end";
            Frames expected;
            // The order counts: all steps of the first mode, then those of the next. The volume of
            // 12 is already in the session and so inside these frames; a separate frame for the
            // waiting edit would be one too many.
            for (int i = 0; i < MODE_COUNT; ++i)
                for (int step = 0; step < DOWNLOAD_STEPS; ++step)
                    expected.push_back(Bytes(DownloadFrame(w.Session().Mode(i), step, i)));
            // The probes that found the speaker come first (the window's own search may
            // have been answered too); then nothing but the download.
            Frames got = m_speaker->ReceivedFrames();
            size_t probes = 0;
            while (probes < got.size() && got[probes] == probe)
                ++probes;
            if (probes == 0)
                problems << QString("unit %1: no probe").arg(unit + 1);
            // Just the probes at the start are taken off. One that came later, between the
            // download's frames, stays in and makes the comparison fail.
            got.erase(got.begin(), got.begin() + long(probes));
            if (got != expected)
                problems << QString("unit %1: %2 frames after the probe, other than the download's")
                                .arg(unit + 1)
                                .arg(got.size());
        }
        units = dlg->OkCount();
        dlg->close();
    });
    w.OnCommand(CQelDlg::ID_DOWNLOAD);
    // Connected after the window's own reaction to the same report: sees what it shows.
    QString statusOnConnect;
    // Keeps the status of the first connection only; later ones would overwrite the moment that
    // matters.
    connect(&w.Link(), &CSpeakerLink::ConnectionChanged, &w, [&](bool on) {
        if (on && statusOnConnect.isEmpty())
            statusOnConnect = w.SyncText();
    });
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
    QCOMPARE(units, 3);
    QTRY_VERIFY_WITH_TIMEOUT(w.LinkIndicatorOn(), 5000);
    // On reconnecting the window must report that it is still sending, and must not claim to be in
    // step before the mode has been delivered again.
    QVERIFY2(statusOnConnect.startsWith(QString::fromUtf8("同步中")), qPrintable(statusOnConnect));
    QTRY_COMPARE_WITH_TIMEOUT(w.SyncText(), QString::fromUtf8("已同步"), 10000);
    QCOMPARE(m_speaker->Working().BuildReport(), w.Session().CurrentMode().BuildReport());
    QCOMPARE(m_speaker->Working().GetVolume(), 12);
}

void TestQelDlg::oscillatorCommandSendsThroughTheLink() {
    CQelDlg& w = Window();
    m_speaker->ClearFrames();
    bool seen = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<COscDlg*>(QApplication::activeModalWidget());
        if (dlg == nullptr)
            return;
        seen = true;
        // Works the dialog through its button, so the whole path from the click over the session
        // and the link to the speaker is covered. The dialog is modal, which is why this too runs
        // from a timer set beforehand.
        qobject_cast<QAbstractButton*>(dlg->GetDlgItem(COscDlg::IDC_NOISE))->click();
        SaveScreenshot(dlg, "oscillator-from-main-window");
        dlg->close();
    });
    w.OnCommand(CQelDlg::ID_OSCILLATOR);
    QVERIFY(seen);
    QTRY_COMPARE(m_speaker->Oscillator().waveform, uint8_t(1));
}

// Checks nothing and just saves pictures of the first three pages at the minimum size and of one
// page enlarged. The short waits let the layout and the painting settle before each picture.
void TestQelDlg::screenshots() {
    CQelDlg& w = Window();
    w.resize(1020, 600);
    for (int tab = 0; tab < 3; ++tab) {
        w.Tabs()->setCurrentIndex(tab);
        QTest::qWait(50);
        SaveScreenshot(&w, QString("main-%1").arg(w.Tabs()->tabText(tab).toLower()));
    }
    w.resize(1600, 1000);
    w.Tabs()->setCurrentIndex(1);
    QTest::qWait(50);
    SaveScreenshot(&w, "main-high-large");
}

// Supplies main() with an application object and runs the slots. The class is declared in a source
// file, so the generated .moc file has to be included after it.
QTEST_MAIN(TestQelDlg)
#include "tst_qeldlg.moc"
