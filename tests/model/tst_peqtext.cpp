/*
 * Checks the conversion between the speaker's EQ bands and the text of cookbook peaking filters,
 * in both directions, together with the preamp that goes with them. The two filter shapes differ,
 * so results are judged by the largest gap between their curves in dB, measured here on separate
 * grids and held against the deviation that the converters report. Text goes through ParsePeqText
 * to a list of filters and from there to bands; FormatPeqText goes the other way. Failures come
 * back as a message, an empty string meaning success, and several tests preset their outputs to
 * show whether a call wrote to them.
 */
#include "data.h"
#include "peqtext.h"
#include "prediction.h"

#include <QtTest>

#include <cmath>

namespace {

// Brings the band's complex response to dB, the unit in which CookbookPeakingDb already answers.
double BandLevel(const EqBand& b, double f) {
    return 20.0 * std::log10(std::abs(PeakingResponse(f, b.freq, b.boost, b.q)));
}

// Largest difference between a band and a cookbook filter over 20 Hz..20 kHz, on a grid other
// than the converter's.
double Difference(const EqBand& b, const PeqFilter& p) {
    double worst = 0;
    // Steps of 1 % give about 695 points, close enough together for the Q values up to 15 used
    // with this function.
    for (double f = 20.0; f <= 20000.0; f *= 1.01)
        worst =
            std::max(worst, std::abs(BandLevel(b, f) - CookbookPeakingDb(f, p.freq, p.gain, p.q)));
    return worst;
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows for a slot from the one with _data
// added to its name. The class has no data members, so no test depends on another having run.
class TestPeqText : public QObject {
    Q_OBJECT
private slots:
    void cookbookIsTwiceTheBandAtHalfGain();
    void exportMatchesCurve_data();
    void exportMatchesCurve();
    void importMatchesCurve_data();
    void importMatchesCurve();
    void textLines();
    void parsesProgramTexts();
    void badLinesNamed_data();
    void badLinesNamed();
    void filtersToBands();
    void outOfRangeValuesClampedWithTrueDeviation_data();
    void outOfRangeValuesClampedWithTrueDeviation();
    void readsPreamp_data();
    void readsPreamp();
    void preampWrittenAndReadBack();
    void preampToChannelGain_data();
    void preampToChannelGain();
    void nonFiniteBandsNamed();
};

void TestPeqText::cookbookIsTwiceTheBandAtHalfGain() {
    // The speaker's band is the square root of the cookbook form with A = 10^(G/20), so in dB
    // it is half the cookbook filter of twice the gain.
    for (double g : {-12.0, -3.0, 5.0, 18.0})
        for (double q : {0.3, 1.0, 7.0})
            for (double f = 20.0; f <= 20000.0; f *= 1.3) {
                const double band = 20.0 * std::log10(std::abs(PeakingResponse(f, 800, g / 2, q)));
                QVERIFY(std::abs(CookbookPeakingDb(f, 800, g, q) - 2.0 * band) < 1e-9);
            }
    // At its centre a cookbook filter has exactly its gain whatever the Q, so -7.5 + 7.5 must
    // leave nothing but rounding error.
    QVERIFY(std::abs(CookbookPeakingDb(800, 800, -7.5, 3.0) + 7.5) < 1e-12);
}

// The last two rows use gains of 20 dB and the Q values 15 and 0.1, the same limits to which
// imported values are clamped further down.
void TestPeqText::exportMatchesCurve_data() {
    QTest::addColumn<int>("freq");
    QTest::addColumn<double>("boost");
    QTest::addColumn<double>("q");
    QTest::newRow("+6 Q1") << 1000 << 6.0 << 1.0;
    QTest::newRow("-12 Q4") << 120 << -12.0 << 4.0;
    QTest::newRow("+3 Q0.5") << 8000 << 3.0 << 0.5;
    QTest::newRow("-20 Q15") << 2500 << -20.0 << 15.0;
    QTest::newRow("+20 Q0.1") << 300 << 20.0 << 0.1;
}

void TestPeqText::exportMatchesCurve() {
    QFETCH(int, freq);
    QFETCH(double, boost);
    QFETCH(double, q);
    const EqBand band{uint32_t(freq), float(boost), float(q)};
    double reported = -1;
    const PeqFilter p = BandToPeq(band, &reported);
    QCOMPARE(p.freq, double(freq));
    QVERIFY(p.on && p.type == "PK");
    // Gain must already be rounded to one decimal and Q to two, as many as the text line prints.
    // Writing the filter then loses nothing, and the reported deviation holds for what is written.
    QCOMPARE(std::round(p.gain * 10) / 10, p.gain);
    QCOMPARE(std::round(p.q * 100) / 100, p.q);
    const double actual = Difference(band, p);
    // The two grids differ, so the maxima may differ slightly; 0.05 dB allows for that.
    QVERIFY2(std::abs(actual - reported) < 0.05,
             qPrintable(QString("%1 %2").arg(actual).arg(reported)));
    // Never worse than taking the numbers over unchanged, and clearly better where the shapes
    // part most (large gains).
    const PeqFilter same{true, "PK", double(freq), boost, q};
    const double copied = Difference(band, same);
    QVERIFY2(actual <= copied + 1e-9, qPrintable(QString("%1 vs %2").arg(actual).arg(copied)));
    // The +3 dB row is exempt: it just has to be no worse than the copied numbers. From 6 dB on,
    // the fit must cut the gap by more than a tenth.
    if (std::abs(boost) >= 6.0)
        QVERIFY2(actual < 0.9 * copied, qPrintable(QString("%1 vs %2").arg(actual).arg(copied)));
    // An absolute bound on top of the comparison: 1.5 dB for the +6 dB row, 5 dB for the rows with
    // 20 dB.
    QVERIFY(actual < 0.25 * std::abs(boost));
}

void TestPeqText::importMatchesCurve_data() {
    QTest::addColumn<double>("freq");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("q");
    QTest::newRow("-5 Q4.0") << 63.0 << -5.0 << 4.0;
    QTest::newRow("+3 Q1.41") << 1000.0 << 3.0 << 1.41;
    QTest::newRow("-9.5 Q0.7 at 12345.6") << 12345.6 << -9.5 << 0.7;
    QTest::newRow("gain 0") << 500.0 << 0.0 << 2.0;
}

void TestPeqText::importMatchesCurve() {
    QFETCH(double, freq);
    QFETCH(double, gain);
    QFETCH(double, q);
    const PeqFilter p{true, "PK", freq, gain, q};
    double reported = -1;
    const EqBand b = PeqToBand(p, &reported);
    // A band holds whole hertz, so 12345.6 becomes 12346.
    QCOMPARE(b.freq, uint32_t(std::lround(freq)));
    // Boost and Q of a band lie on steps of 0.1, coarser than the two decimals of an exported Q; a
    // Q of 1.41 cannot be held as it is. Rounding in double and converting back gives the float
    // nearest to the tenth, which is what the band should contain.
    QCOMPARE(float(std::round(double(b.boost) * 10) / 10), b.boost);
    QCOMPARE(float(std::round(double(b.q) * 10) / 10), b.q);
    const double actual = Difference(b, p);
    QVERIFY2(std::abs(actual - reported) < 0.05,
             qPrintable(QString("%1 %2").arg(actual).arg(reported)));
    // The added 0.05 keeps the bound usable for the row with gain 0, where a quarter of the gain
    // would allow nothing. For -5 dB the limit is 1.3 dB.
    QVERIFY(actual <= 0.25 * std::abs(gain) + 0.05);
    // Back again, close to where it came from.
    const PeqFilter back = BandToPeq(b);
    // Both directions round, so the gain may come back a few tenths away.
    QVERIFY(std::abs(back.gain - gain) <= 0.3);
}

void TestPeqText::textLines() {
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = CData::DefaultEqBand(CH_LOW, b);
    bands[2] = EqBand{300, -6.0f, 2.0f};
    std::vector<double> dev;
    const std::string text = FormatPeqText(bands, &dev);
    const QStringList lines = QString::fromStdString(text).split('\n', Qt::SkipEmptyParts);
    // Five lines, because flat bands are written too and keep their numbers. No preamp line is
    // added, since the one band that is not flat is a cut.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("Filter 1: ON PK Fc 80 Hz Gain 0.0 dB Q 1.00"));
    QCOMPARE(lines[4], QString("Filter 5: ON PK Fc 800 Hz Gain 0.0 dB Q 1.00"));
    const PeqFilter p3 = BandToPeq(bands[2]);
    QCOMPARE(lines[2], QString("Filter 3: ON PK Fc 300 Hz Gain %1 dB Q %2")
                           .arg(p3.gain, 0, 'f', 1)
                           .arg(p3.q, 0, 'f', 2));
    QCOMPARE(dev.size(), size_t(5));
    // A flat band matches a filter with gain 0 exactly, while a real cut leaves some deviation
    // because the shapes differ.
    QCOMPARE(dev[0], 0.0);
    QVERIFY(dev[2] > 0.0);
    // What is written reads back as the same filters.
    std::vector<PeqFilter> parsed;
    QCOMPARE(ParsePeqText(text, parsed), std::string());
    QCOMPARE(parsed.size(), size_t(5));
    // The gain and Q in p3 are already rounded to the printed decimals, so the trip through text
    // must not change them.
    QCOMPARE(parsed[2].gain, p3.gain);
    QCOMPARE(parsed[2].q, p3.q);
}

void TestPeqText::parsesProgramTexts() {
    // Gathers what the parser has to put up with: a UTF-8 byte order mark, mixed line endings,
    // extra spaces, either letter case and lines that are no filters. The title starts with the
    // word Filter but has no colon after it, so it must not count as a filter line.
    const std::string text = "\xEF\xBB\xBF"
                             "Filter Settings file\r\n"
                             "\r\n"
                             "Room EQ V5.20\r\n"
                             "Notes:\r\n"
                             "Equaliser: Generic\r\n"
                             "Preamp: -6 dB\r\n"
                             "# a comment\r\n"
                             "Filter  1: ON  PK       Fc    63.0 Hz  Gain  -5.0 dB  Q  4.000\r\n"
                             "Filter  2: OFF None\r\n"
                             "Filter:ON PK Fc 1.5 kHz Gain +3 dB Q 2\n"
                             "filter 10: on peq fc 200 hz gain -2.5 db bw oct 1\n"
                             "Filter 11: ON LS Fc 100 Hz Gain 2 dB\n";
    std::vector<PeqFilter> f;
    QCOMPARE(ParsePeqText(text, f), std::string());
    // The preamp line is accepted although no place for its value is passed; it adds nothing to
    // the list.
    QCOMPARE(f.size(), size_t(5));
    QVERIFY(f[0].on && f[0].type == "PK" && f[0].freq == 63.0 && f[0].gain == -5.0 &&
            f[0].q == 4.0);
    // A filter that is off stays in the list, and its type is stored in capitals.
    QVERIFY(!f[1].on && f[1].type == "NONE");
    // The number before the colon may be missing, and kHz is converted: 1.5 becomes 1500.
    QVERIFY(f[2].on && f[2].freq == 1500.0 && f[2].gain == 3.0 && f[2].q == 2.0);
    QVERIFY(f[3].type == "PEQ" && f[3].gain == -2.5);
    // A bandwidth of N octaves corresponds to Q = sqrt(2^N) / (2^N - 1); for N = 1 that is sqrt(2)
    // / 1, about 1.414.
    QVERIFY(std::abs(f[3].q - std::sqrt(2.0)) < 1e-12); // one octave
    // This line has no Q, which is accepted here because the type is not a peaking one. Whether a
    // type can be used is decided later, by PeqFiltersToBands.
    QVERIFY(f[4].type == "LS");
}

// The message column holds just the beginning of the expected message, so the wording after it can
// change without touching the table.
void TestPeqText::badLinesNamed_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("state") << QByteArray("x\nFilter 1: MAYBE PK Fc 1 Hz Gain 1 dB Q 1\n")
                           << "line 2: ON or OFF";
    QTest::newRow("nothing after colon") << QByteArray("Filter 3:\n") << "line 1: ON or OFF";
    QTest::newRow("bad number") << QByteArray("Filter 1: ON PK Fc abc Hz Gain 1 dB Q 1\n")
                                << "line 1: a number";
    QTest::newRow("missing Q") << QByteArray("\n\nFilter 1: ON PK Fc 100 Hz Gain 1 dB\n")
                               << "line 3: a peaking filter needs";
    QTest::newRow("zero Q") << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 0\n")
                            << "line 1: Q must be positive";
    QTest::newRow("zero Fc") << QByteArray("Filter 1: ON PK Fc 0 Hz Gain 1 dB Q 1\n")
                             << "line 1: the frequency";
    QTest::newRow("stray word") << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1 wow\n")
                                << "line 1: unexpected 'wow'";
    // The length is given because the constructor would otherwise stop at the NUL and drop it: 15
    // characters and the NUL make 16.
    QTest::newRow("NUL") << QByteArray("Filter 1: ON PK\0", 16) << "line 1: not text";
    // Q would be about 2^-1500, far below the smallest double, and would come out as 0.
    QTest::newRow("bandwidth 3000 octaves")
        << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 1 dB BW Oct 3000\n")
        << "line 1: a bandwidth of 3000 octaves is too wide (Q would be 0)";
    // This is the smallest positive double, so it passes as a positive number, but the Q for it
    // lies beyond the largest double. The message prints the stored value with more digits, hence
    // 4.940656458e-324.
    QTest::newRow("bandwidth 5e-324 octaves")
        << QByteArray("\nFilter 1: ON PK Fc 100 Hz Gain 1 dB BW Oct 5e-324\n")
        << "line 2: a bandwidth of 4.940656458e-324 octaves is too narrow (Q would be infinite)";
    QTest::newRow("negative bandwidth")
        << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 1 dB BW Oct -1\n")
        << "line 1: the bandwidth must be positive";
    QTest::newRow("infinite Q") << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 1 dB Q inf\n")
                                << "line 1: a number is expected after Q";
    // As an amplitude factor 8570 dB would be 10^428.5, more than a double can hold. The limit of
    // 300 dB is itself still accepted, as a row of the clamping test shows.
    QTest::newRow("gain overflows") << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 8570 dB Q 1\n")
                                    << "line 1: gain 8570 dB is outside -300..300 dB";
    // The number alone is finite; it is the conversion from kHz, 1e306 times 1000, that overflows.
    QTest::newRow("Fc overflows") << QByteArray("Filter 1: ON PK Fc 1e306 kHz Gain 1 dB Q 1\n")
                                  << "line 1: the frequency must be positive and finite";
    QTest::newRow("preamp word") << QByteArray("Preamp: loud dB\n")
                                 << "line 1: a number is expected after Preamp:";
    QTest::newRow("preamp unit") << QByteArray("Preamp: -3 Hz\n") << "line 1: unexpected 'Hz'";
    QTest::newRow("preamp overflows") << QByteArray("x\nPreamp: -1e6 dB\n")
                                      << "line 2: preamp -1000000 dB is outside -300..300 dB";
}

void TestPeqText::badLinesNamed() {
    QFETCH(QByteArray, text);
    QFETCH(QString, message);
    // One marked entry goes in, and after the failed parse the same entry must be there: an error
    // may neither clear the list nor add to it.
    std::vector<PeqFilter> f(1);
    f[0].freq = 4321;
    const QString err = QString::fromStdString(ParsePeqText(text.toStdString(), f));
    QVERIFY2(err.startsWith(message), qPrintable(err));
    QCOMPARE(f.size(), size_t(1));
    QCOMPARE(f[0].freq, 4321.0);
}

void TestPeqText::filtersToBands() {
    // The second and third entries, one switched off and one of type NONE, take up no band. The
    // filter at 2000 Hz therefore ends in the second band, not the fourth.
    std::vector<PeqFilter> f = {{true, "PK", 63, -5, 4},
                                {false, "PK", 99, 9, 9},
                                {true, "NONE", 1, 1, 1},
                                {true, "PEQ", 2000, 3, 1}};
    EqBand bands[BAND_COUNT];
    std::vector<double> dev;
    QCOMPARE(PeqFiltersToBands(f, CH_HIGH, bands, &dev), std::string());
    QCOMPARE(bands[0].freq, 63u);
    QCOMPARE(bands[1].freq, 2000u);
    QVERIFY(bands[0].boost < 0 && bands[1].boost > 0);
    // Bands without a filter are set to the channel's default frequency and no boost, so nothing
    // of an earlier setting remains, and their deviation is 0.
    for (int b = 2; b < BAND_COUNT; ++b) {
        QCOMPARE(bands[b].freq, CData::DefaultEqBand(CH_HIGH, b).freq);
        QCOMPARE(bands[b].boost, 0.0f);
        QCOMPARE(dev[size_t(b)], 0.0);
    }
    // Marked bands for the two failing calls below; the last check shows that neither call has
    // written to the first of them.
    EqBand untouched[BAND_COUNT];
    for (EqBand& b : untouched)
        b = EqBand{777, 1.0f, 1.0f};
    // An active filter that is not a peaking one is refused with a message instead of being
    // skipped like an inactive one.
    f.push_back({true, "LSC", 100, 3, 1});
    QVERIFY(QString::fromStdString(PeqFiltersToBands(f, CH_HIGH, untouched))
                .startsWith("filter type LSC"));
    f.pop_back();
    // With the two active filters from above this makes six, one more than there are bands. The
    // inactive ones are not in the count of the message.
    for (int i = 0; i < 4; ++i)
        f.push_back({true, "PK", 100.0 * (i + 1), 1, 1});
    QVERIFY(QString::fromStdString(PeqFiltersToBands(f, CH_HIGH, untouched))
                .startsWith("6 peaking filters"));
    QCOMPARE(untouched[0].freq, 777u);
}

namespace {

// Largest difference between a band and a cookbook filter over 20 Hz..20 kHz on a grid of 1000
// points per octave with both centres added.
double TrueDifference(const EqBand& b, const PeqFilter& p) {
    // The centres are added because a very narrow filter can rise and fall between two grid
    // points. With a Q of 1e300 its peak would show at no other frequency.
    std::vector<double> freq{double(b.freq)};
    // A centre outside the audible range, such as 30 kHz, is left out, as the deviation is taken
    // over 20 Hz..20 kHz.
    if (p.freq >= 20.0 && p.freq <= 20000.0)
        freq.push_back(p.freq);
    for (double f = 20.0; f <= 20000.0; f *= std::exp2(1.0 / 1000))
        freq.push_back(f);
    double worst = 0;
    for (double f : freq)
        worst =
            std::max(worst, std::abs(BandLevel(b, f) - CookbookPeakingDb(f, p.freq, p.gain, p.q)));
    return worst;
}

} // namespace

void TestPeqText::outOfRangeValuesClampedWithTrueDeviation_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("freq");
    QTest::addColumn<double>("boost");   // NaN: not checked
    QTest::addColumn<double>("q");       // NaN: not checked
    QTest::addColumn<double>("atLeast"); // the deviation is at least this, in dB
    const double any = std::nan("");
    QTest::newRow("Q 40") << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain -10 dB Q 40") << 1000
                          << any << 15.0 << 1.0;
    // This filter is 6 dB at its centre and flat beside it, while a band with Q 15 has some width.
    // A boost of b is off by 6 - b at the centre and by nearly b next to it, so the best possible
    // is about 3 dB.
    QTest::newRow("Q 1e300") << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 1e300") << 1000
                             << any << 15.0 << 2.9;
    QTest::newRow("Q 0.01") << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain 6 dB Q 0.01") << 1000
                            << any << 0.1 << 1.0;
    QTest::newRow("BW Oct 100") << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain 6 dB BW Oct 100")
                                << 1000 << any << 0.1 << 1.0;
    // Q 3e-302: as wide as a filter gets, a gain at every frequency.
    QTest::newRow("BW Oct 2000") << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain 1 dB BW Oct 2000")
                                 << 1000 << any << 0.1 << 0.3;
    QTest::newRow("BW Oct 1e-300")
        << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain -6 dB BW Oct 1e-300") << 1000 << any << 15.0
        << 3.0;
    // Without gain both curves are flat, so the clamped Q costs nothing and the deviation may be
    // 0.
    QTest::newRow("Q 40, gain 0") << QByteArray("Filter 1: ON PK Fc 1000 Hz Gain 0 dB Q 40") << 1000
                                  << 0.0 << 15.0 << 0.0;
    // The boost stops at 20 dB, which leaves 10 dB missing at the centre; the next two rows miss
    // 20 and 280 dB in the same way.
    QTest::newRow("gain 30") << QByteArray("Filter 1: ON PK Fc 500 Hz Gain 30 dB Q 2") << 500
                             << 20.0 << any << 10.0;
    QTest::newRow("gain -40") << QByteArray("Filter 1: ON PK Fc 500 Hz Gain -40 dB Q 2") << 500
                              << -20.0 << any << 20.0;
    QTest::newRow("gain 300") << QByteArray("Filter 1: ON PK Fc 500 Hz Gain 300 dB Q 2") << 500
                              << 20.0 << any << 280.0;
    QTest::newRow("Fc 30 kHz") << QByteArray("Filter 1: ON PK Fc 30 kHz Gain 6 dB Q 1") << 20000
                               << any << any << 0.1;
    // The required deviation of 0 asks for nothing here; the row is about the result staying
    // finite with such small numbers.
    QTest::newRow("Fc 1e-300 Hz, Q 1e-300")
        << QByteArray("Filter 1: ON PK Fc 1e-300 Hz Gain 6 dB Q 1e-300") << 20 << any << any << 0.0;
}

void TestPeqText::outOfRangeValuesClampedWithTrueDeviation() {
    QFETCH(QByteArray, text);
    QFETCH(int, freq);
    QFETCH(double, boost);
    QFETCH(double, q);
    QFETCH(double, atLeast);
    std::vector<PeqFilter> f;
    QCOMPARE(ParsePeqText(text.toStdString(), f), std::string());
    QCOMPARE(f.size(), size_t(1));
    double reported = -1;
    const EqBand b = PeqToBand(f[0], &reported);
    QCOMPARE(b.freq, uint32_t(freq));
    // Where the table has NaN, the converter is free to choose the value, and it just has to be
    // finite.
    if (!std::isnan(boost))
        QCOMPARE(b.boost, float(boost));
    if (!std::isnan(q))
        QCOMPARE(b.q, float(q));
    QVERIFY(std::isfinite(b.boost) && std::isfinite(b.q));
    const double actual = TrueDifference(b, f[0]);
    // The reported deviation must describe the clamped band against the filter as it was asked
    // for, not against the clamped numbers.
    QVERIFY2(std::isfinite(reported) && std::abs(actual - reported) < 0.1,
             qPrintable(QString("%1 %2").arg(actual).arg(reported)));
    QVERIFY2(reported >= atLeast, qPrintable(QString::number(reported)));
}

void TestPeqText::readsPreamp_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<double>("preamp"); // NaN: no preamp
    QTest::newRow("none") << QByteArray("Filter 1: ON PK Fc 100 Hz Gain 1 dB Q 1\n")
                          << std::nan("");
    QTest::newRow("Equalizer APO") << QByteArray("Preamp: -3.5 dB\nFilter 1: ON PK Fc 100 Hz "
                                                 "Gain 1 dB Q 1\n")
                                   << -3.5;
    QTest::newRow("lower case, plus, no unit") << QByteArray("preamp:+2\n") << 2.0;
    QTest::newRow("zero") << QByteArray("Preamp: 0 dB\n") << 0.0;
    // Adding dB values is the same as applying the gains one after the other.
    QTest::newRow("two lines add up") << QByteArray("Preamp: -3 dB\r\nPreamp: -1.5 dB\r\n") << -4.5;
}

void TestPeqText::readsPreamp() {
    QFETCH(QByteArray, text);
    QFETCH(double, preamp);
    std::vector<PeqFilter> f;
    // Starts with a value so that the row without a preamp shows it being cleared, not merely left
    // unset.
    std::optional<double> got = 99.0;
    QCOMPARE(ParsePeqText(text.toStdString(), f, &got), std::string());
    if (std::isnan(preamp))
        QVERIFY(!got.has_value());
    else
        QVERIFY2(got.has_value() && *got == preamp, qPrintable(QString::number(got.value_or(-1))));
    // A failed parse leaves the preamp alone.
    std::optional<double> kept = 7.0;
    // The texts in the table must end with a line break, or the added line would join their last
    // one and no longer be a filter line of its own.
    QVERIFY(!ParsePeqText(text.toStdString() + "Filter 1: MAYBE\n", f, &kept).empty());
    QCOMPARE(kept.value_or(0), 7.0);
}

void TestPeqText::preampWrittenAndReadBack() {
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = CData::DefaultEqBand(CH_HIGH, b);
    // Two overlapping boosts: the sum rises above either.
    bands[1] = EqBand{1000, 4.0f, 1.0f};
    bands[2] = EqBand{1300, 3.0f, 1.0f};
    bands[4] = EqBand{6000, -8.0f, 2.0f};
    const std::string text = FormatPeqText(bands);
    std::vector<PeqFilter> f;
    std::optional<double> preamp;
    QCOMPARE(ParsePeqText(text, f, &preamp), std::string());
    QCOMPARE(f.size(), size_t(5));
    double peak = 0;
    // The peak is taken from the filters as written, not from the bands, because the preamp has to
    // make room for what the text describes. Starting at 0 means that curves lying wholly below 0
    // dB need none.
    for (double fr = 20.0; fr <= 20000.0; fr *= std::exp2(1.0 / 1000)) {
        double sum = 0;
        for (const PeqFilter& p : f)
            sum += CookbookPeakingDb(fr, p.freq, p.gain, p.q);
        peak = std::max(peak, sum);
    }
    // Guards the test itself: the sum must clearly exceed the 4 dB of the larger boost, or a
    // preamp taken from one band alone could pass.
    QVERIFY2(peak > 4.5, qPrintable(QString::number(peak)));
    // The preamp is the peak with its sign turned, rounded to 0.1 dB: a peak of 5.63 dB would be
    // written as -5.6 dB.
    const QString line = QString("Preamp: -%1 dB\n").arg(std::round(peak * 10) / 10, 0, 'f', 1);
    QVERIFY2(QString::fromStdString(text).startsWith(line), text.c_str());
    QVERIFY(preamp.has_value());
    QCOMPARE(*preamp, -std::round(peak * 10) / 10);
    QCOMPARE(PeqPreampDb(f), *preamp);

    // Importing what was written gives the bands and, on High, the preamp as the gain; writing
    // those again gives the same text.
    EqBand back[BAND_COUNT];
    QCOMPARE(PeqFiltersToBands(f, CH_HIGH, back), std::string());
    float gain = 1.0f;
    QVERIFY(PreampToGain(*preamp, CH_HIGH, gain));
    QCOMPARE(gain, float(*preamp));
    for (int b = 0; b < BAND_COUNT; ++b) {
        QCOMPARE(back[b].freq, bands[b].freq);
        // One step of 0.1 dB may be lost on the way; the extra 0.01 covers float rounding.
        QVERIFY(std::abs(back[b].boost - bands[b].boost) <= 0.11f);
    }
    QCOMPARE(FormatPeqText(back), text);

    // Cuts only: no preamp line.
    bands[1].boost = -4.0f;
    bands[2].boost = -3.0f;
    const std::string cuts = FormatPeqText(bands);
    QVERIFY(QString::fromStdString(cuts).startsWith("Filter 1: "));
    // preamp still holds the value from the first text, so this also shows that a text without a
    // preamp line clears it.
    QCOMPARE(ParsePeqText(cuts, f, &preamp), std::string());
    QVERIFY(!preamp.has_value());
}

// A channel gain runs from -20 to 0 dB in steps of 0.1. Rounding -3.54 to -3.5 does not count as
// clamping, nor does -20, which lies on the limit; +3 and -25 are moved to the nearer end and
// reported.
void TestPeqText::preampToChannelGain_data() {
    QTest::addColumn<double>("preamp");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("applies");
    QTest::addColumn<float>("gain");
    QTest::addColumn<bool>("clamped");
    QTest::newRow("High -3.54") << -3.54 << int(CH_HIGH) << true << -3.5f << false;
    QTest::newRow("Low -20") << -20.0 << int(CH_LOW) << true << -20.0f << false;
    QTest::newRow("Low +3") << 3.0 << int(CH_LOW) << true << 0.0f << true;
    QTest::newRow("High -25") << -25.0 << int(CH_HIGH) << true << -20.0f << true;
    // Main takes no gain from a preamp: the call returns false and the gain keeps the 1.0 it had
    // before.
    QTest::newRow("Main -3") << -3.0 << int(CH_MAIN) << false << 1.0f << false;
}

void TestPeqText::preampToChannelGain() {
    QFETCH(double, preamp);
    QFETCH(int, channel);
    QFETCH(bool, applies);
    QFETCH(float, gain);
    QFETCH(bool, clamped);
    float got = 1.0f;
    // Set to the opposite of the expected answer, so the comparison can pass only if the call
    // writes it. For Main the flag is not looked at.
    bool wasClamped = !clamped;
    QCOMPARE(PreampToGain(preamp, channel, got, &wasClamped), applies);
    QCOMPARE(got, gain);
    if (applies)
        QCOMPARE(wasClamped, clamped);
}

void TestPeqText::nonFiniteBandsNamed() {
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = CData::DefaultEqBand(CH_MAIN, b);
    QCOMPARE(FindNonFiniteBand(bands), std::string());
    // The message counts bands from 1, so index 2 is band 3, and it names the offending part and
    // its value.
    bands[2].boost = std::nanf("");
    QCOMPARE(FindNonFiniteBand(bands),
             std::string("band 3: the boost nan is not a number a filter can have"));
    // Made finite again so that the next message can come from the Q of the last band; infinity is
    // refused like NaN, and its sign is shown.
    bands[2].boost = 1.0f;
    bands[4].q = -std::numeric_limits<float>::infinity();
    QCOMPARE(FindNonFiniteBand(bands),
             std::string("band 5: the Q -inf is not a number a filter can have"));
}

// Provides a main without a GUI application; the moc output follows because the test class is
// defined in this source.
QTEST_GUILESS_MAIN(TestPeqText)
#include "tst_peqtext.moc"
