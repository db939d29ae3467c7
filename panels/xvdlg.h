#pragma once

#include "logscale.h"
#include "panel.h"
#include "paramtable.h"

class CData;
class CModeSession;
class CNumEdit;
class CSpinButton;
class CTypeBox;
class QCheckBox;
class QSlider;

// Crossover filters, gain and polarity inversion of one output channel. Every accepted change goes
// to the mode session, which stores it and sends it as one frame (crossover 0x08, gain 0x01,
// inversion 0x03); every change of these values in the session's selected mode is shown here.
class CXvDlg : public CPanel {
    Q_OBJECT
public:
    enum {
        IDD = 203,
        IDC_HP_TYPE = 1049,
        IDC_LP_TYPE = 1050,
        IDC_HP_SLIDER = 1051,
        IDC_HP_FREQ = 1052,
        IDC_LP_SLIDER = 1053,
        IDC_LP_FREQ = 1054,
        IDC_GAIN_SLIDER = 1055,
        IDC_GAIN = 1056,
        IDC_INVERT = 1057,
        IDC_GAIN_SPIN = 1058,
        IDC_HP_SPIN = 1059,
        IDC_LP_SPIN = 1060,
    };
    // Parameter numbers of ApplyParam.
    enum { PARAM_HIGH_PASS = 1, PARAM_LOW_PASS = 2, PARAM_GAIN = 3, PARAM_INVERT = 4 };

    CXvDlg();

    // Makes the panel a visible child of parent for channel (CH_HIGH or CH_LOW).
    bool Create(QWidget* parent, int channel);
    int GetChannel() const { return m_channel; }

    // Set-up. filter 0 is the high-pass; any other value means the low-pass.
    void SetFreqPrecision(int filter, int decimals);
    // Entry range and slider range (ends truncated).
    void SetFreqRange(int filter, double min, double max);
    // The gain entry shows the decimals the parameter table gives the gain.
    void SetGainPrecision();
    // Gain entry range min..max; the slider runs 0..(max - min) upside down: position max - gain.
    void SetGainRange(double min, double max);

    // Display only. filter 0 or 1 (other values do nothing): entry, slider, and the item of the
    // type code in whichever box has that code; unknown codes leave both boxes.
    void SetFilter(int filter, int type, unsigned frequency);
    void SetGain(double gain);
    // 1 ticks "Inv", 0 clears it.
    void SetInvert(int value);

    // Display only: the channel's crossovers, gain and inversion of mode.
    void ShowMode(const CData& mode);
    // The session the panel edits and shows (not owned); shows its selected mode at once.
    void SetSession(CModeSession* session);

    // Hands one parameter from the controls to the session; other values do nothing.
    void ApplyParam(int p);

    // Crossover type code of a box item (index 0..4), per filter; 0 for no item.
    static int TypeCode(int filter, int index);
    // Box item of a type code and the filter whose box holds it, or -1 when no box has it.
    static int TypeIndex(int type, int& filter);

private:
    void OnSpin(int id, int delta);
    void OnCommit(int id, double value);
    void OnHighPassScroll(int pos);
    void OnLowPassScroll(int pos);
    void OnGainScroll(int pos);
    int GainSliderPos(double gain) const;

    int m_channel = 0;
    CModeSession* m_session = nullptr;
    CTypeBox* m_type[2] = {};
    CNumEdit* m_freq[2] = {};
    CSpinButton* m_freqSpin[2] = {};
    QSlider* m_freqSlider[2] = {};
    // Slider positions, until SetFreqRange sets them.
    LogScale m_freqScale[2] = {{MinOf(ParamKind::XO_FREQ), MaxOf(ParamKind::XO_FREQ), 600},
                               {MinOf(ParamKind::XO_FREQ), MaxOf(ParamKind::XO_FREQ), 600}};
    CNumEdit* m_gain = nullptr;
    CSpinButton* m_gainSpin = nullptr;
    QSlider* m_gainSlider = nullptr;
    QCheckBox* m_invert = nullptr;
    double m_gainMax = 0.0;
};
