#pragma once

#include "data.h"
#include "measurement.h"

#include <vector>

// The speaker's filters as complex analog responses, and the acoustic response they predict when
// applied to measured driver responses. Each filter's magnitude is the one the channel pages'
// graphs draw; s = j·f/F with F the filter's frequency. Pure functions of their arguments.

// Peaking band of boost G dB and quality Q at centre F: the principal square root of
// (s² + s·A/Q + 1) / (s² + s/(A·Q) + 1) with A = 10^(G/20); G dB at f = F.
Complex PeakingResponse(double f, double centre, double boostDb, double q);

// Crossover filter of a parameter-model type code at corner F: n Butterworth sections,
// (s² / (s² + √2·s + 1))^n for the high-pass codes XO_HP_BW12..48 (n = 1..4),
// (1 / (s² + √2·s + 1))^n for the low-pass codes XO_LP_BW12..48; 1 for Bypass and any other code.
Complex CrossoverResponse(int type, double f, double corner);

// Which filters of a channel enter a chain.
enum ChainPart : unsigned {
    PART_MAIN_EQ = 1u,   // the Main channel's five bands (ignored for CH_MAIN itself)
    PART_EQ = 2u,        // the channel's own five bands
    PART_CROSSOVER = 4u, // high-pass and low-pass (output channels)
    PART_GAIN = 8u,      // output gain, 10^(gain/20) (output channels)
    PART_POLARITY = 16u, // -1 when the channel's invert flag is set (output channels)
    PART_ALL = 31u,
};

// The product of the chosen parts of channel ch (CH_HIGH, CH_LOW or CH_MAIN) of mode at each
// frequency of freq. For CH_MAIN the chain is the Main bands alone (PART_EQ); Main volume and
// delay never enter.
std::vector<Complex> ChainResponse(const CData& mode, int ch, const std::vector<double>& freq,
                                   unsigned parts = PART_ALL);

// The channel's own processing as its page shows it (own bands, crossover, gain) with polarity,
// without the Main bands, at freq.
FreqResponse ChannelDspCurve(const CData& mode, int ch, const std::vector<double>& freq);

// The predicted acoustic response of one way: measurement × Main bands × channel bands ×
// crossover × gain × polarity, at the measurement's frequencies. For CH_MAIN: measurement × Main
// bands.
FreqResponse PredictChannel(const CData& mode, int ch, const FreqResponse& measurement);

// The predicted system response: High way + Low way at the High measurement's frequencies, the
// Low measurement interpolated there (InterpolateResponse). Preconditions: both have points.
FreqResponse PredictSum(const CData& mode, const FreqResponse& high, const FreqResponse& low);

// The passband of a curve: the points whose level, smoothed over a third of an octave, lies
// within 6 dB of the smoothed maximum. The passband level is the median dB of those points, each
// weighted by the log-frequency width it stands for (so that a file dense at high frequencies
// does not outweigh the bass, and single resonances or the skirts of the band barely move it).
// PassbandOffset returns minus that level: the gain in dB that puts the passband at 0 dB.
// 0 for an empty curve.
double PassbandOffset(const FreqResponse& curve);

// Weights for averaging over log frequency: each point of the ascending freq inside [f1, f2]
// gets half the log2 distance to each neighbour inside the range (a single point gets 1);
// points outside get 0.
std::vector<double> LogFrequencyWeights(const std::vector<double>& freq, double f1, double f2);

// The Main volume that passes the signal unchanged: a volume of v dB is a gain of
// (v − kFullVolumeDb) dB, so that the range 0..60 dB attenuates by 60..0 dB.
constexpr double kFullVolumeDb = 60.0;

// How far below its loudest point a way's processing may lie where DriverResponse still divides
// by it, dB: beyond, the microphone heard the room's noise rather than the driver.
constexpr double kDriverFloorDb = 40.0;

// A way's driver by itself, from what a microphone heard of that way (CH_HIGH or CH_LOW) alone
// while mode's processing was on: heard ÷ (ChainResponse(mode, way, ·, PART_ALL) · the Main
// volume's gain 10^((volume − kFullVolumeDb)/20)). For CH_MAIN, from what was heard of the whole
// speaker: the speaker before its Main bands and volume (heard ÷ Main bands ÷ volume gain), which
// is what PredictChannel takes for Main. The Main delay stays in (a measurement's phase counts
// from the sound's arrival). Points where the chain lies more than kDriverFloorDb below its
// loudest point over heard's frequencies are left out (the crossover let too little through
// there to tell the driver); their frequencies go to *leftOut when given. Precondition: heard has
// points.
FreqResponse DriverResponse(const CData& mode, int way, const FreqResponse& heard,
                            std::vector<double>* leftOut = nullptr);
