/*
 * Lists the audio devices and measures the speaker's response with a microphone, offering both as
 * entries of a command table. A measurement runs in a fixed order: the options are checked, the
 * calibration and the parameter file are loaded, and only then is the speaker searched for. The
 * chosen mode is sent, the way not measured is silenced, the oscillator or the sweep supplies the
 * curve, and the silenced way is given back before the result is looked at. What was heard, or the
 * driver's response worked out from it, is then written with comment lines that describe the
 * measurement.
 */
#include "audiocommands.h"

#include "audiocapture.h"
#include "audiodevices.h"
#include "calibration.h"
#include "clilink.h"
#include "measuring.h"
#include "measurement.h"
#include "measurementinfo.h"
#include "modeframes.h"
#include "oscillatormeasure.h"
#include "oscillatorsteps.h"
#include "paramtable.h"
#include "prediction.h"
#include "sweepmeasure.h"
#include "textfile.h"

#include <QCoreApplication>
#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Each direction is listed and matched on its own, so the index of the default device refers to
// the list being printed. The fields are separated by tabs and the default flag is an optional
// fourth field, so a line has three or four fields.
int CmdAudioDevices(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("audio-devices: unexpected argument '" + args.positional[0] + "'");
    // Counts over both directions: a machine with outputs but no input still ends with EXIT_OK.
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
    // An empty result gets its own exit code and leaves standard output empty; the reason goes to
    // standard error.
    if (count == 0) {
        std::fprintf(stderr, "qel-cli: audio-devices: no audio device found (is the audio server "
                             "running?)\n");
        return EXIT_SPEAKER;
    }
    return EXIT_OK;
}

// Names a way for messages. Anything but CH_HIGH reads as "Low", so the argument has to be one of
// the two ways.
const char* WayWords(int ch) {
    return ch == CH_HIGH ? "High" : "Low";
}

// Checks everything that can be checked without the speaker first, so bad usage or an unreadable
// file ends the command before a search or a tone. From the moment the other way is silenced, each
// path out has to pass through giveBack, or the speaker would stay half muted. The exit code is
// that of the first thing that failed; a way that could not be given back turns an otherwise good
// run into EXIT_SPEAKER.
int CmdMeasure(const CliArgs& args) {
    if (args.positional.size() > 1)
        return Usage("measure: unexpected argument '" + args.positional[1] + "'");
    const std::string method = args.Has("method") ? args.Value("method") : "oscillator";
    if (method != "oscillator" && method != "sweep")
        return Usage("measure: unknown method '" + method + "' (oscillator or sweep)");
    const bool sweep = method == "sweep";
    // Options that the chosen method would ignore are refused, so nobody takes a curve for gated
    // or referenced when it was not.
    for (const char* option : {"output", "gate", "length", "reference"})
        if (!sweep && args.Has(option))
            return Usage(std::string("measure: --") + option + " belongs to --method sweep");
    if (sweep && args.Has("partial"))
        return Usage("measure: --partial belongs to --method oscillator");
    if (!args.Has("o"))
        return Usage("measure: -o FILE is required");
    // Without --way the whole speaker is measured. WAY_UNKNOWN comes only from a name that was
    // given, which is why the message can quote it.
    const MeasuredWay way = args.Has("way") ? WayOfName(args.Value("way")) : WAY_SPEAKER;
    if (way == WAY_UNKNOWN)
        return Usage("measure: unknown way '" + args.Value("way") + "' (high, low or speaker)");
    const bool alone = way == WAY_HIGH || way == WAY_LOW;
    const bool hasFile = !args.positional.empty();
    // True when just one of the two is given: a FILE without --mode and a --mode without FILE are
    // both refused. From here on hasFile stands for both.
    if (hasFile != args.Has("mode"))
        return Usage("measure: FILE and --mode N go together: the mode the speaker plays");
    if (alone && !hasFile)
        return Usage(std::string("measure: --way ") + WayName(way) +
                     " needs FILE --mode N: the mode the speaker plays, so that the other way "
                     "can be silenced and given back, and the processing taken out");
    if (args.Has("raw") && !alone)
        return Usage("measure: --raw belongs to --way high or low");
    // What both methods share.
    MeasureRange range;
    if (args.Has("range") && !ParseHzRange(args.Value("range"), range.f1, range.f2))
        return Usage("measure: --range must be F1-F2 in Hz with 20 <= F1 < F2 <= 20000");
    // The default density depends on the method, so it is read from that method's own settings. It
    // has to be set here because the shared range is later copied over the sweep's settings, its
    // density included.
    range.perOctave =
        sweep ? SweepMeasureSettings().perOctave : OscillatorMeasureSettings().perOctave;
    if (args.Has("per-octave")) {
        double n = 0;
        // Comparing with the floor refuses fractions such as 6.5, and also a NaN, which passes
        // both range comparisons but is never equal to itself.
        if (!ParseNumber(args.Value("per-octave"), n) || n < 1 || n > 48 || n != std::floor(n))
            return Usage("measure: --per-octave must be a whole number within 1..48");
        range.perOctave = int(n);
    }
    if (args.Has("offset") && !ParseNumber(args.Value("offset"), range.offsetDb))
        return Usage("measure: --offset: not a number: '" + args.Value("offset") + "'");
    // The calibration is loaded before the speaker is touched. The calibrated flag is kept beside
    // the data and later decides whether the file's name goes into the measurement's comment
    // lines.
    if (args.Has("cal")) {
        if (const std::string err = LoadCalibrationFile(args.Value("cal"), range.cal); !err.empty())
            return FileError(args.Value("cal"), err);
        range.calibrated = true;
    }
    // Without FILE these stay default modes and modeIndex stays 0. The mode taken from them is
    // then not sent, and hasProcessing marks it as not applying.
    CData modes[MODE_COUNT];
    int modeIndex = 0;
    if (hasFile) {
        const std::string n = args.Value("mode");
        // Exactly one digit is accepted and turned into an index from 0: "3" gives 2, while "12"
        // and "0" are refused.
        if (n.size() != 1 || n[0] < '1' || n[0] > '5')
            return Usage("measure: bad mode '" + n + "' (1..5)");
        modeIndex = n[0] - '1';
        if (int r = LoadModesInput(args.positional[0], modes))
            return r;
    }
    const CData& mode = modes[modeIndex];

    // The speaker is needed for the oscillator, for the mode to play, and to silence a way.
    CConsoleLog log;
    // Stays null for a sweep without FILE. The later uses of *cli are the oscillator, which
    // creates it, and silencing a way, which has been refused above without FILE; a new use needs
    // the same guarantee.
    std::unique_ptr<CCliLink> cli;
    if (!sweep || hasFile) {
        cli = std::make_unique<CCliLink>(log);
        if (!cli->Connect())
            return EXIT_SPEAKER;
    }
    // A count short of MODE_SEND_STEPS means the speaker holds only part of the mode, so a curve
    // measured now would not belong to the processing recorded with it.
    if (hasFile && SendFrames(*cli, ModeSendFrames(mode)) != MODE_SEND_STEPS) {
        std::fprintf(stderr,
                     "qel-cli: measure: the speaker did not take mode %d; nothing was "
                     "measured\n",
                     modeIndex + 1);
        return EXIT_SPEAKER;
    }
    // For the whole speaker these two come out as low and high but are not used: what reads them
    // runs only when one way is measured alone.
    const int ch = way == WAY_HIGH ? CH_HIGH : CH_LOW;
    const int other = ch == CH_HIGH ? CH_LOW : CH_HIGH;
    // The other way is silenced for the time of the measurement, and given back afterwards
    // whatever happened.
    const auto giveBack = [&] {
        // The frames are built from the mode that was sent, so the way returns to that mode's own
        // settings and not to whatever the speaker held before the command.
        const std::vector<CPack> frames = WayRestoreFrames(mode, other);
        if (SendFrames(*cli, frames) == int(frames.size()))
            return true;
        std::fprintf(stderr,
                     "qel-cli: measure: the %s way could not be given back: the speaker still "
                     "has it silenced; send mode %d again\n",
                     WayWords(other), modeIndex + 1);
        return false;
    };
    if (alone) {
        const std::vector<CPack> frames = WaySilenceFrames(other);
        // Some of the silencing frames may have been taken before one failed, so the way is given
        // back here too, although nothing was measured.
        if (SendFrames(*cli, frames) != int(frames.size())) {
            std::fprintf(stderr,
                         "qel-cli: measure: the speaker did not silence the %s way; "
                         "nothing was measured\n",
                         WayWords(other));
            giveBack();
            return EXIT_SPEAKER;
        }
        if (!IsQuiet())
            std::fprintf(stderr, "the %s way alone: the %s way is silenced while measuring\n",
                         WayWords(ch), WayWords(other));
    }
    Measured m;
    if (sweep) {
        SweepMeasureSettings settings;
        // Assigns just the base part: the shared range, density, offset and calibration are
        // replaced, while the fields that only a sweep has keep their defaults.
        static_cast<MeasureRange&>(settings) = range;
        settings.input = QString::fromStdString(args.Value("input"));
        m = MeasureWithSweep(args, settings);
    } else {
        m = MeasureWithOscillator(args, range, *cli);
    }
    // Runs before the measurement's code is looked at, so a failed measurement also gives the way
    // back. The short circuit sends nothing when no way was silenced.
    const bool givenBack = !alone || giveBack();
    // The measurement's own failure decides the exit code, even when giving the way back failed as
    // well; that has already been printed.
    if (m.code != EXIT_OK)
        return m.code;

    // The measuring function has already filled in its part of the record, such as the method read
    // further down. What is added here is what only this command knows.
    MeasurementInfo& info = m.info;
    info.way = way;
    info.curve = CURVE_HEARD;
    info.hasProcessing = hasFile;
    info.processing = mode;
    // Counted from 1 as the user types it, so 0 is free to mean that no mode was sent.
    info.mode = hasFile ? modeIndex + 1 : 0;
    info.calibration = range.calibrated ? args.Value("cal") : std::string();
    info.offsetDb = range.offsetDb;
    info.date = UtcNow();
    // Starts as the heard curve and stays so for the whole speaker and for --raw.
    FreqResponse curve = m.heard;
    if (alone && !args.Has("raw")) {
        std::vector<double> leftOut;
        // Takes the way's processing out of the heard curve. Points where the processing lets too
        // little through are left out and returned in leftOut, because dividing by almost nothing
        // would mostly raise noise.
        curve = DriverResponse(mode, ch, m.heard, &leftOut);
        // A single point is no curve, so fewer than two points end the command before the output
        // file is touched. The way has been given back by then.
        if (curve.Size() < 2) {
            std::fprintf(stderr,
                         "qel-cli: measure: the %s way's processing lets too little through "
                         "over the range to tell its driver; nothing was written\n",
                         WayWords(ch));
            return EXIT_SPEAKER;
        }
        info.curve = CURVE_DRIVER;
        // When points were left out, the user is told the range that remains, taken from the first
        // and last frequency of the shortened curve.
        if (!leftOut.empty() && !IsQuiet())
            std::fprintf(stderr,
                         "the driver's response from %s to %s Hz: beyond, the processing lets "
                         "less than -%g dB through\n",
                         FormatGeneral(curve.freq.front(), 6).c_str(),
                         FormatGeneral(curve.freq.back(), 6).c_str(), kDriverFloorDb);
    }
    // The heading has to match where the phase comes from: for the oscillator it is computed as
    // minimum phase from the levels, for the sweep it is measured.
    const std::string columns = info.method == "oscillator"
                                    ? "Frequency (Hz)  Level (dB)  Phase (degrees, minimum phase)"
                                    : "Frequency (Hz)  Level (dB)  Phase (degrees)";
    // The comment text is put together in this order: the measurement's description, the method's
    // own note, then the column heading directly above the data.
    const int written =
        WriteMeasured(args.Value("o"), curve, FormatMeasurementInfo(info) + m.note + columns);
    if (written != EXIT_OK)
        return written;
    // The curve is good and already written even if the way could not be given back, but the exit
    // code still reports the speaker's state.
    return givenBack ? EXIT_OK : EXIT_SPEAKER;
}

} // namespace

// The table is built at the first call and lives until the program ends, so the reference stays
// valid. An option is looked up by the last name in its list: -o has just the one name here, so
// CmdMeasure asks for "o", while commands that also declare "output" ask for that.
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
         "           [--level DB] [--partial] [--cal FILE] [--offset DB]\n"
         "           [--way WAY [FILE --mode N] [--raw]] -o OUT.frd [--port PATH]...\n"
         "  measure --method sweep [--output DEV] [--input DEV] [--range F1-F2]\n"
         "           [--per-octave N] [--level DBFS] [--length S] [--gate MS] [--reference]\n"
         "           [--cal FILE] [--offset DB] [--way WAY [FILE --mode N] [--raw]] -o OUT.frd",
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
             "With --method sweep no serial link is used unless FILE is given: a logarithmic sine\n"
             "sweep of --length seconds (default 1) at --level dBFS (default -12) plays twice\n"
             "(twice more when the two disagree) through the audio output DEV (--output;\n"
             "default: the default output) into the speaker's input and is recorded until the\n"
             "last sweep and its decay are in, for paths that delay the sound by up to 2.5 s.\n"
             "The impulse response from 1 ms before its peak, gated to --gate ms, gives the\n"
             "levels and phases at N points per octave (default 24). Without --gate the gate\n"
             "follows the response: from 100 ms (longer for a low range) up to 400 ms while the\n"
             "response still rings at the gate's end; where even that gate, or the one given,\n"
             "cuts it short, a warning names the frequency from which the curve holds.\n"
             "--reference records the output on the input's second channel (loopback) and\n"
             "measures against it, so that the sound card's delay drops out of the phase. Exit 1\n"
             "when the audio fails, nothing is heard, the recording clips, the path's delay is\n"
             "longer, or the input recorded the sweep itself unchanged (no speaker in the path).\n"
             "--way says what is measured: speaker (default) the whole speaker; high or low that\n"
             "way alone: the other way is silenced over the link (its gain at the minimum, its\n"
             "crossover closed) for the time of the measurement and given back afterwards, and\n"
             "-o gets the driver's own response: what was heard divided by that way's processing\n"
             "(its bands, crossover, gain, polarity, the Main bands and volume), where the\n"
             "processing lets enough through; --raw writes what the microphone heard instead.\n"
             "A way alone needs FILE --mode N: mode N of FILE is sent to the speaker first, and\n"
             "it is the processing taken out (with --way speaker FILE is optional). The FRD\n"
             "file's comment lines say what was measured: the way, the curve, the processing,\n"
             "the method, level, gate, calibration, devices and date; the program reads them\n"
             "back.\n"),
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
          {{"way"}, "WAY"},
          {{"mode"}, "N"},
          {{"raw"}, {}},
          {{"o"}, "FILE"}},
         true,
         CmdMeasure},
    };
    return commands;
}
