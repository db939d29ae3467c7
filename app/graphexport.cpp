#include "graphexport.h"

#include "safefile.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSvgGenerator>
#include <QTextDocument>
#include <QWidget>

namespace {

QTextDocument* ReportDocument(const QString& report, const QString& title, QObject* parent) {
    auto* doc = new QTextDocument(parent);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(9);
    doc->setDefaultFont(font);
    doc->setMetaInformation(QTextDocument::DocumentTitle, title);
    QString text = report;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    doc->setPlainText(text);
    return doc;
}

// Every picture and document goes to its file through the program's one file writer.
QString Written(const QString& path, const QByteArray& bytes) {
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
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(widget->windowTitle());
        QPainter p;
        if (!p.begin(&svg))
            return QStringLiteral("cannot draw the picture");
        if (drawVector)
            drawVector(p, size);
        else
            widget->render(&p);
        p.end();
        return Written(path, file.data());
    }
    const QImage image = widget->grab().toImage();
    if (image.isNull() || !image.save(&file, "PNG"))
        return QStringLiteral("cannot write the picture");
    return Written(path, file.data());
}

QString SaveReportPdf(const QString& report, const QString& title, const QString& path) {
    QBuffer file;
    file.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&file);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("QEL"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        QObject owner;
        ReportDocument(report, title, &owner)->print(&writer);
    }
    return Written(path, file.data());
}

bool PrintReport(const QString& report, const QString& title, QWidget* parent) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(title);
    QPrintDialog dialog(&printer, parent);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    QObject owner;
    ReportDocument(report, title, &owner)->print(&printer);
    return true;
}
