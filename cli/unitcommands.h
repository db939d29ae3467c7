#pragma once

#include "cliio.h"
#include "downloadrecord.h"

#include <memory>
#include <string>
#include <vector>

// The production station's options of "qel-cli download".
struct StationOptions {
    bool verify = false;      // --verify: read every stored mode back and compare
    std::string log;          // --log PATH.sqlite | postgresql://user@host[:port]/dbname
    std::string station;      // --station NAME (default: the host name)
    std::string operatorName; // --operator NAME
};

// The options --verify, --log, --station and --operator.
std::vector<CliOption> StationOptionList();
// Reads the station's options from args. Returns an empty string, or the usage error.
std::string TakeStationOptions(const CliArgs& args, StationOptions& options);

// qel and qel-cli share one data folder, so both write the same default log.
void UseProgramDataFolder();

// qel-cli units [--log TARGET] [--since DATE] [--csv]
std::vector<CliOption> UnitsOptionList();
int CmdUnits(const CliArgs& args);

// qel-cli limits (FILE... | --log TARGET [--since DATE]) (--tolerance DB | --sigma K)
//                [--normalize HZ] -o FILE
std::vector<CliOption> LimitsOptionList();
int CmdLimits(const CliArgs& args);
