/*
 * Drives the limiter panel in a shown window and checks three things against each other: what the
 * entries and sliders show, what the session's mode stores for the channel, and which frames go
 * out. Before each test a frame spy is made, a mode is selected, the recorded frames are cleared
 * and a panel is built on the spy's session. The tests then type, click or drag through the shared
 * helpers and call Take(), which hands over the frames recorded so far and empties the list.
 */
#include "data.h"
#include "framespy.h"
#include "lmtdlg.h"
#include "logscale.h"
#include "panelhelpers.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QtTest>

using namespace PanelTest;

namespace {
// Slider positions of the rows whose ranges run into thousands.
const LogScale kRmstc{1, 10000, 400};
// The first two numbers repeat the ranges that Make() sets on the panel. The tests get expected
// slider positions from Pos() on these scales, so a range changed in one place must change in the
// other.
const LogScale kHold{0, 2000, 400};
const LogScale kDecay{0, 10000, 400};
} // namespace

// Qt Test runs init() before and cleanup() after each test slot, and again for each data row, so
// no row sees values left by another. A slot ending in _data only fills the rows for the slot it
// is named after.
class TestLmtDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startValuesAndTexts();
    void setLimiterShowsOnly_data();
    void setLimiterShowsOnly();
    void onOffStoresAndSends();
    void levelSliderEnds();
    void levelDownStepMovesSliderFromCandidate();
    void spinnerAtRangeEnds_data();
    void spinnerAtRangeEnds();
    void typedValues_data();
    void typedValues();
    void rmstcSliderDragAndRelease();
    void emptyFrameGivesWayOnNarrowPages();

private:
    void Make(int channel, int width = 285);
    // Deleted by this class, like the spy. The panel is handed to the host in Create() and is
    // never deleted here directly.
    QWidget* m_host = nullptr;
    CLmtDlg* m_dlg = nullptr;
    CFrameSpy* m_spy = nullptr;
};

void TestLmtDlg::Make(int channel, int width) {
    delete m_host;
    m_host = new QWidget;
    m_host->resize(width, 205);
    m_dlg = new CLmtDlg;
    m_dlg->Create(m_host, channel);
    m_dlg->setGeometry(0, 0, width, 205);
    m_dlg->SetLevelPrecision(1);
    m_dlg->SetRmstcPrecision(0);
    m_dlg->SetHoldPrecision(0);
    m_dlg->SetDecayPrecision(0);
    // 46 whole steps, so slider position 0 is -40 dB, 40 is 0 dB and 46 is +6 dB.
    m_dlg->SetLevelRange(-40, 6);
    m_dlg->SetRmstcRange(1, 10000);
    m_dlg->SetHoldRange(0, 2000);
    m_dlg->SetDecayRange(0, 10000);
    m_dlg->SetSession(&m_spy->Session());
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
}

// Clear() drops whatever selecting the mode has sent. It runs before Make(), so a frame sent while
// the panel is being built would still be counted by startValuesAndTexts().
void TestLmtDlg::init() {
    m_spy = new CFrameSpy;
    m_spy->Session().SelectMode(1);
    m_spy->Clear();
    Make(CH_LOW);
}

void TestLmtDlg::cleanup() {
    delete m_spy;
    delete m_host;
    // Make() starts by deleting m_host, so a stale pointer here would be deleted twice at the next
    // init(). The spy pointer needs no reset because init() overwrites it.
    m_host = nullptr;
}

void TestLmtDlg::startValuesAndTexts() {
    QCOMPARE(m_spy->Frames().size(), 0);
    QVERIFY(m_dlg->Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked());
    QCOMPARE(m_dlg->Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->text(), QString("On/Off"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("0.0"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("120"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_HOLD)->text(), QString("0"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_DECAY)->text(), QString("10"));
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER)->value(), 40);
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER)->maximum(), 46);
    // Rmstc, hold and decay spread their thousands of steps logarithmically.
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_RMSTC_SLIDER)->value(), kRmstc.Pos(120));
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_RMSTC_SLIDER)->minimum(), 0);
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_HOLD_SLIDER)->maximum(), kHold.steps);
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_DECAY_SLIDER)->value(), kDecay.Pos(10));
    QStringList texts;
    for (QLabel* l : m_dlg->findChildren<QLabel*>())
        texts << l->text();
    for (const char* t : {"Limiter(dB)", "Rmstc(dB/s)", "Hold(ms)", "Decay(dB/s)"})
        QVERIFY2(texts.contains(t), t);
    QStringList titles;
    for (QGroupBox* g : m_dlg->findChildren<QGroupBox*>())
        titles << g->title();
    QVERIFY(titles.contains("Limiter"));
    // The spinners sit left of their entries.
    QVERIFY(m_dlg->GetDlgItem(CLmtDlg::IDC_LEVEL_SPIN)->x() <
            m_dlg->GetDlgItem(CLmtDlg::IDC_LEVEL)->x());
}

void TestLmtDlg::setLimiterShowsOnly_data() {
    QTest::addColumn<int>("off");
    QTest::addColumn<bool>("startChecked");
    QTest::addColumn<bool>("checked");
    QTest::newRow("0 ticks") << 0 << false << true;
    QTest::newRow("1 clears") << 1 << true << false;
    // Value 2 needs both start states: with one alone, a panel that always ticks or always clears
    // the box could pass.
    QTest::newRow("2 leaves ticked") << 2 << true << true;
    QTest::newRow("2 leaves cleared") << 2 << false << false;
}

// SetLimiter() is display only: entries and sliders follow the given values, while no frame is
// sent and the stored rmstc is still 120 although the entry reads 500.
void TestLmtDlg::setLimiterShowsOnly() {
    QFETCH(int, off);
    QFETCH(bool, startChecked);
    QFETCH(bool, checked);
    m_dlg->Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->setChecked(startChecked);
    m_dlg->SetLimiter(uint8_t(off), -12.5f, 500, 3000, 200);
    QCOMPARE(m_dlg->Item<QCheckBox>(CLmtDlg::IDC_ONOFF)->isChecked(), checked);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("-12.5"));
    // -12.5 is 27.5 steps above -40 and the half step is dropped, which gives 27.
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER)->value(), 27);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("500"));
    // Hold 3000 is outside the entry's range: the entry keeps 0, the slider stops at 2000.
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_HOLD)->text(), QString("0"));
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_HOLD_SLIDER)->value(), kHold.steps);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_DECAY)->text(), QString("200"));
    QCOMPARE(m_spy->Frames().size(), 0);
    QCOMPARE(m_spy->Mode().GetLimiter(CH_LOW).rmstc, 120u);
}

// The stored flag and the byte sent mean off, so they are the reverse of the tick: clearing the
// box stores and sends 1, ticking it again stores and sends 0.
void TestLmtDlg::onOffStoresAndSends() {
    auto* box = m_dlg->Item<QCheckBox>(CLmtDlg::IDC_ONOFF);
    ClickCheck(box);
    QVERIFY(!box->isChecked());
    QCOMPARE(m_spy->Mode().GetLimiter(CH_LOW).off, 1u);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{QByteArray("5A 5A 03 0A 11 01 E3")});
    ClickCheck(box);
    QCOMPARE(m_spy->Mode().GetLimiter(CH_LOW).off, 0u);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{QByteArray("5A 5A 03 0A 11 00 E4")});
}

void TestLmtDlg::levelSliderEnds() {
    auto* slider = m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER);
    slider->setFocus();
    // Home goes to position 0 in a single move, so exactly one frame is expected, unlike the drag
    // below, which may send several.
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("-40.0"));
    QCOMPARE(m_spy->Mode().GetLimiter(CH_LOW).level, -40.0f);
    QCOMPARE(m_spy->Take(),
             QList<QByteArray>{Frame([](CPack& p) { p.BuildLimiterLevel(CH_LOW, -40.0f); })});
    DragSliderTo(slider, 46);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("6.0"));
    QCOMPARE(m_spy->Mode().GetLimiter(CH_LOW).level, 6.0f);
    // Steps faster than the speaker's answers are merged; the final value always arrives.
    const QList<QByteArray> frames = m_spy->Take();
    QVERIFY(frames.size() >= 1);
    // 6.0f is 0x40C00000, and its four bytes travel low byte first as 00 00 C0 40.
    QCOMPARE(frames.last(), QByteArray("5A 5A 06 0B 11 00 00 C0 40 E3"));
}

// The slider has whole dB steps while the entry has tenths. One step down from -39.8 gives -39.9,
// only 0.1 above the lower end, so the slider stays at 0 while the entry changes and one frame
// goes out.
void TestLmtDlg::levelDownStepMovesSliderFromCandidate() {
    TypeAndEnter(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL), "-39.8");
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER)->value(), 0);
    m_spy->Clear();
    ClickSpin(m_dlg->Item<CSpinButton>(CLmtDlg::IDC_LEVEL_SPIN), false);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL)->text(), QString("-39.9"));
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER)->value(), 0);
    QCOMPARE(m_spy->Take(),
             QList<QByteArray>{Frame([](CPack& p) { p.BuildLimiterLevel(CH_LOW, -39.9f); })});
    TypeAndEnter(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_LEVEL), "-3.5");
    QCOMPARE(m_dlg->Item<QSlider>(CLmtDlg::IDC_LEVEL_SLIDER)->value(), 36);
}

// Controls are named by raw id, in the order entry, spinner, slider. A click at the end of a range
// leaves the value as it is but still sends it once, so every row expects a frame.
void TestLmtDlg::spinnerAtRangeEnds_data() {
    QTest::addColumn<int>("edit");
    QTest::addColumn<int>("spin");
    QTest::addColumn<int>("slider");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("rmstc 1 down") << 1059 << 1060 << 1068 << "1" << false << "1" << kRmstc.Pos(1)
                                  << Frame([](CPack& p) { p.BuildLimiterRmstc(CH_LOW, 1); });
    QTest::newRow("rmstc 10000 up") << 1059 << 1060 << 1068 << "10000" << true << "10000" << kRmstc.Pos(10000)
                                    << Frame([](CPack& p) { p.BuildLimiterRmstc(CH_LOW, 10000); });
    QTest::newRow("hold 0 down") << 1061 << 1062 << 1056 << "0" << false << "0" << kHold.Pos(0)
                                 << QByteArray("5A 5A 06 0D 11 00 00 00 00 E1");
    QTest::newRow("hold up") << 1061 << 1062 << 1056 << "5" << true << "6" << kHold.Pos(6)
                             << Frame([](CPack& p) { p.BuildLimiterHold(CH_LOW, 6); });
    QTest::newRow("decay 10000 up") << 1063 << 1064 << 1057 << "10000" << true << "10000" << kDecay.Pos(10000)
                                    << Frame([](CPack& p) { p.BuildLimiterDecay(CH_LOW, 10000); });
    QTest::newRow("level 6 up") << 1065 << 1066 << 1067 << "6" << true << "6.0" << 46
                                << Frame([](CPack& p) { p.BuildLimiterLevel(CH_LOW, 6.0f); });
    QTest::newRow("level -40 down") << 1065 << 1066 << 1067 << "-40" << false << "-40.0" << 0
                                    << Frame([](CPack& p) { p.BuildLimiterLevel(CH_LOW, -40.0f); });
}

void TestLmtDlg::spinnerAtRangeEnds() {
    QFETCH(int, edit);
    QFETCH(int, spin);
    QFETCH(int, slider);
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, shown);
    QFETCH(int, position);
    QFETCH(QByteArray, frame);
    TypeAndEnter(m_dlg->Item<CNumEdit>(edit), start);
    // Typing the start value can send a frame of its own, which would break the single-frame check
    // below.
    m_spy->Clear();
    ClickSpin(m_dlg->Item<CSpinButton>(spin), up);
    QCOMPARE(m_dlg->Item<CNumEdit>(edit)->text(), shown);
    QCOMPARE(m_dlg->Item<QSlider>(slider)->value(), position);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{frame});
}

void TestLmtDlg::typedValues_data() {
    QTest::addColumn<int>("edit");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<QByteArray>>("frames");
    // Rounding to the row's precision comes before storing and sending, so 120.6 becomes 121 in
    // the entry, the mode and the frame alike.
    QTest::newRow("rmstc fraction")
        << 1059 << "120.6"
        << "121" << QList<QByteArray>{Frame([](CPack& p) { p.BuildLimiterRmstc(CH_LOW, 121); })};
    // 2500 is above the upper end of 2000. It is refused, not limited to 2000: the entry goes back
    // to the stored 0 and nothing is sent.
    QTest::newRow("hold above range") << 1061 << "2500"
                                      << "0" << QList<QByteArray>{};
    QTest::newRow("rmstc zero refused") << 1059 << "0"
                                        << "120" << QList<QByteArray>{};
    // 350 is 0x15E, sent as 5E 01 00 00 with the low byte first.
    QTest::newRow("decay") << 1063 << "350"
                           << "350"
                           << QList<QByteArray>{QByteArray("5A 5A 06 0E 11 5E 01 00 00 81")};
    QTest::newRow("level") << 1065 << "-12.3"
                           << "-12.3" << QList<QByteArray>{Frame([](CPack& p) {
                                  p.BuildLimiterLevel(CH_LOW, -12.3f);
                              })};
}

void TestLmtDlg::typedValues() {
    QFETCH(int, edit);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QList<QByteArray>, frames);
    TypeAndEnter(m_dlg->Item<CNumEdit>(edit), typed);
    QCOMPARE(m_dlg->Item<CNumEdit>(edit)->text(), shown);
    QCOMPARE(m_spy->Take(), frames);
    const LimiterParams l = m_spy->Mode().GetLimiter(CH_LOW);
    // The rows carry no column for the stored value, so it is matched by the typed text; a new
    // accepted row needs its own branch here to have its stored value checked.
    if (typed == "120.6")
        QCOMPARE(l.rmstc, 121u);
    if (typed == "350")
        QCOMPARE(l.decay, 350u);
    if (typed == "-12.3")
        QCOMPARE(l.level, -12.3f);
    if (frames.isEmpty()) {
        QCOMPARE(l.rmstc, 120u);
        QCOMPARE(l.hold, 0u);
    }
}

void TestLmtDlg::rmstcSliderDragAndRelease() {
    Make(CH_HIGH, 700);
    auto* slider = m_dlg->Item<QSlider>(CLmtDlg::IDC_RMSTC_SLIDER);
    // Position 1 of 400 on the logarithmic scale still shows 1, since the steps at the low end are
    // smaller than one whole unit.
    DragSliderTo(slider, 1);
    QCOMPARE(m_dlg->Item<CNumEdit>(CLmtDlg::IDC_RMSTC)->text(), QString("1"));
    QCOMPARE(m_spy->Mode().GetLimiter(CH_HIGH).rmstc, 1u);
    QList<QByteArray> frames = m_spy->Take();
    QVERIFY(frames.size() >= 1);
    QCOMPARE(frames.last(), Frame([](CPack& p) { p.BuildLimiterRmstc(CH_HIGH, 1); }));
    // A press and release without movement sends the current value once more.
    PressAndRelease(slider);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{frames.last()});
}

void TestLmtDlg::emptyFrameGivesWayOnNarrowPages() {
    // isVisible() is also false when a parent is hidden, so this check counts only because Make()
    // has shown the host.
    QVERIFY(!m_dlg->GetDlgItem(CLmtDlg::IDC_FRAME)->isVisible());
    // All four sliders keep a usable width inside the panel.
    for (int id : {1067, 1068, 1056, 1057}) {
        QWidget* s = m_dlg->GetDlgItem(id);
        QVERIFY(s->width() >= 40);
        QVERIFY(s->mapTo(m_dlg, QPoint(s->width(), 0)).x() <= m_dlg->width());
    }
    // Wide pages do not show it either: there is nothing to show in it.
    for (int width : {800, 1200}) {
        Make(CH_LOW, width);
        QVERIFY(!m_dlg->GetDlgItem(CLmtDlg::IDC_FRAME)->isVisible());
    }
}

QTEST_MAIN(TestLmtDlg)
#include "tst_lmtdlg.moc"
