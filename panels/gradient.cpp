/*
 * Computes the colours, pixel spans and percentage text of a gradient bar from plain numbers.
 */
#include "gradient.h"

#include <cstdio>

namespace Gradient {

namespace {
int Component(int start, int end, int i, int n) {
    // Multiplying before dividing keeps the fraction: from 255 to 0 with i = 1, n = 2 gives 255 -
    // 127 = 128.
    return start + static_cast<int>(static_cast<long long>(end - start) * i / n);
}
} // namespace

Colour UnitColour(int i, int n) {
    if (n <= 0)
        return kStart;
    return Colour{Component(kStart.r, kEnd.r, i, n), Component(kStart.g, kEnd.g, i, n),
                  Component(kStart.b, kEnd.b, i, n)};
}

void UnitSpan(int i, int lo, int hi, int pos, int length, int& begin, int& end) {
    const double step = double(length - 1) / double(hi - lo);
    // With length 101, range 0..10 and pos 5, unit 4 spans 40 to 60.
    const int e = (i == pos - 1) ? i + 2 : i + 1;
    begin = static_cast<int>((i - lo) * step);
    end = static_cast<int>((e - lo) * step);
}

std::string PercentText(int pos, int lo, int hi) {
    const double fraction = hi > lo ? double(pos - lo) / double(hi - lo) : 0.0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f%%", fraction * 100.0);
    return buf;
}

} // namespace Gradient
