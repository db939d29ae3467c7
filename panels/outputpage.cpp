/*
 * Assembles the page of one output channel from a graph and three parameter panels. Create runs
 * the whole setup: the children are created for the channel, given precisions and ranges from the
 * parameter table, attached to the session and finally placed. After that the page only positions
 * its children and hands a mode on to them through ShowMode.
 */
#include "outputpage.h"

#include "data.h"
#include "paramtable.h"

COutputPage::COutputPage(int channel) : m_channel(channel) {}

bool COutputPage::Create(QWidget* parent, CModeSession* session) {
    setParent(parent);
    InitDialog(session);
    // setParent() hides a widget, so it has to be shown again explicitly.
    show();
    return true;
}

void COutputPage::InitDialog(CModeSession* session) {
    const int ch = m_channel;

    m_graph.Create(this, rect(), ch);
    m_graph.SetUpChannelGraph();

    m_ptDlg.Create(this, ch);
    m_ptDlg.SetUpForPage();

    m_xvDlg.Create(this, ch);
    m_xvDlg.SetGainPrecision();
    m_xvDlg.SetGainRange(MinOf(ParamKind::GAIN), MaxOf(ParamKind::GAIN));
    // Both crossover frequency entries take the same precision and range.
    for (int f = 0; f < 2; ++f) {
        m_xvDlg.SetFreqPrecision(f, RangeOf(ParamKind::XO_FREQ).decimals);
        m_xvDlg.SetFreqRange(f, MinOf(ParamKind::XO_FREQ), MaxOf(ParamKind::XO_FREQ));
    }

    m_lmtDlg.Create(this, ch);
    const ParamRange& level = RangeOf(ParamKind::LIM_LEVEL);
    const ParamRange& rmstc = RangeOf(ParamKind::LIM_RMSTC);
    const ParamRange& hold = RangeOf(ParamKind::LIM_HOLD);
    const ParamRange& decay = RangeOf(ParamKind::LIM_DECAY);
    m_lmtDlg.SetLevelPrecision(level.decimals);
    m_lmtDlg.SetRmstcPrecision(rmstc.decimals);
    m_lmtDlg.SetHoldPrecision(hold.decimals);
    m_lmtDlg.SetDecayPrecision(decay.decimals);
    m_lmtDlg.SetLevelRange(level.min, level.max);
    // The bounds of these three values are converted to unsigned, so the table must keep them
    // whole and non-negative.
    m_lmtDlg.SetRmstcRange(unsigned(rmstc.min), unsigned(rmstc.max));
    m_lmtDlg.SetHoldRange(unsigned(hold.min), unsigned(hold.max));
    m_lmtDlg.SetDecayRange(unsigned(decay.min), unsigned(decay.max));

    // Each view follows the session on its own; none of them knows another.
    m_graph.SetSession(session);
    m_ptDlg.SetSession(session);
    m_xvDlg.SetSession(session);
    m_lmtDlg.SetSession(session);

    // Must be set before the call below, since Layout returns at once without it. Resize events
    // that arrive earlier are ignored for the same reason.
    m_initialised = true;
    Layout();
}

void COutputPage::ShowMode(const CData& mode) {
    m_ptDlg.ShowMode(mode);
    m_graph.ShowMode(mode);
    m_lmtDlg.ShowMode(mode);
    m_xvDlg.ShowMode(mode);
}

void COutputPage::resizeEvent(QResizeEvent* event) {
    CPanel::resizeEvent(event);
    Layout();
}

void COutputPage::Layout() {
    if (!m_initialised)
        return;
    // Right and bottom edges exclusive: the last panel ends one pixel short of the right edge.
    const int l = 0, t = 0, r = width(), b = height();
    const int top = b - kRowHeight;
    const int xvLeft = l + kEqPanelWidth + 1;
    const int lmtLeft = xvLeft + kCrossoverPanelWidth + 1;
    // QRect built from two points includes both corners, hence the subtracted ones. At 1000 by 600
    // the graph covers rows 0 to 394, and below it the panels span columns 0 to 349, 351 to 712
    // and 714 to 998, with one free column between neighbours.
    m_graph.setGeometry(QRect(QPoint(l, t), QPoint(r - 1, top - 1)));
    m_ptDlg.setGeometry(QRect(QPoint(l, top), QPoint(l + kEqPanelWidth - 1, b - 1)));
    m_xvDlg.setGeometry(QRect(QPoint(xvLeft, top), QPoint(lmtLeft - 2, b - 1)));
    m_lmtDlg.setGeometry(QRect(QPoint(lmtLeft, top), QPoint(r - 2, b - 1)));
    m_graph.update();
    m_ptDlg.update();
    m_xvDlg.update();
    m_lmtDlg.update();
}
