/*
 * Reads limits files and judges measurements against them. ParseLimits brings both file kinds, a
 * golden curve with a tolerance and explicit lower and upper columns, to one form: a band over
 * rising frequencies, with an optional normalize frequency and polarity references.
 * CompareWithLimits interpolates that band at each measured frequency and records margins, while
 * JudgePolarity checks how the two ways add, using the cosine that WaysCosPhi derives from three
 * levels. CrossoverFrequencies picks the frequencies near the crossover, where such a check has
 * both ways to work with.
 */
#include "responselimits.h"

#include "columntext.h"
#include "message.h"
#include "textfile.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace {

std::string Lower(const std::string& s) {
    std::string out = s;
    // The cast matters: std::tolower is undefined for negative values, which a plain char can hold
    // for bytes above 127.
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A parser message in the language of the run.
std::string Message(ModelMessage m, std::initializer_list<std::string> args = {}) {
    return FormatMessage(m, args);
}

std::string AtLine(size_t line, const std::string& what) {
    return FormatMessage(QEL_MESSAGE("Measurement", "line %1: %2"), {std::to_string(line), what});
}

// When the comment (the text after its mark, trimmed) starts with keyword followed by a blank
// or the end, the rest of it; otherwise false.
bool Keyword(const std::string& comment, const char* keyword, std::string& rest) {
    const std::string k = keyword;
    const std::string lower = Lower(comment);
    if (lower.compare(0, k.size(), k) != 0)
        return false;
    // The keyword has to end here, so "tolerances 3" is an ordinary comment, while a bare
    // "tolerance" matches with an empty rest and is left for the caller to reject.
    if (lower.size() > k.size() && lower[k.size()] != ' ' && lower[k.size()] != '\t')
        return false;
    rest = Trimmed(comment.substr(k.size()));
    return true;
}

// True when text names the columns of an FRD with a phase: its first field names the frequency
// ("Freq", "Frequency (Hz)") and one of the later ones the phase.
bool NamesPhaseColumn(const std::string& text) {
    const std::string lower = Lower(text);
    const std::vector<std::string> f = SplitFields(lower);
    // The search starts behind the first field's length, so that "phase" must come from a later
    // column. Callers pass trimmed text, which makes that length a valid offset.
    return !f.empty() && f[0].compare(0, 4, "freq") == 0 &&
           lower.find("phase", f[0].size()) != std::string::npos;
}

// Reads "T", "-B +A" (signs optional) into below and above. Returns an empty string or the
// problem.
std::string ReadTolerance(const std::string& rest, double& below, double& above) {
    // "3" gives 3 dB both ways; "-2 +4" and "2 4" both give 2 below and 4 above. The results are
    // distances, so neither is negative.
    const std::vector<std::string> f = SplitFields(rest);
    if (f.empty() || f.size() > 2)
        return Message(
            QEL_MESSAGE("Measure", "expected '* tolerance T' (±T dB) or '* tolerance -B +A'"));
    double v[2] = {0, 0};
    for (size_t k = 0; k < f.size(); ++k)
        if (!ParseNumber(f[k], v[k]))
            return Message(QEL_MESSAGE("Measure", "tolerance is not a number: '%1'"),
                           {ShortField(f[k])});
    if (f.size() == 1) {
        if (v[0] < 0)
            return Message(
                QEL_MESSAGE("Measure", "a single tolerance T means ±T dB and cannot be negative"));
        below = above = v[0];
        return std::string();
    }
    // Written "-2 +4" or "2 4": the first reaches below the curve, the second above it.
    if (f[0][0] == '+' || (f[0][0] != '-' && v[0] < 0))
        return Message(QEL_MESSAGE(
            "Measure", "the first tolerance is how far below the curve the band reaches ('-2')"));
    if (v[1] < 0)
        return Message(QEL_MESSAGE(
            "Measure", "the second tolerance is how far above the curve the band reaches ('+4')"));
    below = std::abs(v[0]);
    above = v[1];
    return std::string();
}

// Reads "F C" of a polarity line. Returns an empty string or the problem.
std::string ReadPolarity(const std::string& rest, PolarityPoint& p) {
    const std::vector<std::string> f = SplitFields(rest);
    // The range tests are written as negations so that a NaN would fail them as well.
    if (f.size() != 2 || !ParseNumber(f[0], p.freq) || !ParseNumber(f[1], p.cosPhi) ||
        !(p.freq > 0) || !(p.cosPhi >= -1.0 && p.cosPhi <= 1.0))
        return Message(QEL_MESSAGE("Measure", "expected '* polarity F C' with F a frequency in Hz "
                                              "and C a cosine within -1..1, found '%1'"),
                       {ShortField(rest)});
    // JudgePolarity tests the sign of the product of measured and reference cosine. With a
    // reference of 0 that product is never positive, so no unit could pass.
    if (p.cosPhi == 0.0)
        return Message(QEL_MESSAGE("Measure", "a polarity reference of 0 at %1 Hz cannot tell "
                                              "which way the ways add"),
                       {NumberText(p.freq)});
    return std::string();
}

// Linear in level over the logarithm of frequency: between 80 dB at 1000 Hz and 90 dB at 4000 Hz,
// 2000 Hz has t = 0.5 and gives 85 dB. Outside the table the end value is held. freq must be
// non-empty and strictly rising, with y of the same length.
double Interpolate(const std::vector<double>& freq, const std::vector<double>& y, double f) {
    if (freq.size() == 1 || f <= freq.front())
        return y.front();
    if (f >= freq.back())
        return y.back();
    // upper_bound finds the first entry above f, and the one before it starts the interval. The
    // early returns guarantee that both i and i + 1 exist.
    const size_t i = size_t(std::upper_bound(freq.begin(), freq.end(), f) - freq.begin()) - 1;
    const double t = std::log(f / freq[i]) / std::log(freq[i + 1] / freq[i]);
    return y[i] + t * (y[i + 1] - y[i]);
}

} // namespace

std::string ParseLimits(const std::string& text, ResponseLimits& out) {
    // Everything is collected in r and moved to out at the very end, so a file with an error
    // leaves the caller's limits unchanged.
    ResponseLimits r;
    // Golden levels wait here until the whole file is read, because the tolerance line may come
    // after the data.
    std::vector<double> golden;
    // Entry k is the line of r.polarity[k]. The two stay in step until the polarity points are
    // sorted.
    std::vector<size_t> polarityLines;
    size_t columns = 0;
    bool headerSkipped = false;
    bool frd = false; // the third column is a phase: the file is a golden curve
    // Zero stands for "not seen yet"; the line numbers also let later checks point back at the
    // right line.
    size_t toleranceLine = 0, normalizeLine = 0;
    double below = kDefaultToleranceDb, above = kDefaultToleranceDb;
    double normalize = 0.0;
    for (const TextLine& line : SplitLines(text)) {
        const std::string row = Trimmed(line.text);
        if (row.empty() || row[0] == ';')
            continue;
        if (row.find('\0') != std::string::npos)
            return AtLine(line.number,
                          Message(QEL_MESSAGE("Measurement", "not text (contains a NUL byte)")));
        if (row[0] == '*' || row[0] == '#') {
            const std::string comment = Trimmed(row.substr(1));
            std::string rest;
            if (Keyword(comment, "tolerance", rest)) {
                if (toleranceLine != 0)
                    return AtLine(line.number,
                                  Message(QEL_MESSAGE("Measure", "a second tolerance (the first "
                                                                 "is on line %1)"),
                                          {std::to_string(toleranceLine)}));
                if (const std::string err = ReadTolerance(rest, below, above); !err.empty())
                    return AtLine(line.number, err);
                toleranceLine = line.number;
            } else if (Keyword(comment, "normalize", rest)) {
                if (normalizeLine != 0)
                    return AtLine(line.number,
                                  Message(QEL_MESSAGE("Measure", "a second normalize (the first "
                                                                 "is on line %1)"),
                                          {std::to_string(normalizeLine)}));
                if (!ParseNumber(rest, normalize) || !(normalize > 0))
                    return AtLine(line.number,
                                  Message(QEL_MESSAGE("Measure", "expected '* normalize F' with F "
                                                                 "a frequency in Hz, found '%1'"),
                                          {ShortField(rest)}));
                normalizeLine = line.number;
            } else if (Keyword(comment, "polarity", rest)) {
                PolarityPoint p;
                if (const std::string err = ReadPolarity(rest, p); !err.empty())
                    return AtLine(line.number, err);
                for (size_t k = 0; k < r.polarity.size(); ++k)
                    if (r.polarity[k].freq == p.freq)
                        return AtLine(
                            line.number,
                            Message(QEL_MESSAGE("Measure", "a second polarity "
                                                           "reference at %1 Hz (the "
                                                           "first is on line %2)"),
                                    {NumberText(p.freq), std::to_string(polarityLines[k])}));
                r.polarity.push_back(p);
                polarityLines.push_back(line.number);
            } else if (r.freq.empty() && NamesPhaseColumn(comment)) {
                frd = true;
            }
            continue;
        }
        const std::vector<std::string> fields = SplitFields(row);
        if (fields.empty())
            continue;
        if (!StartsLikeNumber(fields[0])) {
            // One heading row without a comment mark is tolerated, and it must come before the
            // data; text anywhere else is more likely a damaged row.
            if (!r.freq.empty() || headerSkipped)
                return AtLine(line.number,
                              Message(QEL_MESSAGE("Measure", "expected a frequency and levels, "
                                                             "found text '%1'"),
                                      {ShortField(row)}));
            headerSkipped = true;
            // A commented heading may have set frd already, so this row can add to it but not
            // clear it.
            frd = frd || NamesPhaseColumn(row);
            continue;
        }
        // Tested before the fields are counted and parsed, so that the user reads about the comma
        // and not about a wrong column count or a bad number.
        if (HasDecimalComma(row))
            return AtLine(line.number,
                          Message(QEL_MESSAGE("Measure", "decimal comma? numbers need a decimal "
                                                         "point: '%1'"),
                                  {ShortField(row)}));
        if (fields.size() < 2 || fields.size() > 3)
            return AtLine(line.number,
                          fields.size() == 1
                              ? Message(QEL_MESSAGE("Measure", "expected 'Hz dB' or 'Hz lower-dB "
                                                               "upper-dB', found 1 field"))
                              : Message(QEL_MESSAGE("Measure", "expected 'Hz dB' or 'Hz lower-dB "
                                                               "upper-dB', found %1 fields"),
                                        {std::to_string(fields.size())}));
        // A file keeps the column count of its first data row, since that count decides how the
        // rows are read.
        if (columns != 0 && fields.size() != columns)
            return AtLine(line.number,
                          Message(QEL_MESSAGE("Measure", "%1 columns where the lines before "
                                                         "have %2"),
                                  {std::to_string(fields.size()), std::to_string(columns)}));
        columns = fields.size();
        // Two columns, or an FRD's three, are a golden curve; otherwise lower and upper limits.
        const bool limitColumns = columns == 3 && !frd;
        double v[3] = {0, 0, 0};
        static const ModelMessage kNotANumber3[3] = {
            QEL_MESSAGE("Measure", "frequency is not a number: '%1'"),
            QEL_MESSAGE("Measure", "lower limit is not a number: '%1'"),
            QEL_MESSAGE("Measure", "upper limit is not a number: '%1'")};
        static const ModelMessage kNotANumberCurve[3] = {
            QEL_MESSAGE("Measure", "frequency is not a number: '%1'"),
            QEL_MESSAGE("Measure", "level is not a number: '%1'"),
            QEL_MESSAGE("Measure", "phase is not a number: '%1'")};
        // The phase of a golden curve is parsed although it is not stored, so a malformed third
        // column still rejects the file.
        for (size_t k = 0; k < fields.size(); ++k)
            if (!ParseNumber(fields[k], v[k]))
                return AtLine(line.number,
                              Message(limitColumns ? kNotANumber3[k] : kNotANumberCurve[k],
                                      {ShortField(fields[k])}));
        if (!(v[0] > 0))
            return AtLine(line.number,
                          Message(QEL_MESSAGE("Measure", "frequency %1 is not positive"),
                                  {NumberText(v[0])}));
        // Equal neighbours would make Interpolate divide by log(1) = 0, and falling ones would
        // break its binary search.
        if (!r.freq.empty() && !(v[0] > r.freq.back()))
            return AtLine(line.number,
                          v[0] == r.freq.back()
                              ? Message(QEL_MESSAGE("Measure", "frequency %1 Hz is given twice"),
                                        {NumberText(v[0])})
                              : Message(QEL_MESSAGE("Measure", "frequency %1 Hz is below the "
                                                               "line before's %2 Hz (frequencies "
                                                               "must rise)"),
                                        {NumberText(v[0]), NumberText(r.freq.back())}));
        // The third column is bounded as a level only when it is one; a phase such as -350 degrees
        // passes.
        if (std::abs(v[1]) > 300 || (limitColumns && std::abs(v[2]) > 300))
            return AtLine(line.number,
                          Message(QEL_MESSAGE("Measure", "a level is outside -300..300 dB")));
        if (limitColumns && v[1] > v[2])
            return AtLine(
                line.number,
                Message(QEL_MESSAGE("Measure", "lower limit %1 dB is above the upper limit %2 dB"),
                        {NumberText(v[1]), NumberText(v[2])}));
        r.freq.push_back(v[0]);
        if (limitColumns) {
            r.lower.push_back(v[1]);
            r.upper.push_back(v[2]);
        } else {
            golden.push_back(v[1]);
        }
    }
    if (r.freq.empty())
        return Message(QEL_MESSAGE("Measure", "no data lines (frequency and levels)"));
    // frd cannot change once data has begun, so this agrees with the choice made for each row.
    const bool limitColumns = columns == 3 && !frd;
    if (limitColumns && toleranceLine != 0)
        return AtLine(toleranceLine,
                      Message(QEL_MESSAGE("Measure", "a tolerance, but the data lines give lower "
                                                     "and upper limits")));
    if (!limitColumns) {
        // A golden level of 80 dB with the tolerance "-2 +4" becomes the band 78..84 dB. From here
        // on both kinds of file look alike.
        for (double g : golden) {
            r.lower.push_back(g - below);
            r.upper.push_back(g + above);
        }
    }
    const std::string range = NumberText(r.freq.front()) + ".." + NumberText(r.freq.back());
    if (normalizeLine != 0) {
        // Checked after the loop because the line may stand above the data, when the range is not
        // known yet.
        if (normalize < r.freq.front() || normalize > r.freq.back())
            return AtLine(normalizeLine,
                          Message(QEL_MESSAGE("Measure", "normalize frequency %1 Hz is outside "
                                                         "the limits' %2 Hz"),
                                  {NumberText(normalize), range}));
        r.normalizeHz = normalize;
    }
    for (size_t k = 0; k < r.polarity.size(); ++k)
        if (r.polarity[k].freq < r.freq.front() || r.polarity[k].freq > r.freq.back())
            return AtLine(polarityLines[k],
                          Message(QEL_MESSAGE("Measure", "polarity frequency %1 Hz is outside "
                                                         "the limits' %2 Hz"),
                                  {NumberText(r.polarity[k].freq), range}));
    // Sorting has to follow the range check above, which still pairs each point with its line
    // through polarityLines.
    std::sort(r.polarity.begin(), r.polarity.end(),
              [](const PolarityPoint& a, const PolarityPoint& b) { return a.freq < b.freq; });
    out = std::move(r);
    return std::string();
}

std::string LoadLimitsFile(const std::string& path, ResponseLimits& out) {
    std::string text;
    const std::string err = ReadTextFile(path, text);
    if (!err.empty())
        return err;
    // Problems found while parsing carry a line number but not the path.
    return ParseLimits(text, out);
}

void LimitsAt(const ResponseLimits& limits, double f, double& lower, double& upper) {
    // Beyond the table's ends the end limits are held, so a caller that wants no verdict there has
    // to skip those frequencies itself, as CompareWithLimits does.
    lower = Interpolate(limits.freq, limits.lower, f);
    upper = Interpolate(limits.freq, limits.upper, f);
}

LimitResult CompareWithLimits(const FreqResponse& measured, const ResponseLimits& limits) {
    LimitResult result;
    if (limits.normalizeHz > 0) {
        // Without this check the level at the normalize frequency would have no measured points on
        // both sides of it, and the shift applied to the whole curve would rest on it.
        if (measured.Size() == 0 || limits.normalizeHz < measured.freq.front() ||
            limits.normalizeHz > measured.freq.back()) {
            result.error = FormatMessage(QEL_MESSAGE("Measure", "the measurement does not reach "
                                                                "the normalize frequency %1 Hz"),
                                         {NumberText(limits.normalizeHz)});
            return result;
        }
        double lo = 0, hi = 0;
        LimitsAt(limits, limits.normalizeHz, lo, hi);
        // The shift moves the measured curve to the middle of the band at that frequency: a band
        // of 82..88 dB and a measured 90 dB give 85 - 90 = -5 dB for every point.
        result.shiftDb =
            0.5 * (lo + hi) - InterpolateLevelsDb(measured, {limits.normalizeHz}).front();
    }
    const std::vector<double> db = LevelsDb(measured);
    for (size_t i = 0; i < measured.Size(); ++i) {
        const double f = measured.freq[i];
        if (f < limits.freq.front() || f > limits.freq.back())
            continue;
        LimitPoint p;
        p.freq = f;
        p.levelDb = db[i] + result.shiftDb;
        LimitsAt(limits, f, p.lowerDb, p.upperDb);
        // The margin is the distance to the nearer limit: 84.5 dB in a band of 78..85 dB has
        // min(6.5, 0.5) = 0.5. It turns negative outside the band, and a level exactly on a limit
        // has margin 0 and passes.
        p.marginDb = std::min(p.levelDb - p.lowerDb, p.upperDb - p.levelDb);
        // The first compared point is taken unconditionally, so the starting value of
        // worstMarginDb does not matter.
        if (result.compared.empty() || p.marginDb < result.worstMarginDb) {
            result.worstMarginDb = p.marginDb;
            result.worstFreq = f;
        }
        result.compared.push_back(p);
        if (p.marginDb < 0)
            result.outside.push_back(p);
    }
    // Needs its own exit: with nothing compared, outside is empty too, and the line below would
    // call that a pass.
    if (result.compared.empty()) {
        result.error = FormatMessage(
            QEL_MESSAGE("Measure", "no measured frequency lies inside the limits' %1 Hz"),
            {NumberText(limits.freq.front()) + ".." + NumberText(limits.freq.back())});
        return result;
    }
    result.pass = result.outside.empty();
    return result;
}

std::vector<double> EndOfLineFrequencies() {
    // Seventeen points about half an octave apart, from 63 Hz over eight octaves. JudgePolarity
    // matches frequencies by equality, so changing a value here can orphan polarity references in
    // existing limits files.
    return {63,   90,   125,  180,  250,  355,  500,   710,  1000,
            1400, 2000, 2800, 4000, 5600, 8000, 11200, 16000};
}

double WaysCosPhi(double bothDb, double highDb, double lowDb) {
    const double s = std::pow(10.0, bothDb / 20.0);
    const double h = std::pow(10.0, highDb / 20.0);
    const double l = std::pow(10.0, lowDb / 20.0);
    // The law of cosines solved for the angle between the ways. Two ways at 0 dB each that sum to
    // 6.02 dB (amplitude 2) give (4 - 1 - 1) / 2 = 1, fully in phase; a sum of 0 dB gives -0.5.
    // Levels that contradict each other can give values beyond ±1, and amplitudes that underflow
    // to zero a non-finite one, so callers test the result.
    return (s * s - h * h - l * l) / (2.0 * h * l);
}

double BothWaysDb(double highDb, double lowDb, double cosPhi) {
    const double h = std::pow(10.0, highDb / 20.0);
    const double l = std::pow(10.0, lowDb / 20.0);
    const double power = h * h + l * l + 2.0 * h * l * cosPhi;
    // Equal ways in exact opposition cancel to a power of 0, whose logarithm is minus infinity;
    // the very low finite level keeps differences usable. The factor is 10 because the amplitudes
    // are already squared.
    return power > 0.0 ? 10.0 * std::log10(power) : -1000.0;
}

PolarityResult JudgePolarity(const std::vector<WayLevels>& measured,
                             const std::vector<PolarityPoint>& reference) {
    PolarityResult result;
    // Every deviation is at least 0, so starting at -1 makes the first point found fill in the
    // reported frequency and cosines.
    double worst = -1.0;
    for (const PolarityPoint& p : reference) {
        const auto m = std::find_if(measured.begin(), measured.end(),
                                    [&p](const WayLevels& w) { return w.freq == p.freq; });
        // A reference that was not measured fails the unit, but it is listed apart and does not
        // count as the worst deviation.
        if (m == measured.end()) {
            result.missing.push_back(p.freq);
            result.pass = false;
            continue;
        }
        const double c = WaysCosPhi(m->bothDb, m->highDb, m->lowDb);
        // The other sign counts as far off whatever the distance.
        const double off = !std::isfinite(c)     ? std::numeric_limits<double>::infinity()
                           : c * p.cosPhi <= 0.0 ? kPolarityTolerance + 1.0 + std::abs(c - p.cosPhi)
                                                 : std::abs(c - p.cosPhi);
        if (off > worst) {
            worst = off;
            result.freq = p.freq;
            result.cosPhi = c;
            result.reference = p.cosPhi;
        }
        // pass is only ever cleared in this loop, so one bad point decides and an empty reference
        // leaves the initial value.
        if (!(off <= kPolarityTolerance))
            result.pass = false;
    }
    return result;
}

std::vector<double> CrossoverFrequencies(const CData& mode, const std::vector<double>& candidates) {
    const CrossoverFilter highPass = mode.GetCrossover(CH_HIGH, 0);
    const CrossoverFilter lowPass = mode.GetCrossover(CH_LOW, 1);
    double product = 1.0;
    int n = 0;
    if (highPass.type != XO_HP_BYPASS) {
        product *= highPass.freq;
        ++n;
    }
    if (lowPass.type != XO_LP_BYPASS) {
        product *= lowPass.freq;
        ++n;
    }
    // The geometric mean, which is the middle on a logarithmic axis: 1000 and 4000 Hz give 2000
    // Hz. With one filter bypassed the other's frequency stands alone, and with both bypassed 1000
    // Hz is assumed.
    const double fx = n == 0 ? 1000.0 : std::pow(product, 1.0 / n);
    std::vector<std::pair<double, double>> near; // distance in octaves, frequency
    for (double f : candidates) {
        const double octaves = std::abs(std::log2(f / fx));
        // Around 2000 Hz the candidate 1400 is 0.51 octaves away, which a bound of exactly 0.5
        // would lose; 1000, a full octave away, stays out.
        if (octaves <= 0.6) // half an octave, as the nominal series rounds it
            near.push_back({octaves, f});
    }
    // Pairs sort by distance first, so the cut below keeps the three nearest, and the lower
    // frequency wins a tie.
    std::sort(near.begin(), near.end());
    if (near.size() > 3)
        near.resize(3);
    std::vector<double> out;
    for (const auto& p : near)
        out.push_back(p.second);
    // The list is in order of distance at this point; callers get it by rising frequency. It is
    // empty when no candidate is near enough.
    std::sort(out.begin(), out.end());
    return out;
}
