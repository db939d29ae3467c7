/*
 * Checks the bar's arithmetic and its painting separately. The Gradient functions are called
 * directly with numbers worked out by hand; the widget is then painted into an image with grab()
 * and judged by single pixels and by the columns its text covers. Each test sets up its own bar,
 * so their order does not matter.
 */
#include "gradient.h"
#include "progressbarex.h"

#include <QImage>
#include <QtTest>

namespace {
// Columns of the image that hold text-coloured pixels.
int TextColumns(const QImage& img, int& first, int& last) {
    // Both stay -1 when no text is found, and the count returned is then 0. Callers check the
    // count before they trust the positions.
    first = -1;
    last = -1;
    int count = 0;
    for (int x = 0; x < img.width(); ++x) {
        bool hit = false;
        for (int y = 0; y < img.height() && !hit; ++y) {
            const QColor c = img.pixelColor(x, y);
            // Text counts as clearly blue. Neither background passes: white has too much red and
            // green, and the gradient's colours have no blue at all.
            hit = c.blue() > 150 && c.red() < 120 && c.green() < 120;
        }
        if (hit) {
            if (first < 0)
                first = x;
            last = x;
            ++count;
        }
    }
    return count;
}
} // namespace

class TestProgressBarEx : public QObject {
    Q_OBJECT
private slots:
    void unitColours_data();
    void unitColours();
    void percentText_data();
    void percentText();
    void lastUnitClosesTheBar();
    void emptyBarIsWhiteWithCentredText();
    void fullBarRunsFromGreenToRed();
    void verticalBarFillsUpwards();
};

// Red is 255 * i / n rounded down and green is the rest up to 255: unit 50 of 100 gives 127 and
// 128. The last unit is n - 1, so the bar ends at 252 and 3, just short of pure red.
void TestProgressBarEx::unitColours_data() {
    QTest::addColumn<int>("i");
    QTest::addColumn<int>("n");
    QTest::addColumn<int>("r");
    QTest::addColumn<int>("g");
    QTest::newRow("first unit") << 0 << 100 << 0 << 255;
    QTest::newRow("last unit") << 99 << 100 << 252 << 3;
    QTest::newRow("middle") << 50 << 100 << 127 << 128;
    QTest::newRow("coarse range") << 1 << 3 << 85 << 170;
}

void TestProgressBarEx::unitColours() {
    QFETCH(int, i);
    QFETCH(int, n);
    QFETCH(int, r);
    QFETCH(int, g);
    const Gradient::Colour c = Gradient::UnitColour(i, n);
    QCOMPARE(c.r, r);
    QCOMPARE(c.g, g);
    QCOMPARE(c.b, 0);
}

void TestProgressBarEx::percentText_data() {
    QTest::addColumn<int>("pos");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << "0%";
    QTest::newRow("42") << 42 << "42%";
    QTest::newRow("100") << 100 << "100%";
}

void TestProgressBarEx::percentText() {
    QFETCH(int, pos);
    QFETCH(QString, text);
    QCOMPARE(QString::fromStdString(Gradient::PercentText(pos, 0, 100)), text);
}

// begin is the unit's first pixel and end the one after its last. Units have a whole number of
// pixels, so the last filled one is made longer to take up what the division leaves over.
void TestProgressBarEx::lastUnitClosesTheBar() {
    int begin = 0, end = 0;
    // 101 pixels for 100 units: one pixel per unit.
    Gradient::UnitSpan(0, 0, 100, 100, 101, begin, end);
    QCOMPARE(begin, 0);
    QCOMPARE(end, 1);
    Gradient::UnitSpan(99, 0, 100, 100, 101, begin, end);
    QCOMPARE(begin, 99);
    QCOMPARE(end, 101);
    // At position 42 the last filled unit is 41. With 201 / 100 = 2 pixels a unit it begins at 41
    // * 2 = 82 and ends at 86, where an inner unit would end at 84.
    Gradient::UnitSpan(41, 0, 100, 42, 201, begin, end);
    QCOMPARE(begin, 82);
    QCOMPARE(end, 86);
}

void TestProgressBarEx::emptyBarIsWhiteWithCentredText() {
    CProgressBarEx bar;
    bar.setRange(0, 100);
    bar.setValue(0);
    bar.resize(206, 24);
    const QImage img = bar.grab().toImage();
    // The edge is two pixels wide, so the inner area of the 206 by 24 bar runs from 2 to 203 and
    // from 2 to 21. Its corners and its top row are clear of the text.
    QCOMPARE(img.pixelColor(2, 2), QColor(255, 255, 255));
    QCOMPARE(img.pixelColor(203, 21), QColor(255, 255, 255));
    QCOMPARE(img.pixelColor(100, 2), QColor(255, 255, 255));
    int first = 0, last = 0;
    QVERIFY(TextColumns(img, first, last) > 0);
    // Centred: as much room on either side, give or take the glyphs' side bearings.
    QVERIFY2(qAbs((first - 2) - (203 - last)) <= 3,
             qPrintable(QString("%1..%2").arg(first).arg(last)));
}

void TestProgressBarEx::fullBarRunsFromGreenToRed() {
    CProgressBarEx bar;
    bar.setRange(0, 100);
    bar.setValue(0);
    bar.resize(206, 24);
    int emptyFirst = 0, emptyLast = 0;
    // Measured on the empty bar first, as the width that the longer text of the full bar is
    // compared with.
    const int emptyWidth = TextColumns(bar.grab().toImage(), emptyFirst, emptyLast);

    bar.setValue(100);
    const QImage img = bar.grab().toImage();
    // Inner area 202 pixels from x 2; unit 0 covers x 2 and 3, the last unit reaches x 203.
    QCOMPARE(img.pixelColor(2, 2), QColor(0, 255, 0));
    QCOMPARE(img.pixelColor(3, 21), QColor(0, 255, 0));
    QCOMPARE(img.pixelColor(203, 2), QColor(252, 3, 0));
    QCOMPARE(img.pixelColor(203, 21), QColor(252, 3, 0));
    // The edge stays outside the gradient.
    QVERIFY(img.pixelColor(0, 10) != QColor(0, 255, 0));
    QVERIFY(img.pixelColor(205, 10) != QColor(252, 3, 0));
    int first = 0, last = 0;
    // The text has to stay recognisable on the gradient as it is on white, and centred in the same
    // way.
    const int width = TextColumns(img, first, last);
    QVERIFY(width > emptyWidth); // "100%" is wider than "0%"
    QVERIFY(qAbs((first - 2) - (203 - last)) <= 3);
}

// Unit 0 has to lie at the bottom, so at half the range the lowest inner row, 203, is pure green
// and the highest, 2, is still white. Column 2 keeps clear of the text in the middle.
void TestProgressBarEx::verticalBarFillsUpwards() {
    CProgressBarEx bar;
    bar.setOrientation(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setValue(50);
    bar.resize(24, 206);
    const QImage img = bar.grab().toImage();
    QCOMPARE(img.pixelColor(2, 203), QColor(0, 255, 0));
    QCOMPARE(img.pixelColor(2, 2), QColor(255, 255, 255));
}

QTEST_MAIN(TestProgressBarEx)
#include "tst_progressbarex.moc"
