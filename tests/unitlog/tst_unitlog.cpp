#include "pgcluster.h"
#include "unitlog.h"

#include <QtTest>

#include <thread>

namespace {

UnitRecord Sample(const QString& station, bool ok, int n = 0) {
    UnitRecord r;
    r.station = station;
    r.port = "/dev/ttyUSB0";
    r.operatorName = "王工";
    r.source = n % 2 ? QString("窗口") : QString("/line/speaker A.qel");
    r.sha256 = n % 2 ? QString() : QString(64, 'a');
    r.modes = "1,2,3,4,5";
    r.ok = ok;
    r.failedAt = ok ? QString() : QString("Mode 2 verify");
    r.message = ok ? QString() : QString("Mode 2: High gain -1.5 dB sent, -4.5 dB stored");
    r.verified = n % 3 == 0;
    r.timeUtc = QDateTime(QDate(2024, 5, 1), QTime(8, 30, n % 60, 123), Qt::UTC);
    return r;
}

// Every field but the id, for comparisons with readable differences.
QString Describe(const UnitRecord& r) {
    return QStringList{r.timeUtc.toString(Qt::ISODateWithMs),
                       r.station,
                       r.port,
                       r.operatorName,
                       r.source,
                       r.sha256,
                       r.modes,
                       r.ok ? "OK" : "NG",
                       r.failedAt,
                       r.message,
                       r.verified ? "verified" : "-"}
        .join('|');
}

QStringList Describe(const QList<UnitRecord>& rs) {
    QStringList out;
    for (const UnitRecord& r : rs)
        out << Describe(r);
    return out;
}

bool IdsIncrease(const QList<UnitRecord>& rs) {
    for (int i = 1; i < rs.size(); ++i)
        if (rs[i].id <= rs[i - 1].id)
            return false;
    return true;
}

// One value from a query on an SQLite file.
QVariant SqliteValue(const QString& path, const QString& sql) {
    QVariant v;
    const QString name = "probe-" + QUuid::createUuid().toString();
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                v = q.value(0);
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return v;
}

QByteArray FileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestUnitLog : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void sqliteKeepsOneRecordPerAppend();
    void unusableSqliteTargetFallsBack_data();
    void unusableSqliteTargetFallsBack();
    void targetUrls_data();
    void targetUrls();
    void csvQuotesForSpreadsheets();
    void todayCountsPerStation();
    void serverKeepsOneRecordPerAppend();
    void serverDownFallsBackAndCarriesOver();
    void passwordIsNeverKept();
    void twoStationsWriteAtOnce();

private:
    QTemporaryDir m_dir;
    CPgCluster m_pg;
    bool m_pgUp = false;
    QString m_pgError;
};

void TestUnitLog::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY(QSqlDatabase::isDriverAvailable("QSQLITE"));
    QVERIFY2(QSqlDatabase::isDriverAvailable("QPSQL"), "libqt6sql6-psql is not installed");
    // No silent skip: without a cluster every server test fails with the reason.
    m_pgUp = m_pg.Create(&m_pgError);
}

void TestUnitLog::sqliteKeepsOneRecordPerAppend() {
    const QString path = m_dir.filePath("station.sqlite");
    QList<UnitRecord> sent;
    {
        CUnitLog log(path);
        QCOMPARE(log.Target(), path);
        for (int n = 0; n < 3; ++n) {
            sent << Sample("S1", n != 1, n);
            QCOMPARE(log.Append(sent.last()), QString());
        }
    }
    CUnitLog reader(path);
    QList<UnitRecord> got;
    QString error;
    QVERIFY2(reader.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(Describe(got), Describe(sent));
    QVERIFY(IdsIncrease(got));
    QCOMPARE(SqliteValue(path, "SELECT group_concat(result) FROM units").toString(),
             QString("OK,NG,OK"));
    QCOMPARE(SqliteValue(path, "SELECT typeof(id) FROM units").toString(), QString("integer"));
    // since: only what happened at or after it.
    QVERIFY(reader.Records(sent[1].timeUtc, &got, &error));
    QCOMPARE(Describe(got), Describe(sent.mid(1)));
}

void TestUnitLog::unusableSqliteTargetFallsBack_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("not a database") << "text";
    QTest::newRow("a folder") << "folder";
}

void TestUnitLog::unusableSqliteTargetFallsBack() {
    QFETCH(QString, kind);
    QString target = m_dir.filePath("no/such/folder/units.sqlite");
    if (kind == "text") {
        target = m_dir.filePath("notes.sqlite");
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("operator notes, not a database\n");
    } else if (kind == "folder") {
        target = m_dir.filePath("folder.sqlite");
        QVERIFY(QDir().mkpath(target));
    }
    const QByteArray before = FileBytes(target);
    const QString fallback = m_dir.filePath("fallback-" + kind + ".sqlite");
    CUnitLog log(target);
    log.SetFallbackPath(fallback);
    const QString message = log.Append(Sample("S2", true));
    QVERIFY2(message.contains(fallback) && message.contains(target), qPrintable(message));
    QCOMPARE(FileBytes(target), before); // untouched
    QCOMPARE(SqliteValue(fallback, "SELECT count(*) FROM units WHERE carried = 0 AND "
                                   "pending_for = '" +
                                       target + "'")
                 .toInt(),
             1);
    QList<UnitRecord> got;
    QString error;
    QVERIFY(!log.Records(QDateTime(), &got, &error));
    QVERIFY(error.startsWith(target));
}

void TestUnitLog::targetUrls_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("display");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<bool>("warned");
    QTest::newRow("full") << "postgresql://qa@db.line:5433/units"
                          << "postgresql://qa@db.line:5433/units" << true << false;
    QTest::newRow("short scheme, no user, no port")
        << "postgres://db.line/units"
        << "postgresql://db.line/units" << true << false;
    QTest::newRow("password dropped") << "postgresql://qa:hunter2@db.line/units"
                                      << "postgresql://qa@db.line/units" << true << true;
    QTest::newRow("no database") << "postgresql://qa@db.line"
                                 << "postgresql://?" << false << false;
    QTest::newRow("options") << "postgresql://qa@db.line/units?sslmode=disable"
                             << "postgresql://?" << false << false;
    QTest::newRow("no host, password") << "postgresql://qa:hunter2@/units"
                                       << "postgresql://?" << false << true;
}

void TestUnitLog::targetUrls() {
    QFETCH(QString, target);
    QFETCH(QString, display);
    QFETCH(bool, usable);
    QFETCH(bool, warned);
    CUnitLog log(target);
    QVERIFY(log.IsServer());
    QCOMPARE(log.Target(), display);
    QCOMPARE(log.TargetError().isEmpty(), usable);
    QCOMPARE(!log.Warning().isEmpty(), warned);
    for (const QString& text : {log.Target(), log.TargetError(), log.Warning()})
        QVERIFY(!text.contains("hunter2"));
}

void TestUnitLog::csvQuotesForSpreadsheets() {
    UnitRecord r = Sample("Line 1, bench \"A\"", false, 2);
    r.id = 7;
    r.message = "first\nsecond";
    const QByteArray csv = CUnitLog::Csv({r});
    const QByteArray want = "\xEF\xBB\xBF"
                            "id,time_utc,station,port,operator,source,sha256,modes,result,failed_"
                            "at,message,verified\r\n"
                            "7,2024-05-01T08:30:02.123Z,\"Line 1, bench \"\"A\"\"\",/dev/ttyUSB0," +
                            QString("王工").toUtf8() + ",/line/speaker A.qel," +
                            QByteArray(64, 'a') +
                            ",\"1,2,3,4,5\",NG,Mode 2 verify,\"first\nsecond\",no\r\n";
    QCOMPARE(csv, want);
}

void TestUnitLog::todayCountsPerStation() {
    const QString path = m_dir.filePath("today.sqlite");
    CUnitLog log(path);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime yesterday = QDateTime(QDate::currentDate().addDays(-1), QTime(12, 0));
    struct {
        const char* station;
        bool ok;
        QDateTime when;
    } rows[] = {{"B", true, now}, {"A", false, now}, {"A", true, yesterday},
                {"A", true, now}, {"B", true, now},  {"B", false, now}};
    for (const auto& row : rows) {
        UnitRecord r = Sample(row.station, row.ok);
        r.timeUtc = row.when;
        QCOMPARE(log.Append(r), QString());
    }
    QList<UnitRecord> today;
    QList<StationTotals> totals;
    QString error;
    QVERIFY2(log.Today(&today, &totals, &error), qPrintable(error));
    QCOMPARE(today.size(), 5);
    QCOMPARE(totals.size(), 2);
    QCOMPARE(totals[0].station, QString("A"));
    QCOMPARE(totals[0].ok, 1);
    QCOMPARE(totals[0].ng, 1);
    QCOMPARE(totals[1].station, QString("B"));
    QCOMPARE(totals[1].ok, 2);
    QCOMPARE(totals[1].ng, 1);
}

void TestUnitLog::serverKeepsOneRecordPerAppend() {
    QVERIFY2(m_pgUp, qPrintable(m_pgError));
    QString error;
    QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE single", &error), qPrintable(error));
    QList<UnitRecord> sent;
    {
        CUnitLog log(m_pg.Url("single"));
        log.SetFallbackPath(m_dir.filePath("single-fallback.sqlite"));
        for (int n = 0; n < 3; ++n) {
            sent << Sample("S1", n != 2, n);
            QCOMPARE(log.Append(sent.last()), QString());
        }
    }
    QVERIFY(!QFileInfo::exists(m_dir.filePath("single-fallback.sqlite")));
    CUnitLog reader(m_pg.Url("single"));
    QList<UnitRecord> got;
    QVERIFY2(reader.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(Describe(got), Describe(sent));
    QVERIFY(IdsIncrease(got));
    // The table as a spreadsheet or report tool sees it.
    QVERIFY2(m_pg.Sql("single",
                      "DO $$ BEGIN IF (SELECT string_agg(result, ',' ORDER BY id) FROM units) "
                      "<> 'OK,OK,NG' OR (SELECT data_type FROM information_schema.columns WHERE "
                      "table_name = 'units' AND column_name = 'id') <> 'bigint' THEN RAISE "
                      "EXCEPTION 'unexpected table'; END IF; END $$",
                      &error),
             qPrintable(error));
}

void TestUnitLog::serverDownFallsBackAndCarriesOver() {
    QVERIFY2(m_pgUp, qPrintable(m_pgError));
    QString error;
    QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE carry", &error), qPrintable(error));
    const QString fallback = m_dir.filePath("carry-fallback.sqlite");
    const QString url = m_pg.Url("carry");
    CUnitLog log(url);
    log.SetFallbackPath(fallback);
    QCOMPARE(log.Append(Sample("S1", true, 0)), QString());

    QVERIFY2(m_pg.Stop(&error), qPrintable(error));
    const QString message = log.Append(Sample("S1", false, 1));
    QVERIFY2(message.contains(fallback), qPrintable(message));
    CUnitLog other(url); // a fresh connection fails the same way
    other.SetFallbackPath(fallback);
    QVERIFY(!other.Append(Sample("S1", true, 2)).isEmpty());
    QCOMPARE(SqliteValue(fallback, "SELECT count(*) FROM units WHERE pending_for = '" + url +
                                       "' AND carried = 0")
                 .toInt(),
             2);
    QVERIFY2(m_pg.Start(&error), qPrintable(error));

    // The next unit finds the server again: the kept records go first, in their order.
    QCOMPARE(log.Append(Sample("S1", true, 3)), QString());
    QList<UnitRecord> got;
    QVERIFY2(log.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(Describe(got), Describe({Sample("S1", true, 0), Sample("S1", false, 1),
                                      Sample("S1", true, 2), Sample("S1", true, 3)}));
    QVERIFY(IdsIncrease(got));
    QCOMPARE(SqliteValue(fallback, "SELECT count(*) FROM units WHERE carried = 0").toInt(), 0);

    // Marks lost after the server took the rows (a crash in between): offered again, not doubled.
    QVERIFY(SqliteValue(fallback, "UPDATE units SET carried = 0 RETURNING id").isValid());
    CUnitLog again(url);
    again.SetFallbackPath(fallback);
    QVERIFY2(again.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(got.size(), 4);
}

void TestUnitLog::passwordIsNeverKept() {
    QVERIFY2(m_pgUp, qPrintable(m_pgError));
    QString error;
    QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE secret", &error), qPrintable(error));
    const QString fallback = m_dir.filePath("secret-fallback.sqlite");
    const QString url = QString("postgresql://qel:hunter2@127.0.0.1:%1/secret").arg(m_pg.Port());
    CUnitLog log(url);
    log.SetFallbackPath(fallback);
    QVERIFY(!log.Warning().isEmpty());
    QCOMPARE(log.Append(Sample("S1", true)), QString()); // trust: no password needed
    QVERIFY2(m_pg.Stop(&error), qPrintable(error));
    const QString message = log.Append(Sample("S1", true));
    QVERIFY2(m_pg.Start(&error), qPrintable(error));
    QVERIFY(!message.isEmpty());
    QVERIFY(!message.contains("hunter2"));
    QVERIFY(!FileBytes(fallback).isEmpty());
    QVERIFY(!FileBytes(fallback).contains("hunter2"));
}

void TestUnitLog::twoStationsWriteAtOnce() {
    QVERIFY2(m_pgUp, qPrintable(m_pgError));
    QString error;
    QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE line", &error), qPrintable(error));
    const QString url = m_pg.Url("line");
    constexpr int kUnits = 25;
    QStringList messages[2];
    auto station = [&](int s) {
        // Both start on a database without the table: they also race to create it.
        CUnitLog log(url);
        log.SetFallbackPath(m_dir.filePath(QString("line-fallback-%1.sqlite").arg(s)));
        for (int n = 0; n < kUnits; ++n) {
            const QString m = log.Append(Sample(QString("S%1").arg(s), n % 4 != 0, n));
            if (!m.isEmpty())
                messages[s] << m;
        }
    };
    std::thread a(station, 0), b(station, 1);
    a.join();
    b.join();
    QCOMPARE(messages[0], QStringList());
    QCOMPARE(messages[1], QStringList());
    CUnitLog reader(url);
    QList<UnitRecord> got;
    QVERIFY2(reader.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(got.size(), 2 * kUnits);
    QVERIFY(IdsIncrease(got));
    for (int s = 0; s < 2; ++s) {
        QList<UnitRecord> mine;
        for (const UnitRecord& r : got)
            if (r.station == QString("S%1").arg(s))
                mine << r;
        QList<UnitRecord> want;
        for (int n = 0; n < kUnits; ++n)
            want << Sample(QString("S%1").arg(s), n % 4 != 0, n);
        QCOMPARE(Describe(mine), Describe(want));
    }
    const QList<StationTotals> totals = CUnitLog::Totals(got);
    QCOMPARE(totals.size(), 2);
    QCOMPARE(totals[0].ok + totals[0].ng, kUnits);
    QCOMPARE(totals[1].ng, (kUnits + 3) / 4);
}

QTEST_GUILESS_MAIN(TestUnitLog)
#include "tst_unitlog.moc"
