#include "eqfit.h"

#include "prediction.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace {

constexpr double kLn10 = 2.30258509299404568402;
// dB per unit of ln(N²/D²): a band adds 10·log10(Nm/Dn) = 5/ln10 · ln(Nm²/Dn²).
constexpr double kTermScale = 5.0 / kLn10;
constexpr int kParams = 3 * BAND_COUNT; // per band: ln F, boost dB, ln Q
constexpr double kMinQ = 0.1, kMaxQ = 15.0;
constexpr double kMinBoost = -20.0;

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

// The optimiser's state for one problem: per-band term arrays so that changing one band costs
// one pass over the points.
class CEqFitter {
public:
    explicit CEqFitter(const EqFitProblem& problem) : m_pr(problem), m_n(problem.freq.size()) {
        m_lnf.resize(m_n);
        m_f2.resize(m_n);
        for (size_t i = 0; i < m_n; ++i) {
            m_lnf[i] = std::log(problem.freq[i]);
            m_f2[i] = problem.freq[i] * problem.freq[i];
        }
        const double fLow = std::max(20.0, problem.rangeLow);
        const double fHigh = std::min(20000.0, problem.rangeHigh);
        for (int b = 0; b < BAND_COUNT; ++b) {
            m_lo[size_t(3 * b)] = std::log(std::ceil(fLow));
            m_hi[size_t(3 * b)] = std::log(std::floor(fHigh));
            m_lo[size_t(3 * b + 1)] = kMinBoost;
            m_hi[size_t(3 * b + 1)] = problem.maxBoost;
            m_lo[size_t(3 * b + 2)] = std::log(kMinQ);
            m_hi[size_t(3 * b + 2)] = std::log(kMaxQ);
        }
        double sw = 0;
        for (double w : problem.weight)
            sw += w;
        m_weightSum = sw > 0 ? sw : 1.0;
    }

    size_t Points() const { return m_n; }
    double Lo(int k) const { return m_lo[size_t(k)]; }
    double Hi(int k) const { return m_hi[size_t(k)]; }

    ParamVector Clamp(ParamVector p) const {
        for (int k = 0; k < kParams; ++k)
            p[size_t(k)] = std::clamp(p[size_t(k)], m_lo[size_t(k)], m_hi[size_t(k)]);
        return p;
    }

    // Terms of band b with parameters (ln F, boost, ln Q) into t; derivatives into jac (3 per
    // point) when given.
    void Terms(double lnF, double boost, double lnQ, std::vector<double>& t,
               std::vector<double>* jac) const {
        t.resize(m_n);
        if (jac)
            jac->resize(3 * m_n);
        const double a2 = std::pow(10.0, boost / 10.0);
        const double iq2 = std::exp(-2.0 * lnQ);
        const double iF2 = std::exp(-2.0 * lnF);
        for (size_t i = 0; i < m_n; ++i)
            t[i] = BandTerm(m_f2[i] * iF2, a2, iq2, jac ? &(*jac)[3 * i] : nullptr);
    }

    // Weighted mean square of base + t.
    double Cost(const std::vector<double>& base, const std::vector<double>& t) const {
        double s = 0;
        for (size_t i = 0; i < m_n; ++i) {
            const double r = base[i] + t[i];
            s += m_pr.weight[i] * r * r;
        }
        return s / m_weightSum;
    }

    // Deviation with all five bands of p.
    std::vector<double> Residual(const ParamVector& p) const {
        std::vector<double> r = m_pr.deviation, t;
        for (int b = 0; b < BAND_COUNT; ++b) {
            Terms(p[size_t(3 * b)], p[size_t(3 * b + 1)], p[size_t(3 * b + 2)], t, nullptr);
            for (size_t i = 0; i < m_n; ++i)
                r[i] += t[i];
        }
        return r;
    }

    double Cost(const ParamVector& p) const {
        const std::vector<double> zero(m_n, 0.0);
        return Cost(Residual(p), zero);
    }

    // Bounded Levenberg-Marquardt on the bands whose flag is set, the others held; within them,
    // parameters flagged in held stay too. Parameters at a bound that the gradient pushes
    // outward are held for that step.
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
        std::vector<double> fixedSum = m_pr.deviation, t;
        for (int b = 0; b < BAND_COUNT; ++b) {
            if (active[size_t(b)])
                continue;
            Terms(p[size_t(3 * b)], p[size_t(3 * b + 1)], p[size_t(3 * b + 2)], t, nullptr);
            for (size_t i = 0; i < m_n; ++i)
                fixedSum[i] += t[i];
        }
        auto evaluate = [&](const ParamVector& q, std::vector<double>& r,
                            std::vector<std::vector<double>>* jac) {
            r = fixedSum;
            for (int b = 0, a = 0; b < BAND_COUNT; ++b) {
                if (!active[size_t(b)])
                    continue;
                Terms(q[size_t(3 * b)], q[size_t(3 * b + 1)], q[size_t(3 * b + 2)], t,
                      jac ? &(*jac)[size_t(a)] : nullptr);
                for (size_t i = 0; i < m_n; ++i)
                    r[i] += t[i];
                ++a;
            }
            double s = 0;
            for (size_t i = 0; i < m_n; ++i)
                s += m_pr.weight[i] * r[i] * r[i];
            return s / m_weightSum;
        };

        std::vector<std::vector<double>> jac(size_t(m / 3));
        std::vector<double> r, rTrial;
        double cost = evaluate(p, r, &jac);
        double lambda = 1e-3;
        int small = 0;
        std::vector<double> a(size_t(m) * size_t(m)), g(static_cast<size_t>(m));
        for (int iter = 0; iter < maxIter; ++iter) {
            // Normal equations from the band-wise Jacobian (3 columns per active band).
            std::fill(a.begin(), a.end(), 0.0);
            std::fill(g.begin(), g.end(), 0.0);
            for (size_t i = 0; i < m_n; ++i) {
                const double w = m_pr.weight[i];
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

    const EqFitProblem& Problem() const { return m_pr; }
    const std::vector<double>& LnFreq() const { return m_lnf; }

private:
    const EqFitProblem& m_pr;
    size_t m_n;
    std::vector<double> m_lnf;
    std::vector<double> m_f2; // f², for (f/F)² without an exp per point
    ParamVector m_lo{}, m_hi{};
    double m_weightSum = 1.0;
};

// Box smoothing of y over a log-frequency width of the given octaves, weighted.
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
    TryCandidates(fit, p, b, Candidates(fit, fit.Residual(p), smoothing, 6), fit.Cost(p));
}

ParamVector GreedyStart(const CEqFitter& fit, double smoothing) {
    ParamVector p{};
    const double mid = 0.5 * (fit.Lo(0) + fit.Hi(0));
    for (int b = 0; b < BAND_COUNT; ++b) {
        p[size_t(3 * b)] = mid;
        p[size_t(3 * b + 1)] = 0.0;
        p[size_t(3 * b + 2)] = 0.0;
    }
    for (int b = 0; b < BAND_COUNT; ++b)
        PlaceBand(fit, p, b, smoothing);
    return p;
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

// Rounds p to the grid, then moves single values by small steps while the cost falls.
std::array<GridBand, BAND_COUNT> Polish(const CEqFitter& fit, const ParamVector& p) {
    const EqFitProblem& pr = fit.Problem();
    const long fLo = long(std::lround(std::exp(fit.Lo(0))));
    const long fHi = long(std::lround(std::exp(fit.Hi(0))));
    const long gHi = long(std::floor(pr.maxBoost * 10.0 + 1e-9));
    std::array<GridBand, BAND_COUNT> g;
    for (int b = 0; b < BAND_COUNT; ++b) {
        g[size_t(b)].freq = std::clamp(long(std::lround(std::exp(p[size_t(3 * b)]))), fLo, fHi);
        g[size_t(b)].boost = std::clamp(long(std::lround(p[size_t(3 * b + 1)] * 10.0)), -200L, gHi);
        g[size_t(b)].q =
            std::clamp(long(std::lround(std::exp(p[size_t(3 * b + 2)]) * 10.0)), 1L, 150L);
    }
    const size_t n = fit.Points();
    std::vector<std::vector<double>> terms(BAND_COUNT);
    auto bandTerms = [&](const GridBand& gb, std::vector<double>& t) {
        const EqBand e = ToBand(gb);
        fit.Terms(std::log(double(e.freq)), double(e.boost), std::log(double(e.q)), t, nullptr);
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
    const std::vector<double> none(n, 0.0);
    double cost = costWith(none, none);
    std::vector<double> t;
    for (int sweep = 0; sweep < 100; ++sweep) {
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
                GridBand bestBand = cur;
                double bestCost = cost;
                std::vector<double> bestT;
                for (int s = 0; s < count; ++s) {
                    GridBand trial = cur;
                    if (k == 0)
                        trial.freq = std::clamp(cur.freq + steps[s], fLo, fHi);
                    else if (k == 1)
                        trial.boost = std::clamp(cur.boost + steps[s], -200L, gHi);
                    else
                        trial.q = std::clamp(cur.q + steps[s], 1L, 150L);
                    if (trial.freq == cur.freq && trial.boost == cur.boost && trial.q == cur.q)
                        continue;
                    bandTerms(trial, t);
                    const double c = costWith(terms[size_t(b)], t);
                    if (c < bestCost * (1.0 - 1e-12)) {
                        bestCost = c;
                        bestBand = trial;
                        bestT = t;
                    }
                }
                if (bestCost < cost) {
                    for (size_t i = 0; i < n; ++i)
                        total[i] += bestT[i] - terms[size_t(b)][i];
                    terms[size_t(b)] = bestT;
                    cur = bestBand;
                    cost = bestCost;
                    improved = true;
                }
            }
        }
        if (!improved)
            break;
    }
    return g;
}

double GridCost(const CEqFitter& fit, const std::array<GridBand, BAND_COUNT>& g) {
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = ToBand(g[size_t(b)]);
    return EqDeviation(fit.Problem(), bands).rms;
}

} // namespace

std::string BuildEqFitProblem(const CData& mode, int ch, const FreqResponse& measurement,
                              const EqFitOptions& options, EqFitProblem& out) {
    if (!(options.maxBoost >= 0.0 && options.maxBoost <= 20.0))
        return "the highest boost must lie within 0..20 dB";
    if (!(options.rangeLow > 0.0 && options.rangeLow < options.rangeHigh))
        return "the range must run from a lower to a higher positive frequency";
    if (options.useTargetCurve && options.targetCurve.Size() == 0)
        return "the target curve is empty";
    if (options.useLevel && !std::isfinite(options.level))
        return "the target level is not a number";
    double lo = options.rangeLow, hi = options.rangeHigh;
    if (options.useTargetCurve) {
        lo = std::max(lo, options.targetCurve.freq.front());
        hi = std::min(hi, options.targetCurve.freq.back());
    }
    EqFitProblem p;
    p.maxBoost = options.maxBoost;
    for (size_t i = 0; i < measurement.Size(); ++i)
        if (measurement.freq[i] >= lo && measurement.freq[i] <= hi)
            p.freq.push_back(measurement.freq[i]);
    if (p.freq.size() < kMinFitPoints)
        return "only " + std::to_string(p.freq.size()) + " measurement points lie in the range (" +
               std::to_string(kMinFitPoints) + " are needed)";
    p.rangeLow = lo;
    p.rangeHigh = hi;
    if (std::max(20.0, lo) > std::min(20000.0, hi) - 1.0)
        return "the range holds no band frequency (20..20000 Hz)";
    p.weight = LogFrequencyWeights(p.freq, lo, hi);

    // The chain without the channel's own bands (crossover and polarity left out).
    const unsigned parts = ch == CH_MAIN ? 0u : (PART_MAIN_EQ | PART_GAIN);
    const std::vector<Complex> chain = ChainResponse(mode, ch, p.freq, parts);
    const std::vector<double> measured = InterpolateLevelsDb(measurement, p.freq);
    std::vector<double> level(p.freq.size());
    for (size_t i = 0; i < level.size(); ++i)
        level[i] = measured[i] + LevelDb(chain[i]);

    p.deviation.resize(level.size());
    if (options.useTargetCurve) {
        p.level = std::numeric_limits<double>::quiet_NaN();
        const std::vector<double> target = InterpolateLevelsDb(options.targetCurve, p.freq);
        for (size_t i = 0; i < level.size(); ++i)
            p.deviation[i] = level[i] - target[i];
    } else {
        double t = options.level;
        if (!options.useLevel) {
            double s = 0, sw = 0;
            for (size_t i = 0; i < level.size(); ++i) {
                s += p.weight[i] * level[i];
                sw += p.weight[i];
            }
            t = s / sw;
        }
        p.level = t;
        for (size_t i = 0; i < level.size(); ++i)
            p.deviation[i] = level[i] - t;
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

EqBand RoundBand(double freq, double boost, double q, double maxBoost) {
    const double f = std::clamp(std::round(freq), 20.0, 20000.0);
    const double hi = std::floor(std::clamp(maxBoost, -20.0, 20.0) * 10.0 + 1e-9);
    const double g = std::clamp(std::round(boost * 10.0), -200.0, hi);
    const double k = std::clamp(std::round(q * 10.0), 1.0, 150.0);
    return EqBand{uint32_t(f), float(g / 10.0), float(k / 10.0)};
}

void FitEqBands(const EqFitProblem& problem, EqBand out[BAND_COUNT]) {
    const CEqFitter fit(problem);
    std::array<bool, BAND_COUNT> all;
    all.fill(true);

    // Starts: greedy placements on a finer and a coarser view of the deviation, each refined
    // jointly.
    std::vector<ParamVector> finalists;
    ParamVector best{};
    double bestCost = HUGE_VAL;
    for (double smoothing : {1.0 / 6.0, 1.0 / 2.0}) {
        ParamVector p = GreedyStart(fit, smoothing);
        const double c = fit.Refine(p, all, 300);
        finalists.push_back(p);
        if (c < bestCost) {
            bestCost = c;
            best = p;
        }
    }
    // Swaps: one band moved onto one of the largest remaining deviations, then all refined
    // jointly. This escapes placements that the greedy order got wrong (a broad band taking
    // the place a narrow resonance needs).
    for (int round = 0; round < 3; ++round) {
        bool improved = false;
        const std::vector<Candidate> cands = Candidates(fit, fit.Residual(best), 1.0 / 6.0, 3);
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

    // Rounding: directly, and with the Q values rounded first (their tenths are coarse steps at
    // low Q) and the other values refined around them.
    std::array<GridBand, BAND_COUNT> bestGrid{};
    double bestRms = HUGE_VAL;
    auto consider = [&](const ParamVector& p) {
        const std::array<GridBand, BAND_COUNT> g = Polish(fit, p);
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
            const double q =
                std::clamp(std::round(std::exp(p[size_t(3 * b + 2)]) * 10.0), 1.0, 150.0);
            p[size_t(3 * b + 2)] = std::log(double(float(q / 10.0)));
        }
        fit.Refine(p, all, 300, qHeld);
        consider(p);
    }
    std::sort(bestGrid.begin(), bestGrid.end(),
              [](const GridBand& a, const GridBand& b) { return a.freq < b.freq; });
    for (int b = 0; b < BAND_COUNT; ++b) {
        GridBand g = bestGrid[size_t(b)];
        if (g.boost == 0)
            g.q = 10;
        out[b] = ToBand(g);
    }
}

EqFitResult FitChannelEq(const CData& mode, int ch, const FreqResponse& measurement,
                         const EqFitOptions& options) {
    EqFitResult result;
    result.error = BuildEqFitProblem(mode, ch, measurement, options, result.problem);
    if (!result.error.empty())
        return result;
    EqBand present[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        present[b] = mode.GetEqBand(ch, b);
    result.before = EqDeviation(result.problem, present);
    FitEqBands(result.problem, result.bands);
    result.after = EqDeviation(result.problem, result.bands);
    return result;
}
