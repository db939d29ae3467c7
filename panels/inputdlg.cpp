/*
 * Assembles the Main channel page from a graph and two panels and keeps them arranged as the page
 * is resized. InitDialog creates the children and sets their ranges before attaching the session,
 * so the first mode they show meets configured entries.
 */
#include "inputdlg.h"

#include "data.h"
#include "paramtable.h"

CInputDlg::CInputDlg() {
    resize(DuX(266), DuY(204));
}

bool CInputDlg::Create(QWidget* parent, CModeSession* session) {
    setParent(parent);
    InitDialog(session);
    show();
    return true;
}

void CInputDlg::InitDialog(CModeSession* session) {
    m_graph.Create(this, rect(), CH_MAIN);
    m_graph.SetUpChannelGraph();

    m_ptDlg.Create(this, CH_MAIN);
    m_ptDlg.SetUpForPage();

    m_volDlg.Create(this, CH_MAIN);
    const ParamRange& volume = RangeOf(ParamKind::VOLUME);
    const ParamRange& delay = RangeOf(ParamKind::DELAY);
    m_volDlg.SetVolumePrecision(volume.decimals);
    m_volDlg.SetVolumeRange(volume.min, volume.max);
    m_volDlg.SetDelayPrecision(delay.decimals);
    m_volDlg.SetDelayRange(delay.min, delay.max);

    // Each view follows the session on its own; none of them knows another.
    m_graph.SetSession(session);
    m_ptDlg.SetSession(session);
    m_volDlg.SetSession(session);

    // Layout returns early until this is set, so it must precede the call below; resize events
    // arriving sooner leave the children alone.
    m_initialised = true;
    Layout();
}

void CInputDlg::ShowMode(const CData& mode) {
    m_volDlg.ShowMode(mode);
    m_ptDlg.ShowMode(mode);
    m_graph.ShowMode(mode);
}

void CInputDlg::resizeEvent(QResizeEvent* event) {
    CPanel::resizeEvent(event);
    Layout();
}

void CInputDlg::Layout() {
    if (!m_initialised)
        return;
    // Right and bottom edges exclusive: the last panel ends one pixel short of the right edge.
    const int l = 0, t = 0, r = width(), b = height();
    // QRect built from two points includes both corners, hence the -1 terms. At height 600 the
    // graph takes rows 0 to 394 and the panels rows 395 to 599.
    m_graph.setGeometry(QRect(QPoint(l, t), QPoint(r - 1, b - kRowHeight - 1)));
    m_ptDlg.setGeometry(QRect(QPoint(l, b - kRowHeight), QPoint(l + kEqPanelWidth - 1, b - 1)));
    m_volDlg.setGeometry(
        QRect(QPoint(l + kEqPanelWidth + 1, b - kRowHeight), QPoint(r - 2, b - 1)));
    m_graph.update();
    m_ptDlg.update();
    m_volDlg.update();
}
