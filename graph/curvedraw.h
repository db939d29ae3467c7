#pragma once

#include "plotrect.h"
#include "scale.h"

#include <QColor>
#include <QRect>
#include <QString>
#include <QStringList>

#include <vector>

class QPainter;

// One curve over frequency: values (dB or degrees) at ascending frequencies in Hz.
struct CurveSeries {
    QString name;
    QColor color;
    std::vector<double> freq;
    std::vector<double> value;
    Qt::PenStyle style = Qt::SolidLine;
    // Phase in degrees wrapped to (-180, 180]: the line is broken where it wraps round.
    bool wraps = false;
};

// A gain to one decimal with its sign ("+3.5", "-87.7").
QString SignedDb(double db);

// Draws the curves antialiased, x on the axis range x and y on y. The lines are cut where they
// leave area, by geometry as well as by the painter's clip, so nothing reaches the tick labels
// outside it on any device (an SVG file too). Frequencies below the range sit at its left edge.
void DrawCurves(QPainter& p, const PlotRect& area, const ScaleRange& x, const ScaleRange& y,
                const std::vector<CurveSeries>& curves);

// The pixel of a curve point (frequency f, value v) in area, unclipped.
QPoint CurvePixel(const PlotRect& area, const ScaleRange& x, const ScaleRange& y, double f,
                  double v);

// A legend in the top right corner of area: a line sample and the name of each curve, then the
// notes, on a white box with a thin border.
void DrawLegend(QPainter& p, const PlotRect& area, const std::vector<CurveSeries>& curves,
                const QStringList& notes = QStringList());
// The same legend with its top left corner at topLeft.
void DrawLegendAt(QPainter& p, QPoint topLeft, const std::vector<CurveSeries>& curves,
                  const QStringList& notes = QStringList());
// The size of that legend's box; empty when it has nothing to show.
QSize LegendSize(const std::vector<CurveSeries>& curves, const QStringList& notes = QStringList());
