/*
 * Tests the unit log's worker from the caller's side: calls return at once with a ticket, and the
 * answers come later as signals through the event loop. The tests cover the order of answers, the
 * writes still queued at destruction, and targets that are locked or silent, for writing and for
 * reading. Trouble is made from outside the worker, by a second database connection that holds a
 * lock or by a proxy that accepts and says nothing. The tests share one temporary folder and one
 * PostgreSQL cluster, so each uses file, database and connection names of its own.
 */
#include "pgcluster.h"
#include "samplerecords.h"
#include "unitlogworker.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

namespace {

// A TCP front for the server: while mute it accepts connections and never answers; otherwise
// it passes each new connection through to the server.
class CMuteProxy : public QTcpServer {
public:
    explicit CMuteProxy(quint16 serverPort) : m_serverPort(serverPort) {
        // The sockets are handled in this object's event loop, so the proxy answers only while the
        // test runs that loop.
        connect(this, &QTcpServer::newConnection, this, &CMuteProxy::Accept);
    }
    bool mute = true;

private:
    void Accept() {
        while (QTcpSocket* in = nextPendingConnection()) {
            in->setParent(this);
            // The choice is made once for each connection: one accepted while mute stays silent
            // after mute is cleared. Only a new connection reaches the server, which CUnitLog
            // makes because it closes a connection that failed to open.
            if (mute)
                continue; // read nothing, answer nothing
            auto* out = new QTcpSocket(this);
            connect(in, &QTcpSocket::readyRead, out, [in, out] { out->write(in->readAll()); });
            connect(out, &QTcpSocket::readyRead, in, [in, out] { in->write(out->readAll()); });
            // Takes along what the client sent before the server side was connected. If readyRead
            // has already passed it on, readAll returns nothing and nothing is sent twice.
            connect(out, &QTcpSocket::connected, out, [in, out] { out->write(in->readAll()); });
            // An end that closes takes the other with it, so neither the client nor the server is
            // left with a half-dead session.
            connect(in, &QTcpSocket::disconnected, out, &QTcpSocket::disconnectFromHost);
            connect(out, &QTcpSocket::disconnected, in, &QTcpSocket::disconnectFromHost);
            out->connectToHost(QHostAddress::LocalHost, m_serverPort);
        }
    }
    quint16 m_serverPort;
};

// What RecordDone reported for one ticket. QHash's operator[] makes a default Answer for an
// unknown ticket; its fate of -1 then differs from the 0 that a stored record reports.
struct Answer {
    quint64 ticket = 0;
    int fate = -1;
    QString message;
};

} // namespace

class TestUnitLogWorker : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void answersInOrderWithTickets();
    void destructorFinishesQueuedWrites();
    void blockedTargetNeverBlocksCaller_data();
    void blockedTargetNeverBlocksCaller();
    void readPastItsBoundReturnsError_data();
    void readPastItsBoundReturnsError();

private:
    QTemporaryDir m_dir;
    CPgCluster m_pg;
    // Whether the cluster started, with the reason in m_pgError if it did not. The rows that need
    // a server check it themselves.
    bool m_pgUp = false;
    QString m_pgError;
};

void TestUnitLogWorker::initTestCase() {
    QVERIFY(m_dir.isValid());
    QVERIFY2(QSqlDatabase::isDriverAvailable("QPSQL"), "libqt6sql6-psql is not installed");
    // The result is kept rather than verified here: a failure in initTestCase would skip every
    // test, including those that need only SQLite.
    m_pgUp = m_pg.Create(&m_pgError);
}

// Two writes and a read are queued without running the event loop, then the loop is run and the
// collected signals are compared as one list, which fixes their order across both kinds of answer.
void TestUnitLogWorker::answersInOrderWithTickets() {
    CUnitLogWorker log(m_dir.filePath("order.sqlite"), m_dir.filePath("order-fallback.sqlite"));
    QCOMPARE(log.Target(), m_dir.filePath("order.sqlite"));
    QCOMPARE(log.TargetError(), QString());
    QStringList events;
    QList<int> pendingSeen;
    QList<UnitRecord> read;
    connect(&log, &CUnitLogWorker::RecordDone, this,
            [&](quint64 ticket, int fate, const QString& message) {
                events << QString("done %1 %2 %3").arg(ticket).arg(fate).arg(message);
            });
    connect(&log, &CUnitLogWorker::RecordsRead, this,
            [&](quint64 ticket, const QList<UnitRecord>& records, const QString& error) {
                events << QString("read %1 %2").arg(ticket).arg(error);
                read = records;
            });
    connect(&log, &CUnitLogWorker::PendingChanged, this, [&](int n) { pendingSeen << n; });

    QCOMPARE(log.Append(Sample("S1", true, 0)), quint64(1));
    QCOMPARE(log.Append(Sample("S1", false, 1)), quint64(2));
    QCOMPARE(log.ReadRecords(QDateTime()), quint64(3));
    QCOMPARE(log.Pending(), 3);
    QVERIFY(events.isEmpty()); // answered through the event loop only
    // Waiting for the worker to finish must not deliver its answers. The events are still empty
    // afterwards, and QTRY_COMPARE below runs the loop that brings them.
    QVERIFY(log.WaitIdle(10000));
    QVERIFY(events.isEmpty());
    QTRY_COMPARE(log.Pending(), 0);
    // Fate 0 is a stored record. The message and the error are empty on success, which leaves the
    // trailing space in each text.
    QCOMPARE(events, QStringList({"done 1 0 ", "done 2 0 ", "read 3 "}));
    // The count rises with each of the three calls and falls with each answer: 1, 2, 3, then 2, 1,
    // 0.
    QCOMPARE(pendingSeen, QList<int>({1, 2, 3, 2, 1, 0}));
    QCOMPARE(Describe(read), Describe({Sample("S1", true, 0), Sample("S1", false, 1)}));
}

void TestUnitLogWorker::destructorFinishesQueuedWrites() {
    const QString path = m_dir.filePath("closing.sqlite");
    QList<UnitRecord> sent;
    {
        // The worker lives only in this block and goes away right after the last Append, with no
        // event loop run and no answer awaited. Whatever is still queued must be written by its
        // destructor.
        CUnitLogWorker log(path, m_dir.filePath("closing-fallback.sqlite"));
        for (int n = 0; n < 20; ++n) {
            sent << Sample("S1", n % 3 != 0, n);
            log.Append(sent.last());
        }
    }
    // A separate connection, opened after the worker is gone, sees only what really reached the
    // file.
    CUnitLog reader(path);
    QList<UnitRecord> got;
    QString error;
    // An invalid time becomes an empty text in CUnitLog::Records, and no time_utc sorts below
    // that, so all records are returned.
    QVERIFY2(reader.Records(QDateTime(), &got, &error), qPrintable(error));
    QCOMPARE(Describe(got), Describe(sent));
}

void TestUnitLogWorker::blockedTargetNeverBlocksCaller_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    // The causes are parts of the messages CUnitLog builds, matched with contains. For the locked
    // table, LockMs turns a bound of 3000 ms into 3000 - min(500, 500) = 2500 ms, so the lock
    // time-out comes before the statement time-out and the message names the lock instead of a
    // slow server.
    QTest::newRow("file locked") << "sqlite" << "the database is locked by another program";
    QTest::newRow("server table locked") << "pg-locked" << "locked by another session";
    // OpenServer rounds the time left to whole seconds: with 2950 ms left, (2950 + 500) / 1000
    // gives 3.
    QTest::newRow("server mute") << "pg-mute" << "the server did not answer within 3 s";
}

// While the target is locked or silent, units keep coming: every Append returns at once, the
// caller's event loop runs on, each record is answered within its bound and kept in the
// fallback file; the next record after the trouble brings them all over, each once.
void TestUnitLogWorker::blockedTargetNeverBlocksCaller() {
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    const QString tag = QString(QTest::currentDataTag()).replace(' ', '-');
    const QString fallback = m_dir.filePath("blocked-fallback-" + tag + ".sqlite");
    QString target = m_dir.filePath("blocked-" + tag + ".sqlite");
    QString error;
    std::unique_ptr<CMuteProxy> proxy;
    const QString lockName = "locker-" + tag;
    QSqlDatabase locker;
    if (kind.startsWith("pg")) {
        QVERIFY2(m_pgUp, qPrintable(m_pgError));
        // Drops "pg-", so "pg-locked" gives blocked_locked. A hyphen in the name would need
        // quoting in CREATE DATABASE.
        const QString db = "blocked_" + kind.mid(3);
        QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE " + db, &error), qPrintable(error));
        target = m_pg.Url(db);
        if (kind == "pg-mute") {
            proxy = std::make_unique<CMuteProxy>(m_pg.Port());
            QVERIFY(proxy->listen(QHostAddress::LocalHost));
            target = QString("postgresql://qel@127.0.0.1:%1/%2").arg(proxy->serverPort()).arg(db);
        }
        // The locker goes straight to the server, not through the proxy. In the mute row it is set
        // up but never opened, which the isOpen test further down relies on.
        locker = QSqlDatabase::addDatabase("QPSQL", lockName);
        locker.setHostName("127.0.0.1");
        locker.setPort(m_pg.Port());
        locker.setUserName("qel");
        locker.setDatabaseName(db);
    } else {
        locker = QSqlDatabase::addDatabase("QSQLITE", lockName);
        locker.setDatabaseName(target);
    }

    std::unique_ptr<CUnitLogWorker> log = std::make_unique<CUnitLogWorker>(target, fallback);
    QCOMPARE(log->TimeBound(), kind == "sqlite" ? 2000 : 3000);
    QHash<quint64, qint64> askedAt;
    QHash<quint64, Answer> answers;
    QElapsedTimer clock;
    clock.start();
    QHash<quint64, qint64> answeredAt;
    connect(log.get(), &CUnitLogWorker::RecordDone, this,
            [&](quint64 ticket, int fate, const QString& message) {
                answeredAt[ticket] = clock.elapsed();
                answers[ticket] = {ticket, fate, message};
            });
    QList<UnitRecord> sent;
    QStringList answeredInCall;
    auto append = [&](int n) {
        sent << Sample("S1", n % 2 == 0, n);
        // Taken before the call, so that any time spent inside Append counts towards the record's
        // wait.
        const qint64 t = clock.elapsed();
        const quint64 ticket = log->Append(sent.last());
        askedAt[ticket] = t;
        // Nothing of the work was done in the call: its answer is still to come.
        if (answers.contains(ticket) || log->Pending() < 1)
            answeredInCall << QString::number(ticket);
        return ticket;
    };

    // The table exists (and a server connection is open) before the trouble starts.
    if (kind != "pg-mute") {
        const quint64 first = append(0);
        QTRY_VERIFY_WITH_TIMEOUT(answers.contains(first), 10000);
        QCOMPARE(answers[first].fate, int(RECORD_STORED));
        QVERIFY(locker.open());
        if (kind == "sqlite") {
            // An exclusive transaction keeps the worker's connection from writing until the
            // ROLLBACK below.
            QVERIFY(QSqlQuery(locker).exec("BEGIN EXCLUSIVE"));
        } else {
            // LOCK TABLE works only inside a transaction and holds until its end. ACCESS EXCLUSIVE
            // conflicts with every other lock mode, so even a SELECT waits.
            QVERIFY(locker.transaction());
            QVERIFY(QSqlQuery(locker).exec("LOCK TABLE units IN ACCESS EXCLUSIVE MODE"));
        }
    }

    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&] { ++ticks; });
    ticker.start(20);
    const qint64 troubleFrom = clock.elapsed();
    QList<quint64> blocked;
    // Three units 400 ms apart take about 1200 ms, less than the bound of 2000 or 3000 ms, so all
    // five are asked for while the first may still be waiting.
    for (int n = 1; n <= 3; ++n) {
        blocked << append(n);
        QTest::qWait(400); // the next unit comes while the log still waits
    }
    blocked << append(4); // and one right behind another
    blocked << append(5);
    const int bound = log->TimeBound();
    // Answers come in the order of the calls, so the last one implies the others.
    QTRY_VERIFY_WITH_TIMEOUT(answers.contains(blocked.last()), 4 * bound);
    // The timer fires every 20 ms, so 2400 ms of trouble could bring 120 ticks and at least 60 are
    // asked for. A caller blocked for most of the time would fall short.
    const qint64 troubleTime = clock.elapsed() - troubleFrom;
    // The caller's loop ran all along: most of its timer's ticks came.
    QVERIFY2(ticks >= troubleTime / 20 / 2,
             qPrintable(QString("%1 ticks in %2 ms").arg(ticks).arg(troubleTime)));
    for (quint64 ticket : blocked) {
        const Answer& a = answers[ticket];
        QVERIFY2(a.fate == RECORD_IN_FALLBACK, qPrintable(a.message));
        // A record whose time ran out before the target was tried names the cause too, because
        // CUnitLog::OutOfTime adds the last trouble in brackets.
        QVERIFY2(a.message.contains(cause) && a.message.contains("kept in " + fallback),
                 qPrintable(a.message));
        const qint64 waited = answeredAt[ticket] - askedAt[ticket];
        // The extra second leaves room for writing the fallback file and delivering the signal.
        QVERIFY2(waited <= bound + 1000,
                 qPrintable(QString("record %1 answered after %2 ms").arg(ticket).arg(waited)));
    }
    QCOMPARE(log->Pending(), 0);
    QCOMPARE(answeredInCall, QStringList());

    // The trouble ends; the next unit brings the kept records along, before its own.
    if (proxy)
        proxy->mute = false;
    if (locker.isOpen()) {
        if (kind == "sqlite")
            QVERIFY(QSqlQuery(locker).exec("ROLLBACK"));
        else
            QVERIFY(locker.rollback());
        locker.close();
    }
    const quint64 after = append(6);
    QTRY_VERIFY_WITH_TIMEOUT(answers.contains(after), 10000);
    QVERIFY2(answers[after].fate == RECORD_STORED, qPrintable(answers[after].message));
    QCOMPARE(answers[after].message, QString());

    QList<UnitRecord> got;
    // Success is an empty error, so the start value must be a text that no answer gives.
    QString readError = "not answered";
    connect(log.get(), &CUnitLogWorker::RecordsRead, this,
            [&](quint64, const QList<UnitRecord>& records, const QString& e) {
                got = records;
                readError = e;
            });
    log->ReadRecords(QDateTime());
    QTRY_VERIFY_WITH_TIMEOUT(readError != "not answered", 10000);
    QCOMPARE(readError, QString());
    // CarryOver commits the kept records before the new one is inserted, so reading by id gives
    // the order of sending. A record carried twice or lost would change the list.
    QCOMPARE(Describe(got), Describe(sent));
    QVERIFY(IdsIncrease(got));
    // The worker must be gone before its fallback file is inspected; the count then shows that
    // every kept row was marked as carried.
    log.reset();
    QCOMPARE(SqliteValue(fallback, "SELECT count(*) FROM units WHERE carried = 0").toInt(), 0);
    // Qt wants no QSqlDatabase object left on a connection when it is removed, so the handle is
    // emptied first.
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(lockName);
}

void TestUnitLogWorker::readPastItsBoundReturnsError_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("cause");
    QTest::newRow("file locked") << "sqlite" << "the database is locked by another program";
    QTest::newRow("server table locked") << "pg" << "locked by another session";
}

// A read has no fallback: when the target stays locked past the bound, the answer must be an empty
// list with the cause, and it must come once and in time.
void TestUnitLogWorker::readPastItsBoundReturnsError() {
    QFETCH(QString, kind);
    QFETCH(QString, cause);
    const QString lockName = "read-locker-" + kind;
    QString target = m_dir.filePath("read-locked.sqlite");
    QString error;
    QSqlDatabase locker;
    if (kind == "pg") {
        QVERIFY2(m_pgUp, qPrintable(m_pgError));
        QVERIFY2(m_pg.Sql("postgres", "CREATE DATABASE read_locked", &error), qPrintable(error));
        target = m_pg.Url("read_locked");
        locker = QSqlDatabase::addDatabase("QPSQL", lockName);
        locker.setHostName("127.0.0.1");
        locker.setPort(m_pg.Port());
        locker.setUserName("qel");
        locker.setDatabaseName("read_locked");
    } else {
        locker = QSqlDatabase::addDatabase("QSQLITE", lockName);
        locker.setDatabaseName(target);
    }
    {
        // Makes the table, which LOCK TABLE needs, and closes its own connection at the end of the
        // block so that it cannot get in the locker's way. The empty answer proves the record
        // reached the target, since a record kept in the fallback returns a message.
        CUnitLog creator(target);
        creator.SetFallbackPath(m_dir.filePath("read-fallback.sqlite"));
        QCOMPARE(creator.Append(Sample("S1", true)), QString());
    }
    QVERIFY(locker.open());
    if (kind == "pg") {
        QVERIFY(locker.transaction());
        QVERIFY(QSqlQuery(locker).exec("LOCK TABLE units IN ACCESS EXCLUSIVE MODE"));
    } else {
        QVERIFY(QSqlQuery(locker).exec("BEGIN EXCLUSIVE"));
    }

    // Created only once the lock is held, so the worker has no earlier open connection to rely on.
    CUnitLogWorker log(target, m_dir.filePath("read-fallback.sqlite"));
    QString readError;
    int answered = 0;
    QElapsedTimer clock;
    connect(&log, &CUnitLogWorker::RecordsRead, this,
            [&](quint64, const QList<UnitRecord>& records, const QString& e) {
                // A failing QVERIFY returns from this lambda only; answered then stays 0 and the
                // wait below fails as well.
                QVERIFY(records.isEmpty());
                readError = e;
                ++answered;
            });
    clock.start();
    log.ReadRecords(QDateTime());
    // The wait is longer than the bound so that a late answer is still received and the next check
    // can report its actual time.
    QTRY_COMPARE_WITH_TIMEOUT(answered, 1, 3 * log.TimeBound());
    QVERIFY2(clock.elapsed() <= log.TimeBound() + 1000, qPrintable(QString::number(clock.elapsed())));
    // CUnitLog::Records puts the target's display name and ": " before the cause.
    QVERIFY2(readError.startsWith(log.Target() + ": ") && readError.contains(cause),
             qPrintable(readError));
    if (kind == "pg")
        QVERIFY(locker.rollback());
    else
        QVERIFY(QSqlQuery(locker).exec("ROLLBACK"));
    locker.close();
    locker = QSqlDatabase();
    QSqlDatabase::removeDatabase(lockName);
}

// No display is needed, but the QCoreApplication this creates is: timers, sockets and queued
// signals depend on its event loop.
QTEST_GUILESS_MAIN(TestUnitLogWorker)
#include "tst_unitlogworker.moc"
