#include "commands.h"

#ifdef _WIN32
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <io.h>
#include <windows.h>

namespace {

UINT g_consoleCodePage = 0;

void RestoreConsoleCodePage() {
    SetConsoleOutputCP(g_consoleCodePage);
}

// qel-cli writes the same bytes on every system: its lines end in "\n" alone (a report, a file
// written to '-' and a file written by name are identical to what the Linux program writes),
// and its texts are UTF-8, which the console is switched to for the run.
void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    g_consoleCodePage = GetConsoleOutputCP();
    if (g_consoleCodePage != 0 && g_consoleCodePage != CP_UTF8 && SetConsoleOutputCP(CP_UTF8))
        std::atexit(RestoreConsoleCodePage);
}

} // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
    PrepareStandardStreams();
#endif
    return RunCli(argc, argv);
}
