#include "pgcluster.h"
#include "samplerecords.h"
#include "unitlog.h"

#include <QTcpServer>
#include <QtTest>

#include <cmath>
#include <thread>

namespace {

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
    void csvCells_data();
    void csvCells();
    void printable_data();
    void printable();
    void errorsNameTheCause_data();
    void errorsNameTheCause();
    void todayCountsPerStation();
    void serverKeepsOneRecordPerAppend();
    void serverDownFallsBackAndCarriesOver();
    void passwordIsNeverKept();
    void twoStationsWriteAtOnce();
    void logWithoutAcousticColumnsGainsThem_data();
    void logWithoutAcousticColumnsGainsThem();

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
        for (int n = 0; n < 4; ++n) {
            sent << Sample("S1", n != 1, n);
            RecordFate fate = RECORD_LOST;
            QCOMPARE(log.Append(sent.last(), &fate), QString());
            QCOMPARE(fate, RECORD_STORED);
        }
    }
    CUnitLog reader(path);
    QList<UnitRecord> got;
    QString error;
    QVERIFY2(reader.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(Describe(got), Describe(sent));
    QVERIFY(IdsIncrease(got));
    QCOMPARE(SqliteValue(path, "SELECT group_concat(result) FROM units").toString(),
             QString("OK,NG,OK,OK"));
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
                            "at,message,verified,acoustic,acoustic_worst_db,acoustic_worst_hz\r\n"
                            "7,2024-05-01T08:30:02.123Z,\"Line 1, bench \"\"A\"\"\",/dev/ttyUSB0," +
                            QString("王工").toUtf8() + ",/line/speaker A.qel," +
                            QByteArray(64, 'a') +
                            ",\"1,2,3,4,5\",NG,Mode 2 verify,\"first\nsecond\",no,,,\r\n";
    QCOMPARE(csv, want);
    // A unit heard at the end of the line: its result and worst point; the margin's sign is a
    // number's, not a formula's.
    r.acoustic = "NG";
    r.acousticWorstDb = -2.304;
    r.acousticWorstHz = 4000;
    QVERIFY(CUnitLog::Csv({r}).endsWith(",no,NG,-2.30,4000\r\n"));
}

void TestUnitLog::csvCells_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("cell");
    QTest::newRow("plain") << "plain text" << QByteArray("plain text");
    QTest::newRow("empty") << "" << QByteArray("");
    QTest::newRow("formula") << "=1+2" << QByteArray("'=1+2");
    QTest::newRow("plus") << "+1" << QByteArray("'+1");
    QTest::newRow("minus") << "-1.5 dB" << QByteArray("'-1.5 dB");
    QTest::newRow("at") << "@SUM(A1)" << QByteArray("'@SUM(A1)");
    QTest::newRow("tab first") << "\tx" << QByteArray("'\tx");
    QTest::newRow("carriage return first") << "\rx" << QByteArray("\"'\rx\"");
    QTest::newRow("formula with quotes and comma")
        << "=HYPERLINK(\"http://x\",\"y\")" << QByteArray("\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\"");
    QTest::newRow("equals inside") << "a=b-c" << QByteArray("a=b-c");
    QTest::newRow("comma") << "a,b" << QByteArray("\"a,b\"");
    QTest::newRow("quotes") << "say \"hi\"" << QByteArray("\"say \"\"hi\"\"\"");
    QTest::newRow("line feed") << "first\nsecond" << QByteArray("\"first\nsecond\"");
    QTest::newRow("CR LF") << "first\r\nsecond" << QByteArray("\"first\r\nsecond\"");
    QTest::newRow("padded") << " padded " << QByteArray("\" padded \"");
    QTest::newRow("not Latin") << "王工" << QByteArray("王工");
}

void TestUnitLog::csvCells() {
    QFETCH(QString, text);
    QFETCH(QByteArray, cell);
    UnitRecord r = Sample("S1", false, 2);
    r.id = 3;
    r.operatorName = text;
    r.message = text;
    const QByteArray want = "\xEF\xBB\xBF"
                            "id,time_utc,station,port,operator,source,sha256,modes,result,failed_"
                            "at,message,verified,acoustic,acoustic_worst_db,acoustic_worst_hz\r\n"
                            "3,2024-05-01T08:30:02.123Z,S1,/dev/ttyUSB0," +
                            cell + ",/line/speaker A.qel," + QByteArray(64, 'a') +
                            ",\"1,2,3,4,5\",NG,Mode 2 verify," + cell + ",no,,,\r\n";
    QCOMPARE(CUnitLog::Csv({r}), want);
}

void TestUnitLog::printable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "Mode 2 verify, 王工" << "Mode 2 verify, 王工";
    QTest::newRow("line breaks") << "a\nb\r\nc" << "a\\nb\\r\\nc";
    QTest::newRow("tab") << "a\tb" << "a\\tb";
    QTest::newRow("escape sequence") << "\x1b[2J\x1b]0;title\x07" << "\\x1b[2J\\x1b]0;title\\x07";
    QTest::newRow("nul and DEL") << QString(QChar(0)) + "\x7f" << "\\x00\\x7f";
    QTest::newRow("C1 control") << QString(QChar(0x9b)) + "31m" << "\\u009b31m";
    QTest::newRow("right-to-left override") << QString(QChar(0x202e)) + "gpj.exe"
                                            << "\\u202egpj.exe";
    QTest::newRow("backslash kept") << "C:\\line\\a.qel" << "C:\\line\\a.qel";
}

void TestUnitLog::printable() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(CUnitLog::Printable(text), shown);
}

void TestUnitLog::errorsNameTheCause_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause"); // %1: the server's host:port
    QTest::addColumn<int>("fate");
    QTest::addColumn<bool>("readFails");
    QTest::newRow("file: foreign table")
        << "sqlite-foreign" << "its table 'units' has other columns than a unit log's (no id, uid, "
        << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("file: not a database")
        << "sqlite-text" << "the file is not an SQLite database" << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("file: a folder") << "sqlite-folder" << "it is a folder, not a file"
                                    << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("file: missing folder") << "sqlite-missing" << "does not exist"
                                          << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("file: locked")
        << "sqlite-locked" << "the database is locked by another program (gave up after 2 s)"
        << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("file and fallback unusable")
        << "sqlite-nowhere" << "the file is not an SQLite database; the record of this unit was "
                               "not saved (nor kept in %2: it is a folder, not a file)"
        << int(RECORD_LOST) << true;
    QTest::newRow("server: foreign table")
        << "pg-foreign" << "its table 'units' has other columns than a unit log's (no id, uid, "
        << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("server: refused")
        << "pg-refused" << "cannot connect to %1: Connection refused" << int(RECORD_IN_FALLBACK)
        << true;
    QTest::newRow("server: no such database")
        << "pg-nodb" << "cannot connect to %1: database \"nosuch\" does not exist"
        << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("server: mute") << "pg-mute" << "the server did not answer within 3 s"
                                  << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("server: table locked")
        << "pg-locked" << "the table 'units' is locked by another session (gave up after 2.5 s)"
        << int(RECORD_IN_FALLBACK) << true;
    QTest::newRow("server: slow statement")
        << "pg-slow" << "the server took longer than 3 s to answer" << int(RECORD_IN_FALLBACK)
        << true;
}

void TestUnitLog::errorsNameTheCause() {
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    QFETCH(int, fate);
    QFETCH(bool, readFails);
    const QString tag = QString(QTest::currentDataTag()).replace(QRegularExpression("\\W+"), "-");
    QString target = m_dir.filePath("cause-" + tag + ".sqlite");
    QString fallback = m_dir.filePath("kept-" + tag + ".sqlite");
    QString error;
    QTcpServer mute;
    const QString lockName = "locker-" + tag;
    QSqlDatabase locker;
    if (kind.startsWith("pg")) {
        QVERIFY2(m_pgUp, qPrintable(m_pgError));
        const QString db = "cause_" + kind.mid(3);
        target = m_pg.Url(db);
        if (kind != "pg-nodb")
            QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE " + db, &error), qPrintable(error));
        if (kind == "pg-foreign") {
            QVERIFY2(m_pg.Sql(db, "CREATE TABLE units (a INTEGER, station TEXT)", &error),
                     qPrintable(error));
        } else if (kind == "pg-refused") {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            target = QString("postgresql://qel@127.0.0.1:%1/%2").arg(closed.serverPort()).arg(db);
        } else if (kind == "pg-nodb") {
            target = m_pg.Url("nosuch");
        } else if (kind == "pg-mute") {
            QVERIFY(mute.listen(QHostAddress::LocalHost));
            target = QString("postgresql://qel@127.0.0.1:%1/%2").arg(mute.serverPort()).arg(db);
        } else if (kind == "pg-slow") {
            CUnitLog creator(target); // the table as the log makes it, then a slow trigger
            creator.SetFallbackPath(fallback);
            QList<UnitRecord> none;
            QVERIFY2(creator.Records(QDateTime(), &none, &error), qPrintable(error));
            QVERIFY2(m_pg.Sql(db,
                              "CREATE FUNCTION slow() RETURNS trigger LANGUAGE plpgsql AS $$ "
                              "BEGIN PERFORM pg_sleep(10); RETURN NEW; END $$; "
                              "CREATE TRIGGER slow BEFORE INSERT ON units FOR EACH ROW "
                              "EXECUTE FUNCTION slow()",
                              &error),
                     qPrintable(error));
        } else if (kind == "pg-locked") {
            CUnitLog creator(target);
            creator.SetFallbackPath(fallback);
            QList<UnitRecord> none;
            QVERIFY2(creator.Records(QDateTime(), &none, &error), qPrintable(error));
            locker = QSqlDatabase::addDatabase("QPSQL", lockName);
            locker.setHostName("127.0.0.1");
            locker.setPort(m_pg.Port());
            locker.setUserName("qel");
            locker.setDatabaseName(db);
            QVERIFY(locker.open());
            QVERIFY(locker.transaction());
            QVERIFY(QSqlQuery(locker).exec("LOCK TABLE units IN ACCESS EXCLUSIVE MODE"));
        }
    } else if (kind == "sqlite-foreign") {
        SqliteValue(target, "CREATE TABLE units (a, station)");
        QCOMPARE(SqliteValue(target, "SELECT count(*) FROM pragma_table_info('units')").toInt(),
                 2);
    } else if (kind == "sqlite-text" || kind == "sqlite-nowhere") {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("operator notes, not a database\n");
        if (kind == "sqlite-nowhere")
            QVERIFY(QDir().mkpath(fallback));
    } else if (kind == "sqlite-folder") {
        QVERIFY(QDir().mkpath(target));
    } else if (kind == "sqlite-missing") {
        target = m_dir.filePath("no/such/folder/units.sqlite");
    } else if (kind == "sqlite-locked") {
        {
            CUnitLog creator(target);
            QCOMPARE(creator.Append(Sample("S0", true)), QString());
        }
        locker = QSqlDatabase::addDatabase("QSQLITE", lockName);
        locker.setDatabaseName(target);
        QVERIFY(locker.open());
        QVERIFY(QSqlQuery(locker).exec("BEGIN EXCLUSIVE"));
    }

    CUnitLog log(target);
    log.SetFallbackPath(fallback);
    const QString hostPort = QString("127.0.0.1:%1").arg(QUrl(target).port());
    const QString want = QString(cause).replace("%1", hostPort).replace("%2", fallback);
    RecordFate got = RECORD_STORED;
    const QString message = log.Append(Sample("S1", true), &got);
    QList<UnitRecord> records;
    const bool read = log.Records(QDateTime(), &records, &error);
    if (locker.isValid()) {
        locker.rollback();
        locker.close();
    }
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(lockName);

    QVERIFY2(message.contains(want), qPrintable(message));
    QCOMPARE(int(got), fate);
    QVERIFY2(message.startsWith("unit log: " + log.Target() + ": "), qPrintable(message));
    QCOMPARE(message.count(log.Target()), 1);
    QCOMPARE(message.contains("was kept in " + fallback), fate == RECORD_IN_FALLBACK);
    for (const char* noise : {"Parameter count mismatch", "unknown database error",
                              "Unable to execute statement", "QPSQL", "\n"})
        QVERIFY2(!message.contains(noise), qPrintable(message));
    QCOMPARE(!read, readFails);
    if (readFails) {
        QVERIFY2(error.startsWith(log.Target() + ": "), qPrintable(error));
        QCOMPARE(error.count(log.Target()), 1);
    }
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
        for (int n = 0; n < 4; ++n) {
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
                      "<> 'OK,OK,NG,OK' OR (SELECT data_type FROM information_schema.columns WHERE "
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

// A log written before units were heard: its table gains the acoustic columns when a station
// opens it, its records read as not heard, and new records keep their acoustic results.
void TestUnitLog::logWithoutAcousticColumnsGainsThem_data() {
    QTest::addColumn<bool>("server");
    QTest::newRow("file") << false;
    QTest::newRow("server") << true;
}

void TestUnitLog::logWithoutAcousticColumnsGainsThem() {
    QFETCH(bool, server);
    const char* columns =
        "uid TEXT NOT NULL UNIQUE, time_utc TEXT NOT NULL, station TEXT NOT NULL, port TEXT NOT "
        "NULL, operator TEXT NOT NULL, source TEXT NOT NULL, sha256 TEXT NOT NULL, modes TEXT NOT "
        "NULL, result TEXT NOT NULL CHECK (result IN ('OK', 'NG')), failed_at TEXT NOT NULL, "
        "message TEXT NOT NULL, ";
    const char* row = "('u-old', '2024-04-30T10:00:00.000Z', 'S0', '/dev/ttyUSB1', '', '窗口', "
                      "'', '1', 'OK', '', '', ";
    QString target;
    QString error;
    if (server) {
        QVERIFY2(m_pgUp, qPrintable(m_pgError));
        QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE before", &error), qPrintable(error));
        QVERIFY2(m_pg.Sql("before",
                          QString("CREATE TABLE units (id BIGSERIAL PRIMARY KEY, %1verified "
                                  "BOOLEAN NOT NULL); INSERT INTO units (uid, time_utc, station, "
                                  "port, operator, source, sha256, modes, result, failed_at, "
                                  "message, verified) VALUES %2false)")
                              .arg(columns, row),
                          &error),
                 qPrintable(error));
        target = m_pg.Url("before");
    } else {
        target = m_dir.filePath("before.sqlite");
        const QString name = "before";
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
            db.setDatabaseName(target);
            QVERIFY(db.open());
            QSqlQuery q(db);
            QVERIFY(q.exec(QString("CREATE TABLE units (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                   "%1verified INTEGER NOT NULL, pending_for TEXT NOT NULL "
                                   "DEFAULT '', carried INTEGER NOT NULL DEFAULT 0)")
                               .arg(columns)));
            QVERIFY(q.exec(QString("INSERT INTO units (uid, time_utc, station, port, operator, "
                                   "source, sha256, modes, result, failed_at, message, verified) "
                                   "VALUES %1 0)")
                               .arg(row)));
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
    const UnitRecord heard = Sample("S1", false, 3);
    {
        CUnitLog log(target);
        log.SetFallbackPath(m_dir.filePath("before-fallback.sqlite"));
        RecordFate fate = RECORD_LOST;
        QCOMPARE(log.Append(heard, &fate), QString());
        QCOMPARE(fate, RECORD_STORED);
    }
    CUnitLog reader(target);
    QList<UnitRecord> got;
    QVERIFY2(reader.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(got.size(), 2);
    QCOMPARE(got[0].station, QString("S0"));
    QVERIFY(got[0].ok);
    QCOMPARE(got[0].acoustic, QString());
    QVERIFY(std::isnan(got[0].acousticWorstDb) && std::isnan(got[0].acousticWorstHz));
    QCOMPARE(got[0].acousticCurve, QString());
    QCOMPARE(Describe(got[1]), Describe(heard));
}

QTEST_GUILESS_MAIN(TestUnitLog)
#include "tst_unitlog.moc"
