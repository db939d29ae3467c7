/*
 * Keeps one channel's measured response, the prediction computed from it and one level offset, and
 * draws both as curves with a legend. Setting a measurement fixes the channel and the offset; a
 * later update recomputes the prediction alone, so a change of the processing moves the predicted
 * curve while the measured one stays put. The stored responses stay unshifted: the offset goes
 * into copies of the levels built for each drawing.
 */
#include "measureoverlay.h"

#include "data.h"
#include "prediction.h"
#include "text.h"

#include <algorithm>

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
    // Update leaves the prediction alone when the measurement is empty, so the previous one has to
    // be dropped here.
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
    const QStringList notes = {QString(kOffsetNote).arg(SignedDb(m_offset))};
    const QRect legend = LegendPlace(area, x, y, curves, notes);
    if (!legend.isEmpty())
        DrawLegendAt(p, legend.topLeft(), curves, notes);
}

QRect CMeasureOverlay::LegendPlace(const PlotRect& area, const ScaleRange& x, const ScaleRange& y,
                                   const std::vector<CurveSeries>& curves,
                                   const QStringList& notes) {
    const QSize size = LegendSize(curves, notes);
    if (size.isEmpty())
        return QRect();
    constexpr int kInset = 8;
    // Positions that keep the legend 8 pixels inside the area: with edges at 50 and 650 and a
    // legend 180 wide, l is 58 and r is 462.
    const int l = area.left + kInset, r = area.right - kInset - size.width();
    const int t = area.top + kInset, b = area.bottom - kInset - size.height();
    // Top right first, then the other corners: the one the fewest curve points fall in.
    const QRect corners[4] = {QRect(QPoint(r, t), size), QRect(QPoint(l, t), size),
                              QRect(QPoint(r, b), size), QRect(QPoint(l, b), size)};
    QRect best;
    // -1 means no corner counted yet. A later corner wins only with a strictly lower count, so
    // counts of 3, 0, 0 and 5 give the top left.
    int fewest = -1;
    for (const QRect& c : corners) {
        // Counts curve points, not the lines between them, within 4 pixels of the corner's
        // rectangle.
        int n = 0;
        for (const CurveSeries& s : curves)
            for (size_t i = 0; i < std::min(s.freq.size(), s.value.size()); ++i)
                n += c.adjusted(-4, -4, 4, 4).contains(CurvePixel(area, x, y, s.freq[i], s.value[i]));
        if (fewest < 0 || n < fewest) {
            fewest = n;
            best = c;
        }
    }
    return best;
}
