// qel-speaker: a virtual loudspeaker on a pseudo-terminal. Prints the device path as its first
// line, serves until SIGTERM or SIGINT, then removes its link and exits 0.

#include "virtualspeaker.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#ifdef __linux__
#include <csignal>
#include <pthread.h>
#endif

namespace {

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
    "  --help              show this text\n";

int UsageError(const std::string& text) {
    std::fprintf(stderr, "qel-speaker: %s\nTry 'qel-speaker --help'.\n", text.c_str());
    return 2;
}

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
    if (!ParseCount(text, n) || n < 1 || n > MODE_COUNT)
        return false;
    out = n - 1;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    SpeakerOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        std::string value;
        bool hasValue = false;
        const size_t eq = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = arg.substr(eq + 1);
            arg.resize(eq);
            hasValue = true;
        }
        const bool takesValue = arg == "--link" || arg == "--modes" || arg == "--die-after" ||
                                arg == "--unplug-after" || arg == "--fail-read" ||
                                arg == "--bad-dump" || arg == "--trace" ||
                                arg == "--read-delay" || arg == "--corrupt-store";
        if (takesValue && !hasValue) {
            if (i + 1 >= argc)
                return UsageError("option " + arg + " needs a value");
            value = argv[++i];
        } else if (!takesValue && hasValue) {
            return UsageError("option " + arg + " takes no value");
        }

        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--link") {
            options.link = value;
        } else if (arg == "--modes") {
            options.modesFile = value;
        } else if (arg == "--trace") {
            options.traceFile = value;
        } else if (arg == "--no-pacing") {
            options.pacing = false;
        } else if (arg == "--silent") {
            options.silent = true;
        } else if (arg == "--garble") {
            options.garble = true;
        } else if (arg == "--nak") {
            options.nak = true;
        } else if (arg == "--die-after") {
            if (!ParseCount(value, options.dieAfter))
                return UsageError("--die-after needs a count, not '" + value + "'");
        } else if (arg == "--unplug-after") {
            if (!ParseCount(value, options.unplugAfter))
                return UsageError("--unplug-after needs a count, not '" + value + "'");
        } else if (arg == "--fail-read") {
            if (!ParseMode(value, options.failRead))
                return UsageError("--fail-read needs a mode 1..5, not '" + value + "'");
        } else if (arg == "--bad-dump") {
            if (!ParseMode(value, options.badDump))
                return UsageError("--bad-dump needs a mode 1..5, not '" + value + "'");
        } else if (arg == "--read-delay") {
            if (!ParseCount(value, options.readDelayMs))
                return UsageError("--read-delay needs milliseconds, not '" + value + "'");
        } else if (arg == "--corrupt-store") {
            if (!ParseMode(value, options.corruptStore))
                return UsageError("--corrupt-store needs a mode 1..5, not '" + value + "'");
        } else {
            return UsageError("unknown argument '" + arg + "'");
        }
    }

#ifdef __linux__
    // Block the stop signals before the server thread starts, so that only sigwait sees them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    CVirtualSpeaker speaker(options);
    std::string error;
    if (!speaker.Start(&error)) {
        std::fprintf(stderr, "qel-speaker: %s\n", error.c_str());
        return 1;
    }
    std::printf("%s\n", speaker.DevicePath().c_str());
    std::fflush(stdout);

    int sig = 0;
    while (sigwait(&stopSignals, &sig) != 0) {
    }
    speaker.Stop();
    return 0;
#else
    std::fprintf(stderr, "qel-speaker: needs Linux pseudo-terminals\n");
    return 1;
#endif
}
