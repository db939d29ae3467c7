#pragma once

#include "text.h"

#include <QString>

#include <cstdint>

// The texts of the speaker link's reports as the download dialog, the window and qel-cli show
// them. The link reports codes and values; these turn them into lines.

// A colour as the log shows it: red in the low byte.
constexpr uint32_t Rgb(int r, int g, int b) {
    return uint32_t(r & 0xFF) | (uint32_t(g & 0xFF) << 8) | (uint32_t(b & 0xFF) << 16);
}
constexpr uint32_t LOG_BLACK = Rgb(0, 0, 0);
constexpr uint32_t LOG_BLUE = Rgb(0, 0, 255);
constexpr uint32_t LOG_GREEN = Rgb(0, 255, 0);
constexpr uint32_t LOG_RED = Rgb(255, 0, 0);

// One line of a log, with its colour; the text usually ends with "\n".
struct LogLine {
    QString text;
    uint32_t color = LOG_BLACK;
};

// What a search for the speaker reports, one port at a time, then once at its end.
enum SearchStep {
    SEARCH_TRYING = 0,        // about to open the port
    SEARCH_OPENED = 1,        // opened, probing
    SEARCH_OPEN_FAILED = 2,   // could not be opened
    SEARCH_FOUND = 3,         // the speaker answered: connected
    SEARCH_NO_ANSWER = 4,     // opened, but the probe was not acknowledged; closed again
    SEARCH_NONE_ANSWERED = 5, // end: the last probe timed out
    SEARCH_NO_PORT = 6,       // end: no port listed, or none could be opened
};

// The text with its first "%d" or "%s" replaced by value. Plain replacement, never a printf
// format: a translation with a stray '%' shows as written.
QString FillIn(const CText& text, const QString& value);
QString FillIn(const CText& text, int number);

// The discovery log line of a search step ("尝试打开串口:%s.\n" and so on).
LogLine SearchLine(int step, const QString& port);

// Download log lines: "开始下载...\n", "下载模式 %d.\n" (modeIndex + 1), the line of an
// acknowledged step ("High EQ 3\n", "保存Mode 2 完成.\n"), "校验Mode %d 通过.\n", "结束下载.\n".
LogLine DownloadStartLine();
LogLine DownloadModeLine(int modeIndex);
QString DownloadStepText(int step, int modeIndex);
LogLine VerifiedLine(int modeIndex);
LogLine DownloadEndLine();
// The step's name without the line break, e.g. "High EQ 3", "保存Mode 2 完成."; empty outside
// 0..27.
QString DownloadStepName(int step, int modeIndex);

// Read-back texts for mode modeIndex (0..4): "读取Mode %d 失败.", "解析Mode %d数据出现错误.",
// "读取Mode %d OK."; and the closing texts of Upload > All: "读取OK.", "读取失败.".
QString ReadFailedText(int modeIndex, bool undecodable);
QString ReadOkText(int modeIndex);
QString ReadAllText(bool allRead);
