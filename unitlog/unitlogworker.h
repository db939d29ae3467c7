#pragma once

#include "unitlog.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

class QThread;

// The unit log on a thread of its own: a CUnitLog lives there, and every write and read is a
// queued request answered by a signal, so that the caller (the window, a station) never waits
// for a database. Each request has a bound: an SQLite file that stays busy is given up after at
// most 2 s, a PostgreSQL server after at most 3 s for connecting, for a statement and for a lock;
// a write that misses its bound goes to the fallback file at once and is carried over with a
// later write, as CUnitLog does.
//
// Create, use and destroy it on one thread (the caller's); its signals arrive there. The
// destructor lets the writes already queued finish (each within its bound), then stops.
class CUnitLogWorker : public QObject {
    Q_OBJECT
public:
    // target, fallbackPath: as CUnitLog's (empty: the defaults).
    explicit CUnitLogWorker(const QString& target = QString(),
                            const QString& fallbackPath = QString(), QObject* parent = nullptr);
    ~CUnitLogWorker() override;

    // As CUnitLog's, known at once (nothing is asked of the database for them).
    QString Target() const;
    QString TargetError() const;
    QString Warning() const;
    // The longest a request waits for the target, counted from the call that queued it (ms); a
    // record not stored by then is in the fallback file when RecordDone tells so.
    int TimeBound() const;

    // Queues record for the log; RecordDone(ticket, ...) follows. Tickets increase from 1.
    quint64 Append(const UnitRecord& record);
    // Queues a read of the records at or after since (null: all), oldest first;
    // RecordsRead(ticket, ...) follows.
    quint64 ReadRecords(const QDateTime& since);

    // Requests queued or running and not yet answered.
    int Pending() const;
    // Waits (processing no events of the caller) until every queued request has been answered
    // on the log's thread, or ms passed (negative: no limit); true when idle. For command-line
    // tools and tests: the answers' signals are still delivered through the caller's event loop.
    bool WaitIdle(int ms);

signals:
    // fate: a RecordFate. message: empty when stored; otherwise the one-line text for the log,
    // as CUnitLog::Append returns it.
    void RecordDone(quint64 ticket, int fate, const QString& message);
    void RecordsRead(quint64 ticket, const QList<UnitRecord>& records, const QString& error);
    // Pending() changed.
    void PendingChanged(int pending);

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
};
