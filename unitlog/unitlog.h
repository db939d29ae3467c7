#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

// One downloaded unit as the log keeps it.
struct UnitRecord {
    qint64 id = 0;        // given by the database, increasing in insertion order
    QDateTime timeUtc;    // end of the download
    QString station;      // the production station (default: the host name)
    QString port;         // serial port the speaker answered on; empty when none did
    QString operatorName; // may be empty
    QString source;       // "窗口" or the parameter file's path
    QString sha256;       // of the parameter file, lower-case hex; empty for "窗口"
    QString modes;        // modes written, "1,2,5"
    bool ok = false;      // result column: "OK" or "NG"
    QString failedAt;     // the failing step or mode, e.g. "Mode 2 verify"; empty when OK
    QString message;      // what failed, as the log showed it
    bool verified = false;
};

struct StationTotals {
    QString station;
    int ok = 0;
    int ng = 0;
};

// The production line's unit log: one row per download in the table "units" of a database
// reached through Qt SQL, either a local SQLite file or a PostgreSQL server shared by a line of
// stations. The table is created when it is missing.
//
// A record the target cannot take is not lost: it goes to the local fallback file (an SQLite
// file, by default DefaultSqlitePath()) marked as pending for that target, and is carried over
// at the next successful connection, in one transaction on the target; a record is identified
// by a unique id of its own, so carrying it twice never duplicates it.
//
// Passwords: a PostgreSQL URL carries none. The server's password comes from the environment
// (PGPASSWORD) or the password file (~/.pgpass) through libpq; a password written in the URL is
// dropped with a warning and never stored or shown.
//
// Not thread-safe: each thread (station) uses its own object, on the thread that created it.
class CUnitLog {
public:
    // target: empty for DefaultSqlitePath(); "postgresql://[user@]host[:port]/dbname" (or
    // "postgres://") for a server; anything else is the path of an SQLite file.
    explicit CUnitLog(const QString& target = QString());
    ~CUnitLog();
    CUnitLog(const CUnitLog&) = delete;
    CUnitLog& operator=(const CUnitLog&) = delete;

    // The target as shown to users (never with a password).
    QString Target() const { return m_display; }
    bool IsServer() const { return m_server; }
    // Set when the target given cannot be used at all (a malformed URL): records then go to the
    // fallback file only. Empty otherwise.
    QString TargetError() const { return m_targetError; }
    // Set when something was dropped from the target, e.g. a password in the URL.
    QString Warning() const { return m_warning; }

    // The local SQLite file that keeps records the target could not take.
    void SetFallbackPath(const QString& path);
    QString FallbackPath() const { return m_fallbackPath; }
    // Seconds a server connection may take before the record goes to the fallback (default 5).
    void SetConnectTimeout(int seconds) { m_connectTimeout = seconds; }

    // Appends record (its id is ignored; a null time means now). Earlier records pending for
    // this target are carried over first. Returns an empty string when the target took the
    // record; otherwise a one-line text for the log (shown in red): where the record was kept
    // instead, or that it could not be kept anywhere.
    QString Append(const UnitRecord& record);

    // Connects (carrying pending records over) and reads the records whose time is at or after
    // since (any time when since is null), oldest first. Returns false with *error set when the
    // target cannot be read.
    bool Records(const QDateTime& since, QList<UnitRecord>* out, QString* error);
    // The records of today (local calendar day) and, per station in name order, the counts of
    // good and failed units among them.
    bool Today(QList<UnitRecord>* records, QList<StationTotals>* totals, QString* error);

    // <AppDataLocation of the running program>/units.sqlite.
    static QString DefaultSqlitePath();
    // The host name.
    static QString DefaultStation();
    // SHA-256 of the file's bytes in lower-case hex; empty when it cannot be read.
    static QString FileSha256(const QString& path);
    // The records as CSV for spreadsheets: a UTF-8 byte order mark, a header line, CR LF line
    // ends, fields quoted where they hold a comma, a quote or a line break (quotes doubled).
    static QByteArray Csv(const QList<UnitRecord>& records);
    // Totals per station of records, in station name order.
    static QList<StationTotals> Totals(const QList<UnitRecord>& records);

private:
    bool OpenTarget(QString* error);
    void CloseTarget();
    bool CarryOver(QString* error);
    QString KeepInFallback(const UnitRecord& record, const QString& uid, const QString& why);

    QString m_display;
    QString m_targetError;
    QString m_warning;
    bool m_server = false;
    QString m_host, m_user, m_dbName;
    int m_port = -1;
    QString m_sqlitePath; // the target file when not a server
    QString m_fallbackPath;
    int m_connectTimeout = 5;
    QString m_connection;         // name of the target's Qt SQL connection
    QString m_fallbackConnection; // name of the fallback file's connection
};
