/*
 * Turns the link's step codes, mode indexes and port names into the lines the user reads. Each
 * translatable text is a CText constant, looked up when a function needs it, so a change of
 * language shows in the next line built. Texts with a conversion go through FillIn; mode indexes
 * count from 0 and are shown from 1.
 */
#include "linktexts.h"

namespace {

const CText kTrying = QEL_TEXT("CDownloadManage", "尝试打开串口:%s.\n");
const CText kOpened = QEL_TEXT("CDownloadManage", "打开串口:%s成功,尝试连接.\n");
const CText kFound = QEL_TEXT("CDownloadManage", "串口:%s连接成功.\n");
const CText kNoAnswer = QEL_TEXT("CDownloadManage", "串口:%s连接失败.\n");
const CText kOpenFailed = QEL_TEXT("CDownloadManage", "打开串口:%s失败.\n");
const CText kNoneAnswered = QEL_TEXT("CDownloadManage", "所有串口均不能正常连接,请检查.\n");
const CText kNoPort = QEL_TEXT("CDownloadManage", "没有发现可用的串口,请检查.\n");

const CText kStart = QEL_TEXT("CDownloadWorker", "开始下载...\n");
const CText kMode = QEL_TEXT("CDownloadWorker", "下载模式 %d.\n");
const CText kStored = QEL_TEXT("CDownloadWorker", "保存Mode %d 完成.\n");
const CText kVerified = QEL_TEXT("CDownloadWorker", "校验Mode %d 通过.\n");
const CText kEnd = QEL_TEXT("CDownloadWorker", "结束下载.\n");

const CText kReadFailed = QEL_TEXT("ReadBack", "读取Mode %d 失败.");
const CText kUndecodable = QEL_TEXT("ReadBack", "解析Mode %d数据出现错误.");
const CText kReadOk = QEL_TEXT("ReadBack", "读取Mode %d OK.");
const CText kAllRead = QEL_TEXT("ReadBack", "读取OK.");
const CText kNotAllRead = QEL_TEXT("ReadBack", "读取失败.");

} // namespace

QString FillIn(const CText& text, const QString& value) {
    QString s = text.Text();
    const int d = s.indexOf(QLatin1String("%d"));
    const int str = s.indexOf(QLatin1String("%s"));
    // indexOf gives -1 for an absent conversion, so a plain minimum would pick the missing one;
    // with both present the earlier is taken. For "下载模式 %d.\n" str is -1 and at becomes d, which
    // is 5.
    const int at = d < 0 ? str : (str < 0 ? d : std::min(d, str));
    // Both conversions are two characters long. A text with neither comes back unchanged, and the
    // inserted value is not searched again, so a '%' in it stays.
    if (at >= 0)
        s.replace(at, 2, value);
    return s;
}

QString FillIn(const CText& text, int number) {
    return FillIn(text, QString::number(number));
}

LogLine SearchLine(int step, const QString& port) {
    switch (step) {
    case SEARCH_TRYING:
        return {FillIn(kTrying, port), LOG_BLACK};
    case SEARCH_OPENED:
        return {FillIn(kOpened, port), LOG_BLACK};
    case SEARCH_OPEN_FAILED:
        return {FillIn(kOpenFailed, port), LOG_BLACK};
    case SEARCH_FOUND:
        return {FillIn(kFound, port), LOG_GREEN};
    case SEARCH_NO_ANSWER:
        return {FillIn(kNoAnswer, port), LOG_BLACK};
    case SEARCH_NONE_ANSWERED:
        return {kNoneAnswered.Text(), LOG_RED};
    case SEARCH_NO_PORT:
        return {kNoPort.Text(), LOG_BLUE};
    // An unknown step gives an empty text, not an error.
    default:
        return {QString(), LOG_BLACK};
    }
}

LogLine DownloadStartLine() {
    return {kStart.Text(), LOG_BLUE};
}

LogLine DownloadModeLine(int modeIndex) {
    return {FillIn(kMode, modeIndex + 1), LOG_BLACK};
}

QString DownloadStepText(int step, int modeIndex) {
    // Steps 4 to 18 are three channels of five bands: the quotient picks the channel, the
    // remainder the band. Step 11 gives 7 / 5 = 1 and 7 % 5 + 1 = 3, so "High EQ 3"; step 18 gives
    // "Low EQ 5".
    if (step >= 4 && step < 19) {
        static const char* const kChannels[3] = {"Main", "High", "Low"};
        return QString("%1 EQ %2\n").arg(kChannels[(step - 4) / 5]).arg((step - 4) % 5 + 1);
    }
    switch (step) {
    case 0:
        return "Volume\n";
    case 1:
        return "Delay\n";
    case 2:
        return "High Inverse\n";
    case 3:
        return "Low Inverse\n";
    case 19:
        return "High Crossover 1\n";
    case 20:
        return "High Crossover 2\n";
    case 21:
        return "Low Crossover 1\n";
    case 22:
        return "Low Crossover 2\n";
    case 23:
        return "High gain \n";
    case 24:
        return "Low gain \n";
    case 25:
        return "High limiter \n";
    case 26:
        return "Low limiter \n";
    // The only step whose text depends on modeIndex.
    case 27:
        return FillIn(kStored, modeIndex + 1);
    default:
        return QString();
    }
}

QString DownloadStepName(int step, int modeIndex) {
    QString s = DownloadStepText(step, modeIndex);
    // Some texts have a space before the line break, so stripping goes on until neither is left:
    // "High gain \n" becomes "High gain".
    while (!s.isEmpty() && (s.endsWith('\n') || s.endsWith(' ')))
        s.chop(1);
    return s;
}

LogLine VerifiedLine(int modeIndex) {
    return {FillIn(kVerified, modeIndex + 1), LOG_BLACK};
}

LogLine DownloadEndLine() {
    return {kEnd.Text(), LOG_BLUE};
}

QString ReadFailedText(int modeIndex, bool undecodable) {
    return FillIn(undecodable ? kUndecodable : kReadFailed, modeIndex + 1);
}

QString ReadOkText(int modeIndex) {
    return FillIn(kReadOk, modeIndex + 1);
}

QString ReadAllText(bool allRead) {
    return allRead ? kAllRead.Text() : kNotAllRead.Text();
}
