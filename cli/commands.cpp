/*
 * Parses the qel-cli command line and runs the command it names. RunCommandLine parses twice,
 * first the options before the command and then the command's own line against that command's
 * options; the common ones from both are merged and applied before the command runs. Commands get
 * what is left as CliArgs and return an exit code. Those that talk to the speaker check their
 * arguments and files first, then connect and wait in an event loop for the link's signals.
 * Results go to standard output, everything else to standard error.
 */
#include "commands.h"

#ifdef QEL_HAS_AUDIO
#include "acousticcheck.h"
#include "audiocommands.h"
#include "audioexit.h"
#include "tunecommand.h"
#endif
#include "clilink.h"
#include "data.h"
#include "language.h"
#include "linktexts.h"
#include "measurecommands.h"
#include "modeframes.h"
#include "paramtable.h"
#include "productionstation.h"
#include "qelfile.h"
#include "ranges.h"
#include "speakerlink.h"
#include "text.h"
#include "unitcommands.h"
#include "unitlogworker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#ifndef QEL_VERSION
#error "QEL_VERSION must name the program's version"
#endif

namespace {

// Checks the modes that are about to be sent against the parameter ranges. Prints every value
// outside its range; with clamp, clamps those modes in place and goes on, otherwise refuses
// (EXIT_USAGE) so that nothing is sent.
int CheckRanges(const std::string& path, CData modes[MODE_COUNT], const bool sending[MODE_COUNT],
                bool clamp) {
    // Collects over all modes being sent, so the user sees the full list of bad values in one run
    // instead of one per attempt.
    bool any = false;
    for (int i = 0; i < MODE_COUNT; ++i) {
        // Modes that will not be sent may hold anything: a bad value in mode 4 does not stop a
        // send of mode 1.
        if (!sending[i])
            continue;
        for (const RangeViolation& v : FindRangeViolations(modes[i])) {
            std::fprintf(stderr, "qel-cli: %s: %s\n", InputName(path).c_str(),
                         DescribeViolation(i, v).c_str());
            any = true;
        }
        // Comes after the search, which has to see the values as loaded in order to report them.
        if (clamp)
            modes[i] = ClampToRanges(modes[i]);
    }
    if (!any)
        return EXIT_OK;
    if (clamp) {
        std::fprintf(stderr, "qel-cli: sending these values clamped to their ranges\n");
        return EXIT_OK;
    }
    std::fprintf(stderr,
                 "qel-cli: %s: values outside their ranges; nothing was sent "
                 "(--clamp sends them clamped)\n",
                 InputName(path).c_str());
    return EXIT_USAGE;
}

// Writes five default-constructed modes, so the defaults are those of CData itself and have no
// second definition here.
int CmdNew(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("new: unexpected argument '" + args.positional[0] + "'");
    if (!args.Has("output"))
        return Usage("new: -o FILE is required");
    CData modes[MODE_COUNT];
    return SaveModesOutput(args.Value("output"), modes);
}

// The report is the command's result, so a flush that fails makes the command fail. It is written
// by length and not through a format, which leaves its CR LF line ends and any percent sign as
// they are.
int CmdReport(const CliArgs& args) {
    if (args.positional.size() != 1)
        return Usage("report: exactly one FILE is expected");
    CData modes[MODE_COUNT];
    if (int r = LoadModesInput(args.positional[0], modes))
        return r;
    const std::string text = BuildModesReport(modes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
}

// Any --port options have already been handed to CSpeakerLink by RunCommandLine, so the list
// printed here is the one a search would use.
int CmdPorts(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("ports: unexpected argument '" + args.positional[0] + "'");
    for (const std::string& p : CSpeakerLink::AvailablePorts())
        std::printf("%s\n", p.c_str());
    return EXIT_OK;
}

// The search steps go to standard error through the log, which keeps standard output down to the
// port name, or empty when no speaker answered.
int CmdProbe(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("probe: unexpected argument '" + args.positional[0] + "'");
    CConsoleLog log;
    CCliLink link(log);
    if (!link.Connect())
        return EXIT_SPEAKER;
    std::printf("%s\n", link.Link().PortName().c_str());
    return EXIT_OK;
}

// Parses a mode number 1..5.
bool ParseMode(const std::string& text, int& index) {
    // The length check comes first, so an empty text is refused before its first character is
    // looked at. "5" gives index 4; "0", "6" and "12" are refused, and index is then left unset.
    if (text.size() != 1 || text[0] < '1' || text[0] > '5')
        return false;
    index = text[0] - '1';
    return true;
}

// The last line of a download: where and why it failed, or that its record was lost.
QString DownloadVerdict(const DownloadOutcome& outcome, bool recordLost) {
    // A failed download is reported ahead of a lost record, since it is the more serious of the
    // two. An empty result means there is nothing to complain about.
    if (outcome.code != LINK_OK) {
        const QString place = DownloadFailurePlace(outcome);
        const QString why = DownloadFailureMessage(outcome);
        return (place.isEmpty() ? QString("qel-cli: download failed: %1\n").arg(why)
                                : QString("qel-cli: download failed at %1: %2\n").arg(place, why));
    }
    if (recordLost)
        return "qel-cli: download: the modes were stored, but the unit's record could not be kept "
               "anywhere\n";
    return QString();
}

// Works in an order that touches the speaker last: options, file, ranges, acoustic limits and
// audio input, then the unit log, and only then Start. After that it waits for two separate
// reports, the verdict on the unit and the fate of its record, and combines them into one exit
// code.
int CmdDownload(const CliArgs& args) {
    StationOptions station;
    const std::string stationError = TakeStationOptions(args, station);
    if (!stationError.empty())
        return Usage(stationError);
    if (args.positional.empty())
        return Usage("download: FILE is required");
    if (args.positional.size() > 1)
        return Usage("download: unexpected argument '" + args.positional[1] + "'");
    const std::string file = args.positional[0];
    const bool clamp = args.Has("clamp");
    // Without --modes all five are written.
    bool selected[MODE_COUNT] = {true, true, true, true, true};
    if (args.Has("modes")) {
        // The list replaces the default instead of adding to it, so the flags are cleared before
        // it is read.
        std::fill(selected, selected + MODE_COUNT, false);
        const std::string list = args.Value("modes");
        size_t start = 0;
        // Reaching start == size is intended: it makes an empty list or a trailing comma produce
        // an empty item, which ParseMode refuses. For "1,3" the comma at 1 gives item "1", start
        // becomes 2, no further comma is found and the item is "3", so indexes 0 and 2 are
        // selected. A mode named twice just sets the same flag again.
        while (start <= list.size()) {
            const size_t comma = list.find(',', start);
            const std::string item =
                list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            int index;
            if (!ParseMode(item, index))
                return Usage("download: bad mode '" + item + "' in --modes");
            selected[index] = true;
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    }
    DownloadRequest request;
    std::string bytes;
    if (int r = LoadModesInput(file, request.modes, &bytes))
        return r;
    // Clamping changes request.modes in place, so it has to happen before the modes are handed to
    // the station below.
    if (int r = CheckRanges(file, request.modes, selected, clamp))
        return r;
    std::copy(selected, selected + MODE_COUNT, request.selected);
    // The same station as the download dialog's: its log lines go to standard error, its
    // result lines even when quiet.
    CSpeakerLink link;
    // The station works on the link through a pointer. Declaring the link first means it is
    // destroyed after the station.
    CProductionStation unit(&link);
    if (IsStdStream(file)) {
        // Standard input cannot be opened again for identification, so the station gets a display
        // name and the SHA-256 of the bytes that were actually parsed. The hash is of the input as
        // read, before any clamping.
        unit.SetSourceBytes(
            request.modes, QStringLiteral("standard input"),
            QString::fromLatin1(QCryptographicHash::hash(QByteArray::fromStdString(bytes),
                                                         QCryptographicHash::Sha256)
                                    .toHex()));
    } else {
        unit.SetSource(request.modes, QString::fromStdString(file));
    }
    // The acoustic test is set up before anything else happens: limits that cannot be read or
    // an input that cannot be opened stop here.
#ifdef QEL_HAS_AUDIO
    std::unique_ptr<CAcousticCheck> check;
    if (args.Has("acoustic")) {
        AcousticCheckSettings settings;
        const std::string limits = args.Value("acoustic");
        // Limits that cannot be read count as a file error, so the exit code is that of bad usage
        // and not of a failed unit.
        if (const std::string err = LoadLimitsFile(limits, settings.limits); !err.empty())
            return FileError(limits, err);
        // A level that is given has to be a number inside the oscillator's range. The default is
        // used as it stands when the option is missing.
        if (args.Has("level") && (!ParseNumber(args.Value("level"), settings.levelDb) ||
                                  !Contains(ParamKind::OSC_LEVEL, settings.levelDb)))
            return Usage("download: --level must lie within " + RangeText(ParamKind::OSC_LEVEL));
        // The level is brought to whole decibels after the range check: -20.4 becomes -20 and
        // -20.6 becomes -21. The osc command cuts the fraction off instead.
        settings.levelDb = std::round(settings.levelDb);
        settings.input = QString::fromStdString(args.Value("input"));
        check = std::make_unique<CAcousticCheck>(settings);
        // The input is opened now, while stopping costs nothing; otherwise a missing microphone
        // would show up only after the modes had been stored.
        if (!check->Open()) {
            std::fprintf(stderr, "qel-cli: download: --acoustic: %s\n",
                         check->Problem().toUtf8().constData());
            return EXIT_USAGE;
        }
        unit.SetCheck(check.get());
    }
#else
    // Refused and not ignored: a unit must not pass as acoustically tested by a build that cannot
    // listen.
    if (args.Has("acoustic"))
        return Usage("download: --acoustic needs the audio measurement, which this build leaves "
                     "out");
#endif
    // Comes before SetLog because the default unit log lies in the program's data folder.
    UseProgramDataFolder();
    unit.SetLog(QString::fromStdString(station.log));
    // A target that cannot be used stops the command before a speaker is written, while a mere
    // warning is printed and the download goes on.
    if (!unit.LogTargetError().isEmpty())
        return Usage("download: --log: " + unit.LogTargetError().toStdString());
    if (!unit.LogWarning().isEmpty())
        std::fprintf(stderr, "qel-cli: warning: %s\n", qPrintable(unit.LogWarning()));
    unit.SetStation(QString::fromStdString(station.station),
                    QString::fromStdString(station.operatorName));
    unit.SetVerify(station.verify);

    CConsoleLog log;
    QEventLoop loop;
    DownloadOutcome outcome;
    // Minus one stands for "not reported yet" here and in fate. The waits below depend on it, so
    // the reported values must not be negative.
    int verdict = -1;
    int fate = -1;
    // The loop serves as the receiver of these connections. It is declared after the station and
    // so destroyed before it, which ends the connections before the station goes and keeps the
    // handlers from running on locals that no longer exist.
    QObject::connect(&unit, &CProductionStation::Logged, &loop, [&](const StationLine& line) {
        if (line.prompt)
            return; // there is no button to press here
        if (line.result)
            log.Result({line.text, line.color});
        else
            log.Progress({line.text, line.color});
    });
    QObject::connect(&unit, &CProductionStation::UnitFinished, &loop,
                     [&](const DownloadOutcome& o, int v) {
                         // The outcome is copied because the signal's argument does not outlive
                         // the call, while the verdict text is built after the loop has ended.
                         outcome = o;
                         verdict = v;
                         loop.quit();
                     });
    // Only the fate is kept. It may arrive before or after the wait for the verdict has ended, so
    // it is stored and not acted on here.
    QObject::connect(&unit, &CProductionStation::RecordDone, &loop, [&](int f, const QString&) {
        fate = f;
        loop.quit();
    });
    std::array<bool, MODE_COUNT> chosen{};
    std::copy(selected, selected + MODE_COUNT, chosen.begin());
    if (!unit.Start(chosen))
        return Usage("download: no mode to write");
    // The condition is tested before the first exec, so a verdict given during Start does not
    // leave the command waiting. It is tested again after each return, because RecordDone also
    // quits this loop.
    while (verdict < 0)
        loop.exec();
    // A unit that touched a speaker has a record on its way; every request to the log is
    // bounded, so this wait is too.
    if (verdict != UNIT_NOT_STARTED) {
        QTimer::singleShot(60000, &loop, &QEventLoop::quit);
        while (fate < 0 && unit.PendingRecords() > 0)
            loop.exec();
        // Delivers whatever is still posted to the loop object, so a RecordDone that was queued
        // when the count of pending records reached zero is seen before fate is read.
        QCoreApplication::sendPostedEvents(&loop);
    }
    const bool lost = fate == RECORD_LOST;
    const QString verdictLine = DownloadVerdict(outcome, lost);
    if (!verdictLine.isEmpty())
        log.Result({verdictLine, LOG_RED});
    // Decided before the unit's own result, because a station that cannot hear says nothing about
    // the unit. This code also takes precedence over a lost record.
    if (verdict == UNIT_STATION_FAULT) {
        log.Result({"qel-cli: download: the modes were stored, but the station could not hear the "
                    "unit (a station fault: the unit is neither OK nor NG)\n",
                    LOG_RED});
        return EXIT_STATION_FAULT;
    }
    // The modes are in the speaker although the unit failed, and the message says so; a failed
    // download has already been reported by the verdict line.
    if (outcome.code == LINK_OK && verdict != UNIT_OK)
        log.Result({"qel-cli: download: the modes were stored, but the unit failed the acoustic "
                    "test\n",
                    LOG_RED});
    // A failed speaker or unit outranks a lost record, so EXIT_RECORD_LOST tells the caller that
    // the unit itself is good.
    if (outcome.code != LINK_OK || verdict != UNIT_OK)
        return EXIT_SPEAKER;
    return lost ? EXIT_RECORD_LOST : EXIT_OK;
}

// Reads modes into an array that starts from the defaults or from --base and writes it only when
// each wanted read succeeded. The arguments and the base file are dealt with before the search, so
// a mistake there does not cost a connection.
int CmdUpload(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("upload: unexpected argument '" + args.positional[0] + "'");
    std::vector<int> wanted;
    for (const std::string& m : args.Values("mode")) {
        int index;
        if (m == "all") {
            // "all" replaces what was collected so far, while a number is appended. "--mode 2
            // --mode all" gives the five modes once; in the other order index 1 is in the list a
            // second time.
            wanted = {0, 1, 2, 3, 4};
        } else if (ParseMode(m, index)) {
            wanted.push_back(index);
        } else {
            return Usage("upload: bad mode '" + m + "'");
        }
    }
    if (!args.Has("output"))
        return Usage("upload: -o FILE is required");
    const std::string out = args.Value("output");
    const std::string base = args.Value("base");
    // Naming no mode means all of them, so the read below does not start with an empty list.
    if (wanted.empty())
        wanted = {0, 1, 2, 3, 4};
    CData modes[MODE_COUNT];
    // Loaded ahead of the reads, which then overwrite just the modes that were asked for.
    if (args.Has("base"))
        if (int r = LoadModesInput(base, modes))
            return r;
    CConsoleLog log;
    CCliLink cli(log);
    if (!cli.Connect()) {
        // Prints one failure line per wanted mode, in the same wording as a read that fails later,
        // so the output has the same form in both cases.
        for (int index : wanted)
            log.Error({ReadFailedText(index, false) + "\n", LOG_BLACK});
        return EXIT_SPEAKER;
    }
    CSpeakerLink& link = cli.Link();
    // Both flags are shared with the handlers below, which run on this thread while WaitFor spins
    // the loop, so they need no lock.
    bool all = true;
    bool finished = false;
    QObject::connect(&link, &CSpeakerLink::ModeRead, cli.Context(),
                     [&](int index, int result, bool undecodable, const CData& mode) {
                         if (result == LINK_OK) {
                             // Only a successful read replaces a mode. A failed one is noted and
                             // the remaining reads go on, so the user learns about each mode in a
                             // single run.
                             modes[index] = mode;
                             log.Progress({ReadOkText(index) + "\n", LOG_BLACK});
                         } else {
                             log.Error({ReadFailedText(index, undecodable) + "\n", LOG_BLACK});
                             all = false;
                         }
                     });
    QObject::connect(&link, &CSpeakerLink::ReadFinished, cli.Context(), [&](bool cancelled) {
        // A cancelled read may have skipped modes without a failure line, so it counts as
        // incomplete as well.
        all = all && !cancelled;
        finished = true;
        cli.Wake();
    });
    if (!link.StartRead(wanted))
        return EXIT_SPEAKER;
    // Waits for ReadFinished alone and does not look at Lost, so it relies on the link to end a
    // read that was started, also when the speaker goes away.
    cli.WaitFor([&] { return finished; });
    // Returning here leaves the output file untouched, so base or default values cannot be
    // mistaken for values read from the speaker.
    if (!all)
        return EXIT_SPEAKER;
    return SaveModesOutput(out, modes);
}

// Sends frames as one whole-mode send: in this order, each tried until acknowledged or given
// up. Returns how many were acknowledged. When the speaker is lost on the way, the link keeps the
// rest for the next speaker and reports no count: then it is the number of frames it was done
// with before, a refused one among them included.
int CmdSend(const CliArgs& args) {
    if (args.positional.size() > 1)
        return Usage("send: unexpected argument '" + args.positional[1] + "'");
    const std::string file = args.positional.empty() ? std::string() : args.positional[0];
    const bool clamp = args.Has("clamp");
    // Stays -1 when --mode is missing, which the check for required arguments below picks up. A
    // mode that was given but is bad gets its own message first.
    int index = -1;
    if (args.Has("mode") && !ParseMode(args.Value("mode"), index))
        return Usage("send: bad mode '" + args.Value("mode") + "'");
    if (file.empty() || index < 0)
        return Usage("send: FILE and --mode N are required");
    CData modes[MODE_COUNT];
    if (int r = LoadModesInput(file, modes))
        return r;
    // Only the mode that goes out is checked, so values out of range elsewhere in the file do not
    // matter.
    bool sending[MODE_COUNT] = {};
    sending[index] = true;
    if (int r = CheckRanges(file, modes, sending, clamp))
        return r;
    CConsoleLog log;
    CCliLink cli(log);
    if (!cli.Connect())
        return EXIT_SPEAKER;
    const int acked = SendFrames(cli, ModeSendFrames(modes[index]));
    // The count is printed for a partial send too. With 20 acknowledgements out of 27 the line
    // reads "20 of 27 frames acknowledged" and the command still fails.
    std::printf("%d of %d frames acknowledged\n", acked, MODE_SEND_STEPS);
    return acked == MODE_SEND_STEPS ? EXIT_OK : EXIT_SPEAKER;
}

// Turns each option into one frame and checks all values before connecting, so a bad later option
// does not leave the oscillator changed by the earlier ones.
int CmdOsc(const CliArgs& args) {
    if (!args.positional.empty())
        return Usage("osc: unexpected argument '" + args.positional[0] + "'");
    std::vector<CPack> frames;
    for (const auto& [name, value] : args.given) {
        CPack p;
        if (name == "on") {
            // The switch is inverted: the frame carries 0 for on and 1 for off.
            p.BuildSystem(SYS_OSC_SWITCH, 0);
        } else if (name == "off") {
            p.BuildSystem(SYS_OSC_SWITCH, 1);
        } else if (name == "sine") {
            p.BuildSystem(SYS_OSC_WAVE, 0);
        } else if (name == "noise") {
            p.BuildSystem(SYS_OSC_WAVE, 1);
        } else if (name == "freq" || name == "level") {
            char* end = nullptr;
            const double x = std::strtod(value.c_str(), &end);
            // The number has to use up the whole text, so "100x" is refused. The empty text needs
            // its own test, because strtod then stops at the terminator just as it does after a
            // complete number.
            if (value.empty() || *end != '\0')
                return Usage(name + ": not a number: '" + value + "'");
            const ParamKind kind = name == "freq" ? ParamKind::OSC_FREQ : ParamKind::OSC_LEVEL;
            // The value is tested as typed, before its fraction is cut off below.
            if (!Contains(kind, x))
                return Usage("osc: --" + name + " must lie within " + RangeText(kind));
            // Frequency travels as an integer and level as a float, but both lose their fraction
            // toward zero: 1000.7 Hz is sent as 1000 and -20.6 dB as -20.
            if (kind == ParamKind::OSC_FREQ)
                p.BuildSystemInt(SYS_OSC_FREQ, int32_t(x));
            else
                p.BuildSystemFloat(SYS_OSC_LEVEL, float(int(x)));
        } else {
            // Skips names that build no frame, so that no empty frame is queued for them.
            continue;
        }
        frames.push_back(p);
    }
    if (frames.empty())
        return Usage("osc: give at least one of --on, --off, --sine, --noise, --freq, --level");
    CConsoleLog log;
    CCliLink cli(log);
    if (!cli.Connect())
        return EXIT_SPEAKER;
    // One frame at a time, each with acknowledgement: every option reaches the speaker in the
    // order given (a later value of the same setting does not replace an earlier one), and a
    // speaker that does not answer does not pass for one that switched its oscillator.
    int acked = 0;
    for (const CPack& p : frames) {
        // Loss is looked at first, so no further frame is handed to a link without a speaker.
        // SendFrames returns 1 only when this single frame was acknowledged, and the first failure
        // ends the sequence to keep the order meaningful.
        if (cli.Lost() || SendFrames(cli, {p}) != 1)
            break;
        ++acked;
    }
    // The count includes only the unbroken run from the start, so the user can tell which option
    // was the first not to take effect.
    if (acked != int(frames.size())) {
        std::fprintf(stderr, "qel-cli: osc: %d of %d frames acknowledged\n", acked,
                     int(frames.size()));
        return EXIT_SPEAKER;
    }
    return EXIT_OK;
}

// Holds the commands that need no other table. Synopsis, help, options and function stand side by
// side, and since the parser reads only the options listed here, an option described in the help
// but missing from its list is refused as unknown.
const std::vector<CliCommand>& Commands() {
    static const std::vector<CliCommand> commands = {
        {"new",
         "new -o FILE",
         QT_TRANSLATE_NOOP(
             "qel-cli", "Writes a parameter file holding five modes with their default values.\n"),
         {{{"o", "output"}, "FILE"}},
         false,
         CmdNew},
        {"report",
         "report FILE",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Prints the text report of the file's five modes to standard output, exactly as\n"
             "Copy to Clipboard places it (CR LF line ends).\n"),
         {},
         false,
         CmdReport},
        {"ports",
         "ports [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Lists the serial ports that discovery tries, one a line, in the order it tries "
             "them.\n"
             "--port PATH (repeatable) replaces the system's list with exactly these ports.\n"),
         {},
         true,
         CmdPorts},
        {"probe",
         "probe [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Searches the ports for the speaker as the program does, printing each step on\n"
             "standard error, then prints the port where it answered on standard output, and\n"
             "nothing else there. Exit 0 when found, 1 when not.\n"),
         {},
         true,
         CmdProbe},
        {"download",
         "download FILE [--modes LIST] [--verify] [--clamp] [--log TARGET] [--station NAME]\n"
         "           [--operator NAME] [--acoustic LIMITS [--input DEV] [--level DB]]\n"
         "           [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Writes modes of the parameter file into the speaker's memory as the download dialog\n"
             "does: finds the speaker, sends each mode with acknowledgement and stores it. LIST is "
             "a\n"
             "comma-separated list of modes 1..5 (default: all five). Prints every step, then the\n"
             "result; the last line of a failed download names the failing step and the reason.\n"
             "--verify reads every stored mode back and fails the unit when the speaker holds any\n"
             "value otherwise than it was sent.\n"
             "A value outside its range (or not a number) in the modes to write is refused before\n"
             "the speaker is touched; --clamp writes such values clamped to their ranges instead.\n"
             "Every unit is recorded in the unit log: TARGET is an SQLite file (default: "
             "units.sqlite\n"
             "in the program's data folder) or postgresql://user@host[:port]/dbname, the password\n"
             "coming from PGPASSWORD or ~/.pgpass. --station defaults to the host name.\n"
             "--acoustic then tests the unit with a microphone on the audio input DEV: its own\n"
             "oscillator plays a sine at --level dB (default -20) at the half-octave frequencies\n"
             "from 63 Hz to 16 kHz that LIMITS covers, and the unit is OK only when every level\n"
             "lies inside the limits. LIMITS holds 'Hz lower upper' lines, or 'Hz dB' lines of a\n"
             "golden curve with a '* tolerance T' line (default +-3 dB); '* normalize F' compares\n"
             "the shape only, the level at F Hz moved to the middle of the band. '* polarity F C'\n"
             "lines (written by qel-cli limits) add the polarity check: each way is also heard\n"
             "alone at F Hz, and the unit fails where its ways add otherwise than the golden\n"
             "unit's; without them the ways are heard alone near the crossover only to be\n"
             "recorded. The result, the worst point and the measured curve go into the unit's\n"
             "record.\n"),
         []() {
             // The list is built by a function called on the spot, because it extends the station
             // options, which a plain initializer could not do.
             std::vector<CliOption> o = StationOptionList();
             o.push_back({{"modes"}, "LIST"});
             o.push_back({{"clamp"}, {}});
             o.push_back({{"acoustic"}, "LIMITS"});
             o.push_back({{"input"}, "DEV"});
             o.push_back({{"level"}, "DB"});
             return o;
         }(),
         true, CmdDownload},
        {"units", "units [--log TARGET] [--since DATE] [--csv]",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Lists the unit log's records, oldest first, then the totals per station. DATE is a\n"
             "local date (2024-05-01) or an ISO 8601 time. --csv writes CSV for spreadsheets.\n"),
         UnitsOptionList(), false, CmdUnits},
        {"limits",
         "limits (FILE... | --log TARGET [--since DATE]) (--tolerance DB | --sigma K)\n"
         "           [--normalize HZ] -o FILE",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Makes end-of-line limits for download --acoustic from good units: from measurement\n"
             "files (FRD, with or without phase) or from the curves of the unit log's units that\n"
             "passed the acoustic test (--log, --since as for units). The curves are taken at the\n"
             "first one's frequencies within the range they all cover. --tolerance DB writes\n"
             "their mean as a golden curve +-DB (with the mean phase when every input has phase);\n"
             "--sigma K writes 'Hz lower upper' lines, the mean +-K standard deviations (at least\n"
             "+-0.5 dB; two curves or more). --normalize HZ compares the shape only: every\n"
             "curve, and every unit tested, is moved to the mean level at HZ. Curves of the log\n"
             "hold the levels of each way alone: the limits then carry '* polarity F C' lines\n"
             "where every unit's ways add clearly in (C > 0) or out of phase (C < 0), and the\n"
             "test fails a unit whose ways add the other way there (a driver wired backwards).\n"
             "Without them there is no polarity check; standard error says which. Exit 0 when\n"
             "written, 2 for bad usage or an input that cannot be read.\n"),
         LimitsOptionList(), false, CmdLimits},
        {"upload",
         "upload [--mode N | --mode all] [--base FILE] -o FILE [--port PATH]...",
         QT_TRANSLATE_NOOP("qel-cli", "Reads modes back from the speaker and writes them into a "
                                      "new parameter file; the other\n"
                                      "modes come from --base (default: default values). The file "
                                      "is written only when every\n"
                                      "read succeeded.\n"),
         {{{"mode"}, "N", true}, {{"base"}, "FILE"}, {{"o", "output"}, "FILE"}},
         true,
         CmdUpload},
        {"send",
         "send FILE --mode N [--clamp] [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Sends mode N of the file to the speaker's working parameters (27 frames, each with\n"
             "acknowledgement) without storing it, and prints how many were acknowledged.\n"
             "A value outside its range (or not a number) is refused before anything is sent;\n"
             "--clamp sends such values clamped to their ranges instead.\n"),
         {{{"mode"}, "N"}, {{"clamp"}, {}}},
         true,
         CmdSend},
        {"osc",
         "osc [--on | --off] [--sine | --noise] [--freq HZ] [--level DB] [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Drives the speaker's test oscillator: one frame per option, in the order given, "
             "each\n"
             "with acknowledgement. --freq 20..20000 Hz, --level -60..0 dB. Exit 1 when a frame\n"
             "is not acknowledged.\n"),
         {{{"on"}, {}},
          {{"off"}, {}},
          {{"sine"}, {}},
          {{"noise"}, {}},
          {{"freq"}, "HZ", true},
          {{"level"}, "DB", true}},
         true,
         CmdOsc},
    };
    return commands;
}

// The commands above, then those that work with measurements, then (in a build with audio)
// those that work with the audio devices.
std::vector<CliCommand> AllCommands() {
    // Starts from a copy, since the tables are static and shared. The order here is the order of
    // the general help, and FindCommand takes the first match if a name occurs twice.
    std::vector<CliCommand> all = Commands();
    for (const CliCommand& c : MeasureCommands())
        all.push_back(c);
#ifdef QEL_HAS_AUDIO
    for (const CliCommand& c : AudioCommands())
        all.push_back(c);
    for (const CliCommand& c : TuneCommands())
        all.push_back(c);
#endif
    return all;
}

// The options every command takes, before the command name or after it.
std::vector<CliOption> CommonOptions() {
    // The last name of each option is the key under which its value is stored and recognised by
    // TakeCommon, so the long name must stay last. --lang may be repeated and its last value
    // counts, while the values of --port are collected.
    return {{{"h", "help"}, {}},
            {{"lang"}, "CODE", true},
            {{"q", "quiet"}, {}},
            {{"port"}, "PATH", true}};
}

// The macro only marks the text for the translation files. The lookup happens in Tr when the text
// is printed, because the language is not chosen until the command line has been parsed.
const char* const kOptionsText = QT_TRANSLATE_NOOP(
    "qel-cli",
    "\nOptions, before or after the command:\n"
    "  -h, --help     describe qel-cli, or with a command that command\n"
    "  --version      print the version\n"
    "  --lang CODE    the language of the texts: en or zh (default: English when the system's\n"
    "                 locale is English, else the default texts)\n"
    "  -q, --quiet    print no progress or log lines; errors and results stay\n"
    "  --port PATH    search only this port (repeatable) instead of the system's ports\n"
    "Every option takes its value as '--option VALUE' or '--option=VALUE'; '--' ends the\n"
    "options. A FILE read may be '-' for standard input, and '-o -' writes to standard output.\n"
    "Standard output carries the result only; progress, log lines and errors go to standard\n"
    "error, coloured when it is a terminal and NO_COLOR is not set.\n");

// Kept apart from the general list of exit codes, as it concerns download only; PrintHelp appends
// it to that list.
const char* const kRecordLostText =
    QT_TRANSLATE_NOOP("qel-cli", "3 download: the modes were stored, but the unit's record could "
                                 "not be kept anywhere.\n");

const char* const kCommandOptionsText =
    QT_TRANSLATE_NOOP("qel-cli", "\nEvery command also takes -q (--quiet), --lang CODE and --port "
                                 "PATH; see 'qel-cli --help'.\n"
                                 "A FILE read may be '-' for standard input, and '-o -' writes "
                                 "to standard output.\n");

const char* const kDownloadExitText = QT_TRANSLATE_NOOP(
    "qel-cli",
    "\nExit codes: 0 every mode was stored and its record kept; 1 the speaker failed (no\n"
    "speaker, time-out, bad reply, a failed check); 2 bad usage, or a file or unit log that\n"
    "cannot be used; 3 the modes were stored, but the unit's record could not be kept anywhere\n"
    "(neither in the unit log nor in the local fallback file); 4 the modes were stored, but the\n"
    "station failed during the acoustic test (its audio input went away): the unit is neither\n"
    "OK nor NG and has no record.\n");

// Prints the synopses straight from the tables, so a command added there appears here without
// further work. The synopses are not translated; the texts around them are.
void PrintHelp() {
    std::printf("%s",
                Tr(QT_TRANSLATE_NOOP("qel-cli", "qel-cli: the loudspeaker tuning engine without a "
                                                "window.\n\nUsage: qel-cli COMMAND "
                                                "[ARGS]\n\nCommands:\n"))
                    .c_str());
    for (const CliCommand& c : AllCommands())
        std::printf("  %s\n", c.synopsis);
    std::printf("%s", Tr(kOptionsText).c_str());
    std::printf(
        "%s",
        Tr(QT_TRANSLATE_NOOP(
               "qel-cli",
               "\n'qel-cli COMMAND --help' describes one command.\n\n"
               "Exit codes: 0 success; 1 the speaker failed (no speaker, time-out, bad reply);\n"
               "2 bad usage, or a file that cannot be read, written or loaded.\n"))
            .c_str());
    std::printf("%s", Tr(kRecordLostText).c_str());
}

void PrintCommandHelp(const CliCommand& c) {
    std::printf("Usage: qel-cli %s\n\n%s", c.synopsis, Tr(c.help).c_str());
    std::printf("%s", Tr(kCommandOptionsText).c_str());
    // Download has exit codes that the other commands do not use, so its help gets an extra
    // section.
    if (std::string(c.name) == "download")
        std::printf("%s", Tr(kDownloadExitText).c_str());
}

// An option as the user would write it: "-o", "--output".
std::string Dashed(const QString& name) {
    // One letter means a short option: "o" becomes "-o" and "output" becomes "--output".
    return (name.size() == 1 ? "-" : "--") + name.toStdString();
}

// Parses args (the program name first) against options; when stopAtCommand, everything from
// the first positional argument on is left positional (the command and its own arguments).
// Returns an empty string, or the usage error.
std::string Parse(const QStringList& args, const std::vector<CliOption>& options,
                  bool stopAtCommand, CliArgs& out) {
    QCommandLineParser parser;
    // Letters after a single dash are read as separate short options, so "-qh" means -q and -h,
    // and a long name needs two dashes.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    if (stopAtCommand)
        parser.setOptionsAfterPositionalArgumentsMode(
            QCommandLineParser::ParseAsPositionalArguments);
    // Runs parallel to options: index i refers to the same option in both, and the value lookup
    // below depends on that.
    std::vector<QCommandLineOption> qt;
    for (const CliOption& o : options) {
        qt.emplace_back(o.names, QString(), o.valueName);
        parser.addOption(qt.back());
    }
    if (!parser.parse(args)) {
        // Unknown options are reported first and in our own words; for the other errors Qt's
        // sentence is adapted.
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return "unknown option '" + Dashed(unknown.first()) + "'";
        // "Missing value after '-o'.", "Unexpected value after '--csv'."
        QString text = parser.errorText();
        // The sentence is printed after a prefix and a colon, so its full stop goes and its first
        // letter becomes small: "Missing value after '-o'." turns into "missing value after '-o'".
        if (text.endsWith('.'))
            text.chop(1);
        if (!text.isEmpty())
            text[0] = text[0].toLower();
        return text.toStdString();
    }
    // Counts how often each option has been met, which is also the position of its next value.
    std::vector<int> taken(options.size(), 0);
    // The parser returns one name per occurrence but keeps the values in a list per option, so the
    // two are matched again by counting. For "--port A --port B" the name comes twice: the first
    // time taken is 0 and gives "A", the second time it is 1 and gives "B".
    for (const QString& name : parser.optionNames()) {
        for (size_t i = 0; i < options.size(); ++i) {
            if (!options[i].names.contains(name))
                continue;
            std::string value;
            if (!options[i].valueName.isEmpty()) {
                // Only options with a value are refused when repeated; a repeated switch changes
                // nothing. The count covers all names of the option, so "-o a --output b" is
                // refused too.
                if (!options[i].repeatable && taken[i] > 0)
                    return Dashed(options[i].names.last()) + " is given twice";
                value = parser.values(qt[i]).value(taken[i]).toStdString();
            }
            ++taken[i];
            // Stored under the long name whichever name was typed, so commands have a single name
            // to ask for.
            out.given.emplace_back(options[i].names.last().toStdString(), value);
            break;
        }
    }
    for (const QString& a : parser.positionalArguments())
        out.positional.push_back(a.toStdString());
    return std::string();
}

// Takes the options every command shares out of args.given into the others.
void TakeCommon(CliArgs& args, CliArgs& common) {
    // Uses the same list that the parser was given, so an option added there is taken out of the
    // command's arguments without a change here.
    const std::vector<CliOption> options = CommonOptions();
    auto isCommon = [&options](const std::string& name) {
        for (const CliOption& o : options)
            if (o.names.last().toStdString() == name)
                return true;
        return false;
    };
    std::vector<std::pair<std::string, std::string>> own;
    // Common options are appended to those found before the command. A --lang after the command
    // therefore comes later in the list and wins, and ports from both places add up in order.
    for (const auto& g : args.given)
        (isCommon(g.first) ? common.given : own).push_back(g);
    args.given.swap(own);
}

// The result points into the vector passed in, so it is valid only while that vector lives and is
// not changed. An unknown name gives nullptr.
const CliCommand* FindCommand(const std::vector<CliCommand>& commands, const std::string& name) {
    for (const CliCommand& c : commands)
        if (name == c.name)
            return &c;
    return nullptr;
}

// Returns an exit code on each path and leaves through return, so the application object is
// destroyed before RunCli goes on. Usage errors found while parsing are reported before help or
// version is considered.
int RunCommandLine(int argc, char** argv) {
    // The speaker link's signals reach the commands through this thread's event loop.
    QCoreApplication app(argc, argv);
    const QStringList line = app.arguments();

    // First the options before the command, then the command's own line.
    std::vector<CliOption> globalOptions = CommonOptions();
    globalOptions.push_back({{"version"}, {}});
    CliArgs global;
    // Parsing stops at the first positional argument, so options that belong only to a command are
    // not refused as unknown before the command is known.
    std::string error = Parse(line, globalOptions, true, global);
    if (!error.empty())
        return Usage(error);
    const bool version = global.Has("version");
    CliArgs common = global;
    // The positional part is the command with its arguments and is read from global; common
    // carries options only.
    common.positional.clear();

    // Has to stay alive until the command has run, because command points into it.
    const std::vector<CliCommand> commands = AllCommands();
    const CliCommand* command = nullptr;
    CliArgs args;
    if (!global.positional.empty()) {
        std::string name = global.positional[0];
        // "help send" is handled as "send --help": the name moves to send and help is added to the
        // common options. "help" alone clears the name, so command stays null and the general help
        // is printed.
        const bool helpCommand = name == "help";
        if (helpCommand && global.positional.size() > 1)
            name = global.positional[1];
        else if (helpCommand)
            name.clear();
        if (!name.empty()) {
            command = FindCommand(commands, name);
            // Checked before the command is used below: outside the help form name cannot be
            // empty, so command is not null when its options are read.
            if (command == nullptr)
                return Usage("unknown command '" + name + "'");
        }
        if (helpCommand) {
            if (global.positional.size() > 2)
                return Usage("help: unexpected argument '" + global.positional[2] + "'");
            common.given.emplace_back("help", std::string());
        } else {
            std::vector<CliOption> options = CommonOptions();
            options.insert(options.end(), command->options.begin(), command->options.end());
            // The parser skips the first entry as the program's name, so one is put in front
            // again. The command's own name at index 0 is left out by starting the loop at 1.
            QStringList rest = {line.value(0)};
            for (size_t i = 1; i < global.positional.size(); ++i)
                rest << QString::fromStdString(global.positional[i]);
            error = Parse(rest, options, false, args);
            if (!error.empty())
                return Usage(name + ": " + error);
            // Leaves args with the command's own options, so a command that walks through them
            // does not meet --port or --quiet.
            TakeCommon(args, common);
        }
    }

    // --lang en or zh, before or after the command; without it English follows the system's
    // locale.
    if (common.Has("lang")) {
        const QString code = QString::fromStdString(common.Value("lang"));
        // "--lang=" gives an option without a value. It is refused because an empty code further
        // down means that no language was asked for.
        if (code.isEmpty())
            return Usage("--lang needs a language (en or zh)");
        if (!CLanguage::IsKnown(code))
            return Usage(QString("unknown language '%1' (en or zh)").arg(code).toStdString());
    }
    // Applied before help and before the command, so their texts come out in the chosen language.
    // Usage errors reported above this line appear before any choice has been applied.
    CLanguage::Apply(CLanguage::Choose(QString::fromStdString(common.Value("lang")), QString()));
    SetQuiet(common.Has("quiet"));

    // Help goes ahead of version and of running the command, so "send --help" works without the
    // FILE that send would ask for.
    if (common.Has("help")) {
        if (command != nullptr)
            PrintCommandHelp(*command);
        else
            PrintHelp();
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
    }
    if (version) {
        std::printf("%s\n", QEL_VERSION);
        return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
    }
    // Comes after help and version, which are both valid without a command.
    if (command == nullptr)
        return Usage("no command given");
    // Set before the command runs, because the commands create their links themselves and search
    // as soon as they connect.
    if (common.Has("port"))
        CSpeakerLink::SetPortList(common.Values("port"));

    const int code = command->run(args);
    // Output that never arrived is a failed command, whatever the command itself thought.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "qel-cli: standard output: write error\n");
        return EXIT_USAGE;
    }
    return code;
}

} // namespace

// Lets RunCommandLine finish completely first, so the application object and the command's locals
// are gone when a build with audio passes the exit code through FinishAudioProcess.
int RunCli(int argc, char** argv) {
    const int code = RunCommandLine(argc, argv);
#ifdef QEL_HAS_AUDIO
    return FinishAudioProcess(code);
#else
    return code;
#endif
}
