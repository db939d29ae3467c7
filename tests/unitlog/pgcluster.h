/*
 * Runs a private PostgreSQL server for tests by driving its command-line tools. Create must come
 * first: it fixes the tool folder, data folder, user and port that the other calls rely on, runs
 * initdb and ends in Start. After that, Url and Sql reach the server through the stored port, and
 * Stop followed by Start brings the same data back on the same port. Each tool goes through Run,
 * and failures come back as false with the reason in *error.
 */
#pragma once

#include <QDir>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

// A throw-away PostgreSQL cluster for one test program: initdb into a temporary folder, a server
// on a free TCP port of 127.0.0.1 with trust authentication, removed again by the destructor.
// Run as root, the server programs run as "nobody" (PostgreSQL refuses to run as root).
class CPgCluster {
public:
    // The folder with initdb, pg_ctl and postgres: QEL_PG_BINDIR, else the newest
    // /usr/lib/postgresql/N/bin. Empty when there is none.
    static QString BinDir() {
        const QString env = qEnvironmentVariable("QEL_PG_BINDIR");
        if (!env.isEmpty())
            return env;
        QDir root("/usr/lib/postgresql");
        QStringList versions = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        // Compared as numbers, 16 comes before 9; as text, 9 would win. A folder name that isn't a
        // number converts to 0 and sorts last.
        std::sort(versions.begin(), versions.end(),
                  [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
        for (const QString& v : versions)
            if (QFileInfo(root.filePath(v + "/bin/pg_ctl")).isExecutable())
                return root.filePath(v + "/bin");
        return QString();
    }

    // Creates and starts the cluster; false with *error on any failure.
    bool Create(QString* error) {
        m_bin = BinDir();
        if (m_bin.isEmpty() || !QFileInfo(m_bin + "/initdb").isExecutable()) {
            *error = "PostgreSQL server programs (initdb, pg_ctl, postgres) not found under "
                     "/usr/lib/postgresql/*/bin: install the postgresql package (scripts/setup)";
            return false;
        }
        if (!m_dir.isValid()) {
            *error = "no temporary folder";
            return false;
        }
        m_data = m_dir.filePath("data");
        // Run reads this flag too, to decide whether a tool has to be started through runuser.
        m_root = geteuid() == 0;
        if (m_root) {
            const passwd* pw = getpwnam("nobody");
            if (!pw) {
                *error = "no user 'nobody' to run the server as";
                return false;
            }
            // The server's user must reach the folder and own the data folder and log.
            QFile::setPermissions(m_dir.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ExeOwner | QFile::ReadOther |
                                                    QFile::ExeOther | QFile::ReadGroup |
                                                    QFile::ExeGroup);
            // Made here, while still root, so that it can be handed over; initdb accepts an
            // existing folder as long as it is empty.
            QDir().mkpath(m_data);
            if (chown(m_data.toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0 ||
                chown(m_dir.path().toLocal8Bit().constData(), pw->pw_uid, pw->pw_gid) != 0) {
                *error = "cannot hand the cluster folder to 'nobody'";
                return false;
            }
        }
        m_port = FreePort();
        if (!Run("initdb",
                 {"-D", m_data, "-A", "trust", "-U", "qel", "-E", "UTF8", "--no-locale",
                  "--no-sync"},
                 error))
            return false;
        return Start(error);
    }

    bool Start(QString* error) {
        // The Unix socket goes into the temporary folder, so the server needs no write access to
        // the system's default socket folder. Turning fsync off trades crash durability for speed,
        // which disposable data can afford.
        const QString options = QString("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off")
                                    .arg(m_port)
                                    .arg(m_dir.path());
        // With -w, success means the server already accepts connections. The 60 s limit is shorter
        // than Run's 120 s, so pg_ctl gives up first and its own message reaches *error.
        return Run("pg_ctl",
                   {"-D", m_data, "-l", m_dir.filePath("server.log"), "-o", options, "-w", "-t",
                    "60", "start"},
                   error);
    }

    bool Stop(QString* error) {
        // Fast mode disconnects clients and rolls back their open transactions instead of waiting
        // for them to leave.
        return Run("pg_ctl", {"-D", m_data, "-m", "fast", "-w", "-t", "60", "stop"}, error);
    }

    ~CPgCluster() {
        // The server keeps postmaster.pid while it runs, so nothing is done after a Stop or when
        // Create failed early. This body runs before m_dir is destroyed, so the server is stopped
        // before its folder is deleted.
        if (!m_data.isEmpty() && QFileInfo::exists(m_data + "/postmaster.pid")) {
            QString ignored;
            Run("pg_ctl", {"-D", m_data, "-m", "immediate", "-w", "stop"}, &ignored);
        }
    }

    int Port() const { return m_port; }
    QString Url(const QString& db) const {
        return QString("postgresql://qel@127.0.0.1:%1/%2").arg(m_port).arg(db);
    }

    // Runs one statement on database db as the superuser.
    bool Sql(const QString& db, const QString& statement, QString* error) {
        // A fresh name per call, because addDatabase replaces an existing connection of the same
        // name.
        const QString name = "pgcluster-" + QUuid::createUuid().toString();
        bool ok = false;
        {
            // The inner scope destroys the query and the handle before removeDatabase, which
            // expects no remaining users of the connection.
            QSqlDatabase c = QSqlDatabase::addDatabase("QPSQL", name);
            c.setHostName("127.0.0.1");
            c.setPort(m_port);
            c.setUserName("qel");
            c.setDatabaseName(db);
            if (c.open()) {
                QSqlQuery q(c);
                ok = q.exec(statement);
                if (!ok)
                    *error = q.lastError().text();
            } else {
                *error = c.lastError().text();
            }
            c.close();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    }

private:
    static int FreePort() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Port 0 lets the kernel pick a free port, which getsockname then reads back; if either
        // call fails, the result is 0.
        a.sin_port = 0;
        socklen_t len = sizeof a;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(fd);
        return port;
    }

    bool Run(const QString& tool, const QStringList& args, QString* error) {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        // "nobody" may have no access to the caller's current folder, but can enter this one.
        p.setWorkingDirectory(m_dir.path());
        const QString program = m_bin + "/" + tool;
        if (m_root)
            p.start("runuser", QStringList{"-u", "nobody", "--", program} + args);
        else
            p.start(program, args);
        // The exit code only counts after a normal exit, so a crash is tested first. The error
        // keeps the last 2000 characters of the merged output.
        if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit ||
            p.exitCode() != 0) {
            *error = tool + " failed: " + QString::fromLocal8Bit(p.readAll()).right(2000);
            return false;
        }
        return true;
    }

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_data;
    bool m_root = false;
    int m_port = 0;
};
