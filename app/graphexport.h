#pragma once

#include <QString>

#include <functional>

class QPainter;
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

// The text report (lines ended by CR LF or LF) typeset in a fixed-width font, as a PDF file.
QString SaveReportPdf(const QString& report, const QString& title, const QString& path);

// The text report on a printer the user chooses; false when the user cancelled.
bool PrintReport(const QString& report, const QString& title, QWidget* parent);
