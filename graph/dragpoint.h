#pragma once

#include "colorref.h"
#include "graphfont.h"
#include "plotrect.h"

#include <QImage>
#include <QPoint>
#include <QString>

class CEqPlot;
class QPainter;

// How a marker follows the mouse.
enum DragMode : int { DRAG_X_ONLY = 0, DRAG_XY = 2, DRAG_NONE = 1 };

// A round, labelled marker at a data position (x in Hz, y in dB) of an EQ plot. Its pixel
// position follows the plot area of the plot's last drawing.
class CDragPoint {
public:
    explicit CDragPoint(CEqPlot* plot);
    virtual ~CDragPoint() = default;

    // Centre pixel of the marker on the plot area of the last drawing.
    QPoint GetPixel() const;
    // The marker's box around its centre (right and bottom edges outside).
    PlotRect GetHitRect() const;
    // Moves the marker to the data position of a pixel.
    void SetFromPixel(QPoint pixel);
    // Moves the marker sideways to the frequency of a pixel column; y stays.
    void SetXFromPixel(int px);
    virtual void Draw(QPainter& p) const;

    int GetDragMode() const { return m_dragMode; }
    void SetDragMode(int mode) { m_dragMode = mode; }
    ColorRef GetFillColor() const { return m_fillColor; }
    void SetFillColor(ColorRef c) { m_fillColor = c; }
    ColorRef GetLineColor() const { return m_lineColor; }
    void SetLineColor(ColorRef c) { m_lineColor = c; }
    int GetLineWidth() const { return m_lineWidth; }
    void SetLineWidth(int w) { m_lineWidth = w; }
    int GetHalfWidth() const { return m_halfWidth; }
    int GetHalfHeight() const { return m_halfHeight; }
    void SetHalfSize(int halfWidth, int halfHeight) {
        m_halfWidth = halfWidth;
        m_halfHeight = halfHeight;
    }
    int IsVisible() const { return m_visible; }
    void SetVisible(int visible) { m_visible = visible; }
    const QString& GetName() const { return m_name; }
    void SetName(const QString& name) { m_name = name; }
    const GraphFont& GetFont() const { return m_font; }
    void SetFont(const GraphFont& font) { m_font = font; }
    ColorRef GetTextColor() const { return m_textColor; }
    void SetTextColor(ColorRef c) { m_textColor = c; }
    int GetShowName() const { return m_showName; }
    void SetShowName(int show) { m_showName = show; }
    double GetX() const { return m_x; }
    double GetY() const { return m_y; }
    void SetX(double x) { m_x = x; }
    void SetY(double y) { m_y = y; }
    void SetPosition(double x, double y) {
        m_x = x;
        m_y = y;
    }
    CEqPlot* GetPlot() const { return m_plot; }

protected:
    // Paints the marker (ellipse and name) with its box's top-left corner at the origin.
    void Paint(QPainter& p) const;

    int m_dragMode = DRAG_XY;
    ColorRef m_fillColor = ColorRgb(250, 250, 0);
    ColorRef m_lineColor = COLOR_BLACK;
    int m_lineWidth = 2;
    int m_halfWidth = 11;
    int m_halfHeight = 11;
    int m_visible = 1;
    QString m_name;
    GraphFont m_font = MakeGraphFont(12);
    ColorRef m_textColor = COLOR_BLACK;
    int m_showName = 1;
    double m_x = 0.0;
    double m_y = 0.0;
    CEqPlot* m_plot;

private:
    // The marker as last painted, reused while its looks and the device scale stay the same:
    // smoothing an ellipse costs far more than copying one.
    mutable QImage m_sprite;
    mutable QString m_spriteKey;
};
