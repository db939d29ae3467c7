/*
 * Turns the outcome of a speaker download into the record a station keeps and the texts a user
 * sees. SetUnitSource fills in where the modes came from, and MakeUnitRecord joins that context
 * with the outcome, taking the place and message of a failure from the two functions below it.
 * Those look at the search step first, then at a missing mode, then at the check, because only the
 * remaining steps have a name within a mode. Modes count from 0 in the outcome and from 1 in every
 * text.
 */
#include "downloadrecord.h"

#include "modeframes.h"
#include "speakerlink.h"
#include "text.h"

#include <QFileInfo>

const char* const kWindowSource = "窗口";

void SetUnitSource(UnitContext& context, const QString& filePath) {
    if (filePath.isEmpty()) {
        context.source = QString::fromUtf8(kWindowSource);
        // A context may be used for several downloads; without this the fingerprint of an earlier
        // file would stay with the window's modes.
        context.sha256.clear();
        return;
    }
    context.source = QFileInfo(filePath).absoluteFilePath();
    // FileSha256 returns an empty text when the file cannot be read, so a path without a
    // fingerprint is possible.
    context.sha256 = CUnitLog::FileSha256(filePath);
}

UnitRecord MakeUnitRecord(const UnitContext& context, const DownloadOutcome& outcome) {
    UnitRecord r;
    // The time is that of this call, so the record has to be made when the download ends.
    r.timeUtc = QDateTime::currentDateTimeUtc();
    r.station = context.station.isEmpty() ? CUnitLog::DefaultStation() : context.station;
    r.port = QString::fromStdString(outcome.port);
    r.operatorName = context.operatorName;
    r.source = context.source;
    r.sha256 = context.sha256;
    // Says that a check was asked for, not that it took place: a download that failed earlier
    // carries it too.
    r.verified = context.verify;
    r.ok = outcome.code == LINK_OK;
    QStringList modes;
    for (int m : outcome.modesStored)
        modes << QString::number(m + 1);
    // The modes the caller set out to write win over those stored, even after a failure. Without
    // them, stored modes 0, 1 and 4 give "1,2,5".
    r.modes = context.modes.isEmpty() ? modes.join(',') : context.modes;
    r.failedAt = DownloadFailurePlace(outcome);
    r.message = DownloadFailureMessage(outcome);
    return r;
}

namespace {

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
    case LINK_CANCELLED:
        return "cancelled";
    // Also takes codes without words of their own, so a message never has an empty reason.
    default:
        return "link failure";
    }
}

} // namespace

// Goes by failedStep and failedMode alone and never looks at the code, so a successful outcome
// gives an empty place only if both are unset.
QString DownloadFailurePlace(const DownloadOutcome& outcome) {
    if (outcome.failedStep == DOWNLOAD_SEARCH_STEP)
        return QStringLiteral("connect");
    if (outcome.failedMode < 0)
        return QString();
    const QString mode = QString("Mode %1").arg(outcome.failedMode + 1);
    if (outcome.failedStep == DOWNLOAD_VERIFY_STEP)
        return mode + " verify";
    // Keeps a step outside 0 to DOWNLOAD_STEPS - 1 from reaching DownloadStepName; the mode alone
    // is named then.
    if (outcome.failedStep < 0 || outcome.failedStep >= DOWNLOAD_STEPS)
        return mode;
    return mode + " " + DownloadStepName(outcome.failedStep, outcome.failedMode);
}

QString DownloadFailureMessage(const DownloadOutcome& outcome) {
    if (outcome.code == LINK_OK)
        return QString();
    if (outcome.failedStep == DOWNLOAD_SEARCH_STEP)
        return outcome.searchResult == LINK_NO_PORT ? QStringLiteral("no port could be opened")
                                                    : QStringLiteral("no speaker answered");
    if (outcome.failedMode < 0)
        return QString::fromLatin1(FailureName(outcome.code));
    const int mode = outcome.failedMode;
    if (outcome.failedStep == DOWNLOAD_VERIFY_STEP) {
        // Differences already found are reported even if the check was cancelled afterwards.
        if (!outcome.differences.empty())
            return QString::fromStdString(DifferenceText(mode, outcome.differences));
        if (outcome.code == LINK_CANCELLED)
            return QString("Mode %1: check cancelled").arg(mode + 1);
        return ReadFailedText(mode, outcome.undecodable);
    }
    return QString("Mode %1: %2 %3 (%4)")
        .arg(mode + 1)
        .arg(DownloadStepName(outcome.failedStep, mode))
        .arg(outcome.code == LINK_CANCELLED ? "cancelled" : "not acknowledged")
        .arg(QString::fromLatin1(FailureName(outcome.code)));
}

// Only a failed check with differences gets its own wording; the rest falls back to the text the
// record keeps.
QString DownloadFailureLine(const DownloadOutcome& outcome) {
    if (outcome.code == LINK_OK || outcome.failedStep != DOWNLOAD_VERIFY_STEP ||
        outcome.differences.empty())
        return DownloadFailureMessage(outcome);
    static const CText kDifference =
        QEL_TEXT("CDownloadWorker", "%1 发送 %2, 存储 %3");
    QStringList parts;
    // All three values go into one arg call, so a percent sign in a name or value is not taken for
    // a placeholder.
    for (const ParamDifference& d : outcome.differences)
        parts << QString(kDifference)
                     .arg(QString::fromStdString(d.name), QString::fromStdString(d.sent),
                          QString::fromStdString(d.stored));
    return QString("Mode %1: %2").arg(outcome.failedMode + 1).arg(parts.join("; "));
}

DownloadResultText DownloadResultLines(int code) {
    switch (code) {
    case LINK_OK:
        return {{QEL_TEXT("CDownloadWorker", "下载完成,下载成功.\n"), LOG_GREEN},
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮继续下载.\n")};
    case LINK_BAD_REPLY:
        return {{QEL_TEXT("CDownloadWorker", "很遗憾,下载失败,请重试.\n"), LOG_RED},
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮重试.\n")};
    case LINK_TIMEOUT:
        return {{QEL_TEXT("CDownloadWorker", "下载超时,下载失败.\n"), LOG_RED},
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮重试.\n")};
    case LINK_CANCELLED:
        return {{QEL_TEXT("CDownloadWorker", "下载已取消.\n"), LOG_BLUE},
                QEL_TEXT("CDownloadWorker", "点击'Download'按钮重试.\n")};
    // Codes such as LINK_BUSY or LINK_NOT_OPEN end here, and the caller gets empty texts rather
    // than a general failure line.
    default:
        return {{QString(), LOG_BLACK}, QString()};
    }
}
