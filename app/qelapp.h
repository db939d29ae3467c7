#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;
class QWidget;

// Start-up of the program: the single-instance rule, the hand-over to a running copy and the
// command line.
//
// One copy of the program runs per user. The copy that holds the instance lock listens on a local
// socket (InstanceServerName()); a later copy sends it one request and ends:
//
//   request:  one line of compact JSON, {"command":"raise"} or
//             {"command":"open","path":"/absolute/file.qel"}, then a newline
//   reply:    {"ok":true} and a newline once the request is understood, {"ok":false} otherwise
//
// The running copy replies before acting, so a question or message box that the request leads
// to never keeps the later copy waiting.
class CQelApp : public QObject {
    Q_OBJECT
public:
    // Name of the system-wide lock that lets one copy of the program run.
    static const char* const kInstanceName;

    CQelApp();
    ~CQelApp() override;

    // Takes the system-wide lock; false when another copy of the program holds it (the caller
    // then hands over to it with HandOver). On Linux and macOS the lock is a file in the user's
    // runtime folder; on Windows a named mutex. The lock lasts as long as this object.
    bool AcquireInstanceLock();

    // Listens for later copies; call once the lock is held. Requests are read by the event loop
    // and turn into raiseRequested and openRequested. False (with the reason in *error) when the
    // socket cannot be set up; the program still runs, later copies then cannot hand over.
    bool StartServer(QString* error = nullptr);

    // The later copy's side: asks the copy holding the lock to come to the front and, when path is
    // not empty, to open that file (a relative path is taken from the current folder). Blocks up
    // to timeoutMs for the reply; true when the running copy accepted the request.
    static bool HandOver(const QString& path, int timeoutMs = 5000, QString* error = nullptr);

    // The local socket the lock holder listens on, named after the instance and the user (on
    // Linux and macOS a path in the user's runtime folder).
    static QString InstanceServerName();

    // Shows window in front of the others and gives it the keyboard: restored when minimised,
    // raised, activated.
    static void BringToFront(QWidget* window);

    struct Options {
        QStringList ports; // --port PATH, in order
        bool simulate = false;
        QString language; // --lang CODE: "en" or "zh"; empty when not given
        QString file;  // the one FILE argument (a .qel file to open), as given
        bool help = false;    // -h, --help
        bool version = false; // --version
        QString error; // not empty: bad command line
    };
    // What qel --help prints.
    static const char* const kUsage;
    static Options ParseArguments(const QStringList& arguments);

signals:
    // A later copy asked for the window to come to the front.
    void raiseRequested();
    // A later copy asked to open this file (an absolute path); raiseRequested comes first.
    void openRequested(const QString& path);

private:
    void OnNewConnection();
    void OnRequest(QLocalSocket* socket);

#ifdef Q_OS_WIN
    void* m_mutex = nullptr;
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
    QLocalServer* m_server = nullptr;
};
