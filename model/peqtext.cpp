/*
 * Converts equaliser bands to the parametric filter text of other programs and back. On the way
 * out FormatPeqText sends each band through BandToPeq and puts a preamp from PeqPreampDb in front.
 * On the way in ParsePeqText builds PeqFilter records, and PeqFiltersToBands picks the usable ones
 * and hands them to PeqToBand. Both conversions sample the wanted curve in dB over a frequency
 * grid and let FitCurve look for the gain and Q of the other form that come closest. The constant
 * grid is the only state the calls share.
 */
#include "peqtext.h"

#include "message.h"
#include "paramtable.h"
#include "textfile.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace {

// Largest gain or preamp, either sign, a text may give: beyond it a number is a typing error, not
// a filter (and 10^(G/20) would leave the range of a double).
constexpr double kMaxTextGainDb = 300.0;

// The speaker band's level in dB (the curve the channel pages draw): the square root of the
// cookbook form with twice the gain.
double BandDb(double f, double centre, double boostDb, double q) {
    // The cookbook form reaches its full gain at the centre, so a boost of 6 dB goes in as 12 dB
    // and halving the result brings the peak back to 6 dB.
    return 0.5 * CookbookPeakingDb(f, centre, 2.0 * boostDb, q);
}

// The comparison grid: 20 Hz..20 kHz, 96 points per octave (fine enough for Q 15).
const std::vector<double>& Grid() {
    static const std::vector<double> grid = [] {
        std::vector<double> g;
        // log2(1000) · 96 is about 956.7, rounded up to 957 steps. The last one lands near 20041
        // Hz and is pulled back to 20 kHz below; the point before it is near 19897 Hz, so the grid
        // stays ascending.
        const int n = int(std::ceil(std::log2(1000.0) * 96));
        for (int i = 0; i <= n; ++i)
            g.push_back(20.0 * std::exp2(double(i) / 96.0));
        g.back() = 20000.0;
        return g;
    }();
    return grid;
}

// Grid() with the centres c1 and c2 added where they lie inside it: a filter narrower than the
// grid's steps still has its peak compared.
std::vector<double> GridWith(double c1, double c2) {
    std::vector<double> g = Grid();
    for (double c : {c1, c2})
        if (c > g.front() && c < g.back())
            g.push_back(c);
    // std::unique removes only neighbouring duplicates, hence the sort. A centre already on the
    // grid, such as 1280 Hz (20 · 2^6), must not count twice in the sum of squares.
    std::sort(g.begin(), g.end());
    g.erase(std::unique(g.begin(), g.end()), g.end());
    return g;
}

using Curve = double (*)(double f, double centre, double gain, double q);

// Sum of squares and largest difference between want (at the frequencies g) and the curve with
// (gain, q).
void Compare(const std::vector<double>& g, const std::vector<double>& want, Curve curve,
             double centre, double gain, double q, double& sum, double& worst) {
    sum = 0;
    worst = 0;
    for (size_t i = 0; i < g.size(); ++i) {
        const double d = curve(g[i], centre, gain, q) - want[i];
        sum += d * d;
        worst = std::max(worst, std::abs(d));
    }
}

struct Match {
    double gain;
    double q;
    double worst;
};

// Fits (gain, q) of curve to want: Gauss-Newton with damping in (gain, ln q) from a few starts,
// then rounding to the steps given and a search on that grid.
Match FitCurve(const std::vector<double>& g, const std::vector<double>& want, Curve curve,
               double centre, double gain0, double q0, double gainStep, double qStep, double qLo,
               double qHi, double gainLo, double gainHi) {
    // Q is searched as its logarithm: it stays positive whatever step is taken, and equal steps
    // are equal ratios, so 0.5 to 1 is as far as 5 to 10.
    auto cost = [&](double gn, double lq) {
        double s, w;
        Compare(g, want, curve, centre, gn, std::exp(lq), s, w);
        return s;
    };
    double bestG = gain0, bestL = std::log(std::clamp(q0, qLo, qHi));
    double bestC = cost(bestG, bestL);
    // A descent finds only a nearby minimum, so it also starts from half and twice the given Q,
    // and the lowest sum is kept.
    for (double factor : {1.0, 0.5, 2.0}) {
        double gn = gain0, lq = std::log(std::clamp(q0 * factor, qLo, qHi));
        double c = cost(gn, lq), lambda = 1e-3;
        for (int it = 0; it < 100; ++it) {
            // Jacobian by central differences.
            const double h = 1e-5;
            // Normal equations of the linearised problem: the a values hold JᵀJ and the b values
            // Jᵀr, with j1 the derivative by gain and j2 the one by ln Q.
            double a11 = 0, a12 = 0, a22 = 0, b1 = 0, b2 = 0;
            for (size_t i = 0; i < g.size(); ++i) {
                const double r = curve(g[i], centre, gn, std::exp(lq)) - want[i];
                const double j1 = (curve(g[i], centre, gn + h, std::exp(lq)) -
                                   curve(g[i], centre, gn - h, std::exp(lq))) /
                                  (2 * h);
                const double j2 = (curve(g[i], centre, gn, std::exp(lq + h)) -
                                   curve(g[i], centre, gn, std::exp(lq - h))) /
                                  (2 * h);
                a11 += j1 * j1;
                a12 += j1 * j2;
                a22 += j2 * j2;
                b1 += j1 * r;
                b2 += j2 * r;
            }
            bool stepped = false;
            // Damped steps are tried until one lowers the cost. A failure multiplies lambda by
            // ten, which shortens the next step; a success divides it by five, which brings the
            // next one closer to a full Gauss-Newton step. After 20 failures the descent from this
            // start ends.
            for (int tries = 0; tries < 20 && !stepped; ++tries) {
                // At 0 dB the curve is flat for any Q, so a12 and a22 are 0; the added 1e-12 keeps
                // the determinant above zero there.
                const double d11 = a11 * (1 + lambda) + 1e-12, d22 = a22 * (1 + lambda) + 1e-12;
                const double det = d11 * d22 - a12 * a12;
                if (det <= 0) {
                    lambda *= 10;
                    continue;
                }
                const double ng = std::clamp(gn - (d22 * b1 - a12 * b2) / det, gainLo, gainHi);
                const double nl =
                    std::clamp(lq - (d11 * b2 - a12 * b1) / det, std::log(qLo), std::log(qHi));
                const double nc = cost(ng, nl);
                if (nc < c) {
                    // This must be evaluated before c is overwritten. A tinier improvement is
                    // still accepted, but stepped stays false and the descent from this start
                    // ends.
                    stepped = c - nc > 1e-14 * (1 + c);
                    gn = ng;
                    lq = nl;
                    c = nc;
                    lambda = std::max(lambda / 5, 1e-12);
                    if (!stepped)
                        break;
                } else {
                    lambda *= 10;
                }
            }
            if (!stepped)
                break;
        }
        if (c < bestC) {
            bestC = c;
            bestG = gn;
            bestL = lq;
        }
    }
    // The least-squares match and the plain copy of the numbers both start a search that
    // lowers the largest difference, which is what the user is shown.
    auto worstAt = [&](double gn, double q) {
        double sum, w;
        Compare(g, want, curve, centre, gn, q, sum, w);
        return w;
    };
    double pg = bestG, pl = bestL, pw = worstAt(pg, std::exp(pl));
    const double copyL = std::log(std::clamp(q0, qLo, qHi));
    if (worstAt(gain0, std::exp(copyL)) < pw) {
        pg = gain0;
        pl = copyL;
        pw = worstAt(pg, std::exp(pl));
    }
    // Pattern search, because a maximum of absolute values has no smooth derivative to follow. An
    // improvement among the eight neighbours is taken at once, and the step is halved when a whole
    // round brings none, from 0.25 dB down to about 0.00012 dB. In ln Q the step is a fifth of
    // that: 0.25 means 0.05, about 5 % in Q.
    for (double step = 0.25; step > 1e-4; step *= 0.5) {
        for (bool improved = true; improved;) {
            improved = false;
            for (int dg = -1; dg <= 1; ++dg) {
                for (int dq = -1; dq <= 1; ++dq) {
                    if (dg == 0 && dq == 0)
                        continue;
                    const double tg = std::clamp(pg + dg * step, gainLo, gainHi);
                    const double tl =
                        std::clamp(pl + dq * step * 0.2, std::log(qLo), std::log(qHi));
                    const double tw = worstAt(tg, std::exp(tl));
                    if (tw < pw - 1e-12) {
                        pg = tg;
                        pl = tl;
                        pw = tw;
                        improved = true;
                    }
                }
            }
        }
    }
    // Round to the steps, then try the neighbouring steps.
    auto snapG = [&](double v) {
        // Returns a count of whole steps, so repeated moves do not pile up rounding errors. The
        // 1e-9 keeps limits that are multiples of the step: 0.3 / 0.1 comes out just below 3, and
        // floor alone would give 2.
        return std::clamp(std::round(v / gainStep), std::ceil(gainLo / gainStep - 1e-9),
                          std::floor(gainHi / gainStep + 1e-9));
    };
    auto snapQ = [&](double v) {
        return std::clamp(std::round(v / qStep), std::ceil(qLo / qStep - 1e-9),
                          std::floor(qHi / qStep + 1e-9));
    };
    // Gain and Q interact, so rounding each by itself need not give the best pair. With steps of
    // 0.1 and 0.01, a gain of 3.27 and a Q of 1.414 start at kg = 33 and kq = 141.
    double kg = snapG(pg), kq = snapQ(std::exp(pl));
    double w = worstAt(kg * gainStep, kq * qStep);
    for (bool improved = true; improved;) {
        improved = false;
        for (int dg = -1; dg <= 1; ++dg) {
            for (int dq = -1; dq <= 1; ++dq) {
                const double tg = snapG((kg + dg) * gainStep), tq = snapQ((kq + dq) * qStep);
                const double tw = worstAt(tg * gainStep, tq * qStep);
                if (tw < w - 1e-12) {
                    w = tw;
                    kg = tg;
                    kq = tq;
                    improved = true;
                }
            }
        }
    }
    return Match{kg * gainStep, kq * qStep, w};
}

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, which bytes above 127 become where
    // char is signed.
    for (char& c : s)
        c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string LineError(size_t line, const std::string& what) {
    return FormatMessage(QEL_MESSAGE("EqText", "line %1: %2"), {std::to_string(line), what});
}

} // namespace

double CookbookPeakingDb(double f, double centre, double gainDb, double q) {
    // |H|² = (d² + r²·A²) / (d² + r²/A²) with d = 1 - x², r = x/Q, A² = 10^(G/20). It is the
    // same at x and 1/x, so x <= 1 and 0 <= d <= 1; the quotient is then divided by the larger
    // of d² and r², which keeps every term finite for any positive Q and centre.
    double x = f / centre;
    if (x > 1.0)
        x = 1.0 / x;
    const double a2 = std::pow(10.0, gainDb / 20.0);
    const double d = 1.0 - x * x;
    const double r = x / q;
    if (d >= r) {
        const double t = (r / d) * (r / d);
        return 10.0 * std::log10((1.0 + t * a2) / (1.0 + t / a2));
    }
    // Here r is the larger, which includes the centre: d = 0 gives t = 0 and 10·log10(a2²) =
    // gainDb, whatever Q is.
    const double t = (d / r) * (d / r);
    return 10.0 * std::log10((t + a2) / (t + 1.0 / a2));
}

PeqFilter BandToPeq(const EqBand& band, double* maxDeviation) {
    PeqFilter p;
    p.freq = band.freq;
    const std::vector<double> g = GridWith(band.freq, band.freq);
    std::vector<double> want(g.size());
    for (size_t i = 0; i < g.size(); ++i)
        want[i] = BandDb(g[i], band.freq, band.boost, band.q);
    // At 0 dB every Q gives the same curve, so there is nothing to fit. The band's Q is kept and
    // only rounded, e.g. 0.707 to 0.71.
    if (band.boost == 0.0f) {
        p.gain = 0.0;
        p.q = std::round(double(band.q) * 100.0) / 100.0;
        if (maxDeviation)
            *maxDeviation = 0.0;
        return p;
    }
    const double gain = double(band.boost);
    const Match m = FitCurve(g, want, CookbookPeakingDb, band.freq, gain, band.q, 0.1, 0.01, 0.01,
                             100.0, -40.0, 40.0);
    p.gain = m.gain;
    p.q = m.q;
    if (maxDeviation)
        *maxDeviation = m.worst;
    return p;
}

EqBand PeqToBand(const PeqFilter& filter, double* maxDeviation) {
    using K = ParamKind;
    // The target curve uses the filter's exact frequency and the fit this rounded and clamped one,
    // so the reported difference includes the shift of the centre. The cast to uint32_t at the end
    // needs a finite frequency, which ParsePeqText checks.
    const double centre = Clamp(K::EQ_FREQ, std::round(filter.freq));
    const std::vector<double> g = GridWith(filter.freq, centre);
    std::vector<double> want(g.size());
    for (size_t i = 0; i < g.size(); ++i)
        want[i] = CookbookPeakingDb(g[i], filter.freq, filter.gain, filter.q);
    const double qStep = RangeOf(K::EQ_Q).step;
    // Used as it stands for a gain of 0, where a fit could not tell one Q from another.
    Match m{0.0, Clamp(K::EQ_Q, std::round(filter.q / qStep) * qStep), 0.0};
    if (filter.gain != 0.0) {
        // FitCurve clamps q0 itself but takes gain0 as given, so the start gain is clamped here.
        m = FitCurve(g, want, BandDb, centre, Clamp(K::EQ_BOOST, filter.gain), filter.q,
                     RangeOf(K::EQ_BOOST).step, qStep, MinOf(K::EQ_Q), MaxOf(K::EQ_Q),
                     MinOf(K::EQ_BOOST), MaxOf(K::EQ_BOOST));
    } else {
        double s;
        Compare(g, want, BandDb, centre, 0.0, m.q, s, m.worst);
    }
    if (maxDeviation)
        *maxDeviation = m.worst;
    return EqBand{uint32_t(centre), float(m.gain), float(m.q)};
}

std::string FindNonFiniteBand(const EqBand bands[BAND_COUNT]) {
    for (int b = 0; b < BAND_COUNT; ++b) {
        if (!std::isfinite(bands[b].boost))
            return FormatMessage(QEL_MESSAGE("EqText", "band %1: the boost %2 is not a number a "
                                                       "filter can have"),
                                 {std::to_string(b + 1), FormatGeneral(double(bands[b].boost))});
        // Infinity passes the comparison with 0, so isfinite is needed as well.
        if (!std::isfinite(bands[b].q) || !(bands[b].q > 0.0f))
            return FormatMessage(QEL_MESSAGE("EqText", "band %1: the Q %2 is not a number a "
                                                       "filter can have"),
                                 {std::to_string(b + 1), FormatGeneral(double(bands[b].q))});
    }
    return std::string();
}

double PeqPreampDb(const std::vector<PeqFilter>& filters) {
    std::vector<double> g = Grid();
    for (const PeqFilter& f : filters)
        if (f.freq > g.front() && f.freq < g.back())
            g.push_back(f.freq);
    double peak = 0.0;
    for (double f : g) {
        // Levels in dB of filters in series add up, so the peak is sought in the sum: two 3 dB
        // boosts at one centre need 6 dB.
        double sum = 0.0;
        for (const PeqFilter& p : filters)
            if (p.on && (p.type == "PK" || p.type == "PEQ"))
                sum += CookbookPeakingDb(f, p.freq, p.gain, p.q);
        peak = std::max(peak, sum);
    }
    const double preamp = -std::round(peak * 10.0) / 10.0;
    // Negating a peak of 0 gives -0.0, which compares equal to 0 and is replaced by plain 0.
    return preamp == 0.0 ? 0.0 : preamp;
}

std::string FormatPeqText(const EqBand bands[BAND_COUNT], std::vector<double>* deviations) {
    // The preamp goes above the filter lines but can be worked out only when all bands are
    // converted, so the lines are collected first.
    std::string lines;
    std::vector<PeqFilter> filters;
    if (deviations)
        deviations->clear();
    for (int b = 0; b < BAND_COUNT; ++b) {
        double dev = 0;
        PeqFilter p = BandToPeq(bands[b], &dev);
        if (deviations)
            deviations->push_back(dev);
        lines += "Filter " + std::to_string(b + 1) + ": ON PK Fc " + FormatGeneral(p.freq, 10) +
                 " Hz Gain " + FormatFixed(p.gain, 1) + " dB Q " + FormatFixed(p.q, 2) + "\n";
        // The filters as a program reads them back.
        ParseNumber(FormatFixed(p.gain, 1), p.gain);
        ParseNumber(FormatFixed(p.q, 2), p.q);
        filters.push_back(p);
    }
    const double preamp = PeqPreampDb(filters);
    if (preamp < 0.0)
        return "Preamp: " + FormatFixed(preamp, 1) + " dB\n" + lines;
    return lines;
}

std::string ParsePeqText(const std::string& text, std::vector<PeqFilter>& out,
                         std::optional<double>* preampDb) {
    // Results are gathered in locals, so an early return on an error leaves the caller's variables
    // as they were.
    std::vector<PeqFilter> filters;
    std::optional<double> preamp;
    const std::string gainRange =
        FormatGeneral(-kMaxTextGainDb) + ".." + FormatGeneral(kMaxTextGainDb) + " dB";
    size_t pos = 0, line = 0;
    // A UTF-8 byte order mark would otherwise stick to the first word, and a Preamp or Filter line
    // at the top would be ignored as a note.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        pos = 3;
    while (pos < text.size()) {
        ++line;
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        std::string row = text.substr(pos, end - pos);
        // After a last line without a newline pos becomes size + 1, which also ends the loop. The
        // '\r' of a CRLF line end counts as white space and disappears in the split.
        pos = end + 1;
        if (row.find('\0') != std::string::npos)
            return LineError(
                line, FormatMessage(QEL_MESSAGE("EqText", "not text (contains a NUL byte)")));
        // "Filter 1:ON" and "Filter1:" read as "Filter 1 : ON".
        const size_t colon = row.find(':');
        if (colon != std::string::npos)
            row = row.substr(0, colon) + " : " + row.substr(colon + 1);
        std::vector<std::string> tok;
        for (size_t i = 0; i < row.size();) {
            while (i < row.size() && std::isspace(static_cast<unsigned char>(row[i])))
                ++i;
            const size_t start = i;
            while (i < row.size() && !std::isspace(static_cast<unsigned char>(row[i])))
                ++i;
            if (i > start)
                tok.push_back(row.substr(start, i - start));
        }
        if (tok.empty())
            continue;
        std::string head = Upper(tok[0]);
        size_t k = 1;
        if (head == "PREAMP" && tok.size() > 1 && tok[1] == ":") {
            // Each Preamp line is a gain in the chain, so several add up.
            double v;
            if (tok.size() < 3 || !ParseNumber(tok[2], v))
                return LineError(line, FormatMessage(QEL_MESSAGE(
                                           "EqText", "a number is expected after Preamp:")));
            if (tok.size() > 3 && Upper(tok[3]) != "DB")
                return LineError(line,
                                 FormatMessage(QEL_MESSAGE("EqText", "unexpected '%1'"), {tok[3]}));
            if (tok.size() > 4)
                return LineError(line,
                                 FormatMessage(QEL_MESSAGE("EqText", "unexpected '%1'"), {tok[4]}));
            if (std::abs(v) > kMaxTextGainDb)
                return LineError(line,
                                 FormatMessage(QEL_MESSAGE("EqText", "preamp %1 dB is outside %2"),
                                               {FormatGeneral(v), gainRange}));
            preamp = preamp.value_or(0.0) + v;
            continue;
        }
        if (head.rfind("FILTER", 0) != 0)
            continue;
        // "Filter" then an optional number (possibly attached), then the colon.
        const std::string number = head.substr(6);
        // "Filter12" leaves 12 and is accepted; "Filters" leaves S, and the line is ignored as a
        // note.
        if (!number.empty() && !std::all_of(number.begin(), number.end(), [](char c) {
                return std::isdigit(static_cast<unsigned char>(c)) != 0;
            }))
            continue;
        if (number.empty() && k < tok.size() &&
            std::all_of(tok[k].begin(), tok[k].end(),
                        [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
            ++k;
        if (k >= tok.size() || tok[k] != ":")
            continue; // a title such as "Filter Settings file"
        // With the colon found the line is taken as a filter, and from here on a word that is not
        // understood is an error instead of being ignored.
        ++k;
        if (k >= tok.size())
            return LineError(
                line, FormatMessage(QEL_MESSAGE("EqText", "ON or OFF expected after the colon")));
        PeqFilter f;
        const std::string state = Upper(tok[k++]);
        if (state != "ON" && state != "OFF")
            return LineError(line,
                             FormatMessage(QEL_MESSAGE("EqText", "ON or OFF expected, found '%1'"),
                                           {tok[k - 1]}));
        f.on = state == "ON";
        f.type = k < tok.size() ? Upper(tok[k++]) : std::string("NONE");
        bool haveFc = false, haveGain = false, haveQ = false;
        // Keywords and their values may come in any order. A repeated keyword overwrites the
        // earlier value, and Q and BW both set f.q, so the last one counts. Lines that are OFF are
        // checked just as strictly.
        while (k < tok.size()) {
            const std::string key = Upper(tok[k++]);
            if (key == "BW" && k < tok.size() && Upper(tok[k]) == "OCT")
                ++k;
            if (key != "FC" && key != "GAIN" && key != "Q" && key != "BW")
                return LineError(
                    line, FormatMessage(QEL_MESSAGE("EqText", "unexpected '%1'"), {tok[k - 1]}));
            double v;
            if (k >= tok.size() || !ParseNumber(tok[k], v))
                return LineError(
                    line, FormatMessage(QEL_MESSAGE("EqText", "a number is expected after %1"),
                                        {tok[k - 1]}));
            ++k;
            // The word after the number may be a unit or already the next keyword, so it is
            // stepped over only where it is recognised as a unit.
            std::string unit = k < tok.size() ? Upper(tok[k]) : std::string();
            if (key == "FC") {
                if (unit == "HZ" || unit == "KHZ")
                    ++k;
                f.freq = unit == "KHZ" ? v * 1000.0 : v;
                // Tested after the conversion to Hz, as a huge kHz value may become infinite only
                // when multiplied by 1000.
                if (!(f.freq > 0) || !std::isfinite(f.freq))
                    return LineError(line,
                                     FormatMessage(QEL_MESSAGE(
                                         "EqText", "the frequency must be positive and finite")));
                haveFc = true;
            } else if (key == "GAIN") {
                if (unit == "DB")
                    ++k;
                if (std::abs(v) > kMaxTextGainDb)
                    return LineError(
                        line, FormatMessage(QEL_MESSAGE("EqText", "gain %1 dB is outside %2"),
                                            {FormatGeneral(v), gainRange}));
                f.gain = v;
                haveGain = true;
            } else if (key == "Q") {
                if (!(v > 0))
                    return LineError(line,
                                     FormatMessage(QEL_MESSAGE("EqText", "Q must be positive")));
                f.q = v;
                haveQ = true;
            } else {
                // Negated so that a NaN is refused along with zero and negative widths. One octave
                // gives 0.5 / sinh(0.3466) = 1.414 below, the same as sqrt(2) / (2 - 1).
                if (!(v > 0))
                    return LineError(line, FormatMessage(QEL_MESSAGE(
                                               "EqText", "the bandwidth must be positive")));
                // Bandwidth in octaves to Q: sqrt(2^B) / (2^B - 1), written so that it does not
                // overflow for wide bands.
                f.q = 0.5 / std::sinh(0.5 * v * std::log(2.0));
                // From roughly 2050 octaves sinh overflows to infinity and the quotient is 0.
                if (!(f.q > 0))
                    return LineError(
                        line,
                        FormatMessage(
                            QEL_MESSAGE("EqText",
                                        "a bandwidth of %1 octaves is too wide (Q would be 0)"),
                            {FormatGeneral(v)}));
                if (!std::isfinite(f.q))
                    return LineError(
                        line,
                        FormatMessage(
                            QEL_MESSAGE(
                                "EqText",
                                "a bandwidth of %1 octaves is too narrow (Q would be infinite)"),
                            {FormatGeneral(v)}));
                haveQ = true;
            }
        }
        const bool peaking = f.type == "PK" || f.type == "PEQ";
        // Without this test a missing value would silently be the default of PeqFilter (1000 Hz, 0
        // dB or Q 1). Filters that are off are never converted, so they may lack values.
        if (f.on && peaking && !(haveFc && haveGain && haveQ))
            return LineError(line, FormatMessage(QEL_MESSAGE(
                                       "EqText", "a peaking filter needs Fc, Gain and Q")));
        filters.push_back(f);
    }
    out = std::move(filters);
    if (preampDb)
        *preampDb = preamp;
    return std::string();
}

std::string PeqFiltersToBands(const std::vector<PeqFilter>& filters, int ch, EqBand out[BAND_COUNT],
                              std::vector<double>* deviations) {
    std::vector<const PeqFilter*> used;
    for (const PeqFilter& f : filters) {
        // Tested before the type, so a shelf that is switched off does not make the text unusable.
        if (!f.on || f.type == "NONE")
            continue;
        if (f.type != "PK" && f.type != "PEQ")
            return FormatMessage(QEL_MESSAGE("EqText", "filter type %1 cannot be made with the "
                                                       "speaker's bands (peaking filters only)"),
                                 {f.type});
        used.push_back(&f);
    }
    if (used.size() > size_t(BAND_COUNT))
        return FormatMessage(QEL_MESSAGE("EqText", "%1 peaking filters are switched on; a "
                                                   "channel has %2 bands"),
                             {std::to_string(used.size()), std::to_string(BAND_COUNT)});
    EqBand bands[BAND_COUNT];
    std::vector<double> dev(BAND_COUNT, 0.0);
    // Bands are filled by position among the used filters, not by the number in the text: if only
    // filters 1 and 4 are on, they become the first and second band, and the others get the
    // defaults of their own position.
    for (int b = 0; b < BAND_COUNT; ++b) {
        if (size_t(b) < used.size())
            bands[b] = PeqToBand(*used[size_t(b)], &dev[size_t(b)]);
        else
            bands[b] = CData::DefaultEqBand(ch, b);
    }
    std::copy(bands, bands + BAND_COUNT, out);
    if (deviations)
        *deviations = dev;
    return std::string();
}

bool PreampToGain(double preampDb, int ch, float& gain, bool* clamped) {
    if (ch != CH_HIGH && ch != CH_LOW)
        return false;
    const double step = RangeOf(ParamKind::GAIN).step;
    const double rounded = std::round(preampDb / step) * step;
    const double g = Clamp(ParamKind::GAIN, rounded);
    gain = float(g);
    // Compared with the rounded value, not with preampDb, so that rounding -3.14 to -3.1 does not
    // count as clamping.
    if (clamped)
        *clamped = g != rounded;
    return true;
}
