#pragma once

#include "audiocapture.h"
#include "data.h"
#include "oscillatormeasure.h"
#include "oscillatorsteps.h"
#include "pack.h"
#include "responselimits.h"
#include "unitcheck.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// What the acoustic end-of-line test listens with and judges by.
struct AcousticCheckSettings {
    QString input;           // audio input with the microphone (CAudioDevices names; empty:
                             // the default input)
    ResponseLimits limits;   // the band the unit's level must stay inside, and the polarity
                             // reference
    double levelDb = -20.0;  // the oscillator's level (whole dB)
    bool calibrated = false; // subtract cal
    Calibration cal;
    double offsetDb = 0.0; // added to every level
};

// The acoustic end-of-line test: the unit's own oscillator plays a sine at the end-of-line
// frequencies that lie inside the limits (EndOfLineFrequencies), the microphone hears each, and
// the unit passes when every level lies inside the limits.
//
// Then the polarity of the ways: the Low way is silenced over the link (WaySilenceFrames) and the
// High way heard alone at the polarity frequencies, then the other way round, and each way is
// given back (WayRestoreFrames of the working mode). With a polarity reference in the limits
// (ResponseLimits::polarity) the unit fails where the ways add otherwise than the golden unit's
// (JudgePolarity); without one the ways are heard near the mode's crossover
// (CrossoverFrequencies) only to be recorded, and the check says that polarity is not checked.
// All of it is one run of the oscillator: the frames that silence or give back a way go out with
// the step to the first tone that needs them, so that the tones keep coming one after another. A
// way silenced is given back whatever happens (an error, cancel); only a link that is gone
// cannot take it back. The check reports Finished once the speaker holds its working mode
// again.
//
// The steps go over the link left connected to the unit (OscillatorStepFrames); the oscillator is
// switched off again whatever happens. The microphone is opened once (Open) and stays open from
// unit to unit, so that a unit is not kept waiting for the audio input to start. An audio input
// that fails during a unit is a fault of the station (UnitCheckResult::stationFault), not of the
// unit.
class CAcousticCheck : public CUnitCheck {
    Q_OBJECT
public:
    explicit CAcousticCheck(const AcousticCheckSettings& settings, QObject* parent = nullptr);
    ~CAcousticCheck() override;

    // Opens the audio input; false, with Problem() saying why, when it cannot be used.
    bool Open();
    const AcousticCheckSettings& Settings() const { return m_settings; }
    // The frequencies a unit is measured at with both ways.
    const std::vector<double>& Frequencies() const { return m_measure.frequencies; }

    QString Problem() const override;
    void Start(CSpeakerLink& link, const CData& working) override;
    void Cancel() override;

private:
    enum Stage { IDLE, MEASURING, RESTORE, WRAP_UP };
    // What a point of the run hears: both ways, or one of them with the other silenced.
    enum Ways { BOTH_WAYS, HIGH_ALONE, LOW_ALONE };

    void Step(const COscillatorMeasure::Step& step);
    void OnRunFinished(int outcome);
    void Send(const std::vector<CPack>& frames, std::function<void(bool)> then);
    void OnSent(bool acknowledged);
    void JudgePolarityOfUnit();
    // Gives back every way still silenced (when the link can take it), then reports.
    void WrapUp();
    void Report();

    const AcousticCheckSettings m_settings;
    OscillatorMeasureSettings m_measure;
    CAudioCapture m_capture;
    QString m_problem;
    CSpeakerLink* m_link = nullptr;
    CData m_working;
    Stage m_stage = IDLE;
    bool m_cancel = false;
    bool m_judgePolarity = false;
    std::vector<double> m_bothFreqs;     // where the unit is heard with both ways (whole Hz)
    std::vector<double> m_polarityFreqs; // where the ways are heard alone (whole Hz)
    std::vector<Ways> m_waysOf;          // of each point of the run
    std::vector<double> m_bothDb;        // at m_bothFreqs
    std::vector<double> m_highDb;        // at m_polarityFreqs
    std::vector<double> m_lowDb;
    bool m_silenced[2] = {false, false}; // High, Low
    double m_lastHz = 0.0;               // the tone the oscillator plays (0: off)
    QString m_wayError; // a step whose frames for the ways the speaker did not take
    bool m_sending = false;
    size_t m_sentFrames = 0;
    std::function<void(bool)> m_afterSend;
    std::vector<QMetaObject::Connection> m_linkConnections;
    UnitCheckResult m_result;
    std::unique_ptr<COscillatorMeasure> m_run;
    COscillatorMeasure* m_stepping = nullptr; // the run whose step is in flight
};
