/*
 * Checks that the description of a measurement survives being written as the comment of an FRD
 * text and parsed again, and that a driver's response can be recovered from what was heard through
 * a way's processing. Shaped() supplies the mode used by the round trip, the damaged text and the
 * division, so a change to its numbers reaches all three. The work is done on strings and computed
 * responses in memory. The division is checked by building the heard curve forwards first and then
 * asking DriverResponse to undo it.
 */
#include "measurementinfo.h"
#include "prediction.h"

#include <QtTest>

#include <cmath>
#include <cstring>

// QTest columns and QFETCH carry values as QVariant, which needs the type declared to Qt's
// meta-type system.
Q_DECLARE_METATYPE(MeasurementInfo)

namespace {

// A mode unlike the defaults in every part that shapes the sound.
CData Shaped() {
    CData m;
    m.SetVolume(54);
    m.SetDelay(1.5f);
    m.SetEqBand(CH_MAIN, 0, 120, 4.5f, 2.3f);
    m.SetEqBand(CH_HIGH, 2, 6300, -3.2f, 1.7f);
    m.SetEqBand(CH_LOW, 4, 85, 2.0f, 0.8f);
    // One crossover per way is enough to push part of the 20 Hz..20 kHz range far down. The
    // division test relies on this: it expects points to be left out for High and Low.
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 1800);
    m.SetCrossover(CH_LOW, 1, XO_LP_BW36, 2200);
    m.SetGain(CH_HIGH, -4.5f);
    m.SetGain(CH_LOW, -1.2f);
    m.SetFlag(FLAG_INVERT_LOW, 1);
    return m;
}

// A failing QCOMPARE returns from this helper alone: the test is marked as failed, but the caller
// carries on with its own comparisons.
void CompareSound(const CData& a, const CData& b) {
    QCOMPARE(a.GetVolume(), b.GetVolume());
    QCOMPARE(a.GetDelay(), b.GetDelay());
    for (int ch : {CH_HIGH, CH_LOW, CH_MAIN})
        for (int band = 0; band < BAND_COUNT; ++band) {
            QCOMPARE(a.GetEqBand(ch, band).freq, b.GetEqBand(ch, band).freq);
            QCOMPARE(a.GetEqBand(ch, band).boost, b.GetEqBand(ch, band).boost);
            QCOMPARE(a.GetEqBand(ch, band).q, b.GetEqBand(ch, band).q);
        }
    // Crossovers and gain are compared for the two ways; Main takes part through its bands, above.
    for (int ch : {CH_HIGH, CH_LOW}) {
        for (int f = 0; f < 2; ++f) {
            QCOMPARE(a.GetCrossover(ch, f).type, b.GetCrossover(ch, f).type);
            QCOMPARE(a.GetCrossover(ch, f).freq, b.GetCrossover(ch, f).freq);
        }
        QCOMPARE(a.GetGain(ch), b.GetGain(ch));
    }
    QCOMPARE(a.GetFlag(FLAG_INVERT_HIGH), b.GetFlag(FLAG_INVERT_HIGH));
    QCOMPARE(a.GetFlag(FLAG_INVERT_LOW), b.GetFlag(FLAG_INVERT_LOW));
}

} // namespace

class TestMeasurementInfo : public QObject {
    Q_OBJECT
private slots:
    void travelsThroughAnFrdFile_data();
    void travelsThroughAnFrdFile();
    void fileFromElsewhereKnowsNothing();
    void damagedProcessingIsNotTaken();
    void driverIsHeardDividedByItsProcessing_data();
    void driverIsHeardDividedByItsProcessing();
};

// The rows complement each other: the first fills almost all fields but leaves leftOut empty, the
// second sets leftOut and keeps the remaining fields at their defaults. Parts that were not given
// must therefore come back as not given.
void TestMeasurementInfo::travelsThroughAnFrdFile_data() {
    QTest::addColumn<MeasurementInfo>("info");
    MeasurementInfo low;
    low.way = WAY_LOW;
    low.curve = CURVE_DRIVER;
    low.hasProcessing = true;
    low.processing = Shaped();
    low.mode = 3;
    low.method = "sweep";
    low.levelDb = -12.0;
    low.levelUnit = "dBFS";
    low.gateMs = 200.0;
    low.holdsAboveHz = 63.5;
    // The space in the path makes sure that the value is read past its first word.
    low.calibration = "/home/ann/mic 1.cal";
    low.offsetDb = -2.5;
    low.input = "qelroom.mic";
    low.output = "qelline";
    low.date = "2026-12-18T08:40:00Z";
    low.pathDelayMs = 412.0;
    QTest::newRow("a way alone, the driver") << low;
    MeasurementInfo speaker;
    speaker.way = WAY_SPEAKER;
    speaker.curve = CURVE_HEARD;
    speaker.method = "oscillator";
    speaker.levelDb = -20.0;
    speaker.levelUnit = "dB";
    speaker.input = "alsa_input.usb-mic";
    speaker.leftOut = {63.0, 11200.0};
    QTest::newRow("whole speaker, points left out, no processing") << speaker;
}

// The info written as the comment of an FRD file comes back whole from the file, and the curve
// still reads as before.
void TestMeasurementInfo::travelsThroughAnFrdFile() {
    QFETCH(MeasurementInfo, info);
    FreqResponse r;
    r.freq = {100.0, 1000.0, 10000.0};
    // Three different levels and phases: 0 dB at 0 degrees, about -6 dB at 90 degrees and about
    // -12 dB at 180 degrees.
    r.value = {Complex(1.0), Complex(0.0, 0.5), Complex(-0.25)};
    // No separator is added between the info and the column heading, so the info text has to end
    // its last line itself.
    const std::string text =
        FormatFrd(r, FormatMeasurementInfo(info) + "Frequency (Hz)  Level (dB)  Phase (degrees)");
    FreqResponse back;
    // ParseFrd reports success as an empty string; otherwise the string holds the message.
    QCOMPARE(ParseFrd(text, back), std::string());
    QCOMPARE(back.Size(), r.Size());
    MeasurementInfo read;
    QVERIFY(ParseMeasurementInfo(text, read));
    QCOMPARE(read.way, info.way);
    QCOMPARE(read.curve, info.curve);
    QCOMPARE(read.hasProcessing, info.hasProcessing);
    if (info.hasProcessing)
        CompareSound(read.processing, info.processing);
    QCOMPARE(read.mode, info.mode);
    QCOMPARE(read.method, info.method);
    QCOMPARE(read.levelDb, info.levelDb);
    QCOMPARE(read.levelUnit, info.levelUnit);
    // NaN stands for a value that is not there and is unequal even to itself, so both sides must
    // first agree on being NaN; the number is compared just where there is one.
    QCOMPARE(std::isnan(read.gateMs), std::isnan(info.gateMs));
    if (!std::isnan(info.gateMs))
        QCOMPARE(read.gateMs, info.gateMs);
    QCOMPARE(read.holdsAboveHz, info.holdsAboveHz);
    QCOMPARE(read.calibration, info.calibration);
    QCOMPARE(read.offsetDb, info.offsetDb);
    QCOMPARE(read.input, info.input);
    QCOMPARE(read.output, info.output);
    QCOMPARE(read.date, info.date);
    QCOMPARE(std::isnan(read.pathDelayMs), std::isnan(info.pathDelayMs));
    if (!std::isnan(info.pathDelayMs))
        QCOMPARE(read.pathDelayMs, info.pathDelayMs);
    QCOMPARE(read.leftOut, info.leftOut);
}

void TestMeasurementInfo::fileFromElsewhereKnowsNothing() {
    MeasurementInfo read;
    // Set beforehand so that the checks below show the parser resetting its output even when it
    // returns false.
    read.way = WAY_HIGH;
    QVERIFY(!ParseMeasurementInfo("* Measured by another program\n"
                                  "* Freq(Hz) SPL(dB) Phase(deg)\n100 80 0\n1000 82 -10\n",
                                  read));
    QCOMPARE(read.way, WAY_UNKNOWN);
    QCOMPARE(read.curve, CURVE_UNKNOWN);
    QVERIFY(!read.hasProcessing);
}

// A processing that lacks a part, or has a part that does not read, is not taken: dividing by a
// processing that is not the one in effect would give a wrong driver.
void TestMeasurementInfo::damagedProcessingIsNotTaken() {
    MeasurementInfo info;
    info.way = WAY_HIGH;
    info.curve = CURVE_HEARD;
    info.hasProcessing = true;
    info.processing = Shaped();
    FreqResponse r;
    r.freq = {1000.0};
    r.value = {Complex(1.0)};
    const std::string text = FormatFrd(r, FormatMeasurementInfo(info));
    MeasurementInfo read;
    QVERIFY(ParseMeasurementInfo(text, read));
    // The undamaged text must yield its processing first, or the loop below would pass without
    // proving anything.
    QVERIFY(read.hasProcessing);
    for (const char* key : {"processing low gain: ", "processing main eq: "}) {
        const size_t at = text.find(key);
        QVERIFY(at != std::string::npos);
        std::string damaged = text;
        // The x lands directly before the value, so a gain written as -1.2 would become x-1.2 and
        // no longer read as a number.
        damaged.insert(at + std::strlen(key), "x");
        // The parse as a whole still succeeds and the way is kept; just the processing is dropped.
        // As read is reused, hasProcessing has to be cleared from the round before.
        QVERIFY(ParseMeasurementInfo(damaged, read));
        QVERIFY2(!read.hasProcessing, key);
        QCOMPARE(read.way, WAY_HIGH);
    }
}

void TestMeasurementInfo::driverIsHeardDividedByItsProcessing_data() {
    QTest::addColumn<int>("way");
    QTest::newRow("high") << int(CH_HIGH);
    QTest::newRow("low") << int(CH_LOW);
    QTest::newRow("main: the speaker before its Main bands") << int(CH_MAIN);
}

// A driver heard through a way's processing and the Main volume gives the driver back where the
// processing lets enough through; elsewhere its points are left out and named.
void TestMeasurementInfo::driverIsHeardDividedByItsProcessing() {
    QFETCH(int, way);
    const CData mode = Shaped();
    FreqResponse driver;
    driver.freq = LogFrequencyGrid(20.0, 20000.0, 6);
    // A made-up driver whose magnitude rises from about 0.5 to 1.0 while its phase turns by more
    // than a full circle, -6.67 rad at 20 kHz. It is nowhere zero, which the relative tolerance
    // below needs.
    for (double f : driver.freq)
        driver.value.push_back(std::polar(0.5 + f / 40000.0, -f / 3000.0));
    const std::vector<Complex> chain = ChainResponse(mode, way, driver.freq);
    // A volume equal to kFullVolumeDb gives the factor 1; each 20 dB below it divides by ten.
    const double volume = std::pow(10.0, (mode.GetVolume() - kFullVolumeDb) / 20.0);
    FreqResponse heard = driver;
    for (size_t i = 0; i < heard.Size(); ++i)
        heard.value[i] *= volume * chain[i];
    std::vector<double> leftOut;
    const FreqResponse back = DriverResponse(mode, way, heard, &leftOut);
    // No point may vanish silently: each is either in the result or listed in leftOut.
    QCOMPARE(back.Size() + leftOut.size(), driver.Size());
    QVERIFY(back.Size() >= 20);
    // The crossovers of a way leave points out; Main's bands never cut that deep.
    QCOMPARE(leftOut.empty(), way == CH_MAIN);
    // The volume is missing here on purpose of the ratio: it scales all points alike, so it
    // cancels when a point is set against the loudest one.
    double loudest = 0.0;
    for (const Complex& c : chain)
        loudest = std::max(loudest, std::abs(c));
    // j is the next unmatched point of back and moves on kept points alone. This needs back in the
    // driver's order, with frequencies passed through unchanged, as they are compared exactly.
    size_t j = 0;
    for (size_t i = 0; i < driver.Size(); ++i) {
        const bool kept = j < back.Size() && back.freq[j] == driver.freq[i];
        // Kept exactly where the processing lies within the floor of its loudest point.
        QCOMPARE(kept, 20.0 * std::log10(std::abs(chain[i]) / loudest) >= -kDriverFloorDb);
        if (!kept)
            continue;
        QVERIFY(std::abs(back.value[j] - driver.value[i]) < 1e-9 * std::abs(driver.value[i]));
        ++j;
    }
}

// Runs without a GUI application, so no display is needed. The moc output is included below
// because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestMeasurementInfo)
#include "tst_measurementinfo.moc"
