#pragma once

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>

// Checks what the speaker received against the frames handed to the speaker sync (both as hex
// text): received must be those frames, intact and in their order, with frames of a parameter
// that a later frame of the same parameter replaced on the way left out; the last frame of every
// parameter must have arrived. Returns an empty string when that holds, else what is wrong.
inline QString CheckLatestFrames(const QList<QByteArray>& received, const QList<QByteArray>& sent) {
    // A parameter: command, address and, for the commands that carry several, the first payload
    // byte (hex text "5A 5A LL CC AA PP": characters 9..16).
    auto key = [](const QByteArray& f) {
        const QByteArray cmd = f.mid(9, 2);
        const bool sub = cmd == "03" || cmd == "04" || cmd == "05" || cmd == "06" || cmd == "07" ||
                         cmd == "08" || cmd == "11";
        return sub ? f.mid(9, 8) : f.mid(9, 5);
    };
    int at = 0;
    for (const QByteArray& r : received) {
        while (at < sent.size() && sent[at] != r)
            ++at;
        if (at == sent.size())
            return "received out of order or never sent: " + QString::fromLatin1(r);
        ++at;
    }
    QSet<QByteArray> seen;
    for (int i = sent.size() - 1; i >= 0; --i) {
        if (seen.contains(key(sent[i])))
            continue;
        seen.insert(key(sent[i]));
        if (!received.contains(sent[i]))
            return "latest frame of a parameter missing: " + QString::fromLatin1(sent[i]);
    }
    return QString();
}
