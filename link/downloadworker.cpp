/*
 * Runs a whole download: sends the selected modes to the speaker frame by frame, reads each one
 * back when asked to, and reports through the host. DownloadThreadProc gets the selection and the
 * parameters from the host, logs and moves the progress as frames are acknowledged, and posts one
 * DownloadOutcome at the end. The first failure stops the remaining modes. Two helpers turn an
 * outcome's place and code into text.
 */
#include "downloadworker.h"

#include "modeframes.h"
#include "readback.h"
#include "text.h"

#include <cstdio>

namespace {

// fmt must hold exactly one %d. Modes count from 0 inside and from 1 on screen, so index 0 prints
// as 1.
std::string WithMode(const char* fmt, int index) {
    char buf[96];
    std::snprintf(buf, sizeof buf, fmt, index + 1);
    return buf;
}

std::string WithMode(const CText& fmt, int index) {
    return WithMode(fmt.Utf8().c_str(), index);
}

const char* FailureName(int code) {
    switch (code) {
    case LINK_TIMEOUT:
        return "time-out";
    case LINK_BAD_REPLY:
        return "bad reply";
    case LINK_NOT_OPEN:
        return "port not open";
    case LINK_BUSY:
        return "port busy";
    default:
        return "link failure";
    }
}

std::string StepName(int step, int modeIndex) {
    std::string s = DownloadStepText(step, modeIndex);
    while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
        s.pop_back();
    return s;
}

// Reads mode i back and compares it with what was sent; logs one line either way.
int CheckStored(IDownloadHost* host, const CData& sent, int i, DownloadOutcome& outcome) {
    CData stored;
    bool undecodable = false;
    const int r = QueryMode(host->Device(), i, &stored, &undecodable);
    if (r == LINK_OK) {
        outcome.differences = CompareStoredMode(sent, stored);
        if (outcome.differences.empty()) {
            host->AppendLog(WithMode(QEL_TEXT("CDownloadWorker", "校验Mode %d 通过.\n"), i),
                            LOG_BLACK);
            return LINK_OK;
        }
        outcome.message = DifferenceText(i, outcome.differences);
    } else {
        outcome.message = WithMode(undecodable ? QEL_TEXT("ReadBack", "解析Mode %d数据出现错误.")
                                               : QEL_TEXT("ReadBack", "读取Mode %d 失败."),
                                   i);
    }
    host->AppendLog(outcome.message + "\n", LOG_RED);
    // A mode that was read but differs has no link error of its own, so it is returned as
    // LINK_BAD_REPLY; with LINK_OK the caller would count it as stored.
    return r == LINK_OK ? int(LINK_BAD_REPLY) : r;
}

} // namespace

int DownloadThreadProc(IDownloadHost* host, const DownloadOptions& options) {
    host->AppendLog(QEL_TEXT("CDownloadWorker", "开始下载...\n").Utf8(), LOG_BLUE);
    int selected = 0;
    bool wanted[MODE_COUNT];
    for (int i = 0; i < MODE_COUNT; ++i) {
        // Asked once, so the progress share per mode and the loop below work from the same
        // selection.
        wanted[i] = host->ModeSelected(i);
        selected += wanted[i] ? 1 : 0;
    }
    // With nothing selected the share is 0, which avoids a division by zero; no frame is sent, but
    // the outcome is still posted.
    const double perMode = selected > 0 ? 100.0 / selected : 0.0;
    const double perStep = perMode / double(DOWNLOAD_STEPS);
    int finished = 0;
    DownloadOutcome outcome;
    outcome.verified = options.verify;
    // An alias, so a code assigned to result is already in the outcome that is posted; a failure
    // code also ends the loop over the modes.
    int& result = outcome.code;
    for (int i = 0; i < MODE_COUNT && result == LINK_OK; ++i) {
        if (!wanted[i])
            continue;
        host->AppendLog(WithMode(QEL_TEXT("CDownloadWorker", "下载模式 %d.\n"), i), LOG_BLACK);
        const CData* mode = host->ModeCopy(i);
        if (mode == nullptr) { // the dialog checks this before starting; never send garbage
            result = LINK_BAD_REPLY;
            outcome.failedMode = i;
            outcome.failedStep = 0;
            outcome.message = WithMode("Mode %d: no parameters to send", i);
            break;
        }
        for (int step = 0; step < DOWNLOAD_STEPS; ++step) {
            const int r = host->Device().SendFrameAck(DownloadFrame(*mode, step, i));
            if (r != LINK_OK) {
                result = r;
                outcome.failedMode = i;
                outcome.failedStep = step;
                outcome.message = WithMode("Mode %d: ", i) + StepName(step, i) +
                                  " not acknowledged (" + FailureName(r) + ")";
                break;
            }
            // step counts from 0, so progress stays below 100 here. With two modes selected the
            // second starts at 1 * 50 + 0 = 50.
            host->SetProgress(int(finished * perMode + step * perStep));
            host->AppendLog(DownloadStepText(step, i), LOG_BLACK);
        }
        if (result == LINK_OK && options.verify) {
            result = CheckStored(host, *mode, i, outcome);
            if (result != LINK_OK) {
                outcome.failedMode = i;
                outcome.failedStep = DOWNLOAD_VERIFY_STEP;
            }
        }
        if (result == LINK_OK) {
            ++finished;
            // Reached only after every step was acknowledged and, with options.verify, the
            // read-back matched.
            outcome.modesStored.push_back(i);
        }
    }
    host->AppendLog(QEL_TEXT("CDownloadWorker", "结束下载.\n").Utf8(), LOG_BLUE);
    host->PostOutcome(outcome);
    // The result travels in the outcome; this value is 0 after a failure too.
    return 0;
}

std::string DownloadFailurePlace(const DownloadOutcome& outcome) {
    if (outcome.failedMode < 0)
        return std::string();
    const std::string mode = WithMode("Mode %d", outcome.failedMode);
    // Tested before the range check, so a failed verify keeps its name whatever the number of its
    // step.
    if (outcome.failedStep == DOWNLOAD_VERIFY_STEP)
        return mode + " verify";
    if (outcome.failedStep < 0 || outcome.failedStep >= DOWNLOAD_STEPS)
        return mode;
    // Failed mode 1 at step 11 reads "Mode 2 High EQ 3".
    return mode + " " + StepName(outcome.failedStep, outcome.failedMode);
}

DownloadResultText DownloadResultLines(int code) {
    switch (code) {
    case LINK_OK:
        return {QEL_TEXT("CDownloadWorker", "下载完成,下载成功.\n").Utf8(), LOG_GREEN,
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮继续下载.\n").Utf8()};
    case LINK_BAD_REPLY:
        return {QEL_TEXT("CDownloadWorker", "很遗憾,下载失败,请重试.\n").Utf8(), LOG_RED,
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮重试.\n").Utf8()};
    case LINK_TIMEOUT:
        return {QEL_TEXT("CDownloadWorker", "下载超时,下载失败.\n").Utf8(), LOG_RED,
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮重试.\n").Utf8()};
    // Other codes, such as LINK_BUSY or LINK_NOT_OPEN, give empty texts, so the caller must be
    // ready to have no line to show.
    default:
        return {"", LOG_BLACK, ""};
    }
}
