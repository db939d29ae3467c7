/*
 * Reads recorded curves of good units and writes the text of a limits file from them.
 * ParseCheckCurve turns one recording into levels and, where present, the levels of each way.
 * MakeLimitsText puts all curves on the part of the first one's grid that they share, optionally
 * shifts them to a common level, and derives mean, spread and phase per frequency.
 * PolarityReference adds the frequencies at which the units agree on how the ways add. The lines
 * written follow the syntax that ParseLimits reads back.
 */
#include "limitsmaker.h"

#include "columntext.h"
#include "message.h"
#include "textfile.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

std::string AtLine(size_t line, const std::string& what) {
    return FormatMessage(QEL_MESSAGE("Measurement", "line %1: %2"), {std::to_string(line), what});
}

// The polarity reference of inputs, and the note that goes with it.
std::vector<PolarityPoint> PolarityReference(const std::vector<LimitsInput>& inputs,
                                             std::string& note) {
    std::vector<const LimitsInput*> measured;
    for (const LimitsInput& in : inputs)
        if (!in.ways.empty())
            measured.push_back(&in);
    if (measured.empty()) {
        note = FormatMessage(QEL_MESSAGE("Measure", "no polarity reference: no curve holds the "
                                                    "levels of each way alone (limits made from "
                                                    "the unit log's records have them)"));
        return {};
    }
    // The first measured unit supplies the candidate frequencies; the others must hold exactly the
    // same value, as nothing is interpolated here.
    std::vector<PolarityPoint> out;
    for (const WayLevels& first : measured.front()->ways) {
        std::vector<double> cosines;
        for (const LimitsInput* in : measured) {
            const auto w =
                std::find_if(in->ways.begin(), in->ways.end(),
                             [&first](const WayLevels& x) { return x.freq == first.freq; });
            // Leaving the loop early makes cosines shorter than measured, and the size test below
            // then drops this frequency.
            if (w == in->ways.end())
                break;
            // A cosine beyond ±1 means three levels that no phase angle can explain. The
            // separation test compares the sum as measured with the sum after a reversal: equal
            // ways with c = 0.5 give powers 3 and 1, which is 4.8 dB apart.
            const double c = WaysCosPhi(w->bothDb, w->highDb, w->lowDb);
            // Only where a driver reversed would show clearly in this unit.
            if (!std::isfinite(c) || std::abs(c) > 1.0 ||
                std::abs(BothWaysDb(w->highDb, w->lowDb, c) - BothWaysDb(w->highDb, w->lowDb, -c)) <
                    kPolaritySeparationDb)
                break;
            cosines.push_back(c);
        }
        if (cosines.size() != measured.size())
            continue;
        double mean = 0.0;
        for (double c : cosines)
            mean += c;
        mean /= double(cosines.size());
        // The reference is kept to three decimals, so a mean of 0.0004 would be written as 0,
        // which ReadPolarity rejects.
        bool agree = std::round(mean * 1000.0) != 0.0;
        // Half the tolerance is used here and the full one in JudgePolarity, so units that vary a
        // little more than these can still match the reference.
        for (double c : cosines)
            agree = agree && c * mean > 0.0 && std::abs(c - mean) <= kPolarityTolerance / 2;
        if (agree)
            out.push_back({first.freq, std::round(mean * 1000.0) / 1000.0});
    }
    std::sort(out.begin(), out.end(),
              [](const PolarityPoint& a, const PolarityPoint& b) { return a.freq < b.freq; });
    if (out.empty()) {
        note = FormatMessage(QEL_MESSAGE("Measure", "no polarity reference: at no frequency do "
                                                    "the ways add clearly in or out of phase in "
                                                    "every unit"));
    } else {
        std::string at;
        for (const PolarityPoint& p : out)
            at += (at.empty() ? "" : ", ") + FormatGeneral(p.freq, 6) + " Hz";
        note = FormatMessage(QEL_MESSAGE("Measure", "polarity reference at %1 from %2 units"),
                             {at, std::to_string(measured.size())});
    }
    return out;
}

} // namespace

std::string ParseCheckCurve(const std::string& text, LimitsInput& out) {
    LimitsInput r;
    // r replaces out as a whole on success, so the caller's name has to be carried over; on an
    // error out stays as it was.
    r.name = out.name;
    for (const TextLine& line : SplitLines(text)) {
        const std::vector<std::string> f = SplitFields(Trimmed(line.text));
        if (f.empty())
            continue;
        double v[4] = {0, 0, 0, 0};
        // Three fields are refused: a line has either the level alone or the level of both ways
        // followed by each way's own.
        bool numbers = f.size() == 2 || f.size() == 4;
        for (size_t k = 0; numbers && k < f.size(); ++k)
            numbers = ParseNumber(f[k], v[k]) && std::isfinite(v[k]);
        // Frequencies must rise strictly. The negated comparisons also turn away a value that
        // compares false with everything.
        if (!numbers || !(v[0] > 0) ||
            (!r.response.freq.empty() && !(v[0] > r.response.freq.back())))
            return AtLine(line.number,
                          FormatMessage(QEL_MESSAGE("Measure", "expected 'Hz dB' or 'Hz dB "
                                                               "high-dB low-dB' at rising "
                                                               "frequencies, found '%1'"),
                                        {ShortField(Trimmed(line.text))}));
        r.response.freq.push_back(v[0]);
        // The phase of 0 is a filler that lets a level be stored as a complex value.
        r.response.value.push_back(FromLevelPhase(v[1], 0.0));
        if (f.size() == 4)
            r.ways.push_back({v[0], v[1], v[2], v[3]});
    }
    if (r.response.Size() == 0)
        return FormatMessage(QEL_MESSAGE("Measure", "no measured curve"));
    out = std::move(r);
    return std::string();
}

std::string MakeLimitsText(const std::vector<LimitsInput>& inputs, const LimitsRecipe& recipe,
                           std::string& text, std::string& note) {
    if (inputs.empty())
        return FormatMessage(QEL_MESSAGE("Measure", "no curve to make limits from"));
    // The sample standard deviation divides by n - 1, so one curve has no spread to work from.
    if (recipe.sigma && inputs.size() < 2)
        return FormatMessage(QEL_MESSAGE("Measure", "mean ± k·σ needs at least two curves, "
                                                    "found %1"),
                             {std::to_string(inputs.size())});
    // lo and hi shrink to the range that every curve covers: curves over 20..20000 Hz and
    // 50..16000 Hz leave 50..16000 Hz. The start values give way to the first curve's own ends.
    double lo = 0.0, hi = 1e300;
    bool allPhase = true;
    for (const LimitsInput& in : inputs) {
        if (in.response.Size() == 0)
            return FormatMessage(QEL_MESSAGE("Measure", "%1: no measured curve"), {in.name});
        lo = std::max(lo, in.response.freq.front());
        hi = std::min(hi, in.response.freq.back());
        allPhase = allPhase && in.hasPhase;
    }
    std::vector<double> grid;
    for (double f : inputs.front().response.freq)
        if (f >= lo && f <= hi)
            grid.push_back(f);
    if (grid.empty())
        return FormatMessage(QEL_MESSAGE("Measure", "the curves share no frequency range"));
    // Tested against the grid's ends, not lo and hi, because the grid's ends become the file's
    // range and ParseLimits refuses a normalize frequency outside that.
    if (recipe.normalizeHz > 0 &&
        (recipe.normalizeHz < grid.front() || recipe.normalizeHz > grid.back()))
        return FormatMessage(QEL_MESSAGE("Measure", "normalize frequency %1 Hz is outside the "
                                                    "curves' common %2 Hz"),
                             {NumberText(recipe.normalizeHz),
                              NumberText(grid.front()) + ".." + NumberText(grid.back())});

    // Every curve on the grid; with normalisation each moved to the mean level at its frequency.
    const size_t n = inputs.size();
    std::vector<std::vector<double>> levels(n);
    std::vector<double> atNormalize(n, 0.0);
    for (size_t i = 0; i < n; ++i) {
        levels[i] = InterpolateLevelsDb(inputs[i].response, grid);
        if (recipe.normalizeHz > 0)
            atNormalize[i] = InterpolateLevelsDb(inputs[i].response, {recipe.normalizeHz}).front();
    }
    // Curves at 88 and 90 dB at the normalize frequency have the mean 89, so the first moves up by
    // 1 dB and the second down by 1 dB. The spread at that frequency becomes zero up to rounding.
    if (recipe.normalizeHz > 0) {
        double meanAt = 0.0;
        for (double a : atNormalize)
            meanAt += a / double(n);
        for (size_t i = 0; i < n; ++i)
            for (double& l : levels[i])
                l += meanAt - atNormalize[i];
    }
    std::vector<double> mean(grid.size(), 0.0), sigma(grid.size(), 0.0), phase(grid.size(), 0.0);
    for (size_t k = 0; k < grid.size(); ++k) {
        for (size_t i = 0; i < n; ++i)
            mean[k] += levels[i][k] / double(n);
        if (n > 1) {
            double sum = 0.0;
            for (size_t i = 0; i < n; ++i)
                sum += (levels[i][k] - mean[k]) * (levels[i][k] - mean[k]);
            sigma[k] = std::sqrt(sum / double(n - 1));
        }
    }
    // Phases are averaged as unit vectors because angles wrap: 179 and -179 degrees give a
    // direction at 180, where a plain mean would give 0. Dividing by the magnitude gives a loud
    // unit no more weight than a quiet one.
    if (allPhase) {
        std::vector<Complex> unit(grid.size(), Complex(0.0, 0.0));
        for (const LimitsInput& in : inputs) {
            const FreqResponse r = InterpolateResponse(in.response, grid);
            // A zero response has no direction, and dividing by its magnitude would spoil the sum
            // with NaN.
            for (size_t k = 0; k < grid.size(); ++k)
                if (std::abs(r.value[k]) > 0)
                    unit[k] += r.value[k] / std::abs(r.value[k]);
        }
        for (size_t k = 0; k < grid.size(); ++k)
            phase[k] = std::arg(unit[k]) * 180.0 / M_PI;
    }

    std::string out = "* End-of-line limits made from " + std::to_string(n) +
                      (n == 1 ? " curve" : " curves") + ": mean " +
                      (recipe.sigma ? "+-" + FormatGeneral(recipe.k, 6) + " sigma (at least +-" +
                                          FormatGeneral(kMinSigmaBandDb, 6) + " dB)"
                                    : "+-" + FormatGeneral(recipe.k, 6) + " dB") +
                      "\n";
    if (recipe.normalizeHz > 0)
        out += "* normalize " + FormatGeneral(recipe.normalizeHz, 10) + "\n";
    const std::vector<PolarityPoint> polarity = PolarityReference(inputs, note);
    // Points outside the grid are left out, since ParseLimits rejects a file whose polarity
    // frequency lies beyond its data lines.
    for (const PolarityPoint& p : polarity)
        if (p.freq >= grid.front() && p.freq <= grid.back())
            out +=
                "* polarity " + FormatGeneral(p.freq, 10) + " " + FormatFixed(p.cosPhi, 3) + "\n";
    if (recipe.sigma) {
        out += "* Frequency (Hz)  Lower (dB)  Upper (dB)\n";
        for (size_t k = 0; k < grid.size(); ++k) {
            // With k = 3 and sigma 0.1 dB the product is 0.3, so the floor of 0.5 dB applies; with
            // sigma 0.4 the half-width is 1.2 dB.
            const double half = std::max(recipe.k * sigma[k], kMinSigmaBandDb);
            out += FormatGeneral(grid[k], 10) + "\t" + FormatFixed(mean[k] - half, 3) + "\t" +
                   FormatFixed(mean[k] + half, 3) + "\n";
        }
    } else {
        // Written for the golden curve alone: ParseLimits refuses a tolerance beside lower and
        // upper columns.
        out += "* tolerance " + FormatGeneral(recipe.k, 6) + "\n";
        // This heading carries meaning. ParseLimits takes three columns as lower and upper limits
        // unless a line before the data starts with "freq" and names a phase.
        out += allPhase ? "* Frequency (Hz)  Level (dB)  Phase (degrees)\n"
                        : "* Frequency (Hz)  Level (dB)\n";
        for (size_t k = 0; k < grid.size(); ++k)
            out += FormatGeneral(grid[k], 10) + "\t" + FormatFixed(mean[k], 3) +
                   (allPhase ? "\t" + FormatFixed(phase[k], 2) : std::string()) + "\n";
    }
    text = std::move(out);
    return std::string();
}
