/*
 * Puts the main, high and low pages and the oscillator dialog on a session and checks what they
 * show, how they are laid out, which ranges their entries take and which frames go out. init()
 * gives every test function and data row a new CFrameSpy, whose Session() is handed to the page
 * under test. A test then changes the session, types into an entry or shows a mode, and reads
 * entries and graph points back. Where frames matter, Clear() marks the start of the stretch that
 * Frames() is counted over.
 */
#include "data.h"
#include "framespy.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "lowdlg.h"
#include "oscdlg.h"
#include "panelhelpers.h"
#include "paramtable.h"
#include "typebox.h"

#include <QCheckBox>
#include <QDialog>
#include <QSlider>
#include <QtTest>

#include <cmath>

using namespace PanelTest;

namespace {
// Where an entry lives, for the table of entries and the ranges they take.
enum PageKind { PAGE_MAIN, PAGE_HIGH, PAGE_LOW, PAGE_OSCILLATOR };
// Which panel of the page holds the entry. A row may only name a panel that its page has, because
// entriesTakeTheTableRanges() goes from this value straight to the panel's getter.
enum PanelKind { PANEL_EQ, PANEL_VOLUME, PANEL_CROSSOVER, PANEL_LIMITER, PANEL_OSCILLATOR };
} // namespace

class TestPages : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void initialisationSendsNothing();
    void highPageShowsStartValues();
    void mainPageShowsStartValues();
    void lowPageReadsTheCurrentMode();
    void outputPageLayout_data();
    void outputPageLayout();
    void mainPageLayout();
    void viewsFollowTheSession();
    void showModeDisplaysOnly();
    void enterAndEscapeCloseNothing();
    void backgroundsAreWhite();
    void entriesTakeTheTableRanges_data();
    void entriesTakeTheTableRanges();
    void oscillatorLevelSliderTakesTheTableRange();

private:
    // Owned by the test: made in init() and deleted in cleanup(). Pages keep working on its
    // session, so hosts are locals of the test functions and are gone before cleanup() runs.
    CFrameSpy* m_spy = nullptr;
};

// Qt Test calls this before each test function and again for each data row, so no row sees values
// that an earlier one stored.
void TestPages::init() {
    m_spy = new CFrameSpy;
}

void TestPages::cleanup() {
    delete m_spy;
    m_spy = nullptr;
}

// Three pages share one session here, as several views may. Filling the entries during Create()
// must not look like a user's edit, or opening the window would already send frames.
void TestPages::initialisationSendsNothing() {
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    QWidget host;
    host.resize(1000, 600);
    auto* input = new CInputDlg;
    auto* high = new CHighDlg;
    auto* low = new CLowDlg;
    input->Create(&host, &m_spy->Session());
    high->Create(&host, &m_spy->Session());
    low->Create(&host, &m_spy->Session());
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    // Runs whatever creation and showing have queued, so that a frame sent late from the event
    // loop is counted too.
    QCoreApplication::processEvents();
    QCOMPARE(spy.Frames().size(), 0);
}

// The session is new and nothing has been stored in it, so these are the high channel's defaults.
// Each one is checked in the entry and, where the graph draws it, at the graph point as well.
void TestPages::highPageShowsStartValues() {
    QWidget host;
    auto* page = new CHighDlg;
    page->Create(&host, &m_spy->Session());
    page->resize(1000, 600);
    host.show();
    CPtDlg& eq = page->GetEqPanel();
    const char* freqs[5] = {"1500", "3000", "6000", "12000", "15000"};
    for (int b = 0; b < 5; ++b) {
        // The same string serves for the entry's text and, turned into a number, for the marker:
        // band 0 has to read "1500" and its point has to stand at 1500.0.
        QCOMPARE(eq.Item<CNumEdit>(CPtDlg::EditId(b, EQ_FREQUENCY))->text(), QString(freqs[b]));
        QCOMPARE(page->GetGraph().GetPlot().GetPoint(b)->GetX(), QString(freqs[b]).toDouble());
    }
    CXvDlg& xv = page->GetCrossoverPanel();
    QCOMPARE(xv.Item<CTypeBox>(CXvDlg::IDC_HP_TYPE)->currentText(), QString("Butterworth 48"));
    QCOMPARE(xv.Item<CTypeBox>(CXvDlg::IDC_LP_TYPE)->currentText(), QString("Butterworth 48"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("1000"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_LP_FREQ)->text(), QString("20000"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("0.0"));
    QVERIFY(!xv.Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    CLmtDlg& lmt = page->GetLimiterPanel();
    // The box is ticked while the limiter is on, although the data stores an off flag; the default
    // is on.
    QVERIFY(lmt.Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("0.0"));
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("120"));
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_HOLD)->text(), QString("0"));
    QCOMPARE(lmt.Item<CNumEdit>(CLmtDlg::IDC_DECAY)->text(), QString("10"));
    // Point "H" stands at the high-pass frequency and "L" at the low-pass frequency, the same 1000
    // and 20000 as in the two entries above.
    QCOMPARE(page->GetGraph().GetPlot().FindPoint("H")->GetX(), 1000.0);
    QCOMPARE(page->GetGraph().GetPlot().FindPoint("L")->GetX(), 20000.0);
    QCOMPARE(page->GetChannel(), int(CH_HIGH));
}

void TestPages::mainPageShowsStartValues() {
    QWidget host;
    auto* page = new CInputDlg;
    page->Create(&host, &m_spy->Session());
    host.show();
    CVolDlg& vol = page->GetVolumePanel();
    QCOMPARE(vol.Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("60"));
    QCOMPARE(vol.Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("0.0"));
    // The slider and the entry show one value, so both have to start at 60.
    QCOMPARE(vol.Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER)->value(), 60);
    const char* freqs[5] = {"100", "800", "2000", "5000", "10000"};
    for (int b = 0; b < 5; ++b)
        QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(b, EQ_FREQUENCY))->text(),
                 QString(freqs[b]));
    // The main channel has no crossover panel, and its graph accordingly has no "H" point to drag
    // or draw.
    QVERIFY(page->GetGraph().GetPlot().FindPoint("H") == nullptr);
}

// The mode is stored and selected before the page exists, so the page has to fetch its values
// while it is being created; no later change is there to bring them in.
void TestPages::lowPageReadsTheCurrentMode() {
    CData m;
    // Index 0 is the high-pass side of the crossover and index 1 the low-pass side, as the type
    // constants used with them show.
    m.SetCrossover(CH_LOW, 0, XO_HP_BW12, 45);
    m.SetGain(CH_LOW, -6.5f);
    m.SetFlag(FLAG_INVERT_LOW, 1);
    m.SetEqBand(CH_LOW, 3, 640, -3.0f, 2.0f);
    // A 1 here means off, hence the unticked box expected further down.
    m.SetLimiterOff(CH_LOW, 1);
    m_spy->Session().ReplaceMode(4, m);
    m_spy->Session().SelectMode(4);
    // Drops whatever replacing and selecting the mode sent, so the count at the end covers just
    // the page's creation and display.
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    QWidget host;
    auto* page = new CLowDlg;
    page->Create(&host, &m_spy->Session());
    host.show();
    CXvDlg& xv = page->GetCrossoverPanel();
    QCOMPARE(xv.Item<CTypeBox>(CXvDlg::IDC_HP_TYPE)->currentText(), QString("Butterworth 12"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("45"));
    QCOMPARE(xv.Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("-6.5"));
    // The slider counts whole steps downwards from 0, so a gain of -6.5 puts it at 6: the sign is
    // turned and the half is dropped, not rounded up to 7.
    QCOMPARE(xv.Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER)->value(), 6);
    QVERIFY(xv.Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    QVERIFY(!page->GetLimiterPanel().Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(3, EQ_FREQUENCY))->text(),
             QString("640"));
    // A band's point shows the band's own boost, -3, without the channel gain. The gain of -6.5
    // appears in the height of the "H" point and in the plot's channel gain.
    QCOMPARE(page->GetGraph().GetPlot().GetPoint(3)->GetY(), -3.0);
    QCOMPARE(page->GetGraph().GetPlot().FindPoint("H")->GetY(), -6.5);
    QCOMPARE(page->GetGraph().GetPlot().GetChannelGain(), -6.5);
    QCOMPARE(spy.Frames().size(), 0);
}

void TestPages::outputPageLayout_data() {
    QTest::addColumn<bool>("high");
    QTest::newRow("high") << true;
    QTest::newRow("low") << false;
}

void TestPages::outputPageLayout() {
    QFETCH(bool, high);
    QWidget host;
    // The cast gives both branches of the conditional one type; CHighDlg* and CLowDlg* have no
    // common type of their own.
    COutputPage* page = high ? static_cast<COutputPage*>(new CHighDlg) : new CLowDlg;
    page->Create(&host, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    host.show();
    // The panel row keeps a height of 205 at the bottom and the graph gets the rest: 600 - 205 =
    // 395. Panels are one pixel apart, 0 + 350 + 1 = 351 and 351 + 362 + 1 = 714, and one pixel
    // stays free at the right: 714 + 285 = 999.
    QCOMPARE(page->GetGraph().geometry(), QRect(0, 0, 1000, 395));
    QCOMPARE(page->GetEqPanel().geometry(), QRect(0, 395, 350, 205));
    QCOMPARE(page->GetCrossoverPanel().geometry(), QRect(351, 395, 362, 205));
    QCOMPARE(page->GetLimiterPanel().geometry(), QRect(714, 395, 285, 205));
    // Growing by 200 by 100 must widen just the last panel, 285 + 200 = 485, and heighten just the
    // graph, 395 + 100 = 495. The other panels keep their width and move down with the row.
    page->resize(1200, 700);
    QCOMPARE(page->GetGraph().geometry(), QRect(0, 0, 1200, 495));
    QCOMPARE(page->GetCrossoverPanel().geometry(), QRect(351, 495, 362, 205));
    QCOMPARE(page->GetLimiterPanel().geometry(), QRect(714, 495, 485, 205));
}

void TestPages::mainPageLayout() {
    QWidget host;
    auto* page = new CInputDlg;
    page->Create(&host, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    host.show();
    // The same scheme as on the output pages, with a wider EQ panel and a single neighbour: 400 +
    // 1 = 401, and 401 + 598 = 999 leaves one pixel at the right.
    QCOMPARE(page->GetGraph().geometry(), QRect(0, 0, 1000, 395));
    QCOMPARE(page->GetEqPanel().geometry(), QRect(0, 395, 400, 205));
    QCOMPARE(page->GetVolumePanel().geometry(), QRect(401, 395, 598, 205));
}

// Panels and graph meet only in the session: an edit is stored there and comes back to each view.
// The frame counts show that this echo is not taken for another edit, which would send again.
void TestPages::viewsFollowTheSession() {
    QWidget host;
    auto* page = new CLowDlg;
    page->Create(&host, &m_spy->Session());
    page->resize(1000, 600);
    host.show();
    CEqWnd& graph = page->GetGraph();
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    TypeAndEnter(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(1, EQ_BOOST)), "-4");
    QCOMPARE(graph.GetPlot().GetPoint(1)->GetY(), -4.0);
    TypeAndEnter(page->GetCrossoverPanel().Item<CNumEdit>(CXvDlg::IDC_LP_FREQ), "1200");
    QCOMPARE(graph.GetPlot().FindPoint("L")->GetX(), 1200.0);
    // One frame for each typed value. A third would mean that a view answered the session's update
    // with a change of its own.
    QCOMPARE(spy.Frames().size(), 2);
    // What the session stores, from anywhere, reaches every view of the channel.
    m_spy->Session().SetCrossover(CH_LOW, 0, XO_HP_BW24, 300);
    QCOMPARE(page->GetCrossoverPanel().Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("300"));
    QCOMPARE(graph.GetPlot().FindPoint("H")->GetX(), 300.0);
    m_spy->Session().SetEqBand(CH_LOW, 4, EqBand{700, 1.5f, 3.0f});
    QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(4, EQ_BOOST))->text(),
             QString("1.5"));
    QCOMPARE(graph.GetPlot().GetPoint(4)->GetX(), 700.0);
    // Another channel's edit leaves this page alone.
    m_spy->Session().SetEqBand(CH_HIGH, 4, EqBand{900, 2.5f, 3.0f});
    QCOMPARE(page->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(4, EQ_BOOST))->text(),
             QString("1.5"));
    // The two typed edits plus three direct session calls. The high channel's edit counts here
    // although this page shows nothing of it, since the session sends for all channels.
    QCOMPARE(spy.Frames().size(), 5);
}

// The mode is a local object that is never put into the session. Showing it must fill entries,
// sliders and graph points without storing or sending, or merely looking at a mode would change
// the current one.
void TestPages::showModeDisplaysOnly() {
    QWidget host;
    auto* input = new CInputDlg;
    auto* high = new CHighDlg;
    input->Create(&host, &m_spy->Session());
    high->Create(&host, &m_spy->Session());
    host.show();
    CData m;
    m.SetVolume(33);
    m.SetDelay(4.5f);
    m.SetEqBand(CH_MAIN, 0, 250, 2.5f, 0.7f);
    m.SetEqBand(CH_HIGH, 2, 5000, -6.0f, 4.0f);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BW36, 16000);
    m.SetGain(CH_HIGH, -2.0f);
    m.SetFlag(FLAG_INVERT_HIGH, 1);
    // The leading 1 is the off flag again, so the box is expected to be unticked.
    LimiterParams l{1, -10.0f, 300, 50, 20};
    m.SetLimiter(CH_HIGH, l);
    m_spy->Clear();
    CFrameSpy& spy = *m_spy;
    input->ShowMode(m);
    high->ShowMode(m);
    QCOMPARE(input->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("33"));
    QCOMPARE(input->GetVolumePanel().Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("4.5"));
    QCOMPARE(input->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(0, EQ_Q))->text(), QString("0.7"));
    QCOMPARE(input->GetGraph().GetPlot().GetPoint(0)->GetX(), 250.0);
    QCOMPARE(high->GetEqPanel().Item<CNumEdit>(CPtDlg::EditId(2, EQ_BOOST))->text(),
             QString("-6.0"));
    QCOMPARE(high->GetGraph().GetPlot().GetPoint(2)->GetY(), -6.0);
    QCOMPARE(high->GetCrossoverPanel().Item<CTypeBox>(CXvDlg::IDC_LP_TYPE)->currentText(),
             QString("Butterworth 36"));
    QCOMPARE(high->GetGraph().GetPlot().FindPoint("L")->GetX(), 16000.0);
    QCOMPARE(high->GetGraph().GetPlot().GetChannelGain(), -2.0);
    QCOMPARE(high->GetCrossoverPanel().Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("-2.0"));
    QVERIFY(high->GetCrossoverPanel().Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    QVERIFY(!high->GetLimiterPanel().Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(high->GetLimiterPanel().Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("300"));
    QCOMPARE(spy.Frames().size(), 0);
    // The entry reads 33 by now, yet the session still holds its start value of 60.
    QCOMPARE(m_spy->Mode().GetVolume(), 60);
}

// QDialog by itself rejects on Escape and clicks its default button on Enter. Keys that a page
// lets through to its parent could therefore end the main window in the middle of an edit.
void TestPages::enterAndEscapeCloseNothing() {
    // The pages live in the main window, which is a dialog.
    QDialog dlg;
    auto* page = new CHighDlg;
    page->Create(&dlg, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    dlg.resize(1000, 600);
    QSignalSpy rejected(&dlg, &QDialog::rejected);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    // One widget of each sort that treats keys in its own way, an entry, a push button, a check
    // box and a slider, and finally the page itself.
    QList<QWidget*> targets{page->GetEqPanel().GetDlgItem(CPtDlg::EditId(0, EQ_BOOST)),
                            page->GetEqPanel().GetDlgItem(CPtDlg::IDC_RESET1),
                            page->GetCrossoverPanel().GetDlgItem(CXvDlg::IDC_INVERT),
                            page->GetLimiterPanel().GetDlgItem(CLmtDlg::IDC_HOLD_SLIDER), page};
    for (QWidget* w : targets) {
        w->setFocus();
        QTest::keyClick(w, Qt::Key_Escape);
        QTest::keyClick(w, Qt::Key_Return);
        QTest::keyClick(w, Qt::Key_Enter);
    }
    QCoreApplication::processEvents();
    QVERIFY(dlg.isVisible());
    // The signals are counted besides the visibility, so a dialog that was closed and shown again
    // would still be noticed.
    QCOMPARE(rejected.count(), 0);
    QCOMPARE(accepted.count(), 0);
}

void TestPages::backgroundsAreWhite() {
    QWidget host;
    auto* page = new CHighDlg;
    page->Create(&host, &m_spy->Session());
    page->setGeometry(0, 0, 1000, 600);
    host.show();
    for (QWidget* w : QList<QWidget*>{page, &page->GetEqPanel(), &page->GetCrossoverPanel(),
                                      &page->GetLimiterPanel()}) {
        // Both are needed: the palette sets the colour, but a child widget paints it only when it
        // fills its own background.
        QVERIFY(w->autoFillBackground());
        QCOMPARE(w->palette().color(QPalette::Window), QColor(Qt::white));
    }
    // A spot of the row outside any group frame is painted white.
    const QImage img = page->grab().toImage();
    // Column 350 is the one-pixel gap between the EQ panel, which ends at 349, and the crossover
    // panel, which begins at 351, so this pixel is the page's own. The next one lies in the EQ
    // panel's bottom left corner.
    QCOMPARE(img.pixelColor(350, 500), QColor(Qt::white));
    QCOMPARE(img.pixelColor(1, 598), QColor(Qt::white));
}

// Each row names a page, a panel on it, the entry's id and the table entry whose range it must
// take. Bands count from 0 in EditId() and from 1 in the row names, so "EQ 5" is band 4.
void TestPages::entriesTakeTheTableRanges_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<int>("panel");
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("kind");
    // Takes the enums by type, so that a swapped page and panel does not compile, and stores them
    // as int, which Qt Test columns hold without a metatype declaration.
    auto row = [](const char* name, PageKind page, PanelKind panel, int id, ParamKind kind) {
        QTest::newRow(name) << int(page) << int(panel) << id << int(kind);
    };
    const int f = EQ_FREQUENCY, b = EQ_BOOST, q = EQ_Q;
    row("Main volume", PAGE_MAIN, PANEL_VOLUME, CVolDlg::IDC_VOLUME, ParamKind::VOLUME);
    row("Main delay", PAGE_MAIN, PANEL_VOLUME, CVolDlg::IDC_DELAY, ParamKind::DELAY);
    row("Main EQ 1 frequency", PAGE_MAIN, PANEL_EQ, CPtDlg::EditId(0, f), ParamKind::EQ_FREQ);
    row("Main EQ 5 boost", PAGE_MAIN, PANEL_EQ, CPtDlg::EditId(4, b), ParamKind::EQ_BOOST);
    row("Main EQ 3 Q", PAGE_MAIN, PANEL_EQ, CPtDlg::EditId(2, q), ParamKind::EQ_Q);
    row("High EQ 2 frequency", PAGE_HIGH, PANEL_EQ, CPtDlg::EditId(1, f), ParamKind::EQ_FREQ);
    row("High EQ 4 boost", PAGE_HIGH, PANEL_EQ, CPtDlg::EditId(3, b), ParamKind::EQ_BOOST);
    row("Low EQ 5 Q", PAGE_LOW, PANEL_EQ, CPtDlg::EditId(4, q), ParamKind::EQ_Q);
    row("High high-pass", PAGE_HIGH, PANEL_CROSSOVER, CXvDlg::IDC_HP_FREQ, ParamKind::XO_FREQ);
    row("Low low-pass", PAGE_LOW, PANEL_CROSSOVER, CXvDlg::IDC_LP_FREQ, ParamKind::XO_FREQ);
    row("High gain", PAGE_HIGH, PANEL_CROSSOVER, CXvDlg::IDC_GAIN, ParamKind::GAIN);
    row("Low gain", PAGE_LOW, PANEL_CROSSOVER, CXvDlg::IDC_GAIN, ParamKind::GAIN);
    row("High limiter level", PAGE_HIGH, PANEL_LIMITER, CLmtDlg::IDC_LEVEL, ParamKind::LIM_LEVEL);
    row("Low limiter RMS time constant", PAGE_LOW, PANEL_LIMITER, CLmtDlg::IDC_RMSTC,
        ParamKind::LIM_RMSTC);
    row("High limiter hold", PAGE_HIGH, PANEL_LIMITER, CLmtDlg::IDC_HOLD, ParamKind::LIM_HOLD);
    row("Low limiter decay", PAGE_LOW, PANEL_LIMITER, CLmtDlg::IDC_DECAY, ParamKind::LIM_DECAY);
    row("oscillator frequency", PAGE_OSCILLATOR, PANEL_OSCILLATOR, COscDlg::IDC_FREQ,
        ParamKind::OSC_FREQ);
}

// Builds just the page the row asks for, finds the entry by its id and compares its limits with
// RangeOf(). This keeps the panels from drifting away from the one table of ranges.
void TestPages::entriesTakeTheTableRanges() {
    QFETCH(int, page);
    QFETCH(int, panel);
    QFETCH(int, id);
    QFETCH(int, kind);
    QWidget host;
    CInputDlg* input = nullptr;
    COutputPage* output = nullptr;
    COscDlg* osc = nullptr;
    // Exactly one of the three pointers gets set. The switch below relies on it and on the row's
    // panel belonging to that page.
    if (page == PAGE_MAIN)
        input = new CInputDlg;
    else if (page == PAGE_HIGH)
        output = new CHighDlg;
    else if (page == PAGE_LOW)
        output = new CLowDlg;
    else
        osc = new COscDlg(&m_spy->Session(), &host);
    // The pages take host and session through Create(); the oscillator dialog already got both in
    // its constructor.
    if (input)
        input->Create(&host, &m_spy->Session());
    if (output)
        output->Create(&host, &m_spy->Session());

    QWidget* item = nullptr;
    switch (panel) {
    case PANEL_EQ:
        // When there is no input page, the row has to be for an output page, so output is set.
        item = (input ? input->GetEqPanel() : output->GetEqPanel()).GetDlgItem(id);
        break;
    case PANEL_VOLUME:
        item = input->GetVolumePanel().GetDlgItem(id);
        break;
    case PANEL_CROSSOVER:
        item = output->GetCrossoverPanel().GetDlgItem(id);
        break;
    case PANEL_LIMITER:
        item = output->GetLimiterPanel().GetDlgItem(id);
        break;
    default:
        item = osc->GetDlgItem(id);
        break;
    }
    // The cast gives null both for an id that is not there and for a widget of another class, so
    // the check below covers both.
    auto* e = qobject_cast<CNumEdit*>(item);
    QVERIFY(e);
    const ParamRange& r = RangeOf(ParamKind(kind));
    QCOMPARE(e->GetMin(), r.min);
    QCOMPARE(e->GetMax(), r.max);
    QCOMPARE(e->GetPrecision(), r.decimals);
    // One spinner step up from the bottom of the range: exactly the table's step, or for the
    // frequency entries (1/24 octave) a whole number of them.
    e->SetValue(r.min);
    // SteppedValue() counts downwards, so -1 is one step up. Starting at the minimum leaves the
    // whole range free above, so the step is not cut off by the upper limit.
    const double stepped = e->SteppedValue(-1) - r.min;
    // Rules out an entry that does not move at all, for which the whole-number test below would
    // pass with 0 steps. The factor leaves room for floating-point error.
    QVERIFY(stepped >= r.step * 0.999);
    const double steps = stepped / r.step;
    // Decimal steps such as 0.1 have no exact binary form, so the quotient may miss a whole number
    // by a tiny amount.
    QVERIFY(std::fabs(steps - std::round(steps)) < 1e-6);
    if (ParamKind(kind) != ParamKind::EQ_FREQ && ParamKind(kind) != ParamKind::XO_FREQ &&
        ParamKind(kind) != ParamKind::OSC_FREQ)
        QCOMPARE(stepped, r.step);
}

// The level has a slider and no number entry, so it needs its own test. Sliders work in whole
// numbers, hence the casts of the table's values.
void TestPages::oscillatorLevelSliderTakesTheTableRange() {
    COscDlg osc(&m_spy->Session());
    auto* level = qobject_cast<QSlider*>(osc.GetDlgItem(COscDlg::IDC_LEVEL));
    QVERIFY(level);
    const ParamRange& r = RangeOf(ParamKind::OSC_LEVEL);
    QCOMPARE(level->minimum(), int(r.min));
    QCOMPARE(level->maximum(), int(r.max));
    QCOMPARE(level->singleStep(), int(r.step));
    QCOMPARE(level->value(), int(r.def));
}

// The test class is declared in a source file, so its moc output has to be included below, after
// the class.
QTEST_MAIN(TestPages)

#include "tst_pages.moc"
