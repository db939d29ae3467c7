/*
 * Checks the plot classes from layout to pixels: how much room axes, titles and margins take, how
 * data maps to pixels and back, how series get ids and colours, and how equaliser markers are
 * placed and found. Layout tests hand the plot a fixed text measure, set it up, then compare the
 * resulting rectangles with sizes worked out by hand. Drawing tests render into an in-memory image
 * and sample single pixels. The measure is passed by address, so it is declared ahead of the plot
 * and destroyed after it. Marker tests lay out the plot area first, because marker pixels depend
 * on it.
 */
#include "axis.h"
#include "data.h"
#include "eqplot.h"
#include "textmeasure.h"
#include "xyplot.h"

#include <QImage>
#include <QPainter>
#include <QtTest>

namespace {

// Fixed metrics: every character is half the font height wide, a line is the font height tall.
class FixedMeasure : public CTextMeasure {
public:
    QSize TextSize(const GraphFont& font, int height, const QString& text) const override {
        // A positive height wins over the font's own, which is how shrunken sizes get measured
        // while fonts are being fitted.
        const int h = height > 0 ? height : font.height;
        // Multiplying before halving matters for odd heights: 3 characters at height 7 give 21 / 2
        // = 10, whereas 3 · (7 / 2) would give 9.
        return QSize(int(text.size()) * h / 2, h);
    }
};

} // namespace

// Stands outside the unnamed namespace, beside PlotRect, so that QCOMPARE finds it by
// argument-dependent lookup and can print both rectangles on a mismatch. QTest::toString allocates
// the text, and QCOMPARE releases it.
char* toString(const PlotRect& r) {
    return QTest::toString(
        QString("PlotRect(%1, %2, %3, %4)").arg(r.left).arg(r.top).arg(r.right).arg(r.bottom));
}

namespace {

QImage Render(CPlot& plot, int w, int h) {
    // RGB32 carries no alpha, so pixel() returns opaque values that compare directly with qRgb().
    QImage img(w, h, QImage::Format_RGB32);
    // The black start value makes a pixel the plot left unpainted differ from a white or coloured
    // background.
    img.fill(Qt::black);
    QPainter p(&img);
    plot.Draw(p, PlotRect{0, 0, w, h});
    return img;
}

// Thresholds instead of an exact match: a pixel still counts as red when its colour is slightly
// off the pure (255, 0, 0) of the first series.
bool IsRed(QRgb c) {
    return qRed(c) > 200 && qGreen(c) < 90 && qBlue(c) < 90;
}

std::vector<DataPoint> Line(std::initializer_list<DataPoint> pts) {
    return pts;
}

} // namespace

// Qt Test runs the private slots in this order. A slot ending in _data fills the table for the
// slot of the same name, which then runs once per row.
class TestPlot : public QObject {
    Q_OBJECT
private slots:
    void eqAxesPlotArea();
    void hiddenAxisTakesNoRoom();
    void titleAndMarginsInset();
    void noVisibleAxisUsesMinMargin();
    void squareAreaKeepsBottomLeft();
    void tickRoomCountsOutsideTicks_data();
    void tickRoomCountsOutsideTicks();
    void dataPixelConversions();
    void getAxisCreatesOncePerLocation();
    void addDataSetIds();
    void drawPropertiesByPosition();
    void paletteWordsHaveRedInLowByte();
    void onlyBackgroundWithoutDataSets();
    void seriesBeyondRangeDrawnAlongEdge();
    void fillUnderCurveAndGridOverIt();
    void tickFontShrinksToFit();
    void eqPlotMarkersPerChannel_data();
    void eqPlotMarkersPerChannel();
    void eqPlotSetUpIsRepeatable();
    void addPointLimitsAndNames();
    void hitTestLowerSlotWins();
    void hitRectEdges();
    void curveRebuiltOnEveryDraw();
};

void TestPlot::eqAxesPlotArea() {
    // dB axis: title 18 high, widest label "-40" 24 wide, ticks 13 long (room for a marker on
    // the edge) -> 55; overhang 8 at both ends.
    // Hz axis: title 18 + labels 16 + ticks 13 -> 47 high; overhang "20" 8 left, "20k" 12 right.
    FixedMeasure m;
    CEqPlot plot;
    plot.SetTextMeasure(&m);
    plot.SetUpForChannel(CH_HIGH);
    QCOMPARE(plot.FindAxis(AXIS_LEFT)->GetExtent(m), QSize(55, 34));
    QCOMPARE(plot.FindAxis(AXIS_BOTTOM)->GetExtent(m), QSize(42, 47));
    const AxisOverhang oy = plot.FindAxis(AXIS_LEFT)->GetOverhang(m);
    const AxisOverhang ox = plot.FindAxis(AXIS_BOTTOM)->GetOverhang(m);
    QCOMPARE(oy.first, 8);
    QCOMPARE(oy.last, 8);
    QCOMPARE(ox.first, 8);
    QCOMPARE(ox.last, 12);
    // Left 63 = 55 + 8 for the first Hz label's overhang; top 8 is the dB overhang; bottom 345 =
    // 400 − 47 − 8. The 18 px at the right are the 12 px overhang of "20k" and 6 px more.
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 1000, 400}), (PlotRect{63, 8, 982, 345}));
    // The same size moved by (20, 30) must give the same area moved by (20, 30), so nothing may
    // assume an origin at 0, 0.
    QCOMPARE(plot.GetPlotArea(PlotRect{20, 30, 1020, 430}), (PlotRect{83, 38, 1002, 375}));
}

void TestPlot::hiddenAxisTakesNoRoom() {
    FixedMeasure m;
    CEqPlot plot;
    plot.SetTextMeasure(&m);
    plot.SetUpForChannel(CH_MAIN);
    // A hidden dB axis gives up its 55 px and also its overhang, so the top becomes 0 and the
    // bottom 400 − 47 = 353. The left keeps 8 px, which belong to the Hz label "20".
    plot.FindAxis(AXIS_LEFT)->SetVisible(0);
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 1000, 400}), (PlotRect{8, 0, 982, 353}));
    plot.FindAxis(AXIS_LEFT)->SetVisible(1);
    // Dropping the labels takes their 24 px from the 55, leaving 31, and 31 + 8 of Hz overhang =
    // 39.
    plot.FindAxis(AXIS_LEFT)->ShowTickLabels(0);
    // Title and ticks only, no overhang.
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 1000, 400}), (PlotRect{39, 0, 982, 353}));
}

void TestPlot::titleAndMarginsInset() {
    FixedMeasure m;
    CEqPlot plot;
    plot.SetTextMeasure(&m);
    plot.SetUpForChannel(CH_MAIN);
    plot.SetTitle(QStringLiteral("EQ"));
    plot.ShowTitle(1);
    // The order is left, top, right, bottom. Left 63 + 3 = 66, top 8 + 4 + 30 for the title = 42,
    // right 1000 − 12 − 5 = 983, bottom 345 − 6 = 339.
    plot.SetMargins(3, 4, 5, 6);
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 1000, 400}), (PlotRect{66, 42, 983, 339}));
    // The title sits right above the area, one title height tall.
    QCOMPARE(plot.GetTitleRect(PlotRect{66, 42, 983, 339}), (PlotRect{66, 12, 983, 42}));
}

void TestPlot::noVisibleAxisUsesMinMargin() {
    FixedMeasure m;
    CPlot plot;
    plot.SetTextMeasure(&m);
    plot.ShowTitle(0);
    plot.FindAxis(AXIS_LEFT)->SetVisible(0);
    plot.FindAxis(AXIS_BOTTOM)->SetVisible(0);
    plot.SetMinMargin(7);
    // The minimum is a floor for each side and is not added: left stays 10, not 17, while the 0
    // and the 2 are both raised to 7, giving top 7, right 193 and bottom 93.
    plot.SetMargins(10, 0, 0, 2);
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 200, 100}), (PlotRect{10, 7, 193, 93}));
}

void TestPlot::squareAreaKeepsBottomLeft() {
    FixedMeasure m;
    CPlot plot;
    plot.SetTextMeasure(&m);
    plot.FindAxis(AXIS_LEFT)->SetVisible(0);
    plot.FindAxis(AXIS_BOTTOM)->SetVisible(0);
    // The shorter side sets the size. A wide area loses its right part, while a tall one has its
    // top moved down from 0 to 200, so the corner where both axes start stays put.
    plot.SetSquareArea(1);
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 300, 100}), (PlotRect{0, 0, 100, 100}));
    QCOMPARE(plot.GetPlotArea(PlotRect{0, 0, 100, 300}), (PlotRect{0, 200, 100, 300}));
}

// Room is what the ticks need outside the plot area, so ticks drawn inward must cost nothing. The
// modes are 1 for outside, 2 for inside and 3 for centred.
void TestPlot::tickRoomCountsOutsideTicks_data() {
    QTest::addColumn<int>("majorMode");
    QTest::addColumn<int>("minorMode");
    QTest::addColumn<bool>("major");
    QTest::addColumn<bool>("minor");
    QTest::addColumn<int>("room");
    // The modes say outside, yet the room is 0: the show flags count before the modes do.
    QTest::newRow("none shown") << 1 << 1 << false << false << 0;
    QTest::newRow("outside") << 1 << 1 << true << true << 10;
    QTest::newRow("centred") << 3 << 3 << true << false << 5;
    // The major ticks point inward and ask for nothing, so the 5 px here come from the minor ticks
    // alone.
    QTest::newRow("inside major, outside minor") << 2 << 1 << true << true << 5;
    QTest::newRow("inside both") << 2 << 2 << true << true << 0;
}

void TestPlot::tickRoomCountsOutsideTicks() {
    QFETCH(int, majorMode);
    QFETCH(int, minorMode);
    QFETCH(bool, major);
    QFETCH(bool, minor);
    QFETCH(int, room);
    FixedMeasure m;
    CAxis a(nullptr, AXIS_LEFT);
    // Steps of 10 from −40 to 20 make "-40" the widest label: 3 characters at height 16 are 24 px,
    // the constant part of the width compared below.
    a.SetRange(-40, 20);
    a.SetTickCount(6);
    a.SetMajorTickMode(majorMode);
    a.SetMinorTickMode(minorMode);
    a.ShowMajorTicks(major);
    a.ShowMinorTicks(minor);
    QCOMPARE(a.TickRoom(), room);
    QCOMPARE(a.GetExtent(m).width(), 24 + room);
}

void TestPlot::dataPixelConversions() {
    CEqPlot plot;
    plot.SetUpForChannel(CH_MAIN);
    const PlotRect area{100, 50, 800, 350}; // W 700, H 300
    // x: 700 · log10(1000 / 20) / 3 = 396.4, cut to 396. y: 46 of 60 dB over 300 rows = 230,
    // counted up from the bottom edge because pixel rows grow downwards.
    QCOMPARE(plot.DataToPixel(area, DataPoint{1000.0, 6.0}), QPoint(100 + 396, 350 - 230));
    QCOMPARE(plot.DataToPixel(area, DataPoint{20.0, -40.0}), QPoint(100, 350));
    QCOMPARE(plot.DataToPixel(area, DataPoint{20000.0, 20.0}), QPoint(800, 50));
    // Outside the ranges: one pixel left of or below the area.
    QCOMPARE(plot.DataToPixel(area, DataPoint{10.0, -50.0}), QPoint(99, 351));
    // Values above the maximum land at the same spot as values below the minimum, not beyond the
    // right or top edge.
    QCOMPARE(plot.DataToPixel(area, DataPoint{30000.0, 30.0}), QPoint(99, 351));

    // Half the width is half of three decades: 20 · 10^1.5 = 632.4555. Row 200 is 150 of 300 rows
    // up, so −40 + 30 = −10.
    const DataPoint d = plot.PixelToData(area, QPoint(450, 200));
    QVERIFY(std::fabs(d.x - 632.4555) < 1e-3);
    QCOMPARE(d.y, -10.0);
    // The out-of-range pixel converts back to both minimums, so a value beyond the maximum does
    // not survive a round trip.
    const DataPoint left = plot.PixelToData(area, QPoint(99, 351));
    QCOMPARE(left.x, 20.0);
    QCOMPARE(left.y, -40.0);
}

void TestPlot::getAxisCreatesOncePerLocation() {
    CPlot plot;
    // A new plot already owns its left and bottom axes, so asking for the left one must hand back
    // the same object and leave the count at 2.
    QCOMPARE(plot.AxisCount(), 2);
    QVERIFY(plot.GetAxis(AXIS_LEFT) == plot.FindAxis(AXIS_LEFT));
    QCOMPARE(plot.AxisCount(), 2);
    // Walks every valid location, 0 to 7. The two existing axes are reused and six are created,
    // which makes 8.
    for (int loc = 0; loc < 8; ++loc)
        QVERIFY(plot.GetAxis(loc));
    QCOMPARE(plot.AxisCount(), 8);
    // All eight taken: every location still answers with its axis.
    QVERIFY(plot.GetAxis(AXIS_BOTTOM) == plot.FindAxis(AXIS_BOTTOM));
    QCOMPARE(plot.GetAxis(AXIS_TOP)->GetLocation(), int(AXIS_TOP));
    // Locations outside 0..7 give null and create nothing; the count checked afterwards is still
    // 8.
    QVERIFY(plot.GetAxis(8) == nullptr);
    QVERIFY(plot.GetAxis(-1) == nullptr);
    QCOMPARE(plot.AxisCount(), 8);
}

void TestPlot::addDataSetIds() {
    CXYPlot plot;
    // An empty series is refused with -1 and uses up no id: the next one gets 0.
    QCOMPARE(plot.AddDataSet(std::vector<DataPoint>()), -1);
    QCOMPARE(plot.AddDataSet(Line({{1, 1}})), 0);
    QCOMPARE(plot.AddDataSet(Line({{1, 1}, {2, 2}})), 1);
    QCOMPARE(plot.DataSetCount(), 2);
    QCOMPARE(plot.GetData(1)->Size(), 2);
    QCOMPARE(plot.GetData(0)->GetName(), QString("Untitled"));
    QVERIFY(plot.GetData(2) == nullptr);
    // Removal goes by id, not by position. Once id 0 is gone, id 1 moves to position 0, yet a
    // second RemoveDataSet(0) finds nothing and returns 0.
    QCOMPARE(plot.RemoveDataSet(7), 0);
    QCOMPARE(plot.RemoveDataSet(0), 1);
    QCOMPARE(plot.RemoveDataSet(0), 0);
    QCOMPARE(plot.DataSetCount(), 1);
    plot.RemoveAllDataSets();
    QCOMPARE(plot.DataSetCount(), 0);
    // Ids keep counting after everything is removed, so an old id cannot come to mean a newer
    // series.
    QCOMPARE(plot.AddDataSet(Line({{3, 3}})), 2);
    plot.RemoveAllDataSets();
    QCOMPARE(plot.AddDataSet(Line({{3, 3}})), 3);

    // With keeping switched off, adding a series replaces those present: one is left, at position
    // 0, with the next id 4.
    plot.SetKeepDataSets(0);
    QCOMPARE(plot.AddDataSet(Line({{4, 4}})), 4);
    QCOMPARE(plot.DataSetCount(), 1);
    QCOMPARE(plot.GetDataSet(0)->m_id, 4);
    // The points are copied.
    std::vector<DataPoint> pts = {{5, 5}};
    plot.AddDataSet(pts);
    // Changing the caller's vector afterwards must leave the stored point at 5.
    pts[0].x = 9;
    QCOMPARE(plot.GetData(0)->At(0).x, 5.0);
}

void TestPlot::drawPropertiesByPosition() {
    CXYPlot plot;
    for (int i = 0; i < 50; ++i)
        plot.AddDataSet(Line({{1, 1}}));
    // With its automatic colour off, a series uses its own m_color, here in place of the palette's
    // blue for position 1.
    plot.GetDataSet(1)->m_autoColor = 0;
    plot.GetDataSet(1)->m_color = ColorRgb(1, 2, 3);
    // A width of 0 is raised to 1 in m_drawWidth.
    plot.GetDataSet(2)->m_lineWidth = 0;
    // An automatic style follows the position in the order of Qt's pen styles starting at
    // SolidLine: position 3 gives DashDotLine and position 4 DashDotDotLine.
    plot.GetDataSet(3)->m_autoStyle = 1;
    // Works the settings of each series into its m_draw fields. It has to be called again after a
    // setting changes, as is done for series 4 below.
    plot.AssignDrawProperties();
    const XYDataSet& s0 = *plot.GetDataSet(0);
    QCOMPARE(s0.m_drawColor, ColorRgb(255, 0, 0));
    QCOMPARE(s0.m_drawWidth, 2);
    QCOMPARE(s0.m_drawStyle, Qt::SolidLine);
    QCOMPARE(s0.m_fill, 1);
    QCOMPARE(s0.m_fillColor, ColorRgb(240, 240, 160));
    QCOMPARE(plot.GetDataSet(1)->m_drawColor, ColorRgb(1, 2, 3));
    QCOMPARE(plot.GetDataSet(2)->m_drawColor, ColorRgb(64, 128, 128));
    QCOMPARE(plot.GetDataSet(2)->m_drawWidth, 1);
    QCOMPARE(plot.GetDataSet(3)->m_drawStyle, Qt::DashDotLine);
    plot.GetDataSet(4)->m_autoStyle = 1;
    plot.AssignDrawProperties();
    QCOMPARE(plot.GetDataSet(4)->m_drawStyle, Qt::DashDotDotLine);
    QCOMPARE(plot.GetDataSet(47)->m_drawColor, ColorRgb(255, 255, 255));
    // The palette has 48 entries and wraps: 48 takes entry 0 again and 49 takes entry 1.
    QCOMPARE(plot.GetDataSet(48)->m_drawColor, ColorRgb(255, 0, 0));
    QCOMPARE(plot.GetDataSet(49)->m_drawColor, ColorRgb(0, 0, 255));

    // The plot-wide switch overrides the series' own: series 0 still has its automatic colour on
    // but now falls back to black.
    plot.SetAutoColors(0);
    plot.AssignDrawProperties();
    QCOMPARE(plot.GetDataSet(0)->m_drawColor, COLOR_BLACK);
}

void TestPlot::paletteWordsHaveRedInLowByte() {
    QCOMPARE(CXYPlot::PaletteColor(0), ColorRef(0x0000FF));
    QCOMPARE(CXYPlot::PaletteColor(1), ColorRef(0xFF0000));
    // The bytes read blue, green, red from high to low: C0 = 192, 80 = 128, FF = 255. QRgb has red
    // and blue the other way round, so the two must not be mixed without ToQColor.
    QCOMPARE(CXYPlot::PaletteColor(11), ColorRef(0xC080FF)); // (255,128,192)
    QCOMPARE(ToQColor(ColorRgb(255, 128, 0)), QColor(255, 128, 0));
}

void TestPlot::onlyBackgroundWithoutDataSets() {
    CXYPlot plot;
    plot.GetAxis(AXIS_LEFT)->SetRange(0, 10);
    plot.GetAxis(AXIS_BOTTOM)->SetRange(0, 10);
    // Ranges and grid are set up on purpose: without a series neither the grid nor the axes may
    // leave a trace on the background.
    plot.ShowHorizontalGrid(1);
    plot.SetBackgroundColor(ColorRgb(10, 20, 30));
    const QImage img = Render(plot, 120, 80);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            QCOMPARE(img.pixel(x, y), qRgb(10, 20, 30));
}

void TestPlot::seriesBeyondRangeDrawnAlongEdge() {
    FixedMeasure m;
    CXYPlot plot;
    plot.SetTextMeasure(&m);
    plot.ShowTitle(0);
    plot.ShowFrame(0);
    // The border is painted last, over the area's edge pixels, and would hide the red line
    // expected in the top row.
    plot.ShowBorder(0);
    plot.FindAxis(AXIS_LEFT)->SetVisible(0);
    plot.FindAxis(AXIS_BOTTOM)->SetVisible(0);
    plot.GetAxis(AXIS_LEFT)->SetRange(0, 10);
    plot.GetAxis(AXIS_BOTTOM)->SetRange(0, 10);
    // Both points lie outside the ranges in x and y. They must be pulled to (0, 10) and (10, 10)
    // and not dropped, so the line runs the full width; columns 1 and 98 check its ends.
    const int id = plot.AddDataSet(Line({{-5, 50}, {20, 50}}));
    plot.GetDataSet(0)->m_fill = 0;
    QCOMPARE(id, 0);
    // Area = the whole image; the line is clamped to y = 10, the top row.
    const QImage img = Render(plot, 100, 60);
    QVERIFY(IsRed(img.pixel(50, 0)));
    QVERIFY(!IsRed(img.pixel(50, 3)));
    QVERIFY(IsRed(img.pixel(1, 0)));
    QVERIFY(IsRed(img.pixel(98, 0)));
}

void TestPlot::fillUnderCurveAndGridOverIt() {
    FixedMeasure m;
    CXYPlot plot;
    plot.SetTextMeasure(&m);
    plot.ShowTitle(0);
    plot.ShowFrame(0);
    plot.FindAxis(AXIS_LEFT)->SetVisible(0);
    plot.FindAxis(AXIS_BOTTOM)->SetVisible(0);
    plot.GetAxis(AXIS_LEFT)->SetRange(0, 10);
    // Two intervals over 0..10 put a major grid line at 5, which is row 100 − 50 = 50.
    plot.GetAxis(AXIS_LEFT)->SetTickCount(2);
    plot.GetAxis(AXIS_BOTTOM)->SetRange(0, 10);
    plot.ShowHorizontalGrid(1);
    plot.AddDataSet(Line({{0, 8}, {10, 8}}));
    const QImage img = Render(plot, 100, 100);
    // Line at row 100 - 80 = 20, filled below in pale yellow, white above.
    QVERIFY(IsRed(img.pixel(50, 20)));
    QCOMPARE(img.pixel(50, 10), qRgb(255, 255, 255));
    QCOMPARE(img.pixel(50, 70), qRgb(240, 240, 160));
    // The major grid line at 5 (row 50) is drawn over the fill in grey.
    QCOMPARE(img.pixel(30, 50), qRgb(128, 128, 128));
    // Border over everything at the area's edges.
    QCOMPARE(img.pixel(0, 70), qRgb(0, 0, 0));
    QCOMPARE(img.pixel(50, 99), qRgb(0, 0, 0));
    // An area of 0..100 has its last column and row at 99, so the right and bottom border lie
    // there and not at 100.
    QCOMPARE(img.pixel(99, 50), qRgb(0, 0, 0));
}

void TestPlot::tickFontShrinksToFit() {
    FixedMeasure m;
    CAxis a(nullptr, AXIS_BOTTOM);
    a.SetRange(0, 1000);
    a.SetTickCount(10);
    // Widest label of ticks 0..9 is "900": 3 chars · h/2. Room per interval 30 px: 16 fits.
    a.FitFonts(PlotRect{0, 0, 300, 100}, m);
    QCOMPARE(a.GetFittedTickHeight(), 16);
    a.FitFonts(PlotRect{0, 0, 100, 100}, m); // 10 px per interval: 3·7/2 = 10 fits
    QCOMPARE(a.GetFittedTickHeight(), 7);
    // At height 4 the label is still 6 px wide and does not fit. Shrinking ends there anyway, so
    // the height stays usable.
    a.FitFonts(PlotRect{0, 0, 20, 100}, m); // 2 px per interval: stops below 5
    QCOMPARE(a.GetFittedTickHeight(), 4);
    // Four intervals label 0, 250, 500 and 750. In 15 px, height 10 fits exactly (3 · 10 / 2 = 15)
    // and 11 does not (16).
    a.SetTickCount(4);
    a.SetTickFont(MakeGraphFont(16));
    a.FitFonts(PlotRect{0, 0, 60, 100}, m); // 15 px per interval, "750" needs 1.5·h
    QCOMPARE(a.GetFittedTickHeight(), 10);

    CAxis t(nullptr, AXIS_LEFT);
    t.SetLabel(QStringLiteral("Level"));
    // The title of a left axis runs along the axis, so the 30 px height limits it and not the 100
    // px width. Height 13 would need 65 / 2 = 32.
    t.FitFonts(PlotRect{0, 0, 100, 30}, m); // 5 chars · h/2 <= 30 -> h = 12
    QCOMPARE(t.GetFittedLabelHeight(), 12);
    // The title has a lower stop than the tick labels: it ends at 3, although 5 · 3 / 2 = 7 px is
    // still more than the 4 available.
    t.FitFonts(PlotRect{0, 0, 100, 4}, m);
    QCOMPARE(t.GetFittedLabelHeight(), 3);
}

void TestPlot::eqPlotMarkersPerChannel_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<double>>("freqs");
    // The main channel has five bands and no crossovers. The other two add "H" and "L" after the
    // bands, an order hitTestLowerSlotWins relies on.
    QTest::newRow("main") << int(CH_MAIN) << QStringList{"1", "2", "3", "4", "5"}
                          << QList<double>{100, 800, 2000, 5000, 10000};
    QTest::newRow("high") << int(CH_HIGH) << QStringList{"1", "2", "3", "4", "5", "H", "L"}
                          << QList<double>{1500, 3000, 6000, 12000, 15000, 1000, 20000};
    QTest::newRow("low") << int(CH_LOW) << QStringList{"1", "2", "3", "4", "5", "H", "L"}
                         << QList<double>{80, 150, 300, 500, 800, 20, 1000};
}

void TestPlot::eqPlotMarkersPerChannel() {
    QFETCH(int, channel);
    QFETCH(QStringList, names);
    QFETCH(QList<double>, freqs);
    CEqPlot plot;
    plot.SetUpForChannel(channel);
    QCOMPARE(plot.PointCount(), int(names.size()));
    for (int i = 0; i < names.size(); ++i) {
        const CEqPoint* pt = plot.GetPoint(i);
        // QVERIFY leaves the function on failure, so a missing marker is reported before the
        // pointer is used.
        QVERIFY(pt);
        QCOMPARE(pt->GetName(), names[i]);
        QCOMPARE(pt->GetX(), freqs[i]);
        QCOMPARE(pt->GetY(), 0.0);
        QCOMPARE(pt->GetQ(), 1.0);
        QCOMPARE(pt->IsVisible(), 1);
        // The name decides the expected filter: "H" a high-pass, "L" a low-pass, and anything else
        // a band of type 1. Only bands have drag mode 2; crossovers have 0.
        const int type = names[i] == "H" ? XO_HP_BW48 : names[i] == "L" ? XO_LP_BW48 : 1;
        QCOMPARE(pt->GetFilterType(), type);
        QCOMPARE(pt->GetDragMode(), type == 1 ? 2 : 0);
    }
    QVERIFY(plot.GetPoint(int(names.size())) == nullptr);

    const CAxis* y = plot.FindAxis(AXIS_LEFT);
    const CAxis* x = plot.FindAxis(AXIS_BOTTOM);
    QCOMPARE(y->GetMin(), -40.0);
    QCOMPARE(y->GetMax(), 20.0);
    QCOMPARE(y->TickCount(), 6);
    QCOMPARE(y->GetLabel(), QString("dB"));
    QCOMPARE(y->MajorTicksShown(), 1);
    QCOMPARE(y->MinorTicksShown(), 0);
    QCOMPARE(y->TickLabelsShown(), 1);
    QCOMPARE(x->GetLogScale(), 1);
    QCOMPARE(x->GetMin(), 20.0);
    QCOMPARE(x->GetMax(), 20000.0);
    QCOMPARE(x->TickCount(), 4);
    QCOMPARE(x->GetLabel(), QString("Hz"));
    QCOMPARE(plot.FrameShown(), 0);
    QCOMPARE(plot.TitleShown(), 0);
    QCOMPARE(plot.BorderShown(), 1);
    QCOMPARE(plot.BackgroundFilled(), 1);
    QCOMPARE(plot.GetBackgroundColor(), COLOR_WHITE);
    // Each getter answers 0 or 1, so a sum of 4 means that all four grids are on.
    QCOMPARE(plot.HorizontalGridShown() + plot.VerticalGridShown() +
                 plot.HorizontalMinorGridShown() + plot.VerticalMinorGridShown(),
             4);
}

void TestPlot::eqPlotSetUpIsRepeatable() {
    CEqPlot plot;
    plot.SetUpForChannel(CH_LOW);
    // Moves marker "3" off its default so that the second set-up has something to undo. That
    // set-up must also reuse the seven markers, not append seven more.
    plot.GetPoint(2)->SetValues(440, 5, 3);
    plot.SetUpForChannel(CH_LOW);
    QCOMPARE(plot.PointCount(), 7);
    QCOMPARE(plot.GetPoint(2)->GetX(), 300.0);
    QCOMPARE(plot.GetPoint(2)->GetY(), 0.0);
}

void TestPlot::addPointLimitsAndNames() {
    CEqPlot plot;
    QVERIFY(plot.AddPoint(QString()) == nullptr);
    CEqPoint* a = plot.AddPoint("A");
    QVERIFY(a);
    // A name already in use returns its existing marker, so adding is repeatable and the count
    // stays 1.
    QVERIFY(plot.AddPoint("A") == a);
    QCOMPARE(plot.PointCount(), 1);
    // Fills slots 1 to 11 after "A" in slot 0, so "P3" sits in slot 3 and "P11" in the last one. A
    // thirteenth name then gets null.
    for (int i = 1; i < 12; ++i)
        QVERIFY(plot.AddPoint(QString("P%1").arg(i)));
    QCOMPARE(plot.PointCount(), 12);
    QVERIFY(plot.AddPoint("X") == nullptr);
    QCOMPARE(plot.PointIndex("P11"), 11);
    QCOMPARE(plot.PointIndex("nope"), -1);
    QCOMPARE(plot.PointIndex(QString()), -1);
    QVERIFY(plot.FindPoint("P3") == plot.GetPoint(3));
    QVERIFY(plot.GetPoint(11));
    QVERIFY(plot.GetPoint(12) == nullptr);
    QVERIFY(plot.GetPoint(-1) == nullptr);
    QCOMPARE(plot.GetPoint(0)->GetFilterType(), 1);
    QCOMPARE(plot.GetPoint(0)->GetHalfWidth(), 11);
    QCOMPARE(plot.GetPoint(0)->GetFillColor(), ColorRgb(250, 250, 0));
    QCOMPARE(plot.GetPoint(0)->GetDragMode(), 2);
}

void TestPlot::hitTestLowerSlotWins() {
    FixedMeasure m;
    CEqPlot plot;
    plot.SetTextMeasure(&m);
    plot.SetUpForChannel(CH_HIGH);
    // Nothing is painted in this test, so the plot area has to be laid out here before marker
    // pixels mean anything.
    plot.UpdatePlotArea(PlotRect{0, 0, 1000, 400});
    // "2" on top of "1": "1" is found. "5" on top of "H": "5" is found.
    plot.GetPoint(1)->SetValues(1500, 0, 1);
    // Slot 4 ("5") moves onto "H" in slot 5 at 1000 Hz. The new place counts at once, without
    // another UpdatePlotArea.
    plot.GetPoint(4)->SetValues(1000, 0, 1);
    const QPoint p1 = plot.GetPoint(0)->GetPixel();
    QCOMPARE(plot.HitTest(p1.x(), p1.y())->GetName(), QString("1"));
    const QPoint h = plot.FindPoint("H")->GetPixel();
    QCOMPARE(plot.HitTest(h.x(), h.y())->GetName(), QString("5"));
    // Hidden markers are still found.
    plot.GetPoint(0)->SetVisible(0);
    QCOMPARE(plot.HitTest(p1.x(), p1.y())->GetName(), QString("1"));
    // Nothing far from every marker.
    QVERIFY(plot.HitTest(p1.x(), p1.y() + 100) == nullptr);
}

void TestPlot::hitRectEdges() {
    FixedMeasure m;
    CEqPlot plot;
    plot.SetTextMeasure(&m);
    plot.SetUpForChannel(CH_MAIN);
    plot.UpdatePlotArea(PlotRect{0, 0, 1000, 400});
    // The middle marker at 2000 Hz has its neighbours at 800 and 5000 Hz, far more than 11 px
    // away, so a miss beside it cannot hit another marker.
    const CEqPoint* pt = plot.GetPoint(2);
    const QPoint c = pt->GetPixel();
    QCOMPARE(pt->GetHitRect(), (PlotRect{c.x() - 11, c.y() - 11, c.x() + 11, c.y() + 11}));
    QVERIFY(plot.HitTest(c.x() - 11, c.y() - 11) == pt);
    // The right and bottom edges are exclusive: +10 still hits and +11 misses, while −11 hits on
    // the other side. The target is therefore 22 px wide, not 23.
    QVERIFY(plot.HitTest(c.x() + 10, c.y() + 10) == pt);
    QVERIFY(plot.HitTest(c.x() + 11, c.y()) == nullptr);
    QVERIFY(plot.HitTest(c.x(), c.y() + 11) == nullptr);
    QVERIFY(plot.HitTest(c.x() - 12, c.y()) == nullptr);
}

void TestPlot::curveRebuiltOnEveryDraw() {
    // With fixed metrics the area is 252 px high, so 0 dB lies exactly on a row and the bands
    // at 0 dB add nothing as drawn.
    FixedMeasure m;
    CEqPlot plot;
    plot.SetTextMeasure(&m);
    plot.SetUpForChannel(CH_HIGH);
    plot.SetChannelGain(-6.0);
    QImage img(800, 302, QImage::Format_RGB32);
    {
        // The painter lives in its own block so that it has let go of the image before the second
        // one starts; a paint device takes one active painter at a time.
        QPainter p(&img);
        plot.Draw(p, PlotRect{0, 0, 800, 302});
    }
    QCOMPARE(plot.DataSetCount(), 1);
    QCOMPARE(plot.GetData(0)->Size(), 501);
    QCOMPARE(plot.GetDataSet(0)->m_id, 0);
    QCOMPARE(plot.GetDrawRect(), (PlotRect{0, 0, 800, 302}));
    QCOMPARE(plot.GetLastPlotArea(), (PlotRect{63, 8, 782, 247}));
    // Between the crossovers the curve sits at the gain, less the crossovers' skirts there.
    const CPlotData* d = plot.GetData(0);
    // Guards the loop: if no point fell between 4 and 5 kHz, the level check would never run and
    // the test would pass without having looked.
    bool found = false;
    for (int i = 0; i < d->Size(); ++i) {
        if (d->At(i).x > 4000 && d->At(i).x < 5000) {
            // Within a pixel row (about 0.25 dB here): the curve is worked out to whole rows.
            QVERIFY2(std::fabs(d->At(i).y + 6.1) < 0.2, qPrintable(QString::number(d->At(i).y)));
            found = true;
        }
    }
    QVERIFY(found);
    {
        QPainter p(&img);
        plot.Draw(p, PlotRect{0, 0, 800, 302});
    }
    QCOMPARE(plot.DataSetCount(), 1);
    // The second draw put in a new series with the next id and dropped the old one, so the count
    // stays 1 while the id goes from 0 to 1.
    QCOMPARE(plot.GetDataSet(0)->m_id, 1);
}

// Painting and fonts need an application object, which this main creates. The moc output is
// included below because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestPlot)
#include "tst_plot.moc"
