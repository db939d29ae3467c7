/*
 * Keeps a process-wide flag for audio use and, once set, ends the process without static
 * destructors.
 */
#include "audioexit.h"

#include <atomic>
#include <cstdio>
#include <iostream>

#ifdef _WIN32
#include <stdlib.h>
#else
#include <unistd.h>
#endif

namespace {

std::atomic<bool> g_used{false};

} // namespace

void NoteAudioUsed() {
    g_used.store(true, std::memory_order_relaxed);
}

bool AudioUsed() {
    return g_used.load(std::memory_order_relaxed);
}

int FinishAudioProcess(int code) {
    if (!AudioUsed())
        return code;
    std::cout.flush();
    std::cerr.flush();
    // Null flushes all C output streams, whose buffers _exit would drop.
    std::fflush(nullptr);
#ifdef _WIN32
    _exit(code);
#else
    ::_exit(code);
#endif
}
