/*
 * Supplies pictures under "qel-art:" addresses, drawn by the program's own code at the scale asked
 * for instead of loaded from image files. The public functions share one table: Find looks an
 * address up in it, and the entry gives the drawing function, the shown width and the aspect. An
 * unknown address yields false, 0 or a null image.
 */
#include "manualart.h"

#include "artwork.h"
#include "curvechart.h"
#include "prediction.h"

#include <QPainter>

#include <functional>

namespace {

const QString kPrefix = QStringLiteral("qel-art:");

// The size in points is independent of the scale: render decides only how many pixels the picture
// has, while points and aspect say how large it appears.
struct Art {
    const char* name;
    std::function<QPixmap(qreal)> render; // at a device pixel ratio
    qreal points;                         // shown width
    qreal aspect = 1.0;                   // height over width
};

constexpr int kChartWidth = 640, kChartHeight = 300;

// The level chart of the system page for flat drivers and a 2 kHz crossover of 24 dB/octave
// filters on both ways: the processing's combined response.
QPixmap SystemChartPixmap(qreal scale) {
    CData mode;
    mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    // A flat driver has the value 1 at each frequency of the grid, so the predicted curves show
    // nothing but the effect of the crossover filters.
    FreqResponse flat;
    flat.freq = LogFrequencyGrid(20.0, 20000.0, 48);
    flat.value.assign(flat.freq.size(), Complex(1.0, 0.0));
    CCurveChart chart;
    const FreqResponse high = PredictChannel(mode, CH_HIGH, flat);
    const FreqResponse low = PredictChannel(mode, CH_LOW, flat);
    chart.SetCurves(SystemCurves(high, low, PredictSum(mode, flat, flat), false));
    // The pixmap grows with the scale while the chart is still drawn in 640 by 300 units: at scale
    // 2 it has 1280 by 600 pixels, and lines and text grow along instead of staying thin.
    QPixmap pixmap(QSize(int(kChartWidth * scale), int(kChartHeight * scale)));
    pixmap.fill(Qt::white);
    QPainter p(&pixmap);
    p.scale(scale, scale);
    chart.Draw(p, PlotRect{0, 0, kChartWidth, kChartHeight});
    return pixmap;
}

const std::vector<Art>& Arts() {
    // Built at the first call and never changed afterwards, so the pointers Find returns stay
    // valid. Entries without a fourth value keep the aspect 1.0; the chart has 300 / 640, about
    // 0.47, so at 440 points wide it is about 206 points high.
    static const std::vector<Art> arts = {
        {"open", [](qreal r) { return ToolbarPixmap(ToolbarArt::Open, r); }, 14},
        {"save", [](qreal r) { return ToolbarPixmap(ToolbarArt::Save, r); }, 14},
        {"option", [](qreal r) { return ToolbarPixmap(ToolbarArt::Option, r); }, 14},
        {"mode1", [](qreal r) { return ToolbarPixmap(ToolbarArt::Mode1, r); }, 14},
        {"mode2", [](qreal r) { return ToolbarPixmap(ToolbarArt::Mode2, r); }, 14},
        {"mode3", [](qreal r) { return ToolbarPixmap(ToolbarArt::Mode3, r); }, 14},
        {"mode4", [](qreal r) { return ToolbarPixmap(ToolbarArt::Mode4, r); }, 14},
        {"mode5", [](qreal r) { return ToolbarPixmap(ToolbarArt::Mode5, r); }, 14},
        {"download", [](qreal r) { return ToolbarPixmap(ToolbarArt::Download, r); }, 14},
        {"help", [](qreal r) { return ToolbarPixmap(ToolbarArt::Help, r); }, 14},
        {"linkoff", [](qreal r) { return ToolbarPixmap(ToolbarArt::LinkOff, r); }, 14},
        {"linkon", [](qreal r) { return ToolbarPixmap(ToolbarArt::LinkOn, r); }, 14},
        {"clear", [](qreal r) { return ClearCountersPixmap(r); }, 12},
        {"icon", [](qreal r) { return ProgramPixmap(128, r); }, 24},
        {"system", SystemChartPixmap, 440, qreal(kChartHeight) / kChartWidth},
    };
    return arts;
}

const Art* Find(const QString& url) {
    if (!url.startsWith(kPrefix))
        return nullptr;
    // The rest of the address must equal a name exactly, including case. The view refers to url's
    // own text and is used only within this call.
    const QStringView name = QStringView(url).mid(kPrefix.size());
    for (const Art& a : Arts())
        if (name == QLatin1String(a.name))
            return &a;
    return nullptr;
}

} // namespace

QStringList ManualArtUrls() {
    QStringList urls;
    for (const Art& a : Arts())
        urls << kPrefix + QLatin1String(a.name);
    return urls;
}

bool IsManualArt(const QString& url) {
    return Find(url) != nullptr;
}

qreal ManualArtPoints(const QString& url) {
    const Art* a = Find(url);
    return a ? a->points : 0;
}

qreal ManualArtAspect(const QString& url) {
    const Art* a = Find(url);
    return a ? a->aspect : 0;
}

QImage ManualArtImage(const QString& url, qreal scale) {
    const Art* a = Find(url);
    if (a == nullptr)
        return QImage();
    // Written as a negation so that a NaN, for which each comparison is false, is caught as well.
    // Scales below 0.25, zero and negative ones become 1.0, not 0.25.
    if (!(scale >= 0.25))
        scale = 1.0;
    QImage image = a->render(scale).toImage();
    // With ratio 1 the image's size is its plain pixel count; the size on the page comes from
    // ManualArtPoints and ManualArtAspect.
    image.setDevicePixelRatio(1.0);
    return image;
}
