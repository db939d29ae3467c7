#pragma once

#include "data.h"
#include "paramtable.h"

#include <QObject>

#include <functional>

class CPack;
class CSpeakerLink;

// Values of the oscillator as last sent to the speaker (it is not part of any mode).
struct OscillatorSettings {
    bool on = false;
    int wave = 0;         // 0 sine tone, 1 white noise
    int frequency = int(RangeOf(ParamKind::OSC_FREQ).def); // Hz
    int level = int(RangeOf(ParamKind::OSC_LEVEL).def);    // dB
};

// Kinds of band value, for SetEqValue.
enum EqValueKind { EQ_FREQUENCY = 0, EQ_BOOST = 1, EQ_Q = 2 };
// Limiter values, for SetLimiterValue.
enum LimiterValueKind { LIM_LEVEL = 0, LIM_RMSTC = 1, LIM_HOLD = 2, LIM_DECAY = 3 };

// The one place where the five modes live: the selected mode, every edit of a value and the way
// edits reach the speaker. Each edit method clamps the value to what the speaker takes, stores
// it in the selected mode, hands the parameter's frame to the speaker link (which sends it with
// acknowledgement, the latest value winning) and then tells the views through ValuesChanged; a
// change of a value is also reported as one Edited step (undo history, unsaved marker).
//
// Views call these methods and listen to the signals; none of them writes a mode or builds a
// frame. UI thread only (a worker may read a mode: CData takes its own lock).
class CModeSession : public QObject {
    Q_OBJECT
public:
    explicit CModeSession(QObject* parent = nullptr);
    ~CModeSession() override;

    // Where frames go (not owned); with none, edits are stored and shown but sent nowhere.
    void SetLink(CSpeakerLink* link) { m_link = link; }
    CSpeakerLink* Link() const { return m_link; }

    // Mode index 0..4 (indexes outside are taken as 0).
    const CData& Mode(int index) const;
    const CData* Modes() const { return m_modes; }
    const CData& CurrentMode() const { return m_modes[m_current]; }
    int CurrentIndex() const { return m_current; }

    // Selects mode index, shows it and sends it whole. The selected mode again, or an index
    // outside 0..4, changes and sends nothing; returns whether the selection changed.
    bool SelectMode(int index);
    // Sends the whole selected mode: the 27 frames in their order, replacing anything waiting.
    void SendCurrentMode();

    // Whole sets, not edits (no Edited): every mode, stored clamped, with Mode1 selected, shown
    // and sent whole (File > Open).
    void LoadModes(const CData modes[MODE_COUNT]);
    // One mode replaced, stored clamped and shown; sends nothing (a mode read from the speaker).
    void ReplaceMode(int index, const CData& mode);
    // Mode index set to `to` (clamped) as one step: shown, and when it is the selected mode the
    // frames that differ go to the speaker. With record, reported as Edited (Copy to mode, an
    // automatic fit); without, it is a step being undone or redone.
    void ApplyMode(int index, const CData& to, bool record);
    // Copies the selected mode over mode target (one edit of target).
    void CopyCurrentTo(int target);

    // Edits of the selected mode.
    void SetVolume(double volume);
    void SetDelay(double delayMs);
    void SetEqValue(int channel, int band, int kind, double value); // one value, its own frame
    void SetEqBand(int channel, int band, const EqBand& values);    // the whole band, one frame
    void ResetEqBand(int channel, int band);
    // which 0 is the high-pass, 1 the low-pass; channel CH_HIGH or CH_LOW.
    void SetCrossover(int channel, int which, int type, double frequency);
    void SetGain(int channel, double gain);
    void SetInvert(int channel, bool inverted);
    void SetLimiterOn(int channel, bool on);
    void SetLimiterValue(int channel, int kind, double value);

    // The oscillator: each change is sent at once as one system frame.
    const OscillatorSettings& Oscillator() const { return m_osc; }
    void SetOscillatorOn(bool on);
    void SetOscillatorWave(int wave);
    void SetOscillatorFrequency(int hz);
    void SetOscillatorLevel(int db);
    // One gesture of a view (a marker dragged, a slider or a spin button held): the edits made
    // between BeginGesture and EndGesture form one step of the history. Gesture() is the
    // gesture's number while one is under way (increasing from 1), 0 otherwise. Nested calls
    // count as one gesture.
    void BeginGesture();
    void EndGesture();
    int Gesture() const { return m_gesture; }

    // Takes settings as what the speaker's oscillator is known to do (left on by the last run);
    // sends nothing.
    void RestoreOscillator(const OscillatorSettings& settings);

    // Calls show with the selected mode now, and again whenever the values of channel in the
    // selected mode change (channel -1: any change) or another mode is selected, for as long as
    // receiver exists. The way views follow the session.
    void Follow(QObject* receiver, int channel, std::function<void(const CData&)> show);

    // What a view does when it is given a session: forgets the old one (slot), keeps the new one
    // and follows it on channel.
    static void Attach(QObject* view, CModeSession*& slot, CModeSession* session, int channel,
                       std::function<void(const CData&)> show);

    // True when two modes hold the same values (as a parameter file would store them).
    static bool SameValues(const CData& a, const CData& b);

signals:
    // Values of mode index changed; channel is the channel concerned, or -1 for several.
    void ValuesChanged(int index, int channel);
    // Another mode was selected (it has been shown through ValuesChanged already).
    void CurrentModeChanged(int index);
    // One edit of mode index: its whole value before and after.
    void Edited(int index, const CData& before, const CData& after);
    void OscillatorChanged();

private:
    // Applies change to a copy of the selected mode, stores it clamped, sends the frame built
    // from the stored values and reports the edit.
    void Change(int channel, const std::function<void(CData&)>& change,
                const std::function<void(const CData&, CPack&)>& build);
    void Send(const CPack& frame);

    CData m_modes[MODE_COUNT];
    int m_current = 0;
    CSpeakerLink* m_link = nullptr;
    OscillatorSettings m_osc;
    int m_gesture = 0;
    int m_gestureCount = 0;
    int m_gestureDepth = 0;
};
