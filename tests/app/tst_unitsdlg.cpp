#include "apptesthelpers.h"
#include "unitlog.h"
#include "unitsdlg.h"

#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

UnitRecord Unit(const QString& station, bool ok, const QDateTime& time = QDateTime()) {
    UnitRecord r;
    r.timeUtc = time;
    r.station = station;
    r.port = "/dev/ttyUSB0";
    r.operatorName = "王工";
    r.source = ok ? QString("窗口") : QString("/line/product A.qel");
    r.sha256 = ok ? QString() : QString(64, 'c');
    r.modes = ok ? "1,2,3,4,5" : "1";
    r.ok = ok;
    r.failedAt = ok ? QString() : QString("Mode 2 verify");
    r.message = ok ? QString() : QString("Mode 2: High gain 0 dB sent, -3 dB stored");
    r.verified = !ok;
    return r;
}

QStringList Row(QTableWidget* t, int row) {
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c)
        cells << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return cells;
}

} // namespace

class TestUnitsDlg : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;

private slots:
    void todaysRowsAndTotals();
    void unreadableLogIsNamed_data();
    void unreadableLogIsNamed();
};

void TestUnitsDlg::todaysRowsAndTotals() {
    const QString path = m_dir.filePath("line.sqlite");
    CUnitLog log(path);
    QCOMPARE(log.Append(Unit("line2-b", true)), QString());
    QCOMPARE(log.Append(Unit("line2-a", false)), QString());
    QCOMPARE(log.Append(Unit("line2-a", true)), QString());
    QCOMPARE(log.Append(Unit("line2-a", true, QDateTime::currentDateTimeUtc().addDays(-2))),
             QString());

    CUnitsDlg dlg(nullptr, path);
    QVERIFY(dlg.ErrorText().isEmpty());
    QTableWidget* t = dlg.RecordTable();
    QCOMPARE(t->columnCount(), 9);
    QCOMPARE(t->horizontalHeaderItem(5)->text(), QString("结果"));
    QCOMPARE(t->rowCount(), 3); // the unit of two days ago is not today's
    QCOMPARE(Row(t, 0).mid(1),
             QStringList({"line2-b", "王工", "窗口", "1,2,3,4,5", "OK", "", "", "否"}));
    QCOMPARE(Row(t, 1).mid(1),
             QStringList({"line2-a", "王工", "/line/product A.qel", "1", "NG", "Mode 2 verify",
                          "Mode 2: High gain 0 dB sent, -3 dB stored", "是"}));
    QVERIFY(QTime::fromString(Row(t, 2)[0], "HH:mm:ss").isValid());

    QTableWidget* totals = dlg.TotalsTable();
    QCOMPARE(totals->rowCount(), 2);
    QCOMPARE(Row(totals, 0), QStringList({"line2-a", "1", "1", "2"}));
    QCOMPARE(Row(totals, 1), QStringList({"line2-b", "1", "0", "1"}));
    dlg.show();
    SaveScreenshot(&dlg, "units");

    QCOMPARE(log.Append(Unit("line2-b", false)), QString());
    QVERIFY(dlg.Reload());
    QCOMPARE(t->rowCount(), 4);
    QCOMPARE(Row(totals, 1), QStringList({"line2-b", "1", "1", "2"}));
}

void TestUnitsDlg::unreadableLogIsNamed_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    QVERIFY(QDir(m_dir.path()).mkpath("folder.sqlite"));
    QTest::newRow("folder") << m_dir.filePath("folder.sqlite") << m_dir.filePath("folder.sqlite");
    QTest::newRow("bad url") << "postgresql://line@host-only"
                             << "the log URL is not of the form";
}

void TestUnitsDlg::unreadableLogIsNamed() {
    QFETCH(QString, target);
    QFETCH(QString, error);
    CUnitsDlg dlg(nullptr, target);
    QVERIFY2(dlg.ErrorText().contains(error), qPrintable(dlg.ErrorText()));
    QCOMPARE(dlg.RecordTable()->rowCount(), 0);
    QCOMPARE(dlg.TotalsTable()->rowCount(), 0);
    QVERIFY(!dlg.Reload());
}

QTEST_MAIN(TestUnitsDlg)
#include "tst_unitsdlg.moc"
