// Every file the command-line programs write, against the cases of the file writer: planted
// links, linked and private targets, folders that take no file, full disks, folders and devices
// as targets. The programs run as they are installed, each writing to the case's target.

#include "writecases.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The code -1 lies outside the range of real exit codes and marks a run that crashed, did not
// start or ran out of time.
struct Outcome {
    int code = -1;
    QByteArray err;
};

// Standard input is the null device, so a program that reads it meets end of file at once and
// cannot hang waiting for a person.
Outcome RunProgram(const QString& program, const QStringList& args) {
    QProcess p;
    p.setStandardInputFile(QProcess::nullDevice());
    p.start(program, args);
    // False as well when the program could not be started. After kill() a second wait collects the
    // process before p is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return {-1, "did not finish"};
    }
    // exitCode() has no meaning after a crash, so the exit status is consulted first.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            p.readAllStandardError()};
}

// One writing command: its output's file name, and its arguments with "{T}" for the target
// and "{D}" for the folder of the prepared inputs.
struct WritingCommand {
    const char* name;
    const char* fileName;
    QStringList args;
};

// Built on first use and then shared. The rows store an index into this list, so the data function
// and the test must both go through here.
const QList<WritingCommand>& Commands() {
    static const QList<WritingCommand> commands = {
        {"new", "modes.qel", {"new", "-o", "{T}"}},
        {"eq-export", "eq.txt",
         {"eq-export", "{D}/in.qel", "--mode", "1", "--channel", "main", "-o", "{T}"}},
        {"curve", "high.frd",
         {"curve", "{D}/in.qel", "--mode", "1", "--channel", "high", "-o", "{T}"}},
        {"predict", "system.frd",
         {"predict", "{D}/in.qel", "--mode", "1", "--high", "{D}/high.frd", "--low",
          "{D}/low.frd", "-o", "{T}"}},
        {"fit", "fitted.qel",
         {"fit", "{D}/in.qel", "--mode", "1", "--channel", "low", "--measurement",
          "{D}/room.frd", "-o", "{T}"}},
        {"eq-import", "imported.qel",
         {"eq-import", "{D}/in.qel", "--mode", "1", "--channel", "main", "--eq", "{D}/eq.txt",
          "-o", "{T}"}},
    };
    return commands;
}

// Works on its own copy, leaving the shared table intact for the next row. With inputs "/tmp/a",
// "{D}/low.frd" becomes "/tmp/a/low.frd".
QStringList Filled(QStringList args, const QString& target, const QString& inputs) {
    for (QString& a : args)
        a.replace("{T}", target).replace("{D}", inputs);
    return args;
}

} // namespace

// Puts two kinds of writer through the same cases: commands that write a result and exit, and the
// speaker, which keeps its trace open while it runs.
class TestCliWrite : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commandsWriteSafely_data();
    void commandsWriteSafely();
    void speakerTraceWritesSafely_data() { AddWriteCases(); }
    void speakerTraceWritesSafely();

private:
    QString Cli(const QStringList& args);
    // Filled once in initTestCase and then used as input by the commands; their output goes to the
    // scene's target.
    QTemporaryDir m_inputs;
};

// Returns the program's error text rather than a flag, so that a QCOMPARE against an empty string
// shows why a step failed.
QString TestCliWrite::Cli(const QStringList& args) {
    const Outcome o = RunProgram(qEnvironmentVariable("QEL_CLI"), args);
    return o.code == 0 ? QString() : QString::fromUtf8(o.err);
}

// The inputs come from the program itself, and the order matters: in.qel must exist before curve
// and eq-export read it. Their output later feeds predict and eq-import.
void TestCliWrite::initTestCase() {
    QVERIFY(m_inputs.isValid());
    const QString d = m_inputs.path();
    QCOMPARE(Cli({"new", "-o", d + "/in.qel"}), QString());
    for (const char* channel : {"high", "low"})
        QCOMPARE(Cli({"curve", d + "/in.qel", "--mode", "1", "--channel", channel, "-o",
                      d + "/" + channel + ".frd"}),
                 QString());
    QCOMPARE(Cli({"eq-export", d + "/in.qel", "--mode", "1", "--channel", "main", "-o",
                  d + "/eq.txt"}),
             QString());
    // A woofer-like measurement with a bump the fit can take out.
    QFile room(d + "/room.frd");
    QVERIFY(room.open(QIODevice::WriteOnly));
    // Steps of 5 percent space the points evenly on a logarithmic axis: 20, 21, 22.05 and so on.
    // Points strictly between 200 and 400 get 84, the others 80.
    for (double f = 20; f <= 20000; f *= 1.05)
        room.write(QString("%1 %2\n").arg(f).arg(f > 200 && f < 400 ? 84.0 : 80.0).toUtf8());
}

void TestCliWrite::commandsWriteSafely_data() {
    QTest::addColumn<int>("writeCase");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("caseName");
    // Indexed by the case value itself, so the names must stay in the order of the enumeration.
    const char* caseNames[] = {"new file",       "planted temporary link", "symlinked target",
                               "0600 target",    "read-only folder",       "full disk",
                               "target is a folder", "target is a device"};
    // Crosses the cases with the commands, so a command added to the table is covered without a
    // change here.
    for (int c = WRITE_NEW_FILE; c <= WRITE_DEVICE_TARGET; ++c)
        for (int i = 0; i < Commands().size(); ++i)
            QTest::addRow("%s: %s", Commands()[i].name, caseNames[c]) << c << i << caseNames[c];
}

void TestCliWrite::commandsWriteSafely() {
    QFETCH(int, writeCase);
    QFETCH(int, command);
    const WritingCommand& cmd = Commands()[command];
    WriteScene scene;
    SET_UP_WRITE_CASE(scene, writeCase, cmd.fileName);
    const Outcome o = RunProgram(qEnvironmentVariable("QEL_CLI"),
                                 Filled(cmd.args, scene.target, m_inputs.path()));
    // The scene is told whether the program claimed success, so it can hold that claim against
    // what is on disk.
    scene.Check(o.code == 0);
    // A failed check inside Check() returns from Check() alone. Asking here stops the test and
    // adds the program's own message.
    if (QTest::currentTestFailed())
        QFAIL(o.err.constData());
    if (!WriteShouldSucceed(writeCase)) {
        QCOMPARE(o.code, 2); // a file that cannot be written
        QVERIFY2(o.err.startsWith("qel-cli: "), o.err.constData());
    }
}

// The virtual speaker's trace is a log written as frames arrive: created the same way.
void TestCliWrite::speakerTraceWritesSafely() {
    QFETCH(int, writeCase);
    if (writeCase == WRITE_FULL_DISK)
        QSKIP("a log replaces the old one when it starts; a full disk only cuts it short");
    WriteScene scene;
    SET_UP_WRITE_CASE(scene, writeCase, "trace.txt");
    QProcess speaker;
    speaker.start(qEnvironmentVariable("QEL_SPEAKER"),
                  {"--no-pacing", "--trace", scene.target});
    QVERIFY(speaker.waitForStarted());
    bool ok = false;
    // The speaker announces its port on the first line of output. If it ends without one, the wait
    // fails and the other branch examines the refusal.
    if (speaker.waitForReadyRead(5000) && speaker.canReadLine()) {
        const QString port = QString::fromLocal8Bit(speaker.readLine()).trimmed();
        // The probe sends the speaker something to record; without it the trace would have no
        // frame to compare.
        ok = Cli({"probe", "--port", port}).isEmpty();
        // Ended and waited for before the scene looks at the trace, so nothing is still being
        // written. Exit code 0 is part of success.
        speaker.terminate();
        QVERIFY(speaker.waitForFinished(5000));
        ok = ok && speaker.exitCode() == 0;
    } else {
        // waitForFinished() returns false for a process that has already ended, so the state is
        // tested first.
        QVERIFY(speaker.state() == QProcess::NotRunning || speaker.waitForFinished(5000));
        QCOMPARE(speaker.exitCode(), 1);
        QVERIFY(speaker.readAllStandardError().startsWith("qel-speaker: cannot create trace"));
    }
    scene.Check(ok, ok ? QByteArray("5A 5A 03 10 20 55 7A\n") : QByteArray());
}

QTEST_GUILESS_MAIN(TestCliWrite)
#include "tst_cliwrite.moc"
