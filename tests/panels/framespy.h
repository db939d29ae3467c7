#pragma once

#include "modesession.h"
#include "pack.h"
#include "linkedspeaker.h"
#include "storemode.h"

#include <QByteArray>
#include <QList>

// A mode session whose frames go to a virtual speaker, for as long as the spy exists; reports the
// frames the speaker received, as upper-case hex text. It also notes every single frame the
// session hands to the sync, so it knows how many to wait for.
class CFrameSpy {
public:
    CFrameSpy() {
        m_session.SetLink(&m_link.Link());
        QObject::connect(&m_link.Link(), &CSpeakerLink::EditPushed, [this] { ++m_pushed; });
    }
    ~CFrameSpy() { m_session.SetLink(nullptr); }
    CFrameSpy(const CFrameSpy&) = delete;
    CFrameSpy& operator=(const CFrameSpy&) = delete;

    // Frames received by the speaker since construction or the last Clear/Take.
    QList<QByteArray> Frames() const { return m_link.Received(m_base, m_pushed); }
    void Clear() {
        m_link.Received(m_base, m_pushed); // let frames still on their way arrive first
        m_base = m_link.Count();
        m_pushed = 0;
    }
    // Returns the frames received so far and forgets them.
    QList<QByteArray> Take() {
        QList<QByteArray> f = Frames();
        Clear();
        return f;
    }
    CVirtualSpeaker& Speaker() { return m_link.Speaker(); }
    CModeSession& Session() { return m_session; }
    // The values of the session's selected mode.
    const CData& Mode() const { return m_session.CurrentMode(); }
    template <typename F> void Store(F change) { StoreInSelectedMode(m_session, change); }

    static QByteArray Hex(const CPack& p) {
        if (!p.Data())
            return QByteArray("<unbuilt>");
        return QByteArray(reinterpret_cast<const char*>(p.Data()), p.Length()).toHex(' ').toUpper();
    }

private:
    CLinkedSpeaker m_link;
    CModeSession m_session;
    int m_pushed = 0;
    int m_base = 0;
};

// Hex text of one frame made by a builder call, e.g. Frame([](CPack& p) { p.BuildHeartbeat(); }).
template <typename F> QByteArray Frame(F build) {
    CPack p;
    build(p);
    return CFrameSpy::Hex(p);
}
