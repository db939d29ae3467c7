#include "response.h"

#include <cmath>

namespace {

constexpr int kHighPassFirst = 7; // XO_HP_BW12 .. XO_HP_BW48 = 7..10
constexpr int kHighPassLast = 10;
constexpr int kLowPassFirst = 20; // XO_LP_BW12 .. XO_LP_BW48 = 20..23
constexpr int kLowPassLast = 23;

// 20·n·log10 of the magnitude of n second-order Butterworth sections, the numerator left to the
// caller (x² for a high-pass, 1 for a low-pass).
double ButterworthDenominator(double x2) {
    return std::sqrt((1.0 - x2) * (1.0 - x2) + 2.0 * x2);
}

} // namespace

double ResponseTerm(const ResponseFilter& filter, double f) {
    const double x = f / filter.freq;
    const double x2 = x * x;
    const int type = filter.type;
    if (type == FILTER_EQ_BAND) {
        const double a = std::pow(10.0, filter.boost / 20.0);
        const double u = (1.0 - x2) * (1.0 - x2);
        const double nm = std::sqrt(u + (x * a / filter.q) * (x * a / filter.q));
        const double dn = std::sqrt(u + (x / (a * filter.q)) * (x / (a * filter.q)));
        return 10.0 * std::log10(nm / dn);
    }
    if (type >= kHighPassFirst && type <= kHighPassLast) {
        const int n = type - (kHighPassFirst - 1);
        return 20.0 * n * std::log10(x2 / ButterworthDenominator(x2));
    }
    if (type >= kLowPassFirst && type <= kLowPassLast) {
        const int n = type - (kLowPassFirst - 1);
        return 20.0 * n * std::log10(1.0 / ButterworthDenominator(x2));
    }
    return 0.0;
}

std::vector<double> ResponseGrid(const PlotRect& area, const ScaleRange& x, int resolution) {
    if (resolution < 1)
        resolution = 1;
    const int w = area.Width();
    const double step = double(w) / resolution;
    std::vector<double> freq(size_t(resolution) + 1);
    for (int h = 0; h <= resolution; ++h) {
        const int c = h == resolution ? area.right : area.left + int(h * step);
        freq[size_t(h)] = ScaleOffsetToValue(x, unsigned(c - area.left), unsigned(w));
    }
    return freq;
}

ResponseFilter FilterAsDrawn(const ResponseFilter& filter, const PlotRect& area,
                             const ResponseAxes& axes) {
    // The same round trip as the plot's data-to-pixel and pixel-to-data conversions: x counted
    // from the left edge, y upward from the bottom edge, out-of-range values one pixel outside.
    const int w = area.Width();
    const int h = area.Height();
    const int px = area.left + ScaleValueToOffset(axes.x, filter.freq, unsigned(w));
    const int py = area.bottom - ScaleValueToOffset(axes.y, filter.boost, unsigned(h));
    ResponseFilter drawn = filter;
    drawn.freq = ScaleOffsetToValue(axes.x, unsigned(px - area.left), unsigned(w));
    drawn.boost = ScaleOffsetToValue(axes.y, unsigned(area.bottom - py), unsigned(h));
    return drawn;
}

ResponseCurve ComputeResponse(const std::vector<ResponseFilter>& filters, double gain,
                              const PlotRect& area, const ResponseAxes& axes, int resolution) {
    ResponseCurve curve;
    curve.freq = ResponseGrid(area, axes.x, resolution);
    curve.level.assign(curve.freq.size(), gain);
    const size_t n = curve.freq.size();
    for (const ResponseFilter& f : filters) {
        const ResponseFilter d = FilterAsDrawn(f, area, axes);
        const int type = d.type;
        if (type == FILTER_EQ_BAND) {
            // The same operations as ResponseTerm, with the per-filter factor taken out of the
            // loop: this runs on every mouse move of a drag.
            const double a = std::pow(10.0, d.boost / 20.0);
            for (size_t i = 0; i < n; ++i) {
                const double x = curve.freq[i] / d.freq;
                const double x2 = x * x;
                const double u = (1.0 - x2) * (1.0 - x2);
                const double nm = std::sqrt(u + (x * a / d.q) * (x * a / d.q));
                const double dn = std::sqrt(u + (x / (a * d.q)) * (x / (a * d.q)));
                curve.level[i] += 10.0 * std::log10(nm / dn);
            }
        } else if ((type >= kHighPassFirst && type <= kHighPassLast) ||
                   (type >= kLowPassFirst && type <= kLowPassLast)) {
            for (size_t i = 0; i < n; ++i)
                curve.level[i] += ResponseTerm(d, curve.freq[i]);
        }
    }
    return curve;
}
