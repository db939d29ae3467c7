#pragma once

#include <QColor>

#include <cstdint>

// A colour as one 32-bit word with red in the low byte, green in the next and blue above.
using ColorRef = uint32_t;

constexpr ColorRef ColorRgb(int r, int g, int b) {
    return ColorRef(r & 0xFF) | (ColorRef(g & 0xFF) << 8) | (ColorRef(b & 0xFF) << 16);
}
constexpr int ColorRed(ColorRef c) {
    return int(c & 0xFF);
}
constexpr int ColorGreen(ColorRef c) {
    return int((c >> 8) & 0xFF);
}
constexpr int ColorBlue(ColorRef c) {
    return int((c >> 16) & 0xFF);
}

inline QColor ToQColor(ColorRef c) {
    return QColor(ColorRed(c), ColorGreen(c), ColorBlue(c));
}

constexpr ColorRef COLOR_BLACK = ColorRgb(0, 0, 0);
constexpr ColorRef COLOR_WHITE = ColorRgb(255, 255, 255);
