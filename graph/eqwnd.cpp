#include "eqwnd.h"

#include "data.h"
#include "icrossoverpanel.h"
#include "ieqbandpanel.h"
#include "livepush.h"
#include "pack.h"

#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace {

constexpr double kMaxBoost = 20.0;

// Marker names of the crossover filters, by filter index.
const QString& CrossoverName(int which) {
    static const QString names[2] = {QStringLiteral("H"), QStringLiteral("L")};
    return names[which];
}

unsigned WholeHertz(double x) {
    return x > 0.0 ? unsigned(std::trunc(x)) : 0u;
}

bool IsOutputChannel(int ch) {
    return ch == CH_HIGH || ch == CH_LOW;
}

} // namespace

CEqWnd::CEqWnd(QWidget* parent) : QWidget(parent) {
    // The whole client area is painted from the off-screen image: no erase, no flicker.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_NoSystemBackground);
    setAutoFillBackground(false);
}

CEqWnd::~CEqWnd() = default;

bool CEqWnd::Create(QWidget* parent, const QRect& rect, int channel) {
    m_channel = channel;
    setParent(parent);
    setGeometry(rect);
    show();
    return true;
}

void CEqWnd::SetUpChannelGraph() {
    m_plot.SetUpForChannel(m_channel);
}

void CEqWnd::ShowMode(const CData& mode) {
    const int ch = IsOutputChannel(m_channel) ? m_channel : CH_MAIN;
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = mode.GetEqBand(ch, b);
        SetEqPoint(b, e.freq, e.boost, e.q);
    }
    if (!IsOutputChannel(ch))
        return;
    for (int i = 0; i < 2; ++i) {
        const CrossoverFilter f = mode.GetCrossover(ch, i);
        SetCrossover(i, f.type, f.freq);
    }
    SetChannelGain(mode.GetGain(ch));
}

void CEqWnd::SetEqPoint(int index, unsigned frequency, float boost, float q) {
    CEqPoint* pt = m_plot.GetPoint(index);
    if (!pt)
        return;
    pt->SetValues(double(frequency), double(boost), double(q));
    update();
}

void CEqWnd::SetCrossover(int which, int type, unsigned frequency) {
    if (which != 0 && which != 1)
        return;
    CEqPoint* pt = m_plot.FindPoint(CrossoverName(which));
    if (!pt)
        return;
    pt->SetX(double(frequency));
    pt->SetFilterType(type);
    update();
}

void CEqWnd::SetChannelGain(double gain) {
    m_plot.SetChannelGain(gain);
    for (int which = 0; which < 2; ++which)
        if (CEqPoint* pt = m_plot.FindPoint(CrossoverName(which)))
            pt->SetY(gain);
    update();
}

void CEqWnd::RenderBuffer() {
    const qreal dpr = devicePixelRatioF();
    const QSize pixels(int(std::ceil(width() * dpr)), int(std::ceil(height() * dpr)));
    if (pixels.isEmpty())
        return;
    if (m_buffer.size() != pixels || m_buffer.devicePixelRatio() != dpr) {
        m_buffer = QImage(pixels, QImage::Format_RGB32);
        m_buffer.setDevicePixelRatio(dpr);
    }
    QPainter p(&m_buffer);
    m_plot.Draw(p, PlotRect{0, 0, width(), height()});
}

void CEqWnd::paintEvent(QPaintEvent*) {
    RenderBuffer();
    if (m_buffer.isNull())
        return;
    QPainter p(this);
    p.drawImage(0, 0, m_buffer);
}

void CEqWnd::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    m_dragPoint = m_plot.HitTest(p.x(), p.y());
    if (m_dragPoint)
        m_dragging = 1;
}

void CEqWnd::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging && !m_dragPoint)
        return;
    const QPoint p = event->position().toPoint();
    if (m_plot.GetLastPlotArea().Contains(p.x(), p.y())) {
        DragStep(p);
        repaint();
    } else {
        EndDrag();
        update();
    }
}

void CEqWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    if (m_plot.GetLastPlotArea().Contains(p.x(), p.y()))
        DragStep(p);
    EndDrag();
    update();
}

void CEqWnd::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPoint p = event->position().toPoint();
    CEqPoint* d = m_plot.HitTest(p.x(), p.y());
    if (!d || d->GetDragMode() != DRAG_XY)
        return;
    const int index = m_plot.PointIndex(d->GetName());
    // Only the five band markers stand for stored bands.
    if (index < 0 || index >= BAND_COUNT)
        return;
    d->SetY(0.0);
    const unsigned freq = WholeHertz(d->GetX());
    const float q = float(d->GetQ());
    if (m_eqPanel)
        m_eqPanel->SetBand(index, freq, 0.0f, q);
    EqBand band{freq, 0.0f, q};
    if (CData* mode = GetCurrentMode()) {
        mode->SetEqBand(m_channel, index, freq, 0.0f, q);
        band = mode->GetEqBand(m_channel, index);
    }
    update();
    CPack frame;
    frame.BuildEqBand(m_channel, uint8_t(index), band);
    LivePush(frame);
}

void CEqWnd::EndDrag() {
    m_dragPoint = nullptr;
    m_dragging = 0;
}

void CEqWnd::DragStep(QPoint p) {
    CEqPoint* d = m_dragPoint;
    if (!d)
        return;
    const int dragMode = d->GetDragMode();
    if (dragMode == DRAG_XY)
        d->SetFromPixel(p);
    else if (dragMode == DRAG_X_ONLY)
        d->SetXFromPixel(p.x());
    else
        return;

    CData* mode = GetCurrentMode();
    CPack frame;
    if (dragMode == DRAG_XY) {
        const int index = m_plot.PointIndex(d->GetName());
        double boost = d->GetY();
        if (boost > kMaxBoost)
            boost = kMaxBoost;
        if (boost < -kMaxBoost)
            boost = -kMaxBoost;
        d->SetY(boost);
        // Only the five band markers stand for stored bands.
        if (index < 0 || index >= BAND_COUNT)
            return;
        const unsigned freq = WholeHertz(d->GetX());
        const float q = float(d->GetQ());
        if (m_eqPanel)
            m_eqPanel->SetBand(index, freq, float(boost), q);
        // The frame carries what the mode stored, so the speaker never gets a value the mode
        // refused.
        EqBand band{freq, float(boost), q};
        if (mode) {
            mode->SetEqBand(m_channel, index, freq, float(boost), q);
            band = mode->GetEqBand(m_channel, index);
        }
        frame.BuildEqBand(m_channel, uint8_t(index), band);
    } else {
        int which = -1;
        if (d->GetName() == CrossoverName(0))
            which = 0;
        else if (d->GetName() == CrossoverName(1))
            which = 1;
        // The Main channel has no crossover filters to store.
        if (which < 0 || !IsOutputChannel(m_channel))
            return;
        const int type = d->GetFilterType();
        const unsigned freq = WholeHertz(d->GetX());
        if (m_crossoverPanel)
            m_crossoverPanel->SetFilter(which, type, freq);
        CrossoverFilter filter{type, freq};
        if (mode) {
            mode->SetCrossover(m_channel, which, type, freq);
            filter = mode->GetCrossover(m_channel, which);
        }
        frame.BuildCrossover(m_channel, uint8_t(which), uint8_t(filter.type), filter.freq);
    }
    LivePush(frame);
}
