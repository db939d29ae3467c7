#include "audiodevices.h"

#include "audioexit.h"

#include <QMediaDevices>

namespace {

AudioDeviceEntry EntryOf(const QAudioDevice& d) {
    return {QString::fromUtf8(d.id()), d.description(), d.isDefault()};
}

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
        SetError(error, QString("there is no audio %1 device").arg(Kind(direction)));
        return -1;
    }
    for (int i = 0; i < count; ++i)
        if (entries[i].id == name)
            return i;
    std::vector<int> found;
    for (int i = 0; i < count; ++i)
        if (entries[i].description == name)
            found.push_back(i);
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
        QString text = QString("no audio %1 named '%2'").arg(Kind(direction), name);
        if (direction == INPUT && name.endsWith(".monitor"))
            text += " (monitor sources are not listed as inputs; record from a remap source of "
                    "the monitor instead)";
        SetError(error, text);
        return -1;
    }
    QStringList ids;
    for (int i : found)
        ids << entries[i].id;
    SetError(error, QString("audio %1 name '%2' is ambiguous: it matches %3")
                        .arg(Kind(direction), name, ids.join(", ")));
    return -1;
}

QAudioDevice CAudioDevices::Find(Direction direction, const QString& name, QString* error) {
    const QList<QAudioDevice> devices = Devices(direction);
    std::vector<AudioDeviceEntry> entries;
    for (const QAudioDevice& d : devices)
        entries.push_back(EntryOf(d));
    const int i = Match(direction, entries, name, error);
    return i < 0 ? QAudioDevice() : devices[i];
}
