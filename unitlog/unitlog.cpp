#include "unitlog.h"

#include "text.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

std::atomic<int> g_connectionSerial{0};

QString NewConnectionName(const char* role) {
    return QString("qel-unitlog-%1-%2").arg(role).arg(++g_connectionSerial);
}

// The columns every record has, in the order Insert binds them.
const char kRecordColumns[] =
    "time_utc, station, port, operator, source, sha256, modes, result, failed_at, message, "
    "verified, acoustic, acoustic_worst_db, acoustic_worst_hz, acoustic_curve";
// The number of kRecordColumns: in a SELECT "id, <kRecordColumns>, x", x is at this index + 1.
constexpr int kRecordColumnCount = 15;

// The columns of a record, the same in both databases (after the dialect's own id column).
#define QEL_UNIT_RECORD_COLUMNS                                                                    \
    "uid TEXT NOT NULL UNIQUE, "                                                                   \
    "time_utc TEXT NOT NULL, "                                                                     \
    "station TEXT NOT NULL, "                                                                      \
    "port TEXT NOT NULL, "                                                                         \
    "operator TEXT NOT NULL, "                                                                     \
    "source TEXT NOT NULL, "                                                                       \
    "sha256 TEXT NOT NULL, "                                                                       \
    "modes TEXT NOT NULL, "                                                                        \
    "result TEXT NOT NULL CHECK (result IN ('OK', 'NG')), "                                        \
    "failed_at TEXT NOT NULL, "                                                                    \
    "message TEXT NOT NULL, "

// The acoustic test's columns, added to logs made before there was one. The numbers are NULL
// where no curve was measured.
struct AddedColumn {
    const char* name;
    const char* sqlite;
    const char* postgres;
};
const AddedColumn kAcousticColumns[] = {
    {"acoustic", "TEXT NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
    {"acoustic_worst_db", "REAL", "DOUBLE PRECISION"},
    {"acoustic_worst_hz", "REAL", "DOUBLE PRECISION"},
    {"acoustic_curve", "TEXT NOT NULL DEFAULT ''", "TEXT NOT NULL DEFAULT ''"},
};

// Local files keep, besides the record, which other log a record is still due to reach.
const char kCreateSqlite[] =
    "CREATE TABLE IF NOT EXISTS units ("
    "id INTEGER PRIMARY KEY AUTOINCREMENT, " QEL_UNIT_RECORD_COLUMNS "verified INTEGER NOT NULL, "
    "pending_for TEXT NOT NULL DEFAULT '', "
    "carried INTEGER NOT NULL DEFAULT 0)";

const char kCreatePostgres[] =
    "CREATE TABLE IF NOT EXISTS units ("
    "id BIGSERIAL PRIMARY KEY, " QEL_UNIT_RECORD_COLUMNS "verified BOOLEAN NOT NULL)";

#undef QEL_UNIT_RECORD_COLUMNS

// The columns a table "units" must have to be a unit log's; local files also keep what is
// pending for another log.
const QStringList& RequiredColumns(bool local) {
    static const QStringList server = {"id",        "uid",     "time_utc", "station", "port",
                                       "operator",  "source",  "sha256",   "modes",   "result",
                                       "failed_at", "message", "verified"};
    // The acoustic columns are added where missing (AddMissingColumns) rather than required.
    static const QStringList file = server + QStringList{"pending_for", "carried"};
    return local ? file : server;
}

// Fixed width, so that text order is time order: 2024-05-01T08:30:00.123Z.
QString IsoUtc(const QDateTime& t) {
    return t.toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzz") + "Z";
}

// "2 s", "0.5 s".
QString Seconds(int ms) {
    return QString::number(std::round(ms / 100.0) / 10.0) + " s";
}

bool IsPostgres(const QSqlDatabase& db) {
    return db.driverName() == "QPSQL";
}

// The driver's own words without Qt's generic suffixes and libpq's severity prefixes, on one
// line; otherwise when there are none.
QString DriverWords(const QSqlError& e, const QString& otherwise) {
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    static const QRegularExpression severity("^(ERROR|FATAL|PANIC):\\s*");
    text.remove(severity);
    text = text.simplified();
    return text.isEmpty() ? otherwise : text;
}

// The lock time-out of a server connection whose statements may take statementMs: a little
// shorter, so that waiting for a lock is told apart from a slow server.
int LockMs(int statementMs) {
    return std::max(1, statementMs - std::min(500, statementMs / 6));
}

} // namespace

// What went wrong with a database, in words, and of what kind.
struct UnitLogFailure {
    QString why;             // the cause, without the name of the database
    bool timedOut = false;   // a bound was reached: a lock, a busy file, a silent server
    bool connection = false; // the connection to a server failed or was lost
    bool notTried = false;   // the time was used up before the target was tried
};

namespace {

// failure from an error of db. boundMs: the time-out that was in force; otherwise: the words
// when the driver has none.
UnitLogFailure Failed(const QSqlDatabase& db, const QSqlError& e, int boundMs,
                      const QString& otherwise) {
    UnitLogFailure f;
    const QString code = e.nativeErrorCode();
    if (!IsPostgres(db)) {
        if (code == "5" || code == "6") {
            f.timedOut = true;
            f.why = QEL_EN_TEXT("UnitLog",
                                "the database is locked by another program (gave up after %1)")
                        .Text()
                        .arg(Seconds(boundMs));
        } else if (code == "26") {
            f.why = QEL_EN_TEXT("UnitLog", "the file is not an SQLite database");
        } else if (code == "11") {
            f.why = QEL_EN_TEXT("UnitLog", "the database file is damaged");
        } else if (code == "8") {
            f.why = QEL_EN_TEXT("UnitLog", "the database file cannot be written (read-only)");
        } else if (code == "13") {
            f.why = QEL_EN_TEXT("UnitLog", "the disk is full");
        } else {
            f.why = DriverWords(e, otherwise);
        }
        return f;
    }
    if (code == "55P03") {
        f.timedOut = true;
        f.why = QEL_EN_TEXT("UnitLog",
                            "the table 'units' is locked by another session (gave up after %1)")
                    .Text()
                    .arg(Seconds(LockMs(boundMs)));
    } else if (code == "57014") {
        f.timedOut = true;
        f.why = QEL_EN_TEXT("UnitLog", "the server took longer than %1 to answer")
                    .Text()
                    .arg(Seconds(boundMs));
    } else if (code.isEmpty() || code.startsWith("08") || code.startsWith("57P")) {
        // Errors the server did not send itself: the connection is gone.
        f.connection = true;
        f.why = QEL_EN_TEXT("UnitLog", "the connection to the server was lost: %1")
                    .Text()
                    .arg(DriverWords(e, otherwise));
    } else {
        f.why = DriverWords(e, otherwise);
    }
    return f;
}

bool Exec(QSqlQuery& q, const QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    if (q.exec())
        return true;
    if (failure)
        *failure = Failed(db, q.lastError(), boundMs,
                          QEL_EN_TEXT("UnitLog", "a statement failed without a reason"));
    return false;
}

bool ExecText(QSqlDatabase& db, const QString& sql, int boundMs, UnitLogFailure* failure) {
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (failure)
        *failure = Failed(db, q.lastError(), boundMs,
                          QEL_EN_TEXT("UnitLog", "a statement failed without a reason"));
    return false;
}

bool Begin(QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    if (db.transaction())
        return true;
    if (failure)
        *failure = Failed(db, db.lastError(), boundMs,
                          QEL_EN_TEXT("UnitLog", "a transaction could not be started"));
    return false;
}

bool Commit(QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    if (db.commit())
        return true;
    if (failure)
        *failure = Failed(db, db.lastError(), boundMs,
                          QEL_EN_TEXT("UnitLog", "a transaction could not be committed"));
    db.rollback();
    return false;
}

// The columns of the table "units" (lower case); false when they cannot be read.
bool TableColumns(QSqlDatabase& db, QStringList& have, int boundMs, UnitLogFailure* failure) {
    const bool local = !IsPostgres(db);
    QSqlQuery q(db);
    const bool ok = local ? q.exec("PRAGMA table_info(units)")
                          : q.exec("SELECT column_name FROM information_schema.columns WHERE "
                                   "table_schema = current_schema() AND table_name = 'units'");
    if (!ok) {
        if (failure)
            *failure = Failed(db, q.lastError(), boundMs,
                              QEL_EN_TEXT("UnitLog", "the table 'units' cannot be read"));
        return false;
    }
    have.clear();
    while (q.next())
        have << q.value(local ? 1 : 0).toString().toLower();
    return true;
}

// Checks that an existing table "units" is a unit log's.
bool CheckColumns(QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    QStringList have;
    if (!TableColumns(db, have, boundMs, failure))
        return false;
    QStringList missing;
    for (const QString& c : RequiredColumns(!IsPostgres(db)))
        if (!have.contains(c))
            missing << c;
    if (missing.isEmpty())
        return true;
    if (failure) {
        *failure = UnitLogFailure();
        const int named = 4;
        const QString list = missing.size() <= named
                                 ? missing.join(", ")
                                 : QString("%1 and %2 more")
                                       .arg(QStringList(missing.mid(0, named)).join(", "))
                                       .arg(missing.size() - named);
        failure->why =
            QEL_EN_TEXT("UnitLog", "its table 'units' has other columns than a unit log's (no %1)")
                .Text()
                .arg(list);
    }
    return false;
}

// Adds the acoustic test's columns to a log made without them. Only what is missing is altered,
// so that a station whose account may not alter the table still uses a log that has them.
bool AddMissingColumns(QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    QStringList have;
    if (!TableColumns(db, have, boundMs, failure))
        return false;
    const bool local = !IsPostgres(db);
    for (const AddedColumn& c : kAcousticColumns)
        if (!have.contains(c.name) &&
            !ExecText(db,
                      QString("ALTER TABLE units ADD COLUMN %1 %2")
                          .arg(c.name, local ? c.sqlite : c.postgres),
                      boundMs, failure))
            return false;
    return true;
}

bool EnsureTable(QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    if (!IsPostgres(db))
        return ExecText(db, kCreateSqlite, boundMs, failure) &&
               CheckColumns(db, boundMs, failure) && AddMissingColumns(db, boundMs, failure);
    // Stations starting together must not race on the catalogue: one creates, the others wait.
    if (!Begin(db, boundMs, failure))
        return false;
    if (ExecText(db, "SELECT pg_advisory_xact_lock(7431521)", boundMs, failure) &&
        ExecText(db, kCreatePostgres, boundMs, failure) && CheckColumns(db, boundMs, failure) &&
        AddMissingColumns(db, boundMs, failure) && Commit(db, boundMs, failure))
        return true;
    db.rollback();
    return false;
}

// Qt binds a null string as SQL NULL; the log's text columns hold empty texts instead.
QString Text(const QString& s) {
    return s.isNull() ? QString("") : s;
}

// A number column's value: NULL for NaN.
QVariant Number(double v) {
    return std::isfinite(v) ? QVariant(v) : QVariant(QMetaType::fromType<double>());
}

// Prepares q to insert records; a uid already present is skipped silently.
bool PrepareInsert(QSqlQuery& q, const QSqlDatabase& db, int boundMs, UnitLogFailure* failure) {
    const bool local = !IsPostgres(db);
    const QString sql =
        QString("INSERT INTO units (uid, %1%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "?, ?, ?%3) "
                "ON CONFLICT (uid) DO NOTHING")
            .arg(kRecordColumns, local ? ", pending_for" : "", local ? ", ?" : "");
    if (q.prepare(sql))
        return true;
    if (failure)
        *failure = Failed(db, q.lastError(), boundMs,
                          QEL_EN_TEXT("UnitLog", "the record could not be prepared"));
    return false;
}

// Inserts one record with q from PrepareInsert. pendingFor is stored only in local files.
bool Insert(QSqlQuery& q, const QSqlDatabase& db, const UnitRecord& r, const QString& uid,
            const QString& pendingFor, int boundMs, UnitLogFailure* failure) {
    const bool local = !IsPostgres(db);
    int i = 0;
    for (const QVariant& v :
         {QVariant(uid), QVariant(IsoUtc(r.timeUtc)), QVariant(Text(r.station)),
          QVariant(Text(r.port)), QVariant(Text(r.operatorName)), QVariant(Text(r.source)),
          QVariant(Text(r.sha256)), QVariant(Text(r.modes)), QVariant(QString(r.ok ? "OK" : "NG")),
          QVariant(Text(r.failedAt)), QVariant(Text(r.message)),
          local ? QVariant(r.verified ? 1 : 0) : QVariant(r.verified), QVariant(Text(r.acoustic)),
          Number(r.acousticWorstDb), Number(r.acousticWorstHz), QVariant(Text(r.acousticCurve))})
        q.bindValue(i++, v);
    if (local)
        q.bindValue(i++, Text(pendingFor));
    return Exec(q, db, boundMs, failure);
}

bool InsertRecord(QSqlDatabase& db, const UnitRecord& r, const QString& uid,
                  const QString& pendingFor, int boundMs, UnitLogFailure* failure) {
    QSqlQuery q(db);
    return PrepareInsert(q, db, boundMs, failure) &&
           Insert(q, db, r, uid, pendingFor, boundMs, failure);
}

// Reads the record columns of a SELECT "id, <kRecordColumns>".
UnitRecord RecordAt(const QSqlQuery& q) {
    UnitRecord r;
    r.id = q.value(0).toLongLong();
    r.timeUtc = QDateTime::fromString(q.value(1).toString(), Qt::ISODateWithMs);
    r.station = q.value(2).toString();
    r.port = q.value(3).toString();
    r.operatorName = q.value(4).toString();
    r.source = q.value(5).toString();
    r.sha256 = q.value(6).toString();
    r.modes = q.value(7).toString();
    r.ok = q.value(8).toString() == "OK";
    r.failedAt = q.value(9).toString();
    r.message = q.value(10).toString();
    r.verified = q.value(11).toBool();
    r.acoustic = q.value(12).toString();
    if (!q.value(13).isNull())
        r.acousticWorstDb = q.value(13).toDouble();
    if (!q.value(14).isNull())
        r.acousticWorstHz = q.value(14).toDouble();
    r.acousticCurve = q.value(15).toString();
    return r;
}

// Why SQLite could not open path, in words.
QString CannotOpen(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return QEL_EN_TEXT("UnitLog", "it is a folder, not a file");
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        return QEL_EN_TEXT("UnitLog", "the folder %1 does not exist")
            .Text()
            .arg(folder.absoluteFilePath());
    if (info.exists() ? !info.isWritable() : !folder.isWritable())
        return QEL_EN_TEXT("UnitLog", "no permission to write it");
    return QEL_EN_TEXT("UnitLog", "the file cannot be opened");
}

// Opens (once) the SQLite file path as connection, creating the table when missing, and gives
// every later wait for a lock busyMs at most.
bool OpenSqlite(const QString& connection, const QString& path, bool createFolder, int busyMs,
                UnitLogFailure* failure) {
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isValid()) {
        if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
            failure->why = QEL_EN_TEXT("UnitLog", "the SQLite driver of Qt SQL is not installed");
            return false;
        }
        db = QSqlDatabase::addDatabase("QSQLITE", connection);
        db.setDatabaseName(path);
        // Two stations sharing one file wait for each other, a bounded time.
        db.setConnectOptions(QString("QSQLITE_BUSY_TIMEOUT=%1").arg(CUnitLog::kSqliteBusyMs));
    }
    const bool fresh = !db.isOpen();
    if (fresh) {
        if (createFolder)
            QDir().mkpath(QFileInfo(path).absolutePath());
        if (!db.open()) {
            const QSqlError e = db.lastError();
            *failure = Failed(db, e, busyMs, QString());
            if (e.nativeErrorCode() == "14" || failure->why.isEmpty())
                failure->why = CannotOpen(path);
            db.close();
            return false;
        }
    }
    if (!ExecText(db, QString("PRAGMA busy_timeout = %1").arg(busyMs), busyMs, failure) ||
        (fresh && !EnsureTable(db, busyMs, failure))) {
        db.close();
        return false;
    }
    return true;
}

// A spreadsheet evaluates a cell starting with one of these.
bool LooksLikeFormula(const QString& s) {
    return !s.isEmpty() && QString("=+-@\t\r").contains(s.front());
}

QString CsvField(const QString& field) {
    const QString s = LooksLikeFormula(field) ? "'" + field : field;
    if (!s.contains(',') && !s.contains('"') && !s.contains('\n') && !s.contains('\r') &&
        s.trimmed() == s)
        return s;
    QString q = s;
    q.replace('"', "\"\"");
    return '"' + q + '"';
}

} // namespace

CUnitLog::CUnitLog(const QString& target)
    : m_fallbackPath(DefaultSqlitePath()), m_connection(NewConnectionName("target")),
      m_fallbackConnection(NewConnectionName("fallback")) {
    const QString t = target.trimmed();
    if (t.isEmpty()) {
        m_sqlitePath = QFileInfo(DefaultSqlitePath()).absoluteFilePath();
        m_display = m_sqlitePath;
        return;
    }
    if (!t.startsWith("postgresql://", Qt::CaseInsensitive) &&
        !t.startsWith("postgres://", Qt::CaseInsensitive)) {
        m_sqlitePath = QFileInfo(t).absoluteFilePath();
        m_display = m_sqlitePath;
        return;
    }
    m_server = true;
    QUrl url(t, QUrl::StrictMode);
    const QString db = url.path().mid(1);
    if (!url.password().isEmpty()) {
        url.setPassword(QString());
        m_warning = QEL_EN_TEXT(
            "UnitLog",
            "the password in the log URL was ignored; give it in PGPASSWORD or ~/.pgpass");
    }
    if (!url.isValid() || url.host().isEmpty() || db.isEmpty() || db.contains('/') ||
        url.hasQuery() || url.hasFragment()) {
        // Never echo the URL itself: it may hold a password.
        m_targetError = QEL_EN_TEXT(
            "UnitLog", "the log URL is not of the form postgresql://user@host[:port]/dbname");
        m_display = "postgresql://?";
        return;
    }
    m_host = url.host();
    m_port = url.port(-1);
    m_user = url.userName();
    m_dbName = db;
    m_display = "postgresql://" + (m_user.isEmpty() ? QString() : m_user + "@") +
                (m_host.contains(':') ? "[" + m_host + "]" : m_host) +
                (m_port >= 0 ? ":" + QString::number(m_port) : QString()) + "/" + m_dbName;
}

CUnitLog::~CUnitLog() {
    CloseTarget();
    for (const QString& name : {m_connection, m_fallbackConnection}) {
        if (QSqlDatabase::contains(name)) {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        }
    }
}

void CUnitLog::SetFallbackPath(const QString& path) {
    if (QSqlDatabase::contains(m_fallbackConnection)) {
        QSqlDatabase::database(m_fallbackConnection, false).close();
        QSqlDatabase::removeDatabase(m_fallbackConnection);
    }
    m_fallbackPath = QFileInfo(path).absoluteFilePath();
}

QString CUnitLog::DefaultSqlitePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/units.sqlite";
}

QString CUnitLog::DefaultStation() {
    return QSysInfo::machineHostName();
}

QString CUnitLog::FileSha256(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f))
        return QString();
    return QString::fromLatin1(hash.result().toHex());
}

void CUnitLog::SetConnectTimeout(int seconds) {
    m_connectTimeout = std::clamp(seconds, 2, kServerConnectSeconds);
}

int CUnitLog::RemainingMs(int cap) const {
    if (m_deadline.isForever())
        return cap;
    return int(std::min<qint64>(cap, std::max<qint64>(0, m_deadline.remainingTime())));
}

void CUnitLog::OutOfTime(UnitLogFailure* failure) const {
    *failure = UnitLogFailure();
    failure->timedOut = true;
    failure->notTried = true;
    failure->why = QEL_EN_TEXT("UnitLog", "no time was left to try it after the records before it");
    if (!m_lastTrouble.isEmpty())
        failure->why += " (" + m_lastTrouble + ")";
}

QString CUnitLog::HostPort() const {
    return (m_host.contains(':') ? "[" + m_host + "]" : m_host) + ":" +
           QString::number(m_port >= 0 ? m_port : 5432);
}

void CUnitLog::CloseTarget() {
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::database(m_connection, false).close();
}

bool CUnitLog::OpenTarget(UnitLogFailure* failure) {
    if (!m_targetError.isEmpty()) {
        failure->why = m_targetError;
        return false;
    }
    if (!m_server) {
        const int busyMs = RemainingMs(kSqliteBusyMs);
        if (busyMs <= 0) {
            OutOfTime(failure);
            return false;
        }
        m_appliedMs = busyMs;
        return OpenSqlite(m_connection, m_sqlitePath, m_sqlitePath == DefaultSqlitePath(), busyMs,
                          failure);
    }
    return OpenServer(failure);
}

bool CUnitLog::OpenServer(UnitLogFailure* failure) {
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (!db.isValid()) {
        if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
            failure->why =
                QEL_EN_TEXT("UnitLog", "the PostgreSQL driver of Qt SQL is not installed");
            return false;
        }
        db = QSqlDatabase::addDatabase("QPSQL", m_connection);
        db.setHostName(m_host);
        if (m_port >= 0)
            db.setPort(m_port);
        db.setDatabaseName(m_dbName);
        db.setUserName(m_user);
        // No password is set: libpq takes it from PGPASSWORD or ~/.pgpass.
    }
    if (db.isOpen())
        return ApplyBounds(db, failure);
    // libpq waits in whole seconds, 2 at least: the nearest to the time left, or no try at all.
    const int seconds = (RemainingMs(m_connectTimeout * 1000) + 500) / 1000;
    if (seconds < 2) {
        OutOfTime(failure);
        return false;
    }
    // Every statement and every wait for a lock is bounded by the server itself; the keepalives
    // notice a server that vanished while a statement ran.
    db.setConnectOptions(QString("connect_timeout=%1;keepalives_idle=5;keepalives_interval=1;"
                                 "keepalives_count=3;options='-c statement_timeout=%2 "
                                 "-c lock_timeout=%3 -c client_min_messages=warning'")
                             .arg(seconds)
                             .arg(kServerStatementMs)
                             .arg(LockMs(kServerStatementMs)));
    if (!db.open()) {
        *failure = UnitLogFailure();
        failure->connection = true;
        // The first line is the cause; libpq's further lines are hints.
        QString words = db.lastError().databaseText().trimmed().section('\n', 0, 0);
        if (words.isEmpty())
            words = DriverWords(db.lastError(), QEL_EN_TEXT("UnitLog", "no reason given"));
        // libpq names the server itself: "connection to server at "h", port p failed: ...".
        static const QRegularExpression server("^connection to server at .*? failed:\\s*");
        words.remove(server);
        words.remove(QRegularExpression("^(FATAL|ERROR):\\s*"));
        words = words.simplified();
        if (words.contains("timeout expired")) {
            failure->timedOut = true;
            failure->why =
                QEL_EN_TEXT("UnitLog", "the server did not answer within %1 s").Text().arg(seconds);
        } else {
            failure->why =
                QEL_EN_TEXT("UnitLog", "cannot connect to %1: %2").Text().arg(HostPort(), words);
        }
        db.close();
        return false;
    }
    m_appliedMs = kServerStatementMs;
    if (!ApplyBounds(db, failure) || !EnsureTable(db, m_appliedMs, failure)) {
        db.close();
        return false;
    }
    return true;
}

bool CUnitLog::ApplyBounds(QSqlDatabase& db, UnitLogFailure* failure) {
    int ms = RemainingMs(kServerStatementMs);
    if (ms <= 0) {
        OutOfTime(failure);
        return false;
    }
    // A request started at once gets the full bounds, and no extra round trip.
    if (ms >= kServerStatementMs - 500)
        ms = kServerStatementMs;
    if (ms == m_appliedMs)
        return true;
    if (!ExecText(db,
                  QString("SELECT set_config('statement_timeout', '%1', false), "
                          "set_config('lock_timeout', '%2', false)")
                      .arg(ms)
                      .arg(LockMs(ms)),
                  m_appliedMs, failure))
        return false;
    m_appliedMs = ms;
    return true;
}

bool CUnitLog::CarryOver(UnitLogFailure* failure) {
    if (!m_mayHavePending)
        return true;
    if ((!m_server && m_sqlitePath == m_fallbackPath) || !QFileInfo::exists(m_fallbackPath)) {
        m_mayHavePending = false; // nothing was ever kept back
        return true;
    }
    // Trouble with the fallback file leaves the records there for the next time.
    UnitLogFailure local;
    if (!OpenSqlite(m_fallbackConnection, m_fallbackPath, false, kSqliteBusyMs, &local))
        return true;
    QSqlDatabase fallback = QSqlDatabase::database(m_fallbackConnection, false);
    QSqlQuery pending(fallback);
    if (!pending.prepare(QString("SELECT id, %1, uid FROM units WHERE pending_for = ? AND "
                                 "carried = 0 ORDER BY id")
                             .arg(kRecordColumns)))
        return true;
    pending.addBindValue(m_display);
    if (!Exec(pending, fallback, kSqliteBusyMs, &local))
        return true;
    QList<qint64> ids;
    QList<UnitRecord> records;
    QStringList uids;
    while (pending.next()) {
        records << RecordAt(pending);
        ids << records.last().id;
        uids << pending.value(kRecordColumnCount + 1).toString();
    }
    pending.finish();
    if (records.isEmpty()) {
        m_mayHavePending = false;
        return true;
    }

    QSqlDatabase target = QSqlDatabase::database(m_connection, false);
    UnitLogFailure remote;
    bool carried = Begin(target, m_appliedMs, &remote);
    {
        // The statement is released after the rollback: a server refuses that inside a failed
        // transaction.
        QSqlQuery insert(target);
        carried = carried && PrepareInsert(insert, target, m_appliedMs, &remote);
        for (int i = 0; carried && i < records.size(); ++i)
            carried = Insert(insert, target, records[i], uids[i], QString(), m_appliedMs, &remote);
        if (carried)
            carried = Commit(target, m_appliedMs, &remote);
        else
            target.rollback();
    }
    if (!carried) {
        // A target that is locked, silent or gone would fail the new record the same way; any
        // other trouble (a record it refuses) must not keep the new records from it.
        if (remote.timedOut || remote.connection) {
            *failure = remote;
            return false;
        }
        return true;
    }
    // Should this fail, the rows are offered again next time and skipped by their uid.
    if (!Begin(fallback, kSqliteBusyMs, &local))
        return true;
    QSqlQuery mark(fallback);
    if (!mark.prepare("UPDATE units SET carried = 1 WHERE id = ?")) {
        fallback.rollback();
        return true;
    }
    for (qint64 id : ids) {
        mark.bindValue(0, id);
        if (!Exec(mark, fallback, kSqliteBusyMs, &local)) {
            fallback.rollback();
            return true;
        }
    }
    if (Commit(fallback, kSqliteBusyMs, &local))
        m_mayHavePending = false;
    return true;
}

bool CUnitLog::OnTarget(const Work& work, UnitLogFailure* failure) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool reused = QSqlDatabase::contains(m_connection) &&
                            QSqlDatabase::database(m_connection, false).isOpen();
        *failure = UnitLogFailure();
        if (OpenTarget(failure) && CarryOver(failure)) {
            QSqlDatabase db = QSqlDatabase::database(m_connection, false);
            if (work(db, failure)) {
                m_lastTrouble.clear();
                return true;
            }
            // A connection that is still fine is kept: a lock or a slow server passes.
            if (!failure->timedOut)
                CloseTarget();
        }
        // A server connection may have dropped since it was opened: one fresh try.
        if (!(reused && failure->connection && !failure->timedOut))
            break;
        CloseTarget();
    }
    if (!failure->notTried)
        m_lastTrouble = failure->why;
    return false;
}

QString CUnitLog::KeepInFallback(const UnitRecord& record, const QString& uid, const QString& why,
                                 RecordFate* fate) {
    if (fate)
        *fate = RECORD_LOST;
    const QString lost =
        QEL_EN_TEXT("UnitLog", "unit log: %1: %2; the record of this unit was not saved")
            .Text()
            .arg(m_display, why);
    if (!m_server && m_sqlitePath == m_fallbackPath)
        return lost;
    UnitLogFailure failure;
    if (!OpenSqlite(m_fallbackConnection, m_fallbackPath, true, kSqliteBusyMs, &failure))
        return lost + QEL_EN_TEXT("UnitLog", " (nor kept in %1: %2)")
                          .Text()
                          .arg(m_fallbackPath, failure.why);
    QSqlDatabase local = QSqlDatabase::database(m_fallbackConnection, false);
    if (!InsertRecord(local, record, uid, m_display, kSqliteBusyMs, &failure))
        return lost + QEL_EN_TEXT("UnitLog", " (nor kept in %1: %2)")
                          .Text()
                          .arg(m_fallbackPath, failure.why);
    m_mayHavePending = true;
    if (fate)
        *fate = RECORD_IN_FALLBACK;
    return QEL_EN_TEXT("UnitLog", "unit log: %1: %2; the record was kept in %3 and goes to the log "
                                  "with the next record that reaches it")
        .Text()
        .arg(m_display, why, m_fallbackPath);
}

QString CUnitLog::Append(const UnitRecord& record, RecordFate* fate, QDeadlineTimer deadline) {
    m_deadline = deadline;
    UnitRecord r = record;
    if (!r.timeUtc.isValid())
        r.timeUtc = QDateTime::currentDateTimeUtc();
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    UnitLogFailure failure;
    const bool stored = OnTarget(
        [&](QSqlDatabase& db, UnitLogFailure* f) {
            return InsertRecord(db, r, uid, QString(), m_appliedMs, f);
        },
        &failure);
    if (stored) {
        if (fate)
            *fate = RECORD_STORED;
        return QString();
    }
    return KeepInFallback(r, uid, failure.why, fate);
}

bool CUnitLog::Records(const QDateTime& since, QList<UnitRecord>* out, QString* error,
                       QDeadlineTimer deadline) {
    m_deadline = deadline;
    QList<UnitRecord> got;
    UnitLogFailure failure;
    const bool read = OnTarget(
        [&](QSqlDatabase& db, UnitLogFailure* f) {
            got.clear();
            QSqlQuery q(db);
            // Preparing already waits for a lock on the table.
            if (!q.prepare(QString("SELECT id, %1 FROM units WHERE time_utc >= ? ORDER BY id")
                               .arg(kRecordColumns))) {
                *f = Failed(db, q.lastError(), m_appliedMs,
                            QEL_EN_TEXT("UnitLog", "the records could not be asked for"));
                return false;
            }
            q.addBindValue(since.isValid() ? IsoUtc(since) : QString(""));
            if (!Exec(q, db, m_appliedMs, f))
                return false;
            while (q.next())
                got.append(RecordAt(q));
            return true;
        },
        &failure);
    if (!read) {
        if (error)
            *error = m_display + ": " + failure.why;
        return false;
    }
    *out = got;
    return true;
}

bool CUnitLog::Today(QList<UnitRecord>* records, QList<StationTotals>* totals, QString* error) {
    const QDateTime midnight(QDate::currentDate(), QTime(0, 0));
    QList<UnitRecord> all;
    if (!Records(midnight, &all, error))
        return false;
    if (totals)
        *totals = Totals(all);
    if (records)
        *records = all;
    return true;
}

QList<StationTotals> CUnitLog::Totals(const QList<UnitRecord>& records) {
    QMap<QString, StationTotals> byStation;
    for (const UnitRecord& r : records) {
        StationTotals& t = byStation[r.station];
        t.station = r.station;
        (r.ok ? t.ok : t.ng) += 1;
    }
    return byStation.values();
}

QString CUnitLog::Printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == '\n')
            out += "\\n";
        else if (u == '\r')
            out += "\\r";
        else if (u == '\t')
            out += "\\t";
        else if (u < 0x20 || u == 0x7f)
            out += QString("\\x%1").arg(int(u), 2, 16, QChar('0'));
        else if ((u >= 0x80 && u < 0xa0) || (u >= 0x202a && u <= 0x202e) ||
                 (u >= 0x2066 && u <= 0x2069))
            out += QString("\\u%1").arg(int(u), 4, 16, QChar('0'));
        else
            out += c;
    }
    return out;
}

QByteArray CUnitLog::Csv(const QList<UnitRecord>& records) {
    QString text = "id,time_utc,station,port,operator,source,sha256,modes,result,failed_at,"
                   "message,verified,acoustic,acoustic_worst_db,acoustic_worst_hz\r\n";
    const auto number = [](double v, int decimals) {
        return std::isfinite(v) ? QString::number(v, 'f', decimals) : QString();
    };
    for (const UnitRecord& r : records) {
        const QStringList fields = {QString::number(r.id),
                                    IsoUtc(r.timeUtc),
                                    r.station,
                                    r.port,
                                    r.operatorName,
                                    r.source,
                                    r.sha256,
                                    r.modes,
                                    r.ok ? "OK" : "NG",
                                    r.failedAt,
                                    r.message,
                                    r.verified ? "yes" : "no",
                                    r.acoustic};
        QStringList quoted;
        for (const QString& f : fields)
            quoted << CsvField(f);
        // Numbers written here are plain numbers, not formulas: a minus stays as it is.
        quoted << number(r.acousticWorstDb, 2) << number(r.acousticWorstHz, 0);
        text += quoted.join(',') + "\r\n";
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
