/*
 * Works the EQ panel as a user would, by typing, clicking spinners and reset buttons and pressing
 * keys, and compares the places where an edit must arrive: the entry's text, the band stored in
 * the session, the graph's marker and the frame sent. init() makes the spy first, since Make()
 * connects both the panel and the graph to its session. The two views know each other only through
 * that session. Take() fetches the frames gathered since the last Clear() or Take().
 */
#include "data.h"
#include "eqwnd.h"
#include "framespy.h"
#include "panelhelpers.h"
#include "ptdlg.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace PanelTest;

namespace {
// Expected frames are put together with CPack's own builders. Some tests spell the bytes out
// instead, which also ties down the layout that a builder could change on both sides at once.
// Bands count from 0.
QByteArray EqFreq(int ch, int band, uint32_t f) {
    return Frame([&](CPack& p) { p.BuildEqFreq(ch, uint8_t(band), f); });
}
QByteArray EqBoost(int ch, int band, float v) {
    return Frame([&](CPack& p) { p.BuildEqBoost(ch, uint8_t(band), v); });
}
QByteArray EqQ(int ch, int band, float v) {
    return Frame([&](CPack& p) { p.BuildEqQ(ch, uint8_t(band), v); });
}
} // namespace

class TestPtDlg : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void startShowsModeAndSendsNothing();
    void textsAndIds();
    void spinnerAtRangeEnds_data();
    void spinnerAtRangeEnds();
    void spinnerIdsMapToTheirEntries();
    void typedValues_data();
    void typedValues();
    void typedFrequencyIsRoundedOnce();
    void resetBand_data();
    void resetBand();
    void setBandShowsOnly();
    void panelWorksWithoutTheGraph();
    void enterAndEscapeCloseNothing();

private:
    void Make(int channel);
    CEqPoint* Marker(int band) const { return m_graph->GetPlot().GetPoint(band); }
    // The host is deleted by the test; graph and panel are handed to it in Create() and not
    // deleted separately. Every call of Make() replaces all three pointers, so none of them may be
    // kept across it.
    QWidget* m_host = nullptr;
    CEqWnd* m_graph = nullptr;
    CPtDlg* m_dlg = nullptr;
    CFrameSpy* m_spy = nullptr;
};

// Builds a host with graph and panel for one channel. It may run twice in a test, as in
// resetBand(), because it first deletes the former host. The spy must exist already.
void TestPtDlg::Make(int channel) {
    delete m_host;
    m_host = new QWidget;
    m_host->resize(800, 520);
    m_graph = new CEqWnd;
    m_graph->Create(m_host, QRect(0, 0, 800, 315), channel);
    m_graph->SetUpChannelGraph();
    m_dlg = new CPtDlg;
    m_dlg->Create(m_host, channel);
    m_dlg->setGeometry(0, 315, 350, 205);
    // Precision and ranges are set before the session is connected, so that the values it brings
    // meet the final settings. One decimal is why a boost of 0 reads "0.0".
    for (int b = 0; b < 5; ++b) {
        m_dlg->SetFreqPrecision(b, 0);
        m_dlg->SetBoostPrecision(b, 1);
        m_dlg->SetQPrecision(b, 1);
        m_dlg->SetFreqRange(b, 20, 20000);
        m_dlg->SetBoostRange(b, -20, 20);
        m_dlg->SetQRange(b, 0.1, 15);
    }
    // Graph and panel each get the session and neither gets the other, so markers move only
    // because the session reports the change.
    m_graph->SetSession(&m_spy->Session());
    m_dlg->SetSession(&m_spy->Session());
    m_host->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_host));
}

void TestPtDlg::init() {
    m_spy = new CFrameSpy;
    m_spy->Session().SelectMode(2);
    // Drops what selecting the mode sent. It stands before Make(), so that frames sent while the
    // panel is built stay on record for startShowsModeAndSendsNothing().
    m_spy->Clear();
    Make(CH_HIGH);
}

void TestPtDlg::cleanup() {
    delete m_spy;
    delete m_host;
    // Make() begins by deleting m_host, so an old pointer left here would be deleted a second
    // time.
    m_host = nullptr;
}

void TestPtDlg::startShowsModeAndSendsNothing() {
    const char* freqs[5] = {"1500", "3000", "6000", "12000", "15000"};
    for (int b = 0; b < 5; ++b) {
        QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(b, EQ_FREQUENCY))->text(), QString(freqs[b]));
        QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(b, EQ_BOOST))->text(), QString("0.0"));
        QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(b, EQ_Q))->text(), QString("1.0"));
    }
    QCOMPARE(m_spy->Frames().size(), 0);
}

void TestPtDlg::textsAndIds() {
    QStringList texts;
    for (QLabel* l : m_dlg->findChildren<QLabel*>())
        texts << l->text();
    for (const char* t : {"#", "frequence(Hz)", "Boost(dB)", "Q", "Reset", "1", "2", "3", "4", "5"})
        QVERIFY2(texts.contains(t), t);
    QCOMPARE(m_dlg->findChild<QGroupBox*>()->title(), QString("EqParameter"));
    // The ids are written as numbers on purpose, to hold the numbering itself fixed: 15 entries
    // and 15 spinners, three for each of the five bands, and five reset buttons.
    for (int id = 1033; id <= 1047; ++id)
        QVERIFY(m_dlg->Item<CNumEdit>(id));
    for (int id = 1048; id <= 1062; ++id)
        QVERIFY(m_dlg->Item<CSpinButton>(id));
    for (int id = 1001; id <= 1005; ++id) {
        auto* b = m_dlg->Item<QPushButton>(id);
        QVERIFY(b);
        // The buttons carry an icon and no text; the word "Reset" is found among the labels.
        QVERIFY(b->text().isEmpty());
        QVERIFY(!b->icon().isNull());
    }
    // Everything fits into the panel's 350 pixels.
    for (int id = 1001; id <= 1005; ++id) {
        QWidget* w = m_dlg->GetDlgItem(id);
        // Maps the bottom right corner into the panel's coordinates, since a button's own position
        // is relative to its direct parent, which may be the group box.
        QVERIFY(w->mapTo(m_dlg, QPoint(w->width(), w->height())).x() <= 350);
        QVERIFY(w->mapTo(m_dlg, QPoint(w->width(), w->height())).y() <= 205);
    }
}

// Each row types a start value, clicks one spinner arrow and names the text and the single frame
// expected. At a range end the value stays, but the click still sends it.
void TestPtDlg::spinnerAtRangeEnds_data() {
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("start");
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("freq 20000 up") << 0 << int(EQ_FREQUENCY) << "20000" << true << "20000"
                                   << QByteArray("5A 5A 07 05 10 00 20 4E 00 00 7C");
    QTest::newRow("freq 20 down") << 1 << int(EQ_FREQUENCY) << "20" << false << "20"
                                  << EqFreq(CH_HIGH, 1, 20);
    // Frequencies step by 1/24 octave.
    QTest::newRow("freq up") << 4 << int(EQ_FREQUENCY) << "999" << true << "1028"
                             << EqFreq(CH_HIGH, 4, 1028);
    // 1000 divided by 2^(1/24), about 1.0293, is 971.5, which is rounded to 972.
    QTest::newRow("freq down") << 4 << int(EQ_FREQUENCY) << "1000" << false << "972"
                               << EqFreq(CH_HIGH, 4, 972);
    // 20 * 1.0293 is 20.59 and becomes 21. A step that ended up at 20 again after rounding would
    // leave the spinner stuck.
    QTest::newRow("freq 20 up moves one hertz")
        << 0 << int(EQ_FREQUENCY) << "20" << true << "21" << EqFreq(CH_HIGH, 0, 21);
    QTest::newRow("q 0.1 down") << 2 << int(EQ_Q) << "0.1" << false << "0.1"
                                << EqQ(CH_HIGH, 2, 0.1f);
    QTest::newRow("q 15 up") << 3 << int(EQ_Q) << "15" << true << "15.0" << EqQ(CH_HIGH, 3, 15.0f);
    // A step that lands exactly on a limit is allowed, here and in the boost row that reaches 20.
    QTest::newRow("q 0.2 down reaches 0.1")
        << 3 << int(EQ_Q) << "0.2" << false << "0.1" << EqQ(CH_HIGH, 3, 0.1f);
    QTest::newRow("boost 19.9 up reaches 20")
        << 1 << int(EQ_BOOST) << "19.9" << true << "20.0" << EqBoost(CH_HIGH, 1, 20.0f);
    QTest::newRow("boost -20 down")
        << 0 << int(EQ_BOOST) << "-20" << false << "-20.0" << EqBoost(CH_HIGH, 0, -20.0f);
}

void TestPtDlg::spinnerAtRangeEnds() {
    QFETCH(int, band);
    QFETCH(int, kind);
    QFETCH(QString, start);
    QFETCH(bool, up);
    QFETCH(QString, shown);
    QFETCH(QByteArray, frame);
    auto* e = m_dlg->Item<CNumEdit>(CPtDlg::EditId(band, kind));
    TypeAndEnter(e, start);
    // Typing the start value sends a frame of its own, which must not be counted with the click's.
    m_spy->Clear();
    ClickSpin(m_dlg->Item<CSpinButton>(CPtDlg::SpinId(band, kind)), up);
    QCOMPARE(e->text(), shown);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{frame});
    const EqBand stored = m_spy->Mode().GetEqBand(CH_HIGH, band);
    const double v = e->GetValue();
    if (kind == EQ_FREQUENCY) {
        // Frequencies are stored as whole numbers, boost and Q as float. The entry's double is
        // converted in the same way before comparing.
        QCOMPARE(stored.freq, uint32_t(v));
        QCOMPARE(Marker(band)->GetX(), double(uint32_t(v)));
    } else if (kind == EQ_BOOST) {
        QCOMPARE(stored.boost, float(v));
        // Going through float matters: 19.9 or 0.1 as a double differs from the float widened
        // again, and the marker holds the latter.
        QCOMPARE(Marker(band)->GetY(), double(float(v)));
    } else {
        QCOMPARE(stored.q, float(v));
        QCOMPARE(Marker(band)->GetQ(), double(float(v)));
    }
}

// Spinner 1054 is the seventh from 1048, but entry 1037 is the fifth from 1033. The two numberings
// do not run side by side, so pairs have to come from EditId() and SpinId().
void TestPtDlg::spinnerIdsMapToTheirEntries() {
    // Spinner 1054 steps band 2's boost (entry 1037), nothing else.
    ClickSpin(m_dlg->Item<CSpinButton>(1054), true);
    QCOMPARE(m_dlg->Item<CNumEdit>(1037)->text(), QString("0.1"));
    // A list with exactly one frame shows that no other entry was stepped along with it.
    QCOMPARE(m_spy->Take(), QList<QByteArray>{EqBoost(CH_HIGH, 1, 0.1f)});
    QCOMPARE(m_spy->Mode().GetEqBand(CH_HIGH, 1).boost, 0.1f);
    QCOMPARE(m_spy->Mode().GetEqBand(CH_HIGH, 1).freq, 3000u);
    // The arrow keys in an entry step it too.
    auto* q5 = m_dlg->Item<CNumEdit>(CPtDlg::EditId(4, EQ_Q));
    // Band 5 starts with a Q of 1.0, so one step down gives 0.9.
    q5->setFocus();
    QTest::keyClick(q5, Qt::Key_Down);
    QCOMPARE(q5->text(), QString("0.9"));
    QCOMPARE(m_spy->Take(), QList<QByteArray>{EqQ(CH_HIGH, 4, 0.9f)});
}

// An empty frame list marks a refused value. It is not pulled to the nearest limit: 25000 brings
// back the former 1500, not 20000. The limits themselves, such as -20 and 20 for boost, are
// accepted.
void TestPtDlg::typedValues_data() {
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QList<QByteArray>>("frames");
    QTest::newRow("freq above range") << 0 << int(EQ_FREQUENCY) << "25000"
                                      << "1500" << QList<QByteArray>{};
    QTest::newRow("boost -20") << 1 << int(EQ_BOOST) << "-20"
                               << "-20.0" << QList<QByteArray>{EqBoost(CH_HIGH, 1, -20.0f)};
    QTest::newRow("boost 20") << 2 << int(EQ_BOOST) << "20"
                              << "20.0"
                              << QList<QByteArray>{QByteArray("5A 5A 07 06 10 02 00 00 A0 41 06")};
    QTest::newRow("boost 20.1 refused") << 2 << int(EQ_BOOST) << "20.1"
                                        << "0.0" << QList<QByteArray>{};
    QTest::newRow("q 15") << 3 << int(EQ_Q) << "15"
                          << "15.0" << QList<QByteArray>{EqQ(CH_HIGH, 3, 15.0f)};
    QTest::newRow("q 0 refused") << 3 << int(EQ_Q) << "0"
                                 << "1.0" << QList<QByteArray>{};
}

void TestPtDlg::typedValues() {
    QFETCH(int, band);
    QFETCH(int, kind);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QList<QByteArray>, frames);
    // Kept so that a refused value can be shown to have left all three fields of the band alone.
    const EqBand before = m_spy->Mode().GetEqBand(CH_HIGH, band);
    auto* e = m_dlg->Item<CNumEdit>(CPtDlg::EditId(band, kind));
    TypeAndEnter(e, typed);
    QCOMPARE(e->text(), shown);
    QCOMPARE(m_spy->Take(), frames);
    const EqBand after = m_spy->Mode().GetEqBand(CH_HIGH, band);
    if (frames.isEmpty()) {
        QCOMPARE(after.freq, before.freq);
        QCOMPARE(after.boost, before.boost);
        QCOMPARE(after.q, before.q);
    } else if (kind == EQ_BOOST) {
        QCOMPARE(after.boost, float(e->GetValue()));
        QCOMPARE(Marker(band)->GetY(), double(after.boost));
    } else if (kind == EQ_Q) {
        QCOMPARE(after.q, float(e->GetValue()));
    }
}

void TestPtDlg::typedFrequencyIsRoundedOnce() {
    auto* e = m_dlg->Item<CNumEdit>(CPtDlg::EditId(2, EQ_FREQUENCY));
    TypeAndEnter(e, "1000.7");
    // Rounded once: shown, stored, drawn and sent alike.
    QCOMPARE(e->text(), QString("1001"));
    // Cutting off the fraction anywhere on the way would give 1000 here, so 1001 in every place
    // shows that rounding comes before the conversion to a whole number.
    QCOMPARE(m_spy->Mode().GetEqBand(CH_HIGH, 2).freq, 1001u);
    QCOMPARE(Marker(2)->GetX(), 1001.0);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{QByteArray("5A 5A 07 05 10 02 E9 03 00 00 FC")});
}

// The frequency is the default of that band on that channel, so the rows also show that a reset
// does not use another channel's defaults.
void TestPtDlg::resetBand_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<int>("band");
    QTest::addColumn<QString>("freq");
    QTest::newRow("main band 3") << int(CH_MAIN) << 2 << "2000";
    QTest::newRow("low band 1") << int(CH_LOW) << 0 << "80";
    QTest::newRow("high band 5") << int(CH_HIGH) << 4 << "15000";
}

void TestPtDlg::resetBand() {
    QFETCH(int, channel);
    QFETCH(int, band);
    QFETCH(QString, freq);
    m_spy->Store([&](CData& m) { m.SetEqBand(channel, band, 4321, -7.5f, 3.3f); });
    // Replaces the high channel's views from init() with ones for the row's channel, which read
    // the odd values just stored.
    Make(channel);
    // Makes sure that the band is away from its defaults; otherwise the reset would have nothing
    // to prove.
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(band, EQ_FREQUENCY))->text(), QString("4321"));
    m_spy->Clear();
    // The reset buttons have consecutive ids, so the band number is simply added to the first.
    QTest::mouseClick(m_dlg->GetDlgItem(CPtDlg::IDC_RESET1 + band), Qt::LeftButton);
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(band, EQ_FREQUENCY))->text(), freq);
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(band, EQ_BOOST))->text(), QString("0.0"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(band, EQ_Q))->text(), QString("1.0"));
    const EqBand d = CData::DefaultEqBand(channel, band);
    const EqBand stored = m_spy->Mode().GetEqBand(channel, band);
    QCOMPARE(stored.freq, uint32_t(freq.toUInt()));
    QCOMPARE(stored.boost, 0.0f);
    QCOMPARE(stored.q, 1.0f);
    QCOMPARE(Marker(band)->GetX(), freq.toDouble());
    QCOMPARE(Marker(band)->GetY(), 0.0);
    // A reset goes out as one frame for the whole band, not as three for frequency, boost and Q.
    QCOMPARE(m_spy->Take(),
             QList<QByteArray>{Frame([&](CPack& p) { p.BuildEqBand(channel, uint8_t(band), d); })});
    // The bytes below belong to band index 2 of the main channel, the one main row in the table.
    // Another main row with a different band would not match them.
    if (channel == CH_MAIN)
        QCOMPARE(CFrameSpy::Hex([&] {
                     CPack p;
                     p.BuildEqBand(CH_MAIN, 2, d);
                     return p;
                 }()),
                 QByteArray("5A 5A 0F 04 12 02 D0 07 00 00 00 00 00 00 00 00 80 3F 51"));
}

// SetBand() is the display side of the panel and must neither store nor send. The frequency of 10
// lies below the minimum of 20, so that entry keeps 3000 while boost and Q of the same call are
// still shown.
void TestPtDlg::setBandShowsOnly() {
    m_dlg->SetBand(1, 10, -4.5f, 2.5f);
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(1, EQ_FREQUENCY))->text(), QString("3000"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(1, EQ_BOOST))->text(), QString("-4.5"));
    QCOMPARE(m_dlg->Item<CNumEdit>(CPtDlg::EditId(1, EQ_Q))->text(), QString("2.5"));
    // Valid bands are 0 to 4; both neighbours of that range have to be passed over without any
    // effect.
    m_dlg->SetBand(5, 100, 1.0f, 1.0f);
    m_dlg->SetBand(-1, 100, 1.0f, 1.0f);
    QCOMPARE(m_spy->Frames().size(), 0);
    QCOMPARE(m_spy->Mode().GetEqBand(CH_HIGH, 1).boost, 0.0f);
    QCOMPARE(Marker(1)->GetY(), 0.0);
}

void TestPtDlg::panelWorksWithoutTheGraph() {
    // Disconnects the graph alone. The edit must still be stored and sent, and the marker stays at
    // 0.0 because nothing reports the change to it any more.
    m_graph->SetSession(nullptr);
    TypeAndEnter(m_dlg->Item<CNumEdit>(CPtDlg::EditId(0, EQ_BOOST)), "3");
    QCOMPARE(m_spy->Mode().GetEqBand(CH_HIGH, 0).boost, 3.0f);
    QCOMPARE(Marker(0)->GetY(), 0.0);
    QCOMPARE(m_spy->Take(), QList<QByteArray>{EqBoost(CH_HIGH, 0, 3.0f)});
}

void TestPtDlg::enterAndEscapeCloseNothing() {
    QWidget* reset = m_dlg->GetDlgItem(CPtDlg::IDC_RESET1);
    reset->setFocus();
    // The keys go to the panel itself while a reset button has the focus. Neither the panel nor
    // its host may disappear.
    QTest::keyClick(m_dlg, Qt::Key_Escape);
    QTest::keyClick(m_dlg, Qt::Key_Return);
    QVERIFY(m_dlg->isVisible());
    QVERIFY(m_host->isVisible());
}

QTEST_MAIN(TestPtDlg)
#include "tst_ptdlg.moc"
