/*
 * Computes what a channel's processing does to a signal, as complex factors over frequency, and
 * combines it with measured responses. ChainResponse multiplies the chosen stages of one channel;
 * PredictChannel and PredictSum apply them to measurements, and DriverResponse divides them out
 * again. PassbandOffset works on levels alone and finds the shift that brings a curve's pass band
 * to 0 dB. Its sliding window and LogFrequencyWeights need the frequencies in ascending order.
 */
#include "prediction.h"

#include <algorithm>
#include <cassert>
#include <cmath>

namespace {

// Second-order Butterworth polynomial with s scaled to the corner; at s = j its magnitude is √2,
// so each section is 3 dB down there.
Complex SectionDenominator(Complex s) {
    return s * s + std::sqrt(2.0) * s + 1.0;
}

Complex Power(Complex h, int n) {
    Complex r = 1.0;
    for (int i = 0; i < n; ++i)
        r *= h;
    return r;
}

// The weighted median of db: the level below which half of the total weight lies.
double WeightedMedian(const std::vector<double>& db, const std::vector<double>& w) {
    std::vector<size_t> order;
    double total = 0;
    for (size_t i = 0; i < db.size(); ++i) {
        if (w[i] > 0) {
            order.push_back(i);
            total += w[i];
        }
    }
    if (order.empty())
        return 0.0;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return db[a] < db[b]; });
    double acc = 0;
    for (size_t i : order) {
        acc += w[i];
        if (acc >= 0.5 * total)
            return db[i];
    }
    return db[order.back()];
}

} // namespace

Complex PeakingResponse(double f, double centre, double boostDb, double q) {
    const Complex s(0.0, f / centre);
    const double a = std::pow(10.0, boostDb / 20.0);
    // At the centre s² + 1 vanishes and the quotient is a², so the root gives boostDb. Numerator
    // and denominator both lie in the upper half-plane, so the quotient never crosses the negative
    // real axis and the principal root has no jump in phase.
    return std::sqrt((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0));
}

Complex CrossoverResponse(int type, double f, double corner) {
    const Complex s(0.0, f / corner);
    // The difference plus 1 is the number of cascaded sections, so the constants of a kind must
    // stay consecutive, with BW12 as one section.
    if (type >= XO_HP_BW12 && type <= XO_HP_BW48)
        return Power(s * s / SectionDenominator(s), type - XO_HP_BW12 + 1);
    if (type >= XO_LP_BW12 && type <= XO_LP_BW48)
        return Power(1.0 / SectionDenominator(s), type - XO_LP_BW12 + 1);
    return 1.0;
}

std::vector<Complex> ChainResponse(const CData& mode, int ch, const std::vector<double>& freq,
                                   unsigned parts) {
    std::vector<Complex> h(freq.size(), Complex(1.0));
    auto applyBands = [&](int bandCh) {
        for (int b = 0; b < BAND_COUNT; ++b) {
            const EqBand band = mode.GetEqBand(bandCh, b);
            if (band.boost == 0.0f)
                continue;
            for (size_t i = 0; i < freq.size(); ++i)
                h[i] *= PeakingResponse(freq[i], band.freq, band.boost, band.q);
        }
    };
    if (ch == CH_MAIN) {
        if (parts & (PART_EQ | PART_MAIN_EQ))
            applyBands(CH_MAIN);
        return h;
    }
    if (parts & PART_MAIN_EQ)
        applyBands(CH_MAIN);
    if (parts & PART_EQ)
        applyBands(ch);
    if (parts & PART_CROSSOVER) {
        for (int k = 0; k < 2; ++k) {
            const CrossoverFilter x = mode.GetCrossover(ch, k);
            for (size_t i = 0; i < freq.size(); ++i)
                h[i] *= CrossoverResponse(x.type, freq[i], x.freq);
        }
    }
    double factor = 1.0;
    if (parts & PART_GAIN)
        factor = std::pow(10.0, mode.GetGain(ch) / 20.0);
    if ((parts & PART_POLARITY) && mode.GetFlag(ch == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW))
        factor = -factor;
    if (factor != 1.0)
        for (Complex& v : h)
            v *= factor;
    return h;
}

FreqResponse ChannelDspCurve(const CData& mode, int ch, const std::vector<double>& freq) {
    FreqResponse r;
    r.freq = freq;
    r.value = ChainResponse(mode, ch, freq, PART_ALL & ~PART_MAIN_EQ);
    return r;
}

FreqResponse PredictChannel(const CData& mode, int ch, const FreqResponse& measurement) {
    FreqResponse r = measurement;
    const std::vector<Complex> chain = ChainResponse(mode, ch, measurement.freq, PART_ALL);
    for (size_t i = 0; i < r.Size(); ++i)
        r.value[i] *= chain[i];
    return r;
}

FreqResponse PredictSum(const CData& mode, const FreqResponse& high, const FreqResponse& low) {
    FreqResponse sum = PredictChannel(mode, CH_HIGH, high);
    // The low way is brought to the high way's frequencies first, since the complex values are
    // added point by point; their phases decide whether the ways add or cancel.
    const FreqResponse lowWay = PredictChannel(mode, CH_LOW, InterpolateResponse(low, high.freq));
    for (size_t i = 0; i < sum.Size(); ++i)
        sum.value[i] += lowWay.value[i];
    return sum;
}

std::vector<double> LogFrequencyWeights(const std::vector<double>& freq, double f1, double f2) {
    const size_t n = freq.size();
    std::vector<double> w(n, 0.0);
    std::vector<size_t> in;
    for (size_t i = 0; i < n; ++i)
        if (freq[i] >= f1 && freq[i] <= f2)
            in.push_back(i);
    if (in.size() == 1)
        w[in[0]] = 1.0;
    // Trapezoid rule over octaves: 100, 200 and 400 Hz get 0.5, 1 and 0.5, so densely spaced
    // points do not outweigh sparse ones.
    for (size_t k = 0; k + 1 < in.size(); ++k) {
        const double half = 0.5 * std::log2(freq[in[k + 1]] / freq[in[k]]);
        w[in[k]] += half;
        w[in[k + 1]] += half;
    }
    return w;
}

double PassbandOffset(const FreqResponse& curve) {
    const size_t n = curve.Size();
    if (n == 0)
        return 0.0;
    const std::vector<double> db = LevelsDb(curve);
    const std::vector<double> w = LogFrequencyWeights(curve.freq, 0.0, HUGE_VAL);
    // Third-octave box smoothing in log frequency (one sixth of an octave to each side).
    std::vector<double> smooth(n);
    const double halfWidth = std::exp2(1.0 / 6.0);
    size_t lo = 0, hi = 0;
    double s = 0, sw = 0;
    // The window lo..hi-1 only moves forward, so each point is added and subtracted at most once.
    for (size_t i = 0; i < n; ++i) {
        while (hi < n && curve.freq[hi] <= curve.freq[i] * halfWidth) {
            s += w[hi] * db[hi];
            sw += w[hi];
            ++hi;
        }
        while (curve.freq[lo] < curve.freq[i] / halfWidth) {
            s -= w[lo] * db[lo];
            sw -= w[lo];
            ++lo;
        }
        smooth[i] = sw > 1e-12 ? s / sw : db[i];
    }
    // The smoothed curve only selects the pass band, within 6 dB of its peak; the median uses the
    // unsmoothed levels. A selected point of weight 0 gets 1, as WeightedMedian would skip it.
    const double peak = *std::max_element(smooth.begin(), smooth.end());
    std::vector<double> pw(n, 0.0);
    for (size_t i = 0; i < n; ++i)
        if (smooth[i] >= peak - 6.0)
            pw[i] = w[i] > 0 ? w[i] : 1.0;
    return -WeightedMedian(db, pw);
}

FreqResponse DriverResponse(const CData& mode, int way, const FreqResponse& heard,
                            std::vector<double>* leftOut) {
    assert(heard.Size() > 0 && (way == CH_HIGH || way == CH_LOW || way == CH_MAIN));
    const std::vector<Complex> chain =
        ChainResponse(mode, way, heard.freq, way == CH_MAIN ? unsigned(PART_EQ) : PART_ALL);
    const Complex volume(std::pow(10.0, (double(mode.GetVolume()) - kFullVolumeDb) / 20.0));
    double loudest = 0.0;
    for (const Complex& c : chain)
        loudest = std::max(loudest, std::abs(volume * c));
    // The volume scales this floor and the points alike, so it changes the level of the result but
    // not which points are left out.
    const double floor = loudest * std::pow(10.0, -kDriverFloorDb / 20.0);
    FreqResponse driver;
    for (size_t i = 0; i < heard.Size(); ++i) {
        const Complex processing = volume * chain[i];
        // If the whole chain is 0 the floor is 0 too and nothing lies below it, so the second test
        // is what prevents a division by zero.
        if (std::abs(processing) < floor || std::abs(processing) == 0.0) {
            if (leftOut != nullptr)
                leftOut->push_back(heard.freq[i]);
            continue;
        }
        driver.freq.push_back(heard.freq[i]);
        driver.value.push_back(heard.value[i] / processing);
    }
    return driver;
}
