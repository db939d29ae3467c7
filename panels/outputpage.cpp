#include "outputpage.h"

#include "data.h"

COutputPage::COutputPage(int channel) : m_channel(channel) {}

bool COutputPage::Create(QWidget* parent) {
    setParent(parent);
    InitDialog();
    show();
    return true;
}

void COutputPage::InitDialog() {
    const CData& m = *GetCurrentMode();
    const int ch = m_channel;

    m_graph.Create(this, rect(), ch);
    m_graph.SetUpChannelGraph();

    m_ptDlg.Create(this, ch);
    m_ptDlg.SetUpForPage(m, m_graph);

    m_xvDlg.Create(this, ch);
    m_xvDlg.SetGainPrecision();
    m_xvDlg.SetGainRange(-20, 0);
    for (int f = 0; f < 2; ++f) {
        m_xvDlg.SetFreqPrecision(f, 0);
        m_xvDlg.SetFreqRange(f, 20, 20000);
    }
    for (int f = 0; f < 2; ++f) {
        const CrossoverFilter x = m.GetCrossover(ch, f);
        m_xvDlg.SetFilter(f, x.type, x.freq);
        m_graph.SetCrossover(f, x.type, x.freq);
    }
    const float gain = m.GetGain(ch);
    m_xvDlg.SetGain(gain);
    m_graph.SetChannelGain(gain);
    m_xvDlg.SetInvert(m.GetFlag(ch == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW));

    m_lmtDlg.Create(this, ch);
    m_lmtDlg.SetLevelPrecision(1);
    m_lmtDlg.SetRmstcPrecision(0);
    m_lmtDlg.SetHoldPrecision(0);
    m_lmtDlg.SetDecayPrecision(0);
    m_lmtDlg.SetLevelRange(-40, 6);
    m_lmtDlg.SetRmstcRange(1, 10000);
    m_lmtDlg.SetHoldRange(0, 2000);
    m_lmtDlg.SetDecayRange(0, 10000);
    const LimiterParams l = m.GetLimiter(ch);
    m_lmtDlg.SetLimiter(uint8_t(l.off), l.level, l.rmstc, l.hold, l.decay);

    // Linked last, so nothing above could reach the speaker.
    m_graph.SetEqPanel(&m_ptDlg);
    m_graph.SetCrossoverPanel(&m_xvDlg);
    m_graph.SetLimiterPanel(&m_lmtDlg);
    m_ptDlg.SetGraph(&m_graph);
    m_xvDlg.SetGraph(&m_graph);

    m_initialised = true;
    Layout();
}

void COutputPage::ShowMode(const CData& mode) {
    const int ch = m_channel;
    EqBand bands[BAND_COUNT];
    for (int b = 0; b < BAND_COUNT; ++b) {
        bands[b] = mode.GetEqBand(ch, b);
        m_ptDlg.SetBand(b, bands[b].freq, bands[b].boost, bands[b].q);
    }
    for (int b = 0; b < BAND_COUNT; ++b)
        m_graph.SetEqPoint(b, bands[b].freq, bands[b].boost, bands[b].q);
    const float gain = mode.GetGain(ch);
    m_graph.SetChannelGain(gain);
    const CrossoverFilter x[2] = {mode.GetCrossover(ch, 0), mode.GetCrossover(ch, 1)};
    for (int f = 0; f < 2; ++f)
        m_graph.SetCrossover(f, x[f].type, x[f].freq);
    const LimiterParams l = mode.GetLimiter(ch);
    m_lmtDlg.SetLimiter(uint8_t(l.off), l.level, l.rmstc, l.hold, l.decay);
    for (int f = 0; f < 2; ++f)
        m_xvDlg.SetFilter(f, x[f].type, x[f].freq);
    m_xvDlg.SetInvert(mode.GetFlag(ch == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW));
    m_xvDlg.SetGain(gain);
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
    m_graph.setGeometry(QRect(QPoint(l, t), QPoint(r - 1, top - 1)));
    m_ptDlg.setGeometry(QRect(QPoint(l, top), QPoint(l + kEqPanelWidth - 1, b - 1)));
    m_xvDlg.setGeometry(QRect(QPoint(xvLeft, top), QPoint(lmtLeft - 2, b - 1)));
    m_lmtDlg.setGeometry(QRect(QPoint(lmtLeft, top), QPoint(r - 2, b - 1)));
    m_graph.update();
    m_ptDlg.update();
    m_xvDlg.update();
    m_lmtDlg.update();
}
