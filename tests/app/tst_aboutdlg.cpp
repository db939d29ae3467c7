/*
 * Builds the About dialog without a main window and compares its texts with fixed strings and with
 * the test program's own file time. The date text is also checked alone, under two time zones,
 * through the static DateText.
 */
#include "aboutdlg.h"
#include "apptesthelpers.h"

#include <QtTest>
#include <ctime>

class TestAboutDlg : public QObject {
    Q_OBJECT
private slots:
    void showsVersionRecordAndFileDate();
    void dateIsLocalDateOfFileTime();
};

void TestAboutDlg::showsVersionRecordAndFileDate() {
    CAboutDlg dlg;
    QCOMPARE(dlg.windowTitle(), QString("About QEL"));
    QCOMPARE(dlg.Text(CAboutDlg::IDC_NAME), QString("QEL Speaker"));
    QCOMPARE(dlg.Text(CAboutDlg::IDC_VERSION), QString("Ver:1.0.0.1"));
    QVERIFY(dlg.Text(CAboutDlg::IDC_COPYRIGHT).contains("Copyright"));
    const QDateTime exeTime = QFileInfo(QCoreApplication::applicationFilePath()).lastModified();
    QCOMPARE(dlg.Text(CAboutDlg::IDC_DATE), exeTime.toLocalTime().toString("yyyy.MM.dd"));
    dlg.show();
    SaveScreenshot(&dlg, "about");
}

void TestAboutDlg::dateIsLocalDateOfFileTime() {
    // Half an hour before midnight UTC, so the zone decides the day: eight hours east it is 07:30
    // on March 8, five hours west still 18:30 on March 7. tzset makes the C library take up the
    // changed TZ.
    const QDateTime utc(QDate(2020, 3, 7), QTime(23, 30), Qt::UTC);
    const QByteArray oldTz = qgetenv("TZ");
    qputenv("TZ", "CST-8"); // eight hours east of UTC
    tzset();
    const QString east = CAboutDlg::DateText(utc);
    qputenv("TZ", "EST5");
    tzset();
    const QString west = CAboutDlg::DateText(utc);
    qputenv("TZ", oldTz);
    tzset();
    QCOMPARE(east, QString("2020.03.08"));
    QCOMPARE(west, QString("2020.03.07"));
}

QTEST_MAIN(TestAboutDlg)
#include "tst_aboutdlg.moc"
