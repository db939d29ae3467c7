#pragma once

#include "downloadmanage.h"

#include <string>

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
};

// The production download: for every selected mode, its 28 frames with acknowledgement, each
// acknowledged step logged and counted on the progress bar; the first failure ends it. Logs
// "开始下载..." first and "结束下载." last, then posts the result. Returns 0.
int DownloadThreadProc(IDownloadHost* host);

// The download dialog's lines for a result: the first names the outcome ("下载完成,下载成功."),
// the second what to do next. Empty texts for codes the dialog does not count.
struct DownloadResultText {
    std::string outcome;
    uint32_t color;
    std::string next;
};
DownloadResultText DownloadResultLines(int code);
