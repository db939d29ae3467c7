#include "responselimits.h"

#include "columntext.h"
#include "textfile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

std::string Lower(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// When the comment (the text after its mark, trimmed) starts with keyword followed by a blank
// or the end, the rest of it; otherwise false.
bool Keyword(const std::string& comment, const char* keyword, std::string& rest) {
    const std::string k = keyword;
    const std::string lower = Lower(comment);
    if (lower.compare(0, k.size(), k) != 0)
        return false;
    if (lower.size() > k.size() && lower[k.size()] != ' ' && lower[k.size()] != '\t')
        return false;
    rest = Trimmed(comment.substr(k.size()));
    return true;
}

// Reads "T", "-B +A" (signs optional) into below and above. Returns an empty string or the
// problem.
std::string ReadTolerance(const std::string& rest, double& below, double& above) {
    const std::vector<std::string> f = SplitFields(rest);
    if (f.empty() || f.size() > 2)
        return "expected '* tolerance T' (±T dB) or '* tolerance -B +A'";
    double v[2] = {0, 0};
    for (size_t k = 0; k < f.size(); ++k)
        if (!ParseNumber(f[k], v[k]))
            return "tolerance is not a number: '" + ShortField(f[k]) + "'";
    if (f.size() == 1) {
        if (v[0] < 0)
            return "a single tolerance T means ±T dB and cannot be negative";
        below = above = v[0];
        return std::string();
    }
    // Written "-2 +4" or "2 4": the first reaches below the curve, the second above it.
    if (f[0][0] == '+' || (f[0][0] != '-' && v[0] < 0))
        return "the first tolerance is how far below the curve the band reaches ('-2')";
    if (v[1] < 0)
        return "the second tolerance is how far above the curve the band reaches ('+4')";
    below = std::abs(v[0]);
    above = v[1];
    return std::string();
}

double Interpolate(const std::vector<double>& freq, const std::vector<double>& y, double f) {
    if (freq.size() == 1 || f <= freq.front())
        return y.front();
    if (f >= freq.back())
        return y.back();
    const size_t i = size_t(std::upper_bound(freq.begin(), freq.end(), f) - freq.begin()) - 1;
    const double t = std::log(f / freq[i]) / std::log(freq[i + 1] / freq[i]);
    return y[i] + t * (y[i + 1] - y[i]);
}

} // namespace

std::string ParseLimits(const std::string& text, ResponseLimits& out) {
    ResponseLimits r;
    std::vector<double> golden;
    size_t columns = 0;
    bool headerSkipped = false;
    size_t toleranceLine = 0, normalizeLine = 0;
    double below = kDefaultToleranceDb, above = kDefaultToleranceDb;
    double normalize = 0.0;
    for (const TextLine& line : SplitLines(text)) {
        const std::string row = Trimmed(line.text);
        if (row.empty() || row[0] == ';')
            continue;
        if (row.find('\0') != std::string::npos)
            return LineError(line.number, "not text (contains a NUL byte)");
        if (row[0] == '*' || row[0] == '#') {
            const std::string comment = Trimmed(row.substr(1));
            std::string rest;
            if (Keyword(comment, "tolerance", rest)) {
                if (toleranceLine != 0)
                    return LineError(line.number, "a second tolerance (the first is on line " +
                                                      std::to_string(toleranceLine) + ")");
                if (const std::string err = ReadTolerance(rest, below, above); !err.empty())
                    return LineError(line.number, err);
                toleranceLine = line.number;
            } else if (Keyword(comment, "normalize", rest)) {
                if (normalizeLine != 0)
                    return LineError(line.number, "a second normalize (the first is on line " +
                                                      std::to_string(normalizeLine) + ")");
                if (!ParseNumber(rest, normalize) || !(normalize > 0))
                    return LineError(line.number,
                                     "expected '* normalize F' with F a frequency in Hz, found '" +
                                         ShortField(rest) + "'");
                normalizeLine = line.number;
            }
            continue;
        }
        const std::vector<std::string> fields = SplitFields(row);
        if (fields.empty())
            continue;
        if (!StartsLikeNumber(fields[0])) {
            if (!r.freq.empty() || headerSkipped)
                return LineError(line.number, "expected a frequency and levels, found text '" +
                                                  ShortField(row) + "'");
            headerSkipped = true;
            continue;
        }
        if (HasDecimalComma(row))
            return LineError(line.number, "decimal comma? numbers need a decimal point: '" +
                                              ShortField(row) + "'");
        if (fields.size() < 2 || fields.size() > 3)
            return LineError(line.number, "expected 'Hz dB' or 'Hz lower-dB upper-dB', found " +
                                              std::to_string(fields.size()) +
                                              (fields.size() == 1 ? " field" : " fields"));
        if (columns != 0 && fields.size() != columns)
            return LineError(line.number, std::to_string(fields.size()) +
                                              " columns where the lines before have " +
                                              std::to_string(columns));
        columns = fields.size();
        double v[3] = {0, 0, 0};
        static const char* const kNames3[3] = {"frequency", "lower limit", "upper limit"};
        static const char* const kNames2[2] = {"frequency", "level"};
        for (size_t k = 0; k < fields.size(); ++k)
            if (!ParseNumber(fields[k], v[k]))
                return LineError(line.number, std::string(columns == 3 ? kNames3[k] : kNames2[k]) +
                                                  " is not a number: '" + ShortField(fields[k]) +
                                                  "'");
        if (!(v[0] > 0))
            return LineError(line.number, "frequency " + NumberText(v[0]) + " is not positive");
        if (!r.freq.empty() && !(v[0] > r.freq.back()))
            return LineError(line.number,
                             "frequency " + NumberText(v[0]) +
                                 (v[0] == r.freq.back() ? " Hz is given twice"
                                                        : " Hz is below the line before's " +
                                                              NumberText(r.freq.back()) +
                                                              " Hz (frequencies must rise)"));
        if (std::abs(v[1]) > 300 || std::abs(v[2]) > 300)
            return LineError(line.number, "a level is outside -300..300 dB");
        if (columns == 3 && v[1] > v[2])
            return LineError(line.number, "lower limit " + NumberText(v[1]) +
                                              " dB is above the upper limit " + NumberText(v[2]) +
                                              " dB");
        r.freq.push_back(v[0]);
        if (columns == 3) {
            r.lower.push_back(v[1]);
            r.upper.push_back(v[2]);
        } else {
            golden.push_back(v[1]);
        }
    }
    if (r.freq.empty())
        return "no data lines (frequency and levels)";
    if (columns == 3 && toleranceLine != 0)
        return LineError(toleranceLine,
                         "a tolerance, but the data lines give lower and upper limits");
    if (columns == 2) {
        for (double g : golden) {
            r.lower.push_back(g - below);
            r.upper.push_back(g + above);
        }
    }
    if (normalizeLine != 0) {
        if (normalize < r.freq.front() || normalize > r.freq.back())
            return LineError(normalizeLine, "normalize frequency " + NumberText(normalize) +
                                                " Hz is outside the limits' " +
                                                NumberText(r.freq.front()) + ".." +
                                                NumberText(r.freq.back()) + " Hz");
        r.normalizeHz = normalize;
    }
    out = std::move(r);
    return std::string();
}

std::string LoadLimitsFile(const std::string& path, ResponseLimits& out) {
    std::string text;
    const std::string err = ReadTextFile(path, text);
    if (!err.empty())
        return err;
    return ParseLimits(text, out);
}

void LimitsAt(const ResponseLimits& limits, double f, double& lower, double& upper) {
    lower = Interpolate(limits.freq, limits.lower, f);
    upper = Interpolate(limits.freq, limits.upper, f);
}

LimitResult CompareWithLimits(const FreqResponse& measured, const ResponseLimits& limits) {
    LimitResult result;
    if (limits.normalizeHz > 0) {
        if (measured.Size() == 0 || limits.normalizeHz < measured.freq.front() ||
            limits.normalizeHz > measured.freq.back()) {
            result.error = "the measurement does not reach the normalize frequency " +
                           NumberText(limits.normalizeHz) + " Hz";
            return result;
        }
        double lo = 0, hi = 0;
        LimitsAt(limits, limits.normalizeHz, lo, hi);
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
        p.marginDb = std::min(p.levelDb - p.lowerDb, p.upperDb - p.levelDb);
        if (result.compared.empty() || p.marginDb < result.worstMarginDb) {
            result.worstMarginDb = p.marginDb;
            result.worstFreq = f;
        }
        result.compared.push_back(p);
        if (p.marginDb < 0)
            result.outside.push_back(p);
    }
    if (result.compared.empty()) {
        result.error = "no measured frequency lies inside the limits' " +
                       NumberText(limits.freq.front()) + ".." + NumberText(limits.freq.back()) +
                       " Hz";
        return result;
    }
    result.pass = result.outside.empty();
    return result;
}

std::vector<double> EndOfLineFrequencies() {
    return {63,   90,   125,  180,  250,  355,  500,   710,  1000,
            1400, 2000, 2800, 4000, 5600, 8000, 11200, 16000};
}
