#pragma once

#include "audiocapture.h"
#include "oscillatormeasure.h"
#include "oscillatorsteps.h"
#include "responselimits.h"
#include "unitcheck.h"

#include <QString>

#include <memory>
#include <vector>

// What the acoustic end-of-line test listens with and judges by.
struct AcousticCheckSettings {
    QString input;            // audio input with the microphone (CAudioDevices names; empty:
                              // the default input)
    ResponseLimits limits;    // the band the unit's level must stay inside
    double levelDb = -20.0;   // the oscillator's level (whole dB)
    bool calibrated = false;  // subtract cal
    Calibration cal;
    double offsetDb = 0.0;    // added to every level
};

// The acoustic end-of-line test: the unit's own oscillator plays a sine at the end-of-line
// frequencies that lie inside the limits (EndOfLineFrequencies), the microphone hears each, and
// the unit passes when every level lies inside the limits. The steps go over the link left
// connected to the unit (COscillatorSteps); the oscillator is switched off again whatever
// happens. The microphone is opened once (Open) and stays open from unit to unit,
// so that a unit is not kept waiting for the audio input to start.
class CAcousticCheck : public CUnitCheck {
    Q_OBJECT
public:
    explicit CAcousticCheck(const AcousticCheckSettings& settings, QObject* parent = nullptr);
    ~CAcousticCheck() override;

    // Opens the audio input; false, with Problem() saying why, when it cannot be used.
    bool Open();
    const AcousticCheckSettings& Settings() const { return m_settings; }
    // The frequencies a unit is measured at.
    const std::vector<double>& Frequencies() const { return m_measure.frequencies; }

    QString Problem() const override;
    void Start(CSpeakerLink& link) override;
    void Cancel() override;

private:
    void OnFinished(int outcome);

    const AcousticCheckSettings m_settings;
    OscillatorMeasureSettings m_measure;
    CAudioCapture m_capture;
    QString m_problem;
    std::unique_ptr<COscillatorSteps> m_steps;
    std::unique_ptr<COscillatorMeasure> m_run;
};
