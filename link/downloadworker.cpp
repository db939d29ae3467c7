#include "downloadworker.h"

#include "modeframes.h"

#include <cstdio>

int DownloadThreadProc(IDownloadHost* host) {
    host->AppendLog("开始下载...\n", LOG_BLUE);
    int selected = 0;
    bool wanted[MODE_COUNT];
    for (int i = 0; i < MODE_COUNT; ++i) {
        wanted[i] = host->ModeSelected(i);
        selected += wanted[i] ? 1 : 0;
    }
    const double perMode = selected > 0 ? 100.0 / selected : 0.0;
    const double perStep = perMode / double(DOWNLOAD_STEPS);
    int finished = 0;
    int result = LINK_OK;
    for (int i = 0; i < MODE_COUNT && result == LINK_OK; ++i) {
        if (!wanted[i])
            continue;
        char line[64];
        std::snprintf(line, sizeof line, "下载模式 %d.\n", i + 1);
        host->AppendLog(line, LOG_BLACK);
        const CData* mode = host->ModeCopy(i);
        if (mode == nullptr) { // the dialog checks this before starting; never send garbage
            result = LINK_BAD_REPLY;
            break;
        }
        for (int step = 0; step < DOWNLOAD_STEPS; ++step) {
            const int r = host->Device().SendFrameAck(DownloadFrame(*mode, step, i));
            if (r != LINK_OK) {
                result = r;
                break;
            }
            host->SetProgress(int(finished * perMode + step * perStep));
            host->AppendLog(DownloadStepText(step, i), LOG_BLACK);
        }
        if (result == LINK_OK)
            ++finished;
    }
    host->AppendLog("结束下载.\n", LOG_BLUE);
    host->PostResult(result);
    return 0;
}

DownloadResultText DownloadResultLines(int code) {
    switch (code) {
    case LINK_OK:
        return {"下载完成,下载成功.\n", LOG_GREEN, "点击'Download'按钮继续下载.\n"};
    case LINK_BAD_REPLY:
        return {"很遗憾,下载失败,请重试.\n", LOG_RED, "点击'Download'按钮重试.\n"};
    case LINK_TIMEOUT:
        return {"下载超时,下载失败.\n", LOG_RED, "点击'Download'按钮重试.\n"};
    default:
        return {"", LOG_BLACK, ""};
    }
}
