/*
 * Runs a private PulseAudio daemon out of a temporary folder and points this process at it through
 * environment variables. Start writes the daemon's script and the client configuration, launches
 * the child, polls it with pactl until it answers, then sets the volumes; a step that fails goes
 * through Fail, which keeps the reason and tears the rest down with Stop. Folder and daemon belong
 * together: Stop ends the process first and only then deletes the folder holding its socket. The
 * PULSE_ variables stay as Start left them, even after Stop.
 */
#include "pulseserver.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The daemon's configuration; scripts/pulse-server loads the same modules.
QString DaemonScript(const QString& socket) {
    QString s;
    s += "load-module module-native-protocol-unix auth-anonymous=1 socket=" + socket + "\n";
    // Each pass loads a sink first and then the source that takes its monitor as master, since the
    // script runs from top to bottom. The first pass gives qelroom, qelroom.monitor and
    // qelroom.mic.
    for (const auto& [name, description] : {std::pair<QString, QString>{"qelroom", "Qel Room"},
                                            std::pair<QString, QString>{"qelline", "Qel Line"}}) {
        // The description holds a space, so it is quoted twice: the double quotes keep
        // sink_properties one module argument, the single quotes keep the text one property value.
        s += QString("load-module module-null-sink sink_name=%1 rate=48000 format=float32le "
                     "channels=2 sink_properties=\"device.description='%2'\"\n")
                 .arg(name, description);
        s += QString("load-module module-remap-source master=%1.monitor source_name=%1.mic "
                     "source_properties=\"device.description='%2 microphone'\"\n")
                 .arg(name, description);
    }
    s += "load-module module-always-sink\n";
    // A client that names no device plays into the room and records from it.
    s += "set-default-sink qelroom\n";
    s += "set-default-source qelroom.mic\n";
    return s;
}

// The mode is set with chmod because what mkpath gives depends on the umask. An owner of uid_t(-1)
// means that the ownership stays as it is.
bool MakeFolder(const QString& path, mode_t mode, uid_t owner, gid_t group) {
    if (!QDir().mkpath(path) || ::chmod(QFile::encodeName(path).constData(), mode) != 0)
        return false;
    return owner == uid_t(-1) || ::chown(QFile::encodeName(path).constData(), owner, group) == 0;
}

} // namespace

CPulseServer::~CPulseServer() {
    Stop();
}

bool CPulseServer::Installed() {
    return !QStandardPaths::findExecutable("pulseaudio").isEmpty() &&
           !QStandardPaths::findExecutable("pactl").isEmpty();
}

// The caller has built the text before Stop drops m_daemon and m_dir, so it may quote their error
// strings. Stop leaves m_error alone, and the constant false lets callers write "return
// Fail(...)".
bool CPulseServer::Fail(const QString& text) {
    m_error = text;
    Stop();
    return false;
}

bool CPulseServer::Start() {
    Stop();
    m_error.clear();
    if (!Installed())
        return Fail("pulseaudio or pactl is not installed");
    m_dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/qel-pulse-XXXXXX");
    if (!m_dir->isValid())
        return Fail("cannot make a temporary folder: " + m_dir->errorString());
    const QString root = m_dir->path();

    // As root, the daemon runs as nobody and needs to reach its folders.
    uid_t uid = uid_t(-1);
    gid_t gid = gid_t(-1);
    if (::geteuid() == 0) {
        // The record lives in static storage that a later lookup may overwrite, so both ids are
        // copied out at once.
        const passwd* nobody = ::getpwnam("nobody");
        if (nobody == nullptr)
            return Fail("running as root, and there is no user nobody to run pulseaudio as");
        uid = nobody->pw_uid;
        gid = nobody->pw_gid;
    }
    // QTemporaryDir makes its folder for the owner alone; 0755 lets another user pass through to
    // the subfolders. The socket folder is open in the same way because daemon and clients may run
    // as different users.
    if (::chmod(QFile::encodeName(root).constData(), 0755) != 0 ||
        !MakeFolder(root + "/home", 0700, uid, gid) ||
        !MakeFolder(root + "/runtime", 0700, uid, gid) ||
        !MakeFolder(root + "/socket", 0755, uid, gid))
        return Fail("cannot prepare the daemon's folders under " + root);
    const QString socket = root + "/socket/native";
    QFile script(root + "/daemon.pa");
    if (!script.open(QIODevice::WriteOnly) || script.write(DaemonScript(socket).toUtf8()) < 0)
        return Fail("cannot write " + script.fileName());
    // Closing flushes the buffered text, which has to be on disk before pulseaudio reads it.
    script.close();
    // The client side: no fallback to another server when this one goes.
    QFile client(root + "/client.conf");
    if (!client.open(QIODevice::WriteOnly) || client.write("autospawn = no\n") < 0)
        return Fail("cannot write " + client.fileName());
    client.close();

    // These changes reach the child only. On a second Start this process still carries the
    // PULSE_SERVER of the first, which the new daemon must not inherit.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", root + "/home");
    env.insert("XDG_RUNTIME_DIR", root + "/runtime");
    env.insert("XDG_CONFIG_HOME", root + "/home/.config");
    env.insert("XDG_STATE_HOME", root + "/home/.state");
    env.remove("PULSE_SERVER");
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    env.remove("DISPLAY");
    m_daemon = std::make_unique<QProcess>();
    m_daemon->setProcessEnvironment(env);
    m_daemon->setWorkingDirectory(root);
    m_daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon->setStandardOutputFile(QProcess::nullDevice());
    // In the child before pulseaudio starts: become nobody when root, then ask for SIGKILL when
    // this process ends (after the change of user, which would clear it).
    const pid_t parent = ::getpid();
    // This runs between fork and exec, so it sticks to plain system calls on values captured by
    // copy. Groups go first and the user last: once setuid has given up root, the other two calls
    // would be refused.
    m_daemon->setChildProcessModifier([uid, gid, parent] {
        if (uid != uid_t(-1) &&
            (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
            ::_exit(126);
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl took effect, no signal would ever come; a changed parent
        // pid reveals that.
        if (::getppid() != parent)
            ::_exit(126);
    });
    // With -n the default script is skipped and -F loads ours instead. Staying in the foreground
    // keeps the daemon the direct child that m_daemon watches, and an idle time of -1 keeps it up
    // while no client is connected.
    const QStringList command = {"-n",
                                 "--daemonize=no",
                                 "--exit-idle-time=-1",
                                 "--use-pid-file=no",
                                 "--realtime=no",
                                 "--high-priority=no",
                                 "--disable-shm=yes",
                                 "--log-target=stderr",
                                 "--log-level=error",
                                 "-F",
                                 script.fileName()};
    m_daemon->start(QStandardPaths::findExecutable("pulseaudio"), command);
    if (!m_daemon->waitForStarted(5000))
        return Fail("cannot start pulseaudio: " + m_daemon->errorString());

    // Set before the first Pactl call, which passes this address on.
    m_address = "unix:" + socket;
    qputenv("PULSE_SERVER", m_address.toLocal8Bit());
    qputenv("PULSE_CLIENTCONFIG", QFile::encodeName(client.fileName()));
    // Either variable would override the default sink or source chosen in the script.
    qunsetenv("PULSE_SINK");
    qunsetenv("PULSE_SOURCE");

    // The daemon answers once its modules are loaded; a few seconds at most even on a busy
    // machine.
    QDeadlineTimer deadline(15000);
    // The deadline is looked at between calls, and one call may take 10 s itself: a call begun at
    // 14 s can end at 24 s.
    while (!Pactl({"info"})) {
        if (m_daemon->state() != QProcess::Running)
            return Fail(
                QString("pulseaudio ended at start (exit code %1)").arg(m_daemon->exitCode()));
        if (deadline.hasExpired())
            return Fail("pulseaudio does not answer on " + m_address);
        QThread::msleep(50);
    }
    // Unit gain everywhere, so that levels are exact.
    for (const char* name : {"qelroom", "qelline"}) {
        const QString sink = name;
        // Sound recorded from the .mic source has passed the sink, its monitor and the remap in
        // turn, so a gain or mute on any of the three would change the level.
        if (!Pactl({"set-sink-volume", sink, "100%"}) || !Pactl({"set-sink-mute", sink, "0"}) ||
            !Pactl({"set-source-volume", sink + ".monitor", "100%"}) ||
            !Pactl({"set-source-mute", sink + ".monitor", "0"}) ||
            !Pactl({"set-source-volume", sink + ".mic", "100%"}) ||
            !Pactl({"set-source-mute", sink + ".mic", "0"}))
            return Fail("cannot set the volumes of " + sink);
    }
    return true;
}

bool CPulseServer::Running() const {
    return m_daemon && m_daemon->state() == QProcess::Running;
}

// Leaves m_daemon and the folder in place, so Running turns false while the address still names
// the dead socket; Stop clears up later.
void CPulseServer::Kill() {
    if (!Running())
        return;
    ::kill(pid_t(m_daemon->processId()), SIGKILL);
    m_daemon->waitForFinished(5000);
}

// Also works when nothing was started, which Start and the destructor rely on. A daemon that
// ignores SIGTERM can hold this up for 5 s here and up to 5 s more in Kill.
void CPulseServer::Stop() {
    if (Running()) {
        m_daemon->terminate();
        if (!m_daemon->waitForFinished(5000))
            Kill();
    }
    m_daemon.reset();
    m_dir.reset();
}

// On a timeout out is left untouched; when pactl ends with an error code, out is still filled
// although the result is false.
bool CPulseServer::Pactl(const QStringList& args, QString* out) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", m_address);
    p.setProcessEnvironment(env);
    p.setStandardInputFile(QProcess::nullDevice());
    p.start("pactl", args);
    if (!p.waitForFinished(10000)) {
        p.kill();
        // Waits for the killed process to be gone before p is destroyed.
        p.waitForFinished();
        return false;
    }
    if (out != nullptr)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}
