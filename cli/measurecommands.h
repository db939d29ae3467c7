#pragma once

#include <functional>
#include <string>
#include <vector>

// One qel-cli command: its name, its synopsis line, its help text and what runs it (the
// arguments after the name; returns a CliExit code).
struct CliCommand {
    const char* name;
    const char* synopsis;
    const char* help;
    std::function<int(const std::vector<std::string>&)> run;
};

// The commands that work with measurements: predict, curve, fit, eq-export, eq-import.
const std::vector<CliCommand>& MeasureCommands();
