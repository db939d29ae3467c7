#include "livepush.h"

#include "downloadmanage.h"

#include <atomic>
#include <mutex>

namespace {
std::atomic<CDownloadManage*> g_livePushDevice{nullptr};
std::mutex g_observerLock;
std::function<void(const CPack&)> g_observer;
} // namespace

void SetLivePushDevice(CDownloadManage* device) {
    g_livePushDevice.store(device);
}

CDownloadManage* GetLivePushDevice() {
    return g_livePushDevice.load();
}

void SetLivePushObserver(std::function<void(const CPack&)> observer) {
    std::lock_guard<std::mutex> g(g_observerLock);
    g_observer = std::move(observer);
}

int LivePush(const CPack& frame) {
    {
        std::lock_guard<std::mutex> g(g_observerLock);
        if (g_observer)
            g_observer(frame);
    }
    CDownloadManage* device = g_livePushDevice.load();
    return device != nullptr ? device->SendFrame(frame) : LINK_NO_PORT;
}
