#pragma once

#include "panel.h"

class CNumEdit;
class CSpinButton;
class QSlider;

// Volume and delay of the Main channel. Every accepted change is stored in the current mode and
// sent as one frame (volume as the Main channel's level, command 0x01; delay, command 0x02).
// Neither value is drawn on the graph. Keeps no copy of the parameters.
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

    // Store and send one value, as the events do.
    void ApplyVolume(double v);
    void ApplyDelay(double v);

private:
    void OnSpin(int id, int delta);
    void OnCommit(int id, double value);

    int m_channel = 2;
    CNumEdit* m_volume = nullptr;
    CNumEdit* m_delay = nullptr;
    CSpinButton* m_volumeSpin = nullptr;
    CSpinButton* m_delaySpin = nullptr;
    QSlider* m_volumeSlider = nullptr;
    QSlider* m_delaySlider = nullptr;
};
