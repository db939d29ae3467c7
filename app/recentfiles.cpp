/*
 * Keeps a list of absolute paths in the program's settings, read anew for each call and written
 * back whole after a change, with no copy held in memory.
 */
#include "recentfiles.h"

#include "stationdlg.h"

#include <QFileInfo>
#include <QSettings>

namespace {

const char* const kRecentKey = "file/recent";

void Store(const QStringList& files) {
    ProgramSettings()->setValue(kRecentKey, files.mid(0, kMaxRecentFiles));
}

} // namespace

QStringList RecentFiles() {
    QStringList files = ProgramSettings()->value(kRecentKey).toStringList();
    files.removeAll(QString());
    return files.mid(0, kMaxRecentFiles);
}

void NoteRecentFile(const QString& path) {
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = RecentFiles();
    // Removed before the prepend so that the path appears once; with 8 others held, Store cuts the
    // 9 back to 8.
    files.removeAll(absolute);
    files.prepend(absolute);
    Store(files);
}

void ForgetRecentFile(const QString& path) {
    QStringList files = RecentFiles();
    files.removeAll(QFileInfo(path).absoluteFilePath());
    Store(files);
}
