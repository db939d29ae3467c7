/*
 * Predicts the response of both ways and of their sum from a mode and the measurements at hand,
 * and gives the curves to a level chart and a phase chart. ShowMode does the whole calculation; it
 * runs from the session's callback and again when a measurement is replaced. Its results stay in
 * m_way, m_sum and m_offset, which the accessors return. AlignCharts follows new curves and
 * resizing, because both can change the room the charts need.
 */
#include "systempage.h"

#include "data.h"
#include "modesession.h"
#include "prediction.h"
#include "text.h"

#include <QResizeEvent>

#include <algorithm>

namespace {

const char* const kHighName = "High";
const char* const kLowName = "Low";
const CText kMeasuredNote = QEL_TEXT("CSystemPage", "%1: 测量 × 处理");
const CText kFlatNote = QEL_TEXT("CSystemPage", "%1: 无测量, 按平直单元 (0 dB, 0°)");
const char* const kPhaseLabel = "deg";
const CText kOffsetNote = QEL_TEXT("CSystemPage", "偏移 %1 dB (和的通带在 0 dB)");
const CText kSpeakerName = QEL_TEXT("CSystemPage", "整个音箱 (测量)");
const CText kSpeakerNote = QEL_TEXT("CSystemPage", "整个音箱: 测量, 偏移 %1 dB");

} // namespace

CSystemPage::CSystemPage() {
    // The charts are members as well as child widgets. Members are destroyed before the QWidget
    // base, so they leave the parent's child list before it deletes its children.
    m_level.setParent(this);
    m_phase.setParent(this);
    m_level.SetValueAxis(-40.0, 20.0, 6, QStringLiteral("dB"));
    m_phase.SetValueAxis(-180.0, 180.0, 4, QString::fromUtf8(kPhaseLabel));
}

bool CSystemPage::Create(QWidget* parent, CModeSession* session) {
    setParent(parent);
    // The volume and crossover panels pass their channel here; this page shows both ways and
    // passes -1.
    CModeSession::Attach(this, m_session, session, -1,
                         [this](const CData& mode) { ShowMode(mode); });
    show();
    return true;
}

FreqResponse CSystemPage::FlatDriver() {
    FreqResponse r;
    r.freq = LogFrequencyGrid(20.0, 20000.0, 48);
    // The value 1 + 0i has magnitude 1, which is 0 dB, and phase 0.
    r.value.assign(r.freq.size(), Complex(1.0, 0.0));
    return r;
}

void CSystemPage::SetMeasurement(int ch, const FreqResponse& measurement) {
    Q_ASSERT(ch == CH_HIGH || ch == CH_LOW);
    m_measured[ch] = measurement;
    // Without a session the measurement is just stored, and the first ShowMode picks it up.
    if (m_session)
        ShowMode(m_session->CurrentMode());
}

void CSystemPage::SetSpeakerMeasurement(const FreqResponse& measurement) {
    m_speaker = measurement;
    if (m_session)
        ShowMode(m_session->CurrentMode());
}

bool CSystemPage::HasMeasurement(int ch) const {
    // The channel test comes first, so another channel answers false instead of indexing past the
    // two elements.
    return (ch == CH_HIGH || ch == CH_LOW) && m_measured[ch].Size() > 0;
}

const FreqResponse& CSystemPage::Way(int ch) const {
    Q_ASSERT(ch == CH_HIGH || ch == CH_LOW);
    return m_way[ch];
}

void CSystemPage::ShowMode(const CData& mode) {
    // The references below may bind to this object, so it has to outlive the predictions.
    const FreqResponse flat = FlatDriver();
    const FreqResponse& high = HasMeasurement(CH_HIGH) ? m_measured[CH_HIGH] : flat;
    const FreqResponse& low = HasMeasurement(CH_LOW) ? m_measured[CH_LOW] : flat;
    m_way[CH_HIGH] = PredictChannel(mode, CH_HIGH, high);
    m_way[CH_LOW] = PredictChannel(mode, CH_LOW, low);
    m_sum = PredictSum(mode, high, low);

    // Measured drivers are at their acoustic level: one offset puts the sum's passband at 0 dB.
    m_offset = PassbandOffset(m_sum);

    QStringList notes;
    for (int ch : {CH_HIGH, CH_LOW})
        notes << QString(HasMeasurement(ch) ? kMeasuredNote : kFlatNote)
                     .arg(ch == CH_HIGH ? kHighName : kLowName);
    notes << QString(kOffsetNote).arg(SignedDb(m_offset));
    std::vector<CurveSeries> levels =
        SystemCurves(m_way[CH_HIGH], m_way[CH_LOW], m_sum, false, m_offset);
    // No offset is passed for the phases: a plain gain moves the level but not the phase.
    std::vector<CurveSeries> phases = SystemCurves(m_way[CH_HIGH], m_way[CH_LOW], m_sum, true);
    if (m_speaker.Size() > 0) {
        // The speaker gets its own offset, separate from m_offset, so Offset() still describes the
        // predicted sum.
        const double offset = PassbandOffset(m_speaker);
        notes << QString(kSpeakerNote).arg(SignedDb(offset));
        const QColor green(0, 140, 60);
        levels.push_back(
            CurveOf(QString(kSpeakerName), green, m_speaker, false, offset, Qt::DashLine));
        phases.push_back(CurveOf(QString(kSpeakerName), green, m_speaker, true, 0.0, Qt::DashLine));
    }
    m_level.SetCurves(std::move(levels), notes);
    m_phase.SetCurves(std::move(phases));
    AlignCharts();
}

void CSystemPage::AlignCharts() {
    // One frequency scale for both charts: the plots share their left and right edges.
    const int left = std::max(m_level.OwnLeftRoom(), m_phase.OwnLeftRoom());
    const int right = std::max(m_level.OwnRightRoom(), m_phase.OwnRightRoom());
    // With left rooms of 40 and 52, both charts get 52.
    m_level.SetMinimumSides(left, right);
    m_phase.SetMinimumSides(left, right);
}

void CSystemPage::resizeEvent(QResizeEvent* event) {
    CPanel::resizeEvent(event);
    const int h = height() * 3 / 5;
    m_level.setGeometry(0, 0, width(), h);
    // The phase chart takes the remainder, so rounding loses no row: a height of 501 splits into
    // 300 and 201.
    m_phase.setGeometry(0, h, width(), height() - h);
    AlignCharts();
}
