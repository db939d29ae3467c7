#pragma once

#include "curvedraw.h"
#include "measurement.h"

class CData;

// A measured driver response shown on a channel's EQ graph together with the response the
// channel's processing predicts for it (PredictChannel: measurement × Main bands × channel bands
// × crossover × gain × polarity). Both curves are shifted by one offset, the one that puts the
// measurement's passband at 0 dB (PassbandOffset), so the prediction shows what the processing
// does to the driver on the scale of the EQ curve. UI thread only.
class CMeasureOverlay {
public:
    // Sets the measurement of channel ch (CH_HIGH, CH_LOW or CH_MAIN); an empty response clears
    // it. The prediction is computed from mode.
    void SetMeasurement(int ch, const FreqResponse& measurement, const CData& mode);
    void Clear();
    bool HasMeasurement() const { return m_measurement.Size() > 0; }
    const FreqResponse& Measurement() const { return m_measurement; }

    // Recomputes the prediction for the values of mode (a no-op without a measurement).
    void Update(const CData& mode);

    // The gain in dB added to both curves.
    double Offset() const { return m_offset; }
    const FreqResponse& Predicted() const { return m_predicted; }
    // The two curves as drawn: levels in dB with the offset added.
    std::vector<CurveSeries> Curves() const;

    // Draws both curves in area on the axis ranges x and y, and the legend.
    void Draw(QPainter& p, const PlotRect& area, const ScaleRange& x, const ScaleRange& y) const;
    // Where that legend goes: the corner of area the fewest points of curves fall in, top right
    // when several are free.
    static QRect LegendPlace(const PlotRect& area, const ScaleRange& x, const ScaleRange& y,
                             const std::vector<CurveSeries>& curves, const QStringList& notes);

private:
    int m_channel = 0;
    FreqResponse m_measurement;
    FreqResponse m_predicted;
    double m_offset = 0.0;
};
