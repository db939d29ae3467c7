/*
 * Keeps the program to one running copy and passes a later copy's request to the one already
 * running. AcquireInstanceLock decides the role: the copy that gets the lock goes on to
 * StartServer, one that does not calls HandOver. Both ends take the socket name from
 * InstanceServerName and frame messages with Line, so a change to either affects both. In the
 * running copy the event loop drives OnNewConnection and OnRequest, which end in the two signals;
 * HandOver needs no event loop and uses blocking waits. BringToFront and ParseArguments share no
 * state with this.
 */
#include "qelapp.h"

#include "language.h"

#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <QWidget>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

// Both the lock and the socket name are built from this, read as UTF-8: copies with different
// values would not find each other.
const char* const CQelApp::kInstanceName = "ADAU DSP程序";

namespace {

// A request longer than this is not one of ours; the connection is dropped.
constexpr qint64 kMaxRequestBytes = 64 * 1024;

QString RuntimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    return folder;
}

// The numeric user id stands in when the environment names no user, such as "1000".
QString UserName() {
    QString user = qEnvironmentVariable("USER");
    if (user.isEmpty())
        user = qEnvironmentVariable("USERNAME");
#ifndef Q_OS_WIN
    if (user.isEmpty())
        user = QString::number(getuid());
#endif
    return user;
}

// Compact JSON contains no raw line break (one inside a string is escaped), so the newline marks
// the end of a message and canReadLine tells when it is complete.
QByteArray Line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

} // namespace

CQelApp::CQelApp() = default;

// The server closes before the lock goes: the mutex handle below, or the lock file when m_lock is
// destroyed after this body.
CQelApp::~CQelApp() {
    if (m_server != nullptr)
        m_server->close();
#ifdef Q_OS_WIN
    if (m_mutex != nullptr)
        CloseHandle(static_cast<HANDLE>(m_mutex));
#endif
}

bool CQelApp::AcquireInstanceLock() {
#ifdef Q_OS_WIN
    const std::wstring name = QString::fromUtf8(kInstanceName).toStdWString();
    m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    // An existing mutex still yields a valid handle; only the last error tells the cases apart, so
    // no other call may come between.
    if (m_mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        // A handle kept here would hold the mutex alive after the first copy ends, and shut out
        // the next one.
        CloseHandle(static_cast<HANDLE>(m_mutex));
        m_mutex = nullptr;
        return false;
    }
    return true;
#else
    m_lock = std::make_unique<QLockFile>(RuntimeFolder() + "/" + QString::fromUtf8(kInstanceName) +
                                         ".lock");
    // A lock left by a copy that died is taken over (QLockFile checks the owner's process).
    m_lock->setStaleLockTime(0);
    // Does not wait for the holder. With a stale time of 0 the age of the lock file never counts,
    // so a copy that has run for hours keeps its lock.
    return m_lock->tryLock(0);
#endif
}

QString CQelApp::InstanceServerName() {
    const QString name = QString::fromUtf8(kInstanceName) + "-" + UserName();
#ifdef Q_OS_WIN
    return name;
#else
    // The runtime folder belongs to the user alone. A socket path has room for about 100 bytes;
    // a longer one falls back to the bare name, which Qt places in the temporary folder.
    const QString path = RuntimeFolder() + "/" + name + ".socket";
    // Counts encoded bytes, not characters: in UTF-8 the instance name takes 14 bytes for 10
    // characters, and "/run/user/1000/ADAU DSP程序-user.socket" takes 41.
    return QFile::encodeName(path).size() < 100 ? path : name;
#endif
}

bool CQelApp::StartServer(QString* error) {
    if (m_server != nullptr)
        return true;
    const QString name = InstanceServerName();
    // We hold the lock, so a socket left behind belongs to a copy that died.
    QLocalServer::removeServer(name);
    auto* server = new QLocalServer(this);
    // Takes effect only when set before listen; it limits the socket to the same user.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(name)) {
        if (error != nullptr)
            *error = server->errorString();
        delete server;
        return false;
    }
    // Stored only once it listens, so a failed start can be tried again.
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &CQelApp::OnNewConnection);
    return true;
}

void CQelApp::OnNewConnection() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnRequest(socket); });
        // The request may have arrived before readyRead was connected; no further signal would
        // announce it.
        if (socket->canReadLine())
            OnRequest(socket);
    }
}

void CQelApp::OnRequest(QLocalSocket* socket) {
    // A request can arrive in pieces: without its newline it stays in the buffer until the next
    // readyRead.
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes)
            socket->abort();
        return;
    }
    // Malformed JSON becomes an empty object, so its command is empty and the reply is
    // {"ok":false}, as for "open" without a path.
    const QJsonObject request = QJsonDocument::fromJson(socket->readLine()).object();
    const QString command = request.value("command").toString();
    const QString path = request.value("path").toString();
    const bool understood = command == "raise" || (command == "open" && !path.isEmpty());
    socket->write(Line({{"ok", understood}}));
    socket->flush();
    // Closes after pending bytes are written; the disconnected signal then frees the socket
    // through deleteLater.
    socket->disconnectFromServer();
    if (!understood)
        return;
    emit raiseRequested();
    if (command == "open")
        emit openRequested(path);
}

bool CQelApp::HandOver(const QString& path, int timeoutMs, QString* error) {
    auto fail = [error](const QString& why) {
        if (error != nullptr)
            *error = why;
        return false;
    };
    QJsonObject request{{"command", "raise"}};
    if (!path.isEmpty()) {
        request["command"] = "open";
        // The running copy may have another current folder, so a relative path would mean another
        // file there.
        request["path"] = QFileInfo(path).absoluteFilePath();
    }

    const QString name = InstanceServerName();
    // One deadline spans all steps: if connecting takes 1200 of 5000 ms, 3800 remain for sending
    // and the reply.
    QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    // The copy holding the lock may not be listening yet: it takes the lock first.
    for (;;) {
        socket.connectToServer(name);
        if (socket.waitForConnected(int(deadline.remainingTime())))
            break;
        // Only the errors that mean nobody is listening yet are tried again; any other ends the
        // attempt at once.
        const QLocalSocket::LocalSocketError e = socket.error();
        if ((e != QLocalSocket::ServerNotFoundError && e != QLocalSocket::ConnectionRefusedError) ||
            deadline.hasExpired())
            return fail("the running copy does not answer: " + socket.errorString());
        // Those errors come back at once; the pause keeps the loop from spinning.
        QThread::msleep(50);
    }
    socket.write(Line(request));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return fail("the request was not sent: " + socket.errorString());
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return fail("the running copy did not reply");
    }
    const QJsonObject reply = QJsonDocument::fromJson(socket.readLine()).object();
    if (!reply.value("ok").toBool())
        return fail("the running copy refused the request");
    return true;
}

void CQelApp::BringToFront(QWidget* window) {
    // showNormal on a window that is not minimised would also undo its maximised state.
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    // The offscreen platform (tests, screenshots) keeps no stacking order and warns on raise.
    if (QGuiApplication::platformName() != QLatin1String("offscreen"))
        window->raise();
    window->activateWindow();
}

// Written by hand, apart from the parser: an option added to ParseArguments must be added here
// too.
const char* const CQelApp::kUsage =
    "Usage: qel [OPTION]... [FILE.qel]\n"
    "The tuning tool of the two-way powered loudspeaker: edit the five modes with live\n"
    "feedback, write them into speakers, and measure.\n"
    "\n"
    "  --port PATH      look for the speaker on this port only (repeatable)\n"
    "  --simulate       start a virtual speaker and use it as the only port\n"
    "  --lang en|zh     English or the default texts (without it: the language\n"
    "                   chosen in the window, else English on an English system)\n"
    "  -h, --help       show this text and exit\n"
    "  --version        show the version and exit\n"
    "  FILE.qel         open this parameter file (- reads it from standard input);\n"
    "                   when a copy of qel already runs, that copy opens it\n"
    "\n"
    "Options take their value as --port PATH or --port=PATH; -- ends the options.\n";

// The first element of arguments is taken as the program name and skipped. The first error ends
// the parse, leaving later fields at their defaults.
CQelApp::Options CQelApp::ParseArguments(const QStringList& arguments) {
    Options o;
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption port(QStringLiteral("port"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption simulate(QStringLiteral("simulate"));
    const QCommandLineOption lang(QStringLiteral("lang"), QString(), QStringLiteral("CODE"));
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringLiteral("version"));
    parser.addOptions({port, simulate, lang, help, version});
    if (!parser.parse(arguments)) {
        o.error = parser.errorText();
        return o;
    }
    o.help = parser.isSet(help);
    o.version = parser.isSet(version);
    // Help and version win over the checks below, so "--help --lang xx" is no error.
    if (o.help || o.version)
        return o;
    o.ports = parser.values(port);
    o.simulate = parser.isSet(simulate);
    const QStringList languages = parser.values(lang);
    // The parser accepts repeated options, which --port relies on; for --lang the repeat is
    // refused here.
    if (languages.size() > 1) {
        o.error = QStringLiteral("--lang is given twice");
        return o;
    }
    if (!languages.isEmpty()) {
        if (!CLanguage::IsKnown(languages.first())) {
            o.error = QStringLiteral("--lang needs a language: en or zh, not '%1'")
                          .arg(languages.first());
            return o;
        }
        o.language = languages.first();
    }
    // A lone "-" counts as positional and so arrives as the file.
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) {
        o.error = QStringLiteral("only one FILE can be opened");
        return o;
    }
    if (!files.isEmpty()) {
        // An empty file field means no FILE was given, so an empty argument has to be an error.
        if (files.first().isEmpty()) {
            o.error = QStringLiteral("the FILE name is empty");
            return o;
        }
        o.file = files.first();
    }
    return o;
}
