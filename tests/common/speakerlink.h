#pragma once

#include "downloadmanage.h"
#include "speakersync.h"
#include "virtualspeaker.h"

#include <QByteArray>
#include <QList>
#include <QTest>

#include <memory>

// A virtual speaker behind a speaker sync: whatever the code under test hands to Sync() really
// crosses a pseudo-terminal and is received, checked and acknowledged by the speaker. Lives for
// one test.
class CSpeakerLink {
public:
    CSpeakerLink() {
        SpeakerOptions o;
        o.pacing = false;
        m_speaker = std::make_unique<CVirtualSpeaker>(o);
        std::string error;
        if (!m_speaker->Start(&error))
            qFatal("virtual speaker did not start: %s", error.c_str());
        if (!m_device.Transport().OpenPort(m_speaker->DevicePath()))
            qFatal("cannot open %s", m_speaker->DevicePath().c_str());
        m_sync = std::make_unique<CSpeakerSync>(m_device);
    }
    ~CSpeakerLink() {
        m_sync.reset();
        m_device.Disconnect();
    }
    CSpeakerLink(const CSpeakerLink&) = delete;
    CSpeakerLink& operator=(const CSpeakerLink&) = delete;

    CVirtualSpeaker& Speaker() { return *m_speaker; }
    CSpeakerSync& Sync() { return *m_sync; }

    // The frames the speaker received from the first-th on, as upper-case hex text, once at least
    // `expected` of them have arrived (or a generous time has passed).
    QList<QByteArray> Received(int first, int expected) const {
        // Everything queued has been acknowledged, so the speaker has recorded it, once the sync
        // is idle; the latest value of a parameter may have replaced earlier ones on the way.
        m_sync->WaitIdle(5000);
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
    CDownloadManage m_device;
    std::unique_ptr<CSpeakerSync> m_sync;
};
