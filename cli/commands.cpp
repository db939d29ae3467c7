#include "commands.h"

#include "data.h"
#include "downloadmanage.h"
#include "downloadworker.h"
#include "linkcontrol.h"
#include "livepush.h"
#include "measurecommands.h"
#include "qelfile.h"
#include "readback.h"
#include "seriallayer.h"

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

int Usage(const char* text) {
    std::fprintf(stderr, "qel-cli: %s\nTry 'qel-cli --help'.\n", text);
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
    const int r = LoadModesFile(path, modes);
    if (r == QEL_LOAD_OK)
        return EXIT_OK;
    if (r == QEL_LOAD_CANNOT_OPEN)
        return FileError(path, "cannot be read");
    return FileError(path, QelLoadMessage(r));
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
    int Result() const { return m_result; }

private:
    CDownloadManage& m_device;
    CConsoleLog& m_log;
    const CData* m_modes;
    const bool* m_selected;
    int m_result = LINK_BAD_REPLY;
};

int CmdDownload(const Args& args) {
    std::string file;
    bool selected[MODE_COUNT] = {true, true, true, true, true};
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--modes" && i + 1 < args.size()) {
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
    CConsoleLog log;
    CDownloadManage device;
    int result = LINK_BAD_REPLY;
    if (Connect(device, log)) {
        CCliDownload host(device, log, modes, selected);
        DownloadThreadProc(&host);
        result = host.Result();
    }
    device.Disconnect();
    const DownloadResultText lines = DownloadResultLines(result);
    if (!lines.outcome.empty())
        log.AppendLog(lines.outcome, lines.color);
    return result == LINK_OK ? EXIT_OK : EXIT_SPEAKER;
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
            std::fprintf(stderr, "读取Mode %d 失败.\n", index + 1);
        return EXIT_SPEAKER;
    }
    bool all = true;
    for (int index : wanted) {
        std::string message;
        if (ReadMode(device, index, &modes[index], &message) == 1) {
            std::fprintf(stderr, "读取Mode %d OK.\n", index + 1);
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
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--mode" && i + 1 < args.size()) {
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
    SetLivePushDevice(&device);
    int sent = 0;
    for (const CPack& p : frames) {
        // The live push never waits; leave the line the time one frame and its answer take.
        sent += LivePush(p) == LINK_OK ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    SetLivePushDevice(nullptr);
    device.Disconnect();
    return sent == int(frames.size()) ? EXIT_OK : EXIT_SPEAKER;
}

const std::vector<Command>& Commands() {
    static const std::vector<Command> commands = {
        {"new", "new -o FILE",
         "Writes a parameter file holding five modes with their default values.\n", CmdNew},
        {"report", "report FILE",
         "Prints the text report of the file's five modes to standard output, exactly as\n"
         "Copy to Clipboard places it (CR LF line ends).\n",
         CmdReport},
        {"ports", "ports [--port PATH]...",
         "Lists the serial ports that discovery tries, one a line, in the order it tries them.\n"
         "--port PATH (repeatable) replaces the system's list with exactly these ports.\n",
         CmdPorts},
        {"probe", "probe [--port PATH]...",
         "Searches the ports for the speaker as the program does, printing each step, then\n"
         "prints the port where it answered. Exit 0 when found, 1 when not.\n",
         CmdProbe},
        {"download", "download FILE [--modes LIST] [--port PATH]...",
         "Writes modes of the parameter file into the speaker's memory as the download dialog\n"
         "does: finds the speaker, sends each mode with acknowledgement and stores it. LIST is a\n"
         "comma-separated list of modes 1..5 (default: all five). Prints every step, then the\n"
         "result. Exit 0 when every mode was stored, 1 otherwise.\n",
         CmdDownload},
        {"upload", "upload [--mode N | --mode all] [--base FILE] -o FILE [--port PATH]...",
         "Reads modes back from the speaker and writes them into a new parameter file; the other\n"
         "modes come from --base (default: default values). The file is written only when every\n"
         "read succeeded.\n",
         CmdUpload},
        {"send", "send FILE --mode N [--port PATH]...",
         "Sends mode N of the file to the speaker's working parameters (27 frames, each with\n"
         "acknowledgement) without storing it, and prints how many were acknowledged.\n",
         CmdSend},
        {"osc", "osc [--on | --off] [--sine | --noise] [--freq HZ] [--level DB] [--port PATH]...",
         "Drives the speaker's test oscillator: one frame per option, in the order given.\n"
         "--freq 20..20000 Hz, --level -60..0 dB.\n",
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
    std::printf("qel-cli: the loudspeaker tuning engine without a window.\n\n"
                "Usage: qel-cli COMMAND [ARGS]\n\nCommands:\n");
    for (const Command& c : AllCommands())
        std::printf("  %s\n", c.synopsis);
    std::printf("\n'qel-cli COMMAND --help' describes one command.\n\n"
                "Exit codes: 0 success; 1 the speaker failed (no speaker, time-out, bad reply);\n"
                "2 bad usage, or a file that cannot be read, written or loaded.\n");
}

} // namespace

int RunCli(int argc, char** argv) {
    // The serial layer runs a Qt event loop on its own thread.
    QCoreApplication app(argc, argv);
    Args args(argv + 1, argv + argc);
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
                std::printf("Usage: qel-cli %s\n\n%s", c.synopsis, c.help);
                return EXIT_OK;
            }
        }
        return c.run(rest);
    }
    return Usage(("unknown command '" + args[0] + "'").c_str());
}
