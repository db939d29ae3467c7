// The system page's two charts at the sizes the window gives them: one frequency scale for both,
// and legends beside the plots, never over a curve.

#include "modesession.h"
#include "systempage.h"

#include <QDir>
#include <QtTest>

class TestSystemPage : public QObject {
    Q_OBJECT
private slots:
    void chartsShareTheirScaleAndLegendsStayOut_data();
    void chartsShareTheirScaleAndLegendsStayOut();
};

void TestSystemPage::chartsShareTheirScaleAndLegendsStayOut_data() {
    QTest::addColumn<QSize>("size");
    // The page in the smallest window, a common one and a large one.
    QTest::newRow("1016x470") << QSize(1016, 470);
    QTest::newRow("1276x640") << QSize(1276, 640);
    QTest::newRow("1596x870") << QSize(1596, 870);
}

void TestSystemPage::chartsShareTheirScaleAndLegendsStayOut() {
    QFETCH(QSize, size);
    CModeSession session;
    QWidget window;
    CSystemPage page;
    QVERIFY(page.Create(&window, &session));
    window.resize(size);
    page.setGeometry(QRect(QPoint(0, 0), size));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    CCurveGraph* charts[2] = {&page.LevelGraph(), &page.PhaseGraph()};
    const PlotRect level = charts[0]->PlotArea();
    const PlotRect phase = charts[1]->PlotArea();
    // The same frequency is at the same column in both.
    QCOMPARE(level.left, phase.left);
    QCOMPARE(level.right, phase.right);
    QVERIFY(level.Width() > size.width() / 2);

    for (CCurveGraph* c : charts) {
        const PlotRect a = c->PlotArea();
        const QRect plot(a.left, a.top, a.Width(), a.Height());
        const QRect legend = c->LegendRect();
        QVERIFY(!legend.isEmpty());
        QVERIFY2(!legend.intersects(plot), qPrintable(QString("legend %1,%2 %3x%4 over the plot")
                                                          .arg(legend.x())
                                                          .arg(legend.y())
                                                          .arg(legend.width())
                                                          .arg(legend.height())));
        QVERIFY(c->rect().contains(legend));
    }
    const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        page.grab().save(QStringLiteral("%1/systempage_%2x%3.png")
                             .arg(dir)
                             .arg(size.width())
                             .arg(size.height()));
    }
}

QTEST_MAIN(TestSystemPage)
#include "tst_systempage.moc"
