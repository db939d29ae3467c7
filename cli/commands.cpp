#include "commands.h"

#include "data.h"
#include "language.h"
#include "linktexts.h"
#include "measurecommands.h"
#include "modeframes.h"
#include "paramtable.h"
#include "qelfile.h"
#include "ranges.h"
#include "speakerlink.h"
#include "text.h"
#include "unitcommands.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    const char* synopsis;
    const char* help;
    std::function<int(const Args&)> run;
};

// The text in the language of the run.
std::string Tr(const char* text) {
    return QCoreApplication::translate("qel-cli", text).toStdString();
}

int Usage(const char* text) {
    std::fprintf(stderr, "qel-cli: %s\n%s\n", text,
                 Tr(QT_TRANSLATE_NOOP("qel-cli", "Try 'qel-cli --help'.")).c_str());
    return EXIT_USAGE;
}

int FileError(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "qel-cli: %s: %s\n", path.c_str(), what.c_str());
    return EXIT_USAGE;
}

bool IsHelp(const std::string& a) {
    return a == "-h" || a == "--help";
}

// Loads a parameter file, printing the reason on failure.
int LoadOrComplain(const std::string& path, CData modes[MODE_COUNT]) {
    std::string reason;
    const int r = LoadModesFile(path, modes, &reason);
    if (r == QEL_LOAD_OK)
        return EXIT_OK;
    if (r == QEL_LOAD_CANNOT_OPEN)
        return FileError(path, "cannot be read" + (reason.empty() ? "" : " (" + reason + ")"));
    return FileError(
        path, QCoreApplication::translate(kQelLoadTextContext, QelLoadMessage(r)).toStdString());
}

// Checks the modes that are about to be sent against the parameter ranges. Prints every value
// outside its range; with clamp, clamps those modes in place and goes on, otherwise refuses
// (EXIT_USAGE) so that nothing is sent.
int CheckRanges(const std::string& path, CData modes[MODE_COUNT], const bool sending[MODE_COUNT],
                bool clamp) {
    bool any = false;
    for (int i = 0; i < MODE_COUNT; ++i) {
        if (!sending[i])
            continue;
        for (const RangeViolation& v : FindRangeViolations(modes[i])) {
            std::fprintf(stderr, "qel-cli: %s: %s\n", path.c_str(),
                         DescribeViolation(i, v).c_str());
            any = true;
        }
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
                 path.c_str());
    return EXIT_USAGE;
}

int CmdNew(const Args& args) {
    std::string out;
    for (size_t i = 0; i < args.size(); ++i) {
        if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size())
            out = args[++i];
        else
            return Usage(("new: unexpected argument '" + args[i] + "'").c_str());
    }
    if (out.empty())
        return Usage("new: -o FILE is required");
    CData modes[MODE_COUNT];
    const std::string err = SaveModesFile(out, modes);
    if (!err.empty())
        return FileError(out, "cannot be written: " + err);
    return EXIT_OK;
}

int CmdReport(const Args& args) {
    if (args.size() != 1)
        return Usage("report: exactly one FILE is expected");
    CData modes[MODE_COUNT];
    if (int r = LoadOrComplain(args[0], modes))
        return r;
    const std::string text = BuildModesReport(modes);
    std::fwrite(text.data(), 1, text.size(), stdout);
    return std::fflush(stdout) == 0 ? EXIT_OK : EXIT_USAGE;
}

// Prints log lines to standard output as they come, coloured when it is a terminal and NO_COLOR
// is not set.
class CConsoleLog {
public:
    CConsoleLog() {
#ifndef _WIN32
        m_colour = isatty(fileno(stdout)) != 0 && qEnvironmentVariableIsEmpty("NO_COLOR");
#endif
    }
    void Print(const LogLine& line) const {
        const QByteArray text = line.text.toUtf8();
        if (m_colour && line.color != LOG_BLACK)
            std::printf("\033[38;2;%u;%u;%um%s\033[0m", line.color & 0xFF, (line.color >> 8) & 0xFF,
                        (line.color >> 16) & 0xFF, text.constData());
        else
            std::fputs(text.constData(), stdout);
        std::fflush(stdout);
    }

private:
    bool m_colour = false;
};

// The speaker link of one command, seen from the main thread: the link's signals arrive here
// queued, in the order they were emitted, while the command waits in WaitFor. Every search's
// steps are printed. Automatic connection stays off: the port is opened by Connect or a
// download and closed when the link goes.
class CCliLink {
public:
    explicit CCliLink(const CConsoleLog& log) : m_log(log) {
        QObject::connect(
            &m_link, &CSpeakerLink::SearchReport, &m_loop,
            [this](int step, const QString& port) { m_log.Print(SearchLine(step, port)); });
        QObject::connect(&m_link, &CSpeakerLink::SearchFinished, &m_loop, [this](int result) {
            m_searchResult = result;
            m_searchDone = true;
            m_loop.quit();
        });
        QObject::connect(&m_link, &CSpeakerLink::ConnectionChanged, &m_loop,
                         [this](bool connected) {
                             m_lost = m_lost || !connected;
                             m_loop.quit();
                         });
    }

    CSpeakerLink& Link() { return m_link; }
    // The receiver of the link's signals, living on the main thread.
    QObject* Context() { return &m_loop; }

    // Searches the ports as the program does; true when the speaker answered.
    bool Connect() {
        m_searchDone = false;
        m_lost = false;
        m_link.Connect();
        WaitFor([this] { return m_searchDone; });
        return m_searchResult == LINK_OK;
    }
    // True once the link has lost the speaker since the last Connect.
    bool Lost() const { return m_lost; }

    // Runs the main thread's events until done() holds. A handler connected with Context()
    // that changes what done() looks at calls Wake().
    template <class Done> void WaitFor(Done done) {
        while (!done())
            m_loop.exec();
    }
    void Wake() { m_loop.quit(); }

private:
    const CConsoleLog& m_log;
    QEventLoop m_loop;
    bool m_searchDone = false;
    int m_searchResult = LINK_NO_PORT;
    bool m_lost = false;
    // Declared last: it goes first, so no signal of it can reach a handler that is gone.
    CSpeakerLink m_link;
};

// Takes the --port PATH options out of args; they replace the system's port list.
bool TakePortOptions(Args& args) {
    std::vector<std::string> ports;
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--port") {
            if (i + 1 >= args.size())
                return false;
            ports.push_back(args[i + 1]);
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        } else {
            ++i;
        }
    }
    if (!ports.empty())
        CSpeakerLink::SetPortList(ports);
    return true;
}

int CmdPorts(const Args& args) {
    if (!args.empty())
        return Usage(("ports: unexpected argument '" + args[0] + "'").c_str());
    for (const std::string& p : CSpeakerLink::AvailablePorts())
        std::printf("%s\n", p.c_str());
    return EXIT_OK;
}

int CmdProbe(const Args& args) {
    if (!args.empty())
        return Usage(("probe: unexpected argument '" + args[0] + "'").c_str());
    CConsoleLog log;
    CCliLink link(log);
    if (!link.Connect())
        return EXIT_SPEAKER;
    std::printf("%s\n", link.Link().PortName().c_str());
    return EXIT_OK;
}

// Parses a mode number 1..5.
bool ParseMode(const std::string& text, int& index) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '5')
        return false;
    index = text[0] - '1';
    return true;
}

// Runs a production download as the download dialog does, printing its log: the search, then
// "开始下载...", each mode and acknowledged step, each check, "结束下载.". A failed check is
// printed in red with what the speaker stored otherwise, or why it could not be read.
DownloadOutcome RunDownload(const CConsoleLog& log, const DownloadRequest& request) {
    CCliLink cli(log);
    CSpeakerLink& link = cli.Link();
    QObject* context = cli.Context();
    bool started = false;
    bool finished = false;
    DownloadOutcome outcome;
    QObject::connect(&link, &CSpeakerLink::DownloadStarted, context, [&] {
        started = true;
        log.Print(DownloadStartLine());
    });
    QObject::connect(&link, &CSpeakerLink::DownloadModeStarted, context,
                     [&](int mode) { log.Print(DownloadModeLine(mode)); });
    QObject::connect(&link, &CSpeakerLink::DownloadStepDone, context, [&](int mode, int step) {
        log.Print({DownloadStepText(step, mode), LOG_BLACK});
    });
    QObject::connect(&link, &CSpeakerLink::DownloadVerified, context,
                     [&](int mode) { log.Print(VerifiedLine(mode)); });
    QObject::connect(&link, &CSpeakerLink::DownloadFinished, context,
                     [&](const DownloadOutcome& o) {
                         outcome = o;
                         finished = true;
                         cli.Wake();
                     });
    if (!link.StartDownload(request)) {
        // A fresh link runs no other job.
        outcome.code = LINK_BUSY;
        return outcome;
    }
    cli.WaitFor([&] { return finished; });
    if (outcome.failedStep == DOWNLOAD_VERIFY_STEP && outcome.code != LINK_CANCELLED)
        log.Print({DownloadFailureMessage(outcome) + "\n", LOG_RED});
    if (started)
        log.Print(DownloadEndLine());
    return outcome;
}

int CmdDownload(const Args& given) {
    Args args = given;
    StationOptions station;
    const std::string stationError = TakeStationOptions(args, station);
    if (!stationError.empty())
        return Usage(stationError.c_str());
    std::string file;
    bool clamp = false;
    bool selected[MODE_COUNT] = {true, true, true, true, true};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--clamp") {
            clamp = true;
        } else if (args[i] == "--modes" && i + 1 < args.size()) {
            std::fill(selected, selected + MODE_COUNT, false);
            std::string list = args[++i];
            size_t start = 0;
            while (start <= list.size()) {
                const size_t comma = list.find(',', start);
                const std::string item = list.substr(
                    start, comma == std::string::npos ? std::string::npos : comma - start);
                int index;
                if (!ParseMode(item, index))
                    return Usage(("download: bad mode '" + item + "' in --modes").c_str());
                selected[index] = true;
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (file.empty() && args[i].rfind("--", 0) != 0) {
            file = args[i];
        } else {
            return Usage(("download: unexpected argument '" + args[i] + "'").c_str());
        }
    }
    if (file.empty())
        return Usage("download: FILE is required");
    DownloadRequest request;
    if (int r = LoadOrComplain(file, request.modes))
        return r;
    if (int r = CheckRanges(file, request.modes, selected, clamp))
        return r;
    std::copy(selected, selected + MODE_COUNT, request.selected);
    request.verify = station.verify;
    CStationLog unitLog;
    const std::string logError = unitLog.Open(station, file);
    if (!logError.empty())
        return Usage(logError.c_str());
    CConsoleLog log;
    const DownloadOutcome outcome = RunDownload(log, request);
    const DownloadResultText lines = DownloadResultLines(outcome.code);
    if (!lines.outcome.text.isEmpty())
        log.Print(lines.outcome);
    const QString problem = unitLog.Record(outcome);
    if (!problem.isEmpty())
        log.Print({problem + "\n", LOG_RED});
    return outcome.code == LINK_OK ? EXIT_OK : EXIT_SPEAKER;
}

void PrintError(const QString& text) {
    std::fprintf(stderr, "%s\n", text.toUtf8().constData());
}

int CmdUpload(const Args& args) {
    std::string out, base;
    std::vector<int> wanted;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--mode" && i + 1 < args.size()) {
            const std::string m = args[++i];
            int index;
            if (m == "all") {
                wanted = {0, 1, 2, 3, 4};
            } else if (ParseMode(m, index)) {
                wanted.push_back(index);
            } else {
                return Usage(("upload: bad mode '" + m + "'").c_str());
            }
        } else if (args[i] == "--base" && i + 1 < args.size()) {
            base = args[++i];
        } else if ((args[i] == "-o" || args[i] == "--output") && i + 1 < args.size()) {
            out = args[++i];
        } else {
            return Usage(("upload: unexpected argument '" + args[i] + "'").c_str());
        }
    }
    if (out.empty())
        return Usage("upload: -o FILE is required");
    if (wanted.empty())
        wanted = {0, 1, 2, 3, 4};
    CData modes[MODE_COUNT];
    if (!base.empty())
        if (int r = LoadOrComplain(base, modes))
            return r;
    CConsoleLog log;
    CCliLink cli(log);
    if (!cli.Connect()) {
        for (int index : wanted)
            PrintError(ReadFailedText(index, false));
        return EXIT_SPEAKER;
    }
    CSpeakerLink& link = cli.Link();
    bool all = true;
    bool finished = false;
    QObject::connect(&link, &CSpeakerLink::ModeRead, cli.Context(),
                     [&](int index, int result, bool undecodable, const CData& mode) {
                         if (result == LINK_OK) {
                             modes[index] = mode;
                             PrintError(ReadOkText(index));
                         } else {
                             PrintError(ReadFailedText(index, undecodable));
                             all = false;
                         }
                     });
    QObject::connect(&link, &CSpeakerLink::ReadFinished, cli.Context(), [&](bool cancelled) {
        all = all && !cancelled;
        finished = true;
        cli.Wake();
    });
    if (!link.StartRead(wanted))
        return EXIT_SPEAKER;
    cli.WaitFor([&] { return finished; });
    if (!all)
        return EXIT_SPEAKER;
    const std::string err = SaveModesFile(out, modes);
    if (!err.empty())
        return FileError(out, "cannot be written: " + err);
    return EXIT_OK;
}

// Sends frames as one whole-mode send: in this order, each tried until acknowledged or given
// up. Returns how many were acknowledged. When the speaker is lost on the way, the link keeps the
// rest for the next speaker and reports no count: then it is the number of frames it was done
// with before, a refused one among them included.
int SendFrames(CCliLink& cli, const std::vector<CPack>& frames) {
    CSpeakerLink& link = cli.Link();
    int acked = -1;
    const QMetaObject::Connection sent =
        QObject::connect(&link, &CSpeakerLink::ModeSent, cli.Context(), [&](int n) {
            acked = n;
            cli.Wake();
        });
    link.SendMode(frames);
    cli.WaitFor([&] { return acked >= 0 || cli.Lost(); });
    QObject::disconnect(sent);
    if (acked < 0)
        acked = std::max(0, int(frames.size()) - link.Pending());
    return acked;
}

int CmdSend(const Args& args) {
    std::string file;
    int index = -1;
    bool clamp = false;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--clamp") {
            clamp = true;
        } else if (args[i] == "--mode" && i + 1 < args.size()) {
            if (!ParseMode(args[++i], index))
                return Usage(("send: bad mode '" + args[i] + "'").c_str());
        } else if (file.empty() && args[i].rfind("--", 0) != 0) {
            file = args[i];
        } else {
            return Usage(("send: unexpected argument '" + args[i] + "'").c_str());
        }
    }
    if (file.empty() || index < 0)
        return Usage("send: FILE and --mode N are required");
    CData modes[MODE_COUNT];
    if (int r = LoadOrComplain(file, modes))
        return r;
    bool sending[MODE_COUNT] = {};
    sending[index] = true;
    if (int r = CheckRanges(file, modes, sending, clamp))
        return r;
    CConsoleLog log;
    CCliLink cli(log);
    if (!cli.Connect())
        return EXIT_SPEAKER;
    const int acked = SendFrames(cli, ModeSendFrames(modes[index]));
    std::printf("%d of %d frames acknowledged\n", acked, MODE_SEND_STEPS);
    return acked == MODE_SEND_STEPS ? EXIT_OK : EXIT_SPEAKER;
}

int CmdOsc(const Args& args) {
    std::vector<CPack> frames;
    for (size_t i = 0; i < args.size(); ++i) {
        CPack p;
        const std::string& a = args[i];
        if (a == "--on") {
            p.BuildSystem(SYS_OSC_SWITCH, 0);
        } else if (a == "--off") {
            p.BuildSystem(SYS_OSC_SWITCH, 1);
        } else if (a == "--sine") {
            p.BuildSystem(SYS_OSC_WAVE, 0);
        } else if (a == "--noise") {
            p.BuildSystem(SYS_OSC_WAVE, 1);
        } else if ((a == "--freq" || a == "--level") && i + 1 < args.size()) {
            const std::string v = args[++i];
            char* end = nullptr;
            const double x = std::strtod(v.c_str(), &end);
            if (v.empty() || *end != '\0')
                return Usage((a.substr(2) + ": not a number: '" + v + "'").c_str());
            const ParamKind kind = a == "--freq" ? ParamKind::OSC_FREQ : ParamKind::OSC_LEVEL;
            if (!Contains(kind, x))
                return Usage(("osc: " + a + " must lie within " + RangeText(kind)).c_str());
            if (kind == ParamKind::OSC_FREQ)
                p.BuildSystemInt(SYS_OSC_FREQ, int32_t(x));
            else
                p.BuildSystemFloat(SYS_OSC_LEVEL, float(int(x)));
        } else {
            return Usage(("osc: unexpected argument '" + a + "'").c_str());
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
        if (cli.Lost() || SendFrames(cli, {p}) != 1)
            break;
        ++acked;
    }
    if (acked != int(frames.size())) {
        std::fprintf(stderr, "qel-cli: osc: %d of %d frames acknowledged\n", acked,
                     int(frames.size()));
        return EXIT_SPEAKER;
    }
    return EXIT_OK;
}

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"new", "new -o FILE",
         QT_TRANSLATE_NOOP(
             "qel-cli", "Writes a parameter file holding five modes with their default values.\n"),
         CmdNew},
        {"report", "report FILE",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Prints the text report of the file's five modes to standard output, exactly as\n"
             "Copy to Clipboard places it (CR LF line ends).\n"),
         CmdReport},
        {"ports", "ports [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Lists the serial ports that discovery tries, one a line, in the order it tries "
             "them.\n"
             "--port PATH (repeatable) replaces the system's list with exactly these ports.\n"),
         CmdPorts},
        {"probe", "probe [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Searches the ports for the speaker as the program does, printing each step, then\n"
             "prints the port where it answered. Exit 0 when found, 1 when not.\n"),
         CmdProbe},
        {"download",
         "download FILE [--modes LIST] [--verify] [--clamp] [--log TARGET] [--station NAME]\n"
         "           [--operator NAME] [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Writes modes of the parameter file into the speaker's memory as the download dialog\n"
             "does: finds the speaker, sends each mode with acknowledgement and stores it. LIST is "
             "a\n"
             "comma-separated list of modes 1..5 (default: all five). Prints every step, then the\n"
             "result. Exit 0 when every mode was stored, 1 otherwise.\n"
             "--verify reads every stored mode back and fails the unit when the speaker holds any\n"
             "value otherwise than it was sent.\n"
             "A value outside its range (or not a number) in the modes to write is refused before\n"
             "the speaker is touched; --clamp writes such values clamped to their ranges instead.\n"
             "Every unit is recorded in the unit log: TARGET is an SQLite file (default: "
             "units.sqlite\n"
             "in the program's data folder) or postgresql://user@host[:port]/dbname, the password\n"
             "coming from PGPASSWORD or ~/.pgpass. --station defaults to the host name.\n"),
         CmdDownload},
        {"units", "units [--log TARGET] [--since DATE] [--csv]",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Lists the unit log's records, oldest first, then the totals per station. DATE is a\n"
             "local date (2024-05-01) or an ISO 8601 time. --csv writes CSV for spreadsheets.\n"),
         CmdUnits},
        {"upload", "upload [--mode N | --mode all] [--base FILE] -o FILE [--port PATH]...",
         QT_TRANSLATE_NOOP("qel-cli", "Reads modes back from the speaker and writes them into a "
                                      "new parameter file; the other\n"
                                      "modes come from --base (default: default values). The file "
                                      "is written only when every\n"
                                      "read succeeded.\n"),
         CmdUpload},
        {"send", "send FILE --mode N [--clamp] [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Sends mode N of the file to the speaker's working parameters (27 frames, each with\n"
             "acknowledgement) without storing it, and prints how many were acknowledged.\n"
             "A value outside its range (or not a number) is refused before anything is sent;\n"
             "--clamp sends such values clamped to their ranges instead.\n"),
         CmdSend},
        {"osc", "osc [--on | --off] [--sine | --noise] [--freq HZ] [--level DB] [--port PATH]...",
         QT_TRANSLATE_NOOP(
             "qel-cli",
             "Drives the speaker's test oscillator: one frame per option, in the order given, "
             "each\n"
             "with acknowledgement. --freq 20..20000 Hz, --level -60..0 dB. Exit 1 when a frame\n"
             "is not acknowledged.\n"),
         CmdOsc},
    };
    return commands;
}

// The commands above, then those that work with measurements.
std::vector<Command> AllCommands() {
    std::vector<Command> all = Commands();
    for (const CliCommand& c : MeasureCommands())
        all.push_back({c.name, c.synopsis, c.help, c.run});
    return all;
}

void PrintHelp() {
    std::printf("%s",
                Tr(QT_TRANSLATE_NOOP("qel-cli", "qel-cli: the loudspeaker tuning engine without a "
                                                "window.\n\nUsage: qel-cli COMMAND "
                                                "[ARGS]\n\nCommands:\n"))
                    .c_str());
    for (const Command& c : AllCommands())
        std::printf("  %s\n", c.synopsis);
    std::printf(
        "%s",
        Tr(QT_TRANSLATE_NOOP(
               "qel-cli",
               "\n'qel-cli COMMAND --help' describes one command.\n\n"
               "Exit codes: 0 success; 1 the speaker failed (no speaker, time-out, bad reply);\n"
               "2 bad usage, or a file that cannot be read, written or loaded.\n"))
            .c_str());
}

} // namespace

int RunCli(int argc, char** argv) {
    // The speaker link's signals reach the commands through this thread's event loop.
    QCoreApplication app(argc, argv);
    Args args(argv + 1, argv + argc);
    // --lang en or zh, anywhere on the line; without it English follows the system's locale.
    QStringList languageArgs;
    for (const std::string& a : args)
        if (a == "--lang" || a.rfind("--lang=", 0) == 0 || !languageArgs.isEmpty())
            languageArgs << QString::fromStdString(a);
    QString languageError;
    const QString language = CLanguage::TakeOption(languageArgs, &languageError);
    if (!languageError.isEmpty())
        return Usage(languageError.toUtf8().constData());
    CLanguage::Apply(CLanguage::Choose(language, QString()));
    for (size_t i = 0; i < args.size();) {
        if (args[i] == "--lang" && i + 1 < args.size())
            args.erase(args.begin() + long(i), args.begin() + long(i) + 2);
        else if (args[i].rfind("--lang=", 0) == 0)
            args.erase(args.begin() + long(i));
        else
            ++i;
    }
    if (!TakePortOptions(args))
        return Usage("--port needs a PATH");
    if (args.empty())
        return Usage("no command given");
    if (IsHelp(args[0]) || args[0] == "help") {
        PrintHelp();
        return EXIT_OK;
    }
    for (const Command& c : AllCommands()) {
        if (args[0] != c.name)
            continue;
        Args rest(args.begin() + 1, args.end());
        for (const std::string& a : rest) {
            if (IsHelp(a)) {
                std::printf("Usage: qel-cli %s\n\n%s", c.synopsis, Tr(c.help).c_str());
                return EXIT_OK;
            }
        }
        const int code = c.run(rest);
        // Output that never arrived is a failed command, whatever the command itself thought.
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            std::fprintf(stderr, "qel-cli: standard output: write error\n");
            return EXIT_USAGE;
        }
        return code;
    }
    return Usage(("unknown command '" + args[0] + "'").c_str());
}
