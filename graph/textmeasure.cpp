#include "textmeasure.h"

#include <QFontMetrics>
#include <QHash>

QSize CTextMeasure::TextSize(const GraphFont& font, int height, const QString& text) const {
    const int h = height > 0 ? height : font.height;
    // The labels of a graph are the same on every paint; measuring them is not free. UI thread
    // only, like all drawing.
    static QHash<QString, QSize> sizes;
    const QString key = font.face + QLatin1Char('/') + QString::number(font.weight) +
                        QLatin1Char('/') + QString::number(h) + QLatin1Char('/') + text;
    auto it = sizes.constFind(key);
    if (it != sizes.constEnd())
        return *it;
    const QFontMetrics fm(font.ToQFont(h));
    const QSize s(fm.horizontalAdvance(text), fm.height());
    if (sizes.size() > 4096)
        sizes.clear();
    sizes.insert(key, s);
    return s;
}

const CTextMeasure& CTextMeasure::Default() {
    static const CTextMeasure measure;
    return measure;
}
