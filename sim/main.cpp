// qel-speaker: a virtual loudspeaker on a pseudo-terminal. Prints the device path as its first
// line, serves until SIGTERM or SIGINT, then removes its link and exits 0.

#include "virtualspeaker.h"

#include <QCommandLineParser>
#include <QStringList>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#ifdef QEL_SIM_AUDIO
#include "acousticmodel.h"
#include "acousticspeaker.h"
#include "audioexit.h"

#include <QCoreApplication>
#include <thread>
#endif

#ifdef __linux__
#include <csignal>
#include <pthread.h>
#endif

namespace {

// Kept by hand next to the options RunSpeaker registers, so an option added there needs its line
// here. The audio options are listed in builds without audio too, where RunSpeaker refuses them.
const char kUsage[] =
    "Usage: qel-speaker [options]\n"
    "A virtual loudspeaker on a pseudo-terminal. Prints the device path, then serves until\n"
    "it is terminated (SIGTERM or SIGINT).\n"
    "\n"
    "  --link PATH         make a symbolic link PATH to the device\n"
    "  --modes FILE.qel    load the five stored modes from a parameter file\n"
    "  --no-pacing         answer at once instead of at 9600 baud\n"
    "  --silent            answer nothing\n"
    "  --garble            answer with wrong checksums\n"
    "  --nak               acknowledge with 0xAA instead of 0x55\n"
    "  --die-after N       answer the first N frames, then nothing\n"
    "  --unplug-after N    remove the device after answering N frames\n"
    "  --fail-read MODE    reading mode MODE (1..5) gets a dump with a wrong checksum\n"
    "  --bad-dump MODE     reading mode MODE (1..5) gets a 7-byte frame instead of the dump\n"
    "  --read-delay MS     answer mode reads MS milliseconds late\n"
    "  --corrupt-store MODE  storing mode MODE (1..5) keeps High gain 3 dB off what was sent\n"
    "  --trace FILE        write every frame received to FILE, one hex line each\n"
    "  --audio-out DEV     play the speaker's sound (its oscillator and line input through its\n"
    "                      working parameters and drivers) to the audio output DEV\n"
    "  --audio-in DEV      take the speaker's line input from the audio input DEV\n"
    "  --driver-high FRD   the high driver's response (FRD file); default a built-in tweeter\n"
    "  --driver-low FRD    the low driver's response (FRD file); default a built-in woofer\n"
    "  --reverse-high      the high driver wired the wrong way round\n"
    "  --reverse-low       the low driver wired the wrong way round\n"
    "  --delay-high MS     the high driver's sound arrives MS milliseconds late (0..10)\n"
    "  --delay-low MS      the low driver's sound arrives MS milliseconds late (0..10)\n"
    "  --gain-high DB      the high driver's sensitivity against its response (-40..40 dB)\n"
    "  --gain-low DB       the low driver's sensitivity against its response (-40..40 dB)\n"
    "  -h, --help          show this text and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Options take their value as --link PATH or --link=PATH; -- ends the options.\n";

// Returns the exit status so that callers can write "return UsageError(...)". Status 2 means a bad
// command line; 1 is left for failures to start.
int UsageError(const std::string& text) {
    std::fprintf(stderr, "qel-speaker: %s\nTry 'qel-speaker --help'.\n", text.c_str());
    return 2;
}

// Accepts one to nine decimal digits and nothing else: no sign, space or empty text. Nine digits
// give at most 999999999, which fits a 32-bit int, so atoi cannot overflow. On failure out keeps
// its value.
bool ParseCount(const std::string& text, int& out) {
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    out = std::atoi(text.c_str());
    return true;
}

// A mode as users number it, 1..5, to its index 0..4.
bool ParseMode(const std::string& text, int& out) {
    int n = 0;
    // The local n keeps out unchanged on failure. "1" gives 0 and "5" gives 4; "0" is refused here
    // although it is a valid count.
    if (!ParseCount(text, n) || n < 1 || n > MODE_COUNT)
        return false;
    out = n - 1;
    return true;
}

// Returns the process's exit status. The whole command line is checked before a thread, stream or
// device exists, so a usage error leaves nothing to undo.
int RunSpeaker(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    // Makes -link mean --link; by default Qt would read it as the short options l, i, n and k.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // Naming the value is what makes Qt expect one; an option built without a value name is a
    // plain switch.
    const auto valued = [](const char* name, const char* value) {
        return QCommandLineOption(QString::fromLatin1(name), QString(), QString::fromLatin1(value));
    };
    const QCommandLineOption help(QStringList{"h", "help"}), version("version"),
        noPacing("no-pacing"), silent("silent"), garble("garble"), nak("nak"),
        reverseLow("reverse-low"), reverseHigh("reverse-high");
    const QCommandLineOption link = valued("link", "PATH"), modes = valued("modes", "FILE"),
                             trace = valued("trace", "FILE"), dieAfter = valued("die-after", "N"),
                             unplugAfter = valued("unplug-after", "N"),
                             failRead = valued("fail-read", "MODE"),
                             badDump = valued("bad-dump", "MODE"),
                             readDelay = valued("read-delay", "MS"),
                             corruptStore = valued("corrupt-store", "MODE"),
                             audioOut = valued("audio-out", "DEV"),
                             audioIn = valued("audio-in", "DEV"),
                             driverHigh = valued("driver-high", "FRD"),
                             driverLow = valued("driver-low", "FRD"),
                             delayHigh = valued("delay-high", "MS"),
                             delayLow = valued("delay-low", "MS"),
                             gainHigh = valued("gain-high", "DB"),
                             gainLow = valued("gain-low", "DB");
    // Parsing fails on an option that is not registered here. One that takes a value also belongs
    // in the list of the repeat check below.
    parser.addOptions({help,        version,   noPacing,   silent,    garble,
                       nak,         link,      modes,      trace,     dieAfter,
                       unplugAfter, failRead,  badDump,    readDelay, corruptStore,
                       audioOut,    audioIn,   driverHigh, driverLow, reverseLow,
                       reverseHigh, delayHigh, delayLow,   gainHigh,  gainLow});
    // parse() only reports errors, where process() would print and exit by itself, and it needs no
    // application object. An unknown option is refused even beside --help.
    if (!parser.parse(arguments))
        return UsageError(parser.errorText().toStdString());
    if (parser.isSet(help)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::puts(QEL_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty())
        return UsageError("unexpected argument '" +
                          parser.positionalArguments().first().toStdString() + "'");
    // parser.value() gives only the last of several values, so a repeated option would silently
    // lose the earlier ones. Repeating a switch changes nothing and is allowed.
    for (const QCommandLineOption& o :
         {link, modes, trace, dieAfter, unplugAfter, failRead, badDump, readDelay, corruptStore,
          audioOut, audioIn, driverHigh, driverLow, delayHigh, delayLow, gainHigh, gainLow})
        if (parser.values(o).size() > 1)
            return UsageError("--" + o.names().first().toStdString() + " is given twice");

    SpeakerOptions options;
    const auto text = [&parser](const QCommandLineOption& o) {
        return parser.value(o).toStdString();
    };
    // An option that was not given yields an empty string, which the speaker takes as no link, no
    // modes file and no trace.
    options.link = text(link);
    options.modesFile = text(modes);
    options.traceFile = text(trace);
    options.pacing = !parser.isSet(noPacing);
    options.silent = parser.isSet(silent);
    options.garble = parser.isSet(garble);
    options.nak = parser.isSet(nak);
    // Ties an option to the field it fills. The members are references, so parsing writes straight
    // into options.
    struct Number {
        const QCommandLineOption& option;
        bool mode; // 1..5 as users number modes, else a count
        int& out;
        const char* what;
    };
    for (const Number& n : {Number{dieAfter, false, options.dieAfter, "a count"},
                            Number{unplugAfter, false, options.unplugAfter, "a count"},
                            Number{failRead, true, options.failRead, "a mode 1..5"},
                            Number{badDump, true, options.badDump, "a mode 1..5"},
                            Number{readDelay, false, options.readDelayMs, "milliseconds"},
                            Number{corruptStore, true, options.corruptStore, "a mode 1..5"}}) {
        // Skipping keeps the default of SpeakerOptions; the empty text of an absent option would
        // fail to parse.
        if (!parser.isSet(n.option))
            continue;
        const std::string value = text(n.option);
        // "--fail-read 3" stores 2, the zero-based number that request frames carry. A count of 0
        // is valid: "--die-after 0" answers no frame at all, and "--unplug-after 0" removes the
        // device at the first frame, unanswered.
        if (!(n.mode ? ParseMode(value, n.out) : ParseCount(value, n.out)))
            return UsageError("--" + n.option.names().first().toStdString() + " needs " + n.what +
                              ", not '" + value + "'");
    }

#ifdef QEL_SIM_AUDIO
    // Tests presence, not the value: an empty device name still turns the sound on and selects the
    // default output.
    const bool audio = parser.isSet(audioOut);
    for (const QCommandLineOption& o : {audioIn, driverHigh, driverLow, reverseLow, reverseHigh,
                                        delayHigh, delayLow, gainHigh, gainLow})
        if (parser.isSet(o) && !audio)
            return UsageError("--" + o.names().first().toStdString() + " needs --audio-out");
    AcousticSetup setup = DefaultAcousticSetup();
    setup.reverseLow = parser.isSet(reverseLow);
    setup.reverseHigh = parser.isSet(reverseHigh);
    struct Real {
        const QCommandLineOption& option;
        double low, high;
        double& out;
        const char* what;
    };
    for (const Real& r : {Real{delayHigh, 0.0, 10.0, setup.highDelayMs, "0..10 ms"},
                          Real{delayLow, 0.0, 10.0, setup.lowDelayMs, "0..10 ms"},
                          Real{gainHigh, -40.0, 40.0, setup.highGainDb, "-40..40 dB"},
                          Real{gainLow, -40.0, 40.0, setup.lowGainDb, "-40..40 dB"}}) {
        if (!parser.isSet(r.option))
            continue;
        bool ok = false;
        const double v = parser.value(r.option).toDouble(&ok);
        if (!ok || !(v >= r.low && v <= r.high))
            return UsageError("--" + r.option.names().first().toStdString() + " needs " + r.what +
                              ", not '" + text(r.option) + "'");
        r.out = v;
    }
    // The pair type is spelled out to hold references. A deduced pair would copy the responses,
    // and the loaded curve would never reach setup.
    for (const auto& [option, driver] :
         {std::pair<const QCommandLineOption&, FreqResponse&>{driverHigh, setup.highDriver},
          {driverLow, setup.lowDriver}}) {
        if (!parser.isSet(option))
            continue;
        const std::string path = text(option);
        const std::string why = LoadFrdFile(path, driver);
        if (!why.empty()) {
            std::fprintf(stderr, "qel-speaker: --%s %s: %s\n",
                         option.names().first().toStdString().c_str(), path.c_str(), why.c_str());
            return 2;
        }
    }
#else
    // These options are registered in this build too, so the user learns why they fail instead of
    // seeing "unknown option".
    for (const QCommandLineOption& o : {audioOut, audioIn, driverHigh, driverLow, reverseLow,
                                        reverseHigh, delayHigh, delayLow, gainHigh, gainLow})
        if (parser.isSet(o))
            return UsageError("--" + o.names().first().toStdString() +
                              ": this qel-speaker was built without audio");
#endif

#ifdef __linux__
    // Block the stop signals before the server thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    // Threads inherit this mask, so the audio threads must start after it as well. A signal that
    // arrives during startup stays pending until sigwait takes it; unblocked, it would kill the
    // process and leave the link behind.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Declared before app and acoustic, so it is destroyed after them on every return; acoustic
    // holds a reference to it. An unreadable modes file is reported only by Start.
    CVirtualSpeaker speaker(options);
    std::string error;
#ifdef QEL_SIM_AUDIO
    // The sound starts before the device appears, so that a missing audio device leaves nothing
    // behind. The audio streams run on threads of their own; the main thread runs Qt's event
    // loop for the audio server's notices until a stop signal ends it.
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<CAcousticSpeaker> acoustic;
    // Without sound app stays null, which later selects the plain wait without an event loop.
    if (audio) {
        app = std::make_unique<QCoreApplication>(argc, argv);
        acoustic = std::make_unique<CAcousticSpeaker>(speaker, setup);
        acoustic->SetErrorObserver([](const std::string& why) {
            std::fprintf(stderr, "qel-speaker: %s; the speaker goes on without sound\n",
                         why.c_str());
        });
        // Without --audio-in the second name is empty, which means no line input.
        if (!acoustic->Start(parser.value(audioOut), parser.value(audioIn), &error)) {
            std::fprintf(stderr, "qel-speaker: %s\n", error.c_str());
            return 1;
        }
        std::string where =
            "qel-speaker: playing to audio output '" + acoustic->OutputId().toStdString() + "'";
        if (parser.isSet(audioIn))
            where += ", line input from audio input '" + acoustic->InputId().toStdString() + "'";
        // Goes to stderr because the first line of stdout must be the device path.
        std::fprintf(stderr, "%s\n", where.c_str());
    }
#endif
    // When this fails with the sound already playing, the return destroys acoustic and so stops
    // the streams.
    if (!speaker.Start(&error)) {
        std::fprintf(stderr, "qel-speaker: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", speaker.DevicePath().c_str());
    // Output to a pipe is buffered, so without the flush a program waiting for the path would see
    // nothing until exit.
    std::fflush(stdout);

#ifdef QEL_SIM_AUDIO
    if (app) {
        // The event loop occupies the main thread, so another thread has to wait for the signal.
        std::thread waiter([&stopSignals, &app] {
            int sig = 0;
            while (sigwait(&stopSignals, &sig) != 0) {
            }
            // Queued so that quit runs on the main thread inside the loop. If the signal comes
            // before exec() starts, the call waits in the queue, where a direct quit would be
            // lost.
            QMetaObject::invokeMethod(
                app.get(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        });
        app->exec();
        // Joined before app goes, since the thread uses it; destroying a thread still joinable
        // would end the process.
        waiter.join();
        // The sound goes first, giving up its change observer and streams while the speaker still
        // exists.
        acoustic.reset();
        speaker.Stop();
        return 0;
    }
#endif
    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    // Joins the server thread, closes the device and removes the link if it still points to it.
    speaker.Stop();
    return 0;
#else
    std::fprintf(stderr, "qel-speaker: needs Linux pseudo-terminals\n");
    return 1;
#endif
}

} // namespace

int main(int argc, char** argv) {
    // By the time this returns, the locals of RunSpeaker, audio objects included, are destroyed;
    // only the status is left to pass on.
    const int code = RunSpeaker(argc, argv);
#ifdef QEL_SIM_AUDIO
    return FinishAudioProcess(code);
#else
    return code;
#endif
}
