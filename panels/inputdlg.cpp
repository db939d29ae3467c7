#include "inputdlg.h"

#include "data.h"

CInputDlg::CInputDlg() {
    resize(DuX(266), DuY(204));
}

bool CInputDlg::Create(QWidget* parent) {
    setParent(parent);
    InitDialog();
    show();
    return true;
}

void CInputDlg::InitDialog() {
    const CData& m = *GetCurrentMode();

    m_graph.Create(this, rect(), CH_MAIN);
    m_graph.SetUpChannelGraph();

    m_ptDlg.Create(this, CH_MAIN);
    m_ptDlg.SetUpForPage(m, m_graph);

    m_volDlg.Create(this, CH_MAIN);
    m_volDlg.SetVolumePrecision(0);
    m_volDlg.SetVolumeRange(0, 60);
    m_volDlg.SetDelayPrecision(1);
    m_volDlg.SetDelayRange(0, 20);
    m_volDlg.SetVolume(m.GetVolume());
    m_volDlg.SetDelay(m.GetDelay());

    // Linked last, so nothing above could reach the speaker.
    m_graph.SetEqPanel(&m_ptDlg);
    m_ptDlg.SetGraph(&m_graph);

    m_initialised = true;
    Layout();
}

void CInputDlg::ShowMode(const CData& mode) {
    m_volDlg.SetVolume(mode.GetVolume());
    m_volDlg.SetDelay(mode.GetDelay());
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = mode.GetEqBand(CH_MAIN, b);
        m_ptDlg.SetBand(b, e.freq, e.boost, e.q);
    }
    for (int b = 0; b < BAND_COUNT; ++b) {
        const EqBand e = mode.GetEqBand(CH_MAIN, b);
        m_graph.SetEqPoint(b, e.freq, e.boost, e.q);
    }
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
    m_graph.setGeometry(QRect(QPoint(l, t), QPoint(r - 1, b - kRowHeight - 1)));
    m_ptDlg.setGeometry(QRect(QPoint(l, b - kRowHeight), QPoint(l + kEqPanelWidth - 1, b - 1)));
    m_volDlg.setGeometry(
        QRect(QPoint(l + kEqPanelWidth + 1, b - kRowHeight), QPoint(r - 2, b - 1)));
    m_graph.update();
    m_ptDlg.update();
    m_volDlg.update();
}
