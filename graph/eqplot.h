#pragma once

#include "eqpoint.h"
#include "response.h"
#include "xyplot.h"

#include <QString>

#include <memory>

class CMeasureOverlay;

// The chart of an EQ graph: a log frequency axis, a dB axis, up to twelve markers and the
// response curve they make, rebuilt on every drawing. UI thread only.
class CEqPlot : public CXYPlot {
public:
    static constexpr int kMaxPoints = 12;

    CEqPlot();
    ~CEqPlot() override;

    // Sets the plot up as a channel page shows it: the dB and Hz axes, white background with
    // border and all grids, and the markers "1".."5" (plus "H" and "L" on CH_HIGH and CH_LOW)
    // at the channel's default frequencies and 0 dB. Safe to call again: markers are reused.
    void SetUpForChannel(int channel);

    // The marker with this name, added in the first free slot when missing; null for an empty
    // name or when all twelve slots are taken.
    CEqPoint* AddPoint(const QString& name);
    // The marker in the lowest slot with this name, or null.
    CEqPoint* FindPoint(const QString& name) const;
    // Slot of the named marker, or -1.
    int PointIndex(const QString& name) const;
    // The marker in a slot; null for an empty slot or an index outside 0..11.
    CEqPoint* GetPoint(int index) const;
    int PointCount() const { return m_pointCount; }
    // The marker in the lowest slot whose box contains the pixel (hidden markers included).
    CEqPoint* HitTest(int x, int y) const;

    void SetChannelGain(double gain) { m_channelGain = gain; }
    double GetChannelGain() const { return m_channelGain; }
    void SetResolution(int intervals) { m_resolution = intervals > 0 ? intervals : 1; }
    int GetResolution() const { return m_resolution; }

    // Plot area of the last drawing; marker positions and hit tests use it.
    const PlotRect& GetLastPlotArea() const { return m_plotArea; }
    // Computes the plot area for rect and keeps it as if rect had been drawn.
    void UpdatePlotArea(const PlotRect& rect);
    // The response curve of the markers on a plot area.
    ResponseCurve ComputeCurve(const PlotRect& area) const;

    // Curves drawn over the response, under the markers (not owned; null for none).
    void SetOverlay(const CMeasureOverlay* overlay) { m_overlay = overlay; }

    // Background, curve, grid, border, axes, the overlay, then the visible markers.
    void Draw(QPainter& p, const PlotRect& rect) override;

    // A new marker for AddPoint; the caller owns it.
    virtual std::unique_ptr<CEqPoint> CreatePoint();

private:
    std::unique_ptr<CEqPoint> m_points[kMaxPoints];
    int m_pointCount = 0;
    double m_channelGain = 0.0;
    int m_resolution = RESPONSE_RESOLUTION;
    PlotRect m_plotArea;
    const CMeasureOverlay* m_overlay = nullptr;
};
