#pragma once

#include "cliio.h"

#include <functional>
#include <string>
#include <vector>

// Exit codes of every qel-cli command.
enum CliExit {
    EXIT_OK = 0,
    EXIT_SPEAKER = 1,       // no speaker, time-out, bad reply
    EXIT_USAGE = 2,         // bad usage, or a file that cannot be read, written or loaded
    EXIT_RECORD_LOST = 3,   // download: the unit was written, but its record was kept nowhere
    EXIT_STATION_FAULT = 4, // download: the station failed during the acoustic test (its audio
                            // input went away); the unit is neither OK nor NG
    EXIT_STOPPED = 130,     // tune: stopped by Ctrl-C or SIGTERM, the speaker given its mode back
};

// One qel-cli command: its name, its synopsis line, its help text, its options besides the ones
// every command takes, whether it talks to the speaker (then --port is part of its help) and
// what runs it (returns a CliExit code).
struct CliCommand {
    const char* name;
    const char* synopsis;
    const char* help;
    std::vector<CliOption> options;
    bool speaker;
    std::function<int(const CliArgs&)> run;
};

// Runs one qel-cli command line and returns its exit code.
int RunCli(int argc, char** argv);
