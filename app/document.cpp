/*
 * Keeps a document's path, modified flag and undo history in step with its parameter file: reading
 * or writing comes first, and the state changes only once that has succeeded.
 */
#include "document.h"

#include "qelfile.h"
#include "recentfiles.h"

#include <QUndoStack>

CDocument::CDocument(QObject* parent) : QObject(parent), m_history(new QUndoStack(this)) {}

void CDocument::SetModified(bool modified) {
    if (modified == m_modified)
        return;
    m_modified = modified;
    emit ModifiedChanged(modified);
}

void CDocument::SetPath(const QString& path) {
    m_path = path;
    emit PathChanged(path);
}

int CDocument::Open(const QString& path, CData out[MODE_COUNT]) {
    // Read into a local array first, so a failed load leaves the caller's out as it was.
    CData loaded[MODE_COUNT];
    const int r = LoadModesFile(path.toStdString(), loaded);
    if (r != QEL_LOAD_OK)
        return r;
    for (int i = 0; i < MODE_COUNT; ++i)
        out[i] = loaded[i];
    SetPath(path);
    NoteRecentFile(path);
    m_history->clear();
    SetModified(false);
    return r;
}

void CDocument::Adopt(bool modified) {
    SetPath(QString());
    m_history->clear();
    SetModified(modified);
}

std::string CDocument::Save(const QString& path, const CData modes[MODE_COUNT]) {
    const std::string error = SaveModesFile(path.toStdString(), modes);
    if (!error.empty())
        return error;
    // Unlike Open and Adopt, saving keeps the history, so earlier steps can still be undone.
    SetPath(path);
    NoteRecentFile(path);
    SetModified(false);
    return error;
}
