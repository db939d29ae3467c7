#include "unitlog.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QSysInfo>
#include <QUrl>
#include <QUuid>
#include <QVariant>

#include <algorithm>
#include <atomic>

namespace {

std::atomic<int> g_connectionSerial{0};

QString NewConnectionName(const char* role) {
    return QString("qel-unitlog-%1-%2").arg(role).arg(++g_connectionSerial);
}

// The columns every record has, in the order Insert binds them.
const char kRecordColumns[] =
    "time_utc, station, port, operator, source, sha256, modes, result, failed_at, message, "
    "verified";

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

// Local files keep, besides the record, which other log a record is still due to reach.
const char kCreateSqlite[] = "CREATE TABLE IF NOT EXISTS units ("
                             "id INTEGER PRIMARY KEY AUTOINCREMENT, " QEL_UNIT_RECORD_COLUMNS
                             "verified INTEGER NOT NULL, "
                             "pending_for TEXT NOT NULL DEFAULT '', "
                             "carried INTEGER NOT NULL DEFAULT 0)";

const char kCreatePostgres[] = "CREATE TABLE IF NOT EXISTS units ("
                               "id BIGSERIAL PRIMARY KEY, " QEL_UNIT_RECORD_COLUMNS
                               "verified BOOLEAN NOT NULL)";

#undef QEL_UNIT_RECORD_COLUMNS

// Fixed width, so that text order is time order: 2024-05-01T08:30:00.123Z.
QString IsoUtc(const QDateTime& t) {
    return t.toUTC().toString("yyyy-MM-ddTHH:mm:ss.zzz") + "Z";
}

QString LastError(const QSqlError& e) {
    QString text = e.text().trimmed();
    text = text.simplified();
    return text.isEmpty() ? QString("unknown database error") : text;
}

bool Exec(QSqlQuery& q, QString* error) {
    if (q.exec())
        return true;
    if (error)
        *error = LastError(q.lastError());
    return false;
}

bool ExecText(QSqlDatabase& db, const QString& sql, QString* error) {
    QSqlQuery q(db);
    if (q.exec(sql))
        return true;
    if (error)
        *error = LastError(q.lastError());
    return false;
}

bool IsPostgres(const QSqlDatabase& db) {
    return db.driverName() == "QPSQL";
}

bool EnsureTable(QSqlDatabase& db, QString* error) {
    if (!IsPostgres(db))
        return ExecText(db, kCreateSqlite, error);
    // Stations starting together must not race on the catalogue: one creates, the others wait.
    if (!db.transaction()) {
        if (error)
            *error = LastError(db.lastError());
        return false;
    }
    if (ExecText(db, "SELECT pg_advisory_xact_lock(7431521)", error) &&
        ExecText(db, kCreatePostgres, error) && db.commit())
        return true;
    if (error && error->isEmpty())
        *error = LastError(db.lastError());
    db.rollback();
    return false;
}

// Qt binds a null string as SQL NULL; the log's text columns hold empty texts instead.
QString Text(const QString& s) {
    return s.isNull() ? QString("") : s;
}

// Inserts one record; a uid already present is skipped silently. pendingFor is stored only in
// local files.
bool InsertRecord(QSqlDatabase& db, const UnitRecord& r, const QString& uid,
                  const QString& pendingFor, QString* error) {
    const bool local = !IsPostgres(db);
    QString sql = QString("INSERT INTO units (uid, %1%2) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                          "?, ?%3) ON CONFLICT (uid) DO NOTHING")
                      .arg(kRecordColumns, local ? ", pending_for" : "", local ? ", ?" : "");
    QSqlQuery q(db);
    if (!q.prepare(sql)) {
        if (error)
            *error = LastError(q.lastError());
        return false;
    }
    q.addBindValue(uid);
    q.addBindValue(IsoUtc(r.timeUtc));
    q.addBindValue(Text(r.station));
    q.addBindValue(Text(r.port));
    q.addBindValue(Text(r.operatorName));
    q.addBindValue(Text(r.source));
    q.addBindValue(Text(r.sha256));
    q.addBindValue(Text(r.modes));
    q.addBindValue(QString(r.ok ? "OK" : "NG"));
    q.addBindValue(Text(r.failedAt));
    q.addBindValue(Text(r.message));
    if (local)
        q.addBindValue(r.verified ? 1 : 0);
    else
        q.addBindValue(r.verified);
    if (local)
        q.addBindValue(Text(pendingFor));
    return Exec(q, error);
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
    return r;
}

bool OpenSqlite(const QString& connection, const QString& path, bool createFolder, QString* error) {
    QSqlDatabase db = QSqlDatabase::database(connection, false);
    if (!db.isValid()) {
        if (!QSqlDatabase::isDriverAvailable("QSQLITE")) {
            if (error)
                *error = "the SQLite driver of Qt SQL is not installed";
            return false;
        }
        db = QSqlDatabase::addDatabase("QSQLITE", connection);
        db.setDatabaseName(path);
        // Two stations sharing one file wait for each other instead of failing.
        db.setConnectOptions("QSQLITE_BUSY_TIMEOUT=10000");
    }
    if (db.isOpen())
        return true;
    if (createFolder)
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (!db.open()) {
        if (error)
            *error = path + ": " + LastError(db.lastError());
        return false;
    }
    if (!EnsureTable(db, error)) {
        if (error)
            *error = path + ": " + *error;
        db.close();
        return false;
    }
    return true;
}

QString CsvField(const QString& s) {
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
        m_warning = "the password in the log URL was ignored; give it in PGPASSWORD or ~/.pgpass";
    }
    if (!url.isValid() || url.host().isEmpty() || db.isEmpty() || db.contains('/') ||
        url.hasQuery() || url.hasFragment()) {
        // Never echo the URL itself: it may hold a password.
        m_targetError = "the log URL is not of the form postgresql://user@host[:port]/dbname";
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

void CUnitLog::CloseTarget() {
    if (QSqlDatabase::contains(m_connection))
        QSqlDatabase::database(m_connection, false).close();
}

bool CUnitLog::OpenTarget(QString* error) {
    if (!m_targetError.isEmpty()) {
        if (error)
            *error = m_targetError;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    if (db.isValid() && db.isOpen())
        return true;
    if (!m_server) {
        if (!OpenSqlite(m_connection, m_sqlitePath, m_sqlitePath == DefaultSqlitePath(), error))
            return false;
    } else {
        if (!db.isValid()) {
            if (!QSqlDatabase::isDriverAvailable("QPSQL")) {
                if (error)
                    *error = "the PostgreSQL driver of Qt SQL is not installed";
                return false;
            }
            db = QSqlDatabase::addDatabase("QPSQL", m_connection);
            db.setHostName(m_host);
            if (m_port >= 0)
                db.setPort(m_port);
            db.setDatabaseName(m_dbName);
            db.setUserName(m_user);
            // No password is set: libpq takes it from PGPASSWORD or ~/.pgpass.
            db.setConnectOptions(QString("connect_timeout=%1").arg(std::max(2, m_connectTimeout)));
        }
        if (!db.open()) {
            if (error)
                *error = LastError(db.lastError());
            return false;
        }
        // CREATE TABLE IF NOT EXISTS would print a notice on every connection.
        if (!ExecText(db, "SET client_min_messages TO warning", error) || !EnsureTable(db, error)) {
            db.close();
            return false;
        }
    }
    QString carryError;
    CarryOver(&carryError); // what is not carried now stays pending for the next connection
    return true;
}

bool CUnitLog::CarryOver(QString* error) {
    if (!m_server && m_sqlitePath == m_fallbackPath)
        return true;
    if (!QFileInfo::exists(m_fallbackPath))
        return true; // nothing was ever kept back
    if (!OpenSqlite(m_fallbackConnection, m_fallbackPath, false, error))
        return false;
    QSqlDatabase local = QSqlDatabase::database(m_fallbackConnection, false);
    QSqlQuery pending(local);
    pending.prepare(QString("SELECT id, %1, uid FROM units WHERE pending_for = ? AND carried = 0 "
                            "ORDER BY id")
                        .arg(kRecordColumns));
    pending.addBindValue(m_display);
    if (!Exec(pending, error))
        return false;
    QList<qint64> ids;
    QList<UnitRecord> records;
    QStringList uids;
    while (pending.next()) {
        records << RecordAt(pending);
        ids << records.last().id;
        uids << pending.value(12).toString();
    }
    pending.finish();
    if (records.isEmpty())
        return true;

    QSqlDatabase target = QSqlDatabase::database(m_connection, false);
    if (!target.transaction()) {
        if (error)
            *error = LastError(target.lastError());
        return false;
    }
    for (int i = 0; i < records.size(); ++i) {
        if (!InsertRecord(target, records[i], uids[i], QString(), error)) {
            target.rollback();
            return false;
        }
    }
    if (!target.commit()) {
        if (error)
            *error = LastError(target.lastError());
        target.rollback();
        return false;
    }
    // Should this fail, the rows are offered again next time and skipped by their uid.
    local.transaction();
    QSqlQuery mark(local);
    mark.prepare("UPDATE units SET carried = 1 WHERE id = ?");
    for (qint64 id : ids) {
        mark.bindValue(0, id);
        if (!Exec(mark, error)) {
            local.rollback();
            return false;
        }
    }
    return local.commit();
}

QString CUnitLog::KeepInFallback(const UnitRecord& record, const QString& uid, const QString& why) {
    const QString lost =
        QString("unit log: %1: %2; the record of this unit was not saved").arg(m_display, why);
    if (!m_server && m_sqlitePath == m_fallbackPath)
        return lost;
    QString error;
    if (!OpenSqlite(m_fallbackConnection, m_fallbackPath, true, &error))
        return lost + " (" + error + ")";
    QSqlDatabase local = QSqlDatabase::database(m_fallbackConnection, false);
    if (!InsertRecord(local, record, uid, m_display, &error))
        return lost + " (" + m_fallbackPath + ": " + error + ")";
    return QString("unit log: %1 not reached (%2); the record was kept in %3 and goes to the log "
                   "at the next connection")
        .arg(m_display, why, m_fallbackPath);
}

QString CUnitLog::Append(const UnitRecord& record) {
    UnitRecord r = record;
    if (!r.timeUtc.isValid())
        r.timeUtc = QDateTime::currentDateTimeUtc();
    const QString uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!OpenTarget(&error))
            break;
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (InsertRecord(db, r, uid, QString(), &error))
            return QString();
        // A server connection may have dropped since it was opened: one fresh try.
        CloseTarget();
    }
    return KeepInFallback(r, uid, error);
}

bool CUnitLog::Records(const QDateTime& since, QList<UnitRecord>* out, QString* error) {
    QString why;
    if (!OpenTarget(&why)) {
        if (error)
            *error = m_display + ": " + why;
        return false;
    }
    QSqlDatabase db = QSqlDatabase::database(m_connection, false);
    QSqlQuery q(db);
    q.prepare(
        QString("SELECT id, %1 FROM units WHERE time_utc >= ? ORDER BY id").arg(kRecordColumns));
    q.addBindValue(since.isValid() ? IsoUtc(since) : QString(""));
    if (!Exec(q, &why)) {
        if (error)
            *error = m_display + ": " + why;
        CloseTarget();
        return false;
    }
    out->clear();
    while (q.next())
        out->append(RecordAt(q));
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

QByteArray CUnitLog::Csv(const QList<UnitRecord>& records) {
    QString text = "id,time_utc,station,port,operator,source,sha256,modes,result,failed_at,"
                   "message,verified\r\n";
    for (const UnitRecord& r : records) {
        const QStringList fields = {
            QString::number(r.id), IsoUtc(r.timeUtc), r.station, r.port,
            r.operatorName,        r.source,          r.sha256,  r.modes,
            r.ok ? "OK" : "NG",    r.failedAt,        r.message, r.verified ? "yes" : "no"};
        QStringList quoted;
        for (const QString& f : fields)
            quoted << CsvField(f);
        text += quoted.join(',') + "\r\n";
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}
