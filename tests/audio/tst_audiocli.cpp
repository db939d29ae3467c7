/*
 * Runs qel-cli audio-devices as a child process and checks its exit code, standard output and
 * standard error. initTestCase starts one PulseAudio daemon, which the listing test needs; the
 * no-server test hands its own child a different PULSE_SERVER. Exit code 0 goes with a listing or
 * a help text, 1 with no device found and 2 with a usage error.
 */
#include "clirun.h"
#include "pulseserver.h"

#include <QtTest>

// qel-cli audio-devices against the test's own PulseAudio daemon.
class TestAudioCli : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listsInputsThenOutputsWithDefaults();
    void helpAndUsage();
    void noServerIsAFailure();

private:
    CPulseServer m_server;
};

void TestAudioCli::initTestCase() {
    // A skip here skips every test of the class, also those that need no daemon.
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    // qel-cli inherits PULSE_SERVER from here.
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
}

void TestAudioCli::listsInputsThenOutputsWithDefaults() {
    const Run r = Cli({"audio-devices"});
    QCOMPARE(r.code, 0);
    QVERIFY2(r.err.isEmpty(), r.err.constData());
    const QList<QByteArray> lines = r.out.trimmed().split('\n');
    QStringList inputs, outputs;
    for (const QByteArray& line : lines) {
        // Direction, id and description are separated by tabs; a fourth field may only be the word
        // default. The direction and its tab are cut off before the rest is stored, so the checks
        // below compare id and description.
        const QList<QByteArray> f = line.split('\t');
        QVERIFY2(f.size() == 3 || (f.size() == 4 && f[3] == "default"), line.constData());
        QVERIFY2(f[0] == "input" || f[0] == "output", line.constData());
        // Every input comes before the first output.
        if (f[0] == "input")
            QVERIFY2(outputs.isEmpty(), line.constData());
        (f[0] == "input" ? inputs : outputs) << QString::fromUtf8(line.mid(f[0].size() + 1));
    }
    // Qt 6.4 flags no default input with PulseAudio: the one marked is the one used without a
    // name, which is either microphone.
    QCOMPARE(inputs.size(), 2);
    QCOMPARE(inputs.filter("\tdefault").size(), 1);
    QVERIFY2(inputs.contains("qelroom.mic\tQel Room microphone") ||
                 inputs.contains("qelroom.mic\tQel Room microphone\tdefault"),
             r.out.constData());
    QVERIFY2(inputs.contains("qelline.mic\tQel Line microphone") ||
                 inputs.contains("qelline.mic\tQel Line microphone\tdefault"),
             r.out.constData());
    QVERIFY2(outputs.contains("qelroom\tQel Room\tdefault"), r.out.constData());
    // contains compares whole strings, so this also shows that qelline is not marked as the
    // default.
    QVERIFY2(outputs.contains("qelline\tQel Line"), r.out.constData());
}

void TestAudioCli::helpAndUsage() {
    const Run help = Cli({"--help"});
    QCOMPARE(help.code, 0);
    QVERIFY(help.out.contains("  audio-devices\n"));
    const Run own = Cli({"audio-devices", "--help"});
    QCOMPARE(own.code, 0);
    QVERIFY(own.out.startsWith("Usage: qel-cli audio-devices\n"));
    // qelroom is a real output, yet it is refused: the command takes no device name.
    const Run extra = Cli({"audio-devices", "qelroom"});
    QCOMPARE(extra.code, 2);
    QVERIFY(extra.out.isEmpty());
    QVERIFY2(extra.err.contains("audio-devices: unexpected argument 'qelroom'"),
             extra.err.constData());
}

void TestAudioCli::noServerIsAFailure() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Replaces, for this child alone, the address it would inherit from initTestCase.
    env.insert("PULSE_SERVER", "unix:" + QDir::tempPath() + "/qel-no-such-server/native");
    // Qt may warn that it cannot reach the server; that is not what is tested here.
    env.remove("QT_FATAL_WARNINGS");
    const Run r = Cli({"audio-devices"}, QString(), env);
    QCOMPARE(r.code, 1);
    QVERIFY(r.out.isEmpty());
    QVERIFY2(r.err.contains("no audio device found"), r.err.constData());
}

QTEST_GUILESS_MAIN(TestAudioCli)
#include "tst_audiocli.moc"
