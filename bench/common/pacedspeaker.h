#pragma once

#include "speakerlink.h"
#include "virtualspeaker.h"

#include <QEventLoop>
#include <QTimer>

#include <cstdio>
#include <string>

// Runs the calling thread's event loop until a condition holds or a time-out passes. Handlers
// connected with Context() as their receiver run on this thread; one that may have made the
// condition true calls Wake().
class CEventWait {
public:
    QObject* Context() { return &m_loop; }
    void Wake() { m_loop.quit(); }
    // Returns done() once it holds, or after timeoutMs.
    template <class Done> bool Until(Done done, int timeoutMs) {
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(&limit, &QTimer::timeout, &m_loop, &QEventLoop::quit);
        limit.start(timeoutMs);
        while (!done() && limit.isActive())
            m_loop.exec();
        return done();
    }
    // Runs the event loop for ms, whatever happens meanwhile.
    void For(int ms) {
        Until([] { return false; }, ms);
    }

private:
    QEventLoop m_loop;
};

// Starts speaker (paced at 9600 baud unless its options say otherwise), makes it the only port
// the link searches and connects link to it; false, with the reason printed, when either fails.
inline bool OpenSpeaker(CVirtualSpeaker& speaker, CSpeakerLink& link) {
    std::string err;
    if (!speaker.Start(&err)) {
        std::fprintf(stderr, "virtual speaker: %s\n", err.c_str());
        return false;
    }
    CSpeakerLink::SetPortList({speaker.DevicePath()});
    CEventWait wait;
    int result = LINK_TIMEOUT;
    bool done = false;
    QObject::connect(&link, &CSpeakerLink::SearchFinished, wait.Context(), [&](int r) {
        result = r;
        done = true;
        wait.Wake();
    });
    link.Connect();
    if (!wait.Until([&] { return done; }, 10000) || result != LINK_OK) {
        std::fprintf(stderr, "no speaker answered on %s\n", speaker.DevicePath().c_str());
        return false;
    }
    return true;
}
