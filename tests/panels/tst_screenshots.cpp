#include "data.h"
#include "highdlg.h"
#include "inputdlg.h"
#include "lowdlg.h"
#include "modesession.h"
#include "oscdlg.h"

#include <QDir>
#include <QImage>
#include <QtTest>

// Grabs the windows at their start values into PNG files for a look by eye; the test checks that
// each picture was made and is not blank. Run with QT_SCALE_FACTOR=2 for the high-density look.
class TestScreenshots : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void oscillator();
    void pages_data();
    void pages();

private:
    void Save(QWidget* w, const QString& name);
    QString m_dir;
};

void TestScreenshots::initTestCase() {
    m_dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR", QDir::currentPath() + "/screenshots");
    QVERIFY(QDir().mkpath(m_dir));
}

void TestScreenshots::Save(QWidget* w, const QString& name) {
    const QPixmap pix = w->grab();
    QVERIFY(!pix.isNull());
    const QImage img = pix.toImage();
    // Not blank: the picture holds more than one colour.
    const QRgb first = img.pixel(0, 0);
    bool varied = false;
    for (int y = 0; y < img.height() && !varied; y += 3)
        for (int x = 0; x < img.width() && !varied; x += 3)
            varied = img.pixel(x, y) != first;
    QVERIFY(varied);
    const QString suffix = qEnvironmentVariableIsSet("QT_SCALE_FACTOR")
                               ? QString("@%1x").arg(qEnvironmentVariable("QT_SCALE_FACTOR"))
                               : QString();
    QVERIFY(pix.save(m_dir + "/" + name + suffix + ".png"));
}

void TestScreenshots::oscillator() {
    CModeSession session;
    COscDlg dlg(&session);
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    Save(&dlg, "oscillator");
}

void TestScreenshots::pages_data() {
    QTest::addColumn<int>("channel");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("name");
    // The smallest page the main window allows, and a roomier one.
    QTest::newRow("input") << int(CH_MAIN) << QSize(1000, 480) << "page-input";
    QTest::newRow("high") << int(CH_HIGH) << QSize(1000, 480) << "page-high";
    QTest::newRow("low") << int(CH_LOW) << QSize(1000, 480) << "page-low";
    QTest::newRow("high wide") << int(CH_HIGH) << QSize(1400, 640) << "page-high-wide";
}

void TestScreenshots::pages() {
    QFETCH(int, channel);
    QFETCH(QSize, size);
    QFETCH(QString, name);
    CModeSession session;
    QWidget host;
    host.resize(size);
    if (channel == CH_MAIN) {
        auto* page = new CInputDlg;
        page->Create(&host, &session);
        page->setGeometry(QRect(QPoint(0, 0), size));
    } else {
        COutputPage* page =
            channel == CH_HIGH ? static_cast<COutputPage*>(new CHighDlg) : new CLowDlg;
        page->Create(&host, &session);
        page->setGeometry(QRect(QPoint(0, 0), size));
    }
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    Save(&host, name);
}

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
