#pragma once

// The ways a file write can be attacked or can fail, set up in a folder of their own, and what
// must hold afterwards. Shared by the tests of every program that writes files: each runs its
// own writer on WriteScene::target and hands the outcome to CheckWrite.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifdef __linux__
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

enum WriteCase {
    WRITE_NEW_FILE,        // nothing there yet: created with the umask's permissions
    WRITE_PLANTED_LINK,    // links planted at guessable temporary names point at a victim
    WRITE_SYMLINKED_TARGET, // the target is a link: the file it names is replaced
    WRITE_PRIVATE_TARGET,  // an existing 0600 file stays 0600
    WRITE_READONLY_FOLDER, // the folder takes no new file: refused, the old file kept
    WRITE_FULL_DISK,       // a filesystem with no room: refused, the old file kept
    WRITE_TARGET_FOLDER,   // the target is a folder: refused, the folder untouched
    WRITE_DEVICE_TARGET,   // the target is /dev/full: refused
};

inline void AddWriteCases() {
    QTest::addColumn<int>("writeCase");
    QTest::newRow("new file") << int(WRITE_NEW_FILE);
    QTest::newRow("planted temporary link") << int(WRITE_PLANTED_LINK);
    QTest::newRow("symlinked target") << int(WRITE_SYMLINKED_TARGET);
    QTest::newRow("0600 target") << int(WRITE_PRIVATE_TARGET);
    QTest::newRow("read-only folder") << int(WRITE_READONLY_FOLDER);
    QTest::newRow("full disk") << int(WRITE_FULL_DISK);
    QTest::newRow("target is a folder") << int(WRITE_TARGET_FOLDER);
    QTest::newRow("target is a device") << int(WRITE_DEVICE_TARGET);
}

inline bool WriteShouldSucceed(int writeCase) {
    return writeCase <= WRITE_PRIVATE_TARGET;
}

class WriteScene {
public:
    // Sets the case up for a file named name (with its extension). Skips the test where the
    // machine cannot give the case (a read-only or full filesystem needs mounting rights).
    bool SetUp(int writeCase, const QString& name) {
        m_case = writeCase;
        if (!m_dir.isValid())
            return false;
        m_folder = m_dir.path() + "/work";
        QDir().mkpath(m_folder);
        m_victim = m_dir.path() + "/victim.txt";
        WriteBytes(m_victim, "victim\n");
        target = m_folder + "/" + name;
        switch (writeCase) {
        case WRITE_NEW_FILE:
            break;
        case WRITE_PLANTED_LINK:
            WriteBytes(target, kOld);
            for (const char* suffix : {".saving", ".tmp", "~", ".new", ".part"})
                QFile::link(m_victim, target + suffix);
            break;
        case WRITE_SYMLINKED_TARGET:
            m_real = m_dir.path() + "/real-" + name;
            WriteBytes(m_real, kOld);
            QFile::link(m_real, target);
            break;
        case WRITE_PRIVATE_TARGET:
            WriteBytes(target, kOld);
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
            break;
        case WRITE_READONLY_FOLDER:
        case WRITE_FULL_DISK:
            if (!MountSmallFolder(writeCase == WRITE_READONLY_FOLDER, name))
                return false;
            break;
        case WRITE_TARGET_FOLDER:
            QDir().mkpath(target + "/inside");
            break;
        case WRITE_DEVICE_TARGET:
            target = "/dev/full";
            break;
        }
        m_before = Listing();
        return true;
    }

    ~WriteScene() {
#ifdef __linux__
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
#endif
    }

    // What must hold after the writer ran; ok: whether it said it succeeded; written: the bytes
    // it was to write (empty: only "not the old bytes, not empty" is checked).
    void Check(bool ok, const QByteArray& written = QByteArray()) const {
        QCOMPARE(ReadBytes(m_victim), QByteArray("victim\n"));
        if (!WriteShouldSucceed(m_case)) {
            QVERIFY2(!ok, "the writer reported success");
            QCOMPARE(Listing(), m_before); // nothing left behind, nothing replaced
            if (m_case == WRITE_READONLY_FOLDER || m_case == WRITE_FULL_DISK)
                QCOMPARE(ReadBytes(target), kOld);
            if (m_case == WRITE_TARGET_FOLDER)
                QVERIFY(QFileInfo(target + "/inside").isDir());
            return;
        }
        QVERIFY2(ok, "the writer reported a failure");
        const QString file = m_case == WRITE_SYMLINKED_TARGET ? m_real : target;
        const QByteArray now = ReadBytes(file);
        if (written.isEmpty()) {
            QVERIFY(!now.isEmpty());
            QVERIFY(now != kOld);
        } else {
            QCOMPARE(now, written);
        }
        QFileInfo info(target);
        if (m_case == WRITE_SYMLINKED_TARGET) {
            QVERIFY(info.isSymLink());
            QCOMPARE(info.symLinkTarget(), m_real);
        } else {
            QVERIFY(!info.isSymLink());
        }
#ifdef __linux__
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(file).constData(), &st), 0);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        const mode_t want = m_case == WRITE_PRIVATE_TARGET ? 0600 : (0666 & ~mask);
        QCOMPARE(int(st.st_mode & 07777), int(want));
#endif
        // Only the file itself is new in the folder; planted links are where they were.
        QStringList after = Listing();
        after.removeAll(QFileInfo(target).fileName());
        QStringList before = m_before;
        before.removeAll(QFileInfo(target).fileName());
        QCOMPARE(after, before);
    }

    QString target;

private:
    static inline const QByteArray kOld = QByteArray("old contents\n");

    static void WriteBytes(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(f.write(bytes), bytes.size());
    }
    static QByteArray ReadBytes(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
    }
    QStringList Listing() const {
        return QDir(m_folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                            QDir::NoDotAndDotDot,
                                        QDir::Name);
    }

    // A tiny filesystem on the work folder holding the old file: read-only, or with no room
    // left for a second copy. Root ignores folder permissions, so a mount is the only way to
    // make a folder refuse root; without the right to mount, the case is skipped.
    bool MountSmallFolder(bool readOnly, const QString& name) {
#ifdef __linux__
        const QByteArray folder = QFile::encodeName(m_folder);
        if (::mount("qel-test", folder.constData(), "tmpfs", 0, "size=16k,mode=0755") != 0)
            return false;
        m_mounted = true;
        WriteBytes(m_folder + "/" + name, kOld);
        if (readOnly) {
            return ::mount("qel-test", folder.constData(), "tmpfs", MS_REMOUNT | MS_RDONLY,
                           nullptr) == 0;
        }
        // Fill what is left, so that not even a small file fits.
        QFile filler(m_folder + "/filler");
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        return true;
#else
        Q_UNUSED(readOnly);
        Q_UNUSED(name);
        return false;
#endif
    }

    int m_case = WRITE_NEW_FILE;
    QTemporaryDir m_dir;
    QString m_folder, m_victim, m_real;
    QStringList m_before;
    bool m_mounted = false;
};

// Sets the current row's case up in scene, or skips the row where the machine cannot give it.
#define SET_UP_WRITE_CASE(scene, writeCase, name)                                               \
    do {                                                                                      \
        if (!(scene).SetUp((writeCase), (name)))                                              \
            QSKIP("this machine cannot give this case (mounting a filesystem needs rights)"); \
    } while (false)
