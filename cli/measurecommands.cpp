/*
 * Works on files alone to predict a response, compute a channel's curve, fit EQ bands, and turn
 * bands into filter text and back. Take sorts the arguments of a command into Parsed; TakeCommon
 * then checks mode, channel and output and loads the modes into Common. The command next reads its
 * other inputs, calls the calculation, writes the result and prints a report on a stream chosen
 * from the output path. The int helpers report their own errors and return an exit code, so a
 * command passes a nonzero one straight on. MeasureCommands ties these functions to their names
 * and options.
 */
#include "measurecommands.h"

#include "commands.h"
#include "data.h"
#include "eqfit.h"
#include "measurement.h"
#include "message.h"
#include "paramtable.h"
#include "peqtext.h"
#include "prediction.h"
#include "qelfile.h"
#include "textfile.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>

namespace {

// The arguments of one command: a FILE and options that each take a value, by their names
// ("--output").
struct Parsed {
    // Stays empty when no FILE was given. Take lets that pass; TakeCommon turns it into a usage
    // error.
    std::string file;
    // Keyed with the two dashes that Take puts in front: the option mode is stored as "--mode".
    std::map<std::string, std::string> options;

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    // Throws std::out_of_range for an option that was not given, so callers test Has first or rely
    // on an earlier check that made the option required.
    const std::string& Get(const std::string& name) const { return options.at(name); }
};

// Takes the FILE and the options out of args; each option may be given once. The files read
// (FILE and the options of inputs) may name standard input once. EXIT_OK, or the usage error
// printed.
int Take(const char* command, const CliArgs& args, const std::vector<std::string>& inputs,
         Parsed& out) {
    if (args.positional.size() > 1)
        return Usage(std::string(command) + ": unexpected argument '" + args.positional[1] + "'");
    if (!args.positional.empty())
        out.file = args.positional[0];
    for (const auto& [name, value] : args.given) {
        const std::string option = "--" + name;
        // Without this test a repeated option would silently replace the earlier value in the map.
        if (out.Has(option))
            return Usage(std::string(command) + ": " + option + " is given twice");
        out.options[option] = value;
    }
    // FILE comes first, even when empty, then those inputs that were given: for predict that is
    // FILE, the High file and the Low file. Standard input can be read through once, so two of
    // them naming it cannot both be served.
    std::vector<std::string> read = {out.file};
    for (const std::string& in : inputs)
        if (out.Has(in))
            read.push_back(out.Get(in));
    return CheckOneStdin(command, read);
}

// Turns the mode as the user counts it, 1 to 5, into an index from 0: "3" gives 2. The length test
// comes first, so "12" and an empty text are refused before text[0] is looked at, and index keeps
// its value.
bool ParseModeNumber(const std::string& text, int& index) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '5')
        return false;
    index = text[0] - '1';
    return true;
}

// Matches the exact lower-case words. For other text ch keeps its value and the caller words the
// error.
bool ParseChannel(const std::string& text, int& ch) {
    if (text == "high")
        ch = CH_HIGH;
    else if (text == "low")
        ch = CH_LOW;
    else if (text == "main")
        ch = CH_MAIN;
    else
        return false;
    return true;
}

// The inverse of ParseChannel, for reports and file comments; a value that is neither CH_HIGH nor
// CH_LOW reads as main.
const char* ChannelName(int ch) {
    return ch == CH_HIGH ? "high" : ch == CH_LOW ? "low" : "main";
}

// "F1-F2" in Hz.
bool ParseRange(const std::string& text, double& lo, double& hi) {
    // Starts at 1 so that a leading sign is not taken for the separator. A dash after e or E
    // belongs to an exponent: "200-5000" splits at index 3, "2e1-3e2" at index 3 too, and
    // "5e-1-50" at index 4, giving 0.5 and 50. The first dash that qualifies decides; "5000-200"
    // fails because lo must be below hi, though lo and hi may have been written by then.
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] == '-' && text[i - 1] != 'e' && text[i - 1] != 'E')
            return ParseNumber(std::string_view(text).substr(0, i), lo) &&
                   ParseNumber(std::string_view(text).substr(i + 1), hi) && lo > 0 && lo < hi;
    }
    return false;
}

// Reads path and parses it as FRD text, printing the error itself; the caller has just the exit
// code to pass on.
int LoadMeasurement(const std::string& path, FreqResponse& out) {
    std::string text;
    std::string err = ReadInput(path, text);
    // Parsing is skipped after a failed read, so the read error is the one reported.
    if (err.empty())
        err = ParseFrd(text, out);
    return err.empty() ? EXIT_OK : FileError(path, err);
}

// The FILE, --mode and, when wanted, --channel and -o every command takes.
struct Common {
    // The whole set of modes is loaded although a command works on one, because fit and eq-import
    // write the complete set back with just one channel of one mode changed.
    CData modes[MODE_COUNT];
    // Index from 0; messages and file comments print mode + 1.
    int mode = 0;
    // Keeps this value for predict, which asks for no channel.
    int channel = CH_MAIN;
};

// Checks the arguments in a fixed order and loads FILE last, so a usage error is reported before
// the modes are read. With wantChannel false the channel is neither required nor looked at. A
// nonzero result means the error was printed and c must not be used.
int TakeCommon(const char* command, const Parsed& p, bool wantChannel, Common& c) {
    if (p.file.empty())
        return Usage(std::string(command) + ": FILE is required");
    if (!p.Has("--mode"))
        return Usage(std::string(command) + ": --mode N is required");
    if (!ParseModeNumber(p.Get("--mode"), c.mode))
        return Usage(std::string(command) + ": bad mode '" + p.Get("--mode") + "' (1..5)");
    if (wantChannel) {
        if (!p.Has("--channel"))
            return Usage(std::string(command) + ": --channel main|high|low is required");
        if (!ParseChannel(p.Get("--channel"), c.channel))
            return Usage(std::string(command) + ": bad channel '" + p.Get("--channel") +
                         "' (main, high or low)");
    }
    if (!p.Has("--output"))
        return Usage(std::string(command) + ": -o FILE is required");
    return LoadModesInput(p.file, c.modes);
}

// Common last step of predict and curve: checks, writes and reports a curve. The comment may hold
// newlines, which split it into several comment lines of the FRD text.
int WriteFrd(const std::string& path, const FreqResponse& r, const std::string& comment) {
    // Comes before the write so that a curve with NaN or infinity leaves an existing output file
    // untouched.
    if (const std::string bad = FindNonFinite(r); !bad.empty())
        return FileError(OutputName(path), "not written: " + bad);
    const std::string err = IsStdStream(path) ? WriteOutput(path, FormatFrd(r, comment))
                                              : SaveFrdFile(path, r, comment);
    if (!err.empty())
        return FileError(OutputName(path), "cannot be written: " + err);
    // The stream depends on path because the curve itself may be going to standard output. Reading
    // front and back needs a curve with at least one point.
    Print(ReportStream(path), "%s: %zu points, %s..%s Hz\n", OutputName(path).c_str(), r.Size(),
          FormatGeneral(r.freq.front(), 6).c_str(), FormatGeneral(r.freq.back(), 6).c_str());
    return EXIT_OK;
}

// True when the deviations before and after and the boost and Q of the fitted bands are all
// finite. CmdFit asks this before it changes a mode, so NaN or infinity does not get into the
// saved file.
bool FitIsFinite(const EqFitResult& fit) {
    bool finite = std::isfinite(fit.before.rms) && std::isfinite(fit.before.max) &&
                  std::isfinite(fit.after.rms) && std::isfinite(fit.after.max);
    for (const EqBand& b : fit.bands)
        finite = finite && std::isfinite(b.boost) && std::isfinite(b.q);
    return finite;
}

// The form in which fit, eq-export and eq-import print a band; a boost of -3 and a Q of 1.4 read
// "-3.0 dB Q 1.4" after the frequency.
std::string BandText(const EqBand& b) {
    return std::to_string(b.freq) + " Hz " + FormatFixed(b.boost, 1) + " dB Q " +
           FormatFixed(b.q, 1);
}

// Needs both driver measurements; the processing comes from the chosen mode in FILE, and the sum
// goes out through WriteFrd.
int CmdPredict(const CliArgs& args) {
    Parsed p;
    if (int r = Take("predict", args, {"--high", "--low"}, p))
        return r;
    // Tested ahead of TakeCommon, so a missing driver file is reported before FILE is loaded.
    if (!p.Has("--high") || !p.Has("--low"))
        return Usage("predict: --high FILE and --low FILE are required");
    Common c;
    if (int r = TakeCommon("predict", p, false, c))
        return r;
    FreqResponse high, low;
    if (int r = LoadMeasurement(p.Get("--high"), high))
        return r;
    if (int r = LoadMeasurement(p.Get("--low"), low))
        return r;
    const FreqResponse sum = PredictSum(c.modes[c.mode], high, low);
    return WriteFrd(p.Get("--output"), sum,
                    "Predicted sum of High and Low, mode " + std::to_string(c.mode + 1) +
                        "\nFrequency (Hz)  Level (dB)  Phase (degrees)");
}

// Has two results: the channel's processing alone, or, with a measurement, that driver's response
// through the chain. The file comment says which of the two was written.
int CmdCurve(const CliArgs& args) {
    Parsed p;
    if (int r = Take("curve", args, {"--measurement"}, p))
        return r;
    Common c;
    if (int r = TakeCommon("curve", p, true, c))
        return r;
    const std::string what =
        std::string(ChannelName(c.channel)) + " channel, mode " + std::to_string(c.mode + 1);
    // Without a measurement there are no frequencies to take over, so a grid is made: 20 Hz to 20
    // kHz is just under ten octaves, at 48 points each some 480 points.
    if (!p.Has("--measurement"))
        return WriteFrd(
            p.Get("--output"),
            ChannelDspCurve(c.modes[c.mode], c.channel, LogFrequencyGrid(20.0, 20000.0, 48)),
            "Processing of the " + what + "\nFrequency (Hz)  Level (dB)  Phase (degrees)");
    FreqResponse m;
    if (int r = LoadMeasurement(p.Get("--measurement"), m))
        return r;
    return WriteFrd(p.Get("--output"), PredictChannel(c.modes[c.mode], c.channel, m),
                    "Predicted response of the " + what +
                        "\nFrequency (Hz)  Level (dB)  Phase (degrees)");
}

// Checks its own options, loads modes, measurement and target, fits, and saves the modes before it
// prints the report. A failure on the way returns before the output is written.
int CmdFit(const CliArgs& args) {
    Parsed p;
    if (int r = Take("fit", args, {"--measurement", "--target"}, p))
        return r;
    if (!p.Has("--measurement"))
        return Usage("fit: --measurement FILE is required");
    // Options that are not given keep the defaults of EqFitOptions; the checks below overwrite a
    // member only for an option that is present.
    EqFitOptions o;
    if (p.Has("--level")) {
        // The flag tells the fit to use the given level in place of the mean level of the chain,
        // so a level of 0 dB can be told apart from no level at all.
        o.useLevel = true;
        if (!ParseNumber(p.Get("--level"), o.level))
            return Usage("fit: --level: not a number: '" + p.Get("--level") + "'");
    }
    // The limit applies to the size of the slope, so a falling tilt is given as a negative number;
    // the limit itself is accepted.
    if (p.Has("--slope") && (!ParseNumber(p.Get("--slope"), o.slopeDbPerOctave) ||
                             std::abs(o.slopeDbPerOctave) > kMaxSlopeDbPerOctave))
        return Usage("fit: --slope must lie within -6..6 dB per octave");
    if (p.Has("--range") && !ParseRange(p.Get("--range"), o.rangeLow, o.rangeHigh))
        return Usage("fit: --range must be F1-F2 in Hz with F1 < F2, e.g. 200-5000");
    if (p.Has("--max-boost") &&
        (!ParseNumber(p.Get("--max-boost"), o.maxBoost) || o.maxBoost < 0.0 || o.maxBoost > 20.0))
        return Usage("fit: --max-boost must lie within 0..20 dB");
    // A cut is given as a negative number: -12 allows cuts down to 12 dB, and 0 allows none.
    if (p.Has("--max-cut") &&
        (!ParseNumber(p.Get("--max-cut"), o.maxCut) || o.maxCut < -20.0 || o.maxCut > 0.0))
        return Usage("fit: --max-cut must lie within -20..0 dB");
    // Follows the option checks because it also loads FILE: a bad number is reported before any
    // input is read.
    Common c;
    if (int r = TakeCommon("fit", p, true, c))
        return r;
    FreqResponse m;
    if (int r = LoadMeasurement(p.Get("--measurement"), m))
        return r;
    // The word "flat" stands for the default shape and opens no file; a file of that name has to
    // be given with a path, such as "./flat".
    const bool targetFile = p.Has("--target") && p.Get("--target") != "flat";
    if (targetFile) {
        o.useTargetCurve = true;
        if (int r = LoadMeasurement(p.Get("--target"), o.targetCurve))
            return r;
    }
    // Gets the mode as loaded, since the Main bands and the gain in it are part of the chain being
    // fitted.
    const EqFitResult fit = FitChannelEq(c.modes[c.mode], c.channel, m, o);
    if (!fit.error.empty())
        return FileError(p.Get("--measurement"), "cannot be fitted: " + fit.error);
    if (!FitIsFinite(fit))
        return FileError(p.Get("--measurement"),
                         "cannot be fitted: the result is not a finite number");
    // Replaces the bands of the chosen channel in the chosen mode; the other modes and channels
    // are saved as they were loaded.
    for (int b = 0; b < BAND_COUNT; ++b)
        c.modes[c.mode].SetEqBand(c.channel, b, fit.bands[b].freq, fit.bands[b].boost,
                                  fit.bands[b].q);
    // Saved ahead of the report, so the report is not printed for a result that could not be
    // stored.
    const std::string out = p.Get("--output");
    if (int r = SaveModesOutput(out, c.modes))
        return r;

    std::FILE* report = ReportStream(out);
    const EqFitProblem& pr = fit.problem;
    // Describes the target for the report; a slope of -1 on a flat target reads "flat, tilted -1
    // dB/octave".
    std::string target = targetFile ? InputName(p.Get("--target")) : std::string("flat");
    if (o.slopeDbPerOctave != 0.0)
        target += ", tilted " + FormatGeneral(o.slopeDbPerOctave, 3) + " dB/octave";
    Print(report, "Mode %d, %s channel: %zu points, %s..%s Hz, target %s, mean level %s dB\n",
          c.mode + 1, ChannelName(c.channel), pr.freq.size(), FormatGeneral(pr.rangeLow, 6).c_str(),
          FormatGeneral(pr.rangeHigh, 6).c_str(), target.c_str(), FormatFixed(pr.level, 1).c_str());
    // A range found from the measurement is rounded to whole Hz, while one the user gave is shown
    // with up to six digits, so that 62.5 is not printed as 63.
    if (pr.rangeFromMeasurement)
        Print(report, "range: %ld..%ld Hz (usable range of the measurement)\n",
              std::lround(pr.rangeLow), std::lround(pr.rangeHigh));
    else
        Print(report, "range: %s..%s Hz (as given)\n", FormatGeneral(pr.rangeLow, 6).c_str(),
              FormatGeneral(pr.rangeHigh, 6).c_str());
    Print(report, "before: rms %s dB, largest %s dB\n", FormatFixed(fit.before.rms, 2).c_str(),
          FormatFixed(fit.before.max, 2).c_str());
    Print(report, "after:  rms %s dB, largest %s dB\n", FormatFixed(fit.after.rms, 2).c_str(),
          FormatFixed(fit.after.max, 2).c_str());
    for (int b = 0; b < BAND_COUNT; ++b)
        Print(report, "band %d: %s\n", b + 1, BandText(fit.bands[b]).c_str());
    return EXIT_OK;
}

// Reads one channel's bands from the modes and writes them as filter text; FILE itself is not
// changed.
int CmdEqExport(const CliArgs& args) {
    Parsed p;
    if (int r = Take("eq-export", args, {}, p))
        return r;
    Common c;
    if (int r = TakeCommon("eq-export", p, true, c))
        return r;
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b)
        bands[b] = c.modes[c.mode].GetEqBand(c.channel, b);
    // Checked before the conversion, so a band that is not a finite number is reported against
    // FILE and no text is written.
    if (const std::string bad = FindNonFiniteBand(bands); !bad.empty())
        return FileError(p.file, "mode " + std::to_string(c.mode + 1) + ", " +
                                     ChannelName(c.channel) + " channel: " + bad);
    std::vector<double> dev;
    // Fills dev with one deviation per band, in band order; the report below indexes it by band
    // number.
    const std::string text = FormatPeqText(bands, &dev);
    const std::string out = p.Get("--output");
    const std::string writeErr = WriteOutput(out, text);
    if (!writeErr.empty())
        return FileError(OutputName(out), "cannot be written: " + writeErr);
    std::FILE* report = ReportStream(out);
    // The preamp is worked out inside FormatPeqText, so the report reads it back from the text
    // just written. It stays unset, and its line is left out, when the text has no preamp.
    std::vector<PeqFilter> written;
    std::optional<double> preamp;
    ParsePeqText(text, written, &preamp);
    if (preamp)
        Print(report, "preamp: %s dB\n", FormatFixed(*preamp, 1).c_str());
    for (int b = 0; b < BAND_COUNT; ++b) {
        // Converted once more for display, to show the filter values beside the speaker's own
        // band.
        const PeqFilter f = BandToPeq(bands[b]);
        Print(report, "band %d: %s -> PK Fc %s Hz Gain %s dB Q %s, largest deviation %s dB\n",
              b + 1, BandText(bands[b]).c_str(), FormatGeneral(f.freq, 10).c_str(),
              FormatFixed(f.gain, 1).c_str(), FormatFixed(f.q, 2).c_str(),
              FormatFixed(dev[size_t(b)], 2).c_str());
    }
    return EXIT_OK;
}

// The way back from eq-export: reads filter text, converts it to the speaker's bands, puts them
// into one channel of one mode and saves the modes. They are changed only after the text has been
// read and converted in full.
int CmdEqImport(const CliArgs& args) {
    Parsed p;
    if (int r = Take("eq-import", args, {"--eq"}, p))
        return r;
    if (!p.Has("--eq"))
        return Usage("eq-import: --eq FILE is required");
    Common c;
    if (int r = TakeCommon("eq-import", p, true, c))
        return r;
    const std::string eqPath = p.Get("--eq");
    std::string text;
    std::string readErr = ReadInput(eqPath, text);
    if (!readErr.empty())
        return FileError(eqPath, readErr);
    std::vector<PeqFilter> filters;
    std::optional<double> preamp;
    std::string parseErr = ParsePeqText(text, filters, &preamp);
    // A text that parses but holds no filter is refused; going on would leave the channel without
    // its former bands and give it nothing in return.
    if (parseErr.empty() && filters.empty())
        parseErr = FormatMessage(QEL_MESSAGE("EqText", "no filter lines"));
    EqBand bands[BAND_COUNT];
    std::vector<double> dev;
    // Conversion runs only on a good parse, and both kinds of error leave through the one exit
    // below, reported against the filter file.
    if (parseErr.empty())
        parseErr = PeqFiltersToBands(filters, c.channel, bands, &dev);
    if (!parseErr.empty())
        return FileError(eqPath, parseErr);
    // All five bands are overwritten, including those the text had no filter for; these become
    // flat.
    for (int b = 0; b < BAND_COUNT; ++b)
        c.modes[c.mode].SetEqBand(c.channel, b, bands[b].freq, bands[b].boost, bands[b].q);
    float gain = 0.0f;
    bool clamped = false;
    // The test of preamp guards the dereference. gainSet is true when a preamp was given and the
    // channel has a gain to take it; otherwise the stored gain is left alone.
    const bool gainSet = preamp && PreampToGain(*preamp, c.channel, gain, &clamped);
    if (gainSet)
        c.modes[c.mode].SetGain(c.channel, gain);
    const std::string out = p.Get("--output");
    if (int r = SaveModesOutput(out, c.modes))
        return r;
    std::FILE* report = ReportStream(out);
    for (int b = 0; b < BAND_COUNT; ++b)
        Print(report, "band %d: %s, largest deviation %s dB\n", b + 1, BandText(bands[b]).c_str(),
              FormatFixed(dev[size_t(b)], 2).c_str());
    // Three outcomes: a gain was set, with a note if it had to be clamped (a preamp of -25 dB on
    // high becomes -20 dB); a preamp was given for main and is reported as not applied; or there
    // was no preamp and nothing is printed.
    if (gainSet) {
        const std::string note =
            clamped ? " (clamped to " + RangeText(ParamKind::GAIN) + ")" : std::string();
        Print(report, "preamp: %s dB -> %s gain %s dB%s\n", FormatFixed(*preamp, 1).c_str(),
              ChannelName(c.channel), FormatFixed(gain, 1).c_str(), note.c_str());
    } else if (preamp)
        Print(report, "preamp: %s dB not applied: the main channel has a volume, not a gain\n",
              FormatFixed(*preamp, 1).c_str());
    return EXIT_OK;
}

} // namespace

// The table is built on the first call and kept for the rest of the run. An entry follows the
// field order of CliCommand: name, synopsis, help, options, speaker, run. The speaker flag is
// false throughout, since these commands work on files. When an option is added, its long name
// must match the one the command asks Parsed for, without the dashes.
const std::vector<CliCommand>& MeasureCommands() {
    static const std::vector<CliCommand> commands = {
        {"predict",
         "predict FILE --mode N --high H.frd --low L.frd -o OUT.frd",
         "Predicts the speaker's acoustic response from measurements of its two drivers taken\n"
         "without processing: each way is its measurement times the Main bands, its own bands,\n"
         "its crossover, its gain and its polarity; the sum of both ways is written as FRD text\n"
         "(frequency in Hz, level in dB, phase in degrees) at the High file's frequencies, the "
         "Low\n"
         "one interpolated on log frequency. Main volume and delay do not enter.\n"
         "Measurement files are FRD text: optional comment lines starting with '*', '#' or ';',\n"
         "an optional line of column names, then frequency, level (within -300..300 dB) and\n"
         "phase separated by spaces, tabs, commas or ';', with '.' as the decimal point; a file\n"
         "without phase gets the minimum phase of its magnitude.\n",
         {{{"mode"}, "N"}, {{"high"}, "FILE"}, {{"low"}, "FILE"}, {{"o", "output"}, "FILE"}},
         false,
         CmdPredict},
        {"curve",
         "curve FILE --mode N --channel main|high|low [--measurement M.frd] -o OUT.frd",
         "Writes a channel's curve as FRD text. Without --measurement: the channel's own\n"
         "processing (its bands, crossover, gain and polarity, as its page draws it) from 20 Hz\n"
         "to 20 kHz, 48 points per octave. With --measurement: the predicted response of that\n"
         "driver through the chain (Main bands included), at the measurement's frequencies.\n",
         {{{"mode"}, "N"},
          {{"channel"}, "CHANNEL"},
          {{"measurement"}, "FILE"},
          {{"o", "output"}, "FILE"}},
         false,
         CmdCurve},
        {"fit",
         "fit FILE --mode N --channel main|high|low --measurement M.frd\n"
         "      [--target T.txt|flat] [--slope DB/OCT] [--level DB] [--range F1-F2]\n"
         "      [--max-boost DB] [--max-cut DB]\n"
         "      -o OUT.qel",
         "Chooses the channel's five EQ bands so that the measurement through the chain matches\n"
         "the target over the range, and writes FILE with those bands replaced to OUT.qel.\n"
         "The chain is measurement x Main bands x channel bands x gain for high and low (the\n"
         "crossover is left out), measurement x Main bands for main. The target's shape is flat\n"
         "or a house curve (--target: frequency and dB per line, comments after *, # or ;, as\n"
         "REW writes them; the range is limited to its span), tilted by --slope dB per octave\n"
         "around 1 kHz. Its level is relative: the shape is moved so that its mean over the\n"
         "range is the mean level of the chain without the channel's bands, or --level DB.\n"
         "--range defaults to the usable range of the measurement: between the points where it\n"
         "falls 6 dB below its passband level, and for high and low within the way's crossover\n"
         "band. --max-boost (0..20, default 6) and --max-cut (-20..0, default -12) limit the\n"
         "bands: no band boosts more, and all bands together (with the Main bands for high and\n"
         "low) never lift any frequency more or cut it deeper. The bands are stored as the\n"
         "panels store them (whole Hz, 0.1 dB, Q to 0.1). Prints the range used, the RMS and\n"
         "largest deviation in the range before and after, and the bands.\n",
         {{{"mode"}, "N"},
          {{"channel"}, "CHANNEL"},
          {{"measurement"}, "FILE"},
          {{"target"}, "FILE"},
          {{"slope"}, "DB/OCT"},
          {{"level"}, "DB"},
          {{"range"}, "F1-F2"},
          {{"max-boost"}, "DB"},
          {{"max-cut"}, "DB"},
          {{"o", "output"}, "FILE"}},
         false,
         CmdFit},
        {"eq-export",
         "eq-export FILE --mode N --channel main|high|low -o OUT.txt",
         "Writes the channel's five bands as the filter text of measurement and equaliser\n"
         "programs ('Filter 1: ON PK Fc 1000 Hz Gain -3.0 dB Q 1.41'). Their peaking filter has\n"
         "another shape for the same Q, so each band's gain and Q are converted to match its\n"
         "curve. When the bands boost, a 'Preamp: -X dB' line first keeps the sum at 0 dB.\n"
         "Prints the preamp, each band with its converted values and the largest deviation in\n"
         "dB.\n",
         {{{"mode"}, "N"}, {{"channel"}, "CHANNEL"}, {{"o", "output"}, "FILE"}},
         false,
         CmdEqExport},
        {"eq-import",
         "eq-import FILE --mode N --channel main|high|low --eq EQ.txt -o OUT.qel",
         "Reads peaking filters from the filter text of measurement and equaliser programs (at\n"
         "most five switched on; OFF and None lines are skipped, other filter types refused),\n"
         "converts each to the speaker's band shape and writes FILE with the channel's bands\n"
         "replaced to OUT.qel; bands left over are flat. A Q, gain or frequency beyond what the\n"
         "speaker takes is clamped, its deviation shown. A 'Preamp: P dB' line becomes the gain\n"
         "of high or low (clamped to -20..0 dB); main has no gain and keeps its volume. Prints\n"
         "each band with the largest deviation of its curve in dB, and what became of the\n"
         "preamp.\n",
         {{{"mode"}, "N"}, {{"channel"}, "CHANNEL"}, {{"eq"}, "FILE"}, {{"o", "output"}, "FILE"}},
         false,
         CmdEqImport},
    };
    // The reference stays valid after the call because the table is static.
    return commands;
}
