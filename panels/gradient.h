#pragma once

#include <string>

// Painting rules of the gradient progress bar, kept free of any widget.
namespace Gradient {

struct Colour {
    int r, g, b;
    bool operator==(const Colour& o) const { return r == o.r && g == o.g && b == o.b; }
};

constexpr Colour kStart{0, 255, 0}; // at the range minimum
constexpr Colour kEnd{255, 0, 0};   // at the range maximum
constexpr Colour kBackground{255, 255, 255};
constexpr Colour kText{0, 0, 255};

// Colour of unit i of n: per component start + trunc((end - start) * i / n). n > 0.
Colour UnitColour(int i, int n);

// Pixel span [begin, end) of unit i along the bar, measured from the inner edge, for a bar of
// inner length `length` pixels showing units lo..pos-1 of lo..hi. The last filled unit reaches
// one unit further so the bar closes up to its end. Requires lo < hi.
void UnitSpan(int i, int lo, int hi, int pos, int length, int& begin, int& end);

// "42%": (pos - lo) / (hi - lo) * 100 rounded to the nearest whole number. Requires lo < hi.
std::string PercentText(int pos, int lo, int hi);

} // namespace Gradient
