#pragma once

#include <memory>
#include <mutex>

// Hands objects from a control thread to a real-time thread without blocking or freeing memory
// on the real-time side. The control thread publishes a new object; the real-time thread, when
// it is ready (at a block boundary), takes it in exchange for the one it held. The object given
// back is freed by the control thread at its next publication (or by the slot's destructor).
template <class T> class CSwapSlot {
public:
    // Control thread(s). Replaces what is waiting to be taken, if anything.
    void Publish(std::unique_ptr<T> next) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_retired.reset();
        m_pending = std::move(next);
    }

    // Real-time thread. When a published object waits and the slot is not busy, current becomes
    // it (the old current is kept for the control thread to free) and true is returned. Never
    // waits; frees nothing: m_retired is always empty here, because every publication empties
    // it and an object is taken only after a publication.
    bool Take(std::unique_ptr<T>& current) {
        std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
        if (!guard.owns_lock() || !m_pending)
            return false;
        m_retired = std::move(current);
        current = std::move(m_pending);
        return true;
    }

private:
    std::mutex m_lock;
    std::unique_ptr<T> m_pending;
    std::unique_ptr<T> m_retired;
};
