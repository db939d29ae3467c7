/*
 * Runs a CUnitLog on its own thread by posting lambdas to an agent object that lives there, so
 * requests run one at a time in the order they were queued. Each result is posted back as a second
 * lambda to the worker, whose thread then emits the signals. Two counts follow a request: pending
 * belongs to the caller's thread and falls when the answer is delivered, while unfinished is
 * shared under a mutex and falls once the answer is posted.
 */
#include "unitlogworker.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>

class CUnitLogWorker::Impl {
public:
    QThread thread;
    QObject* agent = nullptr; // lives on thread: every request runs in its context
    CUnitLog* log = nullptr;  // used on thread only, once it started
    QString target, targetError, warning;
    int boundMs = 0;

    // The caller's side.
    quint64 lastTicket = 0;
    int pending = 0; // asked and not yet answered

    // Both sides: requests not yet done on thread.
    std::mutex mutex;
    std::condition_variable idle;
    int unfinished = 0;

    void Started() {
        std::lock_guard<std::mutex> lock(mutex);
        ++unfinished;
    }
    void Finished() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            --unfinished;
        }
        idle.notify_all();
    }
};

CUnitLogWorker::CUnitLogWorker(const QString& target, const QString& fallbackPath,
                               QObject* parent)
    : QObject(parent), m_impl(std::make_unique<Impl>()) {
    qRegisterMetaType<UnitRecord>();
    qRegisterMetaType<QList<UnitRecord>>();
    // The log only takes the target apart here; its connections are made on the thread.
    m_impl->log = new CUnitLog(target);
    if (!fallbackPath.isEmpty())
        m_impl->log->SetFallbackPath(fallbackPath);
    // Copied before the thread starts, so the getters never touch the log while the thread is
    // using it.
    m_impl->target = m_impl->log->Target();
    m_impl->targetError = m_impl->log->TargetError();
    m_impl->warning = m_impl->log->Warning();
    m_impl->boundMs = m_impl->log->TimeBound();
    m_impl->agent = new QObject;
    m_impl->agent->moveToThread(&m_impl->thread);
    connect(&m_impl->thread, &QThread::finished, m_impl->agent, &QObject::deleteLater);
    m_impl->thread.setObjectName("unit log");
    m_impl->thread.start();
}

CUnitLogWorker::~CUnitLogWorker() {
    // Queued after every request: the writes asked for are all done first.
    Impl* impl = m_impl.get();
    // The lambdas hold a bare Impl pointer, which stays valid because wait() below returns before
    // m_impl is freed. Answers still undelivered by then are dropped with this object, so their
    // signals are not emitted.
    QMetaObject::invokeMethod(
        impl->agent,
        [impl] {
            delete impl->log; // its connections belong to this thread
            impl->log = nullptr;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
    impl->thread.wait();
}

QString CUnitLogWorker::Target() const {
    return m_impl->target;
}

QString CUnitLogWorker::TargetError() const {
    return m_impl->targetError;
}

QString CUnitLogWorker::Warning() const {
    return m_impl->warning;
}

int CUnitLogWorker::TimeBound() const {
    return m_impl->boundMs;
}

quint64 CUnitLogWorker::Append(const UnitRecord& record) {
    Impl* impl = m_impl.get();
    // Reads and writes share one sequence: an Append followed by a ReadRecords gives tickets 1 and
    // 2.
    const quint64 ticket = ++impl->lastTicket;
    // The bound counts from now, not from when the thread comes to the record.
    const QDeadlineTimer deadline(impl->boundMs);
    // Counted before posting; otherwise the thread could finish first and take unfinished from 0
    // to -1.
    impl->Started();
    ++impl->pending;
    QMetaObject::invokeMethod(
        impl->agent,
        [this, impl, record, ticket, deadline] {
            RecordFate fate = RECORD_LOST;
            const QString message = impl->log->Append(record, &fate, deadline);
            QMetaObject::invokeMethod(
                this,
                [this, ticket, fate, message] {
                    // Runs on the caller's thread, so pending needs no lock. It is lowered first
                    // so that a slot calling Pending() no longer counts this request.
                    --m_impl->pending;
                    emit RecordDone(ticket, int(fate), message);
                    emit PendingChanged(m_impl->pending);
                },
                Qt::QueuedConnection);
            // Comes after the answer is posted, so when WaitIdle returns true the answers are
            // already in the caller's event queue, though Pending() may still be above 0.
            impl->Finished();
        },
        Qt::QueuedConnection);
    emit PendingChanged(impl->pending);
    return ticket;
}

quint64 CUnitLogWorker::ReadRecords(const QDateTime& since) {
    Impl* impl = m_impl.get();
    const quint64 ticket = ++impl->lastTicket;
    const QDeadlineTimer deadline(impl->boundMs);
    impl->Started();
    ++impl->pending;
    QMetaObject::invokeMethod(
        impl->agent,
        [this, impl, since, ticket, deadline] {
            QList<UnitRecord> records;
            QString error;
            // A failed read answers with an empty list and the error, never with part of the
            // records.
            if (!impl->log->Records(since, &records, &error, deadline))
                records.clear();
            QMetaObject::invokeMethod(
                this,
                [this, ticket, records, error] {
                    --m_impl->pending;
                    emit RecordsRead(ticket, records, error);
                    emit PendingChanged(m_impl->pending);
                },
                Qt::QueuedConnection);
            impl->Finished();
        },
        Qt::QueuedConnection);
    emit PendingChanged(impl->pending);
    return ticket;
}

int CUnitLogWorker::Pending() const {
    return m_impl->pending;
}

bool CUnitLogWorker::WaitIdle(int ms) {
    std::unique_lock<std::mutex> lock(m_impl->mutex);
    const auto idle = [this] { return m_impl->unfinished == 0; };
    if (ms < 0) {
        m_impl->idle.wait(lock, idle);
        return true;
    }
    // The condition is tested before any waiting, so 0 ms just polls; on timeout the result is
    // whether unfinished is 0 at that moment.
    return m_impl->idle.wait_for(lock, std::chrono::milliseconds(ms), idle);
}
