#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

// Slider positions 0..steps spread logarithmically over min..max, so that a small drag makes a
// change proportional to the value (a frequency moves by a fraction of an octave, a time by a
// fraction of itself). A range starting at 0 is spread over value + 1. Values are whole units.
struct LogScale {
    double min = 1.0;
    double max = 10.0;
    int steps = 600;

    double Offset() const { return min > 0.0 ? 0.0 : 1.0 - min; }
    int Pos(double value) const {
        const double lo = std::log(min + Offset()), hi = std::log(max + Offset());
        if (!(hi > lo))
            return 0;
        const double v = std::clamp(value, min, max) + Offset();
        return int(std::lround((std::log(v) - lo) / (hi - lo) * steps));
    }
    double Value(int pos) const {
        const double lo = std::log(min + Offset()), hi = std::log(max + Offset());
        const double t = double(std::clamp(pos, 0, steps)) / double(steps);
        return std::clamp(double(std::lround(std::exp(lo + t * (hi - lo)) - Offset())), min, max);
    }
    // The value of pos for a slider whose value on show is shown: the position of the value on
    // show stands for that value itself, so a click that does not move the handle changes
    // nothing.
    double Value(int pos, double shown) const { return pos == Pos(shown) ? shown : Value(pos); }
};
