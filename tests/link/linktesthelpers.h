#pragma once

#include "distinctmode.h"
#include "linktexts.h"
#include "modeframes.h"
#include "speakerlink.h"
#include "virtualspeaker.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTest>

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// A started virtual speaker; fails the calling test when it cannot start.
inline std::unique_ptr<CVirtualSpeaker> StartSpeaker(SpeakerOptions o = SpeakerOptions()) {
    auto s = std::make_unique<CVirtualSpeaker>(o);
    std::string err;
    if (!s->Start(&err))
        qFatal("virtual speaker did not start: %s", err.c_str());
    return s;
}

inline SpeakerOptions FastSpeaker() {
    SpeakerOptions o;
    o.pacing = false;
    return o;
}

inline QString HexOf(const std::vector<uint8_t>& b) {
    QStringList parts;
    for (uint8_t x : b)
        parts << QString("%1").arg(x, 2, 16, QChar('0')).toUpper();
    return parts.join(' ');
}

inline QString HexOf(const CPack& p) {
    return HexOf(std::vector<uint8_t>(p.Data(), p.Data() + p.Length()));
}

// The frames a speaker received from the first-th on, as hex text.
inline QStringList ReceivedHex(const CVirtualSpeaker& speaker, int first = 0) {
    QStringList out;
    const auto frames = speaker.ReceivedFrames();
    for (size_t i = size_t(first); i < frames.size(); ++i)
        out << HexOf(frames[i]);
    return out;
}

// The frames a speaker received with command cmd and address byte addr.
inline int CountFrames(const CVirtualSpeaker& speaker, uint8_t cmd, uint8_t addr) {
    int n = 0;
    for (const auto& f : speaker.ReceivedFrames())
        n += (f.size() > 4 && f[3] == cmd && f[4] == addr) ? 1 : 0;
    return n;
}
inline int Probes(const CVirtualSpeaker& speaker) {
    return CountFrames(speaker, 0x10, 0x20);
}
inline int Heartbeats(const CVirtualSpeaker& speaker) {
    return CountFrames(speaker, 0x10, 0x10);
}
inline int ModeReads(const CVirtualSpeaker& speaker) {
    return CountFrames(speaker, 0x0F, 0x20);
}
inline int ModeStores(const CVirtualSpeaker& speaker) {
    return CountFrames(speaker, 0x0F, 0x10);
}

// A download of the modes given (indexes 0..4); mode i holds Distinct(i + 1).
inline DownloadRequest Request(std::initializer_list<int> modes, bool verify = false) {
    DownloadRequest r;
    for (int i = 0; i < MODE_COUNT; ++i)
        r.modes[i] = Distinct(i + 1);
    for (int i : modes)
        r.selected[i] = true;
    r.verify = verify;
    return r;
}

inline DownloadRequest AllModes(bool verify = false) {
    return Request({0, 1, 2, 3, 4}, verify);
}

// The frames a download of request writes after its probe, in order (without read-backs).
inline QStringList DownloadFrames(const DownloadRequest& request) {
    QStringList out;
    for (int i = 0; i < MODE_COUNT; ++i)
        if (request.selected[i])
            for (int step = 0; step < DOWNLOAD_STEPS; ++step)
                out << HexOf(DownloadFrame(request.modes[i], step, i));
    return out;
}

// The download log of mode modeIndex when every step is acknowledged: its mode line and the
// line of each of its 28 steps.
inline QStringList ModeLog(int modeIndex) {
    QStringList l{DownloadModeLine(modeIndex).text};
    for (int step = 0; step < DOWNLOAD_STEPS; ++step)
        l << DownloadStepText(step, modeIndex);
    return l;
}

inline QString ProbeHex() {
    CPack p;
    p.BuildProbe();
    return HexOf(p);
}

inline CPack VolumeFrame(float volume) {
    CPack p;
    p.BuildGain(CH_MAIN, volume);
    return p;
}

// What a speaker link reports, collected on the test's thread in the order it was emitted.
// Download and discovery reports are kept as the log lines a window would show.
class CLinkSpy : public QObject {
public:
    struct Read {
        int index;
        int result;
        bool undecodable;
        CData mode;
    };

    explicit CLinkSpy(CSpeakerLink& link) {
        connect(&link, &CSpeakerLink::ConnectionChanged, this, [this](bool on) {
            events << (on ? "connected" : "lost");
            connected = on;
        });
        connect(&link, &CSpeakerLink::ModeWanted, this, [this] {
            events << "mode wanted";
            ++modeWanted;
        });
        connect(&link, &CSpeakerLink::SyncChanged, this, [this](int state, int pending) {
            syncState = state;
            syncPending = pending;
        });
        connect(&link, &CSpeakerLink::ModeSent, this, [this](int acked) { modeSent << acked; });
        connect(&link, &CSpeakerLink::SearchReport, this,
                [this](int step, const QString& port) { Append(SearchLine(step, port)); });
        connect(&link, &CSpeakerLink::SearchFinished, this,
                [this](int result) { searchResults << result; });
        connect(&link, &CSpeakerLink::DownloadStarted, this,
                [this] { Append(DownloadStartLine()); });
        connect(&link, &CSpeakerLink::DownloadModeStarted, this,
                [this](int mode) { Append(DownloadModeLine(mode)); });
        connect(&link, &CSpeakerLink::DownloadStepDone, this, [this](int mode, int step) {
            Append({DownloadStepText(step, mode), LOG_BLACK});
        });
        connect(&link, &CSpeakerLink::DownloadVerified, this,
                [this](int mode) { Append(VerifiedLine(mode)); });
        connect(&link, &CSpeakerLink::JobProgress, this, [this](int p) { progress << p; });
        connect(&link, &CSpeakerLink::DownloadFinished, this,
                [this](const DownloadOutcome& o) { outcomes.push_back(o); });
        connect(&link, &CSpeakerLink::ModeRead, this,
                [this](int index, int result, bool undecodable, const CData& mode) {
                    reads.push_back({index, result, undecodable, mode});
                });
        connect(&link, &CSpeakerLink::ReadFinished, this,
                [this](bool cancelled) { readsFinished << cancelled; });
    }

    void Append(const LogLine& line) {
        log << line.text;
        colors << line.color;
    }

    QStringList events;
    bool connected = false;
    int modeWanted = 0;
    int syncState = -1;
    int syncPending = -1;
    QList<int> modeSent;
    QStringList log;
    QList<uint32_t> colors; // the colour of each line of log
    QList<int> searchResults;
    QList<int> progress;
    std::vector<DownloadOutcome> outcomes;
    std::vector<Read> reads;
    QList<bool> readsFinished;
};

// Lets link find speaker (the only port listed) with automatic connection on, and answers its
// wish for a mode with the whole-mode send of Distinct(0). False when that does not happen.
inline bool ConnectAuto(CSpeakerLink& link, CLinkSpy& spy, CVirtualSpeaker& speaker) {
    CSpeakerLink::SetPortList({speaker.DevicePath()});
    const int wanted = spy.modeWanted;
    const int sent = int(spy.modeSent.size());
    link.SetAutoConnect(true);
    if (!QTest::qWaitFor([&] { return spy.connected && spy.modeWanted > wanted; }, 5000))
        return false;
    link.SendMode(ModeSendFrames(Distinct(0)));
    return QTest::qWaitFor([&] { return int(spy.modeSent.size()) > sent; }, 10000);
}

// The same with one search instead of automatic connection: no heartbeat follows, so the
// speaker receives only what the test has the link write.
inline bool ConnectOnce(CSpeakerLink& link, CLinkSpy& spy, CVirtualSpeaker& speaker) {
    CSpeakerLink::SetPortList({speaker.DevicePath()});
    const int wanted = spy.modeWanted;
    const int sent = int(spy.modeSent.size());
    link.Connect();
    if (!QTest::qWaitFor([&] { return spy.connected && spy.modeWanted > wanted; }, 5000))
        return false;
    link.SendMode(ModeSendFrames(Distinct(0)));
    return QTest::qWaitFor([&] { return int(spy.modeSent.size()) > sent; }, 10000) &&
           link.WaitIdle(5000);
}
