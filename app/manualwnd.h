#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QTextBrowser;
class QTreeWidget;
class QUrl;

// The operation manual inside the program: docs/manual.md, compiled in as a Qt resource, shown
// with the program's pictures beside a contents list of its chapters and sections. Help uses it
// where the PDF manual cannot be opened; F1 always shows it.
//
// There is at most one manual window. It is a separate, non-modal window owned by the window
// that first asked for it and goes away with that window; closing it only hides it. GUI thread
// only.
class CManualWnd : public QWidget {
    Q_OBJECT
public:
    // Where the Markdown lives among the resources; pictures it names by relative path are
    // looked up beside it.
    static const char* const kSource;
    // The same for the English manual, shown while English is the program's language.
    static const char* const kSourceEnglish;

    // Shows the manual window, creating it as a window of owner on first use, and raises and
    // activates it.
    static CManualWnd* ShowManual(QWidget* owner);
    // The manual window, or null while there is none.
    static CManualWnd* Instance();

    // Help: opens the PDF manual pdfName with the desktop's viewer. Where no copy is found in
    // PdfFolders(), or the desktop cannot open it, shows the manual window instead.
    static void OpenHelp(QWidget* owner, const QString& pdfName);

    // Opens a url for OpenHelp; true when the desktop took it. QDesktopServices::openUrl unless
    // replaced (tests); an empty function restores it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    static void SetUrlOpener(UrlOpener opener);
    // Whether the desktop has a program that opens PDF files (Linux: a desktop file listed for
    // application/pdf in the desktop's tables). OpenHelp shows the manual window without trying
    // the PDF where there is none.
    static bool HasPdfHandler();
    // Replaces HasPdfHandler for OpenHelp (tests); empty: HasPdfHandler.
    static void SetPdfHandlerCheck(std::function<bool()> check);

    // The folders searched for the PDF manual, in order: beside the program, the current
    // folder, then the installed documentation folder (found from the program's own folder, so
    // an installation moved elsewhere still finds it, then as configured at build time).
    static QStringList PdfFolders();
    // The absolute path of name in the first of folders holding it; empty when none does.
    static QString FindPdf(const QStringList& folders, const QString& name);

    QTextBrowser* Browser() const { return m_browser; }
    // Chapters ("##") at the top level, their sections ("###") below them.
    QTreeWidget* Contents() const { return m_contents; }

private:
    explicit CManualWnd(QWidget* owner);
    void Load();
    void FillContents();
    void ScrollToBlock(int blockNumber);

    QTextBrowser* m_browser = nullptr;
    QTreeWidget* m_contents = nullptr;
};
