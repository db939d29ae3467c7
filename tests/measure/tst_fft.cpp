/*
 * Tests the Fourier transforms against a slow transform written straight from the definition, and
 * against properties that hold at sizes too large for that. Random signals come from fixed seeds,
 * so a failing case can be repeated. The complex transforms work in place, which is why the tests
 * keep the input in x and transform a copy. The real-input helpers are then checked against the
 * complex transform.
 */
#include "fft.h"

#include <QtTest>

#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<Complex> RandomSignal(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<Complex> x(n);
    for (Complex& v : x)
        v = Complex(dist(gen), dist(gen));
    return x;
}

// The transform by its definition, in long double.
std::vector<Complex> NaiveDft(const std::vector<Complex>& x) {
    const size_t n = x.size();
    std::vector<Complex> out(n);
    for (size_t k = 0; k < n; ++k) {
        long double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            // Reducing k * i modulo n keeps the angle within one turn, where sine and cosine lose
            // least precision, and changes nothing else: with n = 8, k = 3 and i = 5, 15 becomes
            // 7.
            const long double a =
                -2.0L * 3.14159265358979323846264338L * (long double)((k * i) % n) / (long double)n;
            re += x[i].real() * std::cos(a) - x[i].imag() * std::sin(a);
            im += x[i].real() * std::sin(a) + x[i].imag() * std::cos(a);
        }
        out[k] = Complex(double(re), double(im));
    }
    return out;
}

double MaxError(const std::vector<Complex>& a, const std::vector<Complex>& b) {
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::abs(a[i] - b[i]));
    return e;
}

} // namespace

class TestFft : public QObject {
    Q_OBJECT
private slots:
    void powersOfTwo();
    void forwardMatchesDefinition_data();
    void forwardMatchesDefinition();
    void inverseRestoresLargeSignal();
    void realHelpersMatchComplexTransform_data();
    void realHelpersMatchComplexTransform();
    void cosineLandsInItsTwoBins();
};

void TestFft::powersOfTwo() {
    QVERIFY(IsPowerOfTwo(1));
    QVERIFY(IsPowerOfTwo(1024));
    QVERIFY(!IsPowerOfTwo(0));
    QVERIFY(!IsPowerOfTwo(96));
    QCOMPARE(NextPowerOfTwo(0), size_t(1));
    QCOMPARE(NextPowerOfTwo(1000), size_t(1024));
    QCOMPARE(NextPowerOfTwo(1024), size_t(1024));
    QCOMPARE(NextPowerOfTwo(1025), size_t(2048));
}

void TestFft::forwardMatchesDefinition_data() {
    QTest::addColumn<int>("size");
    for (int n : {1, 2, 4, 8, 64, 1024})
        QTest::addRow("%d", n) << n;
}

void TestFft::forwardMatchesDefinition() {
    QFETCH(int, size);
    const std::vector<Complex> x = RandomSignal(size_t(size), uint32_t(size));
    std::vector<Complex> y = x;
    Fft(y);
    const double error = MaxError(y, NaiveDft(x));
    // The allowed error grows with the size, as rounding adds up over more terms: about 1e-12 for
    // one point and 1e-9 for 1024.
    QVERIFY2(error < 1e-12 * size + 1e-14, qPrintable(QString::number(error)));
    InverseFft(y);
    QVERIFY(MaxError(y, x) < 1e-14 * size + 1e-15);
}

void TestFft::inverseRestoresLargeSignal() {
    // About a million points would need some 10^12 products by the definition, so this size is
    // checked by its energy and by the round trip instead.
    const std::vector<Complex> x = RandomSignal(size_t(1) << 20, 7);
    std::vector<Complex> y = x;
    const CFftPlan plan(y.size());
    plan.Forward(y.data());
    // Parseval: the energy of the spectrum is N times that of the signal.
    double ex = 0, ey = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        ex += std::norm(x[i]);
        ey += std::norm(y[i]);
    }
    QVERIFY(std::abs(ey / (ex * double(x.size())) - 1.0) < 1e-10);
    plan.Inverse(y.data());
    QVERIFY(MaxError(y, x) < 1e-12);
}

void TestFft::realHelpersMatchComplexTransform_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("size");
    QTest::newRow("exact") << 256 << 256;
    QTest::newRow("padded") << 100 << 256;
    QTest::newRow("cut") << 300 << 256;
    QTest::newRow("two") << 2 << 2;
}

void TestFft::realHelpersMatchComplexTransform() {
    QFETCH(int, length);
    QFETCH(int, size);
    // Braces are needed: with parentheses this line would declare a function taking a uint32_t
    // named length.
    std::mt19937 gen{uint32_t(length)};
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> x(static_cast<size_t>(length));
    for (double& v : x)
        v = dist(gen);
    const std::vector<Complex> half = RealFft(x, size_t(size));
    // The spectrum of a real signal mirrors itself, so bins 0 to size / 2 hold all of it: 129 bins
    // for 256 samples.
    QCOMPARE(half.size(), size_t(size / 2 + 1));
    std::vector<Complex> full(static_cast<size_t>(size));
    for (int i = 0; i < size && i < length; ++i)
        full[size_t(i)] = x[size_t(i)];
    Fft(full);
    for (size_t k = 0; k < half.size(); ++k)
        QVERIFY(std::abs(half[k] - full[k]) < 1e-12);
    const std::vector<double> back = InverseRealFft(half, size_t(size));
    for (int i = 0; i < size; ++i)
        QVERIFY(std::abs(back[size_t(i)] - (i < length ? x[size_t(i)] : 0.0)) < 1e-13);
}

// The cosine makes exactly 37 turns in 1024 samples, so nothing leaks into other bins. Its
// amplitude of 1 is shared by bins 37 and 987, each of magnitude 512; the half spectrum ends at
// bin 512 and shows only the first, whose argument is the cosine's starting phase.
void TestFft::cosineLandsInItsTwoBins() {
    const size_t n = 1024, bin = 37;
    std::vector<double> x(n);
    for (size_t i = 0; i < n; ++i)
        x[i] = std::cos(2.0 * kPi * double(bin * i) / double(n) + 0.3);
    const std::vector<Complex> h = RealFft(x, n);
    for (size_t k = 0; k < h.size(); ++k) {
        if (k == bin) {
            QVERIFY(std::abs(std::abs(h[k]) - double(n) / 2) < 1e-9);
            QVERIFY(std::abs(std::arg(h[k]) - 0.3) < 1e-12);
        } else {
            QVERIFY(std::abs(h[k]) < 1e-9);
        }
    }
}

QTEST_GUILESS_MAIN(TestFft)
#include "tst_fft.moc"
