#include "graphfont.h"

#include <QFontMetricsF>
#include <QHash>

#include <cmath>

namespace {

// Line height per pixel of em size, measured once per face and weight. The caches here are used
// from the UI thread only.
double LineHeightRatio(const QString& face, int weight) {
    static QHash<QString, double> cache;
    const QString key = face + QLatin1Char('/') + QString::number(weight);
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QFont f(face);
    f.setWeight(QFont::Weight(weight));
    f.setPixelSize(100);
    double ratio = QFontMetricsF(f).height() / 100.0;
    if (!(ratio > 0.5 && ratio < 3.0))
        ratio = 1.15;
    cache.insert(key, ratio);
    return ratio;
}

} // namespace

QFont GraphFont::ToQFont(int h) const {
    if (h <= 0)
        h = height;
    if (h < 1)
        h = 1;
    // Every paint asks for the same handful of fonts; building one resolves the family anew.
    static QHash<QString, QFont> fonts;
    const QString key =
        face + QLatin1Char('/') + QString::number(weight) + QLatin1Char('/') + QString::number(h);
    auto it = fonts.constFind(key);
    if (it != fonts.constEnd())
        return *it;
    QFont f(face);
    f.setWeight(QFont::Weight(weight));
    const int px = int(std::lround(h / LineHeightRatio(face, weight)));
    f.setPixelSize(px < 1 ? 1 : px);
    if (fonts.size() > 256)
        fonts.clear();
    fonts.insert(key, f);
    return f;
}
