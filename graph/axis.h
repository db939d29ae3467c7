#pragma once

#include "colorref.h"
#include "graphfont.h"
#include "plotrect.h"
#include "scale.h"

#include <QPoint>
#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

class CPlot;
class CTextMeasure;
class QPainter;

// Where an axis runs: along an edge of the plot area (0..3) or through its middle (4..7).
enum AxisLocation : int {
    AXIS_LEFT = 0,
    AXIS_BOTTOM = 1,
    AXIS_RIGHT = 2,
    AXIS_TOP = 3,
    AXIS_CENTER_V_LEFT = 4,
    AXIS_CENTER_V_RIGHT = 5,
    AXIS_CENTER_H_BELOW = 6,
    AXIS_CENTER_H_ABOVE = 7,
};

// Tick placement relative to the axis line.
enum TickMode : int { TICK_OUTSIDE = 1, TICK_INSIDE = 2, TICK_CENTERED = 3 };

// Room an axis takes beyond the ends of its line: half of the end tick labels.
struct AxisOverhang {
    int first = 0; // at the low-value end (bottom of a vertical axis, left of a horizontal one)
    int last = 0;  // at the high-value end
};

// One axis of a plot: scale, range, ticks and their labels, fonts and colours, the room it takes
// beside the plot area, and its drawing. Created and owned by its CPlot. UI thread only.
class CAxis {
public:
    CAxis(CPlot* plot, int location);

    // True for the locations that scale y (0, 2, 4, 5).
    bool IsVertical() const;
    int GetLocation() const { return m_location; }
    CPlot* GetPlot() const { return m_plot; }

    void SetLogScale(int log) { m_logScale = log; }
    int GetLogScale() const { return m_logScale; }
    void SetLabel(const QString& label) { m_label = label; }
    const QString& GetLabel() const { return m_label; }
    void SetVisible(int visible) { m_visible = visible; }
    int IsVisible() const { return m_visible; }
    void ShowTickLabels(int show) { m_showTickLabels = show; }
    int TickLabelsShown() const { return m_showTickLabels; }
    void ShowMajorTicks(int show) { m_showMajorTicks = show; }
    int MajorTicksShown() const { return m_showMajorTicks; }
    void ShowMinorTicks(int show) { m_showMinorTicks = show; }
    int MinorTicksShown() const { return m_showMinorTicks; }
    void SetMajorTickMode(int mode) { m_majorTickMode = mode; }
    int GetMajorTickMode() const { return m_majorTickMode; }
    void SetMinorTickMode(int mode) { m_minorTickMode = mode; }
    int GetMinorTickMode() const { return m_minorTickMode; }
    void SetMajorTickLength(int len) { m_majorTickLength = len; }
    int GetMajorTickLength() const { return m_majorTickLength; }
    void SetMinorTickLength(int len) { m_minorTickLength = len; }
    int GetMinorTickLength() const { return m_minorTickLength; }
    void SetMinorDivisions(int n) { m_minorDivisions = n; }
    int GetMinorDivisions() const { return m_minorDivisions; }
    void SetColor(ColorRef c) { m_color = c; }
    ColorRef GetColor() const { return m_color; }
    void SetOneColor(int one) { m_oneColor = one; }
    void SetLabelColor(ColorRef c) { m_labelColor = c; }
    void SetTickLabelColor(ColorRef c) { m_tickLabelColor = c; }
    void SetMajorTickColor(ColorRef c) { m_majorTickColor = c; }
    void SetMinorTickColor(ColorRef c) { m_minorTickColor = c; }
    void SetLineWidth(int w) { m_lineWidth = w; }
    void SetLineStyle(Qt::PenStyle s) { m_lineStyle = s; }
    void SetLabelFont(const GraphFont& f) { m_labelFont = f; }
    const GraphFont& GetLabelFont() const { return m_labelFont; }
    void SetTickFont(const GraphFont& f) { m_tickFont = f; }
    const GraphFont& GetTickFont() const { return m_tickFont; }
    void SetLabelMode(int mode) { m_labelMode = mode; }
    void SetLabelOffset(QPoint d) { m_labelOffset = d; }
    void SetTickLabelOffset(QPoint d) { m_tickLabelOffset = d; }
    void SetCustomLabels(const QStringList& labels, int use) {
        m_customLabels = labels;
        m_useCustomLabels = use;
    }

    // Sets the range from two values in either order. On a logarithmic axis a value <= 0 is
    // replaced (10 for the first, 100 for the second); the scale is tested at the time of the call.
    void SetRange(double a, double b);
    double GetMin() const { return m_min; }
    double GetMax() const { return m_max; }
    int IsRangeSet() const { return m_rangeSet; }
    ScaleRange Range() const { return ScaleRange{m_min, m_max, m_logScale != 0}; }

    // Stores n only on a linear axis and only when n > 0.
    void SetTickCount(int n);

    int ValueToOffset(double v, unsigned span) const;
    double OffsetToValue(unsigned offset, unsigned span) const;
    double FirstDecade() const;
    double LastDecade() const;
    // Number of tick intervals; a logarithmic axis stores its decade count as its tick count.
    int TickCount() const;
    double TickValue(int i) const;
    QString TickLabel(int i) const;
    // Values of the minor ticks and minor grid lines.
    std::vector<double> MinorValues() const;

    // Room beside the plot area (width, height), measured with the stored font heights.
    QSize GetExtent(const CTextMeasure& measure) const;
    AxisOverhang GetOverhang(const CTextMeasure& measure) const;
    // Pixels the tick marks take outside the axis line.
    int TickRoom() const;

    // Fits the title and tick label heights to the plot area; kept until the next fitting.
    void FitFonts(const PlotRect& area, const CTextMeasure& measure);
    int GetFittedLabelHeight() const { return m_fittedLabelHeight; }
    int GetFittedTickHeight() const { return m_fittedTickHeight; }

    // Draws title, line, ticks and tick labels for the plot area; nothing when hidden.
    void Draw(QPainter& p, const PlotRect& outer, const PlotRect& area,
              const CTextMeasure& measure);

private:
    ColorRef LabelColor() const { return m_oneColor ? m_color : m_labelColor; }
    ColorRef TickLabelColor() const { return m_oneColor ? m_color : m_tickLabelColor; }
    ColorRef MajorTickColor() const { return m_oneColor ? m_color : m_majorTickColor; }
    ColorRef MinorTickColor() const { return m_oneColor ? m_color : m_minorTickColor; }
    // Pixel along the axis of value v (y for vertical, x for horizontal), or false when outside.
    bool AlongPixel(double v, const PlotRect& area, int* pos) const;
    // Pixel across the axis where the line runs (x for vertical, y for horizontal).
    int LinePixel(const PlotRect& area) const;
    // +1 when "outside" points right or down, -1 when it points left or up.
    int OutsideDirection() const;
    void DrawTitle(QPainter& p, const PlotRect& area, const CTextMeasure& measure, int tickRoom);
    void DrawTicks(QPainter& p, const PlotRect& area, const std::vector<double>& values, int length,
                   int mode, int width, ColorRef color);
    void DrawTickLabels(QPainter& p, const PlotRect& area);

    int m_logScale = 0;
    int m_location;
    ColorRef m_color = ColorRgb(0, 100, 0);
    int m_lineWidth = 2;
    Qt::PenStyle m_lineStyle = Qt::SolidLine;
    int m_visible = 1;
    QString m_label;
    GraphFont m_labelFont = MakeGraphFont(18);
    ColorRef m_labelColor = COLOR_BLACK;
    int m_labelMode = 0;
    QPoint m_labelOffset;
    mutable int m_tickCount = 4;
    int m_majorTickLength = 10;
    int m_majorTickMode = TICK_OUTSIDE;
    int m_majorTickWidth = 1;
    ColorRef m_majorTickColor;
    int m_showMajorTicks = 1;
    int m_minorDivisions = 5;
    int m_minorTickLength = 5;
    int m_minorTickMode = TICK_OUTSIDE;
    int m_minorTickWidth = 1;
    ColorRef m_minorTickColor;
    int m_showMinorTicks = 1;
    GraphFont m_tickFont = MakeGraphFont(16);
    ColorRef m_tickLabelColor;
    int m_showTickLabels = 1;
    QPoint m_tickLabelOffset;
    int m_useCustomLabels = 0;
    QStringList m_customLabels;
    double m_min = 0.0;
    double m_max = 0.0;
    int m_rangeSet = 0;
    int m_oneColor = 1;
    CPlot* m_plot;
    int m_fittedLabelHeight;
    int m_fittedTickHeight;
};
