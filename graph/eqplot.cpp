#include "eqplot.h"

#include "axis.h"
#include "data.h"
#include "measureoverlay.h"

#include <QPainter>

namespace {

// Marker names: bands "1".."5", then the high-pass "H" and the low-pass "L".
const char* const kBandNames[BAND_COUNT] = {"1", "2", "3", "4", "5"};

struct CrossoverMarker {
    const char* name;
    int type;
    double freq[2]; // default corner on the High and on the Low page
};
const CrossoverMarker kCrossoverMarkers[2] = {
    {"H", XO_HP_BW48, {1000.0, 20.0}},
    {"L", XO_LP_BW48, {20000.0, 1000.0}},
};

// Room between the plot's edge and the tick labels: a marker's half size and a little air.
constexpr int kMarkerClearance = 13;

} // namespace

CEqPlot::CEqPlot() = default;
CEqPlot::~CEqPlot() = default;

void CEqPlot::SetUpForChannel(int channel) {
    CAxis* y = GetAxis(AXIS_LEFT);
    y->SetMajorTickMode(TICK_OUTSIDE);
    y->SetMinorTickMode(TICK_OUTSIDE);
    y->SetRange(-40.0, 20.0);
    y->SetLabel(QStringLiteral("dB"));
    y->SetVisible(1);
    y->ShowTickLabels(1);
    y->ShowMinorTicks(0);
    y->SetTickCount(6);
    // Short outside ticks as long as a marker's radius keep the tick labels clear of markers
    // sitting on the plot's edges (a crossover at 20 Hz, a band boosted to +20 dB).
    y->ShowMajorTicks(1);
    y->SetMajorTickLength(kMarkerClearance);

    CAxis* x = GetAxis(AXIS_BOTTOM);
    x->SetMajorTickMode(TICK_OUTSIDE);
    x->SetMinorTickMode(TICK_OUTSIDE);
    x->SetRange(20.0, 20000.0);
    x->SetLogScale(1);
    x->SetLabel(QStringLiteral("Hz"));
    x->SetVisible(1);
    x->ShowTickLabels(1);
    x->ShowMinorTicks(0);
    x->SetTickCount(5);
    x->ShowMajorTicks(1);
    x->SetMajorTickLength(kMarkerClearance);

    SetBackgroundColor(COLOR_WHITE);
    FillBackground(1);
    ShowBorder(1);
    ShowFrame(0);
    ShowTitle(0);
    // Room beyond the half "20k" label the axis asks for: the label and a marker at 20 kHz
    // stay whole where the page's frame overlaps the graph's last pixels.
    SetMargins(0, 0, 6, 0);
    ShowHorizontalGrid(1);
    ShowVerticalGrid(1);
    ShowHorizontalMinorGrid(1);
    ShowVerticalMinorGrid(1);

    // Channel numbers are a precondition; anything but High and Low gets the Main page's bands.
    Q_ASSERT(channel >= CH_HIGH && channel <= CH_MAIN);
    const int ch = channel == CH_HIGH || channel == CH_LOW ? channel : CH_MAIN;
    for (int b = 0; b < BAND_COUNT; ++b) {
        CEqPoint* pt = AddPoint(QString::fromLatin1(kBandNames[b]));
        if (!pt)
            continue;
        pt->SetFilterType(FILTER_EQ_BAND);
        pt->SetPosition(double(CData::DefaultEqBand(ch, b).freq), 0.0);
        pt->SetQ(1.0);
        pt->SetVisible(1);
        pt->SetDragMode(DRAG_XY);
    }
    if (ch == CH_MAIN)
        return;
    for (const CrossoverMarker& m : kCrossoverMarkers) {
        CEqPoint* pt = AddPoint(QString::fromLatin1(m.name));
        if (!pt)
            continue;
        pt->SetFilterType(m.type);
        pt->SetPosition(m.freq[ch], 0.0);
        pt->SetQ(1.0);
        pt->SetVisible(1);
        pt->SetDragMode(DRAG_X_ONLY);
    }
}

std::unique_ptr<CEqPoint> CEqPlot::CreatePoint() {
    return std::make_unique<CEqPoint>(this);
}

CEqPoint* CEqPlot::AddPoint(const QString& name) {
    if (name.isEmpty() || m_pointCount >= kMaxPoints)
        return nullptr;
    if (CEqPoint* existing = FindPoint(name))
        return existing;
    for (auto& slot : m_points) {
        if (slot)
            continue;
        slot = CreatePoint();
        slot->SetName(name);
        ++m_pointCount;
        return slot.get();
    }
    return nullptr;
}

CEqPoint* CEqPlot::FindPoint(const QString& name) const {
    const int i = PointIndex(name);
    return i >= 0 ? m_points[i].get() : nullptr;
}

int CEqPlot::PointIndex(const QString& name) const {
    if (name.isEmpty())
        return -1;
    for (int i = 0; i < kMaxPoints; ++i)
        if (m_points[i] && m_points[i]->GetName() == name)
            return i;
    return -1;
}

CEqPoint* CEqPlot::GetPoint(int index) const {
    return index >= 0 && index < kMaxPoints ? m_points[index].get() : nullptr;
}

CEqPoint* CEqPlot::HitTest(int x, int y) const {
    for (const auto& pt : m_points)
        if (pt && pt->GetHitRect().Contains(x, y))
            return pt.get();
    return nullptr;
}

void CEqPlot::UpdatePlotArea(const PlotRect& rect) {
    m_drawRect = rect;
    m_plotArea = GetPlotArea(rect);
}

ResponseCurve CEqPlot::ComputeCurve(const PlotRect& area) const {
    std::vector<ResponseFilter> filters;
    filters.reserve(kMaxPoints);
    for (const auto& pt : m_points)
        if (pt)
            filters.push_back(pt->Filter());
    ResponseAxes axes;
    if (const CAxis* x = FindAxis(AXIS_BOTTOM))
        axes.x = x->Range();
    if (const CAxis* y = FindAxis(AXIS_LEFT))
        axes.y = y->Range();
    return ComputeResponse(filters, m_channelGain, area, axes, m_resolution);
}

void CEqPlot::Draw(QPainter& p, const PlotRect& rect) {
    m_plotArea = GetPlotArea(rect);
    RemoveAllDataSets();
    const ResponseCurve curve = ComputeCurve(m_plotArea);
    std::vector<DataPoint> points(curve.freq.size());
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = DataPoint{curve.freq[i], curve.level[i]};
    AddDataSet(std::move(points));
    DrawInArea(p, rect, m_plotArea);
    if (m_overlay) {
        const CAxis* x = FindAxis(AXIS_BOTTOM);
        const CAxis* y = FindAxis(AXIS_LEFT);
        if (x && y)
            m_overlay->Draw(p, m_plotArea, x->Range(), y->Range());
    }
    for (const auto& pt : m_points)
        if (pt && pt->IsVisible())
            pt->Draw(p);
}
