// Prints how long a whole qel-cli tune takes against the audible virtual speaker at its real pace
// (9600 baud), on a private PulseAudio daemon (goal: at most 30 s), and what it reached: a woofer
// wired backwards with a resonance near the crossover, a tweeter 4 dB hot and 0.3 ms behind.
//
// Usage: bench_tuneloop [QEL_CLI]   (QEL_CLI: the qel-cli to run, by default the one beside this
//                                    build's)

#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audioexit.h"
#include "faultydrivers.h"
#include "pulseserver.h"
#include "qelfile.h"
#include "virtualspeaker.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

namespace {

int Run(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString cli = app.arguments().value(1, QStringLiteral(QEL_CLI_PATH));
    if (!CPulseServer::Installed()) {
        std::fprintf(stderr, "bench_tuneloop: pulseaudio is not installed\n");
        return 1;
    }
    CPulseServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "bench_tuneloop: %s\n", qPrintable(server.Error()));
        return 1;
    }
    CVirtualSpeaker speaker; // paced as the real speaker
    CAcousticSpeaker acoustic(speaker, MiswiredSpeaker());
    std::string error;
    if (!speaker.Start(&error) || !acoustic.Start("qelroom", "qelline.mic", &error)) {
        std::fprintf(stderr, "bench_tuneloop: %s\n", error.c_str());
        return 1;
    }
    QTemporaryDir dir;
    const CData modes[MODE_COUNT];
    const QString file = dir.filePath("untuned.qel");
    if (!SaveModesFile(file.toStdString(), modes).empty()) {
        std::fprintf(stderr, "bench_tuneloop: cannot write %s\n", qPrintable(file));
        return 1;
    }
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(cli, {"--lang", "en", "-q", "tune", file, "--port",
                  QString::fromStdString(speaker.DevicePath()), "--output", "qelline", "--input",
                  "qelroom.mic", "-o", dir.filePath("tuned.qel")});
    const bool ok = p.waitForFinished(120000) && p.exitCode() == 0;
    const double seconds = timer.elapsed() / 1000.0;
    if (!ok) {
        std::fprintf(stderr, "bench_tuneloop: qel-cli tune failed:\n%s\n",
                     p.readAllStandardError().constData());
        return 1;
    }
    std::printf("%s", p.readAllStandardOutput().constData());
    std::printf("whole tune: %.1f s (goal: at most 30 s)\n", seconds);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    return FinishAudioProcess(Run(argc, argv));
}
