#pragma once

#include "downloadmanage.h"
#include "modeframes.h"
#include "verify.h"

#include <string>
#include <vector>

struct DownloadOptions {
    // After the store step of each mode, read the mode back and compare it with what was sent
    // (CompareStoredMode). A difference or an undecodable dump fails the unit (LINK_BAD_REPLY),
    // a read without reply fails it like a silent speaker (LINK_TIMEOUT).
    bool verify = false;
};

// DownloadOutcome::failedStep of a failed read-back check.
constexpr int DOWNLOAD_VERIFY_STEP = DOWNLOAD_STEPS;

// What one download achieved, and where it stopped.
struct DownloadOutcome {
    int code = LINK_OK;           // the LinkResult posted with PostResult
    bool verified = false;        // the download ran with DownloadOptions::verify
    std::vector<int> modesStored; // modes 0..4 whose store was acknowledged (and, when verified,
                                  // whose read-back matched), in download order
    int failedMode = -1;          // mode 0..4 being written or checked at the failure; -1: none
    int failedStep = -1;          // 0..27: the step not acknowledged; DOWNLOAD_VERIFY_STEP: the
                                  // check; -1: none
    std::string message;          // the failure in one line without a line break; empty on success
    std::vector<ParamDifference> differences; // a failed check: the parameters stored otherwise
};

// Where a download failed, e.g. "Mode 1 High EQ 3" or "Mode 2 verify"; empty for none.
std::string DownloadFailurePlace(const DownloadOutcome& outcome);

// What the download worker reads from and writes to the window that runs it (the download
// dialog, or qel-cli). The worker calls these on its own thread.
class IDownloadHost {
public:
    virtual ~IDownloadHost() = default;
    virtual CDownloadManage& Device() = 0;
    // The copy of mode i (0..4) to download, or null when there is none.
    virtual const CData* ModeCopy(int i) = 0;
    virtual bool ModeSelected(int i) = 0;
    virtual void AppendLog(const std::string& text, uint32_t color) = 0;
    // Progress bar position 0..100.
    virtual void SetProgress(int position) = 0;
    // The worker's result (a LinkResult code); the host handles it on its own thread.
    virtual void PostResult(int code) = 0;
    // The whole outcome, posted once at the end instead of PostResult; by default it posts the
    // code alone. Called on the worker's thread.
    virtual void PostOutcome(const DownloadOutcome& outcome) { PostResult(outcome.code); }
};

// The production download: for every selected mode, its 28 frames with acknowledgement, each
// acknowledged step logged and counted on the progress bar; the first failure ends it. With
// options.verify each stored mode is read back and checked: one line per checked mode, black
// "校验Mode %d 通过." or, in red, the differences ("Mode 2: High gain -1.5 dB sent, -4.5 dB
// stored") or the read failure ("读取Mode %d 失败."). Logs "开始下载..." first and "结束下载."
// last, then posts the outcome. Returns 0.
int DownloadThreadProc(IDownloadHost* host, const DownloadOptions& options = DownloadOptions());

// The download dialog's lines for a result: the first names the outcome ("下载完成,下载成功."),
// the second what to do next. Empty texts for codes the dialog does not count.
struct DownloadResultText {
    std::string outcome;
    uint32_t color;
    std::string next;
};
DownloadResultText DownloadResultLines(int code);
