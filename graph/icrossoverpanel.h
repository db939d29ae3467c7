#pragma once

// What the EQ graph tells the crossover panel of its page after a crossover marker was dragged:
// the filter's values, to be shown only (the graph stores and sends them).
class ICrossoverPanel {
public:
    virtual ~ICrossoverPanel() = default;
    // which 0 is the high-pass ("H"), 1 the low-pass ("L"); type is the crossover type code.
    virtual void SetFilter(int which, int type, unsigned freq) = 0;
};
