#pragma once

#include "data.h"

#include <QObject>
#include <QString>

#include <string>

class QUndoStack;

// The document the window edits: the parameter file it came from or was saved to (none for a
// new document), whether it has changes no file holds, and the history of its steps. No widgets:
// the window shows what it reports. Reading and writing go through the program's file reader
// and writer; every file opened or saved is noted among the recent files.
class CDocument : public QObject {
    Q_OBJECT
public:
    explicit CDocument(QObject* parent = nullptr);

    QString Path() const { return m_path; }
    bool HasFile() const { return !m_path.isEmpty(); }
    bool IsModified() const { return m_modified; }
    void SetModified(bool modified);
    // The steps that can be undone and redone.
    QUndoStack* History() const { return m_history; }

    // Reads the parameter file at path into out. On success (QEL_LOAD_OK) the document is that
    // file, unchanged, with no history; otherwise nothing about the document changes.
    int Open(const QString& path, CData out[MODE_COUNT]);
    // Takes modes that have no file (a new document, modes read from standard input): no path,
    // no history; modified tells whether they are changes no file holds.
    void Adopt(bool modified);
    // Writes modes to path. On success (empty string) the document is that file, unchanged;
    // otherwise what failed, and nothing about the document changes.
    std::string Save(const QString& path, const CData modes[MODE_COUNT]);

signals:
    void PathChanged(const QString& path);
    void ModifiedChanged(bool modified);

private:
    void SetPath(const QString& path);

    QString m_path;
    bool m_modified = false;
    QUndoStack* m_history;
};
