#pragma once

#include "unitlog.h"

struct DownloadOutcome;

// The source of a download whose modes come from the main window.
extern const char* const kWindowSource; // "窗口"

// What a station notes about every download besides its outcome; the same for qel's download
// dialog and qel-cli, so both write the same records.
struct UnitContext {
    QString station;      // empty: CUnitLog::DefaultStation()
    QString operatorName; // may be empty
    QString source;       // kWindowSource or the parameter file's absolute path
    QString sha256;       // of the parameter file; empty for kWindowSource
    bool verify = false;  // the download reads every stored mode back
};

// Notes where the modes come from: the parameter file at filePath (its absolute path and the
// SHA-256 of its bytes as they are now) or, for an empty path, the main window (kWindowSource,
// no fingerprint).
void SetUnitSource(UnitContext& context, const QString& filePath);

// The record of one download that ends now. port: where the speaker answered, empty when none
// did. outcome: what the download worker reported; null when no speaker answered, the unit then
// failed at "connect" with "no speaker answered".
UnitRecord MakeUnitRecord(const UnitContext& context, const QString& port,
                          const DownloadOutcome* outcome);
