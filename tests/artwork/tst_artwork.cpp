/*
 * Renders the toolbar pictures, the program icon and the clear-counters picture and judges them by
 * their pixels, without stored reference images. Each pixmap is turned into an ARGB image, and the
 * helpers count its opaque, differing or coloured pixels or average its hue. The tests then hold
 * these numbers against limits, or compare pictures with each other and with their own rendering
 * at another pixel ratio. The limits leave room for small changes in drawing but not for a blank,
 * swapped or merely enlarged picture.
 */
#include "artwork.h"

#include <QGuiApplication>
#include <QImage>
#include <QtTest>

#include <cmath>
#include <cstdlib>

namespace {

// Indexed by the value of ToolbarArt, so the order must follow the enum; otherwise rows and
// failure messages name the wrong picture.
const char* const kArtNames[ToolbarArtCount] = {"Open",     "Save",  "Option",  "Mode1",
                                                "Mode2",    "Mode3", "Mode4",   "Mode5",
                                                "Download", "Help",  "LinkOff", "LinkOn"};

// One common format matters where images are compared with ==, since images of different formats
// are not equal.
QImage Rgba(const QPixmap& pixmap) {
    return pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

// Counts pixels that are more than about half covered, so faint smoothed edges do not add to the
// picture's size.
int OpaqueCount(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
    return n;
}

// Pixels (of two images of one size) whose colour or coverage differ clearly.
int DifferingPixels(const QImage& a, const QImage& b) {
    // The loops follow the size of a, so b must be at least as large.
    int n = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            // Sums the differences of all four channels. A shift of 15 in each gives 60 and is
            // still let pass; 16 in each gives 64 and counts.
            const int d = std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                          std::abs(qBlue(p) - qBlue(q)) + std::abs(qAlpha(p) - qAlpha(q));
            n += d > 60 ? 1 : 0;
        }
    return n;
}

enum Hue { Clear, Grey, Reddish, Greenish, Bluish, Other };

// Classifies an opaque pixel by its clearly dominant channel.
Hue Classify(QRgb p) {
    // The order of the tests matters: the pixel must be nearly opaque and its channels must be at
    // least 30 apart before a colour is looked for.
    if (qAlpha(p) < 200)
        return Clear;
    const int r = qRed(p), g = qGreen(p), b = qBlue(p);
    if (std::max({r, g, b}) - std::min({r, g, b}) < 30)
        return Grey;
    if (g > r + 40 && g > b + 40)
        return Greenish;
    if (r > g + 60 && r > b + 60)
        return Reddish;
    // Blue needs less of a lead over green than over red, so that a greenish blue such as (40,
    // 110, 140) still counts as blue. A colour without a clear lead, such as (200, 150, 60), ends
    // as Other.
    if (b > r + 40 && b > g + 20)
        return Bluish;
    return Other;
}

int CountHue(const QImage& image, Hue hue) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += Classify(image.pixel(x, y)) == hue ? 1 : 0;
    return n;
}

// Mean hue in degrees of the strongly coloured pixels.
double MeanHue(const QImage& image) {
    // Hues lie on a circle, so they are added as unit vectors: 350 and 10 degrees average to 0,
    // where a plain mean would give 180.
    double sx = 0, sy = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = QColor::fromRgba(image.pixel(x, y));
            // Faint, pale and dark pixels are left out, as their hue is weak or undefined and
            // would only blur the mean.
            if (c.alpha() < 200 || c.hsvSaturationF() < 0.5 || c.valueF() < 0.3)
                continue;
            const double h = c.hsvHueF() * 2 * M_PI;
            sx += std::cos(h);
            sy += std::sin(h);
        }
    // atan2 gives -180 to 180, so -30 becomes 330. With no strongly coloured pixel at all the
    // result is 0, the same as pure red.
    double deg = std::atan2(sy, sx) * 180 / M_PI;
    return deg < 0 ? deg + 360 : deg;
}

double HueDistance(double a, double b) {
    // Takes the shorter way round the circle: 350 and 10 differ by 340, which makes 20.
    const double d = std::fabs(a - b);
    return std::min(d, 360 - d);
}

} // namespace

class TestArtwork : public QObject {
    Q_OBJECT

private slots:
    void toolbarPixmapGeometry_data();
    void toolbarPixmapGeometry();
    void doubleRatioIsRedrawnNotEnlarged_data();
    void doubleRatioIsRedrawnNotEnlarged();
    void toolbarPicturesDifferFromEachOther();
    void modeBadgesHaveDistinctColours();
    void linkOnIsGreenLinkOffIsNot();
    void toolbarIconCarriesBothRatios();
    void badRatioFallsBackToOne();
    void programIconHasSeveralSizes();
    void programPixmapRatio();
    void clearCountersPixmap();
};

void TestArtwork::toolbarPixmapGeometry_data() {
    QTest::addColumn<int>("art");
    QTest::addColumn<qreal>("dpr");
    for (int i = 0; i < ToolbarArtCount; ++i) {
        QTest::addRow("%s@1x", kArtNames[i]) << i << 1.0;
        QTest::addRow("%s@2x", kArtNames[i]) << i << 2.0;
    }
}

void TestArtwork::toolbarPixmapGeometry() {
    QFETCH(int, art);
    QFETCH(qreal, dpr);
    const QPixmap pixmap = ToolbarPixmap(ToolbarArt(art), dpr);
    // The picture is 32 logical pixels wide, so 32 physical ones at ratio 1 and 64 at ratio 2.
    const int physical = int(32 * dpr);
    QCOMPARE(pixmap.size(), QSize(physical, physical));
    QCOMPARE(pixmap.devicePixelRatio(), dpr);
    QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(32, 32));

    const QImage image = Rgba(pixmap);
    // The limits grow with the area: at ratio 1 it is 1024 pixels, of which more than 170 and
    // fewer than 921 must be opaque.
    const int area = physical * physical;
    const int opaque = OpaqueCount(image);
    // A picture, not a blank or a filled square.
    QVERIFY2(opaque > area / 6, qPrintable(QString("only %1 opaque pixels").arg(opaque)));
    QVERIFY2(opaque < area * 9 / 10, qPrintable(QString("%1 opaque pixels").arg(opaque)));
    // Transparent corners: the picture keeps a margin and leaves the toolbar's face showing.
    for (const QPoint& corner : {QPoint(0, 0), QPoint(physical - 1, 0), QPoint(0, physical - 1),
                                 QPoint(physical - 1, physical - 1)})
        QCOMPARE(qAlpha(image.pixel(corner)), 0);
}

void TestArtwork::doubleRatioIsRedrawnNotEnlarged_data() {
    QTest::addColumn<int>("art");
    for (int i = 0; i < ToolbarArtCount; ++i)
        QTest::newRow(kArtNames[i]) << i;
}

void TestArtwork::doubleRatioIsRedrawnNotEnlarged() {
    QFETCH(int, art);
    const QImage one = Rgba(ToolbarPixmap(ToolbarArt(art), 1.0));
    const QImage two = Rgba(ToolbarPixmap(ToolbarArt(art), 2.0));

    // The same picture: reduced to 32 x 32 it matches the 1x rendering closely, far more closely
    // than any other picture does.
    const QImage reduced = two.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // Smoothing while reducing changes edge pixels, so some difference is allowed, up to a sixth
    // of the 1024 pixels.
    const int self = DifferingPixels(one, reduced);
    QVERIFY2(self < 32 * 32 / 6, qPrintable(QString("%1 pixels differ").arg(self)));
    for (int other = 0; other < ToolbarArtCount; ++other) {
        if (other == art)
            continue;
        // The margin is relative: if the picture differs from itself in 40 pixels, any other must
        // differ in at least 121.
        const int d = DifferingPixels(Rgba(ToolbarPixmap(ToolbarArt(other), 1.0)), reduced);
        QVERIFY2(self * 3 < d, qPrintable(QString("%1 differs from itself in %2 pixels, from %3 "
                                                  "in %4")
                                              .arg(kArtNames[art])
                                              .arg(self)
                                              .arg(kArtNames[other])
                                              .arg(d)));
    }

    // Drawn at the finer grid: many 2 x 2 blocks are not one uniform colour, as they would be
    // after enlarging the 1x picture.
    int mixed = 0;
    // Goes through the 32 x 32 blocks that one pixel of the 1x picture would cover. Plain doubling
    // would leave none of them mixed; smooth enlarging could pass here.
    for (int y = 0; y < 64; y += 2)
        for (int x = 0; x < 64; x += 2) {
            const QRgb p = two.pixel(x, y);
            if (two.pixel(x + 1, y) != p || two.pixel(x, y + 1) != p ||
                two.pixel(x + 1, y + 1) != p)
                ++mixed;
        }
    QVERIFY2(mixed > 60, qPrintable(QString("only %1 mixed blocks").arg(mixed)));
}

void TestArtwork::toolbarPicturesDifferFromEachOther() {
    QImage images[ToolbarArtCount];
    for (int i = 0; i < ToolbarArtCount; ++i)
        images[i] = Rgba(ToolbarPixmap(ToolbarArt(i)));
    // Starting j after i compares each pair once and never a picture with itself.
    for (int i = 0; i < ToolbarArtCount; ++i)
        for (int j = i + 1; j < ToolbarArtCount; ++j) {
            const int d = DifferingPixels(images[i], images[j]);
            // Clearly different, not a recoloured pixel or two (a tenth of the picture).
            QVERIFY2(d > 100, qPrintable(QString("%1 and %2 differ in only %3 pixels")
                                             .arg(kArtNames[i], kArtNames[j])
                                             .arg(d)));
        }
}

void TestArtwork::modeBadgesHaveDistinctColours() {
    double hues[5];
    // Relies on Mode1 to Mode5 being consecutive in the enum.
    for (int m = 0; m < 5; ++m)
        hues[m] = MeanHue(Rgba(ToolbarPixmap(ToolbarArt(int(ToolbarArt::Mode1) + m))));
    // Five hues spread evenly would lie 72 degrees apart, so a minimum of 25 leaves freedom in
    // choosing them but keeps neighbours distinct.
    for (int a = 0; a < 5; ++a)
        for (int b = a + 1; b < 5; ++b)
            QVERIFY2(HueDistance(hues[a], hues[b]) > 25,
                     qPrintable(QString("Mode%1 hue %2, Mode%3 hue %4")
                                    .arg(a + 1)
                                    .arg(hues[a])
                                    .arg(b + 1)
                                    .arg(hues[b])));
    // None of the badges may pass for the "connected" indicator.
    const double green = MeanHue(Rgba(ToolbarPixmap(ToolbarArt::LinkOn)));
    for (int m = 0; m < 5; ++m)
        QVERIFY(HueDistance(hues[m], green) > 25);
}

void TestArtwork::linkOnIsGreenLinkOffIsNot() {
    for (qreal dpr : {1.0, 2.0}) {
        const QImage on = Rgba(ToolbarPixmap(ToolbarArt::LinkOn, dpr));
        const QImage off = Rgba(ToolbarPixmap(ToolbarArt::LinkOff, dpr));
        const int onGreen = CountHue(on, Greenish);
        QVERIFY2(onGreen > CountHue(on, Reddish) + CountHue(on, Bluish) + CountHue(on, Other),
                 "green does not dominate the coloured pixels of LinkOn");
        QVERIFY(onGreen > OpaqueCount(on) / 3);
        // Not one green pixel is allowed, so the two link states cannot be mixed up.
        QCOMPARE(CountHue(off, Greenish), 0);
        // Pixel counts grow with the square of the ratio: more than 10 red pixels at ratio 1, more
        // than 40 at ratio 2.
        QVERIFY2(CountHue(off, Reddish) > int(10 * dpr * dpr), "LinkOff has no red mark");
        QVERIFY(CountHue(off, Grey) > CountHue(off, Reddish));
    }
}

void TestArtwork::toolbarIconCarriesBothRatios() {
    for (int i = 0; i < ToolbarArtCount; ++i) {
        const QIcon icon = ToolbarIcon(ToolbarArt(i));
        QVERIFY(!icon.isNull());
        QVERIFY(icon.availableSizes().contains(QSize(32, 32)));
        // Equality with the 2x rendering shows that the icon holds that picture itself, as one
        // scaled up from 32 pixels would not match.
        const QPixmap at2 = icon.pixmap(QSize(32, 32), 2.0);
        QCOMPARE(at2.size(), QSize(64, 64));
        QCOMPARE(Rgba(at2), Rgba(ToolbarPixmap(ToolbarArt(i), 2.0)));
        const QPixmap at1 = icon.pixmap(QSize(32, 32), 1.0);
        QCOMPARE(Rgba(at1), Rgba(ToolbarPixmap(ToolbarArt(i), 1.0)));
    }
}

void TestArtwork::badRatioFallsBackToOne() {
    // NaN is a case of its own: every ordered comparison with it is false, so a check such as "dpr
    // <= 0" alone would let it through.
    for (qreal dpr : {0.0, -1.0, qreal(NAN)}) {
        const QPixmap p = ToolbarPixmap(ToolbarArt::Help, dpr);
        QCOMPARE(p.size(), QSize(32, 32));
        QCOMPARE(p.devicePixelRatio(), 1.0);
    }
    const QPixmap c = ClearCountersPixmap(0.0);
    QCOMPARE(c.size(), QSize(24, 24));
}

void TestArtwork::programIconHasSeveralSizes() {
    const QIcon icon = ProgramIcon();
    const QList<QSize> sizes = icon.availableSizes();
    for (int s : {16, 24, 32, 48, 64, 128, 256})
        QVERIFY2(sizes.contains(QSize(s, s)), qPrintable(QString("no %1 px image").arg(s)));
    // Covers each size the icon reports, including any beyond the list above, so a newly added
    // size is checked as well.
    for (const QSize& s : sizes) {
        const QImage image = Rgba(icon.pixmap(s, 1.0));
        QCOMPARE(image.size(), s);
        const int opaque = OpaqueCount(image);
        QVERIFY2(opaque > s.width() * s.height() / 3,
                 qPrintable(QString("%1 px: %2 opaque").arg(s.width()).arg(opaque)));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }
    // A dark cabinet with blue-rimmed drivers on its face.
    const QImage big = Rgba(ProgramPixmap(256));
    // The sample points belong to the 256 pixel drawing; moving parts of the picture means
    // choosing them anew.
    const QColor cabinet = QColor::fromRgba(big.pixel(50, 128));
    QCOMPARE(cabinet.alpha(), 255);
    QVERIFY(cabinet.lightness() < 110);
    // At least 2049 of the 65536 pixels must be blue, too many for a stray edge.
    QVERIFY(CountHue(big, Bluish) > 256 * 8);
    QVERIFY(QColor::fromRgba(big.pixel(128, 200)).lightness() > cabinet.lightness());
}

void TestArtwork::programPixmapRatio() {
    const QPixmap retina = ProgramPixmap(32, 2.0);
    QCOMPARE(retina.size(), QSize(64, 64));
    QCOMPARE(retina.deviceIndependentSize(), QSizeF(32, 32));
    // A size of 0 is raised to 1, so the caller still gets a pixmap that is not null.
    QCOMPARE(ProgramPixmap(0).size(), QSize(1, 1));
}

void TestArtwork::clearCountersPixmap() {
    for (qreal dpr : {1.0, 2.0}) {
        const QPixmap pixmap = ClearCountersPixmap(dpr);
        QCOMPARE(pixmap.size(), QSize(int(24 * dpr), int(24 * dpr)));
        QCOMPARE(pixmap.deviceIndependentSize(), QSizeF(24, 24));
        const QImage image = Rgba(pixmap);
        QVERIFY(CountHue(image, Greenish) > int(40 * dpr * dpr));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        // The zero in the middle is dark ink.
        int dark = 0;
        // Scans the middle square, 6 x 6 pixels at ratio 1 and 12 x 12 at ratio 2, of which more
        // than 3 and more than 12 must be dark.
        for (int y = int(9 * dpr); y < int(15 * dpr); ++y)
            for (int x = int(9 * dpr); x < int(15 * dpr); ++x) {
                const QColor c = QColor::fromRgba(image.pixel(x, y));
                dark += (c.alpha() > 200 && c.lightness() < 90) ? 1 : 0;
            }
        QVERIFY(dark > int(3 * dpr * dpr));
    }
}

// Pixmaps and icons need a GUI application object, which this main creates before the tests run.
QTEST_MAIN(TestArtwork)
#include "tst_artwork.moc"
