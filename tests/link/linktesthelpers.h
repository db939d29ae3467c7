#pragma once

#include "linktexts.h"
#include "speakerlink.h"
#include "virtualspeaker.h"

#include <QObject>
#include <QString>
#include <QStringList>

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
        connect(&link, &CSpeakerLink::SearchReport, this, [this](int step, const QString& port) {
            const LogLine line = SearchLine(step, port);
            log << line.text;
            colors << line.color;
        });
        connect(&link, &CSpeakerLink::SearchFinished, this,
                [this](int result) { searchResults << result; });
        connect(&link, &CSpeakerLink::DownloadStarted, this,
                [this] { log << DownloadStartLine().text; });
        connect(&link, &CSpeakerLink::DownloadModeStarted, this,
                [this](int mode) { log << DownloadModeLine(mode).text; });
        connect(&link, &CSpeakerLink::DownloadStepDone, this,
                [this](int mode, int step) { log << DownloadStepText(step, mode); });
        connect(&link, &CSpeakerLink::DownloadVerified, this,
                [this](int mode) { log << VerifiedLine(mode).text; });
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

    QStringList events;
    bool connected = false;
    int modeWanted = 0;
    int syncState = -1;
    int syncPending = -1;
    QList<int> modeSent;
    QStringList log;
    QList<uint32_t> colors;
    QList<int> searchResults;
    QList<int> progress;
    std::vector<DownloadOutcome> outcomes;
    std::vector<Read> reads;
    QList<bool> readsFinished;
};
