#include "manualart.h"

#include "artwork.h"

#include <functional>

namespace {

const QString kPrefix = QStringLiteral("qel-art:");

struct Art {
    const char* name;
    std::function<QPixmap(qreal)> render; // at a device pixel ratio
    qreal points;                         // shown size
};

const std::vector<Art>& Arts() {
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
    };
    return arts;
}

const Art* Find(const QString& url) {
    if (!url.startsWith(kPrefix))
        return nullptr;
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

QImage ManualArtImage(const QString& url, qreal scale) {
    const Art* a = Find(url);
    if (a == nullptr)
        return QImage();
    if (!(scale >= 0.25))
        scale = 1.0;
    QImage image = a->render(scale).toImage();
    image.setDevicePixelRatio(1.0);
    return image;
}
