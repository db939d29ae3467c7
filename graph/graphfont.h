#pragma once

#include <QFont>
#include <QString>

// A font as the graphs describe it: face, cell height in pixels (ascent plus descent, the height
// a line of text measures) and weight (400 normal, 700 bold).
struct GraphFont {
    QString face = QStringLiteral("Arial");
    int height = 16;
    int weight = 700;

    // The Qt font whose line height is height pixels (the stored height when height <= 0).
    QFont ToQFont(int height = 0) const;
};

inline GraphFont MakeGraphFont(int height) {
    GraphFont f;
    f.height = height;
    return f;
}
