/*
 * Pins the text report of a mode, which BuildReport produces and BuildModesReport joins for five
 * modes. A full copy of the default report serves as the reference for both the exact comparison
 * and the length calculation, while the other tests change a few fields and look for the affected
 * lines.
 */
#include "data.h"

#include <QtTest>

class TestReport : public QObject {
    Q_OBJECT
private slots:
    void defaultReportIsExact();
    void limiterOffAndReverse();
    void unknownCrossoverType();
    void clipboardTextJoinsFiveModes();
};

// This is an array and not a pointer, so that sizeof gives the text length plus the closing zero
// byte.
static const char kDefaultReport[] =
    "Main Channel:\r\n"
    "Volume:60 dB\t\tDelay:0.0 ms\r\n"
    "EQ 1: freq=100 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 2: freq=800 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 3: freq=2000 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 4: freq=5000 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 5: freq=10000 Hz\t\tgain=0.0 dB\tq=1.0\r\n"
    "High Channel:\tReverse=No\tgain=0.0 dB\r\n"
    "EQ 1: freq=1500 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 2: freq=3000 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 3: freq=6000 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 4: freq=12000 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 5: freq=15000 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "Crossover 1:freq=1000 Hz\tmode=Butterworth 48\r\n"
    "Crossover 2:freq=20000 Hz\tmode=Butterworth 48\r\n"
    "Limiter: SW=On  Level=0.0 dB   Rmstc=120 dB/s\tHold=0 ms\tDecay=10 dB/s\r\n"
    "Low Channel:\tReverse=No\tgain=0.0 dB\r\n"
    "EQ 1: freq=80 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 2: freq=150 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 3: freq=300 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 4: freq=500 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "EQ 5: freq=800 Hz\t\tgain=0.0 dB\tQ=1.0\r\n"
    "Crossover 1:freq=20 Hz\tmode=Butterworth 48\r\n"
    "Crossover 2:freq=1000 Hz\tmode=Butterworth 48\r\n"
    "Limiter: SW=On  Level=0.0 dB   Rmstc=120 dB/s\tHold=0 ms\tDecay=10 dB/s\r\n";

void TestReport::defaultReportIsExact() {
    const std::string r = CData().BuildReport();
    QCOMPARE(QString::fromStdString(r), QString::fromLatin1(kDefaultReport));
    // Seven lines for the main channel and nine each for high and low make 25.
    QCOMPARE(QString::fromStdString(r).count("\r\n"), 25);
}

void TestReport::limiterOffAndReverse() {
    CData d;
    d.SetLimiterOff(CH_HIGH, 1);
    d.SetFlag(FLAG_INVERT_LOW, 1);
    // -3.25 lies exactly between two tenths, so either rounding is accepted below.
    d.SetGain(CH_LOW, -3.25f);
    d.SetDelay(12.35f);
    d.SetCrossover(CH_HIGH, 0, XO_HP_BW12, 2000);
    d.SetCrossover(CH_LOW, 1, XO_LP_BYPASS, 500);
    const QString r = QString::fromStdString(d.BuildReport());
    // The 20000 Hz crossover line occurs only in the high channel, which ties SW=Off to the right
    // limiter.
    QVERIFY(r.contains("Crossover 2:freq=20000 Hz\tmode=Butterworth 48\r\n"
                       "Limiter: SW=Off  Level=0.0 dB"));
    QVERIFY(r.contains("High Channel:\tReverse=No\t"));
    QVERIFY(r.contains("Low Channel:\tReverse=Yes\tgain=-3.2 dB\r\n") ||
            r.contains("Low Channel:\tReverse=Yes\tgain=-3.3 dB\r\n"));
    QVERIFY(r.contains("Delay:12.3 ms") || r.contains("Delay:12.4 ms"));
    QVERIFY(r.contains("Crossover 1:freq=2000 Hz\tmode=Butterworth 12\r\n"));
    QVERIFY(r.contains("Crossover 2:freq=500 Hz\tmode=Bypass\r\n"));
    // Only the low channel's limiter is still on.
    QCOMPARE(r.count("SW=On  "), 1);
}

// A type code without a name must still give a complete line, with the frequency kept.
void TestReport::unknownCrossoverType() {
    CData d;
    d.SetCrossover(CH_LOW, 0, 99, 100);
    const QString r = QString::fromStdString(d.BuildReport());
    QVERIFY(r.contains("Crossover 1:freq=100 Hz\tmode=Unknown\r\n"));
}

void TestReport::clipboardTextJoinsFiveModes() {
    CData modes[MODE_COUNT];
    modes[4].SetVolume(7);
    const QString t = QString::fromStdString(BuildModesReport(modes));
    QVERIFY(t.startsWith("Mode 1:\r\nMain Channel:\r\n"));
    QVERIFY(t.contains("\r\n\r\nMode 5:\r\nMain Channel:\r\nVolume:7 dB"));
    QCOMPARE(t.count("Mode "), 5);
    // Each mode adds a nine-character heading, "Mode N:" plus its line end. Four blank lines of
    // two characters separate the modes, and volume 7 is one character shorter than 60.
    QCOMPARE(t.size(), 5 * int(sizeof kDefaultReport - 1) + 5 * 9 + 4 * 2 - 1);
    QVERIFY(t.endsWith("Decay=10 dB/s\r\n"));
}

// No application object is created; the report needs none.
QTEST_APPLESS_MAIN(TestReport)
#include "tst_report.moc"
