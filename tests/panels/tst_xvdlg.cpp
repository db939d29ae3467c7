/*
 * Tests the crossover page of one output channel together with the curve graph, both attached to
 * the same session. A user action on the page must reach four places: its own controls, the
 * session's mode, the graph's markers and the frames caught by the spy. Setters such as
 * SetFilter() and SetInvert() must stop at the controls. init() builds the high channel's page,
 * and Make() can be called again inside a test to swap it for the low channel's. In the filter
 * arguments 0 is the high-pass and 1 the low-pass.
 */
#include "data.h"
#include "eqwnd.h"
#include "framespy.h"
#include "panelhelpers.h"
#include "typebox.h"
#include "logscale.h"
#include "xvdlg.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QtTest>

using namespace PanelTest;

namespace {
// Position of a frequency on the crossover sliders: logarithmic over 20 Hz..20 kHz.
int SliderPos(double hz) {
    // Expected positions are calculated with LogScale itself, so the tests check that the page
    // uses this scale, not that the scale's arithmetic is right.
    return LogScale{20, 20000, 600}.Pos(hz);
}

// Expected crossover frame. One frame carries type and frequency together, so a change to either
// one sends both.
QByteArray Xover(int ch, int filter, int type, uint32_t f) {
    return Frame([&](CPack& p) { p.BuildCrossover(ch, uint8_t(filter), uint8_t(type), f); });
}
QByteArray Gain(int ch, float v) {
    return Frame([&](CPack& p) { p.BuildGain(ch, v); });
}

// Opens the box's list and closes it again, choosing item index (or nothing when index < 0).
// The offscreen platform cannot raise popup windows (showPopup() would warn), so the list's window
// is shown directly as a plain frameless window; its key handling is the same.
void ChooseFromList(CTypeBox* box, int index) {
    // QVERIFY in a helper returns from the helper alone: a failure here is recorded, but the
    // calling test goes on to its next line.
    QAbstractItemView* view = box->view();
    QWidget* list = view->parentWidget();
    // True for the first call on a box. Afterwards the list is an ordinary window, so a second
    // call, as in listClosedWithoutChoiceSendsAgain(), skips the change.
    if (list->windowType() == Qt::Popup)
        list->setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    // Settle the list window's size before it exists, so showing it changes no size hints.
    list->ensurePolished();
    if (list->layout())
        list->layout()->activate();
    list->show();
    QVERIFY(view->isVisible());
    if (index >= 0) {
        // Setting the current index just highlights the row; the Return key is what chooses it and
        // closes the list, as it would for a user.
        view->setCurrentIndex(box->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
    } else {
        // Closing through the box, not by hiding the list directly, takes the path a user's
        // dismissal takes, and the page reacts to that as well.
        box->hidePopup();
    }
    QVERIFY(!view->isVisible());
    // Lets events posted while the list closed run before the caller looks at the frames.
    QCoreApplication::processEvents();
}
} // namespace

// Every test starts on the high channel in mode 3 with an empty frame list. Tests for the low
// channel call Make(CH_LOW) first and keep the same spy.
class TestXvDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startValuesAndTexts();
    void lowPassTypeChosenFromList();
    void listClosedWithoutChoiceSendsAgain();
    void arrowKeysOnClosedBoxApplyNothing();
    void setFilterSelectsByTypeCode_data();
    void setFilterSelectsByTypeCode();
    void typedGain_data();
    void typedGain();
    void gainSliderToBottom();
    void gainSpinner_data();
    void gainSpinner();
    void invertSendsFlag_data();
    void invertSendsFlag();
    void sliderReleaseWithoutMoving();
    void highPassSliderSendsOnlyChanges();
    void smallDragMakesASmallChange();
    void frequencySpinnerAtEnds();
    void filtersAreIndependent();

private:
    void Make(int channel);
    // Looks the marker up in the current graph at each call, because Make() replaces the graph.
    // "H" follows the high-pass frequency and the channel gain, "L" the low-pass filter.
    CEqPoint* Marker(const char* name) const { return m_graph->GetPlot().FindPoint(name); }
    QWidget* m_host = nullptr;
    CEqWnd* m_graph = nullptr;
    CXvDlg* m_dlg = nullptr;
    CFrameSpy* m_spy = nullptr;
};

// Builds host, graph and page for one channel. The spy must exist already, since both widgets are
// given its session, and the old host is deleted first so that a test can call this a second time.
void TestXvDlg::Make(int channel) {
    delete m_host;
    m_host = new QWidget;
    m_host->resize(800, 520);
    m_graph = new CEqWnd;
    m_graph->Create(m_host, QRect(0, 0, 800, 315), channel);
    m_graph->SetUpChannelGraph();
    m_dlg = new CXvDlg;
    m_dlg->Create(m_host, channel);
    m_dlg->setGeometry(351, 315, 362, 205);
    m_dlg->SetGainPrecision();
    // The gain can only be lowered: 0 dB is the top of the range and -20 dB the bottom.
    m_dlg->SetGainRange(-20, 0);
    for (int f = 0; f < 2; ++f) {
        m_dlg->SetFreqPrecision(f, 0);
        m_dlg->SetFreqRange(f, 20, 20000);
    }
    // Graph and page share one session, which is how an edit on the page can move the graph's
    // markers.
    m_graph->SetSession(&m_spy->Session());
    m_dlg->SetSession(&m_spy->Session());
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
}

void TestXvDlg::init() {
    m_spy = new CFrameSpy;
    m_spy->Session().SelectMode(3);
    // Drops anything that selecting the mode may have sent, so that the tests count just the
    // frames they cause.
    m_spy->Clear();
    Make(CH_HIGH);
}

void TestXvDlg::cleanup() {
    delete m_spy;
    delete m_host;
    // Needed because the next init() calls Make(), which deletes m_host first. Without the reset
    // it would delete the same widget twice.
    m_host = nullptr;
}

void TestXvDlg::startValuesAndTexts() {
    QCOMPARE(m_spy->Frames().size(), 0);
    auto* hp = m_dlg->Item<CTypeBox>(CXvDlg::IDC_HP_TYPE);
    auto* lp = m_dlg->Item<CTypeBox>(CXvDlg::IDC_LP_TYPE);
    QCOMPARE(hp->currentText(), QString("Butterworth 48"));
    QCOMPARE(lp->currentText(), QString("Butterworth 48"));
    QStringList items;
    for (int i = 0; i < hp->count(); ++i)
        items << hp->itemText(i);
    // The list order gives the indexes that ChooseFromList() takes: 0 is Bypass, 2 is Butterworth
    // 24, 4 is Butterworth 48. The extra parentheses keep the commas in the braces from being read
    // as further macro arguments.
    QCOMPARE(items, (QStringList{"Bypass", "Butterworth 12", "Butterworth 24", "Butterworth 36",
                                 "Butterworth 48"}));
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("1000"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_LP_FREQ)->text(), QString("20000"));
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_HP_SLIDER)->value(), SliderPos(1000));
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_LP_SLIDER)->value(), SliderPos(20000));
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("0.0"));
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER)->value(), 0);
    // The slider counts downwards from the top: its position is the gain with the sign removed, 0
    // for 0 dB and 20 for -20 dB.
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER)->maximum(), 20);
    QVERIFY(!m_dlg->Item<QCheckBox>(CXvDlg::IDC_INVERT)->isChecked());
    QCOMPARE(m_dlg->Item<QCheckBox>(CXvDlg::IDC_INVERT)->text(), QString("Inv"));
    QStringList titles;
    for (QGroupBox* g : m_dlg->findChildren<QGroupBox*>())
        titles << g->title();
    for (const char* t : {"CrossOver", "High", "Low", "Gain(dB)"})
        QVERIFY2(titles.contains(t), t);
    int freqLabels = 0;
    for (QLabel* l : m_dlg->findChildren<QLabel*>())
        freqLabels += l->text() == "Freq(Hz)";
    QCOMPARE(freqLabels, 2);
    // Top of the gain slider is 0 dB.
    auto* gainSlider = m_dlg->Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER);
    // Position 0 must have its handle in the upper half; with the slider the other way up,
    // dragging upwards would lower the gain.
    QVERIFY(HandleCentre(gainSlider).y() < gainSlider->height() / 2);
}

void TestXvDlg::lowPassTypeChosenFromList() {
    Make(CH_LOW);
    ChooseFromList(m_dlg->Item<CTypeBox>(CXvDlg::IDC_LP_TYPE), 2);
    QCOMPARE(m_dlg->Item<CTypeBox>(CXvDlg::IDC_LP_TYPE)->currentText(), QString("Butterworth 24"));
    QCOMPARE(m_spy->Mode().GetCrossover(CH_LOW, 1).type, int32_t(XO_LP_BW24));
    QCOMPARE(m_spy->Mode().GetCrossover(CH_LOW, 1).freq, 1000u);
    QCOMPARE(Marker("L")->GetFilterType(), int(XO_LP_BW24));
    // A literal frame, so the bytes are checked without CPack. The frequency 1000 is 0x3E8 and
    // travels low byte first as E8 03 00 00.
    QCOMPARE(m_spy->Take(), QList<QByteArray>{QByteArray("5A 5A 08 08 11 01 15 E8 03 00 00 E5")});
}

// Closing the list applies the shown type whether or not it changed: once with no choice, once by
// picking entry 4, which is already selected. Both must send the same frame again.
void TestXvDlg::listClosedWithoutChoiceSendsAgain() {
    ChooseFromList(m_dlg->Item<CTypeBox>(CXvDlg::IDC_HP_TYPE), -1);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Xover(CH_HIGH, 0, XO_HP_BW48, 1000)});
    ChooseFromList(m_dlg->Item<CTypeBox>(CXvDlg::IDC_HP_TYPE), 4);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Xover(CH_HIGH, 0, XO_HP_BW48, 1000)});
}

void TestXvDlg::arrowKeysOnClosedBoxApplyNothing() {
    auto* hp = m_dlg->Item<CTypeBox>(CXvDlg::IDC_HP_TYPE);
    hp->setFocus();
    // On a closed box the key moves the selection from Butterworth 48 to 36, but the mode keeps 48
    // and nothing is sent. The shown type is applied when the list is next closed, even without a
    // choice.
    QTest::keyClick(hp, Qt::Key_Up);
    QCOMPARE(hp->currentText(), QString("Butterworth 36"));
    QCoreApplication::processEvents();
    QCOMPARE(m_spy->Frames().size(), 0);
    QCOMPARE(m_spy->Mode().GetCrossover(CH_HIGH, 0).type, int32_t(XO_HP_BW48));
    ChooseFromList(hp, -1);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Xover(CH_HIGH, 0, XO_HP_BW36, 1000)});
    QCOMPARE(m_spy->Mode().GetCrossover(CH_HIGH, 0).type, int32_t(XO_HP_BW36));
}

void TestXvDlg::setFilterSelectsByTypeCode_data() {
    QTest::addColumn<int>("filter");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("hpText");
    QTest::addColumn<QString>("lpText");
    QTest::addColumn<QString>("hpFreq");
    QTest::addColumn<QString>("lpFreq");
    QTest::newRow("low-pass bypass") << 1 << 15 << "Butterworth 48"
                                     << "Bypass"
                                     << "500"
                                     << "1000";
    QTest::newRow("high-pass bypass") << 0 << 2 << "Bypass"
                                      << "Butterworth 48"
                                      << "1000"
                                      << "20000";
    // A code that belongs to neither box leaves both types alone, while the frequency is still
    // taken over.
    QTest::newRow("unknown code") << 0 << 5 << "Butterworth 48"
                                  << "Butterworth 48"
                                  << "1000"
                                  << "20000";
    // The filter number picks the frequency entry and the type code picks the box. Filter 0 with
    // code 20 therefore writes 1000 to the high-pass entry but changes the low-pass box to
    // Butterworth 12.
    QTest::newRow("code decides the box") << 0 << 20 << "Butterworth 48"
                                          << "Butterworth 12"
                                          << "1000"
                                          << "20000";
    // The high-pass entry keeps the 500 set at the start of the test, which shows that the
    // frequency was not used either.
    QTest::newRow("filter 2 does nothing") << 2 << 7 << "Butterworth 48"
                                           << "Butterworth 48"
                                           << "500"
                                           << "20000";
}

void TestXvDlg::setFilterSelectsByTypeCode() {
    QFETCH(int, filter);
    QFETCH(int, type);
    QFETCH(QString, hpText);
    QFETCH(QString, lpText);
    QFETCH(QString, hpFreq);
    QFETCH(QString, lpFreq);
    // The entry starts at 1000, the same value SetFilter() is given below. Moving it to 500 first
    // makes it visible whether the call wrote to it.
    m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->SetValue(500);
    m_dlg->SetFilter(filter, type, 1000);
    QCOMPARE(m_dlg->Item<CTypeBox>(CXvDlg::IDC_HP_TYPE)->currentText(), hpText);
    QCOMPARE(m_dlg->Item<CTypeBox>(CXvDlg::IDC_LP_TYPE)->currentText(), lpText);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), hpFreq);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_LP_FREQ)->text(), lpFreq);
    if (filter == 0 || filter == 1)
        QCOMPARE(m_dlg->Item<QSlider>(filter == 0 ? 1051 : 1053)->value(), SliderPos(1000));
    // Gives anything queued the chance to run; without this, a delayed send would be missed by the
    // check for no frames.
    QCoreApplication::processEvents();
    QCOMPARE(m_spy->Frames().size(), 0);
    QCOMPARE(m_spy->Mode().GetCrossover(CH_HIGH, 0).type, int32_t(XO_HP_BW48));
}

void TestXvDlg::typedGain_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::addColumn<QList<QByteArray>>("frames");
    // The slider drops the fraction, so -3.5 is at position 3. The frame holds -3.5f, 0xC0600000,
    // low byte first.
    QTest::newRow("-3.5") << "-3.5"
                          << "-3.5" << 3
                          << QList<QByteArray>{QByteArray("5A 5A 06 01 10 00 00 60 C0 CE")};
    QTest::newRow("2 refused") << "2"
                               << "0.0" << 0 << QList<QByteArray>{};
    QTest::newRow("-20") << "-20"
                         << "-20.0" << 20 << QList<QByteArray>{Gain(CH_HIGH, -20.0f)};
    // Both limits are part of the range: -20 is accepted, -20.5 is refused and the entry goes back
    // to the old 0.0.
    QTest::newRow("-20.5 refused") << "-20.5"
                                   << "0.0" << 0 << QList<QByteArray>{};
}

void TestXvDlg::typedGain() {
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(int, position);
    QFETCH(QList<QByteArray>, frames);
    TypeAndEnter(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN), typed);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), shown);
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER)->value(), position);
    QCOMPARE(m_spy->Take(), frames);
    // An empty frame list marks a refused row, where the gain must still be the starting 0.
    // Otherwise the stored gain is the number shown.
    const float stored = frames.isEmpty() ? 0.0f : float(shown.toDouble());
    QCOMPARE(m_spy->Mode().GetGain(CH_HIGH), stored);
    QCOMPARE(m_graph->GetPlot().GetChannelGain(), double(stored));
    // The gain moves the marker as well as the curve, so a refused value must leave both at 0.
    QCOMPARE(Marker("H")->GetY(), double(stored));
}

void TestXvDlg::gainSliderToBottom() {
    auto* slider = m_dlg->Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER);
    DragSliderTo(slider, 20);
    QCOMPARE(slider->value(), 20);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("-20.0"));
    QCOMPARE(m_spy->Mode().GetGain(CH_HIGH), -20.0f);
    // Steps faster than the speaker's answers are merged; the final value always arrives.
    const QList<QByteArray> frames = m_spy->Take();
    QVERIFY(frames.size() >= 1);
    QCOMPARE(frames.last(), Gain(CH_HIGH, -20.0f));
    // The keys move it back up: Up raises the gain.
    slider->setFocus();
    QTest::keyClick(slider, Qt::Key_Up);
    // A key moves the slider by one position, from 20 to 19, which is a whole decibel. The spinner
    // moves in tenths.
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), QString("-19.0"));
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_HIGH, -19.0f)});
}

void TestXvDlg::gainSpinner_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("position");
    QTest::addColumn<float>("sent");
    QTest::newRow("0 up stays") << "0" << true << "0.0" << 0 << 0.0f;
    // The slider has no position for tenths: -0.1 stays at 0, and -3.6 stays at 3 just as -3.5
    // does.
    QTest::newRow("0 down") << "0" << false << "-0.1" << 0 << -0.1f;
    QTest::newRow("-20 down stays") << "-20" << false << "-20.0" << 20 << -20.0f;
    QTest::newRow("-3.5 down") << "-3.5" << false << "-3.6" << 3 << -3.6f;
}

void TestXvDlg::gainSpinner() {
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, shown);
    QFETCH(int, position);
    QFETCH(float, sent);
    TypeAndEnter(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN), start);
    // Typing the start value sent a frame of its own, which must not be counted with the
    // spinner's.
    m_spy->Clear();
    ClickSpin(m_dlg->Item<CSpinButton>(CXvDlg::IDC_GAIN_SPIN), up);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_GAIN)->text(), shown);
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_GAIN_SLIDER)->value(), position);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_HIGH, sent)});
}

void TestXvDlg::invertSendsFlag_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("bit");
    QTest::addColumn<QByteArray>("frame");
    // Each channel has its own flag bit, 6 for high and 7 for low, and the frame carries both the
    // channel and the bit.
    QTest::newRow("high") << int(CH_HIGH) << 6 << QByteArray("5A 5A 04 03 10 06 01 E5");
    QTest::newRow("low") << int(CH_LOW) << 7 << QByteArray("5A 5A 04 03 11 07 01 E3");
}

void TestXvDlg::invertSendsFlag() {
    QFETCH(int, channel);
    QFETCH(int, bit);
    QFETCH(QByteArray, frame);
    Make(channel);
    auto* inv = m_dlg->Item<QCheckBox>(CXvDlg::IDC_INVERT);
    ClickCheck(inv);
    QVERIFY(inv->isChecked());
    QCOMPARE(m_spy->Mode().GetFlag(bit), 1);
    // The other channel's bit must stay clear, or inverting one output would turn the other one
    // over too.
    QCOMPARE(m_spy->Mode().GetFlag(bit == 6 ? 7 : 6), 0);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{frame});
    ClickCheck(inv);
    QCOMPARE(m_spy->Mode().GetFlag(bit), 0);
    QCOMPARE(m_spy->Take(),
             QList<QByteArray>{Frame([&](CPack& p) { p.BuildFlag(channel, uint8_t(bit), 0); })});
    // Setting the box from code must not act like a click. The list was emptied just above, so any
    // frame found now would come from SetInvert().
    m_dlg->SetInvert(1);
    QVERIFY(inv->isChecked());
    m_dlg->SetInvert(0);
    QVERIFY(!inv->isChecked());
    QCOMPARE(m_spy->Frames().size(), 0);
}

// The two frequency sliders differ here: releasing the low-pass slider without moving it sends its
// filter again, while the high-pass slider sends nothing. Handling shared between them has to keep
// this difference.
void TestXvDlg::sliderReleaseWithoutMoving() {
    PressAndRelease(m_dlg->Item<QSlider>(CXvDlg::IDC_LP_SLIDER));
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Xover(CH_HIGH, 1, XO_LP_BW48, 20000)});
    PressAndRelease(m_dlg->Item<QSlider>(CXvDlg::IDC_HP_SLIDER));
    QCOMPARE(m_spy->Frames().size(), 0);
}

void TestXvDlg::highPassSliderSendsOnlyChanges() {
    auto* slider = m_dlg->Item<QSlider>(CXvDlg::IDC_HP_SLIDER);
    DragSliderTo(slider, SliderPos(20));
    const QList<QByteArray> frames = m_spy->Take();
    QVERIFY(!frames.isEmpty());
    QCOMPARE(frames.last(), Xover(CH_HIGH, 0, XO_HP_BW48, 20));
    // The release at the last position sent nothing more.
    QCOMPARE(frames.count(frames.last()), 1);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("20"));
    QCOMPARE(m_spy->Mode().GetCrossover(CH_HIGH, 0).freq, 20u);
    QCOMPARE(Marker("H")->GetX(), 20.0);
}

void TestXvDlg::smallDragMakesASmallChange() {
    auto* slider = m_dlg->Item<QSlider>(CXvDlg::IDC_HP_SLIDER);
    // The first drag covers 40 pixels, so the slider needs enough width for the handle to travel
    // that far without reaching its end.
    QVERIFY(slider->width() > 60);
    // The high-pass frequency after dragging the handle dx pixels to the right from start Hz.
    auto dragFrom = [&](const char* start, int dx) {
        TypeAndEnter(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ), start);
        // Read after typing, because the new frequency has moved the handle.
        const QPoint from = HandleCentre(slider);
        SendMouse(slider, QEvent::MouseButtonPress, from, Qt::LeftButton);
        for (int x = 1; x <= dx; ++x)
            SendMouse(slider, QEvent::MouseMove, from + QPoint(x, 0), Qt::LeftButton);
        SendMouse(slider, QEvent::MouseButtonRelease, from + QPoint(dx, 0), Qt::NoButton);
        return double(m_spy->Mode().GetCrossover(CH_HIGH, 0).freq);
    };
    // Logarithmic: 40 pixels from 20 Hz stay far below the kilohertz range, and ten pixels from
    // 1 kHz move about an octave.
    const double low = dragFrom("20", 40);
    // The upper bound rules out a linear scale. On a slider no wider than the 362-pixel page, 40
    // pixels of 19980 Hz would be at least 2200 Hz.
    QVERIFY2(low > 20.0 && low < 2000.0, qPrintable(QString::number(low)));
    const double mid = dragFrom("1000", 10);
    QVERIFY2(mid > 1000.0 && mid < 4000.0, qPrintable(QString::number(mid)));
}

void TestXvDlg::frequencySpinnerAtEnds() {
    TypeAndEnter(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ), "20000");
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_HP_SLIDER)->value(), SliderPos(20000));
    m_spy->Clear();
    // At the top of the range the value stays at 20000, but the step still sends it, as the gain
    // spinner does at its ends.
    ClickSpin(m_dlg->Item<CSpinButton>(CXvDlg::IDC_HP_SPIN), true);
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ)->text(), QString("20000"));
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_HP_SLIDER)->value(), SliderPos(20000));
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Xover(CH_HIGH, 0, XO_HP_BW48, 20000)});
    ClickSpin(m_dlg->Item<CSpinButton>(CXvDlg::IDC_LP_SPIN), false);
    // One step is 1/24 octave.
    QCOMPARE(m_dlg->Item<CNumEdit>(CXvDlg::IDC_LP_FREQ)->text(), QString("19431"));
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_LP_SLIDER)->value(), SliderPos(19431));
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Xover(CH_HIGH, 1, XO_LP_BW48, 19431)});
}

void TestXvDlg::filtersAreIndependent() {
    TypeAndEnter(m_dlg->Item<CNumEdit>(CXvDlg::IDC_HP_FREQ), "5000");
    // Precision 0 rounds 1000.9 to 1001 before it is stored, sent and drawn. The high-pass is now
    // above the low-pass, and the page must accept that without moving either one.
    TypeAndEnter(m_dlg->Item<CNumEdit>(CXvDlg::IDC_LP_FREQ), "1000.9");
    // One frame per edit, in the order typed: changing one filter must not send the other again.
    QCOMPARE(m_spy->Take(), (QList<QByteArray>{Xover(CH_HIGH, 0, XO_HP_BW48, 5000),
                                               Xover(CH_HIGH, 1, XO_LP_BW48, 1001)}));
    QCOMPARE(m_spy->Mode().GetCrossover(CH_HIGH, 0).freq, 5000u);
    QCOMPARE(m_spy->Mode().GetCrossover(CH_HIGH, 1).freq, 1001u);
    QCOMPARE(m_dlg->Item<QSlider>(CXvDlg::IDC_LP_SLIDER)->value(), SliderPos(1001));
    QCOMPARE(Marker("H")->GetX(), 5000.0);
    QCOMPARE(Marker("L")->GetX(), 1001.0);
}

// The tests need a real QApplication for widgets, focus and key events, which QTEST_MAIN sets up.
// Each data row runs as its own test with its own init() and cleanup().
QTEST_MAIN(TestXvDlg)
#include "tst_xvdlg.moc"
