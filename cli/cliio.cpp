/*
 * Gives the commands their input, output and messages, with "-" standing for the standard streams.
 * Readers and writers return an empty string or a reason, and the functions for parameter files
 * turn that reason into a printed message and an exit code. Two flags are shared by the whole
 * process: whether progress is quiet, and whether standard input has been used up.
 */
#include "cliio.h"

#include "commands.h"
#include "qelfile.h"

#include <QCoreApplication>

#include <cstdarg>

#ifndef _WIN32
#include <unistd.h>
#else
#include <fcntl.h>
#include <io.h>
#endif

namespace {

// Set once the command line is parsed and read by whatever prints progress.
bool g_quiet = false;
// Standard input can be consumed only once; without this flag a second read would look like an
// empty file.
bool g_stdinRead = false;

// Reads all of standard input, at most maxBytes; tooLarge names a longer input.
std::string ReadStdin(std::string& out, size_t maxBytes, const std::string& tooLarge) {
    if (g_stdinRead)
        return "already read";
    // Set before reading, so an attempt that fails also counts as the one read.
    g_stdinRead = true;
#ifdef _WIN32
    // Text mode would translate line ends and stop at a Ctrl-Z byte, which would damage a binary
    // parameter file.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::string text;
    char buf[65536];
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, stdin);
        text.append(buf, n);
        // Checked after each block, so an endless input is dropped at most one buffer past the
        // limit.
        if (text.size() > maxBytes)
            return tooLarge;
        // A short block means the end or an error; ferror below tells which.
        if (n < sizeof buf)
            break;
    }
    if (std::ferror(stdin))
        return "cannot be read";
    // The caller's string is replaced only on success.
    out.swap(text);
    return std::string();
}

} // namespace

int CliArgs::Count(const std::string& name) const {
    int n = 0;
    for (const auto& [option, value] : given)
        n += option == name ? 1 : 0;
    return n;
}

// A later option overrides an earlier one: after "--lang en --lang zh" the result is "zh".
std::string CliArgs::Value(const std::string& name) const {
    std::string last;
    for (const auto& [option, value] : given)
        if (option == name)
            last = value;
    return last;
}

std::vector<std::string> CliArgs::Values(const std::string& name) const {
    std::vector<std::string> all;
    for (const auto& [option, value] : given)
        if (option == name)
            all.push_back(value);
    return all;
}

std::string InputName(const std::string& path) {
    return IsStdStream(path) ? "standard input" : path;
}

std::string OutputName(const std::string& path) {
    return IsStdStream(path) ? "standard output" : path;
}

std::string Tr(const char* text) {
    return QCoreApplication::translate("qel-cli", text).toStdString();
}

int Usage(const std::string& text) {
    std::fprintf(stderr, "qel-cli: %s\n%s\n", text.c_str(),
                 Tr(QT_TRANSLATE_NOOP("qel-cli", "Try 'qel-cli --help'.")).c_str());
    return EXIT_USAGE;
}

// The name passes through InputName, so a failing output has to be named with OutputName first, or
// "-" would be reported as standard input.
int FileError(const std::string& path, const std::string& what) {
    std::fprintf(stderr, "qel-cli: %s: %s\n", InputName(path).c_str(), what.c_str());
    return EXIT_USAGE;
}

int CheckOneStdin(const std::string& command, const std::vector<std::string>& inputs) {
    int n = 0;
    for (const std::string& in : inputs)
        n += IsStdStream(in) ? 1 : 0;
    if (n > 1)
        return Usage(command + ": standard input ('-') can be only one of the files read");
    return EXIT_OK;
}

std::string ReadInput(const std::string& path, std::string& out, size_t maxBytes) {
    if (!IsStdStream(path))
        return ReadTextFile(path, out, maxBytes);
    return ReadStdin(out, maxBytes,
                     "larger than " + std::to_string(maxBytes / (1024u * 1024u)) + " MB");
}

std::string WriteOutput(const std::string& path, const std::string& text) {
    if (!IsStdStream(path))
        return WriteTextFile(path, text);
#ifdef _WIN32
    // Text already buffered is written out before the mode changes, so it still gets its line ends
    // translated.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    // fwrite may only fill the buffer; a full disk or a closed pipe can show up first in the
    // flush.
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0)
        return "write error";
    return std::string();
}

// Both sources end in the same result codes, so the messages are chosen in one place. Only
// standard input fills data: for a named file *bytes comes back empty.
int LoadModesInput(const std::string& path, CData modes[MODE_COUNT], std::string* bytes) {
    std::string reason;
    int r;
    std::string data;
    if (IsStdStream(path)) {
        reason = ReadStdin(data, kMaxQelFileSize, "larger than a parameter file can be");
        // A failed read is given the code of a file that cannot be opened, so its reason is
        // printed in brackets, as in "cannot be read (already read)".
        r = !reason.empty() ? QEL_LOAD_CANNOT_OPEN
                            : ParseModes(reinterpret_cast<const uint8_t*>(data.data()),
                                         data.size(), modes);
    } else {
        r = LoadModesFile(path, modes, &reason);
    }
    if (r == QEL_LOAD_OK) {
        if (bytes)
            bytes->swap(data);
        return EXIT_OK;
    }
    if (r == QEL_LOAD_CANNOT_OPEN)
        return FileError(path, "cannot be read" + (reason.empty() ? "" : " (" + reason + ")"));
    return FileError(
        path, QCoreApplication::translate(kQelLoadTextContext, QelLoadMessage(r)).toStdString());
}

int SaveModesOutput(const std::string& path, const CData modes[MODE_COUNT]) {
    std::string err;
    if (IsStdStream(path)) {
        const std::vector<uint8_t> bytes = SerializeModes(modes);
        err = WriteOutput(path, std::string(bytes.begin(), bytes.end()));
    } else {
        err = SaveModesFile(path, modes);
    }
    if (!err.empty())
        return FileError(OutputName(path), "cannot be written: " + err);
    return EXIT_OK;
}

void SetQuiet(bool quiet) {
    g_quiet = quiet;
}

bool IsQuiet() {
    return g_quiet;
}

bool ColourAllowed(std::FILE* stream) {
#ifdef _WIN32
    Q_UNUSED(stream);
    return false;
#else
    // An empty NO_COLOR counts as unset, so only a value turns colour off on a terminal.
    return isatty(fileno(stream)) != 0 && qEnvironmentVariableIsEmpty("NO_COLOR");
#endif
}

std::FILE* ReportStream(const std::string& output) {
    if (!IsStdStream(output))
        return stdout;
    // The report must not mix with the file on standard output, so it moves to standard error.
    return g_quiet ? nullptr : stderr;
}

void Print(std::FILE* stream, const char* format, ...) {
    if (stream == nullptr)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stream, format, args);
    va_end(args);
}
