#include "commands.h"

#include "data.h"
#include "downloadmanage.h"
#include "downloadworker.h"
#include "language.h"
#include "linkcontrol.h"
#include "measurecommands.h"
#include "qelfile.h"
#include "ranges.h"
#include "readback.h"
#include "seriallayer.h"
#include "text.h"
#include "unitcommands.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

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
    std::fprintf(stderr, "qel-cli: %s: values outside their ranges; nothing was sent "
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

// Prints log lines as they come, coloured when standard output is a terminal.
class CConsoleLog : public ILogWindow {
public:
    CConsoleLog() {
#ifndef _WIN32
        m_colour = isatty(fileno(stdout)) != 0;
#endif
    }
    void AppendLog(const std::string& text, uint32_t color) override {
        std::lock_guard<std::mutex> g(m_lock);
        if (m_colour && color != LOG_BLACK)
            std::printf("\033[38;2;%u;%u;%um%s\033[0m", color & 0xFF, (color >> 8) & 0xFF,
                        (color >> 16) & 0xFF, text.c_str());
        else
            std::fputs(text.c_str(), stdout);
        std::fflush(stdout);
    }

private:
    std::mutex m_lock;
    bool m_colour = false;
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
        CSerialLayer::SetPortList(ports);
    return true;
}

int CmdPorts(const Args& args) {
    if (!args.empty())
        return Usage(("ports: unexpected argument '" + args[0] + "'").c_str());
    for (const std::string& p : CSerialLayer::AvailablePorts())
        std::printf("%s\n", p.c_str());
    return EXIT_OK;
}

int CmdProbe(const Args& args) {
    if (!args.empty())
        return Usage(("probe: unexpected argument '" + args[0] + "'").c_str());
    CConsoleLog log;
    CDownloadManage device;
    device.SetLogWindow(&log);
    const int r = device.ConnectDevice();
    device.SetLogWindow(nullptr);
    if (r != LINK_OK)
        return EXIT_SPEAKER;
    std::printf("%s\n", device.Transport().PortName().c_str());
    device.Disconnect();
    return EXIT_OK;
}

// Parses a mode number 1..5.
bool ParseMode(const std::string& text, int& index) {
    if (text.size() != 1 || text[0] < '1' || text[0] > '5')
        return false;
    index = text[0] - '1';
    return true;
}

// Connects as the download dialog does, printing discovery's log lines.
bool Connect(CDownloadManage& device, CConsoleLog& log) {
    device.SetLogWindow(&log);
    const int r = device.ConnectDevice();
    device.SetLogWindow(nullptr);
    return r == LINK_OK;
}

// The download dialog's side of a download: the modes of a file, printed log, posted result.
class CCliDownload : public IDownloadHost {
public:
    CCliDownload(CDownloadManage& device, CConsoleLog& log, const CData* modes,
                 const bool* selected)
        : m_device(device), m_log(log), m_modes(modes), m_selected(selected) {}
    CDownloadManage& Device() override { return m_device; }
    const CData* ModeCopy(int i) override { return &m_modes[i]; }
    bool ModeSelected(int i) override { return m_selected[i]; }
    void AppendLog(const std::string& text, uint32_t color) override {
        m_log.AppendLog(text, color);
    }
    void SetProgress(int) override {}
    void PostResult(int code) override { m_result = code; }
    void PostOutcome(const DownloadOutcome& outcome) override {
        m_outcome = outcome;
        PostResult(outcome.code);
    }
    int Result() const { return m_result; }
    const DownloadOutcome& Outcome() const { return m_outcome; }

private:
    CDownloadManage& m_device;
    CConsoleLog& m_log;
    const CData* m_modes;
    const bool* m_selected;
    int m_result = LINK_BAD_REPLY;
    DownloadOutcome m_outcome;
};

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
    CData modes[MODE_COUNT];
    if (int r = LoadOrComplain(file, modes))
        return r;
    if (int r = CheckRanges(file, modes, selected, clamp))
        return r;
    CStationLog unitLog;
    const std::string logError = unitLog.Open(station, file);
    if (!logError.empty())
        return Usage(logError.c_str());
    CConsoleLog log;
    CDownloadManage device;
    int result = LINK_BAD_REPLY;
    std::string port;
    std::unique_ptr<DownloadOutcome> outcome;
    if (Connect(device, log)) {
        port = device.Transport().PortName();
        CCliDownload host(device, log, modes, selected);
        DownloadOptions options;
        options.verify = station.verify;
        DownloadThreadProc(&host, options);
        result = host.Result();
        outcome = std::make_unique<DownloadOutcome>(host.Outcome());
    }
    device.Disconnect();
    const DownloadResultText lines = DownloadResultLines(result);
    if (!lines.outcome.empty())
        log.AppendLog(lines.outcome, lines.color);
    unitLog.Record(port, outcome.get(), log);
    return result == LINK_OK ? EXIT_OK : EXIT_SPEAKER;
}

// A read-back line for mode index, as the window shows it.
std::string ReadText(const CText& format, int index) {
    return QString::asprintf(format.Utf8().c_str(), index + 1).toStdString();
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
    CDownloadManage device;
    if (!Connect(device, log)) {
        for (int index : wanted)
            std::fprintf(stderr, "%s\n",
                         ReadText(QEL_TEXT("ReadBack", "读取Mode %d 失败."), index).c_str());
        return EXIT_SPEAKER;
    }
    bool all = true;
    for (int index : wanted) {
        std::string message;
        if (ReadMode(device, index, &modes[index], &message) == 1) {
            std::fprintf(stderr, "%s\n",
                         ReadText(QEL_TEXT("ReadBack", "读取Mode %d OK."), index).c_str());
        } else {
            std::fprintf(stderr, "%s\n", message.c_str());
            all = false;
        }
    }
    device.Disconnect();
    if (!all)
        return EXIT_SPEAKER;
    const std::string err = SaveModesFile(out, modes);
    if (!err.empty())
        return FileError(out, "cannot be written: " + err);
    return EXIT_OK;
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
    CDownloadManage device;
    if (!Connect(device, log))
        return EXIT_SPEAKER;
    const int acked = SendWholeMode(device, modes[index], nullptr);
    device.Disconnect();
    std::printf("%d of 27 frames acknowledged\n", acked);
    return acked == 27 ? EXIT_OK : EXIT_SPEAKER;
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
            if (a == "--freq") {
                if (x < 20 || x > 20000)
                    return Usage("osc: --freq must lie within 20..20000 Hz");
                p.BuildSystemInt(SYS_OSC_FREQ, int32_t(x));
            } else {
                if (x < -60 || x > 0)
                    return Usage("osc: --level must lie within -60..0 dB");
                p.BuildSystemFloat(SYS_OSC_LEVEL, float(int(x)));
            }
        } else {
            return Usage(("osc: unexpected argument '" + a + "'").c_str());
        }
        frames.push_back(p);
    }
    if (frames.empty())
        return Usage("osc: give at least one of --on, --off, --sine, --noise, --freq, --level");
    CConsoleLog log;
    CDownloadManage device;
    if (!Connect(device, log))
        return EXIT_SPEAKER;
    // Each frame with acknowledgement, as the whole-mode send sends: a speaker that does not
    // answer must not pass for one that switched its oscillator.
    int acked = 0;
    for (const CPack& p : frames)
        acked += device.SendFrameAck(p) == LINK_OK ? 1 : 0;
    device.Disconnect();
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
    // The serial layer runs a Qt event loop on its own thread.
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
