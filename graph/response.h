#pragma once

#include "plotrect.h"
#include "scale.h"

#include <vector>

// Filter type code of a parametric EQ band marker. Crossover markers carry the crossover codes
// of the parameter model (7..10 high-pass, 20..23 low-pass); every other code adds nothing.
constexpr int FILTER_EQ_BAND = 1;

// Intervals of the frequency grid of a response curve (the grid has one point more).
constexpr int RESPONSE_RESOLUTION = 500;

// One filter of a channel as it enters the response curve.
struct ResponseFilter {
    int type = FILTER_EQ_BAND;
    double freq = 1000.0; // Hz, > 0: centre of a band, corner of a crossover filter
    double boost = 0.0;   // dB; crossover terms ignore it
    double q = 1.0;       // > 0; crossover terms ignore it
};

// The two axes a curve is drawn against: x (frequency) and y (level).
struct ResponseAxes {
    ScaleRange x{20.0, 20000.0, true};
    ScaleRange y{-40.0, 20.0, false};
};

// The curve: freq[h] ascending in Hz and level[h] in dB, h = 0..resolution.
struct ResponseCurve {
    std::vector<double> freq;
    std::vector<double> level;
};

// The level in dB that one filter adds at frequency f. The caller guarantees filter.freq > 0 and,
// for a band, filter.q > 0.
double ResponseTerm(const ResponseFilter& filter, double f);

// The frequencies of the grid: resolution + 1 points on the pixel columns of area (left and right
// edges included), converted through the x axis.
std::vector<double> ResponseGrid(const PlotRect& area, const ScaleRange& x,
                                 int resolution = RESPONSE_RESOLUTION);

// Frequency and boost of a filter as its marker is drawn on area: each value goes to its whole
// pixel and back, so the curve passes through the marker's centre. Type and Q are unchanged.
ResponseFilter FilterAsDrawn(const ResponseFilter& filter, const PlotRect& area,
                             const ResponseAxes& axes);

// The whole curve: gain (the channel's output gain, 0 for Main) plus the terms of the filters in
// the given order, each taken as drawn on area.
ResponseCurve ComputeResponse(const std::vector<ResponseFilter>& filters, double gain,
                              const PlotRect& area, const ResponseAxes& axes = ResponseAxes(),
                              int resolution = RESPONSE_RESOLUTION);
