/*
 * Checks CAudioDevices against a live PulseAudio daemon with two null sinks, qelroom and qelline,
 * and a microphone for each. initTestCase starts the daemon, and the other tests read it through
 * List, which returns entries, or Find, which returns a QAudioDevice or a null one with a message.
 * The last test loads and unloads a further sink while the program runs, and waits for the list to
 * follow.
 */
#include "audiodevices.h"
#include "audiotestmain.h"
#include "pulseserver.h"

#include <QMediaDevices>
#include <QtTest>

Q_DECLARE_METATYPE(CAudioDevices::Direction)

namespace {

// The result points into the list passed in, so the list must outlive it; callers that keep the
// pointer hold the list in a variable. Null means that no entry has exactly this id.
const AudioDeviceEntry* FindId(const std::vector<AudioDeviceEntry>& list, const QString& id) {
    for (const AudioDeviceEntry& e : list)
        if (e.id == id)
            return &e;
    return nullptr;
}

// The temporary list lives until the end of the full expression, long enough for the comparison
// with null; the pointer itself must not be returned from here.
bool Listed(CAudioDevices::Direction direction, const QString& id) {
    return FindId(CAudioDevices::List(direction), id) != nullptr;
}

} // namespace

// The device list and the lookup by name, against the test's own PulseAudio daemon.
class TestAudioDevices : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void listsTheNullSinksAndTheirMicrophones();
    void defaultsAreTheServersDefaults();
    void findByName_data();
    void findByName();
    void monitorSourceNamesGiveAHint();
    void listFollowsTheServer();

private:
    // One daemon is shared by all the tests, so a test that changes it has to put it back, as
    // listFollowsTheServer does.
    CPulseServer m_server;
};

void TestAudioDevices::initTestCase() {
    if (!CPulseServer::Installed())
        QSKIP("pulseaudio is not installed (package pulseaudio, pulseaudio-utils)");
    QVERIFY2(m_server.Start(), qPrintable(m_server.Error()));
}

void TestAudioDevices::listsTheNullSinksAndTheirMicrophones() {
    const auto outputs = CAudioDevices::List(CAudioDevices::OUTPUT);
    const auto inputs = CAudioDevices::List(CAudioDevices::INPUT);
    const AudioDeviceEntry* room = FindId(outputs, "qelroom");
    const AudioDeviceEntry* line = FindId(outputs, "qelline");
    const AudioDeviceEntry* roomMic = FindId(inputs, "qelroom.mic");
    const AudioDeviceEntry* lineMic = FindId(inputs, "qelline.mic");
    // Stops the test before a missing device is dereferenced below.
    QVERIFY(room && line && roomMic && lineMic);
    QCOMPARE(room->description, QString("Qel Room"));
    QCOMPARE(line->description, QString("Qel Line"));
    QCOMPARE(roomMic->description, QString("Qel Room microphone"));
    QCOMPARE(lineMic->description, QString("Qel Line microphone"));
    // Outputs are no inputs and the other way round.
    QVERIFY(!FindId(inputs, "qelroom"));
    QVERIFY(!FindId(outputs, "qelroom.mic"));
}

void TestAudioDevices::defaultsAreTheServersDefaults() {
    QString error;
    // An empty name asks for the default device of that direction.
    QCOMPARE(CAudioDevices::Find(CAudioDevices::OUTPUT, "", &error).id(), QByteArray("qelroom"));
    QCOMPARE(CAudioDevices::Find(CAudioDevices::INPUT, "", &error).id(), QByteArray("qelroom.mic"));
    // Exactly one output may carry the flag: none would leave the default unknown, and two would
    // make it ambiguous.
    int defaults = 0;
    for (const AudioDeviceEntry& e : CAudioDevices::List(CAudioDevices::OUTPUT))
        defaults += e.isDefault ? 1 : 0;
    QCOMPARE(defaults, 1);
}

void TestAudioDevices::findByName_data() {
    QTest::addColumn<CAudioDevices::Direction>("direction");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("error");
    const auto out = CAudioDevices::OUTPUT;
    const auto in = CAudioDevices::INPUT;
    QTest::newRow("output id") << out << "qelline"
                               << "qelline"
                               << "";
    QTest::newRow("output description") << out << "Qel Line"
                                        << "qelline"
                                        << "";
    QTest::newRow("output description, other case") << out << "qel LINE"
                                                    << "qelline"
                                                    << "";
    // The part is matched without regard to case: ROOM occurs in qelroom and Qel Room, but in
    // nothing that belongs to qelline.
    QTest::newRow("output part of a name") << out << "ROOM"
                                           << "qelroom"
                                           << "";
    QTest::newRow("input id") << in << "qelline.mic"
                              << "qelline.mic"
                              << "";
    QTest::newRow("input description") << in << "Qel Room microphone"
                                       << "qelroom.mic"
                                       << "";
    // The word line occurs only in the names of the second microphone, so the part is unique.
    QTest::newRow("input part of a name") << in << "line"
                                          << "qelline.mic"
                                          << "";
    // Both sinks have qel in their id, so Find must refuse to choose. The empty id in a row stands
    // for a null device.
    QTest::newRow("ambiguous output") << out << "qel"
                                      << ""
                                      << "audio output name 'qel' is ambiguous";
    QTest::newRow("ambiguous input") << in << "microphone"
                                     << ""
                                     << "audio input name 'microphone' is ambiguous";
    QTest::newRow("unknown output") << out << "studio"
                                    << ""
                                    << "no audio output named 'studio'";
    // The name exists, but in the other direction; Find looks only at the direction asked for.
    QTest::newRow("an input is no output") << out << "qelroom.mic"
                                           << ""
                                           << "no audio output named 'qelroom.mic'";
}

void TestAudioDevices::findByName() {
    QFETCH(CAudioDevices::Direction, direction);
    QFETCH(QString, name);
    QFETCH(QString, id);
    QFETCH(QString, error);
    QString text;
    const QAudioDevice d = CAudioDevices::Find(direction, name, &text);
    QCOMPARE(QString::fromUtf8(d.id()), id);
    // A null device has an empty id, so the rows that expect an error are checked by the same two
    // comparisons as the others.
    QCOMPARE(d.isNull(), id.isEmpty());
    if (error.isEmpty()) {
        QVERIFY(text.isEmpty());
        QCOMPARE(d.mode(),
                 direction == CAudioDevices::INPUT ? QAudioDevice::Input : QAudioDevice::Output);
    } else {
        // Only the start is compared, because an ambiguous name is followed by its candidates;
        // these are checked one by one below, in no fixed order.
        QVERIFY2(text.startsWith(error), qPrintable(text));
    }
    if (error.contains("ambiguous")) {
        // The message names every candidate.
        const std::vector<AudioDeviceEntry> all = CAudioDevices::List(direction);
        for (const QString& candidate : direction == CAudioDevices::INPUT
                                            ? QStringList{"qelroom.mic", "qelline.mic"}
                                            : QStringList{"qelroom", "qelline"})
            QVERIFY2(text.contains(candidate), qPrintable(text));
    }
}

void TestAudioDevices::monitorSourceNamesGiveAHint() {
    // Qt 6.4 leaves the monitors out of its inputs; should a later Qt list them, a monitor is
    // simply found.
    QString text;
    // Monitors exist on the server as the sources behind the microphones, so a user may well type
    // such a name.
    const QAudioDevice d = CAudioDevices::Find(CAudioDevices::INPUT, "qelroom.monitor", &text);
    if (d.isNull())
        QVERIFY2(text.contains("remap source"), qPrintable(text));
    else
        QCOMPARE(d.id(), QByteArray("qelroom.monitor"));
}

void TestAudioDevices::listFollowsTheServer() {
    QString module;
    // pactl prints the index of the new module. It is needed to unload this very module later, and
    // trimmed because the output ends in a line break.
    QVERIFY(m_server.Pactl({"load-module", "module-null-sink", "sink_name=qelextra"}, &module));
    module = module.trimmed();
    // The change arrives from the server some time after pactl returns. The macro keeps running
    // the event loop and asks again until the sink is listed or 10 s have passed.
    QTRY_VERIFY_WITH_TIMEOUT(Listed(CAudioDevices::OUTPUT, "qelextra"), 10000);
    QVERIFY(m_server.Pactl({"unload-module", module}));
    QTRY_VERIFY_WITH_TIMEOUT(!Listed(CAudioDevices::OUTPUT, "qelextra"), 10000);
    // Unloading one module must not take the other devices out of the list.
    QVERIFY(Listed(CAudioDevices::OUTPUT, "qelroom"));
}

QEL_AUDIO_TEST_MAIN(TestAudioDevices)
#include "tst_audiodevices.moc"
