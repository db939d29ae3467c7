#include "graphexport.h"

#include <QFontDatabase>
#include <QImage>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QPrintDialog>
#include <QPrinter>
#include <QSaveFile>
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

QString Committed(QSaveFile& file) {
    if (!file.commit())
        return file.errorString();
    return QString();
}

} // namespace

QString ExportPicture(QWidget* widget, const QString& path,
                      const std::function<void(QPainter&, const QSize&)>& drawVector) {
    if (!widget)
        return QStringLiteral("no picture");
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    const QSize size = widget->size();
    if (path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(widget->windowTitle());
        QPainter p;
        if (!p.begin(&svg)) {
            file.cancelWriting();
            return QStringLiteral("cannot draw the picture");
        }
        if (drawVector)
            drawVector(p, size);
        else
            widget->render(&p);
        p.end();
        return Committed(file);
    }
    const QImage image = widget->grab().toImage();
    if (image.isNull() || !image.save(&file, "PNG")) {
        file.cancelWriting();
        return QStringLiteral("cannot write the picture");
    }
    return Committed(file);
}

QString SaveReportPdf(const QString& report, const QString& title, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    {
        QPdfWriter writer(&file);
        writer.setTitle(title);
        writer.setCreator(QStringLiteral("QEL"));
        writer.setPageSize(QPageSize(QPageSize::A4));
        QObject owner;
        ReportDocument(report, title, &owner)->print(&writer);
    }
    return Committed(file);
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
