#pragma once

#include "colorref.h"
#include "graphfont.h"
#include "plotrect.h"

#include <QPoint>
#include <QString>

class CAxis;
class CTextMeasure;
class QPainter;

// Brush kinds of backgrounds and fills.
enum FillKind : int { FILL_SOLID = 1, FILL_HATCHED = 2, FILL_PATTERN = 3 };

// Hatch codes of hatched brushes (4 is the cross-hatch).
enum HatchCode : int {
    HATCH_HORIZONTAL = 0,
    HATCH_VERTICAL = 1,
    HATCH_FDIAGONAL = 2,
    HATCH_BDIAGONAL = 3,
    HATCH_CROSS = 4,
    HATCH_DIAGCROSS = 5,
};

// The Qt brush pattern of a hatch code.
Qt::BrushStyle HatchBrushStyle(int hatch);

// The frame of a chart: up to eight axes, the plot area inside a rectangle, background, grid,
// border and titles, and the conversion between data values and pixels. The axes at locations
// 0 (y) and 1 (x) convert the data. UI thread only.
class CPlot {
public:
    static constexpr int kMaxAxes = 8;

    CPlot();
    virtual ~CPlot();
    CPlot(const CPlot&) = delete;
    CPlot& operator=(const CPlot&) = delete;

    // The axis at a location, created with its defaults when missing; null whenever eight axes
    // exist already.
    virtual CAxis* GetAxis(int location);
    // The axis at a location, or null; never creates one.
    CAxis* FindAxis(int location) const;
    int AxisCount() const { return m_axisCount; }
    CAxis* AxisAt(int index) const;

    virtual QString GetName() const { return QString(); }

    // Text measurement for the layout; the font-metrics measurer unless set. Not owned.
    void SetTextMeasure(const CTextMeasure* measure);
    const CTextMeasure& TextMeasure() const { return *m_measure; }

    // The plot area inside rect: rect less the room of the visible axes, their overhangs, the
    // title and the margins.
    virtual PlotRect GetPlotArea(const PlotRect& rect) const;
    // Title rectangle above the plot area (above a top axis, if any).
    PlotRect GetTitleRect(const PlotRect& area) const;
    // Subtitle rectangle: the plot area shortened at the top by one eighth of its height.
    PlotRect GetSubtitleRect(const PlotRect& area) const;

    // Pixel of a data value: x through the axis at location 1 counted from the area's left edge,
    // y through the axis at location 0 counted upward from its bottom edge. An out-of-range value
    // lands one pixel left of or below the area.
    virtual QPoint DataToPixel(const PlotRect& area, DataPoint value) const;
    // Data value of a pixel; positions outside the area give the axis minimum.
    virtual DataPoint PixelToData(const PlotRect& area, QPoint pixel) const;

    virtual void DrawBackground(QPainter& p, const PlotRect& rect);
    // Frame, grid, border, titles and axes of rect.
    virtual void Draw(QPainter& p, const PlotRect& rect);

    const PlotRect& GetDrawRect() const { return m_drawRect; }

    void SetTitle(const QString& title) { m_title = title; }
    void ShowTitle(int show) { m_showTitle = show; }
    void SetSubtitle(const QString& text) { m_subtitle = text; }
    void ShowSubtitle(int show) { m_showSubtitle = show; }
    void ShowBorder(int show) { m_showBorder = show; }
    void SetBorder(ColorRef color, int width, Qt::PenStyle style);
    void ShowFrame(int show) { m_showFrame = show; }
    void SetFrame(ColorRef color, int width, Qt::PenStyle style, int sunken);
    void FillBackground(int fill) { m_fillBackground = fill; }
    void SetBackgroundColor(ColorRef color) { m_backgroundColor = color; }
    void SetBackgroundKind(int kind, int hatch);
    void FillPlotArea(int fill, int kind, ColorRef color, int hatch);
    void ShowHorizontalGrid(int show) { m_showHorizontalGrid = show; }
    void ShowVerticalGrid(int show) { m_showVerticalGrid = show; }
    void ShowHorizontalMinorGrid(int show) { m_showHorizontalMinorGrid = show; }
    void ShowVerticalMinorGrid(int show) { m_showVerticalMinorGrid = show; }
    void SetMajorGrid(ColorRef color, int width, Qt::PenStyle style);
    void SetMinorGrid(ColorRef color, int width, Qt::PenStyle style);
    void SetMargins(int left, int top, int right, int bottom);
    void SetMinMargin(int margin) { m_minMargin = margin; }
    void SetSquareArea(int square) { m_squareArea = square; }

    int TitleShown() const { return m_showTitle; }
    int BorderShown() const { return m_showBorder; }
    int FrameShown() const { return m_showFrame; }
    int BackgroundFilled() const { return m_fillBackground; }
    ColorRef GetBackgroundColor() const { return m_backgroundColor; }
    int HorizontalGridShown() const { return m_showHorizontalGrid; }
    int VerticalGridShown() const { return m_showVerticalGrid; }
    int HorizontalMinorGridShown() const { return m_showHorizontalMinorGrid; }
    int VerticalMinorGridShown() const { return m_showVerticalMinorGrid; }

protected:
    // Everything CPlot::Draw paints, for an area the caller has already computed.
    void DrawFrameAndAxes(QPainter& p, const PlotRect& rect, const PlotRect& area);
    void DrawFrame(QPainter& p, const PlotRect& rect);
    void DrawGrid(QPainter& p, const PlotRect& area);
    void DrawBorder(QPainter& p, const PlotRect& area);
    void DrawTitles(QPainter& p, const PlotRect& area);
    void FillWith(QPainter& p, const PlotRect& r, int kind, ColorRef color, int hatch);

    CAxis* m_axes[kMaxAxes] = {};
    int m_axisCount = 0;
    const CTextMeasure* m_measure;
    PlotRect m_drawRect;

    QString m_title;
    GraphFont m_titleFont = MakeGraphFont(30);
    ColorRef m_titleColor = COLOR_BLACK;
    int m_showTitle = 1;
    QString m_subtitle = QStringLiteral("Subtitle");
    GraphFont m_subtitleFont = MakeGraphFont(30);
    ColorRef m_subtitleColor = ColorRgb(255, 0, 0);
    int m_showSubtitle = 0;

    int m_showBorder = 1;
    ColorRef m_borderColor = COLOR_BLACK;
    int m_borderWidth = 1;
    Qt::PenStyle m_borderStyle = Qt::SolidLine;

    int m_showFrame = 1;
    ColorRef m_frameColor = ColorRgb(128, 0, 0);
    int m_frameWidth = 1;
    Qt::PenStyle m_frameStyle = Qt::SolidLine;
    int m_frameSunken = 0;

    int m_fillBackground = 1;
    int m_backgroundKind = FILL_SOLID;
    ColorRef m_backgroundColor = COLOR_WHITE;
    int m_backgroundHatch = HATCH_CROSS;
    int m_fillPlotArea = 0;
    int m_plotAreaKind = FILL_SOLID;
    ColorRef m_plotAreaColor = COLOR_WHITE;
    int m_plotAreaHatch = HATCH_CROSS;

    int m_marginLeft = 0;
    int m_marginRight = 0;
    int m_marginTop = 0;
    int m_marginBottom = 0;
    int m_minMargin = 0;

    int m_majorGridWidth = 1;
    Qt::PenStyle m_majorGridStyle = Qt::SolidLine;
    ColorRef m_majorGridColor = ColorRgb(128, 128, 128);
    int m_minorGridWidth = 1;
    Qt::PenStyle m_minorGridStyle = Qt::DotLine;
    ColorRef m_minorGridColor = ColorRgb(128, 128, 128);
    int m_showHorizontalGrid = 0;
    int m_showVerticalGrid = 0;
    int m_showHorizontalMinorGrid = 0;
    int m_showVerticalMinorGrid = 0;
    int m_squareArea = 0;
};
