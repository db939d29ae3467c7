#pragma once

#include <QString>
#include <QStringList>

// The parameter files used last, newest first, kept between runs in the program's settings.
// No widgets: the File menu shows what RecentFiles returns.
constexpr int kMaxRecentFiles = 8;

// The files noted so far, newest first, at most kMaxRecentFiles.
QStringList RecentFiles();
// Notes path (made absolute) as the newest; an earlier mention of it moves up.
void NoteRecentFile(const QString& path);
// Drops path from the list (a file that can no longer be opened).
void ForgetRecentFile(const QString& path);
