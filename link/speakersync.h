#pragma once

#include "downloadmanage.h"
#include "pack.h"

#include <QByteArray>
#include <QObject>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Keeps the speaker's working parameters equal to what the window shows. Every frame handed to
// it stands for one parameter (its command, address and, where one command carries several, the
// band, filter, switch or sub-command in the first payload byte); frames are sent in the order
// given, each with acknowledgement, on the sync's own thread:
// - the latest value wins: a frame for a parameter that is still waiting replaces it, and one
//   for a parameter in flight is sent again after it, so a drag at mouse rate never builds a
//   backlog of more than one frame per parameter;
// - nothing is dropped because the port is busy with another transfer: the frame waits for it;
// - a frame that is not acknowledged is tried as the whole-mode send tries it (up to three
//   acknowledged sends), then set aside: the speaker is out of step, and the frames set aside
//   are offered again after a pause, or before the next frame pushed, until the speaker takes
//   them or a whole mode replaces them.
//
// Push, PushAll and Clear are called on any thread; StatusChanged is emitted from the sync's
// thread (connect it with a receiver on the UI thread, the default connection queues it).
class CSpeakerSync : public QObject {
    Q_OBJECT
public:
    enum State { IN_STEP = 0, SYNCING = 1, OUT_OF_STEP = 2 };

    explicit CSpeakerSync(CDownloadManage& device, QObject* parent = nullptr);
    // Stops the thread after the frame in flight; what is still waiting is dropped.
    ~CSpeakerSync() override;

    // Queues one frame (an unbuilt frame is ignored).
    void Push(const CPack& frame);
    // The whole-mode send: everything waiting is replaced by these frames, in this order.
    // LastBatchAcked() tells how many of them were acknowledged once the last one is done.
    void PushAll(const std::vector<CPack>& frames);
    // Drops everything waiting (the frame in flight finishes).
    void Clear();

    // Frames waiting or in flight.
    int Pending() const;
    // True while frames of the last PushAll are waiting or in flight.
    bool BatchRunning() const;
    // Frames of the last finished PushAll that were acknowledged (-1 before any).
    int LastBatchAcked() const { return m_lastBatchAcked.load(); }
    State CurrentState() const { return State(m_state.load()); }
    // Waits until nothing is waiting or in flight, or timeoutMs pass; true when idle.
    bool WaitIdle(int timeoutMs) const;

signals:
    void StatusChanged(int state, int pending);
    // Emitted by Push (on the caller's thread) with the frame's bytes: a single edit, as
    // opposed to a whole mode.
    void EditPushed(const QByteArray& frame);

private:
    struct Item {
        uint32_t key;
        CPack frame;
        bool batch;
    };
    static uint32_t KeyOf(const CPack& frame);
    void Run();
    void RequeueStaleLocked();
    void SetState(State s);
    void Report();

    CDownloadManage& m_device;
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::deque<Item> m_queue;
    std::deque<Item> m_stale; // frames the speaker did not take, latest of each parameter
    bool m_inFlight = false;
    bool m_inFlightBatch = false;
    int m_batchLeft = 0;
    int m_batchAcked = 0;
    bool m_stop = false;
    std::atomic<int> m_lastBatchAcked{-1};
    std::atomic<int> m_state{IN_STEP};
    int m_reportedState = -1;   // sync thread only
    int m_reportedPending = -1; // sync thread only
    std::thread m_thread;
};
