/*
 * Holds the response and prediction functions to values worked out a second way. Single filters
 * come first: their level is compared with ResponseTerm, their phase with the known angle at the
 * corner. The later tests build a CData, make an artificial measurement, mostly with Flat, and
 * pass both to PredictChannel or PredictSum. The result is compared with a product of the filters
 * already checked, or with a sum that can be worked out by hand. No state passes between tests;
 * what a test needs, it builds locally.
 */
#include "data.h"
#include "measurement.h"
#include "prediction.h"
#include "response.h"

#include <QtTest>

#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

// std::arg returns the principal value, so three sections of +90 degrees read as -90 and not 270.
// Callers comparing angles must allow for whole turns.
double PhaseDeg(Complex h) {
    return std::arg(h) * 180.0 / kPi;
}

// A measurement of the given level and phase at every frequency of freq.
FreqResponse Flat(const std::vector<double>& freq, double db = 0.0, double phaseDeg = 0.0) {
    FreqResponse r;
    r.freq = freq;
    // At the default 0 dB and 0 degrees every value is 1, so a prediction made from it is the
    // filter chain itself.
    r.value.assign(freq.size(), FromLevelPhase(db, phaseDeg));
    return r;
}

// A mode with every kind of setting away from its default on the High channel.
CData BusyMode() {
    CData m;
    // Main bands are set as well as High ones because a High prediction has to pass through both.
    // Tests that list the expected factors name just these four bands, so the bands left at their
    // defaults must contribute nothing.
    m.SetEqBand(CH_MAIN, 1, 250, -4.5f, 2.0f);
    m.SetEqBand(CH_MAIN, 3, 6000, 3.0f, 0.7f);
    m.SetEqBand(CH_HIGH, 0, 2500, 5.0f, 4.0f);
    m.SetEqBand(CH_HIGH, 2, 9000, -7.0f, 1.3f);
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW36, 1800);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BW12, 16000);
    m.SetGain(CH_HIGH, -4.5f);
    m.SetFlag(FLAG_INVERT_HIGH, 1);
    m.SetVolume(17);
    m.SetDelay(3.5f);
    return m;
}

} // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data fills the table for
// the slot of the same name without the suffix. The .moc include at the end is needed because the
// Q_OBJECT class is declared in a .cpp file.
class TestPrediction : public QObject {
    Q_OBJECT
private slots:
    void magnitudeIsWhatTheGraphDraws_data();
    void magnitudeIsWhatTheGraphDraws();
    void phaseAtCentreAndCorner_data();
    void phaseAtCentreAndCorner();
    void peakingPhaseIsContinuous();
    void dspCurveIsThePageCurveWithPolarity();
    void channelPredictionMultipliesMeasurementByWholeChain();
    void mainChannelChainIsMainBandsOnly();
    void butterworth24PairSumsFlat();
    void invertedWayNotchesAtCrossover();
    void sumInterpolatesLowMeasurement();
    void passbandOffset_data();
    void passbandOffset();
};

void TestPrediction::magnitudeIsWhatTheGraphDraws_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("boost");
    QTest::addColumn<double>("q");
    QTest::newRow("peak +6 Q1 1 kHz") << FILTER_EQ_BAND << 1000.0 << 6.0 << 1.0;
    QTest::newRow("cut -20 Q15 50 Hz") << FILTER_EQ_BAND << 50.0 << -20.0 << 15.0;
    QTest::newRow("peak +20 Q0.1 20 kHz") << FILTER_EQ_BAND << 20000.0 << 20.0 << 0.1;
    QTest::newRow("cut -3.3 Q0.7 333 Hz") << FILTER_EQ_BAND << 333.0 << -3.3 << 0.7;
    // The loop relies on the high-pass codes from BW12 to BW48 being consecutive; the low-pass
    // loop below relies on the same for its codes.
    for (int t = XO_HP_BW12; t <= XO_HP_BW48; ++t)
        QTest::addRow("high-pass %d", t) << t << 1200.0 << 0.0 << 1.0;
    for (int t = XO_LP_BW12; t <= XO_LP_BW48; ++t)
        QTest::addRow("low-pass %d", t) << t << 80.0 << 0.0 << 1.0;
    QTest::newRow("high-pass bypass") << int(XO_HP_BYPASS) << 500.0 << 0.0 << 1.0;
    QTest::newRow("low-pass bypass") << int(XO_LP_BYPASS) << 500.0 << 0.0 << 1.0;
    // A code that is no known filter must still give the same level from both functions.
    QTest::newRow("unknown code") << 42 << 500.0 << 0.0 << 1.0;
}

void TestPrediction::magnitudeIsWhatTheGraphDraws() {
    QFETCH(int, type);
    QFETCH(double, freq);
    QFETCH(double, boost);
    QFETCH(double, q);
    const ResponseFilter filter{type, freq, boost, q};
    // The grid runs past the audible range at both ends, so the deep skirts of the steep filters
    // are compared too.
    for (double f : LogFrequencyGrid(10.0, 40000.0, 24)) {
        const Complex h = type == FILTER_EQ_BAND ? PeakingResponse(f, freq, boost, q)
                                                 : CrossoverResponse(type, f, freq);
        const double drawn = ResponseTerm(filter, f);
        // The tolerance is absolute up to 1 dB and relative beyond it: at -200 dB a difference of
        // 2e-7 dB is allowed, since rounding grows with the size of the number.
        QVERIFY2(std::abs(LevelDb(h) - drawn) < 1e-9 * std::max(1.0, std::abs(drawn)),
                 qPrintable(QString("%1 Hz: %2 vs %3").arg(f).arg(LevelDb(h)).arg(drawn)));
    }
}

void TestPrediction::phaseAtCentreAndCorner_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<double>("phase"); // degrees at f = F
    QTest::newRow("peak") << FILTER_EQ_BAND << 0.0;
    // Each section is ±90 degrees at its corner.
    QTest::newRow("HP12") << int(XO_HP_BW12) << 90.0;
    // Sections add their phase: two give 180, three give 270, which reads as -90, and four give
    // 360, which reads as 0. The low-pass rows mirror this with the opposite sign.
    QTest::newRow("HP24") << int(XO_HP_BW24) << 180.0;
    QTest::newRow("HP36") << int(XO_HP_BW36) << -90.0;
    QTest::newRow("HP48") << int(XO_HP_BW48) << 0.0;
    QTest::newRow("LP12") << int(XO_LP_BW12) << -90.0;
    QTest::newRow("LP24") << int(XO_LP_BW24) << 180.0;
    QTest::newRow("LP36") << int(XO_LP_BW36) << 90.0;
    QTest::newRow("bypass") << int(XO_LP_BYPASS) << 0.0;
}

void TestPrediction::phaseAtCentreAndCorner() {
    QFETCH(int, type);
    QFETCH(double, phase);
    const Complex h = type == FILTER_EQ_BAND ? PeakingResponse(700.0, 700.0, -9.0, 3.0)
                                             : CrossoverResponse(type, 700.0, 700.0);
    double d = PhaseDeg(h) - phase;
    // Removes whole turns, because rounding may put a half turn on either side of the branch. A
    // computed -180 against a wanted 180 gives d = -360, which becomes 0.
    d -= 360.0 * std::round(d / 360.0);
    QVERIFY2(std::abs(d) < 1e-9, qPrintable(QString::number(PhaseDeg(h))));
}

void TestPrediction::peakingPhaseIsContinuous() {
    // A boost leads below its centre and lags above it, never jumping between branches (a jump
    // would be about 180 degrees).
    double prev = 0;
    bool first = true;
    for (double f : LogFrequencyGrid(20.0, 20000.0, 96)) {
        const double p = PhaseDeg(PeakingResponse(f, 1000.0, 20.0, 15.0));
        QVERIFY(std::abs(p) < 90.0);
        // The phase crosses zero at 1000 Hz, so the sign is not tested within 1 Hz of the centre.
        if (f < 999)
            QVERIFY(p > 0);
        if (f > 1001)
            QVERIFY(p < 0);
        // Two values inside ±90 degrees can still lie almost 180 apart, so the step between
        // neighbours needs its own limit.
        if (!first)
            QVERIFY(std::abs(p - prev) < 90.0);
        prev = p;
        first = false;
    }
}

void TestPrediction::dspCurveIsThePageCurveWithPolarity() {
    const CData m = BusyMode();
    const std::vector<double> freq = LogFrequencyGrid(20.0, 20000.0, 12);
    const FreqResponse curve = ChannelDspCurve(m, CH_HIGH, freq);
    QCOMPARE(curve.freq, freq);
    std::vector<ResponseFilter> filters;
    for (int b = 0; b < BAND_COUNT; ++b) {
        // Only the bands of High itself are collected. The curve must therefore leave out the Main
        // bands, although BusyMode sets two of them.
        const EqBand e = m.GetEqBand(CH_HIGH, b);
        filters.push_back({FILTER_EQ_BAND, double(e.freq), double(e.boost), double(e.q)});
    }
    for (int k = 0; k < 2; ++k) {
        const CrossoverFilter x = m.GetCrossover(CH_HIGH, k);
        // A crossover has no boost or Q; 0 and 1 just fill those fields of the filter.
        filters.push_back({x.type, double(x.freq), 0.0, 1.0});
    }
    const FreqResponse plain = ChannelDspCurve(CData(), CH_HIGH, freq);
    for (size_t i = 0; i < freq.size(); ++i) {
        // Levels in dB add where complex responses multiply, so the expected curve is the gain
        // plus one term per filter.
        double page = m.GetGain(CH_HIGH);
        for (const ResponseFilter& f : filters)
            page += ResponseTerm(f, freq[i]);
        QVERIFY(std::abs(LevelDb(curve.value[i]) - page) < 1e-9);
    }
    // Inverting the polarity negates the curve.
    CData upright = m;
    upright.SetFlag(FLAG_INVERT_HIGH, 0);
    const FreqResponse u = ChannelDspCurve(upright, CH_HIGH, freq);
    for (size_t i = 0; i < freq.size(); ++i)
        QVERIFY(std::abs(u.value[i] + curve.value[i]) <= 1e-12 * std::abs(u.value[i]));
    // Guards against a comparison that proves nothing: the busy curve must differ from that of a
    // default mode by more than 1 dB at 20 Hz.
    QVERIFY(std::abs(LevelDb(plain.value[0]) - LevelDb(curve.value[0])) > 1.0);
}

void TestPrediction::channelPredictionMultipliesMeasurementByWholeChain() {
    const CData m = BusyMode();
    const std::vector<double> freq = LogFrequencyGrid(100.0, 20000.0, 6);
    FreqResponse meas;
    meas.freq = freq;
    for (double f : freq)
        meas.value.push_back(FromLevelPhase(80.0 + std::log2(f / 1000.0), -0.01 * f));
    const FreqResponse p = PredictChannel(m, CH_HIGH, meas);
    QCOMPARE(p.freq, freq);
    const double gain = std::pow(10.0, -4.5 / 20.0);
    for (size_t i = 0; i < freq.size(); ++i) {
        const double f = freq[i];
        const Complex want =
            meas.value[i] * PeakingResponse(f, 250, -4.5, 2.0f) *
            PeakingResponse(f, 6000, 3.0, 0.7f) * PeakingResponse(f, 2500, 5.0, 4.0) *
            PeakingResponse(f, 9000, -7.0, 1.3f) * CrossoverResponse(XO_HP_BW36, f, 1800) *
            CrossoverResponse(XO_LP_BW12, f, 16000) * gain * -1.0;
        QVERIFY2(std::abs(p.value[i] - want) <= 1e-9 * std::abs(want),
                 qPrintable(QString::number(f)));
    }
    // Volume and delay do not enter.
    CData other = m;
    other.SetVolume(60);
    other.SetDelay(0.0f);
    QCOMPARE(PredictChannel(other, CH_HIGH, meas).value, p.value);
}

void TestPrediction::mainChannelChainIsMainBandsOnly() {
    const CData m = BusyMode();
    const std::vector<double> freq = LogFrequencyGrid(20.0, 20000.0, 6);
    const FreqResponse p = PredictChannel(m, CH_MAIN, Flat(freq, 3.0));
    for (size_t i = 0; i < freq.size(); ++i) {
        // High's gain, crossovers and inverted polarity are set in this mode but have no factor
        // here, so none of them may reach Main.
        const Complex want = FromLevelPhase(3.0, 0) * PeakingResponse(freq[i], 250, -4.5, 2.0f) *
                             PeakingResponse(freq[i], 6000, 3.0, 0.7f);
        QVERIFY(std::abs(p.value[i] - want) <= 1e-12 * std::abs(want));
    }
    // The parts of an output chain select their filters.
    const std::vector<Complex> xo = ChainResponse(m, CH_HIGH, freq, PART_CROSSOVER);
    for (size_t i = 0; i < freq.size(); ++i)
        QVERIFY(std::abs(xo[i] - CrossoverResponse(XO_HP_BW36, freq[i], 1800) *
                                     CrossoverResponse(XO_LP_BW12, freq[i], 16000)) < 1e-12);
}

void TestPrediction::butterworth24PairSumsFlat() {
    // Two Butterworth 12 sections each way form a Linkwitz-Riley pair: an all-pass sum.
    CData m;
    // Slot 0 takes the high-pass and slot 1 the low-pass. The unused slots are bypassed explicitly
    // so that no default filter bends the sum. At 2 kHz each way has half amplitude and a phase of
    // 180 degrees, so -0.5 and -0.5 add to -1, which is 0 dB relative to the measurement.
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BYPASS, 20000);
    m.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, 20);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    const std::vector<double> freq = LogFrequencyGrid(20.0, 20000.0, 24);
    const FreqResponse sum = PredictSum(m, Flat(freq, 85.0), Flat(freq, 85.0));
    QCOMPARE(sum.freq, freq);
    for (size_t i = 0; i < freq.size(); ++i)
        QVERIFY2(std::abs(LevelDb(sum.value[i]) - 85.0) < 1e-6,
                 qPrintable(QString::number(LevelDb(sum.value[i]))));
}

void TestPrediction::invertedWayNotchesAtCrossover() {
    CData m;
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    m.SetCrossover(CH_HIGH, 1, XO_LP_BYPASS, 20000);
    m.SetCrossover(CH_LOW, 0, XO_HP_BYPASS, 20);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    m.SetFlag(FLAG_INVERT_LOW, 1);
    const std::vector<double> freq = {500.0, 2000.0, 8000.0};
    const FreqResponse sum = PredictSum(m, Flat(freq), Flat(freq));
    // The same pair with Low negated gives -0.5 + 0.5 = 0 at the corner. The limit is -100 dB
    // because rounding may leave a tiny remainder. At 500 Hz, two octaves lower, Low is almost
    // alone and little cancels.
    QVERIFY(LevelDb(sum.value[1]) < -100.0);
    QVERIFY(LevelDb(sum.value[0]) > -3.0);
}

void TestPrediction::sumInterpolatesLowMeasurement() {
    CData m;
    // Uses 0 and 1 as the codes of the two outputs. With their filters bypassed, the sum is simply
    // High minus the interpolated Low.
    for (int out = 0; out < 2; ++out) {
        m.SetCrossover(out, 0, XO_HP_BYPASS, 20);
        m.SetCrossover(out, 1, XO_LP_BYPASS, 20000);
    }
    m.SetFlag(FLAG_INVERT_LOW, 1);
    // High: 0 dB, 0 degrees. Low measured at other frequencies, 0 dB, phase falling with
    // log frequency; at 200 Hz (between 100 and 400) it is -90 degrees.
    FreqResponse low;
    low.freq = {100.0, 400.0};
    low.value = {FromLevelPhase(0, 0), FromLevelPhase(0, -180)};
    // 200 Hz is halfway from 100 to 400 on a log scale, hence -90 degrees; a linear scale would
    // give a third of the way, -60. Interpolating the complex values 1 and -1 would give 0 there,
    // so level and phase have to be interpolated instead. The result keeps the frequencies of the
    // High measurement.
    const FreqResponse sum = PredictSum(m, Flat({200.0, 1000.0}), low);
    QCOMPARE(sum.freq, (std::vector<double>{200.0, 1000.0}));
    // 1 - e^{-jπ/2} = 1 + j; above the Low span its last value (-180) holds: 1 - (-1) = 2.
    QVERIFY(std::abs(sum.value[0] - Complex(1, 1)) < 1e-12);
    QVERIFY(std::abs(sum.value[1] - Complex(2, 0)) < 1e-12);
}

void TestPrediction::passbandOffset_data() {
    QTest::addColumn<int>("hp");
    QTest::addColumn<int>("lp");
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("tolerance");
    QTest::newRow("flat") << int(XO_HP_BYPASS) << int(XO_LP_BYPASS) << 83.0 << 1e-9;
    QTest::newRow("high way") << int(XO_HP_BW48) << int(XO_LP_BYPASS) << 91.5 << 0.5;
    QTest::newRow("low way") << int(XO_HP_BYPASS) << int(XO_LP_BW24) << -12.0 << 0.5;
    // Only three octaves wide: its skirts take a larger share.
    QTest::newRow("band") << int(XO_HP_BW24) << int(XO_LP_BW24) << 70.0 << 1.0;
}

void TestPrediction::passbandOffset() {
    QFETCH(int, hp);
    QFETCH(int, lp);
    QFETCH(double, level);
    QFETCH(double, tolerance);
    // Dense at high frequencies, as a linearly spaced file is.
    std::vector<double> freq;
    // About half of these 1999 points lie between 10 and 20 kHz. An average giving each point
    // equal weight would be ruled by that octave, far down the skirt in the low-pass rows.
    for (double f = 20.0; f <= 20000.0; f += 10.0)
        freq.push_back(f);
    FreqResponse r = Flat(freq, level);
    for (size_t i = 0; i < freq.size(); ++i)
        r.value[i] *=
            CrossoverResponse(hp, freq[i], 200.0) * CrossoverResponse(lp, freq[i], 2000.0);
    const double offset = PassbandOffset(r);
    // The offset is what brings the passband to 0 dB, so it is the negated level: 83 dB gives -83,
    // and the sum is near 0.
    QVERIFY2(std::abs(offset + level) < tolerance, qPrintable(QString::number(offset)));
    // An empty measurement has no passband and must give exactly 0.
    QCOMPARE(PassbandOffset(FreqResponse()), 0.0);
}

QTEST_GUILESS_MAIN(TestPrediction)
#include "tst_prediction.moc"
