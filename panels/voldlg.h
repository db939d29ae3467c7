#pragma once

#include "panel.h"

class CData;
class CModeSession;
class CNumEdit;
class CSpinButton;
class QSlider;

// Volume and delay of the Main channel. Every accepted change goes to the mode session, which
// stores it and sends it as one frame (volume as the Main channel's level, command 0x01; delay,
// command 0x02); every change of them in the session's selected mode is shown here.
class CVolDlg : public CPanel {
    Q_OBJECT
public:
    enum {
        IDD = 205,
        IDC_DELAY_SLIDER = 1052,
        IDC_VOLUME = 1070,
        IDC_DELAY = 1071,
        IDC_VOLUME_SLIDER = 1072,
        IDC_VOLUME_SPIN = 1073,
        IDC_DELAY_SPIN = 1074,
    };

    CVolDlg();

    // Makes the panel a visible child of parent for channel (CH_MAIN in practice).
    bool Create(QWidget* parent, int channel);
    int GetChannel() const { return m_channel; }

    // Set-up: decimals of the entries; ranges of entry and slider (slider ends truncated).
    void SetVolumePrecision(int decimals);
    void SetDelayPrecision(int decimals);
    void SetVolumeRange(double min, double max);
    void SetDelayRange(double min, double max);

    // Display only: entry (unchanged when out of range) and slider (stops at its ends).
    void SetVolume(double value);
    void SetDelay(double value);

    // Display only: volume and delay of mode.
    void ShowMode(const CData& mode);
    // The session the panel edits and shows (not owned); shows its selected mode at once.
    void SetSession(CModeSession* session);

    // Hand one value to the session, as the events do.
    void ApplyVolume(double v);
    void ApplyDelay(double v);

private:
    void OnSpin(int id, int delta);
    void OnCommit(int id, double value);

    int m_channel = 2;
    CModeSession* m_session = nullptr;
    CNumEdit* m_volume = nullptr;
    CNumEdit* m_delay = nullptr;
    CSpinButton* m_volumeSpin = nullptr;
    CSpinButton* m_delaySpin = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QSlider* m_delaySlider = nullptr;
};
