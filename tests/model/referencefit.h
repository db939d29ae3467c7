#pragma once

// A plain, careful bounded least-squares fit of five EQ bands, written independently of the
// program's fitter to judge it: its own greedy start and a number of random starts, each refined
// by Levenberg-Marquardt with a finite-difference Jacobian and clamped bounds, the best kept and
// rounded value by value as the panels store them. The combined limits (the fitted bands with the
// problem's other bands within maxCut..maxBoost) enter as a stiff penalty on a 1/24-octave grid;
// a rounded result that still crosses them on the 1/96-octave grid or at a band centre has its
// boosts scaled back until it does not. Also the synthetic drivers the test and the benchmark
// fit.

#include "data.h"
#include "eqfit.h"
#include "measurement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace reference {

struct Resonance {
    double freq;
    double gainDb;
    double q;
};

// Three resonances, in the cookbook peaking form (a different shape from the speaker's bands).
inline std::vector<Resonance> DriverResonances() {
    return {{180.0, 5.0, 4.0}, {1200.0, -4.0, 3.0}, {4500.0, 6.0, 5.0}};
}

// The synthetic driver: 88 dB at 1 kHz falling 1 dB per octave, the three resonances, points on
// a log grid from 20 Hz to 20 kHz.
inline FreqResponse SyntheticDriver(int points) {
    FreqResponse r;
    const double ratio = std::log(1000.0) / (points - 1);
    for (int i = 0; i < points; ++i) {
        const double f = 20.0 * std::exp(ratio * i);
        Complex h = std::pow(10.0, (88.0 - std::log2(f / 1000.0)) / 20.0);
        for (const Resonance& res : DriverResonances()) {
            const Complex s(0, f / res.freq);
            const double a = std::pow(10.0, res.gainDb / 40.0);
            h *= (s * s + s * a / res.q + 1.0) / (s * s + s / (a * res.q) + 1.0);
        }
        r.freq.push_back(f);
        r.value.push_back(h);
    }
    r.freq.back() = 20000.0;
    return r;
}

// dB of a cookbook peaking resonance.
inline double ResonanceDb(double f, double centre, double gainDb, double q) {
    const Complex s(0, f / centre);
    const double a = std::pow(10.0, gainDb / 40.0);
    return 20.0 * std::log10(std::abs((s * s + s * a / q + 1.0) / (s * s + s / (a * q) + 1.0)));
}

// dB of a driver's second-order (Butterworth) roll-offs below lowCorner and above highCorner.
inline double HighPass2Db(double f, double corner) {
    const double x4 = std::pow(f / corner, 4.0);
    return 10.0 * std::log10(x4 / (1.0 + x4));
}
inline double LowPass2Db(double f, double corner) {
    return 10.0 * std::log10(1.0 / (1.0 + std::pow(f / corner, 4.0)));
}

// Ripple of at most +-3 dB, as room and baffle leave on a measurement.
inline double RippleDb(double f) {
    const double o = std::log2(f);
    return 2.0 * std::sin(2.0 * M_PI * o / 1.7 + 0.4) + std::sin(2.0 * M_PI * o / 0.55 + 1.1);
}

struct DriverCase {
    const char* name;
    int channel;
    CData mode;
    FreqResponse measurement;
};

// levelDb on points log-spaced from 20 Hz to 20 kHz; with twoColumns, written and read back as
// magnitude-only FRD text (the phase then is the minimum phase ParseFrd computes).
template <class Level> FreqResponse MakeDriver(int points, Level levelDb, bool twoColumns = false) {
    FreqResponse r;
    std::string text;
    for (int i = 0; i < points; ++i) {
        const double f = 20.0 * std::pow(1000.0, double(i) / (points - 1));
        r.freq.push_back(f);
        r.value.push_back(FromLevelPhase(levelDb(f), 0.0));
        char line[64];
        std::snprintf(line, sizeof line, "%.8g %.5f\n", f, levelDb(f));
        text += line;
    }
    if (twoColumns) {
        FreqResponse parsed;
        if (ParseFrd(text, parsed).empty())
            return parsed;
    }
    return r;
}

// The plain woofer: second-order roll-offs at 50 Hz and 2 kHz, +-3 dB ripple, magnitude only.
inline FreqResponse Woofer(int points) {
    return MakeDriver(
        points,
        [](double f) { return 88.0 + HighPass2Db(f, 50.0) + LowPass2Db(f, 2000.0) + RippleDb(f); },
        true);
}

// Realistic drivers, each on the channel it would be fitted for.
inline std::vector<DriverCase> Drivers(int points = 500) {
    std::vector<DriverCase> out;
    out.push_back({"woofer", CH_MAIN, CData(), Woofer(points)});

    DriverCase tweeter{"tweeter", CH_HIGH, CData(), MakeDriver(points, [](double f) {
                           return 90.0 + HighPass2Db(f, 1500.0) + ResonanceDb(f, 1100.0, 4.0, 2.0) +
                                  ResonanceDb(f, 6500.0, 4.0, 4.0) +
                                  ResonanceDb(f, 11000.0, -5.0, 3.0) + 0.5 * RippleDb(f);
                       })};
    tweeter.mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    tweeter.mode.SetCrossover(CH_HIGH, 1, XO_LP_BYPASS, 20000);
    tweeter.mode.SetEqBand(CH_MAIN, 0, 9000, 3.0f, 1.0f); // leaves 3 dB of boost up there
    out.push_back(tweeter);

    out.push_back({"full range", CH_MAIN, CData(), MakeDriver(points, [](double f) {
                       return 86.0 + HighPass2Db(f, 90.0) + LowPass2Db(f, 16000.0) +
                              ResonanceDb(f, 3000.0, 5.0, 2.0) + ResonanceDb(f, 800.0, -3.0, 1.5) +
                              0.7 * RippleDb(f);
                   })});

    DriverCase dip{"deep dip", CH_LOW, CData(), MakeDriver(points, [](double f) {
                       return 87.0 + HighPass2Db(f, 40.0) + ResonanceDb(f, 700.0, -16.0, 3.0) +
                              ResonanceDb(f, 2500.0, 3.0, 2.0);
                   })};
    dip.mode.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, 20);
    dip.mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 3000);
    out.push_back(dip);

    out.push_back({"narrow resonance", CH_MAIN, CData(), MakeDriver(points, [](double f) {
                       return 85.0 + ResonanceDb(f, 2300.0, 8.0, 12.0) +
                              ResonanceDb(f, 450.0, -5.0, 8.0) + ResonanceDb(f, 120.0, 3.0, 5.0) +
                              0.3 * RippleDb(f);
                   })});

    out.push_back({"tilt", CH_MAIN, CData(), MakeDriver(points, [](double f) {
                       return 92.0 - std::log2(f / 20.0) + ResonanceDb(f, 1500.0, 2.0, 1.0);
                   })});
    return out;
}

// dB of one band, from the response formula the graph draws.
inline double BandDb(double f, double centre, double boost, double q) {
    const double x = f / centre;
    const double a = std::pow(10.0, boost / 20.0);
    const double u = (1 - x * x) * (1 - x * x);
    return 10.0 * std::log10(std::sqrt(u + (x * a / q) * (x * a / q)) /
                             std::sqrt(u + (x / (a * q)) * (x / (a * q))));
}

using Params = std::array<double, 15>; // per band: log10 F, boost, log10 Q

class Fitter {
public:
    explicit Fitter(const EqFitProblem& p) : m_p(p) {
        const double fLo = std::max(20.0, p.rangeLow), fHi = std::min(20000.0, p.rangeHigh);
        for (double f = 20.0; f <= 20000.0; f *= std::exp2(1.0 / 24.0))
            m_check.push_back(f);
        for (double w : p.weight)
            m_penalty += 1000.0 * w / double(m_check.size());
        m_penalty = std::sqrt(m_penalty);
        for (int b = 0; b < 5; ++b) {
            m_lo[3 * b] = std::log10(fLo);
            m_hi[3 * b] = std::log10(fHi);
            m_lo[3 * b + 1] = -20.0;
            m_hi[3 * b + 1] = p.maxBoost;
            m_lo[3 * b + 2] = std::log10(0.1);
            m_hi[3 * b + 2] = std::log10(15.0);
        }
    }

    std::vector<double> Residual(const Params& x) const {
        std::vector<double> r = m_p.deviation;
        for (int b = 0; b < 5; ++b) {
            if (x[3 * b + 1] == 0.0)
                continue;
            const double f0 = std::pow(10.0, x[3 * b]), q = std::pow(10.0, x[3 * b + 2]);
            for (size_t i = 0; i < r.size(); ++i)
                r[i] += BandDb(m_p.freq[i], f0, x[3 * b + 1], q);
        }
        for (size_t i = 0; i < r.size(); ++i)
            r[i] *= std::sqrt(m_p.weight[i]);
        for (double f : m_check) {
            double s = OtherDb(m_p, f);
            const double up = std::max(m_p.maxBoost, s) - 0.05,
                         down = std::min(m_p.maxCut, s) + 0.05;
            for (int b = 0; b < 5; ++b)
                if (x[3 * b + 1] != 0.0)
                    s += BandDb(f, std::pow(10.0, x[3 * b]), x[3 * b + 1],
                                std::pow(10.0, x[3 * b + 2]));
            r.push_back(m_penalty * (s > up ? s - up : s < down ? s - down : 0.0));
        }
        return r;
    }

    static double OtherDb(const EqFitProblem& p, double f) {
        double s = 0;
        for (const EqBand& b : p.otherBands)
            if (b.boost != 0.0f)
                s += BandDb(f, b.freq, b.boost, b.q);
        return s;
    }

    // How far bands with the other bands reach beyond the limits on the 1/96-octave grid and at
    // every band centre (<= 0: within).
    double Crossing(const EqBand bands[5]) const {
        std::vector<double> at;
        for (double f = 20.0; f <= 20000.0 * 1.0001; f *= std::exp2(1.0 / 96.0))
            at.push_back(f);
        for (int b = 0; b < 5; ++b)
            at.push_back(bands[b].freq);
        for (const EqBand& b : m_p.otherBands)
            at.push_back(b.freq);
        double worst = -HUGE_VAL;
        for (double f : at) {
            const double o = OtherDb(m_p, f);
            double s = o;
            for (int b = 0; b < 5; ++b)
                if (bands[b].boost != 0.0f)
                    s += BandDb(f, bands[b].freq, bands[b].boost, bands[b].q);
            worst = std::max({worst, s - std::max(m_p.maxBoost, o), std::min(m_p.maxCut, o) - s});
        }
        return worst;
    }

    double Cost(const Params& x) const {
        double s = 0;
        for (double v : Residual(x))
            s += v * v;
        return s;
    }

    Params Clamp(Params x) const {
        for (int k = 0; k < 15; ++k)
            x[k] = std::clamp(x[k], m_lo[k], m_hi[k]);
        return x;
    }

    // Levenberg-Marquardt over the parameters whose mask is set.
    double Lm(Params& x, const std::array<bool, 15>& mask, int iterations) const {
        std::vector<int> idx;
        for (int k = 0; k < 15; ++k)
            if (mask[k])
                idx.push_back(k);
        const size_t m = idx.size(), n = m_p.freq.size();
        double cost = Cost(x), lambda = 1e-2;
        for (int it = 0; it < iterations; ++it) {
            const std::vector<double> r = Residual(x);
            std::vector<std::vector<double>> j(m);
            for (size_t c = 0; c < m; ++c) {
                Params y = x;
                const double h = 1e-6;
                y[idx[c]] += h;
                const std::vector<double> r2 = Residual(y);
                j[c].resize(n);
                for (size_t i = 0; i < n; ++i)
                    j[c][i] = (r2[i] - r[i]) / h;
            }
            std::vector<double> a(m * m, 0.0), g(m, 0.0);
            for (size_t c = 0; c < m; ++c) {
                for (size_t i = 0; i < n; ++i)
                    g[c] += j[c][i] * r[i];
                for (size_t e = 0; e < m; ++e) {
                    double s = 0;
                    for (size_t i = 0; i < n; ++i)
                        s += j[c][i] * j[e][i];
                    a[c * m + e] = s;
                }
            }
            bool stepped = false;
            for (int tries = 0; tries < 12 && !stepped; ++tries) {
                std::vector<double> aa = a, bb(m);
                for (size_t c = 0; c < m; ++c) {
                    aa[c * m + c] += lambda * (a[c * m + c] + 1e-9);
                    bb[c] = -g[c];
                }
                if (!Solve(aa, bb, m)) {
                    lambda *= 10;
                    continue;
                }
                Params y = x;
                for (size_t c = 0; c < m; ++c)
                    y[idx[c]] += bb[c];
                y = Clamp(y);
                const double c2 = Cost(y);
                if (c2 < cost) {
                    const bool tiny = cost - c2 < 1e-12 * cost;
                    x = y;
                    cost = c2;
                    lambda = std::max(lambda / 5, 1e-10);
                    stepped = true;
                    if (tiny)
                        return cost;
                } else {
                    lambda *= 10;
                }
            }
            if (!stepped)
                break;
        }
        return cost;
    }

    Params Greedy() const {
        Params x{};
        for (int b = 0; b < 5; ++b) {
            x[3 * b] = 3.0;
            x[3 * b + 2] = 0.0;
        }
        for (int b = 0; b < 5; ++b) {
            const std::vector<double> r = Residual(x);
            size_t worst = 0;
            double wv = 0;
            for (size_t i = 0; i < r.size(); ++i) {
                const double v = r[i] / std::sqrt(std::max(m_p.weight[i], 1e-30));
                if (std::abs(v) > std::abs(wv)) {
                    wv = v;
                    worst = i;
                }
            }
            x[3 * b] = std::log10(m_p.freq[worst]);
            x[3 * b + 1] = -wv;
            x[3 * b + 2] = std::log10(2.0);
            x = Clamp(x);
            std::array<bool, 15> mask{};
            mask[3 * b] = mask[3 * b + 1] = mask[3 * b + 2] = true;
            Lm(x, mask, 60);
        }
        return x;
    }

    Params Random(std::mt19937& rng) const {
        std::uniform_real_distribution<double> u(0.0, 1.0);
        Params x;
        for (int b = 0; b < 5; ++b) {
            x[3 * b] = m_lo[3 * b] + u(rng) * (m_hi[3 * b] - m_lo[3 * b]);
            x[3 * b + 1] = -10.0 + u(rng) * (std::min(m_p.maxBoost, 10.0) + 10.0);
            x[3 * b + 2] = std::log10(0.5) + u(rng) * std::log10(16.0);
        }
        return Clamp(x);
    }

private:
    static bool Solve(std::vector<double>& a, std::vector<double>& b, size_t m) {
        // Gaussian elimination with partial pivoting.
        for (size_t c = 0; c < m; ++c) {
            size_t p = c;
            for (size_t r = c + 1; r < m; ++r)
                if (std::abs(a[r * m + c]) > std::abs(a[p * m + c]))
                    p = r;
            if (std::abs(a[p * m + c]) < 1e-300)
                return false;
            for (size_t k = 0; k < m; ++k)
                std::swap(a[c * m + k], a[p * m + k]);
            std::swap(b[c], b[p]);
            for (size_t r = c + 1; r < m; ++r) {
                const double f = a[r * m + c] / a[c * m + c];
                for (size_t k = c; k < m; ++k)
                    a[r * m + k] -= f * a[c * m + k];
                b[r] -= f * b[c];
            }
        }
        for (size_t c = m; c-- > 0;) {
            double s = b[c];
            for (size_t k = c + 1; k < m; ++k)
                s -= a[c * m + k] * b[k];
            b[c] = s / a[c * m + c];
        }
        return true;
    }

    const EqFitProblem& m_p;
    Params m_lo{}, m_hi{};
    std::vector<double> m_check; // Hz
    double m_penalty = 0;
};

struct Result {
    EqBand bands[BAND_COUNT];
    double rmsUnrounded; // dB, before rounding
};

// Greedy start plus randomStarts random ones, all fifteen values refined jointly; then rounded
// with the Q values first.
inline Result Fit(const EqFitProblem& p, int randomStarts, unsigned seed = 1) {
    Fitter fit(p);
    std::array<bool, 15> all;
    all.fill(true);
    std::mt19937 rng(seed);
    Params best = fit.Greedy();
    double bestCost = fit.Lm(best, all, 400);
    for (int s = 0; s < randomStarts; ++s) {
        Params x = fit.Random(rng);
        const double c = fit.Lm(x, all, 400);
        if (c < bestCost) {
            bestCost = c;
            best = x;
        }
    }
    // Two bands that work against each other (opposite boosts, centres closer than a third of
    // an octave) are not kept: the weaker goes flat and the others are refined without it.
    for (;;) {
        int weaker = -1;
        for (int i = 0; i < 5; ++i)
            for (int j = i + 1; j < 5; ++j) {
                const double gi = best[3 * i + 1], gj = best[3 * j + 1];
                if (std::abs(gi) < 0.05 || std::abs(gj) < 0.05 || (gi > 0) == (gj > 0) ||
                    std::abs(best[3 * i] - best[3 * j]) >= std::log10(2.0) / 3.0)
                    continue;
                const int w = std::abs(gi) < std::abs(gj) ? i : j;
                if (weaker < 0 || std::abs(best[3 * w + 1]) < std::abs(best[3 * weaker + 1]))
                    weaker = w;
            }
        if (weaker < 0)
            break;
        best[3 * weaker + 1] = 0.0;
        for (int k = 0; k < 3; ++k)
            all[3 * weaker + k] = false;
        bestCost = fit.Lm(best, all, 400);
    }
    double sw = 0;
    for (double w : p.weight)
        sw += w;
    Result r;
    r.rmsUnrounded = std::sqrt(bestCost / sw);
    // Careful rounding: the Q values first (a tenth is a coarse step at low Q), the frequencies
    // and boosts refined around them, then those rounded too.
    std::array<bool, 15> freeFG{};
    for (int b = 0; b < 5; ++b) {
        best[3 * b + 2] = std::log10(
            std::clamp(std::round(std::pow(10.0, best[3 * b + 2]) * 10.0), 1.0, 150.0) / 10.0);
        freeFG[3 * b] = freeFG[3 * b + 1] = all[3 * b + 1];
    }
    fit.Lm(best, freeFG, 400);
    for (int b = 0; b < 5; ++b)
        r.bands[b] = RoundBand(std::pow(10.0, best[3 * b]), best[3 * b + 1],
                               std::pow(10.0, best[3 * b + 2]), p.maxBoost);
    for (double scale = 0.95; fit.Crossing(r.bands) > 1e-9; scale *= 0.95)
        for (int b = 0; b < 5; ++b)
            r.bands[b] = RoundBand(std::pow(10.0, best[3 * b]), best[3 * b + 1] * scale,
                                   r.bands[b].q, p.maxBoost);
    return r;
}

} // namespace reference
