/*
 * Drives the volume and delay page through simulated typing, dragging, spinning, key presses and
 * wheel turns, and checks that the entry, the slider, the session's mode and the bytes sent agree
 * afterwards. The page gets its session from a frame spy, so whatever it sends ends up in a list
 * that the tests read as hex text. Expected frames come mostly from the program's own packer, with
 * a few written out as literals. Edits by the user must store and send, while the page's setters
 * must change the display alone.
 */
#include "data.h"
#include "framespy.h"
#include "panelhelpers.h"
#include "voldlg.h"

#include <QApplication>
#include <QLabel>
#include <QWheelEvent>
#include <QtTest>

using namespace PanelTest;

namespace {
// Expected frames are built with CPack, so a mistake inside the packer would be on both sides of
// the comparison and stay hidden. The literal byte strings further down are there to pin the real
// bytes.
QByteArray Gain(int ch, float v) {
    return Frame([&](CPack& p) { p.BuildGain(ch, v); });
}
QByteArray Delay(int ch, float v) {
    return Frame([&](CPack& p) { p.BuildDelay(ch, v); });
}
} // namespace

// QtTest calls init() before and cleanup() after every test function, so each one starts from a
// new page at 60 dB and 0 ms, and no test depends on what another one left behind.
class TestVolDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void displaySettersShowOnly();
    void labelsAndIds();
    void volumeSliderToPosition();
    void volumeTypedWithFraction();
    void volumeUpAtTopSendsAgain();
    void delayUpArrowStepsOneTenth();
    void pageKeysAndWheelStep();
    void delayTypedOutOfRangeRefused();
    void delaySliderReleaseSendsAgain();
    void volumeSliderKeysSendEachStep();

private:
    QWidget* m_host = nullptr;
    CVolDlg* m_dlg = nullptr;
    CFrameSpy* m_spy = nullptr;
};

void TestVolDlg::init() {
    m_host = new QWidget;
    m_host->resize(600, 205);
    m_dlg = new CVolDlg;
    m_dlg->Create(m_host, CH_MAIN);
    m_dlg->setGeometry(0, 0, 599, 205);
    // Precision 0 makes the volume a whole number, and precision 1 gives the delay one decimal.
    // The ranges set here are the limits the tests run into: 0 to 60 dB and 0 to 20 ms.
    m_dlg->SetVolumePrecision(0);
    m_dlg->SetVolumeRange(0, 60);
    m_dlg->SetDelayPrecision(1);
    m_dlg->SetDelayRange(0, 20);
    m_spy = new CFrameSpy;
    m_dlg->SetSession(&m_spy->Session());
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
}

// m_dlg is not deleted here, which counts on Create() having made it a Qt child of the host,
// because a parent widget deletes its children.
void TestVolDlg::cleanup() {
    delete m_spy;
    delete m_host;
}

void TestVolDlg::displaySettersShowOnly() {
    auto* volume = m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME);
    auto* slider = m_dlg->Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER);
    QCOMPARE(volume->text(), QString("60"));
    QCOMPARE(slider->value(), 60);
    // The entry rounds but the slider drops the fraction: 33.9 shows as 34 with the slider at 33.
    m_dlg->SetVolume(33.9);
    QCOMPARE(volume->text(), QString("34"));
    QCOMPARE(slider->value(), 33);
    m_dlg->SetDelay(7.25);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("7.2"));
    QCOMPARE(m_dlg->Item<QSlider>(CVolDlg::IDC_DELAY_SLIDER)->value(), 7);
    // Out of range: the entry keeps its value, the slider stops at its end.
    m_dlg->SetDelay(25);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("7.2"));
    QCOMPARE(m_dlg->Item<QSlider>(CVolDlg::IDC_DELAY_SLIDER)->value(), 20);
    // The setters ran three times, yet nothing was sent and the mode still holds its start values
    // of 60 and 0.
    QCOMPARE(m_spy->Frames().size(), 0);
    QCOMPARE(m_spy->Mode().GetVolume(), 60);
    QCOMPARE(m_spy->Mode().GetDelay(), 0.0f);
}

void TestVolDlg::labelsAndIds() {
    QStringList texts;
    for (QLabel* l : m_dlg->findChildren<QLabel*>())
        texts << l->text();
    QVERIFY(texts.contains("Volume(dB)"));
    QVERIFY(texts.contains("Delay(ms)"));
    // The ids are plain numbers instead of the enum names, so renumbering the enum makes this test
    // fail.
    for (int id : {1070, 1071, 1072, 1073, 1074, 1052})
        QVERIFY2(m_dlg->GetDlgItem(id), qPrintable(QString::number(id)));
    QCOMPARE(m_dlg->Item<QSlider>(1072)->minimum(), 0);
    QCOMPARE(m_dlg->Item<QSlider>(1072)->maximum(), 60);
    QCOMPARE(m_dlg->Item<QSlider>(1052)->maximum(), 20);
}

void TestVolDlg::volumeSliderToPosition() {
    auto* slider = m_dlg->Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER);
    DragSliderTo(slider, 35);
    QCOMPARE(slider->value(), 35);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("35"));
    QCOMPARE(m_spy->Mode().GetVolume(), 35);
    const QList<QByteArray> frames = m_spy->Take();
    // Steps faster than the speaker's answers are merged; the final position always arrives.
    QVERIFY(frames.size() >= 1);
    QCOMPARE(frames.last(), Gain(CH_MAIN, 35.0f));
    // The same frame as a literal, independent of CPack: 35.0f is 0x420C0000, which travels low
    // byte first as 00 00 0C 42.
    QCOMPARE(frames.last(), QByteArray("5A 5A 06 01 12 00 00 0C 42 9E"));
}

void TestVolDlg::volumeTypedWithFraction() {
    // Typed input is rounded before it is passed on, so 12.7 puts the slider at 13.
    // SetVolume(12.7) would leave it at 12, as 33.9 does at 33 in displaySettersShowOnly().
    TypeAndEnter(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME), "12.7");
    // One value everywhere: shown, stored, on the slider and sent.
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("13"));
    QCOMPARE(m_spy->Mode().GetVolume(), 13);
    QCOMPARE(m_dlg->Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER)->value(), 13);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_MAIN, 13.0f)});
    // An empty entry is never applied (it used to mean volume 0).
    TypeAndEnter(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME), "");
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("13"));
    QCOMPARE(m_spy->Mode().GetVolume(), 13);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{});
}

// A step against the end of the range changes nothing but must still send, so the user can repeat
// the current volume to the speaker. One step down from 60 then gives 59.
void TestVolDlg::volumeUpAtTopSendsAgain() {
    ClickSpin(m_dlg->Item<CSpinButton>(CVolDlg::IDC_VOLUME_SPIN), true);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("60"));
    QCOMPARE(m_spy->Mode().GetVolume(), 60);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_MAIN, 60.0f)});
    ClickSpin(m_dlg->Item<CSpinButton>(CVolDlg::IDC_VOLUME_SPIN), false);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("59"));
    QCOMPARE(m_spy->Mode().GetVolume(), 59);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_MAIN, 59.0f)});
}

void TestVolDlg::delayUpArrowStepsOneTenth() {
    TypeAndEnter(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY), "2.3");
    // The typed 2.3 has already sent a frame; it is dropped so that Take() returns the spinner's
    // frame alone.
    m_spy->Clear();
    ClickSpin(m_dlg->Item<CSpinButton>(CVolDlg::IDC_DELAY_SPIN), true);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("2.4"));
    QCOMPARE(m_spy->Mode().GetDelay(), 2.4f);
    QCOMPARE(m_dlg->Item<QSlider>(CVolDlg::IDC_DELAY_SLIDER)->value(), 2);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Delay(CH_MAIN, 2.4f)});
    // Down at 0 keeps 0 and sends it again.
    m_dlg->SetDelay(0);
    // The mode still holds 2.4 here, because SetDelay() changes the display alone. Sending 0
    // therefore shows that the spinner steps from the entry's value and not from the stored one.
    ClickSpin(m_dlg->Item<CSpinButton>(CVolDlg::IDC_DELAY_SPIN), false);
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("0.0"));
    QCOMPARE(m_spy->Take(), QList<QByteArray>{QByteArray("5A 5A 06 02 12 00 00 00 00 EB")});
}

void TestVolDlg::pageKeysAndWheelStep() {
    auto* delay = m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY);
    auto* other = m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME);
    TypeAndEnter(delay, "2.3");
    QTRY_COMPARE(m_spy->Mode().GetDelay(), 2.3f);
    delay->setFocus();
    // A page step is 1.0 ms, ten arrow steps: 2.3 goes up to 3.3, then down twice to 1.3.
    QTest::keyClick(delay, Qt::Key_PageUp);
    QCOMPARE(delay->text(), QString("3.3"));
    QCOMPARE(m_spy->Mode().GetDelay(), 3.3f);
    QTest::keyClick(delay, Qt::Key_PageDown);
    QTest::keyClick(delay, Qt::Key_PageDown);
    QCOMPARE(delay->text(), QString("1.3"));
    // The event is sent straight to the widget, so the test needs no real pointer over it. Qt
    // reports 120 units for one wheel notch.
    auto wheel = [](QWidget* w, int angle) {
        QWheelEvent e(QPointF(5, 5), w->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, angle),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    };
    wheel(delay, 120);
    wheel(delay, 60); // half a notch: nothing yet
    QCOMPARE(delay->text(), QString("1.4"));
    // The two halves add up to one notch, so the entry must keep the remainder between events.
    wheel(delay, 60);
    QCOMPARE(delay->text(), QString("1.5"));
    QCOMPARE(m_spy->Mode().GetDelay(), 1.5f);
    // Without the focus the wheel leaves the entry alone.
    other->setFocus();
    QTRY_VERIFY(!delay->hasFocus());
    // Two full notches would give 1.7 if the entry reacted without the focus.
    wheel(delay, 240);
    QCOMPARE(delay->text(), QString("1.5"));
    QCOMPARE(m_spy->Take().last(), Delay(CH_MAIN, 1.5f));
}

void TestVolDlg::delayTypedOutOfRangeRefused() {
    TypeAndEnter(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY), "25");
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY)->text(), QString("0.0"));
    QCOMPARE(m_spy->Frames().size(), 0);
    // The upper limit itself is allowed: 25 was refused without a frame, 20 is stored and sent.
    TypeAndEnter(m_dlg->Item<CNumEdit>(CVolDlg::IDC_DELAY), "20");
    QCOMPARE(m_spy->Mode().GetDelay(), 20.0f);
    QCOMPARE(m_dlg->Item<QSlider>(CVolDlg::IDC_DELAY_SLIDER)->value(), 20);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Delay(CH_MAIN, 20.0f)});
}

// A press and release without movement must send the current value once more, although it did not
// change.
void TestVolDlg::delaySliderReleaseSendsAgain() {
    auto* slider = m_dlg->Item<QSlider>(CVolDlg::IDC_DELAY_SLIDER);
    PressAndRelease(slider);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Delay(CH_MAIN, 0.0f)});
}

void TestVolDlg::volumeSliderKeysSendEachStep() {
    auto* slider = m_dlg->Item<QSlider>(CVolDlg::IDC_VOLUME_SLIDER);
    slider->setFocus();
    // Each step reaches the speaker (steps made faster than its answers would be merged).
    QTest::keyClick(slider, Qt::Key_Left);
    // Take() empties the list, so each comparison sees the frame of one key press: 60 to 59, 59 to
    // 58, then Home to the minimum.
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_MAIN, 59.0f)});
    QTest::keyClick(slider, Qt::Key_Left);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_MAIN, 58.0f)});
    QCOMPARE(m_spy->Mode().GetVolume(), 58);
    QTest::keyClick(slider, Qt::Key_Home);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{Gain(CH_MAIN, 0.0f)});
    QCOMPARE(m_dlg->Item<CNumEdit>(CVolDlg::IDC_VOLUME)->text(), QString("0"));
}

// QTEST_MAIN creates the QApplication that the widgets need before any test runs. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestVolDlg)
#include "tst_voldlg.moc"
