#include "qelapp.h"

#include <QDir>
#include <QLockFile>
#include <QStandardPaths>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

const char* const CQelApp::kInstanceName = "ADAU DSP程序";

CQelApp::CQelApp() = default;

CQelApp::~CQelApp() {
#ifdef Q_OS_WIN
    if (m_mutex != nullptr)
        CloseHandle(static_cast<HANDLE>(m_mutex));
#endif
}

bool CQelApp::AcquireInstanceLock() {
#ifdef Q_OS_WIN
    const std::wstring name = QString::fromUtf8(kInstanceName).toStdWString();
    m_mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (m_mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(static_cast<HANDLE>(m_mutex));
        m_mutex = nullptr;
        return false;
    }
    return true;
#else
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath();
    QDir().mkpath(folder);
    m_lock = std::make_unique<QLockFile>(folder + "/" + QString::fromUtf8(kInstanceName) + ".lock");
    // A lock left by a copy that died is taken over (QLockFile checks the owner's process).
    m_lock->setStaleLockTime(0);
    return m_lock->tryLock(0);
#endif
}

CQelApp::Options CQelApp::ParseArguments(const QStringList& arguments) {
    Options o;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString& a = arguments[i];
        if (a == "--port") {
            if (i + 1 >= arguments.size()) {
                o.error = "--port needs a PATH";
                return o;
            }
            o.ports << arguments[++i];
        } else if (a == "--simulate") {
            o.simulate = true;
        } else {
            o.error = "unknown argument '" + a + "'";
            return o;
        }
    }
    return o;
}
