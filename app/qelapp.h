#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QLockFile;

// Start-up of the program: the single-instance rule and the command line.
class CQelApp {
public:
    // Name of the system-wide lock that lets one copy of the program run.
    static const char* const kInstanceName;

    CQelApp();
    ~CQelApp();

    // Takes the system-wide lock; false when another copy of the program holds it (the caller
    // then ends at once, silently). On Linux and macOS the lock is a file in the user's runtime
    // folder; on Windows a named mutex. The lock lasts as long as this object.
    bool AcquireInstanceLock();

    struct Options {
        QStringList ports; // --port PATH, in order
        bool simulate = false;
        QString error; // not empty: bad command line
    };
    static Options ParseArguments(const QStringList& arguments);

private:
#ifdef Q_OS_WIN
    void* m_mutex = nullptr;
#else
    std::unique_ptr<QLockFile> m_lock;
#endif
};
