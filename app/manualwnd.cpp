/*
 * Shows the operation manual in a window with a contents tree beside a text browser, and opens the
 * PDF manual for help, with that window as the fallback. The constructor loads the Markdown first
 * and then builds the tree from the headings of the loaded document. Tree items carry block
 * numbers, which lead a click back to the place in the text. The window pointer and the two
 * replaceable hooks are shared state of the file, without locks, so they belong to the GUI thread.
 */
#include "manualwnd.h"

#include "language.h"
#include "manualart.h"
#include "qelapp.h"

#include "text.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QScrollBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QTreeWidget>
#include <QUrl>

#ifdef Q_OS_WIN
#include <shlwapi.h>
#endif

namespace {

const CText kTitle = QEL_TEXT("CManualWnd", "QEL Operation Manual");

// Becomes null by itself when the owner deletes the window, so the next ShowManual creates a new
// one instead of using a dead pointer.
QPointer<CManualWnd> g_manualWnd;
CManualWnd::UrlOpener g_urlOpener;
std::function<bool()> g_pdfHandlerCheck;

// Serves the program's own pictures ("qel-art:NAME") from code; everything else (the manual in
// the resources and any picture file beside it) the ordinary way.
class CManualBrowser : public QTextBrowser {
public:
    using QTextBrowser::QTextBrowser;

    // The picture is drawn at the screen's pixel ratio: a 32-pixel toolbar picture becomes 64
    // pixels at ratio 2. Its own devicePixelRatio stays 1, so it keeps the right size on the page
    // only through the width and height that Load puts into the image format.
    QVariant loadResource(int type, const QUrl& name) override {
        if (type == QTextDocument::ImageResource && IsManualArt(name.toString()))
            return ManualArtImage(name.toString(), devicePixelRatioF());
        return QTextBrowser::loadResource(type, name);
    }
};

// Points to logical pixels at the 96 pixels per inch that widgets are laid out in.
qreal PointsToPixels(qreal points) {
    // 24 points give 24 * 96 / 72 = 32 pixels.
    return points * 96.0 / 72.0;
}

} // namespace

const char* const CManualWnd::kSource = "qrc:/manual/manual.md";
const char* const CManualWnd::kSourceEnglish = "qrc:/manual/manual_en.md";

// Qt::Window makes this a separate window although it has a parent; the parent still deletes it.
CManualWnd::CManualWnd(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle(kTitle);
    auto* splitter = new QSplitter(this);
    m_contents = new QTreeWidget(splitter);
    m_contents->setHeaderHidden(true);
    m_contents->setColumnCount(1);
    m_browser = new CManualBrowser(splitter);
    m_browser->setOpenExternalLinks(true);
    splitter->addWidget(m_contents);
    splitter->addWidget(m_browser);
    // Extra width goes to the text; the contents list keeps its width when the window grows.
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({260, 740});
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(splitter);
    // Settles the minimum size now: a window's size limits should not change while it is shown.
    layout->activate();
    resize(1000, 700);

    // The order matters: FillContents reads the headings and block numbers of the document Load
    // has set.
    Load();
    FillContents();
    // Activation covers the keyboard. Where a single click also activates, both signals arrive,
    // and the second scroll goes to the same place.
    connect(m_contents, &QTreeWidget::itemActivated, this,
            [this](QTreeWidgetItem* item) { ScrollToBlock(item->data(0, Qt::UserRole).toInt()); });
    connect(m_contents, &QTreeWidget::itemClicked, this,
            [this](QTreeWidgetItem* item) { ScrollToBlock(item->data(0, Qt::UserRole).toInt()); });
}

// Runs once, from the constructor, so a window that exists keeps the language it was created in.
// After the text is loaded, the formats of pictures and tables are rewritten in place.
void CManualWnd::Load() {
    m_browser->setSource(
        QUrl(QString::fromLatin1(CLanguage::IsEnglish() ? kSourceEnglish : kSource)),
        QTextDocument::MarkdownResource);
    // The pictures at the size the manual gives them (the PDF uses the same sizes).
    QTextDocument* doc = m_browser->document();
    QTextCursor cursor(doc);
    // Groups the format changes into one edit, so the document is laid out once at the end and not
    // after each picture.
    cursor.beginEditBlock();
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat())
                continue;
            // This is a copy; the document changes only when the format is written back over the
            // fragment below.
            QTextImageFormat image = fragment.charFormat().toImageFormat();
            const qreal points = ManualArtPoints(image.name());
            // Unknown urls give 0 points, so pictures that are not the program's own keep their
            // natural size.
            if (points <= 0)
                continue;
            image.setWidth(PointsToPixels(points));
            image.setHeight(PointsToPixels(points * ManualArtAspect(image.name())));
            image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
            cursor.setPosition(fragment.position());
            cursor.setPosition(fragment.position() + fragment.length(), QTextCursor::KeepAnchor);
            cursor.setCharFormat(image);
        }
    }
    // Tables in single thin rules, as in the PDF, instead of the default double boxes.
    for (QTextFrame* frame : doc->rootFrame()->childFrames()) {
        // Child frames need not be tables; the others are passed over. Tables nested inside a cell
        // are not reached, as only the root frame's direct children are visited.
        auto* table = qobject_cast<QTextTable*>(frame);
        if (table == nullptr)
            continue;
        QTextTableFormat format = table->format();
        // Neighbouring cells share one border, so the 1-pixel rule is not drawn twice.
        format.setBorderCollapse(true);
        format.setBorder(1);
        format.setBorderBrush(QColor(0xb8, 0xc2, 0xcc));
        format.setCellSpacing(0);
        format.setCellPadding(4);
        table->setFormat(format);
    }
    cursor.endEditBlock();
}

// Ordinary text has heading level 0 and is skipped, as are level 1 and levels below 3. A level 3
// heading that comes before any level 2 goes to the top level and takes the following sections
// under it, so no heading is lost.
void CManualWnd::FillContents() {
    QTreeWidgetItem* chapter = nullptr;
    for (QTextBlock b = m_browser->document()->begin(); b.isValid(); b = b.next()) {
        const int level = b.blockFormat().headingLevel();
        if (level < 2 || level > 3)
            continue;
        QTreeWidgetItem* item = nullptr;
        if (level == 2 || chapter == nullptr) {
            item = new QTreeWidgetItem(m_contents);
            chapter = item;
        } else {
            item = new QTreeWidgetItem(chapter);
        }
        item->setText(0, b.text());
        // The number refers to the document as loaded; a document with other blocks would need the
        // tree filled again.
        item->setData(0, Qt::UserRole, b.blockNumber());
    }
}

void CManualWnd::ScrollToBlock(int blockNumber) {
    const QTextBlock block = m_browser->document()->findBlockByNumber(blockNumber);
    if (!block.isValid())
        return;
    QTextCursor cursor(block);
    // Setting the cursor scrolls only as far as needed to make it visible, so it must come before
    // the scroll bar is set, which brings the heading to the top.
    m_browser->setTextCursor(cursor);
    const QRectF rect = m_browser->document()->documentLayout()->blockBoundingRect(block);
    // The scroll bar limits the value, so a heading close to the end of the text stays below the
    // top edge.
    m_browser->verticalScrollBar()->setValue(int(rect.top()));
}

CManualWnd* CManualWnd::ShowManual(QWidget* owner) {
    if (g_manualWnd.isNull())
        g_manualWnd = new CManualWnd(owner);
    CQelApp::BringToFront(g_manualWnd);
    return g_manualWnd;
}

CManualWnd* CManualWnd::Instance() {
    return g_manualWnd;
}

void CManualWnd::SetUrlOpener(UrlOpener opener) {
    g_urlOpener = std::move(opener);
}

QStringList CManualWnd::PdfFolders() {
    const QString programDir = QCoreApplication::applicationDirPath();
    QStringList folders{programDir, QDir::currentPath(),
                        QDir::cleanPath(programDir + "/" + QStringLiteral(QEL_DOC_FROM_BIN)),
                        QStringLiteral(QEL_DOC_DIR)};
    // Keeps the first of equal strings, so the search order stands. The path with the relative
    // part was cleaned above so that it can compare equal to the others.
    folders.removeDuplicates();
    return folders;
}

QString CManualWnd::FindPdf(const QStringList& folders, const QString& name) {
    for (const QString& folder : folders) {
        const QFileInfo file(QDir(folder), name);
        // A folder that happens to have the manual's name does not count.
        if (file.isFile())
            return file.absoluteFilePath();
    }
    return QString();
}

bool CManualWnd::HasPdfHandler() {
#if defined(Q_OS_WIN)
    DWORD size = 0;
    // With no buffer given, the call only reports the length needed: S_FALSE and a size above 0
    // when a program is registered. Without one, size stays 0.
    return AssocQueryStringW(ASSOCF_NONE, ASSOCSTR_EXECUTABLE, L".pdf", L"open", nullptr,
                             &size) == S_FALSE ||
           size > 0;
#elif defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
    // The desktop's own tables: mimeapps.list files (defaults and added associations) and the
    // mimeinfo.cache of every applications folder. A handler counts only when its desktop file
    // is there; xdg-open reports success even when it has nothing to start.
    const QStringList appDirs = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    const auto desktopFileExists = [&appDirs](const QString& id) {
        for (const QString& dir : appDirs)
            if (QFileInfo::exists(dir + "/" + id))
                return true;
        return false;
    };
    QStringList tables;
    for (const QString& dir : appDirs)
        tables << dir + "/mimeinfo.cache" << dir + "/mimeapps.list";
    for (const QString& dir : QStandardPaths::standardLocations(QStandardPaths::ConfigLocation))
        tables << dir + "/mimeapps.list";
    for (const QString& table : tables) {
        QFile f(table);
        // Many of these tables need not exist; a missing one is passed over.
        if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
            continue;
        // Section state within one table: set by a heading line and valid until the next one.
        bool removed = false;
        while (!f.atEnd()) {
            const QString line = QString::fromUtf8(f.readLine()).trimmed();
            if (line.startsWith('['))
                removed = line == QLatin1String("[Removed Associations]");
            if (removed || !line.startsWith(QLatin1String("application/pdf=")))
                continue;
            // 16 is the length of "application/pdf=". From "application/pdf=a.desktop;b.desktop;"
            // come a.desktop and b.desktop, and the first one that exists settles the answer.
            for (const QString& id : line.mid(16).split(';', Qt::SkipEmptyParts))
                if (desktopFileExists(id.trimmed()))
                    return true;
        }
    }
    return false;
#else
    return true;
#endif
}

void CManualWnd::SetPdfHandlerCheck(std::function<bool()> check) {
    g_pdfHandlerCheck = std::move(check);
}

void CManualWnd::OpenHelp(QWidget* owner, const QString& pdfName) {
    const QString pdf = FindPdf(PdfFolders(), pdfName);
    // Opening is only tried where something can show a PDF: the desktop's opener may report
    // success and start nothing.
    const bool handler = g_pdfHandlerCheck ? g_pdfHandlerCheck() : HasPdfHandler();
    if (!pdf.isEmpty() && handler) {
        // fromLocalFile escapes characters such as # and %, which would otherwise be read as parts
        // of a url.
        const QUrl url = QUrl::fromLocalFile(pdf);
        // A false answer falls through to the manual window, just as a missing PDF or handler
        // does.
        if (g_urlOpener ? g_urlOpener(url) : QDesktopServices::openUrl(url))
            return;
    }
    ShowManual(owner);
}
