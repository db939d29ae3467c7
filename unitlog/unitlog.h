#pragma once

#include <QDateTime>
#include <QDeadlineTimer>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <functional>
#include <limits>

struct UnitLogFailure;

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
    // The acoustic end-of-line test after the download: "" when none ran, "OK" or "NG". The
    // worst point's margin to the limits (dB, negative outside them) and its frequency, and the
    // measured curve as "Hz dB" lines; the numbers are NaN and the curve empty when no curve
    // was measured.
    QString acoustic;
    double acousticWorstDb = std::numeric_limits<double>::quiet_NaN();
    double acousticWorstHz = std::numeric_limits<double>::quiet_NaN();
    QString acousticCurve;
};

// Where a record ended up.
enum RecordFate {
    RECORD_STORED = 0,    // the target took it
    RECORD_IN_FALLBACK,   // kept in the local fallback file, carried over later
    RECORD_LOST,          // kept nowhere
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
// Every wait is bounded: an SQLite file that stays locked is given up after kSqliteBusyMs (the
// target and the fallback file alike); a server gets kServerConnectSeconds to accept a
// connection and kServerStatementMs for each statement, waits for locks included. A deadline
// handed to Append or Records shortens these further, so that a request never runs past it.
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
    // Seconds a server connection may take before the record goes to the fallback: 2 (the least
    // libpq allows) to kServerConnectSeconds, the default; other values are clamped.
    void SetConnectTimeout(int seconds);

    static constexpr int kSqliteBusyMs = 2000;
    static constexpr int kServerConnectSeconds = 3;
    static constexpr int kServerStatementMs = 3000;
    // The longest one request waits for this target when nothing else shortens it: the busy
    // time-out of a file, or the connect and statement time-out of a server (ms).
    int TimeBound() const { return m_server ? kServerStatementMs : kSqliteBusyMs; }

    // Appends record (its id is ignored; a null time means now). Earlier records pending for
    // this target are carried over first. Returns an empty string when the target took the
    // record; otherwise a one-line text for the log (shown in red) naming the cause: where the
    // record was kept instead, or that it could not be kept anywhere. *fate (when given) tells
    // which. Waiting for the target ends at deadline at the latest; a record that misses it goes
    // to the fallback file at once (keeping it there has its own bound).
    QString Append(const UnitRecord& record, RecordFate* fate = nullptr,
                   QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));

    // Connects (carrying pending records over) and reads the records whose time is at or after
    // since (any time when since is null), oldest first. Returns false with *error set (the
    // target, then the cause) when the target cannot be read, also when deadline passes first.
    bool Records(const QDateTime& since, QList<UnitRecord>* out, QString* error,
                 QDeadlineTimer deadline = QDeadlineTimer(QDeadlineTimer::Forever));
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
    // ends, fields quoted where they hold a comma, a quote or a line break (quotes doubled), or
    // start or end with a space. A field starting with =, +, -, @, a tab or a carriage return
    // gets a leading ' so that a spreadsheet shows it as text instead of evaluating it.
    static QByteArray Csv(const QList<UnitRecord>& records);
    // Text for a terminal line: control characters written as escapes (\n, \r, \t, \x1b, other
    // C0 controls and DEL as \xHH, C1 controls and the bidirectional overrides as \uHHHH);
    // everything else unchanged.
    static QString Printable(const QString& text);
    // Totals per station of records, in station name order.
    static QList<StationTotals> Totals(const QList<UnitRecord>& records);

private:
    using Work = std::function<bool(QSqlDatabase& db, UnitLogFailure* failure)>;
    bool OnTarget(const Work& work, UnitLogFailure* failure);
    bool OpenTarget(UnitLogFailure* failure);
    bool OpenServer(UnitLogFailure* failure);
    void CloseTarget();
    bool ApplyBounds(QSqlDatabase& db, UnitLogFailure* failure);
    bool CarryOver(UnitLogFailure* failure);
    int RemainingMs(int cap) const;
    void OutOfTime(UnitLogFailure* failure) const;
    QString HostPort() const;
    QString KeepInFallback(const UnitRecord& record, const QString& uid, const QString& why,
                           RecordFate* fate);

    QString m_display;
    QString m_targetError;
    QString m_warning;
    bool m_server = false;
    QString m_host, m_user, m_dbName;
    int m_port = -1;
    QString m_sqlitePath; // the target file when not a server
    QString m_fallbackPath;
    int m_connectTimeout = kServerConnectSeconds;
    QDeadlineTimer m_deadline{QDeadlineTimer::Forever}; // of the request running
    int m_appliedMs = 0;        // the statement time-out the open target connection has now
    bool m_mayHavePending = true; // the fallback file may hold records due to this target
    QString m_lastTrouble; // why the target failed the last time (empty after a success)
    QString m_connection;         // name of the target's Qt SQL connection
    QString m_fallbackConnection; // name of the fallback file's connection
};
