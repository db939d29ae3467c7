#pragma once

#include <QString>

#include <functional>

class QDateTime;
class QObject;
class QPagedPaintDevice;
class QPainter;
class QTextDocument;
class QSize;
class QWidget;

// Writing what the window shows to files and to the printer. Files are written whole or not at
// all (through a temporary file that replaces the target at the end). Each function returns an
// empty string on success, otherwise why it failed.

// The picture of widget as PNG, or as SVG when path ends in ".svg" (any other suffix: PNG). For
// SVG, drawVector paints the widget's content with lines and text into the painter (logical
// size given); without it the widget is rendered as it paints itself.
QString ExportPicture(QWidget* widget, const QString& path,
                      const std::function<void(QPainter&, const QSize&)>& drawVector = {});

// The text report (lines ended by CR LF or LF, fields separated by tabs) as a PDF file: a table
// with one row per line and one cell per field, and on every page a header with fileName (the
// title when empty) and the date, and the page number ("2 / 3") at the foot.
QString SaveReportPdf(const QString& report, const QString& title, const QString& path,
                      const QString& fileName = QString());

// The same report on a printer the user chooses; false when the user cancelled.
bool PrintReport(const QString& report, const QString& title, QWidget* parent,
                 const QString& fileName = QString());

// The report's body as typeset: one table, a row per non-empty line, a cell per field (runs of
// tabs separate one pair of fields); a line of one field (a heading) spans the whole row.
QTextDocument* BuildReportDocument(const QString& report, const QString& title, QObject* parent);
// The texts at the head and foot of a report page.
QString ReportHeaderText(const QString& fileName, const QDateTime& when);
QString ReportPageText(int page, int pages);
// Typesets the report on device page by page with header and footer; returns the page count.
int PaintReport(QPagedPaintDevice* device, const QString& report, const QString& title,
                const QString& fileName, const QDateTime& when);
