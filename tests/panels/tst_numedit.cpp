/*
 * Checks number entry at two levels: first the NumText rules for formatting, parsing, filtering
 * and stepping as plain functions, then the CNumEdit control that is typed into. In the control a
 * typed character must pass the filter, and releasing Enter or leaving the entry ends the input. A
 * good value is then rounded, stored and shown at once, while the Commit signal follows only when
 * the event loop runs, so the tests call processEvents() before they expect it. A refused value
 * brings the old one back and leaves its reason in LastRefusal().
 */
#include "numedit.h"
#include "numtext.h"

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QStatusTipEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QtTest>

class TestNumEdit : public QObject {
    Q_OBJECT
private slots:
    // Pure text rules.
    void formatShowsFixedDecimals_data();
    void formatShowsFixedDecimals();
    void parseReadsLeadingNumber_data();
    void parseReadsLeadingNumber();
    void typedCharacterFilter_data();
    void typedCharacterFilter();
    void spinnerStepsLandOnRangeEnds();
    void spinnerStepKeepsExtraDecimals();

    // The control.
    void showsNothingBeforeFirstValue();
    void setValueOutsideRangeKeepsOldValue();
    void keyFilterDropsForbiddenCharacters();
    void minusOnlyAtStart();
    void dotOnlyOnce();
    void pasteShortcutDoesNothing();
    void composedTextIsFiltered();
    void enterReleaseCommits_data();
    void enterReleaseCommits();
    void commitIsPostedNotSent();
    void leavingTheEntryCommitsOnlyValidValues();
    void enterPressDoesNotReachTheDialog();
    void rangeHintGoesWithTheNextGoodValue_data();
    void rangeHintGoesWithTheNextGoodValue();
};

void TestNumEdit::formatShowsFixedDecimals_data() {
    QTest::addColumn<int>("precision");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("one decimal") << 1 << 3.14159 << "3.1";
    QTest::newRow("zero decimals rounds") << 0 << 1000.7 << "1001";
    // A precision outside the supported range falls back to five decimals; 7 here and -1 in the
    // next row both end there.
    QTest::newRow("precision 7 shows five") << 7 << 1.0 / 3.0 << "0.33333";
    QTest::newRow("negative precision shows five") << -1 << 2.5 << "2.50000";
    QTest::newRow("negative value") << 1 << -3.5 << "-3.5";
    // -0.04 rounds to zero at one decimal, and the sign must go with it so that -0.0 is not shown.
    QTest::newRow("rounded to zero has no sign") << 1 << -0.04 << "0.0";
    // Grouping would not survive being read back: Parse() stops at a comma, so 20,000 would come
    // back as 20.
    QTest::newRow("large, no grouping") << 0 << 20000.0 << "20000";
    QTest::newRow("five decimals") << 5 << 0.1 << "0.10000";
}

void TestNumEdit::formatShowsFixedDecimals() {
    QFETCH(int, precision);
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(NumText::Format(value, precision)), text);
}

// Parse() takes the longest number at the start of the text and gives 0 when there is none. The
// result alone therefore cannot tell an empty text from a typed 0, and the control has to make
// that difference itself.
void TestNumEdit::parseReadsLeadingNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("plain") << "12.5" << 12.5;
    QTest::newRow("leading space and sign") << "  -3" << -3.0;
    QTest::newRow("empty") << "" << 0.0;
    QTest::newRow("lone minus") << "-" << 0.0;
    QTest::newRow("lone dot") << "." << 0.0;
    QTest::newRow("exponent") << "1e3" << 1000.0;
    QTest::newRow("incomplete exponent") << "2e" << 2.0;
    QTest::newRow("trailing garbage") << "1.5abc" << 1.5;
    QTest::newRow("no number") << "abc" << 0.0;
    QTest::newRow("infinity is no number") << "inf" << 0.0;
    // Too large for a double; it counts as no number and does not become infinity.
    QTest::newRow("overflow is no number") << "1e999" << 0.0;
    QTest::newRow("leading dot") << ".5" << 0.5;
    QTest::newRow("trailing dot") << "5." << 5.0;
    QTest::newRow("comma stops") << "3,5" << 3.0;
}

void TestNumEdit::parseReadsLeadingNumber() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QCOMPARE(NumText::Parse(text.toStdString()), value);
}

void TestNumEdit::typedCharacterFilter_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("caret");
    QTest::addColumn<uint>("ch");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("digit") << "12" << 2 << uint('7') << true;
    QTest::newRow("backspace") << "12" << 2 << 8u << true;
    QTest::newRow("first dot") << "12" << 2 << uint('.') << true;
    QTest::newRow("second dot") << "1.5" << 3 << uint('.') << false;
    // AcceptsChar() is given only text and caret, not the selection, so a dot is refused even if
    // it would replace the existing one.
    QTest::newRow("dot over selected dot") << "1.5" << 1 << uint('.') << false;
    QTest::newRow("minus at start") << "5" << 0 << uint('-') << true;
    QTest::newRow("minus into empty") << "" << 0 << uint('-') << true;
    // The caret is in front of the existing minus, so position 0 alone is not enough to accept
    // one.
    QTest::newRow("second minus") << "-5" << 0 << uint('-') << false;
    QTest::newRow("minus after digit") << "5" << 1 << uint('-') << false;
    QTest::newRow("plus") << "5" << 0 << uint('+') << false;
    QTest::newRow("letter") << "5" << 1 << uint('a') << false;
    QTest::newRow("exponent letter") << "5" << 1 << uint('e') << false;
    QTest::newRow("space") << "5" << 1 << uint(' ') << false;
    QTest::newRow("ctrl-v code") << "5" << 1 << 0x16u << false;
    // A digit in Unicode but not in ASCII; only 0 to 9 pass as digits.
    QTest::newRow("non-ascii digit") << "5" << 1 << 0x0663u << false;
}

void TestNumEdit::typedCharacterFilter() {
    QFETCH(QString, text);
    QFETCH(int, caret);
    QFETCH(uint, ch);
    QFETCH(bool, accepted);
    QCOMPARE(NumText::AcceptsChar(text.toStdString(), caret, char32_t(ch)), accepted);
}

// The second argument is the direction, and +1 lowers while -1 raises. The step is one unit of the
// last shown decimal, 0.1 at precision 1 and 1 at precision 0: nine steps down from 1.0 give 0.1,
// ten up from 19.0 give 20.0.
void TestNumEdit::spinnerStepsLandOnRangeEnds() {
    double q = 1.0;
    for (int i = 0; i < 9; ++i)
        q = NumText::StepValue(q, +1, 1);
    QCOMPARE(q, 0.1);
    double boost = 19.0;
    for (int i = 0; i < 10; ++i)
        boost = NumText::StepValue(boost, -1, 1);
    QCOMPARE(boost, 20.0);
    double delay = 2.3;
    QCOMPARE(NumText::StepValue(delay, -1, 1), 2.4);
    QCOMPARE(NumText::StepValue(20000.0, -1, 0), 20001.0);
}

void TestNumEdit::spinnerStepKeepsExtraDecimals() {
    // The value is not rounded to the shown precision first: 1000.7 goes to 1001.7, not to 1002.
    QCOMPARE(NumText::StepValue(1000.7, -1, 0), 1001.7);
    QCOMPARE(NumText::StepValue(-39.8, +1, 1), -39.9);
}

void TestNumEdit::showsNothingBeforeFirstValue() {
    CNumEdit e;
    QCOMPARE(e.text(), QString());
    QCOMPARE(e.GetPrecision(), 1);
    // Start values that differ from the expected range, so the checks fail unless GetRange()
    // writes both.
    double lo = -1, hi = -1;
    e.GetRange(lo, hi);
    QCOMPARE(lo, 0.0);
    QCOMPARE(hi, 100.0);
    QCOMPARE(e.GetValue(), 0.0);
}

void TestNumEdit::setValueOutsideRangeKeepsOldValue() {
    CNumEdit e;
    e.SetRange(0, 100);
    e.SetValue(42);
    // Changes only the text; the stored value stays 42. The refused SetValue(150) then has to
    // replace 77 by the stored value again.
    e.setText("77");
    e.SetValue(150);
    QCOMPARE(e.GetValue(), 42.0);
    QCOMPARE(e.text(), QString("42.0"));
    e.SetValue(100);
    QCOMPARE(e.text(), QString("100.0"));
    // A new range does not re-check or re-show the stored value.
    e.SetRange(0, 50);
    QCOMPARE(e.GetValue(), 100.0);
    QCOMPARE(e.text(), QString("100.0"));
}

void TestNumEdit::keyFilterDropsForbiddenCharacters() {
    CNumEdit e;
    e.show();
    e.setFocus();
    QTest::keyClicks(&e, "1a2 b+x.5e3");
    QCOMPARE(e.text(), QString("12.53"));
    QTest::keyClick(&e, Qt::Key_Backspace);
    QCOMPARE(e.text(), QString("12.5"));
    // Moves the caret between the dot and the 5, so Delete takes the 5. An unfinished number such
    // as 12. may stand while typing.
    QTest::keyClick(&e, Qt::Key_Left);
    QTest::keyClick(&e, Qt::Key_Delete);
    QCOMPARE(e.text(), QString("12."));
}

void TestNumEdit::minusOnlyAtStart() {
    CNumEdit e;
    e.show();
    e.setText("5");
    e.setCursorPosition(0);
    QTest::keyClick(&e, '-');
    QCOMPARE(e.text(), QString("-5"));
    e.setCursorPosition(0);
    QTest::keyClick(&e, '-');
    QCOMPARE(e.text(), QString("-5"));
    e.setText("5");
    e.setCursorPosition(1);
    QTest::keyClick(&e, '-');
    QCOMPARE(e.text(), QString("5"));
}

void TestNumEdit::dotOnlyOnce() {
    CNumEdit e;
    e.show();
    e.setText("1.5");
    e.setCursorPosition(3);
    QTest::keyClick(&e, '.');
    QCOMPARE(e.text(), QString("1.5"));
    e.setSelection(1, 1);
    QTest::keyClick(&e, '.');
    QCOMPARE(e.text(), QString("1.5"));
}

void TestNumEdit::pasteShortcutDoesNothing() {
    CNumEdit e;
    e.show();
    e.setText("12");
    e.setCursorPosition(2);
    QGuiApplication::clipboard()->setText("abc");
    QTest::keyClick(&e, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(e.text(), QString("12"));
    // Cut is blocked as well: with everything selected, Ctrl+X would otherwise empty the entry.
    e.selectAll();
    QTest::keyClick(&e, Qt::Key_X, Qt::ControlModifier);
    QCOMPARE(e.text(), QString("12"));
}

// An input method delivers text as one string in an event of its own, not as key presses, so it
// needs its own filtering. The string is taken or refused as a whole: 2x does not even add the 2.
void TestNumEdit::composedTextIsFiltered() {
    CNumEdit e;
    e.show();
    e.setText("1");
    e.setCursorPosition(1);
    QInputMethodEvent bad;
    bad.setCommitString("2x");
    QApplication::sendEvent(&e, &bad);
    QCOMPARE(e.text(), QString("1"));
    QInputMethodEvent good;
    good.setCommitString(".25");
    QApplication::sendEvent(&e, &good);
    QCOMPARE(e.text(), QString("1.25"));
    QInputMethodEvent secondDot;
    secondDot.setCommitString(".");
    QApplication::sendEvent(&e, &secondDot);
    QCOMPARE(e.text(), QString("1.25"));
}

void TestNumEdit::enterReleaseCommits_data() {
    QTest::addColumn<int>("precision");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");
    QTest::addColumn<double>("start");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("committed");
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("in range") << 0 << 20.0 << 20000.0 << 1500.0 << "440" << true << 440.0 << "440";
    // 1000.7 is rounded to 1001 before it is stored, so stored value, shown text and signal agree.
    QTest::newRow("rounded once: shown is stored")
        << 0 << 20.0 << 20000.0 << 1500.0 << "1000.7" << true << 1001.0 << "1001";
    QTest::newRow("rounded to one decimal") << 1 << -20.0 << 20.0 << 3.0 << "-2.46" << true << -2.5
                                            << "-2.5";
    QTest::newRow("above range") << 0 << 20.0 << 20000.0 << 1500.0 << "25000" << false << 1500.0
                                 << "1500";
    QTest::newRow("below range") << 0 << 20.0 << 20000.0 << 1500.0 << "15" << false << 1500.0
                                 << "1500";
    QTest::newRow("range ends included")
        << 1 << -20.0 << 20.0 << 3.0 << "-20" << true << -20.0 << "-20.0";
    // 0 lies inside -20 to 20 and empty text parses as 0, so the range check alone would let it
    // through; empty input must be caught separately.
    QTest::newRow("empty is never applied")
        << 1 << -20.0 << 20.0 << 3.0 << "" << false << 3.0 << "3.0";
    QTest::newRow("lone minus is never applied")
        << 1 << -20.0 << 20.0 << 3.0 << "-" << false << 3.0 << "3.0";
    // 60.5 is refused, not cut to the upper end of 60, and the old 30 comes back.
    QTest::newRow("rounds past the end") << 0 << 0.0 << 60.0 << 30.0 << "60.5" << false << 30.0
                                         << "30";
    QTest::newRow("empty refused when zero is outside")
        << 0 << 20.0 << 20000.0 << 100.0 << "" << false << 100.0 << "100";
}

void TestNumEdit::enterReleaseCommits() {
    QFETCH(int, precision);
    QFETCH(double, min);
    QFETCH(double, max);
    QFETCH(double, start);
    QFETCH(QString, typed);
    QFETCH(bool, committed);
    QFETCH(double, value);
    QFETCH(QString, shown);

    QWidget parent;
    // The parent deletes the entry. The id 1033 comes back as the first argument of Commit.
    auto* e = new CNumEdit(&parent, 1033);
    e->SetPrecision(precision);
    e->SetRange(min, max);
    e->SetValue(start);
    parent.show();
    QSignalSpy spy(e, &CNumEdit::Commit);
    e->setFocus();
    e->selectAll();
    // Empties the entry explicitly, because the rows with no typed text would otherwise leave the
    // start value in place.
    QTest::keyClick(e, Qt::Key_Backspace);
    QTest::keyClicks(e, typed);
    QTest::keyClick(e, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCOMPARE(e->GetValue(), value);
    QCOMPARE(e->text(), shown);
    QCOMPARE(spy.count(), committed ? 1 : 0);
    if (committed) {
        QCOMPARE(spy.at(0).at(0).toInt(), 1033);
        QCOMPARE(spy.at(0).at(1).toDouble(), value);
    } else {
        // The refusal names the allowed range.
        QVERIFY(e->LastRefusal().contains(QString::fromStdString(NumText::Format(min, precision))));
        QVERIFY(e->LastRefusal().contains(QString::fromStdString(NumText::Format(max, precision))));
    }
}

void TestNumEdit::commitIsPostedNotSent() {
    CNumEdit e(nullptr, 7);
    e.SetPrecision(0);
    e.SetRange(0, 100);
    e.show();
    QSignalSpy spy(&e, &CNumEdit::Commit);
    e.setText("12");
    // Pressing alone stores nothing. The release stores 12 at once, but the signal waits in the
    // event queue.
    QTest::keyPress(&e, Qt::Key_Return);
    QCOMPARE(e.GetValue(), 0.0);
    QTest::keyRelease(&e, Qt::Key_Return);
    QCOMPARE(e.GetValue(), 12.0);
    QCOMPARE(spy.count(), 0);
    // The receiver sees the value stored when the notification is handled.
    e.SetValue(30);
    // One signal arrives and carries 30, not 12: the value is read at delivery, and SetValue()
    // adds no signal of its own.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(spy.at(0).at(0).toInt(), 7);
    QCOMPARE(spy.at(0).at(1).toDouble(), 30.0);
}

void TestNumEdit::leavingTheEntryCommitsOnlyValidValues() {
    // Leaving the entry takes a valid typed value, as a spin box does, and puts anything else back.
    QWidget parent;
    auto* layout = new QVBoxLayout(&parent);
    auto* e = new CNumEdit(&parent, 1);
    auto* other = new CNumEdit(&parent, 2);
    layout->addWidget(e);
    layout->addWidget(other);
    e->SetPrecision(0);
    e->SetRange(0, 100);
    e->SetValue(5);
    layout->activate();
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent));
    // Focus changes reach the entries only in an active window.
    parent.activateWindow();
    QSignalSpy spy(e, &CNumEdit::Commit);
    e->setFocus();
    e->setText("77");
    other->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(e->GetValue(), 77.0);
    QCOMPARE(e->text(), QString("77"));
    e->setFocus();
    e->setText("");
    other->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(e->GetValue(), 77.0);
    QCOMPARE(e->text(), QString("77"));
    // Leaving without typing applies nothing again.
    e->setFocus();
    other->setFocus();
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), 1);
}

void TestNumEdit::enterPressDoesNotReachTheDialog() {
    QDialog dlg;
    auto* layout = new QVBoxLayout(&dlg);
    auto* e = new CNumEdit(&dlg, 1);
    auto* ok = new QPushButton("OK", &dlg);
    // A default button is what Enter in a dialog triggers, so an Enter press passed on by the
    // entry would accept the dialog.
    ok->setDefault(true);
    layout->addWidget(e);
    layout->addWidget(ok);
    QSignalSpy accepted(&dlg, &QDialog::accepted);
    layout->activate();
    dlg.show();
    e->setFocus();
    e->setText("3");
    QTest::keyClick(e, Qt::Key_Return);
    QTest::keyClick(e, Qt::Key_Enter);
    QCoreApplication::processEvents();
    QCOMPARE(accepted.count(), 0);
    QVERIFY(dlg.isVisible());
    QCOMPARE(e->GetValue(), 3.0);
}

void TestNumEdit::rangeHintGoesWithTheNextGoodValue_data() {
    // How the typed text is taken: Enter, or leaving the entry for another one.
    QTest::addColumn<bool>("byFocus");
    QTest::newRow("Enter") << false;
    QTest::newRow("leaving the entry") << true;
}

namespace {

// Where status tips end up, as in a main window's status bar.
class CTipSink : public QWidget {
public:
    QString shown;
    // Counts the events, so the test can tell a tip sent again with the same text from none at
    // all.
    int tips = 0;

protected:
    // A status tip travels up from the entry through its parents to this window. Returning true
    // ends it here.
    bool event(QEvent* event) override {
        if (event->type() == QEvent::StatusTip) {
            shown = static_cast<QStatusTipEvent*>(event)->tip();
            ++tips;
            return true;
        }
        return QWidget::event(event);
    }
};

} // namespace

void TestNumEdit::rangeHintGoesWithTheNextGoodValue() {
    QFETCH(bool, byFocus);
    CTipSink window;
    auto* layout = new QVBoxLayout(&window);
    auto* e = new CNumEdit(&window);
    auto* other = new QLineEdit(&window);
    layout->addWidget(e);
    layout->addWidget(other);
    e->SetPrecision(0);
    e->SetRange(0.0, 60.0);
    e->SetValue(10.0);
    layout->activate();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // Enters a text in the way the row asks for. The entry gets the focus again each time, since
    // in the focus row the last call left it on the other entry.
    auto take = [&](const QString& text) {
        e->setFocus();
        e->setText(text);
        if (byFocus)
            other->setFocus();
        else
            QTest::keyClick(e, Qt::Key_Return);
        QCoreApplication::processEvents();
    };
    window.shown = "saved";
    take("75");
    QVERIFY(!e->LastRefusal().isEmpty());
    QCOMPARE(window.shown, e->LastRefusal());
    take("75");
    QCOMPARE(window.shown, e->LastRefusal());
    // The good value sends an empty tip, which clears the hint.
    take("20");
    QCOMPARE(e->GetValue(), 20.0);
    QCOMPARE(window.shown, QString());
    // Once cleared, later good values leave the status line to others.
    window.shown = "saved";
    const int tips = window.tips;
    take("30");
    QCOMPARE(e->GetValue(), 30.0);
    // No further tip is sent, because there is no hint of the entry's own left to clear.
    QCOMPARE(window.tips, tips);
    QCOMPARE(window.shown, QStringLiteral("saved"));
}

QTEST_MAIN(TestNumEdit)
#include "tst_numedit.moc"
