/*
 * Opens the oscillator dialog, works its controls with mouse and keys and compares the frames that
 * go out through a spied session. Expected frames are mostly built through CPack, and a few are
 * written out as bytes so that the wire form itself is held fixed. Each spy is created before its
 * dialog and so destroyed after it, which keeps the session alive as long as the dialog needs it.
 * The spy's speaker side keeps the oscillator state it was sent, which a reopened dialog must
 * show.
 */
#include "framespy.h"
#include "numedit.h"
#include "oscdlg.h"
#include "panelhelpers.h"
#include "spinbutton.h"

#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QtTest>

#include <cmath>

namespace {
// The three builders differ in the type of the value. In these tests sub 1 is the switch and 4 the
// waveform, both one byte; 3 is the frequency as a 32-bit integer and 2 the level as a float.
QByteArray System(uint8_t sub, uint8_t v) {
    return Frame([&](CPack& p) { p.BuildSystem(sub, v); });
}
QByteArray SystemInt(uint8_t sub, int32_t v) {
    return Frame([&](CPack& p) { p.BuildSystemInt(sub, v); });
}
QByteArray SystemFloat(uint8_t sub, float v) {
    return Frame([&](CPack& p) { p.BuildSystemFloat(sub, v); });
}

} // namespace

using namespace PanelTest;

class TestOscDlg : public QObject {
    Q_OBJECT
private slots:
    void opensInInitialStateAndSendsNothing();
    void onOffSendsInvertedSwitch();
    void waveformRadiosSendEveryClick();
    void typedFrequency_data();
    void typedFrequency();
    void spinnerStepsAtRangeEnds_data();
    void spinnerStepsAtRangeEnds();
    void sliderDragEndsWithFinalLevel();
    void reopeningShowsWhatTheSpeakerWasSent();
    void enterInTheEntryDoesNotClose();
    void escapeCloses();
    void exitCloses();
};

void TestOscDlg::opensInInitialStateAndSendsNothing() {
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    // Lets queued work run, so a frame sent late would be counted too.
    QCoreApplication::processEvents();
    QCOMPARE(spy.Frames().size(), 0);
    QCOMPARE(dlg.windowTitle(), QString("Oscillator"));
    auto* onOff = qobject_cast<QCheckBox*>(dlg.GetDlgItem(COscDlg::IDC_ONOFF));
    auto* sine = qobject_cast<QRadioButton*>(dlg.GetDlgItem(COscDlg::IDC_SINE));
    auto* noise = qobject_cast<QRadioButton*>(dlg.GetDlgItem(COscDlg::IDC_NOISE));
    auto* freq = qobject_cast<CNumEdit*>(dlg.GetDlgItem(COscDlg::IDC_FREQ));
    auto* level = qobject_cast<QSlider*>(dlg.GetDlgItem(COscDlg::IDC_LEVEL));
    auto* exitButton = qobject_cast<QPushButton*>(dlg.GetDlgItem(COscDlg::IDC_EXIT));
    QVERIFY(onOff && sine && noise && freq && level && exitButton);
    QCOMPARE(onOff->text(), QString("On/Off"));
    QCOMPARE(sine->text(), QString("Sine Tone"));
    QCOMPARE(noise->text(), QString("White Noise"));
    QCOMPARE(exitButton->text(), QString("EXIT"));
    QVERIFY(!onOff->isChecked());
    QVERIFY(sine->isChecked());
    QVERIFY(!noise->isChecked());
    QCOMPARE(freq->text(), QString("1000"));
    QCOMPARE(freq->GetPrecision(), 0);
    QCOMPARE(freq->GetMin(), 20.0);
    QCOMPARE(freq->GetMax(), 20000.0);
    QCOMPARE(level->minimum(), -60);
    QCOMPARE(level->maximum(), 0);
    QCOMPARE(level->value(), -60);
}

// Ticking the box sends 0 and clearing it sends 1, the reverse of what the tick suggests.
void TestOscDlg::onOffSendsInvertedSwitch() {
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    auto* onOff = qobject_cast<QCheckBox*>(dlg.GetDlgItem(COscDlg::IDC_ONOFF));
    // The click goes near the left edge, onto the tick square, because a check box reacts only to
    // its square and label and not to the empty space beside them.
    QTest::mouseClick(onOff, Qt::LeftButton, Qt::NoModifier, QPoint(6, onOff->height() / 2));
    QCOMPARE(spy.Take(), QList<QByteArray>{QByteArray("5A 5A 04 11 10 01 00 DD")});
    QTest::mouseClick(onOff, Qt::LeftButton, Qt::NoModifier, QPoint(6, onOff->height() / 2));
    QCOMPARE(spy.Take(), QList<QByteArray>{System(1, 1)});
}

void TestOscDlg::waveformRadiosSendEveryClick() {
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    auto* sine = qobject_cast<QRadioButton*>(dlg.GetDlgItem(COscDlg::IDC_SINE));
    auto* noise = qobject_cast<QRadioButton*>(dlg.GetDlgItem(COscDlg::IDC_NOISE));
    // Sine is already selected, yet the click sends. A handler that waited for a change of state
    // would stay silent here and on the second click on noise.
    QTest::mouseClick(sine, Qt::LeftButton);
    QCOMPARE(spy.Take(), QList<QByteArray>{System(4, 0)});
    QTest::mouseClick(noise, Qt::LeftButton);
    QCOMPARE(spy.Take(), QList<QByteArray>{System(4, 1)});
    QVERIFY(noise->isChecked());
    QVERIFY(!sine->isChecked());
    QTest::mouseClick(noise, Qt::LeftButton);
    QCOMPARE(spy.Take(), QList<QByteArray>{System(4, 1)});
}

void TestOscDlg::typedFrequency_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::addColumn<QString>("shown");
    // 440 is 0x1B8, sent as B8 01 00 00 with the low byte first.
    QTest::newRow("440") << "440"
                         << QList<QByteArray>{QByteArray("5A 5A 07 11 10 03 B8 01 00 00 22")}
                         << "440";
    // Rounded once: the value shown is the value sent.
    QTest::newRow("fraction rounded") << "440.9" << QList<QByteArray>{SystemInt(3, 441)} << "441";
    // One above the upper end of 20000, as 19 below is one under the lower end of 20. The entry
    // goes back to 1000 and nothing is sent.
    QTest::newRow("above range refused") << "20001" << QList<QByteArray>{} << "1000";
    QTest::newRow("below range refused") << "19" << QList<QByteArray>{} << "1000";
}

void TestOscDlg::typedFrequency() {
    QFETCH(QString, typed);
    QFETCH(QList<QByteArray>, frames);
    QFETCH(QString, shown);
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    auto* freq = qobject_cast<CNumEdit*>(dlg.GetDlgItem(COscDlg::IDC_FREQ));
    TypeAndEnter(freq, typed);
    QCOMPARE(spy.Take(), frames);
    QCOMPARE(freq->text(), shown);
}

// One step multiplies or divides by 2^(1/24), about 1.0293, and rounds to a whole number: 1000
// gives 1029 upwards and 972 downwards (971.5). From 19800 the result would be 20380, so it is
// held at 20000; from 20 a step down would give 19.4, held at 20. A step at an end still sends a
// frame.
void TestOscDlg::spinnerStepsAtRangeEnds_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<int>("sent");
    QTest::newRow("up from 1000, 1/24 octave") << "1000" << true << 1029;
    QTest::newRow("down from 1000") << "1000" << false << 972;
    QTest::newRow("up from 19800 stops at the end") << "19800" << true << 20000;
    QTest::newRow("up at 20000 keeps it") << "20000" << true << 20000;
    QTest::newRow("down at 20 keeps it") << "20" << false << 20;
}

void TestOscDlg::spinnerStepsAtRangeEnds() {
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(int, sent);
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    auto* freq = qobject_cast<CNumEdit*>(dlg.GetDlgItem(COscDlg::IDC_FREQ));
    auto* spin = qobject_cast<CSpinButton*>(dlg.GetDlgItem(COscDlg::IDC_FREQ_SPIN));
    QVERIFY(spin);
    TypeAndEnter(freq, start);
    spy.Clear();
    const QPoint p(spin->width() / 2, up ? spin->height() / 4 : spin->height() * 3 / 4);
    QTest::mouseClick(spin, Qt::LeftButton, Qt::NoModifier, p);
    QCOMPARE(spy.Take(), QList<QByteArray>{SystemInt(3, sent)});
    QCOMPARE(freq->text(), QString::number(sent));
    // The arrow keys in the entry step the same way.
    QTest::keyClick(freq, up ? Qt::Key_Up : Qt::Key_Down);
    // The second step starts from the whole number just sent, for example 1029 times 1.0293 gives
    // 1059.
    const int again = qBound(20, int(std::lround(sent * std::pow(2.0, up ? 1 / 24.0 : -1 / 24.0))),
                             20000);
    QCOMPARE(spy.Take(), QList<QByteArray>{SystemInt(3, again)});
}

void TestOscDlg::sliderDragEndsWithFinalLevel() {
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* level = qobject_cast<QSlider*>(dlg.GetDlgItem(COscDlg::IDC_LEVEL));
    DragSliderTo(level, 0);
    const QList<QByteArray> frames = spy.Take();
    // Steps faster than the speaker's answers are merged: the level sent last is the final one.
    QVERIFY2(frames.size() >= 1, qPrintable(QString::number(frames.size())));
    QCOMPARE(frames.last(), SystemFloat(2, 0.0f));
    QCOMPARE(frames.last(), QByteArray("5A 5A 07 11 10 02 00 00 00 00 DC"));
    QCOMPARE(level->value(), 0);
    for (const QByteArray& f : frames)
        QVERIFY2(f.startsWith("5A 5A 07 11 10 02"), f.constData());
}

void TestOscDlg::reopeningShowsWhatTheSpeakerWasSent() {
    CFrameSpy spy;
    {
        // The first dialog is gone at the end of this block, so the second one cannot take its
        // values from it.
        COscDlg dlg(&spy.Session());
        dlg.show();
        ClickCheck(qobject_cast<QCheckBox*>(dlg.GetDlgItem(COscDlg::IDC_ONOFF)));
        ClickCheck(qobject_cast<QRadioButton*>(dlg.GetDlgItem(COscDlg::IDC_NOISE)));
        TypeAndEnter(qobject_cast<CNumEdit*>(dlg.GetDlgItem(COscDlg::IDC_FREQ)), "250");
        auto* level = qobject_cast<QSlider*>(dlg.GetDlgItem(COscDlg::IDC_LEVEL));
        level->setFocus();
        // One key press moves the slider by one page step and sends one frame, the fourth after
        // switch, waveform and frequency.
        QTest::keyClick(level, Qt::Key_PageUp);
    }
    QCOMPARE(spy.Frames().size(), 4);
    const OscillatorState speaker = spy.Speaker().Oscillator();
    // Not shown: the controls must already be set when the constructor returns.
    COscDlg again(&spy.Session());
    QCOMPARE(qobject_cast<QCheckBox*>(again.GetDlgItem(COscDlg::IDC_ONOFF))->isChecked(),
             speaker.switchValue == 0);
    QVERIFY(qobject_cast<QRadioButton*>(again.GetDlgItem(COscDlg::IDC_NOISE))->isChecked());
    QCOMPARE(speaker.waveform, uint8_t(1));
    QCOMPARE(qobject_cast<CNumEdit*>(again.GetDlgItem(COscDlg::IDC_FREQ))->text(), QString("250"));
    QCOMPARE(speaker.frequency, 250);
    QCOMPARE(float(qobject_cast<QSlider*>(again.GetDlgItem(COscDlg::IDC_LEVEL))->value()),
             speaker.level);
    // Rules out that both sides agree only because the level never left its start value of -60.
    QVERIFY(speaker.level > -60.0f);
    QCOMPARE(spy.Frames().size(), 4); // opening sends nothing
}

void TestOscDlg::enterInTheEntryDoesNotClose() {
    // Without a session the dialog must still open and stay open after Enter.
    COscDlg dlg(nullptr);
    dlg.show();
    auto* freq = qobject_cast<CNumEdit*>(dlg.GetDlgItem(COscDlg::IDC_FREQ));
    TypeAndEnter(freq, "500");
    QVERIFY(dlg.isVisible());
    // 0 is also the value of Rejected, so the visibility check above is what shows that the dialog
    // stayed open.
    QCOMPARE(dlg.result(), 0);
}

void TestOscDlg::exitCloses() {
    CFrameSpy spy;
    COscDlg dlg(&spy.Session());
    dlg.show();
    QTest::mouseClick(dlg.GetDlgItem(COscDlg::IDC_EXIT), Qt::LeftButton);
    QVERIFY(!dlg.isVisible());
    QCOMPARE(spy.Frames().size(), 0);
}

void TestOscDlg::escapeCloses() {
    COscDlg dlg(nullptr);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    auto* freq = qobject_cast<CNumEdit*>(dlg.GetDlgItem(COscDlg::IDC_FREQ));
    // Escape is pressed inside the entry and must get through to the dialog, unlike Enter.
    freq->setFocus();
    QTest::keyClick(freq, Qt::Key_Escape);
    QTRY_VERIFY(!dlg.isVisible());
    QCOMPARE(dlg.result(), int(QDialog::Rejected));
}

// Supplies main() with a QApplication. The moc file is included below because the test class with
// Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(TestOscDlg)
#include "tst_oscdlg.moc"
