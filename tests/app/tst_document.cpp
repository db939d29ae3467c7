// The window's document without the window: its file, its unsaved changes and its history move
// only when opening or saving succeeds.

#include "document.h"
#include "qelfile.h"
#include "recentfiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QtTest>

class TestDocument : public QObject {
    Q_OBJECT
private slots:
    // setPath reaches only QSettings objects created after it, so it runs ahead of the tests; what
    // they store in the native user settings then stays in the temporary folder.
    void initTestCase() {
        QVERIFY(m_home.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());
    }
    void failuresChangeNothing();
    void openSaveAndAdopt();

private:
    QTemporaryDir m_home;
};

void TestDocument::failuresChangeNothing() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    const QString good = dir.filePath("good.qel");
    QCOMPARE(SaveModesFile(good.toStdString(), modes), std::string());
    CDocument doc;
    QCOMPARE(doc.Open(good, modes), int(QEL_LOAD_OK));
    // Gives the document something to lose: one history step and the modified mark must both
    // outlive the two failures below.
    doc.History()->push(new QUndoCommand("step"));
    doc.SetModified(true);
    // Attached after the successful Open, so the zero expected at the end covers the failed open
    // and the failed save alone.
    QSignalSpy paths(&doc, &CDocument::PathChanged);
    CData out[MODE_COUNT];
    QCOMPARE(doc.Open(dir.filePath("missing.qel"), out), int(QEL_LOAD_CANNOT_OPEN));
    QVERIFY(!doc.Save(dir.path(), modes).empty()); // a folder cannot be written over
    QCOMPARE(doc.Path(), good);
    QVERIFY(doc.IsModified());
    QCOMPARE(doc.History()->count(), 1);
    QCOMPARE(paths.count(), 0);
}

void TestDocument::openSaveAndAdopt() {
    QTemporaryDir dir;
    CData modes[MODE_COUNT];
    modes[2].SetVolume(12);
    const QString a = dir.filePath("a.qel");
    const QString b = dir.filePath("b.qel");
    QCOMPARE(SaveModesFile(a.toStdString(), modes), std::string());
    CDocument doc;
    // Attached before Open, which must not signal on a document that is already unmodified;
    // otherwise the total at the end would be 4 instead of 3.
    QSignalSpy modified(&doc, &CDocument::ModifiedChanged);
    CData out[MODE_COUNT];
    QCOMPARE(doc.Open(a, out), int(QEL_LOAD_OK));
    QCOMPARE(out[2].GetVolume(), 12);
    QCOMPARE(doc.Path(), a);
    doc.History()->push(new QUndoCommand("step"));
    doc.SetModified(true);
    QCOMPARE(doc.Save(b, out), std::string());
    QCOMPARE(doc.Path(), b);
    QVERIFY(!doc.IsModified());
    QCOMPARE(doc.History()->count(), 1); // saving keeps the history
    // Newest first: b was saved after a was opened. Only the first two entries are compared,
    // because the list may still hold files of an earlier test.
    QCOMPARE(RecentFiles().mid(0, 2), (QStringList{b, a}));
    // Adopting modes leaves the document without a file and with an empty history; the argument
    // true marks it modified, the third signal counted below.
    doc.Adopt(true);
    QVERIFY(!doc.HasFile());
    QVERIFY(doc.IsModified());
    QCOMPARE(doc.History()->count(), 0);
    QCOMPARE(modified.count(), 3); // on, off (saved), on (adopted)
}

QTEST_MAIN(TestDocument)
#include "tst_document.moc"
