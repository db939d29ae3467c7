#pragma once

#include "eqwnd.h"
#include "lmtdlg.h"
#include "panel.h"
#include "ptdlg.h"
#include "xvdlg.h"

class CData;
class CModeSession;

// A page of an output channel (High or Low): the EQ graph on top, the EQ band, crossover and
// limiter panels in a 205-pixel row below. White; Enter and Escape close nothing.
class COutputPage : public CPanel {
    Q_OBJECT
public:
    static constexpr int kRowHeight = 205;
    static constexpr int kEqPanelWidth = 350;
    static constexpr int kCrossoverPanelWidth = 362;

    int GetChannel() const { return m_channel; }

    // Makes the page a child of parent: creates and configures the graph and the panels, which
    // then show and edit the session's selected mode (session not owned). Sends nothing.
    bool Create(QWidget* parent, CModeSession* session);

    // Shows this channel of a mode on the page: bands, gain, crossovers, limiter and inversion on
    // the panels and the graph. Display only: stores nothing, sends nothing.
    void ShowMode(const CData& mode);

    CEqWnd& GetGraph() { return m_graph; }
    CPtDlg& GetEqPanel() { return m_ptDlg; }
    CXvDlg& GetCrossoverPanel() { return m_xvDlg; }
    CLmtDlg& GetLimiterPanel() { return m_lmtDlg; }

protected:
    explicit COutputPage(int channel);
    void resizeEvent(QResizeEvent* event) override;

private:
    void InitDialog(CModeSession* session);
    void Layout();

    const int m_channel;
    CEqWnd m_graph;
    CPtDlg m_ptDlg;
    CXvDlg m_xvDlg;
    CLmtDlg m_lmtDlg;
    bool m_initialised = false;
};
