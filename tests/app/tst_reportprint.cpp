// The printed and PDF report: a real table of the five modes, a header with the file and the
// date, and numbered pages.

#include "data.h"
#include "graphexport.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QPageSize>
#include <QRegularExpression>
#include <QPdfWriter>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextTable>
#include <QtTest>

namespace {

QString FiveModesReport() {
    CData modes[MODE_COUNT];
    modes[2].SetEqBand(CH_LOW, 1, 640, -3.5f, 2.0f);
    return QString::fromStdString(BuildModesReport(modes));
}

QTextTable* OnlyTable(QTextDocument* doc) {
    QList<QTextTable*> tables;
    for (QTextFrame* f : doc->rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f))
            tables << t;
    return tables.size() == 1 ? tables[0] : nullptr;
}

QString CellText(QTextTable* t, int row, int col) {
    const QTextTableCell cell = t->cellAt(row, col);
    QTextCursor c = cell.firstCursorPosition();
    c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
    return c.selectedText();
}

} // namespace

class TestReportPrint : public QObject {
    Q_OBJECT
private slots:
    void fieldsAreSeparateCells_data();
    void fieldsAreSeparateCells();
    void headingsSpanTheRow();
    void pagesAreNumberedUnderAHeader();
};

void TestReportPrint::fieldsAreSeparateCells_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QStringList>("cells");
    QTest::newRow("band of mode 3") << "EQ 2: freq=640 Hz"
                                    << QStringList{"gain=-3.5 dB", "Q=2.0"};
    QTest::newRow("limiter") << "Limiter: SW=On  Level=0.0 dB   Rmstc=120 dB/s"
                             << QStringList{"Hold=0 ms", "Decay=10 dB/s"};
}

void TestReportPrint::fieldsAreSeparateCells() {
    QFETCH(QString, first);
    QFETCH(QStringList, cells);
    QObject owner;
    QTextTable* t = OnlyTable(BuildReportDocument(FiveModesReport(), "report", &owner));
    QVERIFY(t);
    QVERIFY(t->columns() >= 3);
    int row = -1;
    for (int r = 0; r < t->rows() && row < 0; ++r)
        if (CellText(t, r, 0).trimmed() == first)
            row = r;
    QVERIFY2(row >= 0, qPrintable(first));
    for (int i = 0; i < cells.size(); ++i)
        QCOMPARE(CellText(t, row, 1 + i).trimmed(), cells[i]);
}

void TestReportPrint::headingsSpanTheRow() {
    QObject owner;
    QTextTable* t = OnlyTable(BuildReportDocument(FiveModesReport(), "report", &owner));
    QVERIFY(t);
    int headings = 0;
    for (int r = 0; r < t->rows(); ++r)
        if (CellText(t, r, 0).startsWith("Mode ")) {
            ++headings;
            QCOMPARE(t->cellAt(r, 0).columnSpan(), t->columns());
        }
    QCOMPARE(headings, MODE_COUNT);
}

void TestReportPrint::pagesAreNumberedUnderAHeader() {
    const QDateTime when(QDate(2026, 3, 4), QTime(9, 5));
    const QString header = ReportHeaderText("/home/u/speaker.qel", when);
    QVERIFY(header.contains("speaker.qel"));
    QVERIFY(header.contains("2026-03-04"));
    QCOMPARE(ReportPageText(2, 3), QStringLiteral("2 / 3"));

    // The five modes take more than one A4 page; the PDF has as many pages as were numbered.
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    int pages = 0;
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setResolution(300);
        pages = PaintReport(&writer, FiveModesReport(), "report", "speaker.qel", when);
    }
    QVERIFY(pages > 1);
    const QByteArray pdf = file.data();
    const QRegularExpression page(QStringLiteral("/Type\\s*/Page(?!s)"));
    QCOMPARE(int(QString::fromLatin1(pdf).count(page)), pages);
    const QString dir = qEnvironmentVariable("QEL_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        QDir().mkpath(dir);
        QFile out(dir + "/report.pdf");
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(pdf);
    }
}

QTEST_MAIN(TestReportPrint)
#include "tst_reportprint.moc"
