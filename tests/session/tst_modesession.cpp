/*
 * Tests the mode session against a simulated speaker on a real link: each case changes the
 * session, then checks the stored mode, the signals raised and the exact frames that arrived.
 * Frames are compared as hex text with ones built by the pack builders. Every case and data row
 * starts with a fresh speaker and session, mode 0 selected. Received() returns only what came
 * since its previous call, so a case calls it once to discard the frames of its setup and again to
 * see those of the step under test.
 */
#include "modeframes.h"
#include "modesession.h"
#include "pack.h"
#include "linkedspeaker.h"

#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Turns a frame into spaced upper-case hex, such as "5A 5A 03", so that a failed comparison prints
// readable bytes. The text is a copy and outlives the pack.
QByteArray Hex(const CPack& p) {
    return QByteArray(reinterpret_cast<const char*>(p.Data()), p.Length()).toHex(' ').toUpper();
}

// Runs one builder on a fresh pack and returns its hex, which lets an expected frame be written
// inline in a test row.
QByteArray Built(const std::function<void(CPack&)>& build) {
    CPack p;
    build(p);
    return Hex(p);
}

// A mode with a change in volume, delay, an EQ band, a crossover and a gain, so that a transfer
// that drops one of these kinds of value shows up in a comparison.
CData Distinct() {
    CData m;
    m.SetVolume(41);
    m.SetDelay(3.5f);
    m.SetEqBand(CH_HIGH, 1, 2500, -4.0f, 2.0f);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW24, 1800);
    m.SetGain(CH_LOW, -3.0f);
    return m;
}

} // namespace

class TestModeSession : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void indexesOutsideTheModesChangeNothing();
    void editsAreClampedStoredAndSentAsStored_data();
    void editsAreClampedStoredAndSentAsStored();
    void editReportsOneStepOnlyWhenAValueChanges();
    void valuesChangedNamesTheChannel();
    void selectingAModeSendsItWhole();
    void loadSelectsModeOneAndSendsIt();
    void applyingAStepSendsOnlyWhatDiffers();
    void copyToAModeIsAnEditOfThatMode();
    void nonFiniteValuesAreRefused();
    void oscillatorIsRemembered();

private:
    // The frames the speaker received since the last call, as hex text.
    QList<QByteArray> Received();

    // Declared before the session so that it is destroyed after it: the session is given a pointer
    // to this object's link.
    std::unique_ptr<CLinkedSpeaker> m_link;
    std::unique_ptr<CModeSession> m_session;
    // How many of the speaker's recorded frames earlier Received() calls have already returned.
    int m_seen = 0;
};

// Qt Test calls this before every test function and every data row, so no selected mode or frame
// count carries over.
void TestModeSession::init() {
    m_link = std::make_unique<CLinkedSpeaker>();
    m_session = std::make_unique<CModeSession>();
    m_session->SetLink(&m_link->Link());
    m_seen = 0;
}

void TestModeSession::cleanup() {
    // The session goes first, while the link it was given still exists.
    m_session.reset();
    m_link.reset();
}

QList<QByteArray> TestModeSession::Received() {
    // Frames may still be on their way when an edit returns. Without this wait a test could miss
    // them, or count them in its next call.
    m_link->Link().WaitIdle(5000);
    const QList<QByteArray> all = m_link->Received(0, 0);
    // The speaker's list keeps growing, so the part already returned is skipped: after one frame
    // has been read, m_seen is 1 and mid(1) starts at the second.
    const QList<QByteArray> fresh = all.mid(m_seen);
    m_seen = int(all.size());
    return fresh;
}

void TestModeSession::indexesOutsideTheModesChangeNothing() {
    QSignalSpy changed(m_session.get(), &CModeSession::ValuesChanged);
    CData m = Distinct();
    // Modes run from 0 to 4, so 5 is the first index past the end.
    m_session->ReplaceMode(5, m);
    m_session->ReplaceMode(-1, m);
    m_session->ApplyMode(7, m, true);
    m_session->CopyCurrentTo(5);
    m_session->CopyCurrentTo(0); // the selected mode itself
    QVERIFY(!m_session->SelectMode(7));
    QVERIFY(!m_session->SelectMode(-1));
    QVERIFY(!m_session->SelectMode(0)); // already selected: nothing is sent again
    QCOMPARE(changed.count(), 0);
    QCOMPARE(m_session->CurrentIndex(), 0);
    // Compares addresses, not values: an index out of range yields the very object of mode 0, not
    // a copy or a blank mode.
    QCOMPARE(&m_session->Mode(9), &m_session->Mode(0));
    for (int i = 0; i < MODE_COUNT; ++i)
        QVERIFY(CModeSession::SameValues(m_session->Mode(i), CData()));
    QVERIFY(Received().isEmpty());
}

// Each row gives an edit, a check on the resulting mode and the one frame expected. Where the
// input is out of range, the check and the frame both use the limited value, so the speaker and
// the stored mode cannot drift apart.
void TestModeSession::editsAreClampedStoredAndSentAsStored_data() {
    QTest::addColumn<std::function<void(CModeSession&)>>("edit");
    QTest::addColumn<std::function<bool(const CData&)>>("stored");
    QTest::addColumn<QByteArray>("frame");
    using Edit = std::function<void(CModeSession&)>;
    using Check = std::function<bool(const CData&)>;
    // 12.7 is stored as 13, and the frame carries that 13.0 rather than the 12.7 passed in.
    QTest::newRow("volume rounds once") << Edit([](CModeSession& s) { s.SetVolume(12.7); })
                                        << Check([](const CData& m) { return m.GetVolume() == 13; })
                                        << Built([](CPack& p) { p.BuildGain(CH_MAIN, 13.0f); });
    QTest::newRow("volume above range")
        << Edit([](CModeSession& s) { s.SetVolume(75); })
        << Check([](const CData& m) { return m.GetVolume() == 60; })
        << Built([](CPack& p) { p.BuildGain(CH_MAIN, 60.0f); });
    QTest::newRow("delay above range")
        << Edit([](CModeSession& s) { s.SetDelay(35.0); })
        << Check([](const CData& m) { return m.GetDelay() == 20.0f; })
        << Built([](CPack& p) { p.BuildDelay(CH_MAIN, 20.0f); });
    QTest::newRow("band boost")
        << Edit([](CModeSession& s) { s.SetEqValue(CH_LOW, 3, EQ_BOOST, 25.0); })
        << Check([](const CData& m) { return m.GetEqBand(CH_LOW, 3).boost == 20.0f; })
        << Built([](CPack& p) { p.BuildEqBoost(CH_LOW, 3, 20.0f); });
    QTest::newRow("band frequency")
        << Edit([](CModeSession& s) { s.SetEqValue(CH_MAIN, 0, EQ_FREQUENCY, 440.4); })
        << Check([](const CData& m) { return m.GetEqBand(CH_MAIN, 0).freq == 440u; })
        << Built([](CPack& p) { p.BuildEqFreq(CH_MAIN, 0, 440); });
    // Only q is out of range: 40 becomes 15, while frequency and boost go out unchanged in the
    // same whole-band frame.
    QTest::newRow("whole band, q clamped")
        << Edit([](CModeSession& s) { s.SetEqBand(CH_HIGH, 2, EqBand{5000, -3.0f, 40.0f}); })
        << Check([](const CData& m) { return m.GetEqBand(CH_HIGH, 2).q == 15.0f; })
        << Built([](CPack& p) { p.BuildEqBand(CH_HIGH, 2, EqBand{5000, -3.0f, 15.0f}); });
    QTest::newRow("reset band")
        << Edit([](CModeSession& s) { s.ResetEqBand(CH_HIGH, 0); })
        << Check([](const CData& m) { return m.GetEqBand(CH_HIGH, 0).freq == 1500u; })
        << Built([](CPack& p) { p.BuildEqBand(CH_HIGH, 0, CData::DefaultEqBand(CH_HIGH, 0)); });
    QTest::newRow("crossover below range")
        << Edit([](CModeSession& s) { s.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 5); })
        << Check([](const CData& m) { return m.GetCrossover(CH_HIGH, 0).freq == 20u; })
        << Built([](CPack& p) { p.BuildCrossover(CH_HIGH, 0, XO_HP_BW24, 20); });
    QTest::newRow("gain above range")
        << Edit([](CModeSession& s) { s.SetGain(CH_LOW, 3.0); })
        << Check([](const CData& m) { return m.GetGain(CH_LOW) == 0.0f; })
        << Built([](CPack& p) { p.BuildGain(CH_LOW, 0.0f); });
    QTest::newRow("invert low")
        << Edit([](CModeSession& s) { s.SetInvert(CH_LOW, true); })
        << Check([](const CData& m) { return m.GetFlag(FLAG_INVERT_LOW) == 1; })
        << Built([](CPack& p) { p.BuildFlag(CH_LOW, FLAG_INVERT_LOW, 1); });
    // The sense flips on the way: the setter takes "on", but the mode and the frame hold "off", so
    // false becomes 1.
    QTest::newRow("limiter off")
        << Edit([](CModeSession& s) { s.SetLimiterOn(CH_HIGH, false); })
        << Check([](const CData& m) { return m.GetLimiter(CH_HIGH).off == 1u; })
        << Built([](CPack& p) { p.BuildLimiterOff(CH_HIGH, 1); });
    QTest::newRow("limiter hold above range")
        << Edit([](CModeSession& s) { s.SetLimiterValue(CH_LOW, LIM_HOLD, 5000); })
        << Check([](const CData& m) { return m.GetLimiter(CH_LOW).hold == 2000u; })
        << Built([](CPack& p) { p.BuildLimiterHold(CH_LOW, 2000); });
    QTest::newRow("limiter level")
        << Edit([](CModeSession& s) { s.SetLimiterValue(CH_HIGH, LIM_LEVEL, -12.5); })
        << Check([](const CData& m) { return m.GetLimiter(CH_HIGH).level == -12.5f; })
        << Built([](CPack& p) { p.BuildLimiterLevel(CH_HIGH, -12.5f); });
}

void TestModeSession::editsAreClampedStoredAndSentAsStored() {
    QFETCH(std::function<void(CModeSession&)>, edit);
    QFETCH(std::function<bool(const CData&)>, stored);
    QFETCH(QByteArray, frame);
    // A mode other than 0 is edited, so that an edit landing in mode 0 by mistake would be caught
    // below.
    QVERIFY(m_session->SelectMode(3));
    Received(); // the whole mode of the switch
    edit(*m_session);
    QVERIFY(stored(m_session->Mode(3)));
    QVERIFY(CModeSession::SameValues(m_session->Mode(0), CData())); // other modes untouched
    QCOMPARE(Received(), QList<QByteArray>{frame});
    // The same check runs on what the speaker decoded, which shows that the frame means to it what
    // the session stored.
    QVERIFY(stored(m_link->Speaker().Working()));
}

// Edited carries the mode index, the whole mode before and the whole mode after, which is what
// undoing a step needs. Here volume goes from the default 60 to 30.
void TestModeSession::editReportsOneStepOnlyWhenAValueChanges() {
    QSignalSpy edited(m_session.get(), &CModeSession::Edited);
    m_session->SetVolume(30);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited[0][0].toInt(), 0);
    QCOMPARE(edited[0][1].value<CData>().GetVolume(), 60);
    QCOMPARE(edited[0][2].value<CData>().GetVolume(), 30);
    QCOMPARE(Received().size(), 1);
    // The same value again is sent (the speaker may have missed it) but is no step of its own.
    m_session->SetVolume(30);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(Received().size(), 1);
}

void TestModeSession::valuesChangedNamesTheChannel() {
    QSignalSpy changed(m_session.get(), &CModeSession::ValuesChanged);
    m_session->SetGain(CH_HIGH, -2.0);
    m_session->SetDelay(1.0);
    m_session->ReplaceMode(4, Distinct());
    QCOMPARE(changed.count(), 3);
    // The arguments are mode index and channel. Delay is reported under Main, and replacing a
    // whole mode gives -1 in place of a channel.
    QCOMPARE(changed[0], QVariantList({0, int(CH_HIGH)}));
    QCOMPARE(changed[1], QVariantList({0, int(CH_MAIN)}));
    QCOMPARE(changed[2], QVariantList({4, -1}));
    // A view following Low sees only what concerns Low, and the selection.
    QObject view;
    int shown = 0;
    m_session->Follow(&view, CH_LOW, [&](const CData&) { ++shown; });
    // Follow calls back once at once, so the view starts with current values. Of the three edits
    // below only the Low gain counts, making 2, and the new selection makes 3.
    QCOMPARE(shown, 1);
    m_session->SetGain(CH_HIGH, -3.0);
    m_session->SetGain(CH_LOW, -3.0);
    m_session->ReplaceMode(2, Distinct()); // not the selected mode
    QCOMPARE(shown, 2);
    m_session->SelectMode(4);
    QCOMPARE(shown, 3);
}

void TestModeSession::selectingAModeSendsItWhole() {
    m_session->ReplaceMode(2, Distinct());
    QSignalSpy selected(m_session.get(), &CModeSession::CurrentModeChanged);
    QVERIFY(m_session->SelectMode(2));
    QCOMPARE(selected.count(), 1);
    // Also covers ReplaceMode above: mode 2 was not selected then, so a frame sent by it would
    // make this list too long.
    const QList<QByteArray> got = Received();
    QCOMPARE(got.size(), MODE_SEND_STEPS);
    for (int s = 0; s < MODE_SEND_STEPS; ++s)
        QCOMPARE(got[s], Hex(ModeSendFrame(Distinct(), s)));
    QCOMPARE(m_link->Speaker().Working().BuildReport(), Distinct().BuildReport());
}

void TestModeSession::loadSelectsModeOneAndSendsIt() {
    // Starts away from mode 0 so that the return to it after loading is visible.
    m_session->SelectMode(3);
    Received();
    CData modes[MODE_COUNT];
    modes[0] = Distinct();
    modes[1].SetCrossover(CH_HIGH, 0, 99, 1000); // no such filter: stored as the default
    QSignalSpy edited(m_session.get(), &CModeSession::Edited);
    m_session->LoadModes(modes);
    QCOMPARE(m_session->CurrentIndex(), 0);
    QCOMPARE(m_session->Mode(1).GetCrossover(CH_HIGH, 0).type, CData().GetCrossover(CH_HIGH, 0).type);
    // Loading is no edit, so it raises no Edited, and only the selected mode is sent, once.
    QCOMPARE(edited.count(), 0);
    QCOMPARE(Received().size(), MODE_SEND_STEPS);
    QCOMPARE(m_link->Speaker().Working().BuildReport(), Distinct().BuildReport());
}

void TestModeSession::applyingAStepSendsOnlyWhatDiffers() {
    CData to;
    to.SetVolume(20);
    to.SetEqBand(CH_LOW, 4, 700, 2.0f, 3.0f);
    QSignalSpy edited(m_session.get(), &CModeSession::Edited);
    m_session->ApplyMode(0, to, false);
    QCOMPARE(edited.count(), 0);
    // Two values differ, so two frames go out, volume first. The band is one frame although
    // several of its fields may have changed.
    QCOMPARE(Received(), QList<QByteArray>({Built([](CPack& p) { p.BuildGain(CH_MAIN, 20.0f); }),
                                            Built([](CPack& p) {
                                                p.BuildEqBand(CH_LOW, 4,
                                                              EqBand{700, 2.0f, 3.0f});
                                            })}));
    // Holds only because the speaker started from the same defaults as the session: a
    // differences-only send relies on both sides agreeing beforehand.
    QCOMPARE(m_link->Speaker().Working().BuildReport(), to.BuildReport());
    // A mode that is not playing changes without a frame.
    m_session->ApplyMode(2, to, true);
    QCOMPARE(edited.count(), 1);
    QVERIFY(Received().isEmpty());
}

void TestModeSession::copyToAModeIsAnEditOfThatMode() {
    m_session->SetVolume(25);
    // Discards the volume frame, so the empty list at the end speaks for the copy alone.
    Received();
    QSignalSpy edited(m_session.get(), &CModeSession::Edited);
    m_session->CopyCurrentTo(3);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited[0][0].toInt(), 3);
    QCOMPARE(m_session->Mode(3).GetVolume(), 25);
    QVERIFY(Received().isEmpty());
}

void TestModeSession::nonFiniteValuesAreRefused() {
    QSignalSpy changed(m_session.get(), &CModeSession::ValuesChanged);
    // NaN fails every ordered comparison, so limiting to a range does not reliably catch it and it
    // has to be refused separately.
    const double nan = std::nan("");
    m_session->SetVolume(nan);
    m_session->SetDelay(INFINITY);
    m_session->SetEqValue(CH_HIGH, 0, EQ_BOOST, nan);
    // One bad field refuses the whole band: the valid frequency 1000 is not stored either.
    m_session->SetEqBand(CH_HIGH, 0, EqBand{1000, float(nan), 1.0f});
    m_session->SetCrossover(CH_HIGH, 0, XO_HP_BW12, nan);
    m_session->SetGain(CH_LOW, -INFINITY);
    m_session->SetLimiterValue(CH_LOW, LIM_LEVEL, nan);
    // Channels and bands that do not exist.
    m_session->SetEqValue(3, 0, EQ_BOOST, 1.0);
    m_session->SetEqValue(CH_HIGH, 5, EQ_BOOST, 1.0);
    // Main is a real channel, but it has no way gain or crossover to set, so these finite values
    // are refused too.
    m_session->SetGain(CH_MAIN, -1.0);
    m_session->SetCrossover(CH_MAIN, 0, XO_HP_BW12, 100);
    QCOMPARE(changed.count(), 0);
    QVERIFY(CModeSession::SameValues(m_session->CurrentMode(), CData()));
    QVERIFY(Received().isEmpty());
}

void TestModeSession::oscillatorIsRemembered() {
    QCOMPARE(m_session->Oscillator().on, false);
    m_session->SetOscillatorOn(true);
    m_session->SetOscillatorWave(1);
    // Limited to 20000, both in the remembered settings and in what the speaker receives.
    m_session->SetOscillatorFrequency(25000);
    m_session->SetOscillatorLevel(-12);
    const OscillatorSettings o = m_session->Oscillator();
    QVERIFY(o.on);
    QCOMPARE(o.wave, 1);
    QCOMPARE(o.frequency, 20000);
    QCOMPARE(o.level, -12);
    QCOMPARE(Received().size(), 4);
    const OscillatorState spoken = m_link->Speaker().Oscillator();
    // On the wire 0 means switched on, the reverse of the session's boolean.
    QCOMPARE(int(spoken.switchValue), 0);
    QCOMPARE(int(spoken.waveform), 1);
    QCOMPARE(spoken.frequency, 20000);
    QCOMPARE(spoken.level, -12.0f);
    // Not a mode value: no step, no mode changed.
    QVERIFY(CModeSession::SameValues(m_session->CurrentMode(), CData()));
}

// Runs the tests with an event loop but no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestModeSession)
#include "tst_modesession.moc"
