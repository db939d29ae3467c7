#pragma once

#include <string>
#include <vector>

// Exit codes of every qel-cli command.
enum CliExit {
    EXIT_OK = 0,
    EXIT_SPEAKER = 1, // no speaker, time-out, bad reply
    EXIT_USAGE = 2,   // bad usage, or a file that cannot be read, written or loaded
};

// Runs one qel-cli command line and returns its exit code.
int RunCli(int argc, char** argv);
