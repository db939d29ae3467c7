#pragma once

#include "plot.h"
#include "scale.h"
#include "xyplot0.h"

#include <memory>
#include <vector>

// A plot with data series drawn as lines, optionally filled to an edge of the plot area.
class CXYPlot : public CPlot {
public:
    static constexpr int kPaletteSize = 48;

    CXYPlot() = default;
    ~CXYPlot() override;

    // Adds a series with a copy of the points; its id, or -1 for an empty list. Unless data sets
    // are kept, all others are removed first. Ids grow by one per set and are never reused.
    int AddDataSet(const std::vector<DataPoint>& points);
    int AddDataSet(std::vector<DataPoint>&& points);
    // 1 when the set with this id was found and removed, else 0.
    int RemoveDataSet(int id);
    void RemoveAllDataSets();
    int DataSetCount() const { return int(m_dataSets.size()); }
    XYDataSet* GetDataSet(int index) const;
    virtual CPlotData* GetData(int index) const;

    void SetKeepDataSets(int keep) { m_keepDataSets = keep; }
    void SetAutoColors(int on) { m_autoColors = on; }
    void SetAutoStyles(int on) { m_autoStyles = on; }

    // Colour of the series at a position, and its line style when styles are automatic.
    static ColorRef PaletteColor(int index);
    static Qt::PenStyle AutoLineStyle(int index);

    // Assigns every set its drawing colour, width and style.
    void AssignDrawProperties();

    // Background, series, then grid, border and axes over them. Only the background when there
    // is no series.
    void Draw(QPainter& p, const PlotRect& rect) override;
    virtual void DrawDataSets(QPainter& p, const PlotRect& area, const ScaleRange& x,
                              const ScaleRange& y);

protected:
    // Draw for a plot area the caller has computed already.
    void DrawInArea(QPainter& p, const PlotRect& rect, const PlotRect& area);

    std::vector<std::unique_ptr<XYDataSet>> m_dataSets;
    int m_nextId = 0;
    int m_keepDataSets = 1;
    int m_autoColors = 1;
    int m_autoStyles = 1;
};
