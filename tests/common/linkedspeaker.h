#pragma once

#include "noport.h"
#include "speakerlink.h"
#include "virtualspeaker.h"

#include <QByteArray>
#include <QList>
#include <QTest>

#include <memory>

// A virtual speaker behind a connected speaker link: whatever the code under test hands to
// Link() really crosses a pseudo-terminal and is received, checked and acknowledged by the
// speaker. Without automatic connection, so no heartbeat mixes with the frames under test.
// Lives for one test.
class CLinkedSpeaker {
public:
    CLinkedSpeaker() {
        SpeakerOptions o;
        o.pacing = false;
        m_speaker = std::make_unique<CVirtualSpeaker>(o);
        std::string error;
        if (!m_speaker->Start(&error))
            qFatal("virtual speaker did not start: %s", error.c_str());
        CSpeakerLink::SetPortList({m_speaker->DevicePath()});
        m_link = std::make_unique<CSpeakerLink>();
        m_link->Connect();
        if (!QTest::qWaitFor([this] { return m_link->IsConnected(); }, 5000))
            qFatal("no link to %s", m_speaker->DevicePath().c_str());
        m_speaker->ClearFrames(); // the probe
    }
    ~CLinkedSpeaker() {
        m_link.reset();
        ListNoPort();
    }
    CLinkedSpeaker(const CLinkedSpeaker&) = delete;
    CLinkedSpeaker& operator=(const CLinkedSpeaker&) = delete;

    CVirtualSpeaker& Speaker() { return *m_speaker; }
    CSpeakerLink& Link() { return *m_link; }

    // The frames the speaker received from the first-th on, as upper-case hex text, once at least
    // `expected` of them have arrived (or a generous time has passed).
    QList<QByteArray> Received(int first, int expected) const {
        // Everything queued has been acknowledged, so the speaker has recorded it, once the link
        // is idle; the latest value of a parameter may have replaced earlier ones on the way.
        m_link->WaitIdle(5000);
        m_speaker->WaitForFrames(first + expected, 50);
        QList<QByteArray> out;
        const auto frames = m_speaker->ReceivedFrames();
        for (size_t i = size_t(first); i < frames.size(); ++i)
            out.append(
                QByteArray(reinterpret_cast<const char*>(frames[i].data()), int(frames[i].size()))
                    .toHex(' ')
                    .toUpper());
        return out;
    }
    int Count() const { return m_speaker->FrameCount(); }

private:
    std::unique_ptr<CVirtualSpeaker> m_speaker;
    std::unique_ptr<CSpeakerLink> m_link;
};
