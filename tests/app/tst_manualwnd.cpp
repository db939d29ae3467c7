// The operation manual inside the program, and how Help and F1 reach it.

#include "noport.h"
#include "speakerlink.h"
#include "apptesthelpers.h"
#include "manualwnd.h"
#include "qeldlg.h"

#include <QFile>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

namespace {

// Checks the manual window and the Help and F1 routes to it through a main window that has a
// virtual speaker to talk to. Every test gets a new speaker from init() and, where it needs one,
// opens the main window with Window(). The static hooks of CManualWnd, the port list and the
// current folder are shared by the whole process, so cleanup() puts them back after each test. The
// expected content comes from the files named by QEL_MANUAL_SOURCE and QEL_MANUAL_PDF, not from
// texts fixed here. The Help tests replace the URL opener by one that records into m_opened, so no
// real viewer starts.
const QString kPdfName = QStringLiteral("操作手册Ver1.0.pdf");

struct Heading {
    int level;
    QString text;
};

// The headings of the Markdown file, read line by line (not inside fenced code), with the
// inline marks for code and emphasis taken off.
QList<Heading> MarkdownHeadings(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(path));
    // The lazy second group leaves trailing blanks and closing hashes to the rest of the pattern:
    // "## Setup ##" gives level 2 and "Setup". A carriage return at the line's end is dropped the
    // same way, since \s matches it.
    const QRegularExpression heading(QStringLiteral("^(#{1,6})\\s+(.*?)\\s*#*\\s*$"));
    QList<Heading> headings;
    bool inCode = false;
    for (const QString& line : QString::fromUtf8(file.readAll()).split('\n')) {
        // The same mark opens and closes a fence, so each one flips the state. Without it a "#
        // comment" in a code sample would count as a heading.
        if (line.startsWith(QLatin1String("```"))) {
            inCode = !inCode;
            continue;
        }
        const QRegularExpressionMatch m = heading.match(line);
        if (inCode || !m.hasMatch())
            continue;
        QString text = m.captured(2);
        // Every backquote and star goes, wherever it stands: "**Help** `F1`" becomes "Help F1",
        // the text a rendered heading shows.
        text.remove('`').remove('*');
        headings.append({int(m.captured(1).size()), text});
    }
    return headings;
}

QList<Heading> DocumentHeadings(const QTextDocument& doc) {
    QList<Heading> headings;
    // Qt gives ordinary paragraphs heading level 0, so only true headings pass. The text has no
    // inline marks left, which is why MarkdownHeadings() strips them on its side.
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        if (b.blockFormat().headingLevel() > 0)
            headings.append({b.blockFormat().headingLevel(), b.text()});
    return headings;
}

// Level and text are joined, as in "2 Setup", so that one QCOMPARE of string lists checks both,
// and their order, and can print the entry that differs.
QStringList Texts(const QList<Heading>& headings) {
    QStringList texts;
    for (const Heading& h : headings)
        texts << QString("%1 %2").arg(h.level).arg(h.text);
    return texts;
}

} // namespace

class TestManualWnd : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void showsTheManualsHeadings();
    void contentsListsChaptersAndSections();
    void everyPictureLoads();
    void oneWindowRaisedAgain();
    void f1ShowsTheManual();
    void helpOpensThePdfWhereTheDesktopCan();
    void helpShowsTheWindowWhenNothingOpensThePdf();
    void helpWithoutPdfHandlerShowsTheWindow_data();
    void helpWithoutPdfHandlerShowsTheWindow();
    void pdfBesideTheProgramComesFirst();
    void pdfSearchGoesThroughTheFolders();

private:
    // Builds a new main window on each call and destroys the previous one, so a test that needs it
    // twice must keep the reference.
    CQelDlg& Window();

    std::unique_ptr<CVirtualSpeaker> m_speaker;
    // Declared after the speaker, so it is also destroyed before it if cleanup() did not get that
    // far.
    std::unique_ptr<CQelDlg> m_window;
    QString m_savedFolder;
    // URLs passed to the recording openers; init() empties it, so counts belong to one test.
    QList<QUrl> m_opened;
};

void TestManualWnd::initTestCase() {
    // When a check fails here Qt Test runs none of the tests, so they may rely on both files being
    // there.
    QVERIFY(QFile::exists(qEnvironmentVariable("QEL_MANUAL_SOURCE")));
    QVERIFY(QFile::exists(qEnvironmentVariable("QEL_MANUAL_PDF")));
    m_savedFolder = QDir::currentPath();
}

void TestManualWnd::init() {
    m_speaker = StartSpeaker();
    // The speaker has to be started first, because its device path is what goes into the list.
    CSpeakerLink::SetPortList({m_speaker->DevicePath()});
    m_opened.clear();
}

void TestManualWnd::cleanup() {
    // Runs after failed tests too. Some openers capture this object and its m_opened, so they must
    // not stay installed beyond their test.
    CManualWnd::SetUrlOpener({});
    CManualWnd::SetPdfHandlerCheck({});
    // The window goes before the speaker, so its link never outlives the device it talks to.
    m_window.reset();
    QVERIFY(CManualWnd::Instance() == nullptr); // it went with its window
    m_speaker.reset();
    ListNoPort();
    QDir::setCurrent(m_savedFolder);
}

CQelDlg& TestManualWnd::Window() {
    m_window = std::make_unique<CQelDlg>();
    // Messages are dropped here, so none of them can hold up a test.
    m_window->SetMessageSink([](const QString&, const QString&) {});
    m_window->show();
    return *m_window;
}

void TestManualWnd::showsTheManualsHeadings() {
    CManualWnd* manual = CManualWnd::ShowManual(&Window());
    const QList<Heading> expected = MarkdownHeadings(qEnvironmentVariable("QEL_MANUAL_SOURCE"));
    // Guards the comparison below: a reader that found nothing would agree with an empty document.
    QVERIFY(expected.size() > 20);
    QCOMPARE(Texts(DocumentHeadings(*manual->Browser()->document())), Texts(expected));
    QVERIFY(manual->Browser()->toPlainText().contains("生产下载"));
    SaveScreenshot(manual, "manualwnd");
}

void TestManualWnd::contentsListsChaptersAndSections() {
    CManualWnd* manual = CManualWnd::ShowManual(&Window());
    QStringList chapters;
    QStringList sections;
    for (const Heading& h : MarkdownHeadings(qEnvironmentVariable("QEL_MANUAL_SOURCE"))) {
        // Level 2 headings are the chapters and level 3 the sections; the title and deeper levels
        // are not expected in the contents.
        if (h.level == 2)
            chapters << h.text;
        if (h.level == 3)
            sections << h.text;
    }
    QTreeWidget* contents = manual->Contents();
    QStringList shownChapters;
    QStringList shownSections;
    for (int i = 0; i < contents->topLevelItemCount(); ++i) {
        QTreeWidgetItem* chapter = contents->topLevelItem(i);
        shownChapters << chapter->text(0);
        for (int j = 0; j < chapter->childCount(); ++j)
            shownSections << chapter->child(j)->text(0);
    }
    QCOMPARE(shownChapters, chapters);
    QCOMPARE(shownSections, sections);

    // Choosing an entry brings its heading into view.
    QTreeWidgetItem* last = contents->topLevelItem(contents->topLevelItemCount() - 1);
    QTextBrowser* browser = manual->Browser();
    // The cursor must start elsewhere, or the check after the click would pass without any jump.
    QCOMPARE(browser->textCursor().block().text() == last->text(0), false);
    // Emitting the signal stands in for a mouse click and needs no item position on the screen.
    emit contents->itemClicked(last, 0);
    QCOMPARE(browser->textCursor().block().text(), last->text(0));
    QVERIFY(browser->verticalScrollBar()->value() > 0);
}

void TestManualWnd::everyPictureLoads() {
    CManualWnd* manual = CManualWnd::ShowManual(&Window());
    QFile source(qEnvironmentVariable("QEL_MANUAL_SOURCE"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Counts the raw Markdown picture marks, so the source must not use "![" for anything else,
    // not even in a code sample.
    const int referenced = int(source.readAll().count("!["));
    QVERIFY(referenced > 0);

    QTextDocument* doc = manual->Browser()->document();
    QStringList missing;
    int pictures = 0;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            // A picture sits inside a paragraph as a fragment with an image format, so each
            // block's fragments are walked, not just the blocks.
            const QTextCharFormat f = it.fragment().charFormat();
            if (!f.isImageFormat())
                continue;
            ++pictures;
            const QString name = f.toImageFormat().name();
            const QVariant data = doc->resource(QTextDocument::ImageResource, QUrl(name));
            const QImage image = data.value<QImage>();
            // A picture that loads but is under 16 pixels wide also counts as missing. Names are
            // collected so that a failure lists them all.
            if (image.isNull() || image.width() < 16)
                missing << name;
        }
    QCOMPARE(pictures, referenced);
    QVERIFY2(missing.isEmpty(), qPrintable(missing.join(", ")));

    // The search is recursive because the entry may be a section below a chapter. Clicking it
    // scrolls there before the screenshot.
    const QList<QTreeWidgetItem*> toolbar =
        manual->Contents()->findItems("工具栏", Qt::MatchExactly | Qt::MatchRecursive);
    QCOMPARE(toolbar.size(), 1);
    emit manual->Contents()->itemClicked(toolbar.first(), 0);
    SaveScreenshot(manual, "manualwnd-pictures");
}

void TestManualWnd::oneWindowRaisedAgain() {
    CQelDlg& w = Window();
    CManualWnd* first = CManualWnd::ShowManual(&w);
    QVERIFY(first->isVisible());
    QVERIFY(first->isWindow());
    QCOMPARE(CManualWnd::ShowManual(&w), first);
    first->close();
    QVERIFY(!first->isVisible());
    // Closing only hides the window: the same object must come back, so the pointer held here
    // stays valid.
    QCOMPARE(CManualWnd::ShowManual(&w), first);
    QVERIFY(first->isVisible());
    QCOMPARE(w.findChildren<CManualWnd*>().size(), 1);
}

void TestManualWnd::f1ShowsTheManual() {
    CQelDlg& w = Window();
    w.activateWindow();
    // Qt matches window shortcuts only in the active window, so the key waits for activation.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    QVERIFY(CManualWnd::Instance() == nullptr);
    QTest::keyClick(&w, Qt::Key_F1);
    QVERIFY(CManualWnd::Instance() != nullptr);
    QVERIFY(CManualWnd::Instance()->isVisible());
    QCOMPARE(CManualWnd::Instance()->parentWidget(), &w);
}

void TestManualWnd::helpOpensThePdfWhereTheDesktopCan() {
    const QString pdf = qEnvironmentVariable("QEL_MANUAL_PDF");
    // The current folder is among those searched for the PDF, so Help finds it here.
    QDir::setCurrent(QFileInfo(pdf).absolutePath());
    // A fixed answer makes the test independent of the programs installed on the desktop.
    CManualWnd::SetPdfHandlerCheck([] { return true; });
    CManualWnd::SetUrlOpener([this](const QUrl& url) {
        m_opened << url;
        return true;
    });
    Window().OnCommand(CQelDlg::ID_HELP);
    QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(QFileInfo(pdf).absoluteFilePath())});
    QVERIFY(CManualWnd::Instance() == nullptr);
}

void TestManualWnd::helpShowsTheWindowWhenNothingOpensThePdf() {
    const QString pdf = qEnvironmentVariable("QEL_MANUAL_PDF");
    QDir::setCurrent(QFileInfo(pdf).absolutePath());
    CManualWnd::SetPdfHandlerCheck([] { return true; });
    CManualWnd::SetUrlOpener([this](const QUrl& url) {
        m_opened << url;
        return false;
    });
    Window().OnCommand(CQelDlg::ID_HELP);
    // The opener is tried once; its false is what leads to the manual window.
    QCOMPARE(m_opened.size(), 1);
    QVERIFY(CManualWnd::Instance() != nullptr);
    QVERIFY(CManualWnd::Instance()->isVisible());
}

// The desktop's opener may report success and start nothing: without a program for PDF files
// in the desktop's tables, Help shows the manual window and does not try.
void TestManualWnd::helpWithoutPdfHandlerShowsTheWindow_data() {
    QTest::addColumn<QString>("mimeinfo"); // the applications folder's mimeinfo.cache
    QTest::addColumn<bool>("viewerInstalled"); // viewer.desktop exists
    QTest::addColumn<bool>("handler");
    // An empty text means that no mimeinfo.cache is written at all.
    QTest::newRow("no tables") << QString() << false << false;
    QTest::newRow("other types only") << "[MIME Cache]\ntext/plain=viewer.desktop;\n" << true
                                      << false;
    QTest::newRow("listed, desktop file missing")
        << "[MIME Cache]\napplication/pdf=viewer.desktop;\n" << false << false;
    // The first program listed has no desktop file, so the search must go on to the second.
    QTest::newRow("listed and installed")
        << "[MIME Cache]\napplication/pdf=gone.desktop;viewer.desktop;\n" << true << true;
}

void TestManualWnd::helpWithoutPdfHandlerShowsTheWindow() {
    QFETCH(QString, mimeinfo);
    QFETCH(bool, viewerInstalled);
    QFETCH(bool, handler);
    QTemporaryDir xdg;
    const QString apps = xdg.filePath("data/applications");
    QVERIFY(QDir().mkpath(apps));
    QVERIFY(QDir().mkpath(xdg.filePath("config")));
    if (!mimeinfo.isEmpty()) {
        QFile cache(apps + "/mimeinfo.cache");
        QVERIFY(cache.open(QIODevice::WriteOnly));
        cache.write(mimeinfo.toUtf8());
    }
    if (viewerInstalled) {
        QFile desktop(apps + "/viewer.desktop");
        QVERIFY(desktop.open(QIODevice::WriteOnly));
        desktop.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=viewer %f\n");
    }
    const QByteArray saved[3] = {qgetenv("XDG_DATA_HOME"), qgetenv("XDG_DATA_DIRS"),
                                 qgetenv("XDG_CONFIG_HOME")};
    // The data and config homes point into the temporary folder and the system lists at a folder
    // that does not exist, so the machine's own tables cannot change the result.
    qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.filePath("data")));
    qputenv("XDG_DATA_DIRS", QFile::encodeName(xdg.filePath("none")));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(xdg.filePath("config")));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(xdg.filePath("none")));
    // Kept and compared only after the environment is restored, because a failing QCOMPARE returns
    // at once and would leave the changed variables to later tests.
    const bool found = CManualWnd::HasPdfHandler();
    const QString pdf = qEnvironmentVariable("QEL_MANUAL_PDF");
    QDir::setCurrent(QFileInfo(pdf).absolutePath());
    CManualWnd::SetUrlOpener([this](const QUrl& url) {
        m_opened << url;
        return true; // as xdg-open does, whether or not it starts anything
    });
    // No handler check is installed in this test, so Help makes its own decision from the tables
    // above.
    Window().OnCommand(CQelDlg::ID_HELP);
    const char* names[3] = {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_HOME"};
    for (int i = 0; i < 3; ++i) {
        // Unset and empty both read as empty here, and both go back as unset; the XDG rules treat
        // them alike.
        if (saved[i].isEmpty())
            qunsetenv(names[i]);
        else
            qputenv(names[i], saved[i]);
    }
    qunsetenv("XDG_CONFIG_DIRS");
    QCOMPARE(found, handler);
    QCOMPARE(m_opened.size(), handler ? 1 : 0);
    QCOMPARE(CManualWnd::Instance() != nullptr, !handler);
}

void TestManualWnd::pdfBesideTheProgramComesFirst() {
    // A copy beside this test program stands for the one beside qel.
    QTemporaryDir current;
    QVERIFY(current.isValid());
    QVERIFY(QFile::copy(qEnvironmentVariable("QEL_MANUAL_PDF"), current.filePath(kPdfName)));
    QDir::setCurrent(current.path());
    QCOMPARE(CManualWnd::FindPdf(CManualWnd::PdfFolders(), kPdfName),
             QFileInfo(current.filePath(kPdfName)).absoluteFilePath());

    const QString beside = QDir(QCoreApplication::applicationDirPath()).filePath(kPdfName);
    // QFile::copy does not overwrite, so an old copy would make the next line fail.
    QFile::remove(beside); // left by a run that was stopped half-way
    QVERIFY(QFile::copy(qEnvironmentVariable("QEL_MANUAL_PDF"), beside));
    const QString found = CManualWnd::FindPdf(CManualWnd::PdfFolders(), kPdfName);
    // Removed before the comparison, so a failure leaves no copy behind for other tests to find.
    QFile::remove(beside);
    QCOMPARE(found, QFileInfo(beside).absoluteFilePath());
}

void TestManualWnd::pdfSearchGoesThroughTheFolders() {
    QTemporaryDir a, b, c;
    QVERIFY(a.isValid() && b.isValid() && c.isValid());
    const QStringList folders{a.path(), b.path(), c.path()};
    QCOMPARE(CManualWnd::FindPdf(folders, kPdfName), QString());
    QVERIFY(QDir(a.path()).mkdir(kPdfName)); // a folder of that name is not the manual
    // Both later folders get an empty file of that name. The answer must be the one in b, so list
    // order decides and the content does not matter.
    for (const QTemporaryDir* d : {&b, &c}) {
        QFile file(d->filePath(kPdfName));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QCOMPARE(CManualWnd::FindPdf(folders, kPdfName),
             QFileInfo(b.filePath(kPdfName)).absoluteFilePath());
}

// Supplies a main() with a QApplication, which the widgets need.
QTEST_MAIN(TestManualWnd)
#include "tst_manualwnd.moc"
