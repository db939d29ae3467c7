#include "eqfit.h"

#include "message.h"
#include "paramtable.h"
#include "prediction.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <random>

namespace {

// What one band may hold, from the table of what the speaker takes. The rounded grid below
// counts boost and Q in tenths and the frequency in whole Hz.
constexpr double kFreqMin = MinOf(ParamKind::EQ_FREQ), kFreqMax = MaxOf(ParamKind::EQ_FREQ);
constexpr double kBoostMin = MinOf(ParamKind::EQ_BOOST), kBoostMax = MaxOf(ParamKind::EQ_BOOST);
constexpr double kQMin = MinOf(ParamKind::EQ_Q), kQMax = MaxOf(ParamKind::EQ_Q);
constexpr long kBoostTenthsMin = long(kBoostMin * 10.0 - 0.5);
constexpr long kQTenthsMin = long(kQMin * 10.0 + 0.5), kQTenthsMax = long(kQMax * 10.0 + 0.5);

// The options' limits of the combined level.
constexpr double kMaxCutMin = -20.0, kMaxBoostMax = 20.0;

// While refining, the combined limits enter as a penalty: the check points together weigh
// kPenalty times the fit points, and the limits are pulled in by kPenaltyMargin dB so that
// rounding seldom crosses them. The rounded search then keeps them exactly.
constexpr double kPenalty = 1000.0;
constexpr double kPenaltyMargin = 0.05;
constexpr size_t kPenaltyStride = 2;     // every second check point, for speed
constexpr double kLimitTolerance = 1e-9; // dB

constexpr double kLn10 = 2.30258509299404568402;
// dB per unit of ln(N²/D²): a band adds 10·log10(Nm/Dn) = 5/ln10 · ln(Nm²/Dn²).
constexpr double kTermScale = 5.0 / kLn10;
constexpr int kParams = 3 * BAND_COUNT; // per band: ln F, boost dB, ln Q

using ParamVector = std::array<double, kParams>;

// The level one band adds at the point with x² = (f/F)², and optionally its derivatives with
// respect to ln F, the boost in dB and ln Q.
inline double BandTerm(double x2, double a2, double iq2, double* d) {
    const double v = 1.0 - x2;
    const double u = v * v;
    const double na = x2 * a2 * iq2; // x²A²/Q²
    const double nd = x2 * iq2 / a2; // x²/(A²Q²)
    const double n2 = u + na;
    const double d2 = u + nd;
    if (d) {
        const double du = 4.0 * x2 * v;
        d[0] = kTermScale * ((du - 2.0 * na) / n2 - (du - 2.0 * nd) / d2);
        d[1] = kTermScale * (kLn10 / 10.0) * (na / n2 + nd / d2);
        d[2] = kTermScale * (-2.0 * na / n2 + 2.0 * nd / d2);
    }
    return kTermScale * std::log(n2 / d2);
}

// dB of a stored band at f.
double BandDb(const EqBand& b, double f) {
    if (b.boost == 0.0f)
        return 0.0;
    const double x = f / double(b.freq);
    return BandTerm(x * x, std::pow(10.0, double(b.boost) / 10.0),
                    1.0 / (double(b.q) * double(b.q)), nullptr);
}

// Frequencies from lo to hi (both included) pointsPerOctave per octave as LogFrequencyGrid
// spaces them; a range too short for kMinFitPoints of those gets that many evenly spaced.
std::vector<double> LogGrid(double lo, double hi, int pointsPerOctave) {
    std::vector<double> grid = LogFrequencyGrid(lo, hi, pointsPerOctave);
    if (grid.size() >= kMinFitPoints)
        return grid;
    const double octaves = std::log2(hi / lo);
    const size_t n =
        std::max(kMinFitPoints, size_t(std::ceil(octaves * pointsPerOctave - 1e-9)) + 1);
    grid.resize(n);
    for (size_t i = 0; i < n; ++i)
        grid[i] = lo * std::exp2(octaves * double(i) / double(n - 1));
    grid.front() = lo;
    grid.back() = hi;
    return grid;
}

// Levels in dB of m (at least one point) on the ascending grid: the power mean of the measured
// points in each grid point's cell (from halfway to the previous grid point to halfway to the
// next, on log frequency; the end cells reach as far outward as inward), or, for a cell with
// fewer than two measured points, the level interpolated on log frequency at the grid point.
// One pass over m; the cost of the grid does not grow with m.
std::vector<double> ThinnedLevelsDb(const FreqResponse& m, const std::vector<double>& grid) {
    const size_t n = grid.size(), count = m.Size();
    std::vector<double> out(n);
    auto edge = [&](size_t i) { // lower edge of cell i; i == n: upper edge of the last
        if (n == 1)
            return i == 0 ? grid[0] / std::exp2(1.0 / 96.0) : grid[0] * std::exp2(1.0 / 96.0);
        if (i == 0)
            return grid[0] / std::sqrt(grid[1] / grid[0]);
        if (i == n)
            return grid[n - 1] * std::sqrt(grid[n - 1] / grid[n - 2]);
        return std::sqrt(grid[i - 1] * grid[i]);
    };
    size_t j = size_t(std::lower_bound(m.freq.begin(), m.freq.end(), edge(0)) - m.freq.begin());
    for (size_t i = 0; i < n; ++i) {
        const double top = edge(i + 1);
        double power = 0.0;
        size_t inCell = 0;
        for (; j < count && m.freq[j] < top; ++j, ++inCell)
            power += std::norm(m.value[j]);
        if (inCell >= 2) {
            out[i] = power > 0.0 ? 10.0 * std::log10(power / double(inCell)) : -1000.0;
            continue;
        }
        const double f = grid[i];
        const size_t k = size_t(std::upper_bound(m.freq.begin(), m.freq.end(), f) - m.freq.begin());
        if (k == 0) {
            out[i] = LevelDb(m.value.front());
        } else if (k == count) {
            out[i] = LevelDb(m.value.back());
        } else {
            const double t = std::log(f / m.freq[k - 1]) / std::log(m.freq[k] / m.freq[k - 1]);
            out[i] = (1.0 - t) * LevelDb(m.value[k - 1]) + t * LevelDb(m.value[k]);
        }
    }
    return out;
}

// Calls the caller's progress function now and then and remembers a cancel.
class CProgress {
public:
    explicit CProgress(const std::function<bool(double)>& fn) : m_fn(fn) {}

    // Work from now on fills the fractions from..to.
    bool Stage(double from, double to) {
        m_from = from;
        m_to = to;
        m_ticks = 0;
        return Report(from, true);
    }
    // A small step of work done; false once cancelled.
    bool Tick() {
        ++m_ticks;
        return Report(m_from + (m_to - m_from) * (1.0 - std::exp(-m_ticks / 200.0)), false);
    }
    bool Cancelled() const { return m_cancelled; }

private:
    bool Report(double fraction, bool now) {
        if (m_cancelled || !m_fn)
            return !m_cancelled;
        const auto t = std::chrono::steady_clock::now();
        if (!now && t - m_last < std::chrono::milliseconds(20))
            return true;
        m_last = t;
        if (!m_fn(std::clamp(fraction, 0.0, 1.0)))
            m_cancelled = true;
        return !m_cancelled;
    }

    const std::function<bool(double)>& m_fn;
    double m_from = 0.0, m_to = 0.0;
    int m_ticks = 0;
    std::chrono::steady_clock::time_point m_last{};
    bool m_cancelled = false;
};

// The combined limits: where they are checked, the level of the bands left alone there, and the
// check of a set of stored bands.
class CLimits {
public:
    explicit CLimits(const EqFitProblem& p)
        : m_pr(p), m_freq(LogGrid(kFreqMin, kFreqMax, kCheckPointsPerOctave)) {
        m_other.resize(m_freq.size());
        for (size_t j = 0; j < m_freq.size(); ++j)
            m_other[j] = OtherDb(m_freq[j]);
    }

    const std::vector<double>& Freq() const { return m_freq; }
    const std::vector<double>& Other() const { return m_other; }
    double Upper(double otherDb) const { return std::max(m_pr.maxBoost, otherDb); }
    double Lower(double otherDb) const { return std::min(m_pr.maxCut, otherDb); }

    double OtherDb(double f) const {
        double s = 0.0;
        for (const EqBand& b : m_pr.otherBands)
            s += BandDb(b, f);
        return s;
    }

    struct Violation {
        double amount = 0.0; // dB beyond the limit; <= 0 when none is crossed
        double freq = 0.0;   // Hz, where
        int sign = 0;        // +1 above the upper limit, -1 below the lower
    };

    // The worst crossing of bands, and the span of the combined level, over the check grid and
    // every band centre.
    Violation Worst(const EqBand bands[BAND_COUNT], EqLevelSpan* span = nullptr) const {
        Violation v;
        v.amount = -HUGE_VAL;
        double low = HUGE_VAL, high = -HUGE_VAL;
        auto visit = [&](double f, double other) {
            double s = other;
            for (int b = 0; b < BAND_COUNT; ++b)
                s += BandDb(bands[b], f);
            low = std::min(low, s);
            high = std::max(high, s);
            const double up = s - Upper(other), down = Lower(other) - s;
            if (up > v.amount)
                v = {up, f, +1};
            if (down > v.amount)
                v = {down, f, -1};
        };
        for (size_t j = 0; j < m_freq.size(); ++j)
            visit(m_freq[j], m_other[j]);
        for (int b = 0; b < BAND_COUNT; ++b)
            if (bands[b].boost != 0.0f)
                visit(double(bands[b].freq), OtherDb(double(bands[b].freq)));
        for (const EqBand& b : m_pr.otherBands)
            if (b.boost != 0.0f)
                visit(double(b.freq), OtherDb(double(b.freq)));
        if (span)
            *span = {low, high};
        return v;
    }

private:
    const EqFitProblem& m_pr;
    std::vector<double> m_freq;
    std::vector<double> m_other;
};

// Solves the symmetric positive definite system a·x = b (size m, row-major) in place by
// Cholesky; false when it is not positive definite.
bool SolveSpd(std::vector<double>& a, std::vector<double>& b, int m) {
    for (int j = 0; j < m; ++j) {
        double s = a[size_t(j * m + j)];
        for (int k = 0; k < j; ++k)
            s -= a[size_t(j * m + k)] * a[size_t(j * m + k)];
        if (!(s > 0.0))
            return false;
        const double l = std::sqrt(s);
        a[size_t(j * m + j)] = l;
        for (int i = j + 1; i < m; ++i) {
            double t = a[size_t(i * m + j)];
            for (int k = 0; k < j; ++k)
                t -= a[size_t(i * m + k)] * a[size_t(j * m + k)];
            a[size_t(i * m + j)] = t / l;
        }
    }
    for (int i = 0; i < m; ++i) {
        double t = b[size_t(i)];
        for (int k = 0; k < i; ++k)
            t -= a[size_t(i * m + k)] * b[size_t(k)];
        b[size_t(i)] = t / a[size_t(i * m + i)];
    }
    for (int i = m - 1; i >= 0; --i) {
        double t = b[size_t(i)];
        for (int k = i + 1; k < m; ++k)
            t -= a[size_t(k * m + i)] * b[size_t(k)];
        b[size_t(i)] = t / a[size_t(i * m + i)];
    }
    return true;
}

// The optimiser's state for one problem. Its points are the problem's fit points followed by
// the check points of the combined limits; at a fit point the residual is the deviation, at a
// check point how far the combined level lies beyond the (margin-tightened) limits.
class CEqFitter {
public:
    CEqFitter(const EqFitProblem& problem, const CLimits& limits, CProgress& progress)
        : m_pr(problem), m_progress(progress), m_n(problem.freq.size()),
          m_all(problem.freq.size() +
                (limits.Freq().size() + kPenaltyStride - 1) / kPenaltyStride) {
        m_lnf.resize(m_n);
        m_f2.resize(m_all);
        m_base.resize(m_all);
        m_w.resize(m_all);
        double sw = 0;
        for (double w : problem.weight)
            sw += w;
        for (size_t i = 0; i < m_n; ++i) {
            m_lnf[i] = std::log(problem.freq[i]);
            m_f2[i] = problem.freq[i] * problem.freq[i];
            m_base[i] = problem.deviation[i];
            m_w[i] = problem.weight[i] / (sw > 0 ? sw : 1.0);
        }
        const size_t m = m_all - m_n;
        m_upper.resize(m);
        m_lower.resize(m);
        for (size_t j = 0; j < m; ++j) {
            const double f = limits.Freq()[j * kPenaltyStride];
            const double other = limits.Other()[j * kPenaltyStride];
            m_f2[m_n + j] = f * f;
            m_base[m_n + j] = other;
            m_w[m_n + j] = kPenalty / double(m);
            m_upper[j] = std::max(problem.maxBoost - kPenaltyMargin, other);
            m_lower[j] = std::min(problem.maxCut + kPenaltyMargin, other);
        }
        const double fLow = std::max(kFreqMin, problem.rangeLow);
        const double fHigh = std::min(kFreqMax, problem.rangeHigh);
        for (int b = 0; b < BAND_COUNT; ++b) {
            m_lo[size_t(3 * b)] = std::log(std::ceil(fLow));
            m_hi[size_t(3 * b)] = std::log(std::floor(fHigh));
            m_lo[size_t(3 * b + 1)] = kBoostMin;
            m_hi[size_t(3 * b + 1)] = problem.maxBoost;
            m_lo[size_t(3 * b + 2)] = std::log(kQMin);
            m_hi[size_t(3 * b + 2)] = std::log(kQMax);
        }
    }

    size_t Points() const { return m_n; }
    double Lo(int k) const { return m_lo[size_t(k)]; }
    double Hi(int k) const { return m_hi[size_t(k)]; }
    const EqFitProblem& Problem() const { return m_pr; }
    const std::vector<double>& LnFreq() const { return m_lnf; }
    CProgress& Progress() const { return m_progress; }

    ParamVector Clamp(ParamVector p) const {
        for (int k = 0; k < kParams; ++k)
            p[size_t(k)] = std::clamp(p[size_t(k)], m_lo[size_t(k)], m_hi[size_t(k)]);
        return p;
    }

    // Terms of one band with parameters (ln F, boost, ln Q) at the first count points (all when
    // 0) into t; derivatives into jac (3 per point) when given.
    void Terms(double lnF, double boost, double lnQ, std::vector<double>& t,
               std::vector<double>* jac, size_t count = 0) const {
        const size_t n = count ? count : m_all;
        t.resize(n);
        if (jac)
            jac->resize(3 * n);
        const double a2 = std::pow(10.0, boost / 10.0);
        const double iq2 = std::exp(-2.0 * lnQ);
        const double iF2 = std::exp(-2.0 * lnF);
        for (size_t i = 0; i < n; ++i)
            t[i] = BandTerm(m_f2[i] * iF2, a2, iq2, jac ? &(*jac)[3 * i] : nullptr);
    }

    // Residuals at every point from the summed levels s; returns the weighted cost.
    double Residuals(const std::vector<double>& s, std::vector<double>& r) const {
        r.resize(m_all);
        double c = 0;
        for (size_t i = 0; i < m_n; ++i) {
            r[i] = s[i];
            c += m_w[i] * s[i] * s[i];
        }
        for (size_t i = m_n; i < m_all; ++i) {
            const size_t j = i - m_n;
            const double v = s[i] > m_upper[j]   ? s[i] - m_upper[j]
                             : s[i] < m_lower[j] ? s[i] - m_lower[j]
                                                 : 0;
            r[i] = v;
            c += m_w[i] * v * v;
        }
        return c;
    }

    // The deviation at the fit points with all five bands of p.
    std::vector<double> FitResidual(const ParamVector& p) const {
        std::vector<double> r(m_pr.deviation), t;
        for (int b = 0; b < BAND_COUNT; ++b) {
            Terms(p[size_t(3 * b)], p[size_t(3 * b + 1)], p[size_t(3 * b + 2)], t, nullptr, m_n);
            for (size_t i = 0; i < m_n; ++i)
                r[i] += t[i];
        }
        return r;
    }

    double Cost(const ParamVector& p) const {
        std::vector<double> s = m_base, t, r;
        for (int b = 0; b < BAND_COUNT; ++b) {
            Terms(p[size_t(3 * b)], p[size_t(3 * b + 1)], p[size_t(3 * b + 2)], t, nullptr);
            for (size_t i = 0; i < m_all; ++i)
                s[i] += t[i];
        }
        return Residuals(s, r);
    }

    // Bounded Levenberg-Marquardt on the bands whose flag is set, the others held; within them,
    // parameters flagged in held stay too. Parameters at a bound that the gradient pushes
    // outward are held for that step. Stops early when cancelled.
    double Refine(ParamVector& p, const std::array<bool, BAND_COUNT>& active, int maxIter,
                  const std::array<bool, kParams>& held = {}) const {
        std::vector<int> idx;
        for (int b = 0; b < BAND_COUNT; ++b)
            if (active[size_t(b)])
                for (int k = 0; k < 3; ++k)
                    idx.push_back(3 * b + k);
        const int m = int(idx.size());
        if (m == 0)
            return Cost(p);

        // Held bands' sum, computed once.
        std::vector<double> fixedSum = m_base, t, s;
        for (int b = 0; b < BAND_COUNT; ++b) {
            if (active[size_t(b)])
                continue;
            Terms(p[size_t(3 * b)], p[size_t(3 * b + 1)], p[size_t(3 * b + 2)], t, nullptr);
            for (size_t i = 0; i < m_all; ++i)
                fixedSum[i] += t[i];
        }
        auto evaluate = [&](const ParamVector& q, std::vector<double>& r,
                            std::vector<std::vector<double>>* jac) {
            s = fixedSum;
            for (int b = 0, a = 0; b < BAND_COUNT; ++b) {
                if (!active[size_t(b)])
                    continue;
                Terms(q[size_t(3 * b)], q[size_t(3 * b + 1)], q[size_t(3 * b + 2)], t,
                      jac ? &(*jac)[size_t(a)] : nullptr);
                for (size_t i = 0; i < m_all; ++i)
                    s[i] += t[i];
                ++a;
            }
            return Residuals(s, r);
        };

        std::vector<std::vector<double>> jac(size_t(m / 3));
        std::vector<double> r, rTrial;
        double cost = evaluate(p, r, &jac);
        double lambda = 1e-3;
        int small = 0;
        std::vector<double> a(size_t(m) * size_t(m)), g(static_cast<size_t>(m));
        for (int iter = 0; iter < maxIter; ++iter) {
            if (!m_progress.Tick())
                break;
            // Normal equations from the band-wise Jacobian (3 columns per active band); a check
            // point within its limits has no residual and no slope.
            std::fill(a.begin(), a.end(), 0.0);
            std::fill(g.begin(), g.end(), 0.0);
            for (size_t i = 0; i < m_all; ++i) {
                if (i >= m_n && r[i] == 0.0)
                    continue;
                const double w = m_w[i];
                double col[kParams];
                for (int c = 0; c < m; ++c)
                    col[c] = jac[size_t(c / 3)][3 * i + size_t(c % 3)];
                for (int c = 0; c < m; ++c) {
                    const double wc = w * col[c];
                    g[size_t(c)] += wc * r[i];
                    for (int e = 0; e <= c; ++e)
                        a[size_t(c * m + e)] += wc * col[e];
                }
            }
            std::vector<int> freeCols;
            for (int c = 0; c < m; ++c) {
                const int k = idx[size_t(c)];
                const double v = p[size_t(k)];
                const bool atLo = v <= m_lo[size_t(k)] && g[size_t(c)] > 0;
                const bool atHi = v >= m_hi[size_t(k)] && g[size_t(c)] < 0;
                if (!atLo && !atHi && !held[size_t(k)])
                    freeCols.push_back(c);
            }
            if (freeCols.empty())
                break;
            bool accepted = false;
            while (!accepted) {
                const int f = int(freeCols.size());
                std::vector<double> af(size_t(f) * size_t(f)), bf(static_cast<size_t>(f));
                double maxDiag = 0;
                for (int c : freeCols)
                    maxDiag = std::max(maxDiag, a[size_t(c * m + c)]);
                for (int x = 0; x < f; ++x) {
                    const int cx = freeCols[size_t(x)];
                    for (int y = 0; y <= x; ++y) {
                        const int cy = freeCols[size_t(y)];
                        const double v = cx >= cy ? a[size_t(cx * m + cy)] : a[size_t(cy * m + cx)];
                        af[size_t(x * f + y)] = af[size_t(y * f + x)] = v;
                    }
                    af[size_t(x * f + x)] +=
                        lambda * (af[size_t(x * f + x)] + 1e-9 * maxDiag) + 1e-12;
                    bf[size_t(x)] = -g[size_t(cx)];
                }
                ParamVector trial = p;
                if (SolveSpd(af, bf, f)) {
                    for (int x = 0; x < f; ++x) {
                        const int k = idx[size_t(freeCols[size_t(x)])];
                        trial[size_t(k)] = std::clamp(trial[size_t(k)] + bf[size_t(x)],
                                                      m_lo[size_t(k)], m_hi[size_t(k)]);
                    }
                    const double c2 = evaluate(trial, rTrial, nullptr);
                    if (c2 < cost) {
                        const double gain = cost - c2;
                        p = trial;
                        cost = evaluate(p, r, &jac);
                        lambda = std::max(lambda / 3.0, 1e-9);
                        accepted = true;
                        small = gain < 1e-9 * cost + 1e-12 ? small + 1 : 0;
                        break;
                    }
                }
                lambda *= 4.0;
                if (lambda > 1e10)
                    return cost;
            }
            if (small >= 3)
                break;
        }
        return cost;
    }

private:
    const EqFitProblem& m_pr;
    CProgress& m_progress;
    size_t m_n;                // fit points
    size_t m_all;              // fit points, then check points
    std::vector<double> m_lnf; // ln f at the fit points
    std::vector<double> m_f2;  // f², for (f/F)² without an exp per point
    std::vector<double> m_base;
    std::vector<double> m_w;
    std::vector<double> m_upper, m_lower; // per check point, dB
    ParamVector m_lo{}, m_hi{};
};

// Box smoothing of y (at the fit points) over a log-frequency width of the given octaves,
// weighted.
std::vector<double> Smooth(const CEqFitter& fit, const std::vector<double>& y, double octaves) {
    const std::vector<double>& lnf = fit.LnFreq();
    const std::vector<double>& w = fit.Problem().weight;
    const size_t n = y.size();
    const double half = 0.5 * octaves * std::log(2.0);
    std::vector<double> out(n);
    size_t lo = 0, hi = 0;
    double s = 0, sw = 0;
    for (size_t i = 0; i < n; ++i) {
        while (hi < n && lnf[hi] <= lnf[i] + half) {
            s += w[hi] * y[hi];
            sw += w[hi];
            ++hi;
        }
        while (lnf[lo] < lnf[i] - half) {
            s -= w[lo] * y[lo];
            sw -= w[lo];
            ++lo;
        }
        out[i] = sw > 1e-12 ? s / sw : y[i];
    }
    return out;
}

// A starting band that would cancel one extreme of a deviation.
struct Candidate {
    double lnF;
    double boost;
    double lnQ;
};

// The count largest extremes of r smoothed over the given octaves, each with the band that
// would cancel it: its level negated, its Q from the width at half that level.
std::vector<Candidate> Candidates(const CEqFitter& fit, const std::vector<double>& r,
                                  double smoothing, size_t count) {
    const size_t n = r.size();
    const std::vector<double> s = Smooth(fit, r, smoothing);
    std::vector<size_t> extremes;
    for (size_t i = 0; i < n; ++i) {
        const bool left = i == 0 || std::abs(s[i]) >= std::abs(s[i - 1]);
        const bool right = i + 1 == n || std::abs(s[i]) >= std::abs(s[i + 1]);
        if (left && right)
            extremes.push_back(i);
    }
    std::sort(extremes.begin(), extremes.end(),
              [&](size_t x, size_t y) { return std::abs(s[x]) > std::abs(s[y]); });
    if (extremes.size() > count)
        extremes.resize(count);
    const std::vector<double>& lnf = fit.LnFreq();
    std::vector<Candidate> out;
    for (size_t c : extremes) {
        size_t i1 = c, i2 = c;
        while (i1 > 0 && s[i1 - 1] * s[c] > 0 && std::abs(s[i1 - 1]) > 0.5 * std::abs(s[c]))
            --i1;
        while (i2 + 1 < n && s[i2 + 1] * s[c] > 0 && std::abs(s[i2 + 1]) > 0.5 * std::abs(s[c]))
            ++i2;
        const double bw = std::max((lnf[i2] - lnf[i1]) / std::log(2.0), 0.05);
        const double q = std::sqrt(std::exp2(bw)) / (std::exp2(bw) - 1.0);
        out.push_back({lnf[c], -s[c], std::log(std::clamp(q, 0.3, 10.0))});
    }
    return out;
}

// Band b started from each candidate and refined alone; p takes the best of them when it beats
// cost (the cost p has now). Returns the resulting cost.
double TryCandidates(const CEqFitter& fit, ParamVector& p, int b,
                     const std::vector<Candidate>& cands, double cost) {
    std::array<bool, BAND_COUNT> only{};
    only[size_t(b)] = true;
    ParamVector best = p;
    for (const Candidate& c : cands) {
        ParamVector trial = p;
        trial[size_t(3 * b)] = c.lnF;
        trial[size_t(3 * b + 1)] = c.boost;
        trial[size_t(3 * b + 2)] = c.lnQ;
        trial = fit.Clamp(trial);
        const double tc = fit.Refine(trial, only, 40);
        if (tc < cost) {
            cost = tc;
            best = trial;
        }
    }
    p = best;
    return cost;
}

// Places band b on the residual of the others; leaves it flat when no candidate helps.
void PlaceBand(const CEqFitter& fit, ParamVector& p, int b, double smoothing) {
    p[size_t(3 * b + 1)] = 0.0;
    TryCandidates(fit, p, b, Candidates(fit, fit.FitResidual(p), smoothing, 6), fit.Cost(p));
}

ParamVector FlatStart(const CEqFitter& fit) {
    ParamVector p{};
    const double mid = 0.5 * (fit.Lo(0) + fit.Hi(0));
    for (int b = 0; b < BAND_COUNT; ++b) {
        p[size_t(3 * b)] = mid;
        p[size_t(3 * b + 1)] = 0.0;
        p[size_t(3 * b + 2)] = 0.0;
    }
    return p;
}

ParamVector GreedyStart(const CEqFitter& fit, double smoothing) {
    ParamVector p = FlatStart(fit);
    for (int b = 0; b < BAND_COUNT && !fit.Progress().Cancelled(); ++b)
        PlaceBand(fit, p, b, smoothing);
    return p;
}

// A start with the bands spread evenly over the range, broad and weak, for the joint refinement
// to pull where they fit best; offset (0..1) shifts them within their share of the range.
ParamVector SpreadStart(const CEqFitter& fit, double offset, double lnQ) {
    ParamVector p{};
    for (int b = 0; b < BAND_COUNT; ++b) {
        const double t = (b + offset) / BAND_COUNT;
        p[size_t(3 * b)] = fit.Lo(0) + t * (fit.Hi(0) - fit.Lo(0));
        const double dev = fit.FitResidual(
            FlatStart(fit))[size_t(std::clamp(t, 0.0, 1.0) * double(fit.Points() - 1))];
        p[size_t(3 * b + 1)] = -0.5 * dev;
        p[size_t(3 * b + 2)] = lnQ;
    }
    return fit.Clamp(p);
}

// The rounded grid: frequency in whole Hz, boost and Q in tenths.
struct GridBand {
    long freq;
    long boost;
    long q;
};

EqBand ToBand(const GridBand& g) {
    return EqBand{uint32_t(g.freq), float(double(g.boost) / 10.0), float(double(g.q) / 10.0)};
}

using Grid = std::array<GridBand, BAND_COUNT>;

std::array<EqBand, BAND_COUNT> ToBands(const Grid& g) {
    std::array<EqBand, BAND_COUNT> out;
    for (int b = 0; b < BAND_COUNT; ++b)
        out[size_t(b)] = ToBand(g[size_t(b)]);
    return out;
}

// Brings g within the combined limits: at the worst crossing, the band that pushes furthest
// across steps its boost a tenth towards 0, until nothing is crossed. Ends at the latest with
// every band flat, which cannot cross (the limits are at least as wide as the level of the
// bands left alone).
void Repair(const CLimits& limits, Grid& g) {
    for (;;) {
        const std::array<EqBand, BAND_COUNT> bands = ToBands(g);
        const CLimits::Violation v = limits.Worst(bands.data());
        if (v.amount <= kLimitTolerance)
            return;
        int worst = -1;
        double push = 0.0;
        for (int b = 0; b < BAND_COUNT; ++b) {
            const double d = v.sign * BandDb(bands[size_t(b)], v.freq);
            if (g[size_t(b)].boost != 0 && d > push) {
                push = d;
                worst = b;
            }
        }
        if (worst < 0)
            return; // cannot happen: the crossing is the fitted bands' doing
        GridBand& w = g[size_t(worst)];
        w.boost += w.boost > 0 ? -1 : 1;
    }
}

// Rounds p to the grid, brings it within the limits, then moves single values by small steps
// while the cost falls and the limits hold.
Grid Polish(const CEqFitter& fit, const CLimits& limits, const ParamVector& p) {
    const EqFitProblem& pr = fit.Problem();
    const long fLo = long(std::lround(std::exp(fit.Lo(0))));
    const long fHi = long(std::lround(std::exp(fit.Hi(0))));
    const long gHi = long(std::floor(pr.maxBoost * 10.0 + 1e-9));
    Grid g;
    for (int b = 0; b < BAND_COUNT; ++b) {
        g[size_t(b)].freq = std::clamp(long(std::lround(std::exp(p[size_t(3 * b)]))), fLo, fHi);
        g[size_t(b)].boost =
            std::clamp(long(std::lround(p[size_t(3 * b + 1)] * 10.0)), kBoostTenthsMin, gHi);
        g[size_t(b)].q = std::clamp(long(std::lround(std::exp(p[size_t(3 * b + 2)]) * 10.0)),
                                    kQTenthsMin, kQTenthsMax);
    }
    Repair(limits, g);
    const size_t n = fit.Points();
    std::vector<std::vector<double>> terms(BAND_COUNT);
    auto bandTerms = [&](const GridBand& gb, std::vector<double>& t) {
        const EqBand e = ToBand(gb);
        fit.Terms(std::log(double(e.freq)), double(e.boost), std::log(double(e.q)), t, nullptr, n);
    };
    std::vector<double> total = pr.deviation;
    for (int b = 0; b < BAND_COUNT; ++b) {
        bandTerms(g[size_t(b)], terms[size_t(b)]);
        for (size_t i = 0; i < n; ++i)
            total[i] += terms[size_t(b)][i];
    }
    auto costWith = [&](const std::vector<double>& oldT, const std::vector<double>& newT) {
        double s = 0;
        for (size_t i = 0; i < n; ++i) {
            const double r = total[i] - oldT[i] + newT[i];
            s += pr.weight[i] * r * r;
        }
        return s;
    };
    auto allowed = [&](int b, const GridBand& trial) {
        std::array<EqBand, BAND_COUNT> bands = ToBands(g);
        bands[size_t(b)] = ToBand(trial);
        return limits.Worst(bands.data()).amount <= kLimitTolerance;
    };
    const std::vector<double> none(n, 0.0);
    double cost = costWith(none, none);
    std::vector<double> t;
    for (int sweep = 0; sweep < 100; ++sweep) {
        if (!fit.Progress().Tick())
            break;
        bool improved = false;
        for (int b = 0; b < BAND_COUNT; ++b) {
            GridBand& cur = g[size_t(b)];
            if (cur.boost == 0)
                continue;
            for (int k = 0; k < 3; ++k) {
                long steps[6];
                int count = 0;
                if (k == 0) {
                    const long f1 = std::max(1L, cur.freq / 100), f5 = std::max(2L, cur.freq / 20);
                    for (long d : {1L, f1, f5})
                        steps[count++] = d, steps[count++] = -d;
                } else if (k == 1) {
                    for (long d : {1L, 5L})
                        steps[count++] = d, steps[count++] = -d;
                } else {
                    const long q5 = std::max(2L, cur.q / 10);
                    for (long d : {1L, q5})
                        steps[count++] = d, steps[count++] = -d;
                }
                // Candidates in order of cost; the first that keeps the limits wins.
                std::vector<std::pair<double, GridBand>> better;
                for (int s = 0; s < count; ++s) {
                    GridBand trial = cur;
                    if (k == 0)
                        trial.freq = std::clamp(cur.freq + steps[s], fLo, fHi);
                    else if (k == 1)
                        trial.boost = std::clamp(cur.boost + steps[s], kBoostTenthsMin, gHi);
                    else
                        trial.q = std::clamp(cur.q + steps[s], kQTenthsMin, kQTenthsMax);
                    if (trial.freq == cur.freq && trial.boost == cur.boost && trial.q == cur.q)
                        continue;
                    bandTerms(trial, t);
                    const double c = costWith(terms[size_t(b)], t);
                    if (c < cost * (1.0 - 1e-12))
                        better.push_back({c, trial});
                }
                std::sort(better.begin(), better.end(),
                          [](const auto& x, const auto& y) { return x.first < y.first; });
                for (const auto& [c, trial] : better) {
                    if (!allowed(b, trial))
                        continue;
                    bandTerms(trial, t);
                    for (size_t i = 0; i < n; ++i)
                        total[i] += t[i] - terms[size_t(b)][i];
                    terms[size_t(b)] = t;
                    cur = trial;
                    cost = c;
                    improved = true;
                    break;
                }
            }
        }
        if (!improved)
            break;
    }
    return g;
}

// Of two bands that work against each other (opposite boosts, centres closer than
// kCancellingOctaves), the weaker; -1 when no two do. Such a pair spends two bands on what one
// does, or on nothing.
int CancellingBand(const Grid& g) {
    int weaker = -1;
    for (int i = 0; i < BAND_COUNT; ++i)
        for (int j = i + 1; j < BAND_COUNT; ++j) {
            const GridBand& a = g[size_t(i)];
            const GridBand& b = g[size_t(j)];
            if (a.boost == 0 || b.boost == 0 || (a.boost > 0) == (b.boost > 0) ||
                std::abs(std::log2(double(a.freq) / double(b.freq))) >= kCancellingOctaves)
                continue;
            const int w = std::abs(a.boost) < std::abs(b.boost) ? i : j;
            if (weaker < 0 || std::abs(g[size_t(w)].boost) < std::abs(g[size_t(weaker)].boost))
                weaker = w;
        }
    return weaker;
}

double GridCost(const CEqFitter& fit, const Grid& g) {
    return EqDeviation(fit.Problem(), ToBands(g).data()).rms;
}

bool IsHighPass(int type) {
    return type >= XO_HP_BW12 && type <= XO_HP_BW48;
}

bool IsLowPass(int type) {
    return type >= XO_LP_BW12 && type <= XO_LP_BW48;
}

} // namespace

namespace {

// Where the smoothed level of the measurement, coming in from either end of its span (for High
// and Low, of the way's crossover band), first reaches `drop` dB below its passband level.
bool DriverEdges(const CData& mode, int ch, const FreqResponse& measurement, double drop,
                 double& low, double& high) {
    if (measurement.Size() < 2)
        return false;
    double lo = std::max(kFreqMin, measurement.freq.front());
    double hi = std::min(kFreqMax, measurement.freq.back());
    if (ch == CH_HIGH || ch == CH_LOW) {
        for (int filter = 0; filter < 2; ++filter) {
            const CrossoverFilter x = mode.GetCrossover(ch, filter);
            if (IsHighPass(x.type))
                lo = std::max(lo, double(x.freq));
            else if (IsLowPass(x.type))
                hi = std::min(hi, double(x.freq));
        }
    }
    if (!(lo < hi))
        return false;
    const std::vector<double> grid = LogGrid(lo, hi, kFitPointsPerOctave);
    const std::vector<double> db = ThinnedLevelsDb(measurement, grid);
    const size_t n = grid.size();
    // Third-octave box smoothing in dB: one sixth of an octave to each side.
    const int half = kFitPointsPerOctave / 6;
    std::vector<double> smooth(n);
    for (size_t i = 0; i < n; ++i) {
        const size_t a = i >= size_t(half) ? i - size_t(half) : 0;
        const size_t b = std::min(n - 1, i + size_t(half));
        double s = 0;
        for (size_t k = a; k <= b; ++k)
            s += db[k];
        smooth[i] = s / double(b - a + 1);
    }
    const std::vector<double> w = LogFrequencyWeights(grid, lo, hi);
    const double top = *std::max_element(smooth.begin(), smooth.end());
    std::vector<std::pair<double, double>> pass; // level, weight
    double total = 0;
    for (size_t i = 0; i < n; ++i)
        if (smooth[i] >= top - 10.0) {
            pass.push_back({smooth[i], w[i]});
            total += w[i];
        }
    std::sort(pass.begin(), pass.end());
    double level = pass.back().first, acc = 0;
    for (const auto& [l, wt] : pass) {
        acc += wt;
        if (acc >= 0.5 * total) {
            level = l;
            break;
        }
    }
    const double edge = level - drop;
    // The crossing between two grid points, on log frequency.
    auto crossing = [&](size_t outside, size_t inside) {
        const double t = (edge - smooth[outside]) / (smooth[inside] - smooth[outside]);
        return grid[outside] * std::pow(grid[inside] / grid[outside], std::clamp(t, 0.0, 1.0));
    };
    size_t i1 = 0;
    while (i1 < n && smooth[i1] < edge)
        ++i1;
    size_t i2 = n - 1;
    while (i2 > 0 && smooth[i2] < edge)
        --i2;
    if (i1 >= n || i2 < i1)
        return false;
    const double l = i1 == 0 ? lo : crossing(i1 - 1, i1);
    const double h = i2 == n - 1 ? hi : crossing(i2 + 1, i2);
    if (!(l < h))
        return false;
    low = l;
    high = h;
    return true;
}

} // namespace

bool UsableFitRange(const CData& mode, int ch, const FreqResponse& measurement, double& low,
                    double& high) {
    return DriverEdges(mode, ch, measurement, kUsableDropDb, low, high);
}

std::vector<double> EqTargetShape(const EqFitOptions& options, const std::vector<double>& freq) {
    std::vector<double> shape(freq.size(), 0.0);
    if (options.useTargetCurve && options.targetCurve.Size() > 0)
        shape = InterpolateLevelsDb(options.targetCurve, freq);
    for (size_t i = 0; i < freq.size(); ++i)
        shape[i] += options.slopeDbPerOctave * std::log2(freq[i] / kSlopePivotHz);
    return shape;
}

std::string BuildEqFitProblem(const CData& mode, int ch, const FreqResponse& measurement,
                              const EqFitOptions& options, EqFitProblem& out) {
    if (!(options.maxBoost >= 0.0 && options.maxBoost <= kMaxBoostMax))
        return FormatMessage(QEL_MESSAGE("EqFit", "the highest boost must lie within 0..20 dB"));
    if (!(options.maxCut >= kMaxCutMin && options.maxCut <= 0.0))
        return FormatMessage(QEL_MESSAGE("EqFit", "the deepest cut must lie within -20..0 dB"));
    if (!(options.rangeLow >= 0.0 && options.rangeHigh >= 0.0 && std::isfinite(options.rangeLow) &&
          std::isfinite(options.rangeHigh)) ||
        (options.rangeLow > 0.0 && options.rangeHigh > 0.0 &&
         !(options.rangeLow < options.rangeHigh)))
        return FormatMessage(
            QEL_MESSAGE("EqFit", "the range must run from a lower to a higher positive frequency"));
    if (options.useTargetCurve && options.targetCurve.Size() == 0)
        return FormatMessage(QEL_MESSAGE("EqFit", "the target curve is empty"));
    if (options.useLevel && !std::isfinite(options.level))
        return FormatMessage(QEL_MESSAGE("EqFit", "the target level is not a number"));
    if (!(std::abs(options.slopeDbPerOctave) <= kMaxSlopeDbPerOctave))
        return FormatMessage(
            QEL_MESSAGE("EqFit", "the target's slope must lie within -6..6 dB per octave"));
    double lo = options.rangeLow, hi = options.rangeHigh;
    EqFitProblem p;
    if (lo == 0.0 || hi == 0.0) {
        double ul = 0, uh = 0;
        if (!UsableFitRange(mode, ch, measurement, ul, uh))
            return FormatMessage(QEL_MESSAGE("EqFit", "the measurement has no usable range"));
        if (lo == 0.0)
            lo = ul;
        if (hi == 0.0)
            hi = uh;
        p.rangeFromMeasurement = true;
    }
    if (measurement.Size() > 0) {
        lo = std::max(lo, measurement.freq.front());
        hi = std::min(hi, measurement.freq.back());
    }
    if (options.useTargetCurve) {
        lo = std::max(lo, options.targetCurve.freq.front());
        hi = std::min(hi, options.targetCurve.freq.back());
    }
    p.maxBoost = options.maxBoost;
    p.maxCut = options.maxCut;
    size_t inRange = 0;
    for (size_t i = 0; i < measurement.Size(); ++i)
        if (measurement.freq[i] >= lo && measurement.freq[i] <= hi)
            ++inRange;
    if (inRange < kMinFitPoints)
        return FormatMessage(QEL_MESSAGE("EqFit", "only %1 measurement points lie in the range "
                                                  "(%2 are needed)"),
                             {std::to_string(inRange), std::to_string(kMinFitPoints)});
    p.rangeLow = lo;
    p.rangeHigh = hi;
    if (std::max(kFreqMin, lo) > std::min(kFreqMax, hi) - 1.0)
        return FormatMessage(
            QEL_MESSAGE("EqFit", "the range holds no band frequency (20..20000 Hz)"));
    p.freq = LogGrid(lo, hi, kFitPointsPerOctave);
    p.weight = LogFrequencyWeights(p.freq, lo, hi);
    if (ch != CH_MAIN)
        for (int b = 0; b < BAND_COUNT; ++b)
            p.otherBands.push_back(mode.GetEqBand(CH_MAIN, b));

    // The chain without the channel's own bands (crossover and polarity left out).
    const unsigned parts = ch == CH_MAIN ? 0u : (PART_MAIN_EQ | PART_GAIN);
    const std::vector<Complex> chain = ChainResponse(mode, ch, p.freq, parts);
    const std::vector<double> measured = ThinnedLevelsDb(measurement, p.freq);
    std::vector<double> level(p.freq.size());
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = measured[i] + LevelDb(chain[i]);

    // The target's shape (a curve, a slope, or flat), moved to its level: the chain's mean
    // level over the range, or the level given.
    const std::vector<double> shape = EqTargetShape(options, p.freq);
    const auto mean = [&p](const std::vector<double>& v) {
        double s = 0, sw = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            s += p.weight[i] * v[i];
            sw += p.weight[i];
        }
        return s / sw;
    };
    p.level = options.useLevel ? options.level : mean(level);
    const double shift = p.level - mean(shape);
    p.target.resize(level.size());
    p.deviation.resize(level.size());
    for (size_t i = 0; i < level.size(); ++i) {
        p.target[i] = shape[i] + shift;
        p.deviation[i] = level[i] - p.target[i];
    }
    // Where the driver rolls off (beyond its -3 dB points) it is not asked to come up: a level
    // below the target there counts as on target, so nothing is gained by lifting a roll-off,
    // while a peak there is still worth cutting.
    // The driver's own roll-off: the crossover band does not enter (the range does that).
    double passLow = 0, passHigh = 0;
    if (DriverEdges(mode, CH_MAIN, measurement, kRollOffDropDb, passLow, passHigh)) {
        p.liftLow = passLow;
        p.liftHigh = passHigh;
        for (size_t i = 0; i < p.freq.size(); ++i)
            if (p.freq[i] < passLow || p.freq[i] > passHigh)
                p.deviation[i] = std::max(p.deviation[i], 0.0);
    }
    out = std::move(p);
    return std::string();
}

EqFitError EqDeviation(const EqFitProblem& problem, const EqBand bands[BAND_COUNT]) {
    const size_t n = problem.freq.size();
    std::vector<double> r = problem.deviation;
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand& e = bands[b];
        if (e.boost == 0.0f)
            continue;
        const double a2 = std::pow(10.0, double(e.boost) / 10.0);
        const double iq2 = 1.0 / (double(e.q) * double(e.q));
        for (size_t i = 0; i < n; ++i) {
            const double x = problem.freq[i] / double(e.freq);
            r[i] += BandTerm(x * x, a2, iq2, nullptr);
        }
    }
    EqFitError err;
    double s = 0, sw = 0;
    for (size_t i = 0; i < n; ++i) {
        s += problem.weight[i] * r[i] * r[i];
        sw += problem.weight[i];
        err.max = std::max(err.max, std::abs(r[i]));
    }
    err.rms = sw > 0 ? std::sqrt(s / sw) : 0.0;
    return err;
}

EqLevelSpan CombinedBandLevels(const EqFitProblem& problem, const EqBand bands[BAND_COUNT]) {
    EqLevelSpan span;
    CLimits(problem).Worst(bands, &span);
    return span;
}

EqBand RoundBand(double freq, double boost, double q, double maxBoost) {
    const double f = std::clamp(std::round(freq), kFreqMin, kFreqMax);
    const double hi = std::floor(std::clamp(maxBoost, kBoostMin, kBoostMax) * 10.0 + 1e-9);
    const double g = std::clamp(std::round(boost * 10.0), double(kBoostTenthsMin), hi);
    const double k = std::clamp(std::round(q * 10.0), double(kQTenthsMin), double(kQTenthsMax));
    return EqBand{uint32_t(f), float(g / 10.0), float(k / 10.0)};
}

bool FitEqBands(const EqFitProblem& problem, EqBand out[BAND_COUNT],
                const std::function<bool(double fraction)>& progress) {
    CProgress prog(progress);
    const CLimits limits(problem);
    const CEqFitter fit(problem, limits, prog);
    std::array<bool, BAND_COUNT> all;
    all.fill(true);

    // Starts: greedy placements on a finer and a coarser view of the deviation, and bands spread
    // over the range, each refined jointly.
    std::vector<ParamVector> finalists;
    ParamVector best{};
    double bestCost = HUGE_VAL;
    auto start = [&](ParamVector p) {
        const double c = fit.Refine(p, all, 300);
        finalists.push_back(p);
        if (c < bestCost) {
            bestCost = c;
            best = p;
        }
    };
    prog.Stage(0.0, 0.3);
    for (double smoothing : {1.0 / 6.0, 1.0 / 2.0})
        start(GreedyStart(fit, smoothing));
    prog.Stage(0.3, 0.55);
    for (double offset : {0.5, 0.25})
        start(SpreadStart(fit, offset, std::log(1.0)));
    if (prog.Cancelled())
        return false;

    // Swaps: one band moved onto one of the largest remaining deviations, then all refined
    // jointly. This escapes placements that the greedy order got wrong (a broad band taking
    // the place a narrow resonance needs).
    prog.Stage(0.55, 0.8);
    for (int round = 0; round < 3 && !prog.Cancelled(); ++round) {
        bool improved = false;
        const std::vector<Candidate> cands = Candidates(fit, fit.FitResidual(best), 1.0 / 6.0, 3);
        for (int b = 0; b < BAND_COUNT; ++b) {
            for (const Candidate& c : cands) {
                ParamVector p = best;
                TryCandidates(fit, p, b, {c}, HUGE_VAL);
                const double cost = fit.Refine(p, all, 80);
                if (cost < bestCost * (1.0 - 1e-6)) {
                    best = p;
                    bestCost = cost;
                    improved = true;
                }
            }
        }
        if (!improved)
            break;
    }
    fit.Refine(best, all, 300);
    finalists.push_back(best);
    if (prog.Cancelled())
        return false;

    // Rounding: directly, and with the Q values rounded first (their tenths are coarse steps at
    // low Q) and the other values refined around them.
    prog.Stage(0.8, 1.0);
    Grid bestGrid{};
    double bestRms = HUGE_VAL;
    // Rounded; of two bands that undo each other the weaker goes flat and the others are
    // refined without it, until no two do.
    auto consider = [&](ParamVector p) {
        Grid g = Polish(fit, limits, p);
        std::array<bool, BAND_COUNT> active = all;
        for (int w = CancellingBand(g); w >= 0; w = CancellingBand(g)) {
            active[size_t(w)] = false;
            p[size_t(3 * w + 1)] = 0.0;
            fit.Refine(p, active, 200);
            g = Polish(fit, limits, p);
        }
        const double rms = GridCost(fit, g);
        if (rms < bestRms) {
            bestRms = rms;
            bestGrid = g;
        }
    };
    std::array<bool, kParams> qHeld{};
    for (int b = 0; b < BAND_COUNT; ++b)
        qHeld[size_t(3 * b + 2)] = true;
    for (ParamVector p : finalists) {
        consider(p);
        for (int b = 0; b < BAND_COUNT; ++b) {
            const double q = std::clamp(std::round(std::exp(p[size_t(3 * b + 2)]) * 10.0),
                                        double(kQTenthsMin), double(kQTenthsMax));
            p[size_t(3 * b + 2)] = std::log(double(float(q / 10.0)));
        }
        fit.Refine(p, all, 300, qHeld);
        consider(p);
        if (prog.Cancelled())
            return false;
    }
    // The search keeps the limits; this makes sure of it whatever came before.
    Repair(limits, bestGrid);
    std::sort(bestGrid.begin(), bestGrid.end(),
              [](const GridBand& a, const GridBand& b) { return a.freq < b.freq; });
    for (int b = 0; b < BAND_COUNT; ++b) {
        GridBand g = bestGrid[size_t(b)];
        if (g.boost == 0)
            g.q = 10;
        out[b] = ToBand(g);
    }
    return true;
}

EqFitResult FitChannelEq(const CData& mode, int ch, const FreqResponse& measurement,
                         const EqFitOptions& options,
                         const std::function<bool(double fraction)>& progress) {
    EqFitResult result;
    result.error = BuildEqFitProblem(mode, ch, measurement, options, result.problem);
    if (!result.error.empty())
        return result;
    EqBand present[BAND_COUNT], flat[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b) {
        present[b] = mode.GetEqBand(ch, b);
        flat[b] = CData::DefaultEqBand(ch, b);
    }
    result.before = EqDeviation(result.problem, present);
    if (!FitEqBands(result.problem, result.bands, progress)) {
        result.cancelled = true;
        result.error = "cancelled";
        return result;
    }
    result.after = EqDeviation(result.problem, result.bands);
    const EqFitError none = EqDeviation(result.problem, flat);
    if (!(result.after.rms < none.rms)) {
        std::copy(flat, flat + BAND_COUNT, result.bands);
        result.after = none;
    }
    if (progress)
        progress(1.0);
    return result;
}
