/*
 * Passes each frame to the observer, if one is set, and then to the registered sync, which the
 * caller must keep alive while it is registered.
 */
#include "livepush.h"

#include "linkresult.h"
#include "speakersync.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<CSpeakerSync*> g_liveSync{nullptr};
std::mutex g_observerLock;
std::function<void(const CPack&)> g_observer;
} // namespace

void SetLivePushSync(CSpeakerSync* sync) {
    g_liveSync.store(sync);
}

CSpeakerSync* GetLivePushSync() {
    return g_liveSync.load();
}

void SetLivePushObserver(std::function<void(const CPack&)> observer) {
    std::lock_guard<std::mutex> g(g_observerLock);
    g_observer = std::move(observer);
}

int LivePush(const CPack& frame) {
    {
        // Held through the call, so the observer must not call LivePush or SetLivePushObserver:
        // this mutex is not recursive.
        std::lock_guard<std::mutex> g(g_observerLock);
        if (g_observer)
            g_observer(frame);
    }
    CSpeakerSync* sync = g_liveSync.load();
    if (sync == nullptr)
        return LINK_NO_PORT;
    sync->Push(frame);
    return LINK_OK;
}
