/*
 * Measures a response by one of two methods, a played sweep or the speaker's own oscillator
 * stepped over the link, and writes curves as FRD text. Both measuring functions check their
 * options first and return a Measured: a failure sets its code and leaves the curve empty, a
 * success fills heard and info. The sweep is done within a single call, while the oscillator run
 * reports through Qt signals and is waited for on the CCliLink. Callers have to look at code
 * before they use the curve.
 */
#include "measuring.h"

#include "audiocapture.h"
#include "clilink.h"
#include "oscillatormeasure.h"
#include "oscillatorsteps.h"
#include "paramtable.h"
#include "textfile.h"

#include <QDateTime>

#include <cmath>
#include <cstdio>

// "F1-F2" in Hz, F1 < F2, both within the oscillator's range.
bool ParseHzRange(const std::string& text, double& f1, double& f2) {
    // Searches from index 1 so that a leading sign is not taken for the separator; "200-5000"
    // splits at index 3.
    const size_t dash = text.find('-', 1);
    if (dash == std::string::npos)
        return false;
    double a = 0, b = 0;
    if (!ParseNumber(text.substr(0, dash), a) || !ParseNumber(text.substr(dash + 1), b))
        return false;
    const ParamRange& r = RangeOf(ParamKind::OSC_FREQ);
    // Written as a negated condition so that a NaN, for which comparisons are false, is refused as
    // well. f1 and f2 are set only after this test and keep their values on failure.
    if (!(a >= r.min && b <= r.max && a < b))
        return false;
    f1 = a;
    f2 = b;
    return true;
}

// Writes a measured curve to out (a file, or "-" for standard output).
int WriteMeasured(const std::string& out, const FreqResponse& result, const std::string& comment) {
    // Standard output gets the formatted text, a named file goes through SaveFrdFile; both return
    // an empty string on success.
    const std::string err = IsStdStream(out) ? WriteOutput(out, FormatFrd(result, comment))
                                             : SaveFrdFile(out, result, comment);
    if (!err.empty())
        return FileError(OutputName(out), "cannot be written: " + err);
    return EXIT_OK;
}

// Qt::ISODate gives whole seconds, and a trailing Z marks the time as UTC.
std::string UtcNow() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
}

// Takes settings by value: the options given replace the caller's numbers in this copy, and level,
// gate and length keep the caller's values when they are absent.
Measured MeasureWithSweep(const CliArgs& args, SweepMeasureSettings settings) {
    Measured m;
    // Stores the exit code and returns a copy of m, so a failed check leaves the function in one
    // statement.
    const auto usage = [&m](const std::string& text) {
        m.code = Usage(text);
        return m;
    };
    if (args.Has("level") && (!ParseNumber(args.Value("level"), settings.levelDb) ||
                              settings.levelDb < -60.0 || settings.levelDb > 0.0))
        return usage("measure: --level of a sweep must lie within -60..0 dBFS");
    if (args.Has("gate") && (!ParseNumber(args.Value("gate"), settings.gateMs) ||
                             settings.gateMs < 1.0 || settings.gateMs > 2000.0))
        return usage("measure: --gate must lie within 1..2000 ms");
    if (args.Has("length") && (!ParseNumber(args.Value("length"), settings.durationSec) ||
                               settings.durationSec < 0.5 || settings.durationSec > 30.0))
        return usage("measure: --length must lie within 0.5..30 s");
    settings.output = QString::fromStdString(args.Value("output"));
    settings.reference = args.Has("reference");
    // A gate of 0 or less means no fixed length was set; the line then says the gate follows the
    // response.
    if (!IsQuiet())
        std::fprintf(stderr, "sweep of %g s at %g dBFS, gate %s\n", settings.durationSec,
                     settings.levelDb,
                     settings.gateMs > 0.0 ? (FormatGeneral(settings.gateMs, 6) + " ms").c_str()
                                           : "following the response");
    const SweepMeasureResult r = ::MeasureWithSweep(settings);
    // An empty response is the sign of failure here; the error text is used only in this branch.
    if (r.response.Size() == 0) {
        std::fprintf(stderr, "qel-cli: measure: %s; nothing was written\n",
                     r.error.toUtf8().constData());
        m.code = EXIT_SPEAKER;
        return m;
    }
    if (!IsQuiet())
        std::fprintf(stderr,
                     "%d sweeps, the two kept within %.2f dB of each other; recorded peak "
                     "%.1f dBFS, the sound path's delay %.1f ms, gate %.0f ms, largest response "
                     "outside the gate %.1f dB at %+.1f ms\n",
                     r.sweeps, r.repeatDifferenceDb, r.recordedPeakDb, r.delayMs, r.gateMs,
                     r.strayDb, r.strayMs);
    // Printed even in quiet mode, since it limits where the curve may be used; the same frequency
    // is kept in info.
    if (r.holdsAboveHz > 0.0)
        std::fprintf(stderr,
                     "qel-cli: measure: warning: the gate of %.0f ms cuts the response short "
                     "below %s Hz (it still rings at the gate's end): the curve holds from %s Hz "
                     "up\n",
                     r.gateMs, FormatGeneral(r.holdsAboveHz, 6).c_str(),
                     FormatGeneral(r.holdsAboveHz, 6).c_str());
    m.heard = r.response;
    m.info.method = "sweep";
    m.info.levelDb = settings.levelDb;
    m.info.levelUnit = "dBFS";
    m.info.gateMs = r.gateMs;
    m.info.pathDelayMs = r.delayMs;
    m.info.holdsAboveHz = r.holdsAboveHz;
    // An empty device name is recorded as "(default)", so that the file still says what was used.
    m.info.output =
        settings.output.isEmpty() ? std::string("(default)") : settings.output.toStdString();
    m.info.input =
        settings.input.isEmpty() ? std::string("(default)") : settings.input.toStdString();
    if (settings.reference)
        m.info.output += " (loopback reference)";
    return m;
}

// Runs the capture and the stepped oscillator side by side and blocks until the run has finished.
Measured MeasureWithOscillator(const CliArgs& args, const MeasureRange& range, CCliLink& cli) {
    Measured m;
    double level = -20.0;
    if (args.Has("level") &&
        (!ParseNumber(args.Value("level"), level) || !Contains(ParamKind::OSC_LEVEL, level))) {
        m.code = Usage("measure: --level must lie within " + RangeText(ParamKind::OSC_LEVEL));
        return m;
    }
    // The range is checked on the number as typed, then it is rounded to whole dB: -12.4 is played
    // and recorded in info as -12.
    level = std::round(level);
    const QString input = QString::fromStdString(args.Value("input"));

    // The capture has to be running before the first step, or there would be nothing to hear the
    // tone with. A failure here is reported as EXIT_USAGE, not as a speaker error.
    CAudioCapture capture;
    if (!capture.Start(input) || !capture.WaitStarted(AUDIO_START_GRACE_MS + AUDIO_STALL_MS)) {
        std::fprintf(stderr, "qel-cli: measure: %s\n", capture.ErrorText().toUtf8().constData());
        m.code = EXIT_USAGE;
        return m;
    }
    OscillatorMeasureSettings settings;
    // Copies the range into the base part of settings; level and partial are members of the
    // derived type.
    static_cast<MeasureRange&>(settings) = range;
    settings.levelDb = level;
    settings.partial = args.Has("partial");

    // Each step is one whole-mode send of its frames over the link.
    COscillatorSteps steps(cli.Link());
    // Declared after capture and steps, which it uses, so it is destroyed before them.
    COscillatorMeasure run(capture, settings, steps.StepFunction());
    steps.Drive(&run);
    const auto print = [](const MeasuredPoint& p, const char* tail) {
        if (IsQuiet())
            return;
        // Null means the point is good; otherwise the text is added in brackets.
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
    // Set by the Finished handler, which also wakes the wait below. The handlers are connected
    // before Start so that no signal is missed, and they refer to locals that live until this
    // function returns.
    bool finished = false;
    QObject::connect(&run, &COscillatorMeasure::Finished, cli.Context(), [&](int) {
        finished = true;
        cli.Wake();
    });
    run.Start();
    cli.WaitFor([&] { return finished; });
    if (run.PathDelayMs() >= 0.0 && !IsQuiet())
        std::fprintf(stderr, "path delay %.0f ms\n", run.PathDelayMs());
    // An error fails the run even if some points were measured; heard then stays empty. "Nothing
    // was written" is added only when there are no points at all.
    if (!run.ErrorText().isEmpty() || run.Result().Size() == 0) {
        QString why = run.ErrorText();
        if (run.Result().Size() == 0 && why.isEmpty())
            why = "the measurement did not finish";
        std::fprintf(stderr, "qel-cli: measure: %s%s\n", why.toUtf8().constData(),
                     run.Result().Size() == 0 ? "; nothing was written" : "");
        m.code = EXIT_SPEAKER;
        return m;
    }
    m.heard = run.Result();
    m.info.method = "oscillator";
    m.info.levelDb = level;
    m.info.levelUnit = "dB";
    m.info.input = capture.DeviceId().toStdString();
    // A negative delay means it was not determined, so info keeps its default.
    if (run.PathDelayMs() >= 0.0)
        m.info.pathDelayMs = run.PathDelayMs();
    if (!run.LeftOut().empty()) {
        // Said in English like the rest of the file, whatever the language of the messages.
        std::string names;
        for (const MeasuredPoint& p : run.LeftOut()) {
            names += (names.empty() ? "" : ", ") + FormatGeneral(p.freq, 6) + " Hz (" +
                     PointProblem(p) + ")";
            m.info.leftOut.push_back(p.freq);
        }
        // Ends in a newline because a note is made of whole comment lines.
        m.note = "Partial: left out, no steady tone above the noise: " + names + "\n";
        std::fprintf(stderr, "qel-cli: measure: partial result, left out: %s\n",
                     PointNames(run.LeftOut()).toUtf8().constData());
    }
    return m;
}
