#pragma once

#include <QDialog>
#include <QHash>

class CModeSession;
class CNumEdit;
class CSpinButton;
class QCheckBox;
class QLabel;
class QRadioButton;
class QSlider;

// The speaker's test oscillator: on/off, sine tone or white noise, tone frequency and level.
// Every change goes at once to the mode session, which sends it as one system frame (command
// 0x11) and keeps what it sent, so a new opening shows what the speaker is doing. Run modally by
// the main window.
class COscDlg : public QDialog {
    Q_OBJECT
public:
    // Control ids.
    enum {
        IDD = 208,
        IDC_SINE = 1084,
        IDC_NOISE = 1085,
        IDC_ONOFF = 1086,
        IDC_FREQ_SPIN = 1087,
        IDC_FREQ = 1088,
        IDC_EXIT = 1089,
        IDC_LEVEL = 1090,
    };

    // session is not owned and outlives the dialog; without one, changes go nowhere.
    explicit COscDlg(CModeSession* session, QWidget* parent = nullptr);

    QWidget* GetDlgItem(int id) const { return m_controls.value(id, nullptr); }

    // Shows the oscillator as last sent (at first off, sine tone, and the parameter table's
    // default frequency and level). Sends nothing.
    void InitDialog();

private:
    void OnOnOff();
    void OnSine();
    void OnNoise();
    void OnFreqCommit(int id, double value);
    void OnFreqSpin(int id, int delta);
    void OnLevelScroll();
    void SendFrequency();

    CNumEdit* m_freq = nullptr;
    CSpinButton* m_freqSpin = nullptr;
    QCheckBox* m_onOff = nullptr;
    QRadioButton* m_sine = nullptr;
    QRadioButton* m_noise = nullptr;
    QSlider* m_level = nullptr;
    QLabel* m_levelText = nullptr; // the level in dB beside the slider
    CModeSession* m_session = nullptr;
    QHash<int, QWidget*> m_controls;
};
