#pragma once

#include "oscillatormeasure.h"
#include "pack.h"

#include <QObject>

#include <vector>

class CSpeakerLink;

// The oscillator frames of a measuring step: the first sets a sine at the step's level and
// frequency and switches the oscillator on, the next ones change the frequency, off switches it
// off.
std::vector<CPack> OscillatorStepFrames(const COscillatorMeasure::Step& step);

// Carries a COscillatorMeasure's steps over a connected speaker link: each step is one whole-mode
// send of its oscillator frames, done when ModeSent counts them all, failed at once when the link
// is not connected or is lost. Lives on the thread of the run it drives; the link's reports
// arrive queued.
class COscillatorSteps : public QObject {
    Q_OBJECT
public:
    explicit COscillatorSteps(CSpeakerLink& link, QObject* parent = nullptr);

    // The step function to build the run with; Drive names the run before it starts (nullptr:
    // no run, answers go nowhere).
    COscillatorMeasure::StepFunction StepFunction();
    void Drive(COscillatorMeasure* run) { m_run = run; }

private:
    void Answer(bool acknowledged);

    CSpeakerLink& m_link;
    COscillatorMeasure* m_run = nullptr;
    size_t m_expected = 0; // frames of the step in flight
    bool m_waiting = false;
};
