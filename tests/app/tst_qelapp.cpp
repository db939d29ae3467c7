// Start-up: the command line and the hand-over from a later copy of qel to the running one.
// The running copy's side runs in this process; the later copy is the real qel program.

#include "qelapp.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// CQelApp objects in this process play the running copy, and m_later runs the program named by
// QEL_BIN. The two find each other through XDG_RUNTIME_DIR, which init() points at a fresh folder
// for each test and data row.
class TestQelApp : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void parseArguments_data();
    void parseArguments();
    void commandLineNeedsNoDisplay_data();
    void commandLineNeedsNoDisplay();
    void laterCopyAsksTheRunningOneToComeForward();
    void laterCopyHandsOverItsFile_data();
    void laterCopyHandsOverItsFile();
    void unknownRequestIsRefused();
    void handOverWithoutAListenerFails();
    void socketLeftByADeadCopyIsReplaced();

private:
    // Starts the real qel as a later copy in folder with these arguments; returns once it ended.
    void RunLaterCopy(const QStringList& arguments, const QString& folder);

    std::unique_ptr<QTemporaryDir> m_runtime;
    QByteArray m_savedRuntime;
    // A member rather than a local, so that cleanup() can still reach the process when a check
    // ended the test early.
    QProcess m_later;
};

void TestQelApp::init() {
    // A runtime folder of our own, so the lock and the socket are this test's alone.
    m_runtime = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid());
    m_savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    // Set in this process's environment, where the CQelApp objects pick it up; RunLaterCopy passes
    // the same folder to the later copy.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime->path()));
}

void TestQelApp::cleanup() {
    // Still running only if a test ended before the program did. It is killed before its runtime
    // folder is deleted.
    if (m_later.state() != QProcess::NotRunning) {
        m_later.kill();
        m_later.waitForFinished(5000);
    }
    qputenv("XDG_RUNTIME_DIR", m_savedRuntime);
    m_runtime.reset();
}

void TestQelApp::parseArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("ports");
    QTest::addColumn<bool>("simulate");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");

    QTest::newRow("nothing") << QStringList{} << QStringList{} << false << ""
                             << "";
    QTest::newRow("file") << QStringList{"a.qel"} << QStringList{} << false << "a.qel"
                          << "";
    // The file stands between two options and has a space in its name; neither may matter.
    QTest::newRow("file among options")
        << QStringList{"--port", "/dev/ttyUSB0", "/tmp/m 1.qel", "--simulate"}
        << QStringList{"/dev/ttyUSB0"} << true << "/tmp/m 1.qel"
        << "";
    // After -- a leading dash belongs to the file name instead of starting an option.
    QTest::newRow("file after --")
        << QStringList{"--", "-odd.qel"} << QStringList{} << false << "-odd.qel"
        << "";
    // With an error the file stays empty, although a.qel alone would have been accepted.
    QTest::newRow("two files") << QStringList{"a.qel", "b.qel"} << QStringList{} << false << ""
                               << "only one FILE can be opened";
    QTest::newRow("unknown option")
        << QStringList{"--fast", "a.qel"} << QStringList{} << false << ""
        << "Unknown option 'fast'.";
    QTest::newRow("port without path")
        << QStringList{"a.qel", "--port"} << QStringList{} << false << ""
        << "Missing value after '--port'.";
    // Both spellings of an option's value work, and repeated ports are collected in the order
    // given.
    QTest::newRow("values after =")
        << QStringList{"--port=/dev/ttyUSB1", "--port", "/dev/ttyUSB0", "--lang=en"}
        << QStringList{"/dev/ttyUSB1", "/dev/ttyUSB0"} << false << "" << "";
    // A lone dash is passed on as the file and is not taken for an unknown option.
    QTest::newRow("standard input") << QStringList{"--simulate", "-"} << QStringList{} << true
                                    << "-" << "";
    QTest::newRow("options end at --")
        << QStringList{"--", "--simulate"} << QStringList{} << false << "--simulate" << "";
    QTest::newRow("unknown language")
        << QStringList{"--lang", "fr"} << QStringList{} << false << ""
        << "--lang needs a language: en or zh, not 'fr'";
    // Unlike --port, which may be repeated, a second --lang is an error even though both languages
    // are known.
    QTest::newRow("language twice")
        << QStringList{"--lang=en", "--lang=zh"} << QStringList{} << false << ""
        << "--lang is given twice";
    // Whatever follows --port is its value, even if it looks like a parameter file.
    QTest::newRow("port path is not the file")
        << QStringList{"--port", "x.qel"} << QStringList{"x.qel"} << false << ""
        << "";
}

void TestQelApp::parseArguments() {
    QFETCH(QStringList, arguments);
    // The first entry of an argument list is the program's name, which the data rows leave out.
    arguments.prepend("qel");
    const CQelApp::Options o = CQelApp::ParseArguments(arguments);
    QTEST(o.ports, "ports");
    QTEST(o.simulate, "simulate");
    QTEST(o.file, "file");
    QTEST(o.error, "error");
}

// Help, version and usage errors are answered before any window exists: without a display a
// window system would abort the program.
void TestQelApp::commandLineNeedsNoDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("out"); // what standard output starts with
    QTest::addColumn<QByteArray>("err"); // standard error, whole

    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: qel [OPTION]")
                          << QByteArray();
    // The missing value outranks the request for help: exit code 2, nothing on standard output.
    QTest::newRow("short help") << QStringList{"-h", "--port"} << 2 << QByteArray()
                                << QByteArray("qel: Missing value after '--port'.\n"
                                              "Try 'qel --help'.\n");
    QTest::newRow("help with a file") << QStringList{"x.qel", "-h"} << 0
                                      << QByteArray("Usage: qel [OPTION]") << QByteArray();
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("1.0.0.1\n")
                             << QByteArray();
    QTest::newRow("unknown option") << QStringList{"--fast"} << 2 << QByteArray()
                                    << QByteArray("qel: Unknown option 'fast'.\n"
                                                  "Try 'qel --help'.\n");
}

void TestQelApp::commandLineNeedsNoDisplay() {
    QFETCH(QStringList, arguments);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well, because an offscreen setting inherited from the test run would
    // hide an attempt to open a window.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(name);
    QProcess qel;
    qel.setProcessEnvironment(env);
    qel.start(qEnvironmentVariable("QEL_BIN"), arguments);
    QVERIFY(qel.waitForFinished(10000));
    // An abort for want of a display would end as a crash here, before the exit code is looked at.
    QCOMPARE(qel.exitStatus(), QProcess::NormalExit);
    QTEST(qel.exitCode(), "exitCode");
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    const QByteArray gotOut = qel.readAllStandardOutput();
    // An empty expectation needs its own case: startsWith is true for an empty prefix, so
    // unexpected output would go unnoticed.
    QVERIFY2(out.isEmpty() ? gotOut.isEmpty() : gotOut.startsWith(out), gotOut.constData());
    QCOMPARE(qel.readAllStandardError(), err);
}

// The checks in here return from this function only, so callers ask QTest::currentTestFailed()
// before they go on.
void TestQelApp::RunLaterCopy(const QStringList& arguments, const QString& folder) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", m_runtime->path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    // With this variable set, any Qt warning in the later copy would abort it and look like a
    // failed hand-over.
    env.remove("QT_FATAL_WARNINGS");
    m_later.setProcessEnvironment(env);
    // Relative file names on the later copy's command line are resolved against this folder, not
    // against the test's own.
    m_later.setWorkingDirectory(folder);
    m_later.start(qEnvironmentVariable("QEL_BIN"), arguments);
    QVERIFY(m_later.waitForStarted());
    // The running copy's side answers from this event loop, so wait while serving it.
    QTRY_VERIFY_WITH_TIMEOUT(m_later.state() == QProcess::NotRunning, 20000);
}

void TestQelApp::laterCopyAsksTheRunningOneToComeForward() {
    CQelApp running;
    QVERIFY(running.AcquireInstanceLock());
    QString error;
    QVERIFY2(running.StartServer(&error), qPrintable(error));
    // The spies are in place before the later copy starts, so no signal can be missed.
    QSignalSpy raised(&running, &CQelApp::raiseRequested);
    QSignalSpy opened(&running, &CQelApp::openRequested);

    // The port does not exist, yet the later copy is expected to end with 0 and an empty standard
    // error. No file is named, so the running copy is raised but asked to open nothing.
    RunLaterCopy({"--port", "/dev/qel-missing"}, m_runtime->path());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_later.exitCode(), 0);
    QCOMPARE(m_later.readAllStandardError(), QByteArray());
    QCOMPARE(raised.count(), 1);
    QCOMPARE(opened.count(), 0);
}

void TestQelApp::laterCopyHandsOverItsFile_data() {
    QTest::addColumn<QString>("argument"); // as typed, relative to the later copy's folder
    QTest::newRow("relative") << "modes/speaker one.qel";
    QTest::newRow("chinese name") << "音箱 模式.qel";
    // Not a file name but a mark: the test replaces it with the two arguments -- and -dash.qel.
    QTest::newRow("after --") << "--";
}

void TestQelApp::laterCopyHandsOverItsFile() {
    QFETCH(QString, argument);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QStringList arguments{argument};
    // The running copy must receive an absolute path, since its own working folder differs. The
    // file is never created; only the name is handed over.
    QString expected = QDir(folder.path()).absoluteFilePath(argument);
    if (argument == "--") {
        arguments = {"--", "-dash.qel"};
        expected = QDir(folder.path()).absoluteFilePath("-dash.qel");
    }

    CQelApp running;
    QVERIFY(running.AcquireInstanceLock());
    QVERIFY(running.StartServer());
    QSignalSpy raised(&running, &CQelApp::raiseRequested);
    QSignalSpy opened(&running, &CQelApp::openRequested);

    RunLaterCopy(arguments, folder.path());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_later.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_later.exitCode(), 0);
    // Handing over a file also brings the running copy forward, so both signals come exactly once.
    QCOMPARE(raised.count(), 1);
    QCOMPARE(opened.count(), 1);
    QCOMPARE(opened.at(0).at(0).toString(), expected);
}

void TestQelApp::unknownRequestIsRefused() {
    CQelApp running;
    QVERIFY(running.AcquireInstanceLock());
    QVERIFY(running.StartServer());
    QSignalSpy raised(&running, &CQelApp::raiseRequested);
    QSignalSpy opened(&running, &CQelApp::openRequested);

    // Three kinds of bad request: text that is not JSON, an open without a file, and a command
    // that is not known. Each ends with a newline, as does the reply that is awaited.
    for (const QByteArray& request : {QByteArray("hello\n"), QByteArray("{\"command\":\"open\"}\n"),
                                      QByteArray("{\"command\":\"quit\"}\n")}) {
        QLocalSocket socket;
        socket.connectToServer(CQelApp::InstanceServerName());
        QVERIFY(socket.waitForConnected(5000));
        socket.write(request);
        // The server lives in this same thread and can answer only while the event loop runs,
        // which this macro keeps going.
        QTRY_VERIFY_WITH_TIMEOUT(socket.canReadLine(), 5000);
        const QJsonObject reply = QJsonDocument::fromJson(socket.readLine()).object();
        // Checked separately, because a missing "ok" would also convert to false below and pass
        // for a refusal.
        QVERIFY2(reply.contains("ok"), request.constData());
        QCOMPARE(reply.value("ok").toBool(), false);
    }
    QCOMPARE(raised.count(), 0);
    QCOMPARE(opened.count(), 0);
}

void TestQelApp::handOverWithoutAListenerFails() {
    CQelApp running;
    // The lock is held but StartServer was not called, so there is a running copy that nobody can
    // reach.
    QVERIFY(running.AcquireInstanceLock());
    QString error;
    QVERIFY(!CQelApp::HandOver("a.qel", 300, &error));
    QVERIFY(!error.isEmpty());
}

void TestQelApp::socketLeftByADeadCopyIsReplaced() {
    // What a copy that was killed leaves behind: a socket file nobody listens on.
    const QString name = CQelApp::InstanceServerName();
    // Makes sure the name lies in the test's own folder before a file is created there, so a copy
    // in real use is not disturbed.
    QVERIFY(name.startsWith(m_runtime->path()));
    QFile leftover(name);
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();

    CQelApp running;
    QVERIFY(running.AcquireInstanceLock());
    QString error;
    QVERIFY2(running.StartServer(&error), qPrintable(error));
    QSignalSpy raised(&running, &CQelApp::raiseRequested);
    // StartServer succeeding is not enough; a real later copy must get through to the new socket.
    RunLaterCopy({}, m_runtime->path());
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_later.exitCode(), 0);
    QCOMPARE(raised.count(), 1);
}

// Creates no GUI application, so this side needs no display; the later copy runs with the
// offscreen platform.
QTEST_GUILESS_MAIN(TestQelApp)
#include "tst_qelapp.moc"
