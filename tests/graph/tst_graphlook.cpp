// How the graphs look: curves stay inside the plot on every device, labels and legends stay
// where they can be read.

#include "curvechart.h"
#include "data.h"
#include "eqwnd.h"
#include "measureoverlay.h"

#include <QBuffer>
#include <QPainter>
#include <QSvgGenerator>
#include <QSvgRenderer>
#include <QtTest>

#include <cmath>
#include <functional>

namespace {

using DrawFn = std::function<void(QPainter&, const QSize&)>;

// A response swinging far past both ends of the level axis, from below 20 Hz to above 20 kHz.
FreqResponse WildResponse() {
    FreqResponse r;
    for (int i = 0; i <= 120; ++i) {
        const double f = 10.0 * std::pow(10.0, i * 3.6 / 120.0);
        const double db = (i / 6) % 2 ? 90.0 : -120.0;
        r.freq.push_back(f);
        r.value.push_back(FromLevelPhase(db, (i % 7) * 50.0));
    }
    return r;
}

// The drawing as an SVG file shows it, read back and rasterised on white.
QImage ThroughSvg(const QSize& size, const DrawFn& draw) {
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        QPainter p(&svg);
        draw(p, size);
    }
    QSvgRenderer renderer(file.data());
    QImage img(size, QImage::Format_ARGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    renderer.render(&p);
    return img;
}

// Pixels that differ between a and b outside area grown by margin.
int DifferencesOutside(const QImage& a, const QImage& b, const PlotRect& area, int margin) {
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const bool inside = x >= area.left - margin && x < area.right + margin &&
                                y >= area.top - margin && y < area.bottom + margin;
            if (!inside && a.pixel(x, y) != b.pixel(x, y))
                ++n;
        }
    return n;
}

int DifferencesInside(const QImage& a, const QImage& b, const PlotRect& area) {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y)
        for (int x = area.left; x < area.right; ++x)
            n += a.pixel(x, y) != b.pixel(x, y);
    return n;
}

} // namespace

class TestGraphLook : public QObject {
    Q_OBJECT
private slots:
    void svgCurvesStayInPlot_data();
    void svgCurvesStayInPlot();
    void everythingDrawnInsideTheGraph_data();
    void everythingDrawnInsideTheGraph();
    void overlayLegendAvoidsTheCurves_data();
    void overlayLegendAvoidsTheCurves();
};

void TestGraphLook::svgCurvesStayInPlot_data() {
    QTest::addColumn<int>("kind");
    QTest::newRow("EQ graph with measurement and prediction") << 0;
    QTest::newRow("system level chart") << 1;
    QTest::newRow("system phase chart") << 2;
}

void TestGraphLook::svgCurvesStayInPlot() {
    QFETCH(int, kind);
    const QSize size(900, 380);
    PlotRect area;
    DrawFn with, without;
    CEqWnd wnd;
    CEqWnd bare;
    CCurveChart chart, empty;
    if (kind == 0) {
        for (CEqWnd* w : {&wnd, &bare}) {
            QVERIFY(w->Create(nullptr, QRect(QPoint(0, 0), size), CH_LOW));
            w->SetUpChannelGraph();
            w->hide();
        }
        wnd.SetMeasurement(WildResponse());
        QVERIFY(wnd.Overlay().HasMeasurement());
        with = [&](QPainter& p, const QSize& s) { wnd.Render(p, s); };
        without = [&](QPainter& p, const QSize& s) { bare.Render(p, s); };
    } else {
        const bool phase = kind == 2;
        for (CCurveChart* c : {&chart, &empty})
            if (phase)
                c->SetValueAxis(-90.0, 90.0, 4, QStringLiteral("deg"));
        const FreqResponse r = WildResponse();
        chart.SetCurves(SystemCurves(r, r, r, phase));
        // The same legend without the lines.
        const FreqResponse none;
        empty.SetCurves(SystemCurves(none, none, none, phase));
        with = [&](QPainter& p, const QSize& s) { chart.Draw(p, {0, 0, s.width(), s.height()}); };
        without = [&](QPainter& p, const QSize& s) {
            empty.Draw(p, {0, 0, s.width(), s.height()});
        };
    }
    const QImage drawn = ThroughSvg(size, with);
    const QImage reference = ThroughSvg(size, without);
    if (kind == 0)
        area = wnd.GetPlot().GetLastPlotArea();
    else
        area = chart.PlotArea({0, 0, size.width(), size.height()});
    QVERIFY(area.Width() > 600 && area.Height() > 250);
    // The curves are there, inside the plot...
    QVERIFY(DifferencesInside(drawn, reference, area) > 500);
    // ...and nowhere else but on the plot's edge line (a round line end reaches one pixel out).
    const int outside = DifferencesOutside(drawn, reference, area, 2);
    if (outside)
        drawn.save(QDir::tempPath() + "/graphlook_svg.png");
    QCOMPARE(outside, 0);
}

void TestGraphLook::everythingDrawnInsideTheGraph_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QSize>("size");
    const QSize sizes[] = {{420, 200}, {1000, 260}, {1000, 400}, {1580, 560}};
    const char* const kinds[] = {"EQ graph", "level chart", "phase chart"};
    for (int k = 0; k < 3; ++k)
        for (const QSize& s : sizes)
            QTest::addRow("%s %dx%d", kinds[k], s.width(), s.height()) << k << s;
}

// The tick labels at the ends of the axes and the axis titles are drawn whole, inside the
// graph's own rectangle: nothing falls outside it (where a widget's edge would cut it).
void TestGraphLook::everythingDrawnInsideTheGraph() {
    QFETCH(int, kind);
    QFETCH(QSize, size);
    constexpr int kRim = 40;
    QImage img(size + QSize(2 * kRim, 2 * kRim), QImage::Format_RGB32);
    img.fill(Qt::white);
    CEqWnd wnd;
    CCurveChart chart;
    {
        QPainter p(&img);
        p.translate(kRim, kRim);
        if (kind == 0) {
            QVERIFY(wnd.Create(nullptr, QRect(QPoint(0, 0), size), CH_HIGH));
            wnd.SetUpChannelGraph();
            wnd.hide();
            // The markers are the user's handles; only the chart is checked here.
            for (int i = 0; i < wnd.GetPlot().PointCount(); ++i)
                wnd.GetPlot().GetPoint(i)->SetVisible(0);
            wnd.Render(p, size);
        } else {
            if (kind == 2)
                chart.SetValueAxis(-180.0, 180.0, 4, QStringLiteral("deg"));
            chart.Draw(p, {0, 0, size.width(), size.height()});
        }
    }
    // Fill the graph's own rectangle: what is left that is not white was drawn outside it.
    {
        QPainter p(&img);
        p.fillRect(QRect(QPoint(kRim, kRim), size), Qt::white);
    }
    int outside = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            outside += img.pixel(x, y) != qRgb(255, 255, 255);
    if (outside)
        img.save(QDir::tempPath() + "/graphlook_outside.png");
    QCOMPARE(outside, 0);
}

void TestGraphLook::overlayLegendAvoidsTheCurves_data() {
    // Levels in dB at 20 Hz and at 20 kHz; the line between them is straight on the log axis.
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");
    QTest::newRow("rising to the top right") << -40.0 << 20.0;
    QTest::newRow("falling from the top left") << 20.0 << -40.0;
    QTest::newRow("flat near the top") << 16.0 << 16.0;
    QTest::newRow("flat near the bottom") << -36.0 << -36.0;
}

void TestGraphLook::overlayLegendAvoidsTheCurves() {
    QFETCH(double, low);
    QFETCH(double, high);
    const PlotRect area{60, 8, 990, 300};
    const ScaleRange x{20.0, 20000.0, true};
    const ScaleRange y{-40.0, 20.0, false};
    CurveSeries c;
    for (int i = 0; i <= 300; ++i) {
        c.freq.push_back(20.0 * std::pow(1000.0, i / 300.0));
        c.value.push_back(low + (high - low) * i / 300.0);
    }
    const QStringList notes = {QStringLiteral("offset -87.7 dB (passband at 0 dB)")};
    const QRect legend = CMeasureOverlay::LegendPlace(area, x, y, {c, c}, notes);
    QVERIFY(!legend.isEmpty());
    QVERIFY(QRect(area.left, area.top, area.Width(), area.Height()).contains(legend));
    // Along the line, every pixel column: none is under the legend.
    for (int px = area.left; px < area.right; ++px) {
        const double frac = double(px - area.left) / area.Width();
        const double v = low + (high - low) * frac;
        const int py = area.bottom - int(std::lround((v + 40.0) / 60.0 * area.Height()));
        QVERIFY2(!legend.contains(px, py), qPrintable(QString("covers %1,%2").arg(px).arg(py)));
    }
}

QTEST_MAIN(TestGraphLook)
#include "tst_graphlook.moc"
