#pragma once

#include "modesession.h"
#include "panel.h"

class CData;
class CNumEdit;
class CSpinButton;
class QPushButton;

// The five parametric EQ bands of one channel. Every accepted change goes to the mode session
// (which stores it, sends it as one frame, commands 0x04 to 0x07, and shows it on the graph);
// every change of the channel's bands in the session's selected mode is shown here.
class CPtDlg : public CPanel {
    Q_OBJECT
public:
    enum {
        IDD = 202,
        IDC_RESET1 = 1001,     // reset buttons 1001..1005, bands 0..4
        IDC_EDIT_FIRST = 1033, // entries 1033 + 3 * band + kind
        IDC_EDIT_LAST = 1047,
        IDC_SPIN_FIRST = 1048, // spinners 1048 + 5 * kind + band
        IDC_SPIN_LAST = 1062,
    };
    static int EditId(int band, int kind) { return IDC_EDIT_FIRST + 3 * band + kind; }
    static int SpinId(int band, int kind) { return IDC_SPIN_FIRST + 5 * kind + band; }

    CPtDlg();

    // Makes the panel a visible child of parent for channel (CH_HIGH, CH_LOW or CH_MAIN).
    bool Create(QWidget* parent, int channel);
    int GetChannel() const { return m_channel; }

    // Set-up of one band's entries; bands outside 0..4 are ignored.
    void SetFreqPrecision(int band, int decimals);
    void SetBoostPrecision(int band, int decimals);
    void SetQPrecision(int band, int decimals);
    void SetFreqRange(int band, double min, double max);
    void SetBoostRange(int band, double min, double max);
    void SetQRange(int band, double min, double max);

    // Display only: shows one band's values; an entry whose value is out of its range keeps its
    // old value. Bands of 5 or more change nothing.
    void SetBand(int band, unsigned frequency, float boost, float q);
    // Display only: the channel's five bands of mode.
    void ShowMode(const CData& mode);

    // The session the panel edits and shows (not owned); shows its selected mode at once.
    void SetSession(CModeSession* session);

    // What a channel page does right after creating the panel: the entries' decimals and ranges
    // as the parameter table gives them for EQ_FREQ, EQ_BOOST and EQ_Q. Sends nothing.
    void SetUpForPage();

    // Hands one value of a band to the session, as the events do.
    void ApplyBandValue(int band, int kind, double value);
    // Back to the band's default values, as one whole band.
    void OnResetBand(int band);

    // Icon of the reset buttons: a green circular arrow on white.
    static QIcon ResetIcon();

private:
    void OnSpin(int id, int delta);
    void OnCommit(int id, double value);
    static bool WithinLimits(int kind, double v);

    int m_channel = 0;
    CModeSession* m_session = nullptr;
    CNumEdit* m_edits[5][3] = {};
    CSpinButton* m_spins[5][3] = {};
    QPushButton* m_resets[5] = {};
};
