#pragma once

#include <string>
#include <vector>

// The value range of one plot axis, linear or base-10 logarithmic, and the maths on it.
// Pure functions: no window system, no state beyond the arguments.
struct ScaleRange {
    double min = 0.0;
    double max = 0.0;
    bool log = false;
};

// Pixel offset of v from the low end of an axis span pixels long, truncated toward zero;
// -1 when v lies outside [min, max], when span is 0 or when the range is empty.
int ScaleValueToOffset(const ScaleRange& s, double v, unsigned span);

// Value at a pixel offset from the low end. An offset beyond span (a pixel left of or below the
// axis arrives as a large unsigned number) and an empty span or range give min.
double ScaleOffsetToValue(const ScaleRange& s, unsigned offset, unsigned span);

// The smallest power of ten 10^k (k = -2..9) not below min; 0 when min < 0.01 or min >= 1e9.
double ScaleFirstDecade(const ScaleRange& s);
// The largest power of ten 10^k (k = -2..9) not above max; 0 when there is none.
double ScaleLastDecade(const ScaleRange& s);

// Number of tick intervals: linearCount on a linear axis, the decade count on a log axis.
int ScaleTickCount(const ScaleRange& s, int linearCount);
// Value of tick i (0..count); 0 for an index outside that range.
double ScaleTickValue(const ScaleRange& s, int count, int i);
// Values of the minor grid lines and minor tick marks, in ascending order of tick interval.
std::vector<double> ScaleMinorValues(const ScaleRange& s, int count, int minorDivisions);

// Tick label text: G, M and k suffixes from 1e9, 1e6 and 1000 up; a value that needs more than
// one decimal is rounded half away from zero to one decimal ("1.3", "1.2k", "2.5M", "-40").
std::string FormatTickLabel(double v);
