#include "audiocommands.h"

#include "audiocapture.h"
#include "audiodevices.h"
#include "calibration.h"
#include "clilink.h"
#include "measurement.h"
#include "oscillatormeasure.h"
#include "oscillatorsteps.h"
#include "paramtable.h"
#include "sweepmeasure.h"
#include "textfile.h"

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

int CmdAudioDevices(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("audio-devices: unexpected argument '" + args.positional[0] + "'");
    int count = 0;
    for (CAudioDevices::Direction direction : {CAudioDevices::INPUT, CAudioDevices::OUTPUT}) {
        const QByteArray kind = CAudioDevices::Kind(direction).toUtf8();
        const std::vector<AudioDeviceEntry> list = CAudioDevices::List(direction);
        // "default" marks the device used when none is named (Qt 6.4 flags no default input
        // with PulseAudio; then that is its first input).
        const int used = CAudioDevices::Match(direction, list, QString());
        for (int i = 0; i < int(list.size()); ++i) {
            std::printf("%s\t%s\t%s%s\n", kind.constData(), list[size_t(i)].id.toUtf8().constData(),
                        list[size_t(i)].description.toUtf8().constData(),
                        i == used ? "\tdefault" : "");
            ++count;
        }
    }
    if (count == 0) {
        std::fprintf(stderr, "qel-cli: audio-devices: no audio device found (is the audio server "
                             "running?)\n");
        return EXIT_SPEAKER;
    }
    return EXIT_OK;
}

// "F1-F2" in Hz, F1 < F2, both within the oscillator's range.
bool ParseHzRange(const std::string& text, double& f1, double& f2) {
    const size_t dash = text.find('-', 1);
    if (dash == std::string::npos)
        return false;
    double a = 0, b = 0;
    if (!ParseNumber(text.substr(0, dash), a) || !ParseNumber(text.substr(dash + 1), b))
        return false;
    const ParamRange& r = RangeOf(ParamKind::OSC_FREQ);
    if (!(a >= r.min && b <= r.max && a < b))
        return false;
    f1 = a;
    f2 = b;
    return true;
}

// Writes a measured curve to out (a file, or "-" for standard output).
int WriteMeasured(const std::string& out, const FreqResponse& result, const std::string& comment) {
    const std::string err = IsStdStream(out) ? WriteOutput(out, FormatFrd(result, comment))
                                             : SaveFrdFile(out, result, comment);
    if (!err.empty())
        return FileError(OutputName(out), "cannot be written: " + err);
    return EXIT_OK;
}

int MeasureWithSweep(const CliArgs& args, SweepMeasureSettings settings) {
    if (args.Has("level") &&
        (!ParseNumber(args.Value("level"), settings.levelDb) || settings.levelDb < -60.0 ||
         settings.levelDb > 0.0))
        return Usage("measure: --level of a sweep must lie within -60..0 dBFS");
    if (args.Has("gate") && (!ParseNumber(args.Value("gate"), settings.gateMs) ||
                             settings.gateMs < 1.0 || settings.gateMs > 2000.0))
        return Usage("measure: --gate must lie within 1..2000 ms");
    if (args.Has("length") && (!ParseNumber(args.Value("length"), settings.durationSec) ||
                               settings.durationSec < 0.5 || settings.durationSec > 30.0))
        return Usage("measure: --length must lie within 0.5..30 s");
    settings.output = QString::fromStdString(args.Value("output"));
    settings.reference = args.Has("reference");
    if (!IsQuiet())
        std::fprintf(stderr, "sweep of %g s at %g dBFS, gate %g ms\n", settings.durationSec,
                     settings.levelDb, settings.gateMs);
    const SweepMeasureResult r = ::MeasureWithSweep(settings);
    if (r.response.Size() == 0) {
        std::fprintf(stderr, "qel-cli: measure: %s; nothing was written\n",
                     r.error.toUtf8().constData());
        return EXIT_SPEAKER;
    }
    if (!IsQuiet())
        std::fprintf(stderr,
                     "%d sweeps, the two kept within %.2f dB of each other; recorded peak "
                     "%.1f dBFS, impulse response peak after %.1f ms, largest response outside "
                     "the gate %.1f dB at %+.1f ms\n",
                     r.sweeps, r.repeatDifferenceDb, r.recordedPeakDb, r.delayMs, r.strayDb,
                     r.strayMs);
    const std::string comment =
        "Measured with a sine sweep at " + FormatGeneral(settings.levelDb, 6) +
        " dBFS from audio output " +
        (settings.output.isEmpty() ? std::string("(default)") : settings.output.toStdString()) +
        " to audio input " +
        (settings.input.isEmpty() ? std::string("(default)") : settings.input.toStdString()) +
        ", gate " + FormatGeneral(settings.gateMs, 6) + " ms" +
        (settings.reference ? ", loopback reference" : "") +
        "\nFrequency (Hz)  Level (dB)  Phase (degrees)";
    return WriteMeasured(args.Value("o"), r.response, comment);
}

int CmdMeasure(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("measure: unexpected argument '" + args.positional[0] + "'");
    const std::string method = args.Has("method") ? args.Value("method") : "oscillator";
    if (method != "oscillator" && method != "sweep")
        return Usage("measure: unknown method '" + method + "' (oscillator or sweep)");
    const bool sweep = method == "sweep";
    for (const char* option : {"output", "gate", "length", "reference"})
        if (!sweep && args.Has(option))
            return Usage(std::string("measure: --") + option + " belongs to --method sweep");
    if (sweep && args.Has("partial"))
        return Usage("measure: --partial belongs to --method oscillator");
    if (!args.Has("o"))
        return Usage("measure: -o FILE is required");
    // What both methods share.
    MeasureRange range;
    if (args.Has("range") && !ParseHzRange(args.Value("range"), range.f1, range.f2))
        return Usage("measure: --range must be F1-F2 in Hz with 20 <= F1 < F2 <= 20000");
    range.perOctave =
        sweep ? SweepMeasureSettings().perOctave : OscillatorMeasureSettings().perOctave;
    if (args.Has("per-octave")) {
        double n = 0;
        if (!ParseNumber(args.Value("per-octave"), n) || n < 1 || n > 48 || n != std::floor(n))
            return Usage("measure: --per-octave must be a whole number within 1..48");
        range.perOctave = int(n);
    }
    if (args.Has("offset") && !ParseNumber(args.Value("offset"), range.offsetDb))
        return Usage("measure: --offset: not a number: '" + args.Value("offset") + "'");
    if (args.Has("cal")) {
        if (const std::string err = LoadCalibrationFile(args.Value("cal"), range.cal); !err.empty())
            return FileError(args.Value("cal"), err);
        range.calibrated = true;
    }
    if (sweep) {
        SweepMeasureSettings settings;
        static_cast<MeasureRange&>(settings) = range;
        settings.input = QString::fromStdString(args.Value("input"));
        return MeasureWithSweep(args, settings);
    }
    double level = -20.0;
    if (args.Has("level") &&
        (!ParseNumber(args.Value("level"), level) || !Contains(ParamKind::OSC_LEVEL, level)))
        return Usage("measure: --level must lie within " + RangeText(ParamKind::OSC_LEVEL));
    level = std::round(level);
    const QString input = QString::fromStdString(args.Value("input"));

    CConsoleLog log;
    CAudioCapture capture;
    if (!capture.Start(input) || !capture.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS)) {
        std::fprintf(stderr, "qel-cli: measure: %s\n", capture.ErrorText().toUtf8().constData());
        return EXIT_USAGE;
    }
    CCliLink cli(log);
    if (!cli.Connect())
        return EXIT_SPEAKER;
    OscillatorMeasureSettings settings;
    static_cast<MeasureRange&>(settings) = range;
    settings.levelDb = level;
    settings.partial = args.Has("partial");

    // Each step is one whole-mode send of its frames over the link.
    COscillatorSteps steps(cli.Link());
    COscillatorMeasure run(capture, settings, steps.StepFunction());
    steps.Drive(&run);
    const auto print = [](const MeasuredPoint& p, const char* tail) {
        if (IsQuiet())
            return;
        const char* problem = PointProblem(p);
        std::fprintf(stderr, "%g Hz: %.2f dB, THD %.2f %%%s%s%s%s\n", p.freq, p.tone.levelDb,
                     p.tone.thdPercent, problem ? " (" : "", problem ? problem : "",
                     problem ? ")" : "", tail);
    };
    QObject::connect(&run, &COscillatorMeasure::PointMeasured, cli.Context(),
                     [&](int, int, const MeasuredPoint& p) {
                         print(p, PointProblem(p) && settings.partial ? ", left out" : "");
                     });
    QObject::connect(&run, &COscillatorMeasure::PointRetried, cli.Context(),
                     [&](int, int, const MeasuredPoint& p) { print(p, ", trying again"); });
    bool finished = false;
    QObject::connect(&run, &COscillatorMeasure::Finished, cli.Context(), [&](int) {
        finished = true;
        cli.Wake();
    });
    run.Start();
    cli.WaitFor([&] { return finished; });
    if (run.PathDelayMs() >= 0.0 && !IsQuiet())
        std::fprintf(stderr, "path delay %.0f ms\n", run.PathDelayMs());
    if (!run.ErrorText().isEmpty() || run.Result().Size() == 0) {
        QString why = run.ErrorText();
        if (run.Result().Size() == 0 && why.isEmpty())
            why = "the measurement did not finish";
        std::fprintf(stderr, "qel-cli: measure: %s%s\n", why.toUtf8().constData(),
                     run.Result().Size() == 0 ? "; nothing was written" : "");
        return EXIT_SPEAKER;
    }
    const FreqResponse& result = run.Result();
    std::string comment = "Measured with the speaker's oscillator at " + FormatGeneral(level, 6) +
                          " dB from audio input " + capture.DeviceId().toStdString() +
                          ", path delay " + FormatGeneral(std::round(run.PathDelayMs()), 6) + " ms";
    if (!run.LeftOut().empty()) {
        // Said in English like the rest of the file, whatever the language of the messages.
        std::string names;
        for (const MeasuredPoint& p : run.LeftOut())
            names += (names.empty() ? "" : ", ") + FormatGeneral(p.freq, 6) + " Hz (" +
                     PointProblem(p) + ")";
        comment += "\nPartial: left out, no steady tone above the noise: " + names;
        std::fprintf(stderr, "qel-cli: measure: partial result, left out: %s\n",
                     PointNames(run.LeftOut()).toUtf8().constData());
    }
    comment += "\nFrequency (Hz)  Level (dB)  Phase (degrees, minimum phase)";
    return WriteMeasured(args.Value("o"), result, comment);
}

} // namespace

const std::vector<CliCommand>& AudioCommands() {
    static const std::vector<CliCommand> commands = {
        {"audio-devices",
         "audio-devices",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Lists the audio inputs, then the audio outputs, one a line: 'input' or 'output',\n"
             "the audio server's name of the device, its description, and 'default' for the\n"
             "device used when none is named, separated by tabs. A measurement names its devices\n"
             "by either.\n"
             "With PulseAudio the names are the source and sink names; monitor sources are not\n"
             "listed (record from a remap source of the monitor instead). Exit 1 when there is\n"
             "no device at all.\n"),
         {},
         false,
         CmdAudioDevices},
        {"measure",
         "measure --method oscillator [--input DEV] [--range F1-F2] [--per-octave N]\n"
         "           [--level DB] [--partial] [--cal FILE] [--offset DB] -o OUT.frd\n"
         "           [--port PATH]...\n"
         "  measure --method sweep [--output DEV] [--input DEV] [--range F1-F2]\n"
         "           [--per-octave N] [--level DBFS] [--length S] [--gate MS] [--reference]\n"
         "           [--cal FILE] [--offset DB] -o OUT.frd",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Measures the speaker's response with a microphone on the audio input DEV (see\n"
             "audio-devices; default: the default input): the speaker's own oscillator plays a\n"
             "sine at --level dB (default -20) stepped over F1-F2 (default 20-20000 Hz) at N\n"
             "points per octave (default 6); at each frequency the level is taken once the tone\n"
             "is steady. A probe tone near 1 kHz comes first: it finds the delay of the sound's\n"
             "path (up to about 2 s), and an input that hears nothing fails within 3 s. A point\n"
             "that is not steady or below the noise is tried twice more, listening longer each\n"
             "time; if it still fails, the measurement fails naming it, unless --partial: then\n"
             "such points are left out of the curve and named on standard error and in the\n"
             "file's comment lines. Prints each point with its distortion (2nd and 3rd\n"
             "harmonics) and writes the levels as FRD text with the minimum phase. --cal\n"
             "subtracts a microphone calibration file (Hz dB), --offset adds a level offset. The\n"
             "oscillator is switched off at the end. Exit 1 when the speaker or the input fails,\n"
             "nothing is heard, or a point fails (nothing is written then).\n"
             "With --method sweep no serial link is used: a logarithmic sine sweep of --length\n"
             "seconds (default 2) at --level dBFS (default -12) plays through the audio output\n"
             "DEV (--output; default: the default output) into the speaker's input and is\n"
             "recorded; the impulse response from 1 ms before its peak, gated to --gate ms\n"
             "(default 100), gives the levels and phases at N points per octave (default 24).\n"
             "--reference records the output on the input's second channel (loopback) and\n"
             "measures against it, so that the sound card's delay drops out of the phase. Exit 1\n"
             "when the audio fails, nothing is heard or the recording clips.\n"),
         {{{"method"}, "NAME"},
          {{"input"}, "DEV"},
          {{"range"}, "F1-F2"},
          {{"per-octave"}, "N"},
          {{"level"}, "DB"},
          {{"cal"}, "FILE"},
          {{"offset"}, "DB"},
          {{"output"}, "DEV"},
          {{"gate"}, "MS"},
          {{"length"}, "S"},
          {{"reference"}, {}},
          {{"partial"}, {}},
          {{"o"}, "FILE"}},
         true,
         CmdMeasure},
    };
    return commands;
}
