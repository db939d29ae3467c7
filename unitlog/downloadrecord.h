#pragma once

#include "linktexts.h"
#include "unitlog.h"

#include <string>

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
    QString modes;        // the modes the download writes, "1,2,5"; empty: those it stored
};

// Notes where the modes come from: the parameter file at filePath (its absolute path and the
// SHA-256 of its bytes as they are now) or, for an empty path, the main window (kWindowSource,
// no fingerprint).
void SetUnitSource(UnitContext& context, const QString& filePath);

// The record of one download that ends now, from the speaker link's outcome. A download whose
// search found no speaker failed at "connect" with "no speaker answered".
UnitRecord MakeUnitRecord(const UnitContext& context, const DownloadOutcome& outcome);

// Where a download failed, e.g. "Mode 1 High EQ 3", "Mode 2 verify" or "connect"; empty for none.
QString DownloadFailurePlace(const DownloadOutcome& outcome);
// The failure in one line without a line break, e.g. "Mode 1: High EQ 3 not acknowledged
// (time-out)", the differences of a failed check ("Mode 2: High gain -1.5 dB sent, -4.5 dB
// stored") or its read failure ("读取Mode 2 失败."); empty on success.
QString DownloadFailureMessage(const DownloadOutcome& outcome);

// The failure as the log shows it, in the language of the run: a failed check names each value
// sent and stored ("Mode 2: High gain 发送 0.0 dB, 存储 -3.0 dB"); anything else as
// DownloadFailureMessage. The record keeps DownloadFailureMessage's text.
QString DownloadFailureLine(const DownloadOutcome& outcome);

// The download dialog's lines for a result: the first names the outcome ("下载完成,下载成功."),
// the second what to do next. Empty texts for codes the dialog does not count.
struct DownloadResultText {
    LogLine outcome;
    QString next;
};
DownloadResultText DownloadResultLines(int code);
