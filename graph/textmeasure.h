#pragma once

#include "graphfont.h"

#include <QSize>
#include <QString>

// Measures single-line text for the plot layout. The default measures with Qt's font metrics;
// layout tests substitute fixed metrics so that the geometry does not depend on installed fonts.
class CTextMeasure {
public:
    virtual ~CTextMeasure() = default;
    // Width and line height of text in font at the given cell height (stored height when <= 0).
    virtual QSize TextSize(const GraphFont& font, int height, const QString& text) const;

    // The process-wide font-metrics measurer.
    static const CTextMeasure& Default();
};
