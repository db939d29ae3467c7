/*
 * Draws a widget's picture and a tab-separated report, and sends them to a file or a printer. The
 * file exports build the whole picture or PDF in a memory buffer and pass it to Written only once
 * drawing has succeeded, so a failed drawing never touches the target file. PDF and printer share
 * PaintReport, which lays out the table made by BuildReportDocument and cuts it into pages.
 */
#include "graphexport.h"

#include "safefile.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QDateTime>
#include <QLocale>
#include <QFontDatabase>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSvgGenerator>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <QWidget>

namespace {

// Every picture and document goes to its file through the program's one file writer.
QString Written(const QString& path, const QByteArray& bytes) {
    // The view borrows the memory of bytes, which outlives the call. The writer's message is
    // passed on as it is, so an empty one reaches the caller as success.
    const std::string err =
        WriteFileAtomically(path.toStdString(), std::string_view(bytes.constData(), size_t(bytes.size())));
    return QString::fromStdString(err);
}

} // namespace

QString ExportPicture(QWidget* widget, const QString& path,
                      const std::function<void(QPainter&, const QSize&)>& drawVector) {
    if (!widget)
        return QStringLiteral("no picture");
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    const QSize size = widget->size();
    // The comparison ignores case, so "A.SVG" gives SVG as well; a path without that suffix falls
    // through to PNG.
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        // With the view box equal to the size, one drawing unit is one logical pixel of the
        // widget, which is the size drawVector is given.
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(widget->windowTitle());
        QPainter p;
        if (!p.begin(&svg))
            return QStringLiteral("cannot draw the picture");
        if (drawVector)
            drawVector(p, size);
        else
            widget->render(&p);
        // The generator writes its document when painting ends, so this has to come before
        // file.data() is read.
        p.end();
        return Written(path, file.data());
    }
    // The grab has the screen's device pixel ratio: at ratio 2 a 400 by 300 widget gives a PNG of
    // 800 by 600 pixels.
    const QImage image = widget->grab().toImage();
    if (image.isNull() || !image.save(&file, "PNG"))
        return QStringLiteral("cannot write the picture");
    return Written(path, file.data());
}

// The document belongs to parent. A first pass collects the rows and the widest field count,
// because the table needs both dimensions before it can be created; a second pass fills the cells.
QTextDocument* BuildReportDocument(const QString& report, const QString& title, QObject* parent) {
    auto* doc = new QTextDocument(parent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSize(9);
    doc->setDefaultFont(font);
    doc->setMetaInformation(QTextDocument::DocumentTitle, title);
    QString text = report;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QList<QStringList> rows;
    int columns = 1;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        QStringList fields;
        // Fields of blanks only are dropped too, so "a", tab, space, tab, "b" gives two fields and
        // "b" lands in the second column.
        for (const QString& f : line.split(QLatin1Char('\t'), Qt::SkipEmptyParts))
            if (!f.trimmed().isEmpty())
                fields << f.trimmed();
        if (fields.isEmpty())
            continue;
        columns = std::max(columns, int(fields.size()));
        rows << fields;
    }
    // A report without text gives an empty document, which PaintReport still prints as one page
    // with header and footer.
    if (rows.isEmpty())
        return doc;
    QTextCursor cursor(doc);
    QTextTableFormat format;
    format.setBorder(0);
    format.setCellPadding(2);
    format.setCellSpacing(0);
    format.setWidth(QTextLength(QTextLength::PercentageLength, 100));
    format.setHeaderRowCount(0);
    QTextTable* table = cursor.insertTable(int(rows.size()), columns, format);
    QTextCharFormat heading;
    heading.setFontWeight(QFont::Bold);
    for (int r = 0; r < rows.size(); ++r) {
        const QStringList& fields = rows[r];
        // In a table of a single column there is nothing to merge, and its lines are set in the
        // normal weight.
        if (fields.size() == 1 && columns > 1) {
            // A heading ("Mode 1:", a channel name) runs across the row.
            table->mergeCells(r, 0, 1, columns);
            QTextCursor c = table->cellAt(r, 0).firstCursorPosition();
            c.insertText(fields[0], heading);
            continue;
        }
        // A row with fewer fields than the widest one leaves its last cells empty.
        for (int col = 0; col < fields.size(); ++col)
            table->cellAt(r, col).firstCursorPosition().insertText(fields[col]);
    }
    return doc;
}

QString ReportHeaderText(const QString& fileName, const QDateTime& when) {
    return fileName + QStringLiteral("    ") +
           QLocale().toString(when, QStringLiteral("yyyy-MM-dd HH:mm"));
}

QString ReportPageText(int page, int pages) {
    return QStringLiteral("%1 / %2").arg(page).arg(pages);
}

// Returns 0 when painting cannot start on device, otherwise at least 1. The device needs its page
// size and resolution set beforehand, since the layout is measured from them.
int PaintReport(QPagedPaintDevice* device, const QString& report, const QString& title,
                const QString& fileName, const QDateTime& when) {
    // Owns the document, so that each way out of the function deletes it.
    QObject owner;
    QTextDocument* doc = BuildReportDocument(report, title, &owner);
    QPainter p;
    if (!p.begin(device))
        return 0;
    // The layout must measure text with the device's resolution, not the screen's, before the page
    // size is set and the pages are counted; otherwise line breaks and page count would not fit
    // what is painted.
    doc->documentLayout()->setPaintDevice(device);
    const QRect page = device->pageLayout().paintRectPixels(device->logicalDpiX());
    QFont small = doc->defaultFont();
    small.setPointSize(8);
    const QFontMetrics fm(small, device);
    const int band = fm.height() * 2; // header or footer line and the space after it
    // The body lies between two bands of two text lines each. With a line height of 40 and a page
    // height of 3000, band is 80 and the body is 2840 high; the header's rule at 1.3 lines (52)
    // stays inside the upper band.
    const QRectF body(0, band, page.width(), page.height() - 2 * band);
    doc->setPageSize(body.size());
    const int pages = std::max(1, doc->pageCount());
    const QString header = ReportHeaderText(fileName.isEmpty() ? title : fileName, when);
    for (int i = 0; i < pages; ++i) {
        // Beginning to paint has already opened the first page, so a new one is asked for only
        // from the second on.
        if (i > 0)
            device->newPage();
        p.setFont(small);
        p.setPen(Qt::black);
        p.drawText(QRectF(0, 0, page.width(), fm.height()), Qt::AlignLeft | Qt::AlignTop, header);
        p.drawLine(QPointF(0, fm.height() * 1.3), QPointF(page.width(), fm.height() * 1.3));
        p.drawText(QRectF(0, page.height() - fm.height(), page.width(), fm.height()),
                   Qt::AlignHCenter | Qt::AlignBottom, ReportPageText(i + 1, pages));
        p.save();
        // Shifts the document so that slice i starts just under the header. With a body height of
        // 2840 and a top of 80, page index 1 moves it by -2760, and document position 2840 lands
        // at 80. The rectangle given to drawContents clips away the neighbouring slices.
        p.translate(body.left(), body.top() - i * body.height());
        doc->drawContents(&p, QRectF(0, i * body.height(), body.width(), body.height()));
        p.restore();
    }
    p.end();
    return pages;
}

QString SaveReportPdf(const QString& report, const QString& title, const QString& path,
                      const QString& fileName) {
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    {
        // The writer lives in a block of its own, so it is finished and gone before the buffer is
        // read.
        QPdfWriter writer(&file);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("QEL"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Must be set before PaintReport, which takes the page's pixel size and the text metrics
        // from it.
        writer.setResolution(300);
        if (PaintReport(&writer, report, title, fileName, QDateTime::currentDateTime()) == 0)
            return QStringLiteral("cannot draw the report");
    }
    return Written(path, file.data());
}

bool PrintReport(const QString& report, const QString& title, QWidget* parent,
                 const QString& fileName) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    PaintReport(&printer, report, title, fileName, QDateTime::currentDateTime());
    return true;
}
