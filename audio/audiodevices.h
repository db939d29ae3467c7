#pragma once

#include "message.h"

#include <QAudioDevice>
#include <QString>

#include <initializer_list>
#include <string>
#include <vector>

// A message of the audio layer in the language of the program (FormatMessage), its arguments
// given as QStrings.
QString AudioText(ModelMessage message, std::initializer_list<QString> args = {});
// The same with arguments already in UTF-8 (numbers formatted by the model's FormatFixed).
QString AudioText(ModelMessage message, const std::vector<std::string>& args);

// One audio device as a user sees it: the audio server's id (with PulseAudio the sink or source
// name, e.g. "qelroom"), the description the server gives it, and whether it is the default.
struct AudioDeviceEntry {
    QString id;
    QString description;
    bool isDefault = false;
};

// The audio devices of the system, through Qt Multimedia.
//
// With Qt 6.4 on Linux the devices come from PulseAudio (also when PipeWire answers for it):
// QAudioDevice::id() is the sink or source name, description() the server's description. Qt
// leaves monitor sources ("qelroom.monitor") out of its inputs; to record what a sink plays,
// record from a remap source of its monitor (pactl load-module module-remap-source
// master=qelroom.monitor source_name=qelroom.mic). Qt 6.4 flags the server's default sink but
// no default source: the default input is then Qt's first input, as QMediaDevices has it.
//
// Any thread may call these. The lists follow the server's changes only while the process runs
// a Qt event loop on some thread.
class CAudioDevices {
public:
    enum Direction { INPUT, OUTPUT };

    static QList<QAudioDevice> Devices(Direction direction);
    static std::vector<AudioDeviceEntry> List(Direction direction);

    // The device a user named: an empty name is the default device; otherwise an exact id, then
    // an exact description, then the one device whose id or description holds the name without
    // regard to case. A null device when there is none or more than one, with the reason in
    // error.
    static QAudioDevice Find(Direction direction, const QString& name, QString* error = nullptr);

    // The matching rule of Find over a list: the index of the entry, or -1 with the reason in
    // error. An empty name picks the default entry.
    static int Match(Direction direction, const std::vector<AudioDeviceEntry>& entries,
                     const QString& name, QString* error = nullptr);

    // "input" or "output".
    static QString Kind(Direction direction);
};
