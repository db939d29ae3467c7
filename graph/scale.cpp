#include "scale.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// Decades are looked for from 10^-2 to 10^9.
constexpr int kFirstExponent = -2;
constexpr int kLastExponent = 9;

// Far below one pixel, far above the rounding error of the conversions.
constexpr double kOffsetSlack = 1e-7;

bool HasDecades(double first, double last) {
    return first > 0.0 && last > 0.0 && first <= last;
}

std::string FormatG(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

} // namespace

int ScaleValueToOffset(const ScaleRange& s, double v, unsigned span) {
    // Written so that a NaN also lands outside the range.
    if (!(v >= s.min && v <= s.max) || span == 0)
        return -1;
    double lo = s.min;
    double hi = s.max;
    if (s.log) {
        if (s.min <= 0.0)
            return -1;
        lo = std::log10(s.min);
        hi = std::log10(s.max);
        v = std::log10(v);
    }
    const double d = hi - lo;
    if (!(d > 0.0))
        return -1;
    // Truncation to whole pixels; the small allowance keeps a value converted from pixel n
    // (OffsetToValue) on pixel n instead of letting rounding noise drop it to n - 1.
    return int(std::trunc((v - lo) * double(span) / d + kOffsetSlack));
}

double ScaleOffsetToValue(const ScaleRange& s, unsigned offset, unsigned span) {
    if (span == 0 || offset > span)
        return s.min;
    // The far end is the maximum itself, not a value a rounding step beyond it.
    if (offset == span && s.max > s.min && (!s.log || s.min > 0.0))
        return s.max;
    if (!s.log) {
        const double d = s.max - s.min;
        if (!(d > 0.0))
            return s.min;
        return s.min + double(offset) * d / double(span);
    }
    if (s.min <= 0.0)
        return s.min;
    const double lo = std::log10(s.min);
    const double d = std::log10(s.max) - lo;
    if (!(d > 0.0))
        return s.min;
    return std::pow(10.0, lo + double(offset) * d / double(span));
}

double ScaleFirstDecade(const ScaleRange& s) {
    if (!(s.min >= 0.01) || s.min >= 1e9)
        return 0.0;
    for (int k = kFirstExponent; k <= kLastExponent; ++k) {
        const double p = std::pow(10.0, k);
        if (p >= s.min)
            return p;
    }
    return 0.0;
}

double ScaleLastDecade(const ScaleRange& s) {
    for (int k = kLastExponent; k >= kFirstExponent; --k) {
        const double p = std::pow(10.0, k);
        if (p <= s.max)
            return p;
    }
    return 0.0;
}

int ScaleTickCount(const ScaleRange& s, int linearCount) {
    if (!s.log)
        return linearCount;
    const double f = ScaleFirstDecade(s);
    const double l = ScaleLastDecade(s);
    // A range without a decade inside it (or out of the decade table) gets one interval from
    // min to max; dividing by a missing decade would give no count at all.
    if (!HasDecades(f, l))
        return 1;
    // The ratio of two table decades is an exact power of ten; the margin guards log10 against
    // landing a hair below the integer.
    int n = int(std::trunc(std::log10(l / f) + 1e-9));
    if (s.min < f)
        ++n;
    if (s.max > l)
        ++n;
    return n;
}

double ScaleTickValue(const ScaleRange& s, int count, int i) {
    if (i < 0 || i > count || count <= 0)
        return 0.0;
    if (!s.log) {
        const double span = s.max - s.min;
        double v = s.min + double(i) * span / double(count);
        if (span != 0.0 && std::fabs(v / span) < 1e-12)
            v = 0.0;
        return v;
    }
    const double f = ScaleFirstDecade(s);
    const double l = ScaleLastDecade(s);
    if (!HasDecades(f, l))
        return i == 0 ? s.min : s.max;
    if (i == 0)
        return s.min;
    if (i == count)
        return s.max;
    return s.min == f ? f * std::pow(10.0, i) : f * std::pow(10.0, i - 1);
}

std::vector<double> ScaleMinorValues(const ScaleRange& s, int count, int minorDivisions) {
    std::vector<double> out;
    if (count <= 0)
        return out;
    if (!s.log) {
        if (minorDivisions <= 1)
            return out;
        const double t0 = ScaleTickValue(s, count, 0);
        const double d = ScaleTickValue(s, count, 1) - t0;
        for (int j = 0; j < count; ++j)
            for (int k = 1; k < minorDivisions; ++k)
                out.push_back(t0 + j * d + k * d / minorDivisions);
        return out;
    }
    const double f = ScaleFirstDecade(s);
    const double l = ScaleLastDecade(s);
    if (f > 0.0 && f < l) {
        for (int j = 0; j < count; ++j) {
            if (j == 0) {
                const double v = ScaleTickValue(s, count, 1);
                const double step = v / 10.0;
                const double t0 = ScaleTickValue(s, count, 0);
                for (double m = v - step; m > t0 + 0.1; m -= step)
                    out.push_back(m);
            } else {
                const double v = ScaleTickValue(s, count, j);
                const double next = ScaleTickValue(s, count, j + 1);
                for (int k = 2; k * v < next; ++k)
                    out.push_back(k * v);
            }
        }
        return out;
    }
    // Without two decades the lines sit at whole multiples of the first decade past tick 0; a
    // missing decade would never advance, so it draws none.
    if (f <= 0.0)
        return out;
    const double t0 = ScaleTickValue(s, count, 0);
    const double t1 = ScaleTickValue(s, count, 1);
    for (int k = 1; k * f + t0 < t1; ++k)
        out.push_back(k * f + t0);
    return out;
}

std::string FormatTickLabel(double v) {
    const double mag = std::fabs(v);
    const char* suffix = "";
    if (mag >= 1e9) {
        v /= 1e9;
        suffix = "G";
    } else if (mag >= 1e6) {
        v /= 1e6;
        suffix = "M";
    } else if (mag >= 1000.0) {
        v /= 1000.0;
        suffix = "k";
    }
    std::string text = FormatG(v);
    const bool exponent = text.find_first_of("eE") != std::string::npos;
    const size_t point = text.find('.');
    if (!exponent && point != std::string::npos && text.size() - point - 1 > 1) {
        // One decimal, rounded half away from zero so that -1.25 mirrors 1.25.
        text = FormatG(v < 0.0 ? v - 0.05 : v + 0.05);
        const size_t p = text.find('.');
        if (p != std::string::npos && text.find_first_of("eE") == std::string::npos)
            text.resize(std::min(text.size(), p + 2));
    }
    return text + suffix;
}
