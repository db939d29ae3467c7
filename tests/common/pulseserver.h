#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

// A throw-away PulseAudio daemon for the audio tests: its own folder (HOME, XDG_RUNTIME_DIR,
// socket) under a temporary folder, anonymous access on a private socket, and two null sinks
// at 48 kHz float:
//   qelroom ("Qel Room"): the room a speaker plays into; qelroom.mic ("Qel Room microphone")
//       records it.
//   qelline ("Qel Line"): a line from the tool to a virtual speaker; qelline.mic records it.
// The .mic sources are remaps of the sinks' monitors: Qt 6.4 lists no monitor source as an
// input. module-always-sink keeps a sink there whatever happens to the others.
//
// Start points this process (and the processes it starts) at the daemon by setting
// PULSE_SERVER. Qt Multimedia connects to the audio server once, when it is first used, and
// keeps that server for the life of the process: start the daemon before anything touches
// QMediaDevices, QAudioSource or QAudioSink, and expect nothing of Qt's audio after Kill.
//
// As root the daemon runs as nobody (PulseAudio refuses root outside system mode). It dies with
// the process that started it (parent-death signal), so a crashed test leaves no daemon behind.
// Scripts start the same setup with scripts/pulse-server.
class CPulseServer {
public:
    CPulseServer() = default;
    ~CPulseServer();
    CPulseServer(const CPulseServer&) = delete;
    CPulseServer& operator=(const CPulseServer&) = delete;

    // Whether the pulseaudio and pactl programs are installed.
    static bool Installed();

    // Starts the daemon, waits until it answers and sets unit volume on every sink and source;
    // false with the reason in Error().
    bool Start();
    // Ends the daemon: SIGTERM, then SIGKILL.
    void Stop();
    // Kills the daemon at once (SIGKILL), as a crash would.
    void Kill();
    bool Running() const;

    // "unix:/tmp/.../native", the PULSE_SERVER value.
    QString Address() const { return m_address; }
    QString Error() const { return m_error; }

    // Runs pactl against the daemon; true when it exits 0. Its standard output goes to out.
    bool Pactl(const QStringList& args, QString* out = nullptr) const;

private:
    bool Fail(const QString& text);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QProcess> m_daemon;
    QString m_address;
    QString m_error;
};
