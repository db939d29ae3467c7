// Checks the operation manual PDF that the build typesets from docs/manual.md.

#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QtTest>

class TestManual : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void isAWholePdf();
    void hasTitleTocAndChapters();
    void embedsAChineseFont();
    void showsTheProgramsPictures();
    void isNewerThanItsSource();

private:
    QString m_pdfPath;
    QByteArray m_pdf;
};

void TestManual::initTestCase() {
    m_pdfPath = QString::fromLocal8Bit(qgetenv("QEL_MANUAL_PDF"));
    QVERIFY2(!m_pdfPath.isEmpty(), "QEL_MANUAL_PDF is not set");
    // The name Help opens.
    QCOMPARE(QFileInfo(m_pdfPath).fileName(), QStringLiteral("操作手册Ver1.0.pdf"));
    QFile file(m_pdfPath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(m_pdfPath + ": " + file.errorString()));
    m_pdf = file.readAll();
}

void TestManual::isAWholePdf() {
    QVERIFY(m_pdf.startsWith("%PDF-1."));
    QVERIFY2(m_pdf.size() > 60 * 1024, qPrintable(QString("only %1 bytes").arg(m_pdf.size())));
    // Written to the end: the trailer and the end marker are there.
    QVERIFY(m_pdf.contains("trailer"));
    QVERIFY(m_pdf.trimmed().endsWith("%%EOF"));
}

void TestManual::hasTitleTocAndChapters() {
    // Page objects: "/Type /Page" but not "/Type /Pages".
    const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?![s\\w])"));
    int pages = 0;
    for (auto it = page.globalMatch(QString::fromLatin1(m_pdf)); it.hasNext(); it.next())
        ++pages;
    // Title page, contents and fifteen chapters, each starting on its own page.
    QVERIFY2(pages >= 17, qPrintable(QString("%1 pages").arg(pages)));
    QVERIFY2(pages < 80, qPrintable(QString("%1 pages").arg(pages)));
    QCOMPARE(QString::fromLatin1(m_pdf).count(QRegularExpression("/MediaBox\\s*\\[0 0 595")),
             pages);
}

void TestManual::embedsAChineseFont() {
    if (!QFontDatabase::families().contains(QStringLiteral("WenQuanYi Micro Hei")))
        QSKIP("WenQuanYi Micro Hei is not installed here (scripts/setup installs it)");
    QVERIFY2(m_pdf.contains("WenQuanYiMicroHei"), "the Chinese texts have no font in the PDF");
    QVERIFY(m_pdf.contains("/FontFile2"));
}

void TestManual::showsTheProgramsPictures() {
    // The toolbar pictures in the tables and the icon on the title page.
    const int images = m_pdf.count("/Subtype /Image") + m_pdf.count("/Subtype/Image");
    QVERIFY2(images >= 14, qPrintable(QString("%1 images").arg(images)));
}

void TestManual::isNewerThanItsSource() {
    const QString source = QString::fromLocal8Bit(qgetenv("QEL_MANUAL_SOURCE"));
    QVERIFY(QFileInfo::exists(source));
    QVERIFY(QFileInfo(m_pdfPath).lastModified() >= QFileInfo(source).lastModified());
}

QTEST_MAIN(TestManual)
#include "tst_manual.moc"
