/*
 * Turns Qt's device lists into plain entries and resolves a name given by a user to one device.
 * Listing and finding both go through Devices, which marks the process as an audio user before Qt
 * is asked. Find takes one snapshot of the devices and lets Match pick an index over it; Match
 * sees nothing but the entries, so its rule needs no audio server. Refusals come back as message
 * text built by AudioText.
 */
#include "audiodevices.h"

#include "audioexit.h"

#include <QMediaDevices>

QString AudioText(ModelMessage message, std::initializer_list<QString> args) {
    std::vector<std::string> utf8;
    for (const QString& a : args)
        utf8.push_back(a.toStdString());
    // The vector argument selects the other overload, so this is no recursion.
    return AudioText(message, utf8);
}

QString AudioText(ModelMessage message, const std::vector<std::string>& args) {
    return QString::fromStdString(FormatMessage(message, args));
}

namespace {

AudioDeviceEntry EntryOf(const QAudioDevice& d) {
    return {QString::fromUtf8(d.id()), d.description(), d.isDefault()};
}

// Callers that don't want the reason pass a null pointer.
void SetError(QString* error, const QString& text) {
    if (error != nullptr)
        *error = text;
}

} // namespace

QString CAudioDevices::Kind(Direction direction) {
    return direction == INPUT ? QStringLiteral("input") : QStringLiteral("output");
}

QList<QAudioDevice> CAudioDevices::Devices(Direction direction) {
    // The first look at the devices starts Qt's audio backend.
    NoteAudioUsed();
    return direction == INPUT ? QMediaDevices::audioInputs() : QMediaDevices::audioOutputs();
}

std::vector<AudioDeviceEntry> CAudioDevices::List(Direction direction) {
    std::vector<AudioDeviceEntry> entries;
    for (const QAudioDevice& d : Devices(direction))
        entries.push_back(EntryOf(d));
    return entries;
}

int CAudioDevices::Match(Direction direction, const std::vector<AudioDeviceEntry>& entries,
                         const QString& name, QString* error) {
    const int count = int(entries.size());
    if (name.isEmpty()) {
        for (int i = 0; i < count; ++i)
            if (entries[i].isDefault)
                return i;
        // A server without a default still has a first device; Qt's own default does the same.
        if (count > 0)
            return 0;
        SetError(error, direction == INPUT
                            ? AudioText(QEL_MESSAGE("Audio", "there is no audio input device"))
                            : AudioText(QEL_MESSAGE("Audio", "there is no audio output device")));
        return -1;
    }
    // An exact id wins at once, even when it is also part of another device's id or description.
    for (int i = 0; i < count; ++i)
        if (entries[i].id == name)
            return i;
    // Descriptions need not be unique, so all matches are collected; two equal ones end as
    // ambiguous instead of the first being taken.
    std::vector<int> found;
    for (int i = 0; i < count; ++i)
        if (entries[i].description == name)
            found.push_back(i);
    // A looser pass runs after the stricter ones found nothing. With "Speakers" and "Speakers 2"
    // listed, "speakers" matches the first alone here, and the substring pass, which would match
    // both, is skipped.
    if (found.empty()) {
        for (int i = 0; i < count; ++i)
            if (entries[i].id.compare(name, Qt::CaseInsensitive) == 0 ||
                entries[i].description.compare(name, Qt::CaseInsensitive) == 0)
                found.push_back(i);
    }
    if (found.empty()) {
        for (int i = 0; i < count; ++i)
            if (entries[i].id.contains(name, Qt::CaseInsensitive) ||
                entries[i].description.contains(name, Qt::CaseInsensitive))
                found.push_back(i);
    }
    if (found.size() == 1)
        return found[0];
    if (found.empty()) {
        if (direction == INPUT && name.endsWith(".monitor"))
            SetError(error, AudioText(QEL_MESSAGE("Audio",
                                                  "no audio input named '%1' (monitor sources are "
                                                  "not listed as inputs; record from a remap "
                                                  "source of the monitor instead)"),
                                      {name}));
        else if (direction == INPUT)
            SetError(error, AudioText(QEL_MESSAGE("Audio", "no audio input named '%1'"), {name}));
        else
            SetError(error, AudioText(QEL_MESSAGE("Audio", "no audio output named '%1'"), {name}));
        return -1;
    }
    // The ids are listed, not the descriptions, because an exact id is what the first pass
    // accepts.
    QStringList ids;
    for (int i : found)
        ids << entries[i].id;
    SetError(
        error,
        direction == INPUT
            ? AudioText(QEL_MESSAGE("Audio", "audio input name '%1' is ambiguous: it matches %2"),
                        {name, ids.join(", ")})
            : AudioText(QEL_MESSAGE("Audio", "audio output name '%1' is ambiguous: it matches %2"),
                        {name, ids.join(", ")}));
    return -1;
}

QAudioDevice CAudioDevices::Find(Direction direction, const QString& name, QString* error) {
    const QList<QAudioDevice> devices = Devices(direction);
    std::vector<AudioDeviceEntry> entries;
    for (const QAudioDevice& d : devices)
        entries.push_back(EntryOf(d));
    // The entries were built in the order of devices, so the index is valid for both; asking Qt
    // for the list again could shift it.
    const int i = Match(direction, entries, name, error);
    return i < 0 ? QAudioDevice() : devices[i];
}
