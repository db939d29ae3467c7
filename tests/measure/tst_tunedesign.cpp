#include "acousticmodel.h"
#include "faultydrivers.h"
#include "prediction.h"
#include "tunedesign.h"

#include <QtTest>

#include <cmath>

// Designing the processing from two drivers, judged through the acoustic model the virtual
// speaker plays: the drivers sit where they sit (offsets, sensitivity, wiring), and the design
// must make the whole speaker follow the target.
class TestTuneDesign : public QObject {
    Q_OBJECT
private slots:
    void designedSpeakerFollowsTheTarget_data();
    void designedSpeakerFollowsTheTarget();
    void slopingTargetIsFollowed();
    void waysAreAlignedFromWhatWasHeard_data();
    void waysAreAlignedFromWhatWasHeard();
    void badDriversAreRefused();
};

namespace {

AcousticSetup SetupNamed(const QString& name) {
    AcousticSetup s = DefaultAcousticSetup();
    if (name == "peaky woofer, tweeter with a dip 0.2 ms behind") {
        s.lowDriver = WithPeak(s.lowDriver, 900.0, 6.0, 4.0);
        s.highDriver = WithPeak(s.highDriver, 5000.0, -5.0, 3.0);
        s.highDelayMs = 0.2;
    } else if (name == "woofer reversed, tweeter 4 dB hot 0.3 ms behind") {
        s = MiswiredSpeaker(0.0);
    } else if (name == "woofer 0.1 ms behind, tweeter 6 dB hot") {
        s.lowDelayMs = 0.1;
        s.highGainDb = 6.0;
    }
    return s;
}

// The levels of the speaker the design makes, as the acoustic model plays it.
std::vector<double> Heard(const CData& mode, const AcousticSetup& setup,
                          const std::vector<double>& freq) {
    const std::vector<Complex> h = SpeakerResponse(mode, setup, freq);
    std::vector<double> db(h.size());
    for (size_t i = 0; i < h.size(); ++i)
        db[i] = LevelDb(h[i]);
    return db;
}

// The least-squares line through levels against log2 frequency: its slope per octave, and the
// largest distance of a level from it.
std::pair<double, double> Line(const std::vector<double>& freq, const std::vector<double>& db) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = double(freq.size());
    for (size_t i = 0; i < freq.size(); ++i) {
        const double x = std::log2(freq[i]);
        sx += x;
        sy += db[i];
        sxx += x * x;
        sxy += x * db[i];
    }
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    const double offset = (sy - slope * sx) / n;
    double worst = 0.0;
    for (size_t i = 0; i < freq.size(); ++i)
        worst = std::max(worst, std::abs(db[i] - offset - slope * std::log2(freq[i])));
    return {slope, worst};
}

} // namespace

void TestTuneDesign::designedSpeakerFollowsTheTarget_data() {
    QTest::addColumn<QString>("setup");
    QTest::newRow("default drivers") << "default drivers";
    QTest::newRow("peaky woofer, tweeter with a dip 0.2 ms behind")
        << "peaky woofer, tweeter with a dip 0.2 ms behind";
    QTest::newRow("woofer reversed, tweeter 4 dB hot 0.3 ms behind")
        << "woofer reversed, tweeter 4 dB hot 0.3 ms behind";
    QTest::newRow("woofer 0.1 ms behind, tweeter 6 dB hot")
        << "woofer 0.1 ms behind, tweeter 6 dB hot";
}

// A flat target: the speaker the design makes is flat within 1.5 dB from 150 Hz to 12 kHz (so no
// crossover dip deeper than that), and its ways add in phase through the crossover.
void TestTuneDesign::designedSpeakerFollowsTheTarget() {
    QFETCH(QString, setup);
    const AcousticSetup s = SetupNamed(setup);
    const FreqResponse high = PlacedHigh(s);
    const FreqResponse low = PlacedLow(s);
    TuneOptions o;
    const TuneDesign d = DesignSpeaker(CData(), high, low, o);
    QVERIFY2(d.error.empty(), d.error.c_str());
    const std::vector<double> freq = LogFrequencyGrid(150.0, 12000.0, 48);
    const std::vector<double> heard = Heard(d.mode, s, freq);
    const auto [slope, worst] = Line(freq, heard);
    double mean = 0.0;
    for (double v : heard)
        mean += v / double(heard.size());
    double far = 0.0, at = 0.0;
    for (size_t i = 0; i < freq.size(); ++i)
        if (std::abs(heard[i] - mean) > std::abs(far)) {
            far = heard[i] - mean;
            at = freq[i];
        }
    const CrossoverFilter hp = d.mode.GetCrossover(CH_HIGH, 0);
    const CrossoverFilter lp = d.mode.GetCrossover(CH_LOW, 1);
    qInfo("%s: rms %.2f -> %.2f dB; crossover HP type %d %u Hz, LP type %d %u Hz, High %s; "
          "in phase within %.2f dB; heard %.2f dB from flat at worst (%.0f Hz)",
          qPrintable(setup), d.before.rms, d.after.rms, hp.type, hp.freq, lp.type, lp.freq,
          d.mode.GetFlag(FLAG_INVERT_HIGH) ? "inverted" : "normal", d.phaseErrorDb, far, at);
    QVERIFY2(std::abs(far) <= 1.5, qPrintable(QString("%1 dB at %2 Hz").arg(far).arg(at)));
    QVERIFY2(d.phaseErrorDb <= 1.0 + 1e-9, qPrintable(QString::number(d.phaseErrorDb)));
    QVERIFY(d.after.rms < d.before.rms);
    Q_UNUSED(slope);
    Q_UNUSED(worst);
}

// A house curve falling 1 dB per octave: the speaker falls with it.
void TestTuneDesign::slopingTargetIsFollowed() {
    const AcousticSetup s = SetupNamed("peaky woofer, tweeter with a dip 0.2 ms behind");
    const FreqResponse high = PlacedHigh(s);
    const FreqResponse low = PlacedLow(s);
    TuneOptions o;
    o.target.useTargetCurve = true;
    o.target.targetCurve.freq = {20.0, 20000.0};
    o.target.targetCurve.value = {FromLevelPhase(0.0, 0.0),
                                  FromLevelPhase(-std::log2(1000.0), 0.0)};
    const TuneDesign d = DesignSpeaker(CData(), high, low, o);
    QVERIFY2(d.error.empty(), d.error.c_str());
    const std::vector<double> freq = LogFrequencyGrid(150.0, 12000.0, 48);
    const auto [slope, worst] = Line(freq, Heard(d.mode, s, freq));
    QVERIFY2(std::abs(slope + 1.0) <= 0.3, qPrintable(QString::number(slope)));
    QVERIFY2(worst <= 1.5, qPrintable(QString::number(worst)));
}

void TestTuneDesign::waysAreAlignedFromWhatWasHeard_data() {
    QTest::addColumn<double>("highDelayMs");
    QTest::addColumn<double>("lowDelayMs");
    QTest::newRow("tweeter 0.2 ms behind") << 0.2 << 0.0;
    QTest::newRow("woofer 0.35 ms behind") << 0.0 << 0.35;
    QTest::newRow("in line") << 0.0 << 0.0;
}

// From the ways heard alone and together, each with its own bulk delay taken out, the shift that
// puts the ways' curves on one time base comes back to the microsecond.
void TestTuneDesign::waysAreAlignedFromWhatWasHeard() {
    QFETCH(double, highDelayMs);
    QFETCH(double, lowDelayMs);
    AcousticSetup s = DefaultAcousticSetup();
    s.highDelayMs = highDelayMs;
    s.lowDelayMs = lowDelayMs;
    CData mode;
    mode.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 2000);
    mode.SetCrossover(CH_LOW, 1, XO_LP_BW24, 2000);
    const std::vector<double> freq = LogFrequencyGrid(200.0, 20000.0, 24);
    AcousticSetup highOnly = s, lowOnly = s;
    highOnly.lowDriver.value.assign(s.lowDriver.Size(), Complex(0.0, 0.0));
    lowOnly.highDriver.value.assign(s.highDriver.Size(), Complex(0.0, 0.0));
    const auto heard = [&](const AcousticSetup& setup, double lostMs) {
        FreqResponse r{freq, SpeakerResponse(mode, setup, freq)};
        DelayResponse(r, -lostMs);
        return r;
    };
    // Each measurement starts at its own arrival: a different bulk delay lost from each.
    const WayAlignment a = AlignWays(heard(highOnly, 1.7 + highDelayMs),
                                     heard(lowOnly, 1.7 + lowDelayMs + 0.05), heard(s, 1.7 + 0.02));
    // The Low way's curve lost 0.05 ms more than its driver's offset: that comes back too.
    QVERIFY2(std::abs(a.lowLateMs - (lowDelayMs - highDelayMs + 0.05)) <= 0.002,
             qPrintable(QString::number(a.lowLateMs)));
    QVERIFY2(a.mismatch < 0.01, qPrintable(QString::number(a.mismatch)));
}

void TestTuneDesign::badDriversAreRefused() {
    TuneOptions o;
    const FreqResponse tweeter = DefaultTweeterResponse();
    TuneDesign d = DesignSpeaker(CData(), tweeter, FreqResponse(), o);
    QVERIFY(d.error.find("each driver needs a measurement") != std::string::npos);
    o.rangeLow = 5000.0;
    o.rangeHigh = 6000.0;
    d = DesignSpeaker(CData(), tweeter, DefaultWooferResponse(), o);
    QVERIFY2(d.error.find("the range must span an octave") != std::string::npos, d.error.c_str());
}

QTEST_GUILESS_MAIN(TestTuneDesign)
#include "tst_tunedesign.moc"
