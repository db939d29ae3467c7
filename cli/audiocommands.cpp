#include "audiocommands.h"

#include "audiocapture.h"
#include "audiodevices.h"
#include "calibration.h"
#include "clilink.h"
#include "measurement.h"
#include "paramtable.h"
#include "textfile.h"
#include "tone.h"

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

// The level of the oscillator's tone at one frequency, as the microphone heard it.
struct HeardTone {
    ToneMeasurement tone;
    bool settled = false;
};

// Waits for the tone of frequency freq to settle in what the capture records from sample start
// on, then measures it over window samples; gives up waiting after timeoutMs and measures the
// newest window. A stretch counts as settled only when the tone stands clean in it (what is left
// besides the tone and its harmonics lies 10 dB below it): the tone before the step, seen
// through a short block, can look steady at the new frequency too. False when the capture
// failed.
bool HearTone(CAudioCapture& capture, int64_t start, double freq, int timeoutMs, HeardTone& out) {
    constexpr double kCleanDb = 10.0;
    const double fs = AUDIO_RATE;
    // At least 20 ms and four periods: whole enough for the level, short enough for 60 points
    // within seconds.
    const int64_t window = std::max<int64_t>(int64_t(0.02 * fs), int64_t(std::ceil(4 * fs / freq)));
    const int64_t limit = start + int64_t(timeoutMs * fs / 1000.0);
    std::vector<float> samples;
    size_t from = 0; // where the search for a steady tone goes on
    for (int64_t need = start + 2 * window;; need += window / 4) {
        need = std::min(need, limit);
        if (!capture.WaitForSamples(need, timeoutMs + AUDIO_STALL_MS))
            return false;
        if (!capture.Read(start, need, samples))
            return false;
        while (from < samples.size()) {
            const std::optional<size_t> settled =
                FindToneSettled(samples.data() + from, samples.size() - from, freq, fs, 0.2);
            if (!settled || samples.size() - from - *settled < size_t(window))
                break;
            const ToneMeasurement t =
                MeasureTone(samples.data() + from + *settled, size_t(window), freq, fs);
            if (t.levelDb - t.residualDb >= kCleanDb) {
                out.tone = t;
                out.settled = true;
                return true;
            }
            from += *settled + size_t(window) / 4;
        }
        if (need >= limit) {
            out.tone = MeasureTone(samples.data() + samples.size() - size_t(window), size_t(window),
                                   freq, fs);
            out.settled = false;
            return true;
        }
    }
}

int CmdMeasure(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("measure: unexpected argument '" + args.positional[0] + "'");
    const std::string method = args.Has("method") ? args.Value("method") : "oscillator";
    if (method == "sweep")
        return Usage("measure: --method sweep is not available in this version; use --method "
                     "oscillator");
    if (method != "oscillator")
        return Usage("measure: unknown method '" + method + "' (oscillator or sweep)");
    if (!args.Has("o"))
        return Usage("measure: -o FILE is required");
    double f1 = 20.0, f2 = 20000.0;
    if (args.Has("range") && !ParseHzRange(args.Value("range"), f1, f2))
        return Usage("measure: --range must be F1-F2 in Hz with 20 <= F1 < F2 <= 20000");
    int perOctave = 6;
    if (args.Has("per-octave")) {
        double n = 0;
        if (!ParseNumber(args.Value("per-octave"), n) || n < 1 || n > 48 || n != std::floor(n))
            return Usage("measure: --per-octave must be a whole number within 1..48");
        perOctave = int(n);
    }
    double level = -20.0;
    if (args.Has("level") &&
        (!ParseNumber(args.Value("level"), level) || !Contains(ParamKind::OSC_LEVEL, level)))
        return Usage("measure: --level must lie within " + RangeText(ParamKind::OSC_LEVEL));
    level = std::round(level);
    double offset = 0.0;
    if (args.Has("offset") && !ParseNumber(args.Value("offset"), offset))
        return Usage("measure: --offset: not a number: '" + args.Value("offset") + "'");
    Calibration cal;
    if (args.Has("cal")) {
        if (const std::string err = LoadCalibrationFile(args.Value("cal"), cal); !err.empty())
            return FileError(args.Value("cal"), err);
    }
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
    CPack wave, gain, on, off;
    wave.BuildSystem(SYS_OSC_WAVE, 0);
    gain.BuildSystemFloat(SYS_OSC_LEVEL, float(level));
    on.BuildSystem(SYS_OSC_SWITCH, 0);
    off.BuildSystem(SYS_OSC_SWITCH, 1);
    const std::vector<double> freqs = LogFrequencyGrid(f1, f2, perOctave);
    FreqResponse result;
    int heard = 0;
    bool failed = false;
    for (size_t i = 0; i < freqs.size() && !failed; ++i) {
        // The speaker takes whole hertz.
        const double f = std::round(freqs[i]);
        CPack freq;
        freq.BuildSystemInt(SYS_OSC_FREQ, int32_t(f));
        std::vector<CPack> frames{freq};
        if (i == 0)
            frames = {wave, gain, freq, on};
        const int64_t start = capture.Written();
        if (cli.Lost() || SendFrames(cli, frames) != int(frames.size())) {
            std::fprintf(stderr,
                         "qel-cli: measure: the speaker did not take the oscillator at "
                         "%g Hz\n",
                         f);
            failed = true;
            break;
        }
        HeardTone t;
        if (!HearTone(capture, start, f, 1500, t)) {
            std::fprintf(stderr, "qel-cli: measure: %s\n",
                         capture.ErrorText().toUtf8().constData());
            failed = true;
            break;
        }
        heard += t.tone.signalPresent ? 1 : 0;
        result.freq.push_back(f);
        result.value.push_back(FromLevelPhase(t.tone.levelDb, 0.0));
        if (!IsQuiet())
            std::fprintf(stderr, "%g Hz: %.2f dB, THD %.2f %%%s\n", f, t.tone.levelDb,
                         t.tone.thdPercent,
                         !t.tone.signalPresent ? " (below the noise)"
                         : !t.settled          ? " (not steady)"
                                               : "");
    }
    // The speaker is left silent whatever happened.
    if (!cli.Lost())
        SendFrames(cli, {off});
    if (failed)
        return EXIT_SPEAKER;
    if (heard == 0) {
        std::fprintf(stderr,
                     "qel-cli: measure: no tone was heard from the audio input '%s'; "
                     "nothing was written\n",
                     capture.DeviceId().toUtf8().constData());
        return EXIT_SPEAKER;
    }
    // The levels with the speaker's minimum phase (the oscillator gives no phase).
    const std::vector<double> db = LevelsDb(result);
    const std::vector<double> phase = MinimumPhaseDeg(result.freq, db);
    for (size_t i = 0; i < result.Size(); ++i)
        result.value[i] = FromLevelPhase(db[i], phase[i]);
    if (args.Has("cal") || offset != 0.0)
        ApplyCalibration(result, cal, offset);
    const std::string out = args.Value("o");
    const std::string comment = "Measured with the speaker's oscillator at " +
                                FormatGeneral(level, 6) + " dB from audio input " +
                                capture.DeviceId().toStdString() +
                                "\nFrequency (Hz)  Level (dB)  Phase (degrees, minimum phase)";
    const std::string err = IsStdStream(out) ? WriteOutput(out, FormatFrd(result, comment))
                                             : SaveFrdFile(out, result, comment);
    if (!err.empty())
        return FileError(OutputName(out), "cannot be written: " + err);
    return EXIT_OK;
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
         "           [--level DB] [--cal FILE] [--offset DB] -o OUT.frd [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Measures the speaker's response with a microphone on the audio input DEV (see\n"
             "audio-devices; default: the default input): the speaker's own oscillator plays a\n"
             "sine at --level dB (default -20) stepped over F1-F2 (default 20-20000 Hz) at N\n"
             "points per octave (default 6); at each frequency the level is taken once the tone\n"
             "is steady. Prints each point with its distortion (2nd and 3rd harmonics) and\n"
             "writes the levels as FRD text with the minimum phase. --cal subtracts a\n"
             "microphone calibration file (Hz dB), --offset adds a level offset. The oscillator\n"
             "is switched off at the end. Exit 1 when the speaker or the input fails, or no tone\n"
             "is heard at all (nothing is written then).\n"),
         {{{"method"}, "NAME"},
          {{"input"}, "DEV"},
          {{"range"}, "F1-F2"},
          {{"per-octave"}, "N"},
          {{"level"}, "DB"},
          {{"cal"}, "FILE"},
          {{"offset"}, "DB"},
          {{"o"}, "FILE"}},
         true,
         CmdMeasure},
    };
    return commands;
}
