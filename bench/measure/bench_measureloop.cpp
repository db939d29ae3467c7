// Prints how long qel-cli measure takes with the speaker's oscillator against the audible
// virtual speaker at its real pace (9600 baud), on a private PulseAudio daemon: the default
// sweep of the oscillator (20 Hz to 20 kHz, 6 points per octave) and the time per point, the
// median of a few runs; the sweep through the speaker's line input (50 Hz to 16 kHz, 6 points
// per octave), its time and its largest deviation from the speaker's known response (goals: at
// most 4 s, within 0.3 dB); then a production unit with and without the acoustic end-of-line test,
// and what the test adds to each unit: with limits that hold no polarity reference, and with
// limits made by qel-cli limits from those units, whose polarity check hears each way alone
// (goal: at most 2 s).
//
// Usage: bench_measureloop [QEL_CLI] [RUNS]   (QEL_CLI: the qel-cli to run, by default the one
//                                              beside this build's)

#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audioexit.h"
#include "goldenlimits.h"
#include "pulseserver.h"
#include "qelfile.h"
#include "virtualspeaker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// The median time of runs of qel-cli with args, in seconds; negative when one failed.
double MedianSeconds(const QString& cli, const QStringList& args, int runs, QByteArray* err) {
    std::vector<double> seconds;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        QElapsedTimer timer;
        timer.start();
        p.start(cli, args);
        const bool ok = p.waitForFinished(120000) && p.exitCode() == 0;
        *err = p.readAllStandardError();
        if (!ok)
            return -1.0;
        seconds.push_back(timer.elapsed() / 1000.0);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds[seconds.size() / 2];
}

int Run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString cli = args.value(1, QStringLiteral(QEL_CLI_PATH));
    const int runs = std::max(1, args.value(2, "3").toInt());
    if (!CPulseServer::Installed()) {
        std::fprintf(stderr, "bench_measureloop: pulseaudio is not installed\n");
        return 1;
    }
    CPulseServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_measureloop: %s\n", qPrintable(server.Error()));
        return 1;
    }
    CVirtualSpeaker speaker; // paced as the real speaker
    std::string error;
    if (!speaker.Start(&error)) {
        std::fprintf(stderr, "bench_measureloop: %s\n", error.c_str());
        return 1;
    }
    CAcousticSpeaker acoustic(speaker, DefaultAcousticSetup());
    if (!acoustic.Start("qelroom", QString(), &error)) {
        std::fprintf(stderr, "bench_measureloop: %s\n", error.c_str());
        return 1;
    }
    QTemporaryDir dir;
    const QString port = QString::fromStdString(speaker.DevicePath());
    QByteArray err;
    const double median = MedianSeconds(cli,
                                        {"--lang", "en", "measure", "--port", port, "--input",
                                         "qelroom.mic", "-o", dir.filePath("m.frd")},
                                        runs, &err);
    if (median < 0.0) {
        std::fprintf(stderr, "bench_measureloop: qel-cli measure failed:\n%s\n", err.constData());
        return 1;
    }
    // The points the file holds (a point tried again is said twice on the way).
    int points = 0;
    QFile frd(dir.filePath("m.frd"));
    frd.open(QIODevice::ReadOnly);
    for (const QByteArray& line : frd.readAll().split('\n'))
        if (!line.trimmed().isEmpty() && !line.startsWith('*'))
            ++points;
    std::printf("oscillator measurement, 20 Hz to 20 kHz at 6 points per octave: %d points in "
                "%.2f s (median of %d), %.0f ms per point\n",
                points, median, runs, points > 0 ? 1000.0 * median / points : 0.0);

    // The sweep through the line input of a speaker of its own (a line input keeps a quarter of
    // a second in the output's buffer, which the oscillator's steps would wait for): time and
    // accuracy against the speaker's known response (the level it gives at the default mode).
    CVirtualSpeaker lineSpeaker;
    CAcousticSpeaker lineAcoustic(lineSpeaker, DefaultAcousticSetup());
    if (!lineAcoustic.Start("qelroom", "qelline.mic", &error)) {
        std::fprintf(stderr, "bench_measureloop: %s\n", error.c_str());
        return 1;
    }
    const QString swept = dir.filePath("s.frd");
    const double sweepMedian = MedianSeconds(
        cli,
        {"--lang", "en", "measure", "--method", "sweep", "--output", "qelline", "--input",
         "qelroom.mic", "--range", "50-16000", "--per-octave", "6", "-o", swept},
        runs, &err);
    FreqResponse sweepCurve;
    if (sweepMedian < 0.0 || !LoadFrdFile(swept.toStdString(), sweepCurve).empty()) {
        std::fprintf(stderr, "bench_measureloop: qel-cli measure --method sweep failed:\n%s\n",
                     err.constData());
        return 1;
    }
    const std::vector<Complex> known =
        SpeakerResponse(CData(), DefaultAcousticSetup(), sweepCurve.freq);
    double worst = 0.0, worstHz = 0.0;
    for (size_t i = 0; i < sweepCurve.Size(); ++i) {
        const double d = LevelDb(sweepCurve.value[i]) - LevelDb(known[i]);
        if (std::abs(d) > std::abs(worst)) {
            worst = d;
            worstHz = sweepCurve.freq[i];
        }
    }
    std::printf("sweep measurement, 50 Hz to 16 kHz at 6 points per octave: %.2f s (median of "
                "%d; goal: at most 4 s), largest deviation from the speaker's response %+.2f dB "
                "at %.0f Hz (goal: within 0.3 dB)\n",
                sweepMedian, runs, worst, worstHz);
    lineAcoustic.Stop();

    // A production unit: the default modes, heard against their own response +-6 dB in shape.
    CData modes[MODE_COUNT];
    const QString file = dir.filePath("unit.qel");
    const QString limits = dir.filePath("limits.txt");
    if (!SaveModesFile(file.toStdString(), modes).empty()) {
        std::fprintf(stderr, "bench_measureloop: cannot write %s\n", qPrintable(file));
        return 1;
    }
    if (!WriteGoldenLimits(limits, modes[0], 6.0, 1000.0)) {
        std::fprintf(stderr, "bench_measureloop: cannot write %s\n", qPrintable(limits));
        return 1;
    }
    const QStringList download = {"--lang", "en", "download", file,
                                  "--port", port, "--log",    dir.filePath("units.sqlite")};
    const double plain = MedianSeconds(cli, download, runs, &err);
    // Limits without a polarity reference: the levels, and the ways heard alone near the
    // crossover only to be recorded.
    const QString goldenLog = dir.filePath("golden.sqlite");
    const QStringList heardArgs = {"--acoustic", limits, "--input", "qelroom.mic"};
    const double heard = MedianSeconds(
        cli,
        QStringList{"--lang", "en", "download", file, "--port", port, "--log", goldenLog} +
            heardArgs,
        runs, &err);
    if (plain < 0.0 || heard < 0.0) {
        std::fprintf(stderr, "bench_measureloop: qel-cli download failed:\n%s\n", err.constData());
        return 1;
    }
    // Limits made by qel-cli limits from those good units: the levels and the polarity check.
    const QString made = dir.filePath("made.txt");
    QProcess maker;
    maker.start(cli, {"--lang", "en", "limits", "--log", goldenLog, "--tolerance", "3",
                      "--normalize", "1000", "-o", made});
    const bool finished = maker.waitForFinished(60000);
    const QByteArray said = maker.readAllStandardError();
    if (!finished || maker.exitCode() != 0 || !said.contains("polarity reference at")) {
        std::fprintf(stderr, "bench_measureloop: qel-cli limits made no polarity reference:\n%s\n",
                     said.constData());
        return 1;
    }
    const double checked = MedianSeconds(
        cli, download + QStringList{"--acoustic", made, "--input", "qelroom.mic"}, runs, &err);
    if (checked < 0.0) {
        std::fprintf(stderr, "bench_measureloop: qel-cli download failed:\n%s\n", err.constData());
        return 1;
    }
    std::printf("production unit (five modes): %.2f s; with the acoustic test and limits without "
                "a polarity reference %.2f s (adds %.2f s); with limits from qel-cli limits, "
                "levels and polarity, %.2f s (adds %.2f s per unit; goal: at most 2 s)\n",
                plain, heard, heard - plain, checked, checked - plain);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return FinishAudioProcess(Run(argc, argv));
}
