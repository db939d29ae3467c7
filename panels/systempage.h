#pragma once

#include "curvegraph.h"
#include "measurement.h"
#include "panel.h"

class CData;
class CModeSession;

// The system page: for the selected mode, the predicted High way, Low way and their complex sum,
// level above and phase below, 20 Hz..20 kHz. Each way is its driver's measurement through the
// way's processing (PredictChannel); a way without a measurement uses a flat driver (0 dB, 0°),
// so that without any measurement the page shows the processing's combined response. Levels
// are drawn shifted so that the sum's passband sits at 0 dB; a measurement of the whole speaker
// is drawn beside the sum. Follows
// every edit of the session at once. Display only; UI thread only.
class CSystemPage : public CPanel {
    Q_OBJECT
public:
    CSystemPage();

    // Makes the page a child of parent following session (not owned).
    bool Create(QWidget* parent, CModeSession* session);

    // The measured response of the High (CH_HIGH) or Low (CH_LOW) driver; empty for none.
    void SetMeasurement(int ch, const FreqResponse& measurement);
    bool HasMeasurement(int ch) const;
    // A measurement of the whole speaker (empty for none), drawn against the predicted sum:
    // its level shifted so that its own passband sits at 0 dB too, so that the shapes compare.
    void SetSpeakerMeasurement(const FreqResponse& measurement);
    const FreqResponse& SpeakerMeasurement() const { return m_speaker; }

    // The curves last computed: the High way, the Low way and their sum.
    const FreqResponse& Way(int ch) const;
    const FreqResponse& Sum() const { return m_sum; }
    // The gain in dB added to the levels drawn: the one that puts the sum's passband at 0 dB.
    double Offset() const { return m_offset; }

    CCurveGraph& LevelGraph() { return m_level; }
    CCurveGraph& PhaseGraph() { return m_phase; }

    // The flat driver the page uses for a way without a measurement.
    static FreqResponse FlatDriver();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void ShowMode(const CData& mode);
    // Gives both charts the larger of their axis and legend room at each side.
    void AlignCharts();

    CModeSession* m_session = nullptr;
    FreqResponse m_measured[2]; // by channel CH_HIGH, CH_LOW
    FreqResponse m_way[2];
    FreqResponse m_sum;
    FreqResponse m_speaker;
    double m_offset = 0.0;
    CCurveGraph m_level;
    CCurveGraph m_phase;
};
