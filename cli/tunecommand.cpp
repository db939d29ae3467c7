/*
 * Tunes one mode of a parameter file on the connected speaker and writes the file only when the
 * tuned speaker measures no worse than before. The options and the modes are read first; then one
 * link carries the mode out, each way is measured alone and then both together, the design is made
 * from those three responses, sent, and measured again. The small functions inside the command
 * share the link, the starting mode and the stop flag. Once the starting mode has been sent, each
 * way out except success sends it again, so a new exit added there has to do so too.
 */
#include "tunecommand.h"

#include "clilink.h"
#include "measuring.h"
#include "modeframes.h"
#include "paramtable.h"
#include "prediction.h"
#include "textfile.h"
#include "tunedesign.h"

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>

namespace {

// Holds the number of the signal that arrived, 0 while there is none. It is global because a plain
// signal handler gets no object to work on.
std::atomic<int> g_stopSignal{0};

// Only stores the number: very little may be done inside a signal handler, so the command looks at
// the flag between its steps.
extern "C" void OnStopSignal(int signal) {
    g_stopSignal.store(signal);
}

// While it lives, Ctrl-C and SIGTERM ask the run to stop at the end of the step in hand instead
// of ending the process, so that the speaker can be given its mode back.
class CStopRequest {
public:
    CStopRequest() {
        // Cleared before the handlers go in; cleared after them, a signal arriving in between
        // would be lost.
        g_stopSignal.store(0);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        // Lets interrupted system calls such as reads resume where the system allows it, so that a
        // signal does not make the step in hand fail.
        action.sa_flags = SA_RESTART;
        // The actions found here are kept in m_int and m_term, and the destructor puts them back.
        sigaction(SIGINT, &action, &m_int);
        sigaction(SIGTERM, &action, &m_term);
    }
    ~CStopRequest() {
        sigaction(SIGINT, &m_int, nullptr);
        sigaction(SIGTERM, &m_term, nullptr);
    }
    // A copy would put the old signal actions back a second time, and too early, when the first of
    // the two goes.
    CStopRequest(const CStopRequest&) = delete;
    CStopRequest& operator=(const CStopRequest&) = delete;
    bool Requested() const { return g_stopSignal.load() != 0; }

private:
    struct sigaction m_int {};
    struct sigaction m_term {};
};

// How much further from the target than predicted the tuned speaker may measure before the
// difference is said.
constexpr double kUnlikeDesignDb = 1.0;

// Usage errors found here and unreadable input files end the command before the link is opened, so
// they leave the speaker as it was. The order of the later steps matters: each measurement relies
// on the mode sent just before it.
int CmdTune(const CliArgs& args) {
    if (args.positional.size() != 1)
        return Usage("tune: FILE is required: the parameter file whose mode is tuned");
    if (!args.Has("o"))
        return Usage("tune: -o OUT.qel is required");
    const std::string method = args.Has("method") ? args.Value("method") : "sweep";
    if (method != "sweep" && method != "oscillator")
        return Usage("tune: unknown method '" + method + "' (sweep or oscillator)");
    int modeIndex = 0;
    if (args.Has("mode")) {
        const std::string n = args.Value("mode");
        // Exactly one digit is taken, so "05" and "10" are refused. "3" gives index 2, and the
        // messages add the 1 again.
        if (n.size() != 1 || n[0] < '1' || n[0] > '5')
            return Usage("tune: bad mode '" + n + "' (1..5)");
        modeIndex = n[0] - '1';
    }
    TuneOptions options;
    if (args.Has("range") &&
        !ParseHzRange(args.Value("range"), options.rangeLow, options.rangeHigh))
        return Usage("tune: --range must be F1-F2 in Hz with 20 <= F1 < F2 <= 20000");
    // A reference into options: the slope and curve set below reach DesignSpeaker with the rest.
    EqFitOptions& target = options.target;
    if (args.Has("slope") && (!ParseNumber(args.Value("slope"), target.slopeDbPerOctave) ||
                              std::abs(target.slopeDbPerOctave) > kMaxSlopeDbPerOctave))
        return Usage("tune: --slope must lie within -6..6 dB per octave");
    // The word flat is not taken as a file name; a file called that must be given with a path,
    // such as ./flat.
    if (args.Has("target") && args.Value("target") != "flat") {
        std::string text;
        std::string err = ReadInput(args.Value("target"), text);
        if (err.empty())
            err = ParseFrd(text, target.targetCurve);
        if (!err.empty())
            return FileError(args.Value("target"), err);
        target.useTargetCurve = true;
    }
    CData modes[MODE_COUNT];
    if (int r = LoadModesInput(args.positional[0], modes))
        return r;
    // A copy that never changes. It is what giveBack sends, even after the tuned mode has replaced
    // the entry in modes.
    const CData start = modes[modeIndex];

    CConsoleLog log;
    CCliLink cli(log);
    // Declared after the link, so it is destroyed first: the old signal actions are back before
    // the link goes away.
    const CStopRequest stop;
    if (!cli.Connect())
        return EXIT_SPEAKER;
    // Whatever happens after the speaker took the mode, it is left playing it.
    const auto giveBack = [&] {
        // A failure here is only reported; the caller keeps the exit code of what went wrong
        // first.
        if (SendFrames(cli, ModeSendFrames(start)) != MODE_SEND_STEPS)
            std::fprintf(stderr,
                         "qel-cli: tune: the speaker did not take mode %d back; send it again\n",
                         modeIndex + 1);
    };
    // True only when the speaker took every step of the mode; a part of it counts as a failure.
    const auto send = [&](const CData& mode) {
        return SendFrames(cli, ModeSendFrames(mode)) == MODE_SEND_STEPS;
    };
    // Asked to stop: the speaker gets its mode back and nothing is written.
    const auto stopped = [&] {
        if (!stop.Requested())
            return false;
        giveBack();
        std::fprintf(stderr,
                     "qel-cli: tune: stopped; the speaker plays mode %d of the file again and "
                     "nothing was written\n",
                     modeIndex + 1);
        return true;
    };
    // A step that fails: said, and the speaker given its mode back.
    const auto fail = [&](const std::string& why, int code = EXIT_SPEAKER) {
        // An empty reason means that the cause has been printed already.
        if (!why.empty())
            std::fprintf(stderr, "qel-cli: tune: %s\n", why.c_str());
        giveBack();
        return code;
    };
    const std::string notTaken = "the speaker did not take mode " + std::to_string(modeIndex + 1);
    if (!send(start))
        return fail(notTaken);
    MeasureRange range;
    // Measures wider than the tuned range, half its lower and one and a half times its upper end,
    // within 20..20000 Hz. A range of 150-12000 gives 75..18000 Hz; 30-15000 gives 20..20000 Hz.
    range.f1 = std::max(20.0, options.rangeLow / 2.0);
    range.f2 = std::min(20000.0, options.rangeHigh * 1.5);
    // One measurement into m: EXIT_OK, or what the command ends with (stopped, or failed with
    // the speaker given its mode back; the measurement has said why).
    const auto measure = [&](const char* what, Measured& m) {
        if (!IsQuiet())
            std::fprintf(stderr, "measuring %s\n", what);
        // The oscillator method works over the link already open, the sweep is not given it. Both
        // get args whole, since --output, --level and --length are not read in this function.
        if (method == "oscillator") {
            m = MeasureWithOscillator(args, range, cli);
        } else {
            SweepMeasureSettings settings;
            // Assigns only the base part of the settings, leaving the sweep's own fields to be set
            // below.
            static_cast<MeasureRange&>(settings) = range;
            settings.perOctave = 24;
            settings.input = QString::fromStdString(args.Value("input"));
            m = MeasureWithSweep(args, settings);
        }
        // Asked before the result is looked at: a measurement that fails after Ctrl-C ends as
        // stopped, and the mode is given back once, not twice.
        if (stopped())
            return int(EXIT_STOPPED);
        return m.code == EXIT_OK ? int(EXIT_OK) : fail(std::string(), m.code);
    };
    // Each way alone, the other silenced, with its own crossover opened so that its driver is
    // known beyond the present crossover: the Low way's low-pass is bypassed, the High way keeps
    // a gentler high-pass an octave lower to spare the tweeter. Then the whole speaker as it is.
    FreqResponse driver[2];
    for (int ch : {CH_HIGH, CH_LOW}) {
        const int other = ch == CH_HIGH ? CH_LOW : CH_HIGH;
        // Each pass starts from the file's mode, so the crossover opened for the High way does not
        // carry over to the Low way's pass.
        CData opened = start;
        if (ch == CH_HIGH) {
            // A high-pass at 2400 Hz becomes a BW24 one at 1200 Hz, never below the lowest
            // frequency the parameter allows. One that is bypassed already stays so.
            const CrossoverFilter hp = start.GetCrossover(CH_HIGH, 0);
            if (hp.type != XO_HP_BYPASS)
                opened.SetCrossover(CH_HIGH, 0, XO_HP_BW24,
                                    uint32_t(std::max(MinOf(ParamKind::XO_FREQ), hp.freq / 2.0)));
            opened.SetCrossover(CH_HIGH, 1, XO_LP_BYPASS, start.GetCrossover(CH_HIGH, 1).freq);
        } else {
            opened.SetCrossover(CH_LOW, 1, XO_LP_BYPASS, start.GetCrossover(CH_LOW, 1).freq);
        }
        // Sent after the mode, since sending a whole mode sets the other way up again.
        const std::vector<CPack> silence = WaySilenceFrames(other);
        if (!send(opened) || SendFrames(cli, silence) != int(silence.size()))
            return fail("the speaker did not take the frames that measure one way alone");
        Measured m;
        if (int r = measure(ch == CH_HIGH ? "the High way alone" : "the Low way alone", m))
            return r;
        // Must be given the opened mode, the one that was playing, not start: its processing is
        // what gets taken out of the response heard.
        driver[ch] = DriverResponse(opened, ch, m.heard);
    }
    // Sending the whole mode again ends both the silence and the opened crossover before the sum
    // is measured.
    if (!send(start))
        return fail(notTaken);
    Measured before;
    if (int r = measure("the whole speaker", before))
        return r;

    // The drivers by themselves, on one time base: the sum heard is the two ways as the mode
    // plays them.
    FreqResponse high = driver[CH_HIGH];
    FreqResponse low = driver[CH_LOW];
    if (method == "sweep") {
        // The volume as a linear factor relative to full volume: 20 dB below it gives 0.1. The
        // predicted ways need it to be comparable with the sum heard.
        const double volume = std::pow(10.0, (double(start.GetVolume()) - kFullVolumeDb) / 20.0);
        // Filled High first but indexed by channel below, so CH_HIGH must be 0 and CH_LOW 1.
        FreqResponse ways[2] = {PredictChannel(start, CH_HIGH, high),
                                PredictChannel(start, CH_LOW, low)};
        for (FreqResponse& w : ways)
            for (Complex& v : w.value)
                v *= volume;
        const WayAlignment a = AlignWays(ways[CH_HIGH], ways[CH_LOW], before.heard);
        // The ways served only to find the timing. The delay goes into the driver's own response,
        // which is what the design works from; a positive value means that the Low way is late.
        DelayResponse(low, a.lowLateMs);
        if (!IsQuiet())
            std::fprintf(stderr,
                         "the Low way's sound arrives %+.3f ms after the High way's (the sum "
                         "heard is the ways within %.1f %%)\n",
                         a.lowLateMs, 100.0 * a.mismatch);
    } else if (!IsQuiet()) {
        std::fprintf(stderr, "the oscillator gives no phase: the ways are taken as in line\n");
    }
    const TuneDesign d = DesignSpeaker(start, high, low, options);
    if (!d.error.empty())
        return fail(d.error);
    // Catches a signal that came during the design, before the tuned mode goes out.
    if (stopped())
        return EXIT_STOPPED;
    if (!send(d.mode))
        return fail("the speaker did not take the tuned mode");
    Measured after;
    if (int r = measure("the tuned speaker", after))
        return r;
    // Both measurements are judged through the same design, so the two figures can be compared.
    const EqFitError was = DeviationFromTarget(d, before.heard);
    const EqFitError is = DeviationFromTarget(d, after.heard);
    // What the speaker does with the design is the verdict: worse than before, it is not kept.
    if (is.rms > was.rms) {
        // An equal rms does not come here and is kept: 2.10 dB before and 2.30 dB after is
        // refused, 2.10 dB twice is not.
        std::fprintf(stderr,
                     "qel-cli: tune: the tuned speaker measures further from the target than "
                     "before (rms %.2f dB against %.2f dB; %.2f dB was predicted)%s; the speaker "
                     "plays mode %d of the file again and nothing was written\n",
                     is.rms, was.rms, d.after.rms,
                     method == "oscillator" ? ": the oscillator measures no phase, so the ways' "
                                              "timing was not known"
                                            : "",
                     modeIndex + 1);
        giveBack();
        return EXIT_SPEAKER;
    }
    // Only a warning, the tuned mode is still written. With 0.80 dB predicted it appears above
    // 1.80 dB.
    if (is.rms > d.after.rms + kUnlikeDesignDb)
        std::fprintf(stderr,
                     "qel-cli: tune: warning: the tuned speaker measures %.2f dB RMS from the "
                     "target where the design predicted %.2f dB: the drivers behave otherwise "
                     "than measured alone\n",
                     is.rms, d.after.rms);
    modes[modeIndex] = d.mode;
    // If the file cannot be written the speaker goes back too, so it is not left playing a mode
    // that was not saved.
    if (int r = SaveModesOutput(args.Value("o"), modes)) {
        giveBack();
        return r;
    }
    const CrossoverFilter hp = d.mode.GetCrossover(CH_HIGH, 0);
    const CrossoverFilter lp = d.mode.GetCrossover(CH_LOW, 1);
    std::printf("crossover: High high-pass %s at %u Hz, Low low-pass %s at %u Hz, High %s\n",
                CrossoverTypeName(hp.type), hp.freq, CrossoverTypeName(lp.type), lp.freq,
                d.mode.GetFlag(FLAG_INVERT_HIGH) ? "inverted" : "normal");
    // Adding 0.0 turns a negative zero into a plain one, which would otherwise print as -0.0.
    std::printf("gains: High %.1f dB, Low %.1f dB; where both ways count, their sum lies within "
                "%.2f dB of their power sum\n",
                double(d.mode.GetGain(CH_HIGH)) + 0.0, double(d.mode.GetGain(CH_LOW)) + 0.0,
                d.phaseErrorDb);
    std::printf("%.0f..%.0f Hz against the target: measured before rms %.2f dB, largest %.2f dB; "
                "predicted rms %.2f dB; measured after rms %.2f dB, largest %.2f dB\n",
                d.freq.front(), d.freq.back(), was.rms, was.max, d.after.rms, is.rms, is.max);
    return EXIT_OK;
}

} // namespace

const std::vector<CliCommand>& TuneCommands() {
    // Built at the first call and kept until the program ends, so the reference returned stays
    // valid.
    static const std::vector<CliCommand> commands = {
        {"tune",
         "tune FILE [--mode N] [--method sweep|oscillator] [--output DEV] [--input DEV]\n"
         "      [--target FILE|flat] [--slope DB/OCT] [--range F1-F2] -o OUT.qel",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Tunes mode N of FILE (default 1) from the speaker's own drivers in one run: sends\n"
             "the mode, measures each way alone (the other silenced) and the whole speaker, takes\n"
             "the processing out to get each driver, finds the ways' relative timing from the\n"
             "three, designs the crossover (each way's type and frequency), the High way's\n"
             "polarity, the gains and the EQ bands of each way and of Main so that the sum\n"
             "follows the target over --range (default 150-12000 Hz) with the ways adding in\n"
             "phase, sends the result, measures the speaker again and writes FILE with mode N\n"
             "tuned to OUT.qel. The target is flat or a house curve (--target, as fit takes it),\n"
             "tilted by --slope dB per octave. --method sweep (default; --output is the audio\n"
             "output into the speaker) gives the phase the timing needs; the oscillator gives\n"
             "none, and the ways are then taken as in line. Prints the design and the deviation\n"
             "from the target measured before and after. On any failure the speaker is given\n"
             "mode N of FILE back; exit 1. Ctrl-C or SIGTERM stops the run at the end of the\n"
             "step in hand and gives the speaker mode N of FILE back too; exit 130.\n"),
         {{{"mode"}, "N"},
          {{"method"}, "NAME"},
          {{"output"}, "DEV"},
          {{"input"}, "DEV"},
          {{"target"}, "FILE"},
          {{"slope"}, "DB/OCT"},
          {{"range"}, "F1-F2"},
          {{"level"}, "DB"},
          {{"length"}, "S"},
          {{"o"}, "FILE"}},
         true,
         CmdTune},
    };
    return commands;
}
