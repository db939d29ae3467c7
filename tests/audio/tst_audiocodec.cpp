/*
 * Checks sample conversion, device matching and burst search on data made in memory, so no audio
 * server is needed. Samples go through EncodeMono into raw bytes and come back through
 * DecodeChannel, one channel at a time. Match works on hand-written device lists, and FindPattern
 * searches a synthetic signal with a burst planted at a known place. The _data methods supply the
 * rows, and the method of the same name runs once for each row.
 */
#include "audiodevices.h"
#include "audioresult.h"
#include "roundtrip.h"
#include "samplecodec.h"

#include <QtTest>

#include <cmath>
#include <random>

// QFETCH and addColumn carry values in a QVariant, which needs the type declared. The macro
// specializes a Qt template, so it has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(QAudioFormat::SampleFormat)

namespace {

// bytesPerFrame follows from channel count and sample format: Int16 with two channels gives 2 x 2
// = 4 bytes.
QAudioFormat Format(QAudioFormat::SampleFormat sf, int channels) {
    QAudioFormat f;
    f.setSampleRate(AUDIO_RATE);
    f.setChannelCount(channels);
    f.setSampleFormat(sf);
    return f;
}

using Entries = std::vector<AudioDeviceEntry>;

} // namespace

Q_DECLARE_METATYPE(Entries)

// The pure parts of the audio layer: sample conversion, device-name matching, finding a burst.
class TestAudioCodec : public QObject {
    Q_OBJECT
private slots:
    void encodeThenDecodeKeepsSamples_data();
    void encodeThenDecodeKeepsSamples();
    void integerFullScaleAndClipping_data();
    void integerFullScaleAndClipping();
    void decodeTakesTheAskedChannel();
    void matchRules_data();
    void matchRules();
    void findPatternFindsTheBurst_data();
    void findPatternFindsTheBurst();
};

void TestAudioCodec::encodeThenDecodeKeepsSamples_data() {
    QTest::addColumn<QAudioFormat::SampleFormat>("format");
    QTest::addColumn<int>("channels");
    // Float has to come back exactly and Int16 within one step of 1/32768. Int32 has finer steps
    // than a float can hold, so its limit is a little above the float spacing near 0.9, which is
    // about 6e-8.
    QTest::addColumn<double>("tolerance");
    QTest::newRow("float mono") << QAudioFormat::Float << 1 << 0.0;
    QTest::newRow("float stereo") << QAudioFormat::Float << 2 << 0.0;
    QTest::newRow("int32 stereo") << QAudioFormat::Int32 << 2 << 1e-7;
    QTest::newRow("int16 mono") << QAudioFormat::Int16 << 1 << 1.0 / 32768;
    QTest::newRow("int16 stereo") << QAudioFormat::Int16 << 2 << 1.0 / 32768;
}

void TestAudioCodec::encodeThenDecodeKeepsSamples() {
    QFETCH(QAudioFormat::SampleFormat, format);
    QFETCH(int, channels);
    QFETCH(double, tolerance);
    const QAudioFormat f = Format(format, channels);
    // The peak of 0.9 stays below full scale, so clipping cannot add to the error measured here.
    std::vector<float> in(480);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = float(0.9 * std::sin(2 * M_PI * 1000.0 * double(i) / AUDIO_RATE));
    // The buffer starts with a filler byte and out with 7.0, a value the sine never takes, so a
    // channel or sample that is not written shows up as a mismatch.
    QByteArray bytes(qsizetype(in.size()) * f.bytesPerFrame(), '\x55');
    EncodeMono(f, in.data(), in.size(), bytes.data());
    // The one mono signal is expected in each channel of the encoded frames.
    for (int c = 0; c < channels; ++c) {
        std::vector<float> out(in.size(), 7.0f);
        DecodeChannel(f, bytes.constData(), in.size(), c, out.data());
        for (size_t i = 0; i < in.size(); ++i)
            QVERIFY2(std::fabs(out[i] - in[i]) <= tolerance + 1e-9,
                     qPrintable(QString("channel %1 sample %2: %3 for %4")
                                    .arg(c)
                                    .arg(i)
                                    .arg(out[i])
                                    .arg(in[i])));
    }
}

void TestAudioCodec::integerFullScaleAndClipping_data() {
    QTest::addColumn<float>("in");
    QTest::addColumn<int>("int16");
    QTest::newRow("zero") << 0.0f << 0;
    // The scale is 32768: 0.5 x 32768 = 16384. By the same scale 1.0 would give 32768, one more
    // than an int16_t holds, hence the clip to 32767, while -1.0 fits exactly.
    QTest::newRow("half") << 0.5f << 16384;
    QTest::newRow("minus full") << -1.0f << -32768;
    QTest::newRow("plus full clips to the top code") << 1.0f << 32767;
    QTest::newRow("above full clips") << 3.0f << 32767;
    QTest::newRow("below full clips") << -3.0f << -32768;
}

void TestAudioCodec::integerFullScaleAndClipping() {
    QFETCH(float, in);
    QFETCH(int, int16);
    const QAudioFormat f = Format(QAudioFormat::Int16, 1);
    int16_t out = 0;
    EncodeMono(f, &in, 1, reinterpret_cast<char*>(&out));
    QCOMPARE(int(out), int16);
}

void TestAudioCodec::decodeTakesTheAskedChannel() {
    const QAudioFormat f = Format(QAudioFormat::Int32, 2);
    // Two interleaved frames, left before right. Divided by 2^31 they are 0.5 and -0.25, then -0.5
    // and 0.125; swapped channels or a wrong stride would change the results.
    const int32_t frames[] = {1 << 30, -(1 << 29), -(1 << 30), 1 << 28};
    float left[2], right[2];
    DecodeChannel(f, reinterpret_cast<const char*>(frames), 2, 0, left);
    DecodeChannel(f, reinterpret_cast<const char*>(frames), 2, 1, right);
    QCOMPARE(left[0], 0.5f);
    QCOMPARE(left[1], -0.5f);
    QCOMPARE(right[0], -0.25f);
    QCOMPARE(right[1], 0.125f);
}

void TestAudioCodec::matchRules_data() {
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("error");
    const Entries two = {{"usb-mic", "Desk", false}, {"Desk", "USB microphone", true}};
    // Desk is the description of entry 0 and the id of entry 1; the id decides, so the index is 1.
    QTest::newRow("an id wins over another's description") << two << "Desk" << 1 << "";
    QTest::newRow("empty name is the default") << two << "" << 1 << "";
    QTest::newRow("description") << two << "USB microphone" << 1 << "";
    const Entries cases = {{"Room", "first", false}, {"second", "room", false}};
    // Entry 0 has the id Room, which fits only when case is ignored; entry 1 has exactly room as
    // its description and wins.
    QTest::newRow("exact description before a case-insensitive id") << cases << "room" << 1 << "";
    const Entries prefix = {{"mic", "a", false}, {"mic2", "b", false}};
    // MIC is also a part of mic2, but a whole name is tried before parts, so this is not
    // ambiguous.
    QTest::newRow("case-insensitive whole name before a part") << prefix << "MIC" << 0 << "";
    QTest::newRow("unique part") << prefix << "c2" << 1 << "";
    QTest::newRow("ambiguous part")
        << prefix << "mi" << -1 << "audio input name 'mi' is ambiguous: it matches mic, mic2";
    QTest::newRow("none") << prefix << "line" << -1 << "no audio input named 'line'";
    QTest::newRow("no default: the first") << prefix << "" << 0 << "";
    QTest::newRow("no devices") << Entries() << "" << -1 << "there is no audio input device";
    QTest::newRow("monitor hint")
        << prefix << "x.monitor" << -1
        << "no audio input named 'x.monitor' (monitor sources are not listed as inputs; record "
           "from a remap source of the monitor instead)";
}

void TestAudioCodec::matchRules() {
    QFETCH(Entries, entries);
    QFETCH(QString, name);
    QFETCH(int, index);
    QFETCH(QString, error);
    // Match may write the message only when it fails; on success the text must still read as it
    // does here.
    QString text = "untouched";
    QCOMPARE(CAudioDevices::Match(CAudioDevices::INPUT, entries, name, &text), index);
    QCOMPARE(text, error.isEmpty() ? QString("untouched") : error);
}

void TestAudioCodec::findPatternFindsTheBurst_data() {
    QTest::addColumn<int>("offset");
    QTest::addColumn<double>("gain");
    QTest::addColumn<double>("noise");
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("expected");
    // An offset of -1 plants nothing, and an expected value of -1 means that no burst may be
    // reported.
    QTest::newRow("at the start") << 0 << 1.0 << 0.0 << 3000.0 << 0;
    // The planted peak is about 0.5 x 0.1 = 0.05, ten times the standard deviation of the noise.
    QTest::newRow("later, quieter, with noise") << 12345 << 0.1 << 0.005 << 3000.0 << 12345;
    // Same length, window and loudness as the burst, so only the frequency can tell them apart.
    QTest::newRow("another tone is not the burst") << 700 << 1.0 << 0.0 << 1000.0 << -1;
    QTest::newRow("only noise") << -1 << 0.0 << 0.01 << 3000.0 << -1;
}

void TestAudioCodec::findPatternFindsTheBurst() {
    QFETCH(int, offset);
    QFETCH(double, gain);
    QFETCH(double, noise);
    QFETCH(double, hz);
    QFETCH(int, expected);
    const std::vector<float> burst = RoundTripBurst();
    // The burst, or one of the same shape at another frequency.
    std::vector<float> planted = burst;
    for (size_t i = 0; i < planted.size(); ++i) {
        // A window that rises from almost 0 to 1 in the middle and falls again. The half-sample
        // shift makes it symmetric: the first and the last sample get the same weight.
        const double window =
            0.5 - 0.5 * std::cos(2.0 * M_PI * (double(i) + 0.5) / double(planted.size()));
        planted[i] = float(0.5 * window * std::sin(2.0 * M_PI * hz * double(i) / AUDIO_RATE));
    }
    // The offset plus the length of the burst has to fit into these 24000 samples.
    std::vector<float> signal(24000, 0.0f);
    // A fixed seed repeats the same noise on each run, so a failure can be reproduced.
    std::mt19937 random(7);
    std::normal_distribution<double> gauss(0.0, 1.0);
    for (float& s : signal)
        s = float(noise * gauss(random));
    if (offset >= 0)
        for (size_t i = 0; i < burst.size(); ++i)
            signal[size_t(offset) + i] += float(gain * planted[i]);
    // The index must be exact to the sample, also in the noisy row.
    QCOMPARE(FindPattern(signal, burst), int64_t(expected));
}

QTEST_GUILESS_MAIN(TestAudioCodec)
#include "tst_audiocodec.moc"
