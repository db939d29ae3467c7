#include "textmeasure.h"

#include <QFontMetrics>

QSize CTextMeasure::TextSize(const GraphFont& font, int height, const QString& text) const {
    const QFontMetrics fm(font.ToQFont(height));
    return QSize(fm.horizontalAdvance(text), fm.height());
}

const CTextMeasure& CTextMeasure::Default() {
    static const CTextMeasure measure;
    return measure;
}
