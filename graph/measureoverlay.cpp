#include "measureoverlay.h"

#include "data.h"
#include "prediction.h"
#include "text.h"

namespace {

const CText kMeasuredName = QEL_TEXT("CMeasureOverlay", "测量");
const CText kPredictedName = QEL_TEXT("CMeasureOverlay", "预测 (测量 × 处理)");
const CText kOffsetNote = QEL_TEXT("CMeasureOverlay", "偏移 %1 dB (通带在 0 dB)");

std::vector<double> ShiftedLevels(const FreqResponse& r, double offset) {
    std::vector<double> db = LevelsDb(r);
    for (double& v : db)
        v += offset;
    return db;
}

} // namespace

void CMeasureOverlay::SetMeasurement(int ch, const FreqResponse& measurement, const CData& mode) {
    m_channel = ch;
    m_measurement = measurement;
    m_offset = PassbandOffset(m_measurement);
    m_predicted = FreqResponse();
    Update(mode);
}

void CMeasureOverlay::Clear() {
    m_measurement = FreqResponse();
    m_predicted = FreqResponse();
    m_offset = 0.0;
}

void CMeasureOverlay::Update(const CData& mode) {
    if (HasMeasurement())
        m_predicted = PredictChannel(mode, m_channel, m_measurement);
}

std::vector<CurveSeries> CMeasureOverlay::Curves() const {
    if (!HasMeasurement())
        return {};
    CurveSeries measured{QString(kMeasuredName), QColor(120, 120, 120),
                         m_measurement.freq, ShiftedLevels(m_measurement, m_offset), Qt::DashLine};
    CurveSeries predicted{QString(kPredictedName), QColor(214, 96, 0), m_predicted.freq,
                          ShiftedLevels(m_predicted, m_offset)};
    return {measured, predicted};
}

void CMeasureOverlay::Draw(QPainter& p, const PlotRect& area, const ScaleRange& x,
                           const ScaleRange& y) const {
    const std::vector<CurveSeries> curves = Curves();
    if (curves.empty())
        return;
    DrawCurves(p, area, x, y, curves);
    DrawLegend(p, area, curves, {QString(kOffsetNote).arg(SignedDb(m_offset))});
}
