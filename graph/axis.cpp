/*
 * Lays out and paints one plot axis: its line, major and minor tick marks, tick labels and title.
 * The current range goes to the Scale functions, which map values to offsets and choose ticks, and
 * AlongPixel and LinePixel turn the results into device coordinates. GetExtent and GetOverhang
 * measure text at the fonts' own heights, whereas Draw runs FitFonts first and its helpers then
 * read the fitted heights. A tick count is a number of intervals, so a count of 5 means ticks 0 to
 * 5, six in all.
 */
#include "axis.h"

#include "textmeasure.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {

// Fitting never shrinks a title below this height, nor tick labels below kMinTickHeight.
constexpr int kMinLabelHeight = 4;
constexpr int kMinTickHeight = 5;

// Half-extent of the rectangles text is aligned in; large enough for any label.
constexpr int kTextBox = 2000;

// Gives the part of a mark that sticks out on the label side: all of it outside, half when centred
// (7 gives 3), and 0 for any other mode.
int TickPart(int length, int mode) {
    if (mode == TICK_OUTSIDE)
        return length;
    if (mode == TICK_CENTERED)
        return length / 2;
    return 0;
}

} // namespace

// The colours and fitted heights are copied from other members, which must be initialised earlier.
// C++ follows declaration order here, so reordering the fields in the class can break this.
CAxis::CAxis(CPlot* plot, int location)
    : m_location(location), m_majorTickColor(m_color), m_minorTickColor(m_color),
      m_tickLabelColor(m_color), m_plot(plot), m_fittedLabelHeight(m_labelFont.height),
      m_fittedTickHeight(m_tickFont.height) {}

bool CAxis::IsVertical() const {
    return m_location == AXIS_LEFT || m_location == AXIS_RIGHT ||
           m_location == AXIS_CENTER_V_LEFT || m_location == AXIS_CENTER_V_RIGHT;
}

void CAxis::SetRange(double a, double b) {
    // A log scale has no place for zero or negative limits, so each one is replaced before
    // sorting. SetRange(0, 5) becomes 10 and 5, and is stored as 5 to 10.
    if (m_logScale) {
        if (a <= 0.0)
            a = 10.0;
        if (b <= 0.0)
            b = 100.0;
    }
    m_min = std::min(a, b);
    m_max = std::max(a, b);
    m_rangeSet = 1;
}

void CAxis::SetTickCount(int n) {
    // A log axis ignores the request, as does any axis given zero or less; the previous count
    // stays.
    if (!m_logScale && n > 0)
        m_tickCount = n;
}

int CAxis::ValueToOffset(double v, unsigned span) const {
    return ScaleValueToOffset(Range(), v, span);
}

double CAxis::OffsetToValue(unsigned offset, unsigned span) const {
    return ScaleOffsetToValue(Range(), offset, span);
}

double CAxis::FirstDecade() const {
    return ScaleFirstDecade(Range());
}

double CAxis::LastDecade() const {
    return ScaleLastDecade(Range());
}

int CAxis::TickCount() const {
    const int n = ScaleTickCount(Range(), m_tickCount);
    // The adjusted count is stored even from this const method, so it replaces the number given to
    // SetTickCount and is the starting point of the next call.
    m_tickCount = n;
    return n;
}

double CAxis::TickValue(int i) const {
    return ScaleTickValue(Range(), TickCount(), i);
}

QString CAxis::TickLabel(int i) const {
    // With fewer custom labels than ticks, the remaining ticks get an empty string rather than a
    // formatted number.
    if (m_useCustomLabels)
        return i >= 0 && i < m_customLabels.size() ? m_customLabels.at(i) : QString();
    return QString::fromStdString(FormatTickLabel(TickValue(i)));
}

std::vector<double> CAxis::MinorValues() const {
    return ScaleMinorValues(Range(), TickCount(), m_minorDivisions);
}

// Both lengths count as soon as either kind of mark is shown, so the larger one sets the room.
int CAxis::TickRoom() const {
    if (!m_showMajorTicks && !m_showMinorTicks)
        return 0;
    return std::max(TickPart(m_majorTickLength, m_majorTickMode),
                    TickPart(m_minorTickLength, m_minorTickMode));
}

// Space wanted at unshrunk font heights, so the result doesn't depend on an earlier FitFonts. With
// a 60 by 12 title, labels up to 30 by 10 and tick room 5, a vertical axis gives 47 by 70, as its
// title is turned on its side, and a horizontal one gives 90 by 27.
QSize CAxis::GetExtent(const CTextMeasure& measure) const {
    QSize title(0, 0);
    if (!m_label.isEmpty() && m_labelMode == 0)
        title = measure.TextSize(m_labelFont, m_labelFont.height, m_label);
    int mw = 0;
    int mh = 0;
    const int count = TickCount();
    if (m_showTickLabels && count > 0) {
        for (int i = 0; i <= count; ++i) {
            const QSize s = measure.TextSize(m_tickFont, m_tickFont.height, TickLabel(i));
            mw = std::max(mw, s.width());
            mh = std::max(mh, s.height());
        }
    }
    const int t = TickRoom();
    if (IsVertical())
        return QSize(title.height() + mw + t, title.width() + mh);
    return QSize(title.width() + mw, title.height() + mh + t);
}

// Tells how far the end labels reach past the ends of the axis line: first belongs to tick 0, last
// to the final tick. Hidden labels leave the default value.
AxisOverhang CAxis::GetOverhang(const CTextMeasure& measure) const {
    AxisOverhang o;
    if (!m_showTickLabels)
        return o;
    const int count = TickCount();
    const QSize a = measure.TextSize(m_tickFont, m_tickFont.height, TickLabel(0));
    const QSize b = measure.TextSize(m_tickFont, m_tickFont.height, TickLabel(count));
    if (IsVertical()) {
        o.first = a.height() / 2;
        o.last = b.height() / 2;
    } else {
        // A label centred on the end tick reaches half its width beyond it, rounded up.
        o.first = (a.width() + 1) / 2;
        o.last = (b.width() + 1) / 2;
    }
    return o;
}

// Writes only the fitted heights and restarts from the fonts' own heights on each call, so text
// grows back when the area gets larger.
void CAxis::FitFonts(const PlotRect& area, const CTextMeasure& measure) {
    int h = m_labelFont.height;
    if (m_labelMode == 0 && !m_label.isEmpty()) {
        // The title runs along the axis in both orientations, so its width is what has to fit.
        const int side = IsVertical() ? area.Height() : area.Width();
        while (h >= kMinLabelHeight && measure.TextSize(m_labelFont, h, m_label).width() > side)
            --h;
    }
    m_fittedLabelHeight = h;

    h = m_tickFont.height;
    const int count = TickCount();
    if (count > 0) {
        // Each label may fill one interval: 300 pixels with a count of 5 leaves 60. The check
        // above keeps a zero count out of this division.
        const int room = (IsVertical() ? area.Height() : area.Width()) / count;
        std::vector<QString> labels;
        for (int i = 0; i < count; ++i)
            labels.push_back(TickLabel(i));
        for (;;) {
            int need = 0;
            for (const QString& s : labels) {
                const QSize sz = measure.TextSize(m_tickFont, h, s);
                // Tick labels stay upright, so on a vertical axis it is their heights that compete
                // for room.
                need = std::max(need, IsVertical() ? sz.height() : sz.width());
            }
            if (room >= need || h < kMinTickHeight)
                break;
            --h;
        }
    }
    m_fittedTickHeight = h;
}

// Returns false for a negative offset, but writes pos even then, so callers must test the result
// before using it.
bool CAxis::AlongPixel(double v, const PlotRect& area, int* pos) const {
    if (IsVertical()) {
        // Clamping comes before the cast because a negative height would wrap to a huge unsigned
        // span. Device y grows downward, so the offset is taken from the bottom: bottom 200 and
        // offset 50 give 150.
        const int off = ValueToOffset(v, unsigned(std::max(0, area.Height())));
        *pos = area.bottom - off;
        return off >= 0;
    }
    const int off = ValueToOffset(v, unsigned(std::max(0, area.Width())));
    *pos = area.left + off;
    return off >= 0;
}

int CAxis::LinePixel(const PlotRect& area) const {
    switch (m_location) {
    case AXIS_LEFT:
        return area.left;
    case AXIS_RIGHT:
        return area.right;
    case AXIS_BOTTOM:
        return area.bottom;
    case AXIS_TOP:
        return area.top;
    case AXIS_CENTER_V_LEFT:
    case AXIS_CENTER_V_RIGHT:
        return (area.left + area.right) / 2;
    default:
        return (area.top + area.bottom) / 2;
    }
}

// Sign of the step from the axis line towards its labels: -1 is left or up, 1 is right or down.
int CAxis::OutsideDirection() const {
    switch (m_location) {
    case AXIS_LEFT:
    case AXIS_TOP:
    case AXIS_CENTER_V_LEFT:
    case AXIS_CENTER_H_ABOVE:
        return -1;
    default:
        return 1;
    }
}

void CAxis::Draw(QPainter& p, const PlotRect& outer, const PlotRect& area,
                 const CTextMeasure& measure) {
    Q_UNUSED(outer);
    if (!m_visible)
        return;
    // Must precede the drawing helpers, since the title and tick labels use the heights set here.
    FitFonts(area, measure);
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setBackgroundMode(Qt::TransparentMode);
    const int t = TickRoom();

    if (!m_label.isEmpty())
        DrawTitle(p, area, measure, t);

    // An axis whose limits coincide gets no line, and neither does one with zero width.
    if (std::fabs(m_max - m_min) > 1e-30 && m_lineWidth > 0) {
        p.setPen(QPen(ToQColor(m_color), m_lineWidth, m_lineStyle, Qt::FlatCap));
        const int c = LinePixel(area);
        if (IsVertical())
            p.drawLine(c, area.bottom, c, area.top);
        else
            p.drawLine(area.left, c, area.right, c);
    }

    if (m_showMajorTicks) {
        std::vector<double> ticks;
        const int count = TickCount();
        for (int i = 0; i <= count; ++i)
            ticks.push_back(TickValue(i));
        DrawTicks(p, area, ticks, m_majorTickLength, m_majorTickMode, m_majorTickWidth,
                  MajorTickColor());
    }
    if (m_showMinorTicks)
        DrawTicks(p, area, MinorValues(), m_minorTickLength, m_minorTickMode, m_minorTickWidth,
                  MinorTickColor());
    if (m_showTickLabels)
        DrawTickLabels(p, area);
    p.restore();
}

void CAxis::DrawTitle(QPainter& p, const PlotRect& area, const CTextMeasure& measure,
                      int tickRoom) {
    const QSize title = measure.TextSize(m_labelFont, m_fittedLabelHeight, m_label);
    const int tw = title.width();
    const int th = title.height();
    const QFont font = m_labelFont.ToQFont(m_fittedLabelHeight);

    if (m_labelMode != 0) {
        // Title at the high end of the axis line, unfitted.
        p.setFont(m_labelFont.ToQFont());
        p.setPen(ToQColor(LabelColor()));
        const int c = LinePixel(area);
        if (IsVertical())
            p.drawText(QRect(c - kTextBox, area.top - kTextBox, 2 * kTextBox, kTextBox),
                       Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, m_label);
        else
            p.drawText(QRect(area.right + 2, c - kTextBox, kTextBox, 2 * kTextBox),
                       Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_label);
        // Leaves before the tick labels are measured and before m_labelOffset is applied; both
        // matter only to a title set beside the axis.
        return;
    }

    int mw = 0;
    int mh = 0;
    if (m_showTickLabels) {
        const int count = TickCount();
        for (int i = 0; i <= count; ++i) {
            // Measured at the fitted height, the one DrawTickLabels paints with, so the title
            // clears the labels as drawn.
            const QSize s = measure.TextSize(m_tickFont, m_fittedTickHeight, TickLabel(i));
            mw = std::max(mw, s.width());
            mh = std::max(mh, s.height());
        }
    }

    // Tick labels stand off the axis line by half a major tick even when the marks are hidden;
    // the title keeps clear of them by at least that much.
    const int gap = m_showTickLabels ? std::max(tickRoom, m_majorTickLength / 2) : tickRoom;
    const int c = LinePixel(area);
    const int dir = OutsideDirection();
    QRect r;
    if (IsVertical()) {
        const int top = (area.top + area.bottom) / 2 - tw / 2;
        if (dir < 0) {
            // With c at 100, labels 30 wide and a gap of 5, the title's box ends at 64. The box is
            // th wide and tw tall because the text is rotated.
            const int right = c - mw - gap - 1;
            r = QRect(right - th, top, th, tw);
        } else {
            const int left = c + mw + gap + 1;
            r = QRect(left, top, th, tw);
        }
    } else {
        const int left = (area.left + area.right) / 2 - tw / 2;
        if (dir > 0) {
            const int top = c + mh + gap + 1;
            r = QRect(left, top, tw, th);
        } else {
            const int bottom = c - mh - gap - 1;
            r = QRect(left, bottom - th, tw, th);
        }
    }
    r.translate(m_labelOffset);

    // The unit is plain text beside the axis, like the tick labels.
    p.setFont(font);
    p.setPen(ToQColor(LabelColor()));
    // Drawn whole even where the measured width falls a pixel short of the glyphs.
    const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip;
    if (IsVertical()) {
        // A nested save keeps the rotation away from the line, ticks and labels that Draw paints
        // afterwards.
        p.save();
        if (dir < 0) {
            // Reading upward from the bottom-left corner.
            p.translate(r.left(), r.top() + r.height());
            // Local x now runs up the screen and local y to the right, so a tw by th box at the
            // origin covers r. This relies on translating before rotating.
            p.rotate(-90.0);
        } else {
            // Reading downward from the top-right corner.
            p.translate(r.left() + r.width(), r.top());
            // Here local x runs down and local y to the left, hence the start at the opposite
            // corner.
            p.rotate(90.0);
        }
        p.drawText(QRect(0, 0, tw, th), flags, m_label);
        p.restore();
    } else {
        p.drawText(QRect(r.left(), r.top(), tw, th), flags, m_label);
    }
}

void CAxis::DrawTicks(QPainter& p, const PlotRect& area, const std::vector<double>& values,
                      int length, int mode, int width, ColorRef color) {
    if (length <= 0)
        return;
    int from = 0;
    int to = 0;
    const int dir = OutsideDirection();
    if (mode == TICK_OUTSIDE) {
        to = dir * length;
    } else if (mode == TICK_INSIDE) {
        to = -dir * length;
    } else {
        // Halving this way keeps the full length for odd values: 5 runs from -2 to 3.
        from = -length / 2;
        to = length - length / 2;
    }
    // A mark is at least one pixel wide, even if its width is set to zero.
    p.setPen(QPen(ToQColor(color), std::max(1, width), Qt::SolidLine, Qt::FlatCap));
    const int c = LinePixel(area);
    for (double v : values) {
        int pos = 0;
        if (!AlongPixel(v, area, &pos))
            continue;
        if (IsVertical())
            p.drawLine(c + from, pos, c + to, pos);
        else
            p.drawLine(pos, c + from, pos, c + to);
    }
}

void CAxis::DrawTickLabels(QPainter& p, const PlotRect& area) {
    const int count = TickCount();
    if (count <= 0)
        return;
    // Takes the height left by FitFonts, which Draw has already called.
    p.setFont(m_tickFont.ToQFont(m_fittedTickHeight));
    p.setPen(ToQColor(TickLabelColor()));
    const int c = LinePixel(area);
    const int half = m_majorTickLength / 2;
    const int dir = OutsideDirection();
    for (int i = 0; i <= count; ++i) {
        int pos = 0;
        if (!AlongPixel(TickValue(i), area, &pos))
            continue;
        const QString text = TickLabel(i);
        QRect r;
        int flags = Qt::TextSingleLine;
        if (IsVertical()) {
            if (dir < 0) {
                // The oversized box ends at the label's anchor, and the alignment does the placing
                // without measuring. With c at 100 and half at 4, it spans -1904 to 96, so text of
                // any usual length ends at 96, centred on pos.
                r = QRect(c - half - kTextBox, pos - kTextBox, kTextBox, 2 * kTextBox);
                flags |= Qt::AlignRight | Qt::AlignVCenter;
            } else {
                r = QRect(c + half, pos - kTextBox, kTextBox, 2 * kTextBox);
                flags |= Qt::AlignLeft | Qt::AlignVCenter;
            }
        } else {
            if (dir > 0) {
                r = QRect(pos - kTextBox, c + half, 2 * kTextBox, kTextBox);
                flags |= Qt::AlignHCenter | Qt::AlignTop;
            } else {
                r = QRect(pos - kTextBox, c - half - kTextBox, 2 * kTextBox, kTextBox);
                flags |= Qt::AlignHCenter | Qt::AlignBottom;
            }
        }
        // The offset moves only the text; the tick marks stay where they are.
        p.drawText(r.translated(m_tickLabelOffset), flags, text);
    }
}
