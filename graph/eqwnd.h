#pragma once

#include "eqplot.h"
#include "measureoverlay.h"

#include <QImage>
#include <QWidget>

class CData;
class QPainter;
class CModeSession;

// The EQ graph of a channel page: paints the channel's response curve with its markers and lets
// the user drag them. Dragging a band marker ("1".."5") changes its frequency and boost,
// dragging "H" or "L" the crossover frequency; every step goes to the mode session, which stores
// it, sends it and shows it here and on the page's panels. A press that does not move past the
// platform's drag distance changes nothing; a value changes only along the axis the pointer
// moved on; past an edge of the plot the value stays at that end of its range. A double-click
// on a band marker sets its boost to 0 dB and leaves frequency and Q alone. UI thread only.
class CEqWnd : public QWidget {
public:
    explicit CEqWnd(QWidget* parent = nullptr);
    ~CEqWnd() override;

    // Makes this window a visible child of parent at rect (parent coordinates) for a channel
    // (CH_HIGH, CH_LOW or CH_MAIN). Returns true.
    bool Create(QWidget* parent, const QRect& rect, int channel);
    // The page set-up of the graph for the channel given to Create: axes, plot settings and the
    // markers at their default positions. Sends nothing.
    void SetUpChannelGraph();
    // Shows a mode's values for this channel: the five bands and, on High and Low, both
    // crossover filters and the gain. Display only: stores nothing, sends nothing.
    void ShowMode(const CData& mode);

    int GetChannel() const { return m_channel; }

    // Display setters: move a marker and schedule a repaint; store and send nothing.
    // Band index 0..4 ("1".."5"); a missing marker changes nothing.
    void SetEqPoint(int index, unsigned frequency, float boost, float q);
    // which 0 is "H", 1 is "L"; other values, and graphs without that marker, change nothing.
    void SetCrossover(int which, int type, unsigned frequency);
    // Start level of the curve, and the level the crossover markers sit at.
    void SetChannelGain(double gain);

    // The session whose selected mode the graph shows and edits (not owned). From now on every
    // change of this channel's values is shown; without a session a drag moves the marker only.
    void SetSession(CModeSession* session);
    CModeSession* Session() const { return m_session; }

    // A measured response of this channel's driver, drawn with the response the channel's
    // processing predicts for it; the prediction follows every change of the selected mode. An
    // empty response removes both curves.
    void SetMeasurement(const FreqResponse& measurement);
    const CMeasureOverlay& Overlay() const { return m_overlay; }

    // Draws the whole graph at size with painter (the window paints through it; an export to a
    // vector file calls it directly).
    void Render(QPainter& painter, const QSize& size);

    CEqPlot& GetPlot() { return m_plot; }
    const CEqPlot& GetPlot() const { return m_plot; }

    bool IsDragging() const { return m_dragging != 0; }
    CEqPoint* GetDragPoint() const { return m_dragPoint; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    // Moves the dragged marker to p and hands its new values to the session.
    void DragStep(QPoint p);
    void EndDrag();
    // Draws the whole graph into the off-screen image of the client size.
    void RenderBuffer();

    CEqPlot m_plot;
    CMeasureOverlay m_overlay;
    int m_dragging = 0;
    CEqPoint* m_dragPoint = nullptr;
    bool m_moved = false;      // the pointer went past the drag distance since the press
    bool m_inGesture = false; // a drag told the session it began
    QPoint m_pressPixel;       // where the press was
    QPoint m_grabOffset;       // marker centre minus press position
    double m_pressX = 0.0;     // the marker's values at the press
    double m_pressY = 0.0;
    CModeSession* m_session = nullptr;
    int m_channel = 0;
    QImage m_buffer;
};
