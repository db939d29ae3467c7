#include "commands.h"

#include "data.h"
#include "downloadmanage.h"
#include "qelfile.h"
#include "seriallayer.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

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
    };
    return commands;
}

void PrintHelp() {
    std::printf("qel-cli: the loudspeaker tuning engine without a window.\n\n"
                "Usage: qel-cli COMMAND [ARGS]\n\nCommands:\n");
    for (const Command& c : Commands())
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
    for (const Command& c : Commands()) {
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
