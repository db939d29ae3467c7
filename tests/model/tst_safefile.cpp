// The one file writer, and every model-level writer that goes through it, against planted
// links, linked and private targets, folders that refuse new files and disks with no room.

#include "measurement.h"
#include "qelfile.h"
#include "safefile.h"
#include "textfile.h"
#include "writecases.h"

#include <QtTest>

#include <csignal>
#include <functional>

#ifdef __linux__
#include <sys/resource.h>
#endif

namespace {

struct Writer {
    const char* name;
    const char* fileName;
    // Writes to path; returns the error text (empty: success) and the bytes meant for the file.
    std::function<std::string(const std::string& path, QByteArray& bytes)> write;
};

std::vector<Writer> Writers() {
    return {
        {"bytes", "out.bin",
         [](const std::string& path, QByteArray& bytes) {
             bytes = QByteArray("\x00\x01 two\nlines\n", 14);
             return WriteFileAtomically(path, std::string_view(bytes.constData(), bytes.size()));
         }},
        {"text", "eq.txt",
         [](const std::string& path, QByteArray& bytes) {
             bytes = "Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.00\n";
             return WriteTextFile(path, bytes.toStdString());
         }},
        {"parameter file", "modes.qel",
         [](const std::string& path, QByteArray& bytes) {
             CData modes[MODE_COUNT];
             const std::vector<uint8_t> expected = SerializeModes(modes);
             bytes = QByteArray(reinterpret_cast<const char*>(expected.data()),
                                qsizetype(expected.size()));
             return SaveModesFile(path, modes);
         }},
        {"measurement", "curve.frd",
         [](const std::string& path, QByteArray& bytes) {
             FreqResponse r;
             r.freq = {20, 1000, 20000};
             r.value = {80.5, 82, 75.25};
             bytes.clear(); // checked as "new, not empty"
             return SaveFrdFile(path, r);
         }},
        {"log", "trace.log",
         [](const std::string& path, QByteArray& bytes) {
             bytes = "5A 5A 03 10 20 55 7A\n";
             std::string error;
             std::FILE* f = CreateLogFile(path, &error);
             if (!f)
                 return error;
             const bool ok = std::fputs(bytes.constData(), f) >= 0;
             return (std::fclose(f) == 0 && ok) ? std::string() : std::string("write failed");
         }},
    };
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT
private slots:
    void everyWriterHoldsEveryCase_data() { AddWriteCases(); }
    void everyWriterHoldsEveryCase();
    void failedWriteLeavesNothingBehind();
    void linkChainIsFollowedToItsEnd();
};

void TestSafeFile::everyWriterHoldsEveryCase() {
    QFETCH(int, writeCase);
    for (const Writer& w : Writers()) {
        // A log takes the old one's place when it starts, before anything is written to it:
        // a disk that runs full later cuts the log short and keeps nothing of the old one.
        if (writeCase == WRITE_FULL_DISK && std::string_view(w.name) == "log")
            continue;
        WriteScene scene;
        SET_UP_WRITE_CASE(scene, writeCase, w.fileName);
        QByteArray bytes;
        const std::string error = w.write(scene.target.toStdString(), bytes);
        scene.Check(error.empty(), bytes);
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(QString("writer '%1' (said: '%2')").arg(w.name, error.c_str())));
        if (!WriteShouldSucceed(writeCase))
            QVERIFY2(!error.empty(), w.name);
    }
}

// A write cut short (here by the process's file size limit) removes its temporary file and
// leaves the old file as it was.
void TestSafeFile::failedWriteLeavesNothingBehind() {
#ifdef __linux__
    QTemporaryDir dir;
    const QString path = dir.path() + "/keep.txt";
    QVERIFY(WriteTextFile(path.toStdString(), "old\n").empty());
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved {};
    QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 4096;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = WriteTextFile(path.toStdString(), std::string(100000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);
    QVERIFY(!error.empty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"keep.txt"});
    std::string text;
    QVERIFY(ReadTextFile(path.toStdString(), text).empty());
    QCOMPARE(text, std::string("old\n"));
#else
    QSKIP("needs a file size limit");
#endif
}

// A link to a link to the file: the file at the end is replaced, both links stay.
void TestSafeFile::linkChainIsFollowedToItsEnd() {
    QTemporaryDir dir;
    const QString file = dir.path() + "/sub/file.txt";
    QVERIFY(QDir().mkpath(dir.path() + "/sub"));
    QVERIFY(WriteTextFile(file.toStdString(), "old\n").empty());
    QVERIFY(QFile::link("sub/file.txt", dir.path() + "/first"));
    QVERIFY(QFile::link("first", dir.path() + "/second"));
    QVERIFY(WriteTextFile((dir.path() + "/second").toStdString(), "new\n").empty());
    QVERIFY(QFileInfo(dir.path() + "/second").isSymLink());
    QVERIFY(QFileInfo(dir.path() + "/first").isSymLink());
    std::string text;
    QVERIFY(ReadTextFile(file.toStdString(), text).empty());
    QCOMPARE(text, std::string("new\n"));
    QCOMPARE(QDir(dir.path() + "/sub").entryList(QDir::Files | QDir::Hidden),
             QStringList{"file.txt"});
}

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
