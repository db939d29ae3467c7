// Times the work of one mouse move on the EQ graph: the response curve alone, and a full paint
// of a 1000 x 400 High-page graph (seven markers) into an off-screen image.

#include "data.h"
#include "eqplot.h"
#include "response.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Median wall time of one call, in microseconds, over runs calls after a warm-up.
double MedianMicros(int runs, const std::function<void(int)>& body) {
    for (int i = 0; i < 20; ++i)
        body(i);
    std::vector<double> t;
    t.reserve(size_t(runs));
    for (int i = 0; i < runs; ++i) {
        const auto a = Clock::now();
        body(i);
        const auto b = Clock::now();
        t.push_back(std::chrono::duration<double, std::micro>(b - a).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

void SetUpHighPage(CEqPlot& plot) {
    plot.SetUpForChannel(CH_HIGH);
    const double boosts[5] = {3.0, -6.0, 12.0, -2.5, 8.0};
    for (int b = 0; b < 5; ++b) {
        CEqPoint* pt = plot.GetPoint(b);
        pt->SetValues(pt->GetX(), boosts[b], 1.0 + b);
    }
    plot.SetChannelGain(-3.0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = 2000;

    CEqPlot plot;
    SetUpHighPage(plot);
    const PlotRect rect{0, 0, 1000, 400};
    plot.UpdatePlotArea(rect);
    const PlotRect area = plot.GetLastPlotArea();

    volatile double sink = 0.0;
    const double curve = MedianMicros(runs, [&](int i) {
        // Moves band "3" a little each time, as a drag does.
        plot.GetPoint(2)->SetX(6000.0 + (i % 50));
        const ResponseCurve c = plot.ComputeCurve(area);
        sink = sink + c.level[250];
    });

    struct Target {
        const char* name;
        QImage::Format format;
    };
    const Target targets[] = {{"RGB32", QImage::Format_RGB32},
                              {"ARGB32_Premultiplied", QImage::Format_ARGB32_Premultiplied}};
    std::printf("response curve (501 points, 7 markers): median %.1f us\n", curve);
    for (const Target& t : targets) {
        QImage image(1000, 400, t.format);
        const double paint = MedianMicros(runs, [&](int i) {
            plot.GetPoint(2)->SetValues(3000.0 + 40.0 * (i % 100), -10.0 + (i % 30), 1.0);
            QPainter p(&image);
            plot.Draw(p, rect);
        });
        std::printf("full paint 1000x400, 7 markers, %s: median %.1f us per frame\n", t.name,
                    paint);
    }
    return 0;
}
