#pragma once

#include "eqwnd.h"
#include "panel.h"
#include "ptdlg.h"
#include "voldlg.h"

class CData;
class CModeSession;

// The Main (input) channel page: the EQ graph on top, the EQ band panel and the volume and delay
// panel in a 205-pixel row below. White; Enter and Escape close nothing.
class CInputDlg : public CPanel {
    Q_OBJECT
public:
    enum { IDD = 188 };
    static constexpr int kRowHeight = 205;
    static constexpr int kEqPanelWidth = 400;

    CInputDlg();

    // Makes the page a child of parent: creates and configures the graph and the panels, which
    // then show and edit the session's selected mode (session not owned). Sends nothing.
    bool Create(QWidget* parent, CModeSession* session);

    // Shows a mode on the page (volume, delay, the five bands on panel and graph). Display only:
    // stores nothing, sends nothing.
    void ShowMode(const CData& mode);

    CEqWnd& GetGraph() { return m_graph; }
    CPtDlg& GetEqPanel() { return m_ptDlg; }
    CVolDlg& GetVolumePanel() { return m_volDlg; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void InitDialog(CModeSession* session);
    void Layout();

    CEqWnd m_graph;
    CPtDlg m_ptDlg;
    CVolDlg m_volDlg;
    bool m_initialised = false;
};
