#pragma once

#include "data.h"

#include <optional>
#include <string>
#include <vector>

// Exchange of a channel's bands with measurement and equaliser programs, as the parametric
// filter text they read and write ("Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41").
//
// Their peaking filter is the cookbook one: 20·log10 |(s² + s·A/Q + 1)/(s² + s/(A·Q) + 1)| with
// A = 10^(G/40). The speaker's band (see PeakingResponse) reaches the same level at its centre
// but has another shape for the same Q, so every band is converted: its centre is kept and the
// gain and Q of the other form are fitted so that the two curves match over 20 Hz..20 kHz (least
// squares in dB on a log-frequency grid, then a search that lowers the largest difference, with
// the values rounded as written). The largest remaining difference is reported per band.
// Pure functions; safe to call from any thread.

// One filter line of the text.
struct PeqFilter {
    bool on = true;
    std::string type = "PK"; // as written in the file, upper case
    double freq = 1000.0;    // Hz
    double gain = 0.0;       // dB
    double q = 1.0;
};

// The level in dB of the other programs' peaking filter at f; finite for any positive f, centre
// and q and any gain within ±300 dB.
double CookbookPeakingDb(double f, double centre, double gainDb, double q);

// The cookbook filter closest to band: centre unchanged, gain to 0.1 dB, Q to 0.01.
// *maxDeviation (when given) receives the largest difference of the two curves in dB over
// 20 Hz..20 kHz.
PeqFilter BandToPeq(const EqBand& band, double* maxDeviation = nullptr);

// The speaker band closest to a cookbook peaking filter, as the panels store it (whole Hz, 0.1 dB,
// Q to 0.1, clamped to the ranges of paramtable.h). A centre, gain or Q beyond what the speaker
// takes is clamped; *maxDeviation (as for BandToPeq) is then the difference of the clamped band's
// curve from the filter's, however large.
EqBand PeqToBand(const PeqFilter& filter, double* maxDeviation = nullptr);

// An empty string when every band's boost and Q are finite (and Q positive); otherwise which band
// is not ("band 3: the boost nan is not a number a filter can have"). FormatPeqText needs this.
std::string FindNonFiniteBand(const EqBand bands[BAND_COUNT]);

// The preamp in dB that keeps the switched-on peaking filters of filters from boosting: minus the
// highest level of their summed curves over 20 Hz..20 kHz, rounded to 0.1 dB; 0 when they never
// boost.
double PeqPreampDb(const std::vector<PeqFilter>& filters);

// The text of five bands: a "Preamp: -X.X dB" line when the converted filters boost (PeqPreampDb
// of them as written), then one "Filter n: ON PK Fc ... Hz Gain ... dB Q ..." line per band (LF
// line ends). deviations (when given) receives the five largest differences in dB.
// Precondition: FindNonFiniteBand(bands) is empty.
std::string FormatPeqText(const EqBand bands[BAND_COUNT],
                          std::vector<double>* deviations = nullptr);

// The filter lines of a text: lines "Filter n: ON|OFF TYPE [Fc F Hz|kHz] [Gain G dB] [Q Q | BW Oct
// B]" (keywords in any case, "Filter:" without a number allowed) and "Preamp: P dB" lines; other
// lines (titles, notes, '#' comments) are ignored. Fc must be positive, Gain and Preamp within
// ±300 dB, a Q or bandwidth must give a positive finite Q; beyond that, values are taken as
// written (PeqToBand clamps them). *preampDb (when given) receives the sum of the Preamp lines,
// or nothing when there is none. Returns an empty string on success; on failure a message naming
// the line ("line 4: ...") and out and *preampDb are left unchanged.
std::string ParsePeqText(const std::string& text, std::vector<PeqFilter>& out,
                         std::optional<double>* preampDb = nullptr);

// The gain channel ch takes for a text's preamp of preampDb: High and Low take it as their gain
// (in place of the one they have), to 0.1 dB and clamped to the gain's range; *clamped (when
// given) tells whether it had to be clamped. Main has a volume, not a gain: returns false and
// leaves gain alone.
bool PreampToGain(double preampDb, int ch, float& gain, bool* clamped = nullptr);

// Five bands for channel ch from the filters of a text: every filter that is switched on and not
// of type "None" must be a peaking filter ("PK" or "PEQ"), at most five of them; each is
// converted with PeqToBand in file order, bands left over are the channel's default bands (flat).
// deviations receives the five largest differences (0 for a band left flat). Returns an empty
// string on success, otherwise why (out unchanged).
std::string PeqFiltersToBands(const std::vector<PeqFilter>& filters, int ch, EqBand out[BAND_COUNT],
                              std::vector<double>* deviations = nullptr);
