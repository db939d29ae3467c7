#include "eqwnd.h"

#include "data.h"
#include "modesession.h"
#include "paramtable.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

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
    m_plot.SetOverlay(&m_overlay);
}

CEqWnd::~CEqWnd() = default;

bool CEqWnd::Create(QWidget* parent, const QRect& rect, int channel) {
    m_channel = channel;
    setParent(parent);
    setGeometry(rect);
    show();
    return true;
}

void CEqWnd::SetSession(CModeSession* session) {
    CModeSession::Attach(this, m_session, session, m_channel,
                         [this](const CData& mode) { ShowMode(mode); });
    // The prediction also goes through the Main bands: it follows every channel.
    if (session)
        session->Follow(this, -1, [this](const CData& mode) {
            if (m_overlay.HasMeasurement()) {
                m_overlay.Update(mode);
                update();
            }
        });
}

void CEqWnd::SetMeasurement(const FreqResponse& measurement) {
    if (measurement.Size() == 0)
        m_overlay.Clear();
    else
        m_overlay.SetMeasurement(m_channel, measurement,
                                 m_session ? m_session->CurrentMode() : CData());
    update();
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
    // The marker being dragged stays under the pointer; the stored value differs by less
    // than a hertz.
    if (pt == m_dragPoint && m_moved) {
        pt->SetQ(double(q));
        return;
    }
    pt->SetValues(double(frequency), double(boost), double(q));
    update();
}

void CEqWnd::SetCrossover(int which, int type, unsigned frequency) {
    if (which != 0 && which != 1)
        return;
    CEqPoint* pt = m_plot.FindPoint(CrossoverName(which));
    if (!pt)
        return;
    if (pt != m_dragPoint || !m_moved)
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
    Render(p, size());
}

void CEqWnd::Render(QPainter& painter, const QSize& size) {
    m_plot.Draw(painter, PlotRect{0, 0, size.width(), size.height()});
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
    if (!m_dragPoint)
        return;
    m_dragging = 1;
    // The whole drag is one step of the history.
    if (m_session && !m_inGesture) {
        m_session->BeginGesture();
        m_inGesture = true;
    }
    m_pressPixel = p;
    m_moved = false;
    // The marker keeps its place under the pointer: it moves by what the pointer moves, not to
    // the pixel that was hit.
    m_grabOffset = m_dragPoint->GetPixel() - p;
    m_pressX = m_dragPoint->GetX();
    m_pressY = m_dragPoint->GetY();
}

void CEqWnd::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging || !m_dragPoint)
        return;
    const QPoint p = event->position().toPoint();
    // A click is not a drag: nothing changes until the pointer has really moved.
    if (!m_moved && (p - m_pressPixel).manhattanLength() < QApplication::startDragDistance())
        return;
    m_moved = true;
    DragStep(p);
    repaint();
}

void CEqWnd::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !m_dragging)
        return;
    const QPoint p = event->position().toPoint();
    if (m_moved)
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
    // The boost goes back to 0 dB; frequency and Q stay exactly as they are.
    if (!m_session) {
        d->SetY(0.0);
        update();
        return;
    }
    EqBand band = m_session->CurrentMode().GetEqBand(m_channel, index);
    band.boost = 0.0f;
    m_session->SetEqBand(m_channel, index, band);
}

void CEqWnd::EndDrag() {
    m_dragPoint = nullptr;
    m_dragging = 0;
    m_moved = false;
    if (m_inGesture) {
        m_inGesture = false;
        if (m_session)
            m_session->EndGesture();
    }
}

void CEqWnd::DragStep(QPoint pointer) {
    CEqPoint* d = m_dragPoint;
    if (!d)
        return;
    const int dragMode = d->GetDragMode();
    if (dragMode != DRAG_XY && dragMode != DRAG_X_ONLY)
        return;
    // Where the marker's centre goes, held inside the plot area: past an edge the value stays
    // at that end of its range while the drag goes on.
    const PlotRect& area = m_plot.GetLastPlotArea();
    const QPoint target = pointer + m_grabOffset;
    const bool pastLeft = target.x() < area.left, pastRight = target.x() >= area.right;
    const bool pastTop = target.y() < area.top, pastBottom = target.y() >= area.bottom;
    const QPoint inside(std::clamp(target.x(), area.left, area.right - 1),
                        std::clamp(target.y(), area.top, area.bottom - 1));
    const DataPoint at = m_plot.PixelToData(area, inside);
    // A value changes only along the axis the pointer moved on.
    double x = pointer.x() != m_pressPixel.x() ? at.x : m_pressX;
    double y = pointer.y() != m_pressPixel.y() ? at.y : m_pressY;
    // Band markers move an EQ band, the others a crossover filter.
    const ParamKind freqKind = dragMode == DRAG_XY ? ParamKind::EQ_FREQ : ParamKind::XO_FREQ;
    if (pastLeft)
        x = MinOf(freqKind);
    else if (pastRight)
        x = MaxOf(freqKind);
    x = Clamp(freqKind, x);

    if (dragMode == DRAG_XY) {
        if (pastTop)
            y = MaxOf(ParamKind::EQ_BOOST);
        else if (pastBottom)
            y = MinOf(ParamKind::EQ_BOOST);
        y = Clamp(ParamKind::EQ_BOOST, y);
        const int index = m_plot.PointIndex(d->GetName());
        d->SetX(x);
        d->SetY(y);
        // Only the five band markers stand for stored bands.
        if (index < 0 || index >= BAND_COUNT || !m_session)
            return;
        const unsigned freq = x == m_pressX ? unsigned(std::lround(x)) : WholeHertz(x);
        m_session->SetEqBand(m_channel, index, EqBand{freq, float(y), float(d->GetQ())});
    } else {
        d->SetX(x);
        int which = -1;
        if (d->GetName() == CrossoverName(0))
            which = 0;
        else if (d->GetName() == CrossoverName(1))
            which = 1;
        // The Main channel has no crossover filters to store.
        if (which < 0 || !IsOutputChannel(m_channel) || !m_session)
            return;
        const unsigned freq = x == m_pressX ? unsigned(std::lround(x)) : WholeHertz(x);
        m_session->SetCrossover(m_channel, which, d->GetFilterType(), double(freq));
    }
}
