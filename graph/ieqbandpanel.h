#pragma once

// What the EQ graph tells the EQ band panel of its page after a band marker was dragged or
// double-clicked: the band's new values, to be shown only (the graph stores and sends them).
class IEqBandPanel {
public:
    virtual ~IEqBandPanel() = default;
    // index 0..4 is band "1".."5"; freq in Hz, boost in dB.
    virtual void SetBand(int index, unsigned freq, float boost, float q) = 0;
};
