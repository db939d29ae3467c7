/*
 * Drives a live EQ graph window with synthetic mouse events and checks what a gesture does to the
 * markers, to the session's selected mode and to the frames pushed to a speaker. A test first
 * stores the mode values it needs, then calls MakeGraph, which must paint once before marker
 * pixels can be read. Signals from the link and the session fill m_frames and m_steps, so a test
 * can compare what was sent with what was stored. Expected frequencies and levels are worked out
 * from pixels by separate formulas here. After a test, cleanup also compares the recorded frames
 * with those the virtual speaker received.
 */
#include "data.h"
#include "eqwnd.h"
#include "modesession.h"
#include "pack.h"
#include "linkedspeaker.h"
#include "storemode.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QtTest>

#include "latestframes.h"

#include <cmath>
#include <vector>

namespace {

// Copies the bytes, so the result stays valid after the pack is gone. The frame builders below
// depend on that, because their pack is a local variable.
QByteArray Bytes(const CPack& p) {
    return QByteArray(reinterpret_cast<const char*>(p.Data()), p.Length());
}

// The band index is zero-based while the marker names start at 1: marker "3" is band 2.
QByteArray EqBandFrame(int ch, int band, unsigned freq, float boost, float q) {
    CPack p;
    p.BuildEqBand(ch, uint8_t(band), EqBand{freq, boost, q});
    return Bytes(p);
}

QByteArray CrossoverFrame(int ch, int which, int type, unsigned freq) {
    CPack p;
    p.BuildCrossover(ch, uint8_t(which), uint8_t(type), freq);
    return Bytes(p);
}

// Frequency and level of a pixel on the EQ graph's axes, worked out from the area directly.
unsigned FreqAt(const PlotRect& a, int px) {
    // The axis spans three decades from 20 Hz, and the result is cut to whole hertz, not rounded.
    // With a width of 900, a pixel 300 right of the edge gives 20 * 10^1 = 200 Hz.
    return unsigned(
        std::trunc(20.0 * std::pow(10.0, double(px - a.left) * 3.0 / double(a.Width()))));
}

// Rows count downwards, so the distance is taken from the bottom, where the level is -40 dB. With
// a height of 300, a row 200 above the bottom gives -40 + 200 * 60 / 300 = 0 dB.
double LevelAt(const PlotRect& a, int py) {
    return -40.0 + double(a.bottom - py) * 60.0 / double(a.Height());
}

// Thresholds instead of one exact colour let blended edge pixels of the line count too. White and
// the pale yellow fill both fail on green.
bool IsRed(QRgb c) {
    return qRed(c) > 180 && qGreen(c) < 110 && qBlue(c) < 110;
}

// The colour at a logical pixel of a grabbed picture, whatever the screen's scale.
QRgb At(const QImage& img, int x, int y) {
    // QImage::pixel takes device pixels. At a ratio of 2, logical (10, 20) is read at (20, 40).
    const qreal dpr = img.devicePixelRatio();
    return img.pixel(int(x * dpr), int(y * dpr));
}

} // namespace

class TestEqWnd : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs init before and cleanup after each test slot, so no mode value or recorded
    // frame carries over to the next test.
    void init();
    void cleanup();
    void setUpShowsModeWithoutSending();
    void dragBandThreeOfHighGraph();
    void dragBoostLimitedToTwentyDecibels();
    void draggingPastAnEdgePinsTheValue();
    void verticalDragKeepsTheFrequency();
    void crossoverMarkerMovesOnlySideways();
    void clickWithoutMovingChangesNothing();
    void pressOutsideMarkersStartsNoDrag();
    void doubleClickSetsBoostZero();
    void doubleClickOnCrossoverMarkerIsIgnored();
    void displaySettersAndMissingMarkers();
    void renderedCurvePassesThroughMarker();

private:
    void Press(QPoint p) { Send(QEvent::MouseButtonPress, p, Qt::LeftButton, Qt::LeftButton); }
    void Move(QPoint p) { Send(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton); }
    void Release(QPoint p) { Send(QEvent::MouseButtonRelease, p, Qt::LeftButton, Qt::NoButton); }
    // Follows Qt's own order for a double click: the second press arrives as MouseButtonDblClick
    // in place of a normal press. The first press and release therefore also run through the drag
    // code.
    void DoubleClick(QPoint p) {
        Press(p);
        Release(p);
        Send(QEvent::MouseButtonDblClick, p, Qt::LeftButton, Qt::LeftButton);
        Release(p);
    }
    // button is the one that caused the event, buttons are those still held after it. A move thus
    // has no causing button but the left one held, and a release has none held. sendEvent delivers
    // before it returns, so results can be checked on the next line and the event can live on the
    // stack.
    void Send(QEvent::Type type, QPoint p, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent ev(type, QPointF(p), m_wnd->mapToGlobal(QPointF(p)), button, buttons,
                       Qt::NoModifier);
        QApplication::sendEvent(m_wnd, &ev);
    }
    void MakeGraph(int channel);
    // The name must belong to a marker of the current graph, since the pointer from FindPoint is
    // used unchecked. "H" and "L", for example, are for the crossover markers.
    QPoint MarkerPixel(const QString& name) const {
        return m_wnd->GetPlot().FindPoint(name)->GetPixel();
    }
    // Taken from the last paint, so it means nothing until MakeGraph has grabbed the window.
    PlotRect Area() const { return m_wnd->GetPlot().GetLastPlotArea(); }

    // The selected mode as the session stored it after each step the graph handed it.
    const CData& Mode() const { return m_session->CurrentMode(); }
    EqBand Band(int channel, int band) const { return Mode().GetEqBand(channel, band); }
    // Changes the mode behind the graph's back. Tests rely on this leaving m_steps and m_frames
    // empty, so whatever turns up there later came from the gesture.
    template <typename F> void Store(F change) { StoreInSelectedMode(*m_session, change); }

    // Created without a parent in MakeGraph, so the fixture owns it and cleanup deletes it.
    CEqWnd* m_wnd = nullptr;
    // Frames in the order the link announced them. A frame may repeat a value: a drag's release
    // pushes one even when it changes nothing.
    std::vector<QByteArray> m_frames;
    std::vector<CData> m_steps; // the mode after every edit the graph made
    // The session keeps a pointer to this object's link, so the link has to outlive the session.
    // Declaring it first gives the right order on destruction as well.
    std::unique_ptr<CLinkedSpeaker> m_link;
    std::unique_ptr<CModeSession> m_session;
};

void TestEqWnd::init() {
    m_frames.clear();
    m_steps.clear();
    m_link = std::make_unique<CLinkedSpeaker>();
    m_session = std::make_unique<CModeSession>();
    m_session->SetLink(&m_link->Link());
    // The senders are new for each test and destroyed in cleanup, which drops these connections
    // with them. Otherwise one edit would be recorded several times in later tests.
    connect(&m_link->Link(), &CSpeakerLink::EditPushed, this,
            [this](const QByteArray& f) { m_frames.push_back(f); });
    connect(m_session.get(), &CModeSession::Edited, this,
            [this](int, const CData&, const CData& after) { m_steps.push_back(after); });
}

void TestEqWnd::cleanup() {
    // The frames the graph sent crossed the line to the virtual speaker, intact and in order, the
    // latest value of each parameter winning.
    QList<QByteArray> received = m_link->Received(0, int(m_frames.size()));
    // Upper-case hex separated by spaces, the text form in which the two lists are compared.
    QList<QByteArray> sent;
    for (const QByteArray& f : m_frames)
        sent.append(f.toHex(' ').toUpper());
    // Teardown runs against the direction of use: the window points to the session, and the
    // session to the link. Deleting is harmless if a test ended before it made a window, and the
    // reset to nullptr keeps the next cleanup from deleting twice.
    delete m_wnd;
    m_wnd = nullptr;
    m_session.reset();
    m_link.reset();
    // Judged only after teardown, because a failing QVERIFY2 returns at once and would skip
    // whatever followed it.
    const QString wrong = CheckLatestFrames(received, sent);
    QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
}

void TestEqWnd::MakeGraph(int channel) {
    m_wnd = new CEqWnd;
    QVERIFY(m_wnd->Create(nullptr, QRect(0, 0, 1000, 395), channel));
    m_wnd->SetUpChannelGraph();
    m_wnd->SetSession(m_session.get());
    QVERIFY(QTest::qWaitForWindowExposed(m_wnd));
    // A paint lays out the plot area that marker positions and hit tests use.
    m_wnd->grab();
    // Tests move by fixed pixel offsets, up to 120 sideways and 80 upwards, so the plot must be
    // large enough for them to be meaningful.
    QVERIFY(Area().Width() > 800 && Area().Height() > 250);
}

// Three values are stored before the window exists, and the markers must show them once the
// session is attached.
void TestEqWnd::setUpShowsModeWithoutSending() {
    Store([&](CData& m) { m.SetGain(CH_LOW, -4.5f); });
    Store([&](CData& m) { m.SetCrossover(CH_LOW, 0, XO_HP_BW24, 45); });
    Store([&](CData& m) { m.SetEqBand(CH_LOW, 3, 640, 3.5f, 2.0f); });
    MakeGraph(CH_LOW);
    const CEqPlot& plot = m_wnd->GetPlot();
    QCOMPARE(m_wnd->GetChannel(), int(CH_LOW));
    QCOMPARE(plot.PointCount(), 7);
    QCOMPARE(plot.GetChannelGain(), -4.5);
    // Crossover markers have no level of their own: both sit at the channel gain.
    QCOMPARE(plot.FindPoint("H")->GetY(), -4.5);
    QCOMPARE(plot.FindPoint("L")->GetY(), -4.5);
    QCOMPARE(plot.FindPoint("H")->GetX(), 45.0);
    QCOMPARE(plot.FindPoint("H")->GetFilterType(), int(XO_HP_BW24));
    QCOMPARE(plot.GetPoint(3)->GetX(), 640.0);
    QCOMPARE(plot.GetPoint(3)->GetY(), 3.5);
    QCOMPARE(plot.GetPoint(3)->GetQ(), 2.0);
    // Showing a mode must not count as editing it, or opening a graph would send to the speaker.
    QVERIFY(m_frames.empty());
    QVERIFY(m_steps.empty());
}

void TestEqWnd::dragBandThreeOfHighGraph() {
    MakeGraph(CH_HIGH);
    const QPoint start = MarkerPixel("3");
    const PlotRect a = Area();
    const QPoint mid(start.x() - 40, start.y() - 20);
    // Three tenths down from the top is about 20 - 18 = +2 dB, well inside the boost range, so no
    // limit disturbs the comparison.
    const QPoint end(start.x() - 120, a.top + (a.Height() * 3) / 10);

    Press(start);
    QVERIFY(m_wnd->IsDragging());
    QCOMPARE(m_wnd->GetDragPoint()->GetName(), QString("3"));
    Move(mid);
    Move(end);
    Release(end);
    QVERIFY(!m_wnd->IsDragging());

    const unsigned freq = FreqAt(a, end.x());
    const float boost = float(LevelAt(a, end.y()));
    QVERIFY(boost > 0.0f && boost < 20.0f);
    const EqBand b = Mode().GetEqBand(CH_HIGH, 2);
    QCOMPARE(b.freq, freq);
    QCOMPARE(b.boost, boost);
    QCOMPARE(b.q, 1.0f);
    // The other bands and channels are untouched.
    QCOMPARE(Mode().GetEqBand(CH_HIGH, 1).freq, 3000u);
    QCOMPARE(Mode().GetEqBand(CH_MAIN, 2).freq, 2000u);

    // The speaker gets every step: two moves and the release; the release, where the last move
    // ended, changes no value.
    QCOMPARE(int(m_steps.size()), 2);
    const EqBand last = m_steps.back().GetEqBand(CH_HIGH, 2);
    QCOMPARE(last.freq, freq);
    QCOMPARE(last.boost, boost);
    QCOMPARE(last.q, 1.0f);
    // The first step must hold the intermediate position, which shows that moves are stored as
    // they happen and not just at the release.
    QCOMPARE(m_steps[0].GetEqBand(CH_HIGH, 2).freq, FreqAt(a, mid.x()));
    QCOMPARE(int(m_frames.size()), 3);
    QCOMPARE(m_frames.back(), EqBandFrame(CH_HIGH, 2, freq, boost, 1.0f));
    // Byte 3 is 0x04 for a band frame and 0x08 for a crossover frame. Byte 4 differs by channel,
    // 0x10 here and 0x11 for the low channel, and byte 5 is the zero-based band.
    QCOMPARE(uint8_t(m_frames.back()[3]), uint8_t(0x04));
    QCOMPARE(uint8_t(m_frames.back()[4]), uint8_t(0x10));
    QCOMPARE(uint8_t(m_frames.back()[5]), uint8_t(2));

    // The marker now sits where the pointer was released.
    QCOMPARE(MarkerPixel("3"), end);
}

void TestEqWnd::dragBoostLimitedToTwentyDecibels() {
    MakeGraph(CH_HIGH);
    const QPoint start = MarkerPixel("2");
    const PlotRect a = Area();
    // Top row of the area is +20 dB; the bottom rows are near -40 dB.
    const QPoint top(start.x(), a.top);
    // Three rows above the bottom is about -39.4 dB at a height of 300, far below the -20 dB
    // limit. The ten pixels sideways make the frequency change as well.
    const QPoint low(start.x() + 10, a.bottom - 3);
    Press(start);
    Move(top);
    QCOMPARE(Mode().GetEqBand(CH_HIGH, 1).boost, 20.0f);
    // Straight up: the frequency stays exactly what it was.
    QCOMPARE(m_frames.back(), EqBandFrame(CH_HIGH, 1, 3000, 20.0f, 1.0f));
    Move(low);
    Release(low);
    QCOMPARE(Mode().GetEqBand(CH_HIGH, 1).boost, -20.0f);
    QCOMPARE(m_steps.back().GetEqBand(CH_HIGH, 1).boost, -20.0f);
    QCOMPARE(m_frames.back(), EqBandFrame(CH_HIGH, 1, FreqAt(a, low.x()), -20.0f, 1.0f));
    // The marker stays at -20 dB instead of following the pointer down.
    QCOMPARE(m_wnd->GetPlot().GetPoint(1)->GetY(), -20.0);
}

void TestEqWnd::draggingPastAnEdgePinsTheValue() {
    // Past an edge the drag goes on and the value stays at that end of its range.
    MakeGraph(CH_HIGH);
    const QPoint start = MarkerPixel("4");
    const PlotRect a = Area();
    const QPoint inside(start.x() - 30, start.y() - 30);
    Press(start);
    Move(inside);
    QCOMPARE(Mode().GetEqBand(CH_HIGH, 3).freq, FreqAt(a, inside.x()));
    Move(QPoint(a.right + 50, a.top - 40));
    QVERIFY(m_wnd->IsDragging());
    EqBand b = Mode().GetEqBand(CH_HIGH, 3);
    QCOMPARE(b.freq, 20000u);
    QCOMPARE(b.boost, 20.0f);
    // The axis goes down to -40 dB, but a band's boost stops at -20 dB, so the two directions end
    // at different distances from the axis.
    Move(QPoint(a.left - 50, a.bottom + 40));
    b = Mode().GetEqBand(CH_HIGH, 3);
    QCOMPARE(b.freq, 20u);
    QCOMPARE(b.boost, -20.0f);
    // Back inside, the value must match the pointer again at once. An overshoot that was added up
    // during the drag would show here as an offset.
    const QPoint back(start.x() - 60, start.y() + 15);
    Move(back);
    Release(back);
    QVERIFY(!m_wnd->IsDragging());
    b = Mode().GetEqBand(CH_HIGH, 3);
    QCOMPARE(b.freq, FreqAt(a, back.x()));
    QCOMPARE(b.boost, float(LevelAt(a, back.y())));
    QCOMPARE(m_steps.back().GetEqBand(CH_HIGH, 3).freq, b.freq);
}

void TestEqWnd::verticalDragKeepsTheFrequency() {
    // One pixel is a step of about 0.8 percent, some 71 Hz here at a width of 900. A frequency
    // recomputed from the marker's pixel would hardly give 9231 again, so the exact match proves
    // that it was kept.
    Store([&](CData& m) { m.SetEqBand(CH_HIGH, 4, 9231, 0.0f, 1.0f); });
    MakeGraph(CH_HIGH);
    const QPoint start = MarkerPixel("5");
    Press(start);
    Move(QPoint(start.x(), start.y() - 40));
    Release(QPoint(start.x(), start.y() - 40));
    const EqBand b = Mode().GetEqBand(CH_HIGH, 4);
    QCOMPARE(b.freq, 9231u);
    QVERIFY(b.boost > 1.0f);
    // Sideways only: the boost stays.
    const float boost = b.boost;
    // Read again because the first drag moved the marker, and the old pixel may no longer hit it.
    const QPoint now = MarkerPixel("5");
    Press(now);
    Move(QPoint(now.x() - 50, now.y()));
    Release(QPoint(now.x() - 50, now.y()));
    QCOMPARE(Mode().GetEqBand(CH_HIGH, 4).boost, boost);
    QVERIFY(Mode().GetEqBand(CH_HIGH, 4).freq < 9231u);
}

void TestEqWnd::crossoverMarkerMovesOnlySideways() {
    Store([&](CData& m) { m.SetGain(CH_HIGH, -6.0f); });
    MakeGraph(CH_HIGH);
    const QPoint start = MarkerPixel("H");
    const PlotRect a = Area();
    // The 80 pixels upwards are there to be ignored: the marker must stay in its row, at the gain
    // of -6 dB.
    const QPoint end(start.x() + 60, start.y() - 80);
    Press(start);
    QCOMPARE(m_wnd->GetDragPoint()->GetName(), QString("H"));
    Move(end);
    Release(end);

    const CEqPoint* h = m_wnd->GetPlot().FindPoint("H");
    QCOMPARE(h->GetY(), -6.0);
    QCOMPARE(h->GetPixel().y(), start.y());
    QCOMPARE(h->GetPixel().x(), end.x());
    const unsigned freq = FreqAt(a, end.x());
    const CrossoverFilter f = Mode().GetCrossover(CH_HIGH, 0);
    QCOMPARE(f.freq, freq);
    QCOMPARE(f.type, int32_t(XO_HP_BW48));
    // The other crossover of the channel keeps its frequency.
    QCOMPARE(Mode().GetCrossover(CH_HIGH, 1).freq, 20000u);
    // One move and the release on the same spot: one change, two frames.
    QCOMPARE(m_steps.size(), size_t(1));
    QCOMPARE(m_frames.size(), size_t(2));
    QCOMPARE(m_steps.back().GetCrossover(CH_HIGH, 0).type, int32_t(XO_HP_BW48));
    QCOMPARE(m_steps.back().GetCrossover(CH_HIGH, 0).freq, freq);
    QCOMPARE(m_frames.back(), CrossoverFrame(CH_HIGH, 0, XO_HP_BW48, freq));
    QCOMPARE(uint8_t(m_frames.back()[3]), uint8_t(0x08));
}

void TestEqWnd::clickWithoutMovingChangesNothing() {
    // A click, even off the marker's centre and with a little jitter, changes nothing.
    Store([&](CData& m) { m.SetEqBand(CH_LOW, 0, 83, 2.0f, 1.0f); });
    MakeGraph(CH_LOW);
    const QPoint c = MarkerPixel("1");
    // Off centre but still on the marker. If the marker jumped to the pointer, both frequency and
    // boost would change.
    const QPoint p(c.x() + 4, c.y() - 3);
    Press(p);
    Move(QPoint(p.x() + 1, p.y()));
    Release(QPoint(p.x() + 1, p.y()));
    const EqBand b = Mode().GetEqBand(CH_LOW, 0);
    QCOMPARE(b.freq, 83u);
    QCOMPARE(b.boost, 2.0f);
    QVERIFY(m_frames.empty());
    QVERIFY(m_steps.empty());
    QCOMPARE(MarkerPixel("1"), c);
    // Grabbed off centre, the marker moves by what the pointer moves.
    Press(p);
    Move(QPoint(p.x() + 30, p.y() - 20));
    Release(QPoint(p.x() + 30, p.y() - 20));
    QCOMPARE(MarkerPixel("1"), QPoint(c.x() + 30, c.y() - 20));
}

void TestEqWnd::pressOutsideMarkersStartsNoDrag() {
    MakeGraph(CH_MAIN);
    const PlotRect a = Area();
    const QPoint empty(a.left + 5, a.top + 5);
    QVERIFY(m_wnd->GetPlot().HitTest(empty.x(), empty.y()) == nullptr);
    Press(empty);
    QVERIFY(!m_wnd->IsDragging());
    // Passing over a marker with the button held must not pick it up; only the press decides
    // whether a drag starts.
    Move(MarkerPixel("3"));
    Release(MarkerPixel("3"));
    QVERIFY(m_frames.empty());
    QVERIFY(m_steps.empty());
    QCOMPARE(Mode().GetEqBand(CH_MAIN, 2).freq, 2000u);
    QCOMPARE(m_wnd->GetPlot().GetPoint(2)->GetX(), 2000.0);
}

void TestEqWnd::doubleClickSetsBoostZero() {
    Store([&](CData& m) { m.SetEqBand(CH_LOW, 2, 300, 8.0f, 2.5f); });
    MakeGraph(CH_LOW);
    const QPoint c = MarkerPixel("3");
    const PlotRect a = Area();
    // Slightly off centre, so a frequency taken from the pointer would differ from 300 Hz.
    DoubleClick(QPoint(c.x() + 3, c.y() + 2));
    QVERIFY(!m_wnd->IsDragging());
    // The boost goes to 0 dB; frequency and Q stay exactly as they were.
    const unsigned freq = 300;
    Q_UNUSED(a);
    const EqBand b = Mode().GetEqBand(CH_LOW, 2);
    QCOMPARE(b.freq, freq);
    QCOMPARE(b.boost, 0.0f);
    QCOMPARE(b.q, 2.5f);
    QCOMPARE(m_wnd->GetPlot().GetPoint(2)->GetY(), 0.0);
    // One step and one frame for the whole gesture: the first click and the last release add
    // nothing.
    QCOMPARE(m_steps.size(), size_t(1));
    QCOMPARE(m_frames.size(), size_t(1));
    QCOMPARE(m_frames.back(), EqBandFrame(CH_LOW, 2, freq, 0.0f, 2.5f));
    QCOMPARE(uint8_t(m_frames.back()[4]), uint8_t(0x11));
}

void TestEqWnd::doubleClickOnCrossoverMarkerIsIgnored() {
    MakeGraph(CH_LOW);
    const QPoint c = MarkerPixel("L");
    Send(QEvent::MouseButtonDblClick, c, Qt::LeftButton, Qt::LeftButton);
    Release(c);
    QVERIFY(m_frames.empty());
    QVERIFY(m_steps.empty());
}

void TestEqWnd::displaySettersAndMissingMarkers() {
    MakeGraph(CH_MAIN);
    // The setters change the display alone, so the session still has 10000 Hz for this band at the
    // end of the test.
    m_wnd->SetEqPoint(4, 9000, -3.0f, 0.7f);
    const CEqPoint* p = m_wnd->GetPlot().GetPoint(4);
    QCOMPARE(p->GetX(), 9000.0);
    QCOMPARE(p->GetY(), -3.0);
    // The float 0.7f widens to about 0.69999999, which differs from the double 0.7 by more than
    // QCOMPARE tolerates.
    QCOMPARE(p->GetQ(), double(0.7f));
    m_wnd->SetEqPoint(5, 100, 1, 1); // no sixth marker on Main
    m_wnd->SetEqPoint(-1, 100, 1, 1);
    m_wnd->SetEqPoint(12, 100, 1, 1);
    m_wnd->SetCrossover(0, XO_HP_BW12, 500); // no "H" on Main
    // An index without a crossover is ignored, like the band indexes above.
    m_wnd->SetCrossover(3, XO_HP_BW12, 500);
    m_wnd->SetChannelGain(-2.0);
    QCOMPARE(m_wnd->GetPlot().PointCount(), 5);
    QCOMPARE(m_wnd->GetPlot().GetChannelGain(), -2.0);
    QVERIFY(m_frames.empty());
    QVERIFY(m_steps.empty());
    QCOMPARE(Mode().GetEqBand(CH_MAIN, 4).freq, 10000u);
}

void TestEqWnd::renderedCurvePassesThroughMarker() {
    Store([&](CData& m) { m.SetEqBand(CH_HIGH, 2, 6000, 12.0f, 1.0f); });
    Store([&](CData& m) { m.SetEqBand(CH_HIGH, 4, 15000, -8.0f, 4.0f); });
    Store([&](CData& m) { m.SetGain(CH_HIGH, -3.0f); });
    MakeGraph(CH_HIGH);
    const QImage shown = m_wnd->grab().toImage();
    const QString dir = QDir::tempPath();
    const QString scale = shown.devicePixelRatio() > 1.0 ? QStringLiteral("_2x") : QString();
    shown.save(dir + "/eqwnd_high" + scale + ".png");

    // Marker "3" is drawn in its yellow at its centre.
    const QPoint c = MarkerPixel("3");
    const QRgb centre = At(shown, c.x() - 7, c.y());
    QCOMPARE(qRed(centre), 250);
    QCOMPARE(qBlue(centre), 0);

    // Without the markers the curve's red shows in the marker's column at the marker's row.
    for (int i = 0; i < m_wnd->GetPlot().PointCount(); ++i)
        m_wnd->GetPlot().GetPoint(i)->SetVisible(0);
    // A new grab repaints the window, this time without the markers that would cover the curve.
    const QImage bare = m_wnd->grab().toImage();
    bare.save(dir + "/eqwnd_high_bare" + scale + ".png");
    // Scanning from the top finds the upper edge of the line; -1 means no red was found.
    int topRed = -1;
    for (int y = Area().top; y < Area().bottom; ++y) {
        if (IsRed(At(bare, c.x(), y))) {
            topRed = y;
            break;
        }
    }
    QVERIFY2(topRed >= 0, "no red in the marker's column");
    // The level there is the gain plus every marker's term (tested against worked values on
    // their own); the marker itself sits at the band's 12 dB.
    const PlotRect a = Area();
    // Not cut to whole hertz as in FreqAt, since the curve is evaluated at the column's exact
    // frequency.
    const double f = 20.0 * std::pow(10.0, double(c.x() - a.left) * 3.0 / a.Width());
    double level = -3.0;
    for (int i = 0; i < m_wnd->GetPlot().PointCount(); ++i) {
        const CEqPoint* pt = m_wnd->GetPlot().GetPoint(i);
        level += ResponseTerm(
            ResponseFilter{pt->GetFilterType(), pt->GetX(), pt->GetY(), pt->GetQ()}, f);
    }
    // Gain and band alone give -3 + 12 = 9 dB, and the other terms pull the sum slightly below
    // that.
    QVERIFY(level > 8.0 && level < 9.0);
    // At 8.5 dB and a height of 300 this is 48.5 * 300 / 60 = 242.5, cut to 242 rows above the
    // bottom. The comparison allows one row either way.
    const int peakRow = a.bottom - int((level + 40.0) * a.Height() / 60.0);
    QVERIFY2(std::abs(topRed - peakRow) <= 1,
             qPrintable(QString("%1 vs %2").arg(topRed).arg(peakRow)));
    // Pale yellow below the curve, white above it.
    int fill = 0;
    // Starts three rows down to get past the thickness of the line. Other colours may occur in the
    // column, so the fill has to make up just over half of it, but white may not appear at all.
    for (int y = topRed + 3; y < a.bottom - 1; ++y) {
        QVERIFY(At(bare, c.x(), y) != qRgb(255, 255, 255));
        fill += At(bare, c.x(), y) == qRgb(240, 240, 160);
    }
    QVERIFY(fill > (a.bottom - topRed) / 2);
    QCOMPARE(At(bare, c.x() + 3, a.top + 2), qRgb(255, 255, 255));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class.
QTEST_MAIN(TestEqWnd)
#include "tst_eqwnd.moc"
