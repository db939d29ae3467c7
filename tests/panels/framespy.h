#pragma once

#include "livepush.h"
#include "pack.h"
#include "speakerlink.h"

#include <QByteArray>
#include <QList>

// Connects a virtual speaker as the live push's device for as long as it exists and reports the
// frames the speaker received, as upper-case hex text. It also notes every frame handed to the
// live push, so it knows how many to wait for.
class CFrameSpy {
public:
    CFrameSpy() {
        SetLivePushObserver([this](const CPack&) { ++m_pushed; });
    }
    ~CFrameSpy() { SetLivePushObserver({}); }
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

    static QByteArray Hex(const CPack& p) {
        if (!p.Data())
            return QByteArray("<unbuilt>");
        return QByteArray(reinterpret_cast<const char*>(p.Data()), p.Length()).toHex(' ').toUpper();
    }

private:
    CSpeakerLink m_link;
    int m_pushed = 0;
    int m_base = 0;
};

// Hex text of one frame made by a builder call, e.g. Frame([](CPack& p) { p.BuildHeartbeat(); }).
template <typename F> QByteArray Frame(F build) {
    CPack p;
    build(p);
    return CFrameSpy::Hex(p);
}
