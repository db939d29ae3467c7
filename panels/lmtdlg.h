#pragma once

#include "logscale.h"
#include "panel.h"

#include <cstdint>

class CData;
class CModeSession;
class CNumEdit;
class CSpinButton;
class QCheckBox;
class QSlider;

// Limiter of one output channel: on/off, level, rmstc, hold and decay. Every accepted change goes
// to the mode session, which stores it and sends it as one frame (commands 0x0A to 0x0E); every
// change of the channel's limiter in the session's selected mode is shown here.
class CLmtDlg : public CPanel {
    Q_OBJECT
public:
    enum {
        IDD = 204,
        IDC_HOLD_SLIDER = 1056,
        IDC_DECAY_SLIDER = 1057,
        IDC_RMSTC = 1059,
        IDC_RMSTC_SPIN = 1060,
        IDC_HOLD = 1061,
        IDC_HOLD_SPIN = 1062,
        IDC_DECAY = 1063,
        IDC_DECAY_SPIN = 1064,
        IDC_LEVEL = 1065,
        IDC_LEVEL_SPIN = 1066,
        IDC_LEVEL_SLIDER = 1067,
        IDC_RMSTC_SLIDER = 1068,
        IDC_ANIMATE = 1069,
        IDC_FRAME = 1075,
        IDC_ONOFF = 1083,
    };
    // Parameter numbers of ApplyParam.
    enum { PARAM_OFF = 0, PARAM_LEVEL, PARAM_RMSTC, PARAM_HOLD, PARAM_DECAY };

    CLmtDlg();

    // Makes the panel a visible child of parent for channel (CH_HIGH or CH_LOW).
    bool Create(QWidget* parent, int channel);
    int GetChannel() const { return m_channel; }

    // Set-up: decimals and ranges. The level slider runs 0..(max - min) and shows level - min;
    // the other sliders show the value itself.
    void SetLevelPrecision(int decimals);
    void SetRmstcPrecision(int decimals);
    void SetHoldPrecision(int decimals);
    void SetDecayPrecision(int decimals);
    void SetLevelRange(double min, double max);
    void SetRmstcRange(unsigned min, unsigned max);
    void SetHoldRange(unsigned min, unsigned max);
    void SetDecayRange(unsigned min, unsigned max);

    // Display only. off 0 ticks "On/Off", 1 clears it, other values leave it; values outside an
    // entry's range leave that entry; sliders stop at their ends.
    void SetLimiter(uint8_t off, float level, unsigned rmstc, unsigned hold, unsigned decay);

    // Display only: the channel's limiter of mode.
    void ShowMode(const CData& mode);
    // The session the panel edits and shows (not owned); shows its selected mode at once.
    void SetSession(CModeSession* session);

    // Hands parameter p (PARAM_OFF..PARAM_DECAY) from its control to the session; others do
    // nothing.
    void ApplyParam(int p);

private:
    struct Row {
        CNumEdit* edit;
        CSpinButton* spin;
        QSlider* slider;
        int param;
        bool logarithmic; // the slider spreads the range logarithmically (scale)
        LogScale scale;
    };
    // The value of a slider position of the row.
    double SliderValue(const Row& row, int pos) const;
    void SetLogRange(Row& row, unsigned min, unsigned max);
    Row* RowOf(int id);
    void OnSpin(int id, int delta);
    void OnCommit(int id, double value);
    // Slider position for a value of the row (level: value - min, truncated; the others on
    // their logarithmic scale).
    int SliderPos(const Row& row, double value) const;

    void resizeEvent(QResizeEvent* event) override;

    int m_channel = 0;
    CModeSession* m_session = nullptr;
    QCheckBox* m_onOff = nullptr;
    Row m_rows[4] = {};
    QWidget* m_frame = nullptr;
};
