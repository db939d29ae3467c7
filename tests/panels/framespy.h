#pragma once

#include "livepush.h"
#include "pack.h"

#include <QByteArray>
#include <QList>

// Records every frame handed to the live push while it exists, as upper-case hex text.
class CFrameSpy {
public:
    CFrameSpy() {
        SetLivePushObserver([this](const CPack& p) { m_frames.append(Hex(p)); });
    }
    ~CFrameSpy() { SetLivePushObserver({}); }
    CFrameSpy(const CFrameSpy&) = delete;
    CFrameSpy& operator=(const CFrameSpy&) = delete;

    const QList<QByteArray>& Frames() const { return m_frames; }
    void Clear() { m_frames.clear(); }
    // Returns the frames recorded so far and forgets them.
    QList<QByteArray> Take() {
        QList<QByteArray> f = m_frames;
        m_frames.clear();
        return f;
    }

    static QByteArray Hex(const CPack& p) {
        if (!p.Data())
            return QByteArray("<unbuilt>");
        return QByteArray(reinterpret_cast<const char*>(p.Data()), p.Length()).toHex(' ').toUpper();
    }

private:
    QList<QByteArray> m_frames;
};

// Hex text of one frame made by a builder call, e.g. Frame([](CPack& p) { p.BuildHeartbeat(); }).
template <typename F> QByteArray Frame(F build) {
    CPack p;
    build(p);
    return CFrameSpy::Hex(p);
}
