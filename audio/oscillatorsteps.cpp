/*
 * Turns each step of an oscillator measurement into frames for the speaker link and reports the
 * link's answer back to the run. A step arms m_waiting; the first acknowledgement count or lost
 * connection to arrive clears it and ends the step.
 */
#include "oscillatorsteps.h"

#include "speakerlink.h"

std::vector<CPack> OscillatorStepFrames(const COscillatorMeasure::Step& step) {
    CPack frame;
    if (step.off) {
        // The switch is inverted: 1 turns the oscillator off, 0 turns it on.
        frame.BuildSystem(SYS_OSC_SWITCH, 1);
        return {frame};
    }
    frame.BuildSystemInt(SYS_OSC_FREQ, int32_t(step.hz));
    if (!step.first)
        return {frame};
    CPack wave, level, on;
    wave.BuildSystem(SYS_OSC_WAVE, 0);
    level.BuildSystemFloat(SYS_OSC_LEVEL, float(step.levelDb));
    on.BuildSystem(SYS_OSC_SWITCH, 0);
    // The switch goes last, so the oscillator starts with its settings made.
    return {wave, level, frame, on};
}

COscillatorSteps::COscillatorSteps(CSpeakerLink& link, QObject* parent)
    : QObject(parent), m_link(link) {
    connect(&link, &CSpeakerLink::ModeSent, this,
            [this](int acked) { Answer(acked == int(m_expected)); });
    connect(&link, &CSpeakerLink::ConnectionChanged, this, [this](bool connected) {
        if (!connected)
            Answer(false);
    });
}

COscillatorMeasure::StepFunction COscillatorSteps::StepFunction() {
    return [this](const COscillatorMeasure::Step& step) {
        const std::vector<CPack> frames = OscillatorStepFrames(step);
        m_expected = frames.size();
        m_waiting = true;
        // Queued, so that StepDone reaches the run only after its step function has returned.
        if (!m_link.IsConnected())
            QMetaObject::invokeMethod(
                this, [this] { Answer(false); }, Qt::QueuedConnection);
        else
            m_link.SendMode(frames);
    };
}

void COscillatorSteps::Answer(bool acknowledged) {
    if (!m_waiting || m_run == nullptr)
        return;
    m_waiting = false;
    m_run->StepDone(acknowledged);
}
