// Prints how long qel-cli measure takes with the speaker's oscillator against the audible
// virtual speaker at its real pace (9600 baud), on a private PulseAudio daemon: the default
// sweep of the oscillator (20 Hz to 20 kHz, 6 points per octave) and the time per point, the
// median of a few runs.
//
// Usage: bench_measureloop [QEL_CLI] [RUNS]   (QEL_CLI: the qel-cli to run, by default the one
//                                              beside this build's)

#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audioexit.h"
#include "pulseserver.h"
#include "virtualspeaker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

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
    std::vector<double> seconds;
    int points = 0;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        QElapsedTimer timer;
        timer.start();
        p.start(cli, {"--lang", "en", "measure", "--port",
                      QString::fromStdString(speaker.DevicePath()), "--input", "qelroom.mic",
                      "-o", dir.filePath("m.frd")});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_measureloop: qel-cli measure failed:\n%s\n",
                         p.readAllStandardError().constData());
            return 1;
        }
        seconds.push_back(timer.elapsed() / 1000.0);
        points = int(p.readAllStandardError().count(" Hz: "));
    }
    std::sort(seconds.begin(), seconds.end());
    const double median = seconds[seconds.size() / 2];
    std::printf("oscillator measurement, 20 Hz to 20 kHz at 6 points per octave: %d points in "
                "%.2f s (median of %d), %.0f ms per point\n",
                points, median, runs, points > 0 ? 1000.0 * median / points : 0.0);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return FinishAudioProcess(Run(argc, argv));
}
