/*
 * Runs the units window on a log that initTestCase writes once, and compares its tables, station
 * list, CSV export and error text with the fixture's records. The window reads the log in the
 * background, so a test starts a read and lets the event loop run until it has ended before it
 * looks at the rows. Dates are taken relative to the current day, because the window opens on
 * today. Tests that write to the log or lock it work on a copy, which keeps the shared log equal
 * to the fixture whatever the order of the tests.
 */
#include "apptesthelpers.h"
#include "unitlog.h"
#include "unitsdlg.h"

#include <QComboBox>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Two messages of one failing step: the reasons table must count them apart, so both stand under
// "Mode 2 verify" with their own counts.
const QString kM2High = "Mode 2: High gain 0 dB sent, -3 dB stored";
const QString kM2Low = "Mode 2: Low gain 1 dB sent, 0 dB stored";
const QString kSilent = "the speaker did not answer on /dev/ttyUSB0";

// A unit of station on the local day today + dayOffset at hour; the operator names it ("u1").
UnitRecord Unit(const QString& name, const QString& station, int dayOffset, int hour,
                const QString& failedAt = QString(), const QString& message = QString()) {
    UnitRecord r;
    // The hour is local and only then turned into UTC. The day filter and the shown time are
    // checked in local time, so a unit of hour 8 must read "08:00:00" in any time zone.
    r.timeUtc = QDateTime(QDate::currentDate().addDays(dayOffset), QTime(hour, 0)).toUTC();
    r.station = station;
    r.port = "/dev/ttyUSB0";
    r.operatorName = name;
    // failedAt alone decides the rest of the record: empty gives a good unit with five modes and
    // no hash, any other value a failed one with a product path, a 64-character hash and modes
    // "1,2".
    r.source = failedAt.isEmpty() ? QString("窗口") : QString("/line/product A.qel");
    r.sha256 = failedAt.isEmpty() ? QString() : QString(64, 'c');
    r.modes = failedAt.isEmpty() ? "1,2,3,4,5" : "1,2";
    r.ok = failedAt.isEmpty();
    r.failedAt = failedAt;
    r.message = message;
    // Set for failed units only, so that the two kinds of row also differ in the 是/否 column.
    r.verified = !r.ok;
    return r;
}

// Three days of two stations: three days ago, yesterday and today.
QList<UnitRecord> Fixture() {
    // The expected tables are counted from this list, so a change here moves them too. Line2-a has
    // u1, u5 and u10 good and u2 failed; line2-b has u3, u4 and u8 good and u6, u7, u9 and u11
    // failed. No unit falls on the day before yesterday.
    return {Unit("u1", "line2-a", -3, 8),
            Unit("u2", "line2-a", -1, 9, "Mode 2 verify", kM2High),
            Unit("u3", "line2-b", -1, 10),
            Unit("u4", "line2-b", -1, 11),
            Unit("u5", "line2-a", 0, 8),
            Unit("u6", "line2-b", 0, 9, "Mode 2 verify", kM2High),
            Unit("u7", "line2-b", 0, 10, "Connect", kSilent),
            Unit("u8", "line2-b", 0, 11),
            Unit("u9", "line2-b", 0, 12, "Mode 2 verify", kM2High),
            Unit("u10", "line2-a", 0, 13),
            Unit("u11", "line2-b", 0, 14, "Mode 2 verify", kM2Low)};
}

// A cell without an item reads as an empty string, so the result has one entry for each column and
// can be compared as a whole.
QStringList Row(QTableWidget* t, int row) {
    QStringList cells;
    for (int c = 0; c < t->columnCount(); ++c)
        cells << (t->item(row, c) ? t->item(row, c)->text() : QString());
    return cells;
}

QList<QStringList> Rows(QTableWidget* t) {
    QList<QStringList> rows;
    for (int row = 0; row < t->rowCount(); ++row)
        rows << Row(t, row);
    return rows;
}

// Unlike Row, this needs an item in each cell of the column.
QStringList Column(QTableWidget* t, int col) {
    QStringList cells;
    for (int row = 0; row < t->rowCount(); ++row)
        cells << t->item(row, col)->text();
    return cells;
}

QString Day(int offset) {
    return QDate::currentDate().addDays(offset).toString("yyyy-MM-dd");
}

// Sets the filters as a user would: from, to (days from today) and the station ("" for all).
bool Filter(CUnitsDlg& dlg, int from, int to, const QString& station) {
    // The start is set before the end, so a case with the end before the start first passes
    // through a range that is the wrong way round.
    dlg.FromEdit()->setDate(QDate::currentDate().addDays(from));
    dlg.ToEdit()->setDate(QDate::currentDate().addDays(to));
    // The station list is filled from the records read, so the station can be looked up only after
    // the read has ended. Waiting here also runs the event loop that lets it end.
    if (!QTest::qWaitFor([&] { return !dlg.IsReading(); }, 5000))
        return false;
    // Entry 0 is "全部". A station without records in the chosen days is not in the list, and the
    // filter then reports failure instead of silently showing all.
    const int index = station.isEmpty() ? 0 : dlg.StationBox()->findText(station);
    if (index < 0)
        return false;
    dlg.StationBox()->setCurrentIndex(index);
    return true;
}

QPushButton* Button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
        if (b->text() == text)
            return b;
    return nullptr;
}

// A label counts as visible only once its window is shown, so call show() on the window first.
QStringList VisibleLabels(QWidget* w) {
    QStringList texts;
    for (QLabel* l : w->findChildren<QLabel*>())
        if (l->isVisible())
            texts << l->text();
    return texts;
}

using Rows_t = QList<QStringList>;

} // namespace

class TestUnitsDlg : public QObject {
    Q_OBJECT
    QTemporaryDir m_dir;
    QString m_log;

private slots:
    void initTestCase();
    void opensOnTodaysRecords();
    void filtersByDaysAndStation_data();
    void filtersByDaysAndStation();
    void totalsAndReasonsOfTheShownRows_data();
    void totalsAndReasonsOfTheShownRows();
    void exportWritesTheShownRows();
    void exportFailureIsShown();
    void unreadableLogIsNamed_data();
    void unreadableLogIsNamed();
    void readingNeverBlocksTheWindow();
};

void TestUnitsDlg::initTestCase() {
    QVERIFY(m_dir.isValid());
    m_log = m_dir.filePath("line.sqlite");
    CUnitLog log(m_log);
    // Append returns an error text, empty on success. A failure here stops the run with that text,
    // as the other tests need all eleven records.
    for (const UnitRecord& r : Fixture())
        QCOMPARE(log.Append(r), QString());
}

void TestUnitsDlg::opensOnTodaysRecords() {
    CUnitsDlg dlg(nullptr, m_log);
    QCOMPARE(dlg.FromEdit()->date(), QDate::currentDate());
    QCOMPARE(dlg.ToEdit()->date(), QDate::currentDate());
    QTRY_VERIFY(!dlg.IsReading());
    QVERIFY(dlg.ErrorText().isEmpty());
    QTableWidget* t = dlg.RecordTable();
    QCOMPARE(t->columnCount(), 10);
    QCOMPARE(t->horizontalHeaderItem(9)->text(), QString("声学测试"));
    QCOMPARE(t->horizontalHeaderItem(4)->text(), QString("模式"));
    QCOMPARE(t->horizontalHeaderItem(5)->text(), QString("结果"));
    QCOMPARE(Column(t, 2), QStringList({"u5", "u6", "u7", "u8", "u9", "u10", "u11"}));
    // The time column is cut off here and checked on its own below, since it depends on the day of
    // the run.
    QCOMPARE(Row(t, 0).mid(1),
             QStringList({"line2-a", "u5", "窗口", "1,2,3,4,5", "OK", "", "", "否", ""}));
    QCOMPARE(Row(t, 1).mid(1), QStringList({"line2-b", "u6", "/line/product A.qel", "1,2", "NG",
                                            "Mode 2 verify", kM2High, "是", ""}));
    QCOMPARE(Row(t, 0)[0], Day(0) + " 08:00:00");
    // The stations of the records read, after "all".
    QStringList stations;
    for (int i = 0; i < dlg.StationBox()->count(); ++i)
        stations << dlg.StationBox()->itemText(i);
    QCOMPARE(stations, QStringList({"全部", "line2-a", "line2-b"}));
    dlg.show();
    SaveScreenshot(&dlg, "units");

    // "刷新" shows what was written since.
    const QString later = m_dir.filePath("later.sqlite");
    // The copy takes the extra unit; in m_log it would change the rows the other tests expect.
    QVERIFY(QFile::copy(m_log, later));
    CUnitsDlg again(nullptr, later);
    QTRY_COMPARE(again.RecordTable()->rowCount(), 7);
    QCOMPARE(CUnitLog(later).Append(Unit("u12", "line2-c", 0, 15)), QString());
    QVERIFY(Button(&again, "刷新") != nullptr);
    Button(&again, "刷新")->click();
    // The click only starts the read and returns, so the window must report reading at once,
    // before any event is handled.
    QVERIFY(again.IsReading());
    QTRY_COMPARE(again.RecordTable()->rowCount(), 8);
    // Entry 3 follows "全部", line2-a and line2-b: the refresh must extend the station list as well
    // as the rows.
    QCOMPARE(again.StationBox()->itemText(3), QString("line2-c"));
}

void TestUnitsDlg::filtersByDaysAndStation_data() {
    QTest::addColumn<int>("from"); // days from today
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("station"); // "" for all
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<int>("shownFrom"); // the range the window settles on
    QTest::newRow("today, all") << 0 << 0 << ""
                                << QStringList{"u5", "u6", "u7", "u8", "u9", "u10", "u11"} << 0;
    QTest::newRow("today, one station")
        << 0 << 0 << "line2-b" << QStringList{"u6", "u7", "u8", "u9", "u11"} << 0;
    QTest::newRow("yesterday") << -1 << -1 << "" << QStringList{"u2", "u3", "u4"} << -1;
    QTest::newRow("three days, one station")
        << -3 << 0 << "line2-a" << QStringList{"u1", "u2", "u5", "u10"} << -3;
    QTest::newRow("a day without units") << -2 << -2 << "" << QStringList{} << -2;
    // Start today and end three days ago: the start must follow the end back, which leaves the
    // single day -3 and its only unit u1.
    QTest::newRow("end before the start") << 0 << -3 << "" << QStringList{"u1"} << -3;
}

void TestUnitsDlg::filtersByDaysAndStation() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, station);
    QFETCH(QStringList, units);
    QFETCH(int, shownFrom);
    CUnitsDlg dlg(nullptr, m_log);
    QVERIFY(Filter(dlg, from, to, station));
    QCOMPARE(dlg.FromEdit()->date(), QDate::currentDate().addDays(shownFrom));
    // Column 2 holds the operator, which the fixture uses as the unit's name. The table and
    // ShownRecords() must agree in content and in order.
    QCOMPARE(Column(dlg.RecordTable(), 2), units);
    QStringList shown;
    for (const UnitRecord& r : dlg.ShownRecords())
        shown << r.operatorName;
    QCOMPARE(shown, units);
    QVERIFY(Button(&dlg, "导出CSV...") != nullptr);
    // With no rows there is nothing to export, so the button must be off, as on the day without
    // units.
    QCOMPARE(Button(&dlg, "导出CSV...")->isEnabled(), !units.isEmpty());
}

void TestUnitsDlg::totalsAndReasonsOfTheShownRows_data() {
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("station");
    QTest::addColumn<Rows_t>("stations"); // station, OK, NG, total, first-pass yield
    QTest::addColumn<Rows_t>("days");     // day, OK, NG, total, first-pass yield
    QTest::addColumn<Rows_t>("reasons");  // step, message, count
    // For line2-b 3 of 7 units are good, 3 / 7 = 42.9%. The day without units gets no row, and the
    // reason with the highest count comes first.
    QTest::newRow("three days") << -3 << 0 << ""
                                << Rows_t{{"line2-a", "3", "1", "4", "75.0%"},
                                          {"line2-b", "3", "4", "7", "42.9%"}}
                                << Rows_t{{Day(-3), "1", "0", "1", "100.0%"},
                                          {Day(-1), "2", "1", "3", "66.7%"},
                                          {Day(0), "3", "4", "7", "42.9%"}}
                                << Rows_t{{"Mode 2 verify", kM2High, "3"},
                                          {"Connect", kSilent, "1"},
                                          {"Mode 2 verify", kM2Low, "1"}};
    // Of u6, u7, u8, u9 and u11 only u8 is good, so the yield is 1 / 5 = 20.0%. The station filter
    // must reach all three tables, not just the list of records.
    QTest::newRow("today, one station")
        << 0 << 0 << "line2-b" << Rows_t{{"line2-b", "1", "4", "5", "20.0%"}}
        << Rows_t{{Day(0), "1", "4", "5", "20.0%"}}
        << Rows_t{{"Mode 2 verify", kM2High, "2"},
                  {"Connect", kSilent, "1"},
                  {"Mode 2 verify", kM2Low, "1"}};
    QTest::newRow("only good units")
        << -3 << -3 << "" << Rows_t{{"line2-a", "1", "0", "1", "100.0%"}}
        << Rows_t{{Day(-3), "1", "0", "1", "100.0%"}} << Rows_t{};
}

void TestUnitsDlg::totalsAndReasonsOfTheShownRows() {
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, station);
    QFETCH(Rows_t, stations);
    QFETCH(Rows_t, days);
    QFETCH(Rows_t, reasons);
    CUnitsDlg dlg(nullptr, m_log);
    QVERIFY(Filter(dlg, from, to, station));
    QCOMPARE(Rows(dlg.TotalsTable()), stations);
    QCOMPARE(Rows(dlg.DayTable()), days);
    QCOMPARE(Rows(dlg.ReasonTable()), reasons);
}

void TestUnitsDlg::exportWritesTheShownRows() {
    CUnitsDlg dlg(nullptr, m_log);
    // The range also holds u2, u5 and u10 of line2-a, which must stay out of the file.
    QVERIFY(Filter(dlg, -1, 0, "line2-b"));
    const QString path = m_dir.filePath("line2-b.csv");
    QVERIFY(dlg.ExportCsv(path));
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    // The file starts with the three bytes of the UTF-8 byte order mark. They are cut off before
    // splitting, or they would stick to the first header name.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    QStringList lines = QString::fromUtf8(bytes.mid(3)).split("\r\n");
    QCOMPARE(lines.takeLast(), QString()); // the last line ends too
    const QStringList header = lines.takeFirst().split(',');
    // The columns are found by name, so the test does not depend on their exact order.
    const int op = int(header.indexOf("operator")), station = int(header.indexOf("station"));
    QVERIFY(op >= 0 && station >= 0);
    QStringList units;
    for (const QString& line : lines) {
        // A plain split is right only for fields before the message, because messages such as
        // kM2High contain a comma themselves. The operator and station columns must therefore
        // stand to the left of it.
        const QStringList fields = line.split(',');
        QCOMPARE(fields[station], QString("line2-b"));
        units << fields[op];
    }
    QCOMPARE(units, QStringList({"u3", "u4", "u6", "u7", "u8", "u9", "u11"}));
}

void TestUnitsDlg::exportFailureIsShown() {
    CUnitsDlg dlg(nullptr, m_log);
    QTRY_VERIFY(!dlg.IsReading());
    QStringList shown;
    // Each message adds two strings, so a size of 2 below means exactly one message.
    dlg.SetMessageSink(
        [&](const QString& caption, const QString& text) { shown << caption << text; });
    const QString folder = m_dir.filePath("a folder.csv");
    // A folder under the target name makes the write fail on any system, without touching
    // permissions.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(!dlg.ExportCsv(folder));
    QCOMPARE(shown.size(), 2);
    QCOMPARE(shown[0], QString("记录"));
    QVERIFY2(shown[1].startsWith("写入文件失败: " + folder + "\n") && shown[1].size() > 30,
             qPrintable(shown[1]));
    QVERIFY(QFileInfo(folder).isDir());
}

void TestUnitsDlg::unreadableLogIsNamed_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    // A folder cannot be opened as a database file, so this read fails while the path itself
    // exists.
    QVERIFY(QDir(m_dir.path()).mkpath("folder.sqlite"));
    QTest::newRow("folder") << m_dir.filePath("folder.sqlite") << m_dir.filePath("folder.sqlite");
    // This target is refused for its form, so the case needs no database server.
    QTest::newRow("bad url") << "postgresql://line@host-only"
                             << "the log URL is not of the form";
}

void TestUnitsDlg::unreadableLogIsNamed() {
    QFETCH(QString, target);
    QFETCH(QString, error);
    CUnitsDlg dlg(nullptr, target);
    QTRY_VERIFY(!dlg.IsReading());
    QVERIFY2(dlg.ErrorText().contains(error), qPrintable(dlg.ErrorText()));
    for (QTableWidget* t :
         {dlg.RecordTable(), dlg.TotalsTable(), dlg.DayTable(), dlg.ReasonTable()})
        QCOMPARE(t->rowCount(), 0);
    // A failed read must not block the next one: Reload starts again and ends with the same error.
    dlg.Reload();
    QVERIFY(dlg.IsReading());
    QTRY_VERIFY(!dlg.IsReading());
    QVERIFY2(dlg.ErrorText().contains(error), qPrintable(dlg.ErrorText()));
}

void TestUnitsDlg::readingNeverBlocksTheWindow() {
    // Another station holds the log file locked: a read waits for it.
    const QString path = m_dir.filePath("busy.sqlite");
    QVERIFY(QFile::copy(m_log, path));
    const QString connection = "busy";
    {
        // Only the handles end with this block. The named connection stays open, and with it the
        // transaction that holds the lock.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", connection);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery lock(db);
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
    }
    QElapsedTimer clock;
    clock.start();
    CUnitsDlg dlg(nullptr, path);
    // The constructor must return while the lock is still held; a read done inside it would wait
    // here.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(dlg.IsReading());
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QVERIFY2(VisibleLabels(&dlg).contains("读取中..."), qPrintable(VisibleLabels(&dlg).join('|')));
    QCOMPARE(dlg.RecordTable()->rowCount(), 0);
    QVERIFY(!Button(&dlg, "导出CSV...")->isEnabled());
    SaveScreenshot(&dlg, "units_reading");

    {
        // Fetches the same connection by its name to end the transaction. The block drops the
        // handle before removeDatabase, which must not be called while one is in use.
        QSqlDatabase db = QSqlDatabase::database(connection);
        QVERIFY(db.rollback());
        db.close();
    }
    QSqlDatabase::removeDatabase(connection);
    dlg.Reload(); // the first read may have given up on the lock
    QTRY_COMPARE(dlg.RecordTable()->rowCount(), 7);
    QVERIFY(!dlg.IsReading());
    QVERIFY(dlg.ErrorText().isEmpty());
    QVERIFY(!VisibleLabels(&dlg).contains("读取中..."));
    QVERIFY(Button(&dlg, "导出CSV...")->isEnabled());
}

QTEST_MAIN(TestUnitsDlg)
#include "tst_unitsdlg.moc"
