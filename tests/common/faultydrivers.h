#pragma once

#include "acousticmodel.h"
#include "prediction.h"

// Drivers as a tuning finds them, for the tests and benchmarks of the speaker design.

// r with a peaking resonance (or dip) of gainDb at f0 multiplied in.
inline FreqResponse WithPeak(FreqResponse r, double f0, double gainDb, double q) {
    for (size_t i = 0; i < r.Size(); ++i)
        r.value[i] *= PeakingResponse(r.freq[i], f0, gainDb, q);
    return r;
}

// A driver as the design is given it: its response with a sensitivity, an offset and a wiring,
// on the one time base both drivers share.
inline FreqResponse Placed(FreqResponse r, double gainDb, double delayMs, bool reversed) {
    const double scale = (reversed ? -1.0 : 1.0) * std::pow(10.0, gainDb / 20.0);
    for (Complex& v : r.value)
        v *= scale;
    DelayResponse(r, delayMs);
    return r;
}

// The drivers of setup as the design is given them.
inline FreqResponse PlacedHigh(const AcousticSetup& s) {
    return Placed(s.highDriver, s.highGainDb, s.highDelayMs, s.reverseHigh);
}
inline FreqResponse PlacedLow(const AcousticSetup& s) {
    return Placed(s.lowDriver, s.lowGainDb, s.lowDelayMs, s.reverseLow);
}

// A speaker off in every way a tuning must find: the woofer wired backwards with a resonance of
// peakDb near the crossover, the tweeter 4 dB hot and 0.3 ms behind.
inline AcousticSetup MiswiredSpeaker(double peakDb = 5.0) {
    AcousticSetup s = DefaultAcousticSetup();
    s.reverseLow = true;
    s.highGainDb = 4.0;
    s.highDelayMs = 0.3;
    s.lowDriver = WithPeak(s.lowDriver, 900.0, peakDb, 4.0);
    return s;
}
