#pragma once

#include "cliio.h"
#include "downloadrecord.h"

#include <memory>
#include <string>
#include <vector>

class CUnitLog;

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

// The unit log of one qel-cli download.
class CStationLog {
public:
    CStationLog();
    ~CStationLog();
    // Opens the log the options name and notes the parameter file's path and SHA-256; for "-"
    // (standard input) the source is "standard input" and the fingerprint that of bytes.
    // Returns an empty string, or the usage error of a target that cannot be used (nothing is
    // written then). A password found in a URL is dropped with a warning on standard error.
    std::string Open(const StationOptions& options, const std::string& file,
                     const std::string& bytes);
    // Appends the unit's record of a download that ends now (a search that found no speaker
    // included). Returns an empty text, or why the log could not take the record; *lost is set
    // when the record was kept nowhere, not even in the local fallback file.
    QString Record(const DownloadOutcome& outcome, bool* lost);

private:
    std::unique_ptr<CUnitLog> m_log;
    UnitContext m_context;
};

// qel-cli units [--log TARGET] [--since DATE] [--csv]
std::vector<CliOption> UnitsOptionList();
int CmdUnits(const CliArgs& args);
