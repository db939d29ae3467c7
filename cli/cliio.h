#pragma once

#include "data.h"
#include "textfile.h"

#include <QStringList>

#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// What every qel-cli command shares: its parsed arguments, the standard streams as files ("-"),
// the reading and writing of parameter files, and where messages go.
//
// Streams: standard output carries the command's result only (a report, a port, records, a file
// written to "-"); progress, log lines, warnings and errors go to standard error.

// One option of a command. names: the short name first when there is one, the long name last
// ({"o", "output"}); valueName: empty for a switch.
struct CliOption {
    QStringList names;
    QString valueName;
    bool repeatable = false; // may be given more than once (a value option otherwise may not)
};

// The arguments of one command line after parsing.
struct CliArgs {
    std::vector<std::string> positional;
    // Every option as given, in command line order: its long name and its value (empty for a
    // switch).
    std::vector<std::pair<std::string, std::string>> given;

    bool Has(const std::string& name) const { return Count(name) > 0; }
    int Count(const std::string& name) const;
    // The value given last; empty when the option is not given.
    std::string Value(const std::string& name) const;
    std::vector<std::string> Values(const std::string& name) const;
};

// The name of standard input or output where a file name is expected.
constexpr const char* kStdStream = "-";
inline bool IsStdStream(const std::string& path) {
    return path == kStdStream;
}
// How messages name a file: "standard input" or "standard output" for "-", else the path.
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// The text in the language of the run.
std::string Tr(const char* text);

// Prints "qel-cli: text" and the hint to the help on standard error; returns EXIT_USAGE.
int Usage(const std::string& text);
// Prints "qel-cli: NAME: what" on standard error; returns EXIT_USAGE.
int FileError(const std::string& path, const std::string& what);
// Refuses (EXIT_USAGE) a command line that names standard input for more than one input;
// EXIT_OK otherwise.
int CheckOneStdin(const std::string& command, const std::vector<std::string>& inputs);

// Reads the whole text file at path, or standard input for "-" (at most maxBytes). Returns an
// empty string, or what failed.
std::string ReadInput(const std::string& path, std::string& out,
                      size_t maxBytes = kMaxTextFileBytes);
// Writes text to path (WriteTextFile), or to standard output for "-". Returns an empty string,
// or what failed.
std::string WriteOutput(const std::string& path, const std::string& text);

// Loads a parameter file (or standard input for "-"), printing the reason on failure; the bytes
// read are kept in *bytes when given. Returns EXIT_OK or EXIT_USAGE.
int LoadModesInput(const std::string& path, CData modes[MODE_COUNT], std::string* bytes = nullptr);
// Saves a parameter file (SaveModesFile), or writes its bytes to standard output for "-",
// printing the reason on failure. Returns EXIT_OK or EXIT_USAGE.
int SaveModesOutput(const std::string& path, const CData modes[MODE_COUNT]);

// -q / --quiet: no progress or log lines; errors and results stay.
void SetQuiet(bool quiet);
bool IsQuiet();

// True when text written to stream may carry colour: the stream is a terminal and NO_COLOR is
// unset or empty.
bool ColourAllowed(std::FILE* stream);

// Where a command prints the report of what it wrote to output: standard output, unless the
// output itself goes there; then standard error, or nowhere when quiet. nullptr: nowhere.
std::FILE* ReportStream(const std::string& output);
// printf to stream; nothing for nullptr.
void Print(std::FILE* stream, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
