#include "measurement.h"

#include "message.h"
#include "textfile.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadToDeg = 180.0 / kPi;
constexpr double kLn10 = 2.30258509299404568402;
// The level of a zero response.
constexpr double kZeroLevelDb = -1000.0;
// Largest level in dB a measurement may have, either sign: 10^15 in magnitude, far beyond any
// microphone, far from overflowing when responses are multiplied.
constexpr double kMaxLevelDb = 300.0;
// Steepest fall, in dB per octave, with which a magnitude is extended beyond its measured span.
constexpr double kMaxExtensionSlope = 24.0;
// Most points the minimum phase is computed on; denser files are resampled on a log grid.
constexpr size_t kMaxPhasePoints = 1536;
// Closest spacing in ln f the minimum phase works with: closer points are taken as one, so that
// a slope never comes from a difference of frequencies near the resolution of a double.
constexpr double kMinLogStep = 1e-12;

// Sum over odd k of x^k / k² (Legendre's chi function of order 2), for 0 <= x <= 0.5.
double Chi2Series(double x) {
    double sum = 0.0, power = x;
    const double x2 = x * x;
    for (int k = 1; k < 200; k += 2) {
        const double term = power / (double(k) * k);
        sum += term;
        if (term < 1e-18)
            break;
        power *= x2;
    }
    return sum;
}

// The integral of ln coth(|t|/2) from 0 to u: odd in u, ±π²/4 at ±infinity. It is the weight
// with which a log-magnitude slope at log-frequency distance u enters the minimum phase.
double LogCothIntegral(double u) {
    const double a = std::abs(u);
    if (a == 0.0)
        return 0.0;
    const double x = std::exp(-a);
    double chi;
    if (x > 0.5) {
        // chi2(x) + chi2((1-x)/(1+x)) = π²/8 - ln(x)·ln((1-x)/(1+x))/2, with (1-x)/(1+x) =
        // tanh(a/2) small here, so that the series converges fast.
        const double y = std::tanh(0.5 * a);
        chi = kPi * kPi / 8.0 + 0.5 * a * std::log(y) - Chi2Series(y);
    } else {
        chi = Chi2Series(x);
    }
    const double g = kPi * kPi / 4.0 - 2.0 * chi;
    return u < 0 ? -g : g;
}

// ln(b / a) for 0 < a <= b, exact also when b is only a few units of the last place above a.
double LogRatio(double a, double b) {
    return std::log1p((b - a) / a);
}

// Least-squares slope in dB per octave of db over log2 of the frequency, for points [first, last].
// Log frequencies are taken relative to the first point and the sums centred, so that a narrow
// span does not cancel to nothing.
double SlopePerOctave(const std::vector<double>& freq, const std::vector<double>& db, size_t first,
                      size_t last) {
    const double n = double(last - first + 1);
    std::vector<double> x(last - first + 1);
    double mx = 0, my = 0;
    for (size_t i = first; i <= last; ++i) {
        x[i - first] = LogRatio(freq[first], freq[i]) / std::log(2.0);
        mx += x[i - first];
        my += db[i];
    }
    mx /= n;
    my /= n;
    double sxx = 0, sxy = 0;
    for (size_t i = first; i <= last; ++i) {
        sxx += (x[i - first] - mx) * (x[i - first] - mx);
        sxy += (x[i - first] - mx) * (db[i] - my);
    }
    return sxx > 0 ? sxy / sxx : 0.0;
}

// Index of the segment [i, i+1] of the ascending freq that holds f (clamped to the ends).
size_t Segment(const std::vector<double>& freq, double f) {
    const auto it = std::upper_bound(freq.begin(), freq.end(), f);
    const size_t i = size_t(it - freq.begin());
    if (i == 0)
        return 0;
    return std::min(i - 1, freq.size() - 2);
}

// Linear interpolation of y in log frequency, holding the end values outside the span.
double InterpolateLog(const std::vector<double>& freq, const std::vector<double>& y, double f) {
    if (freq.size() == 1 || f <= freq.front())
        return y.front();
    if (f >= freq.back())
        return y.back();
    const size_t i = Segment(freq, f);
    const double t = std::log(f / freq[i]) / std::log(freq[i + 1] / freq[i]);
    return y[i] + t * (y[i + 1] - y[i]);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsSeparator(char c) {
    return IsBlank(c) || c == ',' || c == ';';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The first field of a data row written with decimal commas ("1000,5 -3,2", "1000,5;-3,2;45"),
// or an empty string. Such a row has fields apart by blanks or ';' and a comma between two
// digits inside a field; a comma that separates fields has a neighbour that is a blank or the
// end of the row, or it is the only kind of separator ("20,80.5,-10").
std::string DecimalCommaField(const std::string& row) {
    std::vector<std::string> fields;
    size_t i = 0;
    while (i < row.size()) {
        while (i < row.size() && (IsBlank(row[i]) || row[i] == ';'))
            ++i;
        const size_t start = i;
        while (i < row.size() && !IsBlank(row[i]) && row[i] != ';')
            ++i;
        if (i > start)
            fields.push_back(row.substr(start, i - start));
    }
    if (fields.size() < 2)
        return std::string();
    std::string found;
    for (const std::string& f : fields) {
        if (f.front() == ',' || f.back() == ',')
            return std::string();
        for (size_t k = 1; found.empty() && k + 1 < f.size(); ++k)
            if (f[k] == ',' && IsDigit(f[k - 1]) && IsDigit(f[k + 1]))
                found = f;
    }
    return found;
}

// A line of column names: text without control characters whose first field does not start
// like a number.
bool IsHeader(const std::string& row) {
    for (char c : row)
        if ((static_cast<unsigned char>(c) < 0x20 && !IsBlank(c)) || c == 0x7F)
            return false;
    for (char c : row)
        if (!IsSeparator(c))
            return !IsDigit(c) && c != '+' && c != '-' && c != '.';
    return false;
}

std::string LineError(size_t line, const std::string& what) {
    return FormatMessage(QEL_MESSAGE("Measurement", "line %1: %2"), {std::to_string(line), what});
}

std::string Shorten(const std::string& s) {
    return s.size() <= 40 ? s : s.substr(0, 37) + "...";
}

std::string Number(double v) {
    return FormatGeneral(v, 10);
}

// v with the fewest significant digits (9 at least) that read back as exactly v.
std::string RoundTripNumber(double v) {
    for (int digits = 9; digits < 17; ++digits) {
        const std::string s = FormatGeneral(v, digits);
        double back = 0;
        if (ParseNumber(s, back) && back == v)
            return s;
    }
    return FormatGeneral(v, 17);
}

} // namespace

double LevelDb(Complex h) {
    const double m = std::abs(h);
    return m > 0.0 ? 20.0 * std::log10(m) : kZeroLevelDb;
}

Complex FromLevelPhase(double db, double phaseDeg) {
    return std::polar(std::pow(10.0, db / 20.0), phaseDeg / kRadToDeg);
}

std::vector<double> LevelsDb(const FreqResponse& r) {
    std::vector<double> db(r.Size());
    for (size_t i = 0; i < db.size(); ++i)
        db[i] = LevelDb(r.value[i]);
    return db;
}

std::vector<double> UnwrappedPhaseDeg(const FreqResponse& r) {
    std::vector<double> ph(r.Size());
    double prev = 0.0;
    for (size_t i = 0; i < ph.size(); ++i) {
        double p = std::arg(r.value[i]) * kRadToDeg;
        if (p <= -180.0)
            p += 360.0;
        if (i > 0)
            p += 360.0 * std::round((prev - p) / 360.0);
        ph[i] = prev = p;
    }
    return ph;
}

void DelayResponse(FreqResponse& r, double ms) {
    for (size_t i = 0; i < r.Size(); ++i)
        r.value[i] *= std::polar(1.0, -2.0 * kPi * r.freq[i] * ms / 1000.0);
}

FreqResponse InterpolateResponse(const FreqResponse& r, const std::vector<double>& freq) {
    const std::vector<double> db = LevelsDb(r);
    const std::vector<double> ph = UnwrappedPhaseDeg(r);
    FreqResponse out;
    out.freq = freq;
    out.value.resize(freq.size());
    for (size_t i = 0; i < freq.size(); ++i)
        out.value[i] = FromLevelPhase(InterpolateLog(r.freq, db, freq[i]),
                                      InterpolateLog(r.freq, ph, freq[i]));
    return out;
}

std::vector<double> InterpolateLevelsDb(const FreqResponse& r, const std::vector<double>& freq) {
    const std::vector<double> db = LevelsDb(r);
    std::vector<double> out(freq.size());
    for (size_t i = 0; i < freq.size(); ++i)
        out[i] = InterpolateLog(r.freq, db, freq[i]);
    return out;
}

std::vector<double> MinimumPhaseDeg(const std::vector<double>& freq,
                                    const std::vector<double>& db) {
    const size_t m = freq.size();
    const double fLow = freq.front(), fHigh = freq.back();

    // End slopes over the outermost half octave (at least two points), limited so that the
    // extension never rises away from the measured span and falls at most 24 dB per octave.
    size_t lowLast = 1;
    while (lowLast + 1 < m && freq[lowLast + 1] <= fLow * std::sqrt(2.0))
        ++lowLast;
    size_t highFirst = m - 2;
    while (highFirst > 0 && freq[highFirst - 1] >= fHigh / std::sqrt(2.0))
        --highFirst;
    // dB per octave to nepers per unit of ln f.
    const double perOctave = kLn10 / 20.0 / std::log(2.0);
    const double lowSlope =
        std::clamp(SlopePerOctave(freq, db, 0, lowLast), 0.0, kMaxExtensionSlope) * perOctave;
    const double highSlope =
        std::clamp(SlopePerOctave(freq, db, highFirst, m - 1), -kMaxExtensionSlope, 0.0) *
        perOctave;

    // Work on the measured points, or on a log grid when there are too many of them (the work
    // grows with the square of the count). Points closer than kMinLogStep to the one kept before
    // are left out.
    std::vector<double> wf, wdb;
    bool sameAsMeasured = m <= kMaxPhasePoints;
    auto keep = [&](double f, double level) {
        if (!wf.empty() && !(LogRatio(wf.back(), f) >= kMinLogStep)) {
            sameAsMeasured = false;
            return;
        }
        wf.push_back(f);
        wdb.push_back(level);
    };
    if (m > kMaxPhasePoints) {
        const double span = LogRatio(fLow, fHigh);
        for (size_t i = 0; i + 1 < kMaxPhasePoints; ++i) {
            const double f =
                std::min(fLow * std::exp(span * double(i) / double(kMaxPhasePoints - 1)), fHigh);
            keep(f, InterpolateLog(freq, db, f));
        }
        keep(fHigh, db.back());
    } else {
        for (size_t i = 0; i < m; ++i)
            keep(freq[i], db[i]);
    }
    const size_t n = wf.size();
    // step[i] = ln(wf[i+1] / wf[i]) > 0; the distance in ln f of two points is summed from the
    // steps between them, never taken as a difference of two logarithms.
    std::vector<double> step(n - 1), slope(n - 1);
    for (size_t i = 0; i + 1 < n; ++i) {
        step[i] = LogRatio(wf[i], wf[i + 1]);
        slope[i] = (wdb[i + 1] - wdb[i]) * kLn10 / 20.0 / step[i];
    }

    // Bode's gain-phase relation: phase(f0) = 1/π ∫ dA/du · ln coth(|u|/2) du with A the natural
    // log of the magnitude and u = ln(f/f0). A is linear in u between the points and beyond the
    // ends, so every piece integrates exactly.
    const double inf = kPi * kPi / 4.0;
    std::vector<double> wphase(n);
    std::vector<double> weight(n);
    for (size_t j = 0; j < n; ++j) {
        weight[j] = 0.0;
        double u = 0.0;
        for (size_t i = j; i + 1 < n; ++i) {
            u += step[i];
            weight[i + 1] = LogCothIntegral(u);
        }
        u = 0.0;
        for (size_t i = j; i > 0; --i) {
            u -= step[i - 1];
            weight[i - 1] = LogCothIntegral(u);
        }
        double sum = lowSlope * (weight[0] + inf) + highSlope * (inf - weight[n - 1]);
        for (size_t i = 0; i + 1 < n; ++i)
            sum += slope[i] * (weight[i + 1] - weight[i]);
        wphase[j] = sum / kPi * kRadToDeg;
    }
    if (sameAsMeasured)
        return wphase;
    std::vector<double> phase(m);
    for (size_t i = 0; i < m; ++i)
        phase[i] = InterpolateLog(wf, wphase, freq[i]);
    return phase;
}

std::vector<double> LogFrequencyGrid(double f1, double f2, int pointsPerOctave) {
    std::vector<double> grid;
    const double octaves = std::log2(f2 / f1);
    const int steps = int(std::ceil(octaves * pointsPerOctave - 1e-9));
    for (int i = 0; i < steps; ++i)
        grid.push_back(f1 * std::exp2(double(i) / pointsPerOctave));
    grid.push_back(f2);
    return grid;
}

std::string ParseFrd(const std::string& text, FreqResponse& out, bool* phaseComputed) {
    std::vector<double> freq, db, phase;
    std::vector<size_t> lines; // the line each point came from
    size_t columns = 0;
    bool headerSkipped = false;
    size_t pos = 0;
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    for (size_t line = 1; pos < text.size() || line == 1; ++line) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string row = text.substr(pos, end - pos);
        pos = end + 1;

        size_t first = 0;
        while (first < row.size() && (IsBlank(row[first]) || row[first] == ','))
            ++first;
        if (first == row.size())
            continue;
        const char c0 = row[first];
        if (c0 == '*' || c0 == '#' || c0 == ';')
            continue;
        if (row.find('\0') != std::string::npos)
            return LineError(
                line, FormatMessage(QEL_MESSAGE("Measurement", "not text (contains a NUL byte)")));
        const std::string commaField = DecimalCommaField(row);
        if (!commaField.empty()) {
            std::string dotted = Shorten(commaField);
            std::replace(dotted.begin(), dotted.end(), ',', '.');
            return LineError(
                line, FormatMessage(QEL_MESSAGE("Measurement",
                                                "decimal comma? '%1': numbers need a decimal "
                                                "point ('%2')"),
                                    {Shorten(commaField), dotted}));
        }

        std::vector<std::string> tokens;
        size_t i = 0;
        while (i < row.size()) {
            while (i < row.size() && IsSeparator(row[i]))
                ++i;
            const size_t start = i;
            while (i < row.size() && !IsSeparator(row[i]))
                ++i;
            if (i > start)
                tokens.push_back(row.substr(start, i - start));
        }
        double v[3] = {0, 0, 0};
        // Programs head their columns with a line of names ("Freq(Hz) SPL(dB) Phase(deg)"),
        // often without a comment mark: one such line before the data is passed over.
        if (freq.empty() && !headerSkipped && IsHeader(row)) {
            headerSkipped = true;
            continue;
        }
        if (tokens.size() < 2 || tokens.size() > 3)
            return LineError(
                line, tokens.size() == 1
                          ? FormatMessage(QEL_MESSAGE("Measurement",
                                                      "expected frequency, level and optional "
                                                      "phase, found 1 field"))
                          : FormatMessage(QEL_MESSAGE("Measurement",
                                                      "expected frequency, level and optional "
                                                      "phase, found %1 fields"),
                                          {std::to_string(tokens.size())}));
        if (columns != 0 && tokens.size() != columns)
            return LineError(
                line, FormatMessage(QEL_MESSAGE("Measurement", "%1 numbers where the lines before "
                                                               "have %2"),
                                    {std::to_string(tokens.size()), std::to_string(columns)}));
        columns = tokens.size();
        static const ModelMessage kNotANumber[3] = {
            QEL_MESSAGE("Measurement", "frequency is not a number: '%1'"),
            QEL_MESSAGE("Measurement", "level is not a number: '%1'"),
            QEL_MESSAGE("Measurement", "phase is not a number: '%1'")};
        for (size_t k = 0; k < tokens.size(); ++k)
            if (!ParseNumber(tokens[k], v[k]))
                return LineError(line, FormatMessage(kNotANumber[k], {Shorten(tokens[k])}));
        if (v[0] <= 0)
            return LineError(
                line, FormatMessage(QEL_MESSAGE("Measurement", "frequency %1 is not positive"),
                                    {Number(v[0])}));
        if (std::abs(v[1]) > kMaxLevelDb)
            return LineError(
                line, FormatMessage(QEL_MESSAGE("Measurement", "level %1 dB is outside %2..%3 dB"),
                                    {Number(v[1]), Number(-kMaxLevelDb), Number(kMaxLevelDb)}));
        freq.push_back(v[0]);
        db.push_back(v[1]);
        phase.push_back(v[2]);
        lines.push_back(line);
    }
    if (freq.size() < 2)
        return freq.empty() ? FormatMessage(QEL_MESSAGE("Measurement", "no data lines"))
                            : FormatMessage(QEL_MESSAGE("Measurement",
                                                        "only one data line; at least two are "
                                                        "needed"));
    // Points in any order are taken in the order of their frequencies; a frequency given twice
    // has no single level.
    std::vector<size_t> order(freq.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return freq[a] < freq[b]; });
    for (size_t k = 1; k < order.size(); ++k) {
        const size_t a = order[k - 1], b = order[k];
        if (!(freq[a] < freq[b]))
            return LineError(
                std::max(lines[a], lines[b]),
                FormatMessage(QEL_MESSAGE("Measurement", "frequency %1 is given twice (also on "
                                                         "line %2)"),
                              {Number(freq[b]), std::to_string(std::min(lines[a], lines[b]))}));
    }
    {
        std::vector<double> f(order.size()), d(order.size()), ph(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            f[k] = freq[order[k]];
            d[k] = db[order[k]];
            ph[k] = phase[order[k]];
        }
        freq.swap(f);
        db.swap(d);
        phase.swap(ph);
    }
    const bool computed = columns == 2;
    if (computed)
        phase = MinimumPhaseDeg(freq, db);
    FreqResponse r;
    r.freq = std::move(freq);
    r.value.resize(r.freq.size());
    for (size_t i = 0; i < r.freq.size(); ++i)
        r.value[i] = FromLevelPhase(db[i], phase[i]);
    if (const std::string bad = FindNonFinite(r); !bad.empty())
        return bad;
    out = std::move(r);
    if (phaseComputed)
        *phaseComputed = computed;
    return std::string();
}

std::string FindNonFinite(const FreqResponse& r) {
    for (size_t i = 0; i < r.Size(); ++i) {
        if (!std::isfinite(r.freq[i]) || !(r.freq[i] > 0))
            return FormatMessage(
                QEL_MESSAGE("Measurement", "a frequency is not a finite positive number"));
        if (!std::isfinite(r.value[i].real()) || !std::isfinite(r.value[i].imag()))
            return FormatMessage(
                QEL_MESSAGE("Measurement", "the response at %1 Hz is not a finite number"),
                {Number(r.freq[i])});
    }
    return std::string();
}

std::string FormatFrd(const FreqResponse& r, const std::string& comment) {
    std::string text;
    size_t pos = 0;
    while (pos < comment.size()) {
        size_t end = comment.find('\n', pos);
        if (end == std::string::npos)
            end = comment.size();
        text += "* " + comment.substr(pos, end - pos) + "\n";
        pos = end + 1;
    }
    for (size_t i = 0; i < r.Size(); ++i) {
        double ph = std::arg(r.value[i]) * kRadToDeg;
        if (ph <= -180.0)
            ph += 360.0;
        text += RoundTripNumber(r.freq[i]) + '\t' + FormatFixed(LevelDb(r.value[i]), 4) + '\t' +
                FormatFixed(ph, 3) + '\n';
    }
    return text;
}

std::string LoadFrdFile(const std::string& path, FreqResponse& out, bool* phaseComputed) {
    std::string text;
    const std::string err = ReadTextFile(path, text);
    if (!err.empty())
        return err;
    return ParseFrd(text, out, phaseComputed);
}

std::string SaveFrdFile(const std::string& path, const FreqResponse& r,
                        const std::string& comment) {
    if (const std::string bad = FindNonFinite(r); !bad.empty())
        return bad;
    return WriteTextFile(path, FormatFrd(r, comment));
}
