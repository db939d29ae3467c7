#include "downloadrecord.h"

#include "downloadworker.h"

#include <QFileInfo>

const char* const kWindowSource = "窗口";

void SetUnitSource(UnitContext& context, const QString& filePath) {
    if (filePath.isEmpty()) {
        context.source = QString::fromUtf8(kWindowSource);
        context.sha256.clear();
        return;
    }
    context.source = QFileInfo(filePath).absoluteFilePath();
    context.sha256 = CUnitLog::FileSha256(filePath);
}

UnitRecord MakeUnitRecord(const UnitContext& context, const QString& port,
                          const DownloadOutcome* outcome) {
    UnitRecord r;
    r.timeUtc = QDateTime::currentDateTimeUtc();
    r.station = context.station.isEmpty() ? CUnitLog::DefaultStation() : context.station;
    r.port = port;
    r.operatorName = context.operatorName;
    r.source = context.source;
    r.sha256 = context.sha256;
    r.verified = context.verify;
    if (outcome == nullptr) {
        r.ok = false;
        r.failedAt = "connect";
        r.message = "no speaker answered";
        return r;
    }
    r.ok = outcome->code == LINK_OK;
    QStringList modes;
    for (int m : outcome->modesStored)
        modes << QString::number(m + 1);
    r.modes = modes.join(',');
    r.failedAt = QString::fromStdString(DownloadFailurePlace(*outcome));
    r.message = QString::fromStdString(outcome->message);
    return r;
}
