/*
 * Stores a set of modes in memory and carries edits of them to the speaker and to listening views.
 * A mode setter screens its arguments, then gives Change two callbacks: one alters a copy of the
 * selected mode, the other builds a frame from what was stored after clamping. Whole-mode
 * operations bypass Change but clamp through the same ClampToRanges. State is written before any
 * signal goes out, because followers read the stored mode from inside the signal and compare its
 * index with m_current. Oscillator settings are held apart from the modes, so changing them emits
 * neither ValuesChanged nor Edited.
 */
#include "modesession.h"

#include "archive.h"
#include "modeframes.h"
#include "pack.h"
#include "paramtable.h"
#include "ranges.h"
#include "speakerlink.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

int ModeIndex(int index) {
    return index >= 0 && index < MODE_COUNT ? index : 0;
}

bool IsOutput(int channel) {
    return channel == CH_HIGH || channel == CH_LOW;
}

bool IsChannel(int channel) {
    return IsOutput(channel) || channel == CH_MAIN;
}

// Rounds to the nearest whole number, halves upwards: 99.5 gives 100 and 0.4 gives 0. Negative and
// non-finite input also gives 0, which is then subject to the clamp in Change like any other
// value.
uint32_t WholeUnsigned(double v) {
    return std::isfinite(v) && v > 0.0 ? uint32_t(std::lround(std::fmin(v, 4.0e9))) : 0u;
}

// Expects an output channel: anything other than CH_HIGH maps to the low channel's bit, so callers
// check with IsOutput first.
int InvertBit(int channel) {
    return channel == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW;
}

} // namespace

CModeSession::CModeSession(QObject* parent) : QObject(parent) {}

CModeSession::~CModeSession() = default;

const CData& CModeSession::Mode(int index) const {
    return m_modes[ModeIndex(index)];
}

// Compares the bytes that Serialize writes, so a difference counts only if it reaches the
// serialized form. Copies are serialized, leaving the arguments untouched.
bool CModeSession::SameValues(const CData& a, const CData& b) {
    CData copies[2] = {a, b};
    CArchive bytes[2];
    for (int i = 0; i < 2; ++i)
        copies[i].Serialize(bytes[i]);
    return bytes[0].Bytes() == bytes[1].Bytes();
}

// Passing receiver as the connection's context lets Qt drop the connection when receiver is
// destroyed. A follower of CH_HIGH ignores an edit of CH_LOW but is shown a change reported with
// -1. Changes to modes that are not selected are filtered out by index.
void CModeSession::Follow(QObject* receiver, int channel, std::function<void(const CData&)> show) {
    connect(this, &CModeSession::ValuesChanged, receiver, [this, channel, show](int index, int ch) {
        if (index == m_current && (ch < 0 || channel < 0 || ch == channel))
            show(m_modes[m_current]);
    });
    show(m_modes[m_current]);
}

void CModeSession::Attach(QObject* view, CModeSession*& slot, CModeSession* session, int channel,
                          std::function<void(const CData&)> show) {
    // Drops every connection from the old session to view, including those the view made itself,
    // so a view must make its own connections after attaching.
    if (slot)
        disconnect(slot, nullptr, view, nullptr);
    // Set before Follow, which calls show at once: a show callback that uses the slot must already
    // find the new session there.
    slot = session;
    if (session)
        session->Follow(view, channel, std::move(show));
}

void CModeSession::Send(const CPack& frame) {
    if (m_link)
        m_link->Push(frame);
}

void CModeSession::SendCurrentMode() {
    if (m_link)
        m_link->SendMode(ModeSendFrames(m_modes[m_current]));
}

bool CModeSession::SelectMode(int index) {
    if (index < 0 || index >= MODE_COUNT || index == m_current)
        return false;
    // Must precede ValuesChanged, since followers ignore an index that is not m_current.
    m_current = index;
    emit ValuesChanged(m_current, -1);
    emit CurrentModeChanged(m_current);
    SendCurrentMode();
    return true;
}

void CModeSession::LoadModes(const CData modes[MODE_COUNT]) {
    for (int i = 0; i < MODE_COUNT; ++i)
        m_modes[i] = ClampToRanges(modes[i]);
    // All modes are stored and the selection is back at 0 before the first signal, so no listener
    // sees a half-loaded set. Of the signals below, only the one for index 0 passes the followers'
    // filter. CurrentModeChanged is left out if mode 0 was selected already.
    const bool reselected = m_current != 0;
    m_current = 0;
    for (int i = 0; i < MODE_COUNT; ++i)
        emit ValuesChanged(i, -1);
    if (reselected)
        emit CurrentModeChanged(m_current);
    SendCurrentMode();
}

void CModeSession::ReplaceMode(int index, const CData& mode) {
    if (index < 0 || index >= MODE_COUNT)
        return;
    m_modes[index] = ClampToRanges(mode);
    emit ValuesChanged(index, -1);
}

// Frames are built from the old and the new clamped values step by step, and only those differing
// in length or bytes are sent; a change confined to one step sends a single frame.
void CModeSession::ApplyMode(int index, const CData& to, bool record) {
    if (index < 0 || index >= MODE_COUNT)
        return;
    const CData before(m_modes[index]);
    const CData after = ClampToRanges(to);
    m_modes[index] = after;
    if (index == m_current) {
        // What the speaker must change: the whole-mode frames that differ.
        for (int step = 0; step < MODE_SEND_STEPS; ++step) {
            const CPack was = ModeSendFrame(before, step);
            const CPack now = ModeSendFrame(after, step);
            if (was.Length() != now.Length() ||
                std::memcmp(was.Data(), now.Data(), size_t(now.Length())) != 0)
                Send(now);
        }
    }
    emit ValuesChanged(index, -1);
    // The comparison uses the clamped result, so applying values that end up equal to the old ones
    // leaves no step in the history.
    if (record && !SameValues(before, after))
        emit Edited(index, before, after);
}

void CModeSession::CopyCurrentTo(int target) {
    if (target < 0 || target >= MODE_COUNT || target == m_current)
        return;
    // The target is not the selected mode here, so ApplyMode stores and records the copy but sends
    // no frames.
    ApplyMode(target, m_modes[m_current], true);
}

// Both callbacks run before this returns, which is why the setters may capture their arguments by
// reference. The frame and ValuesChanged go out even if the stored value did not move: a view that
// asked for 12 where the range ends at 10 is thereby set back to 10. Edited is emitted only for a
// real difference.
void CModeSession::Change(int channel, const std::function<void(CData&)>& change,
                          const std::function<void(const CData&, CPack&)>& build) {
    // Kept for the whole call, so that Edited names the mode that was changed even if a listener
    // selects another one during ValuesChanged.
    const int index = m_current;
    const CData before(m_modes[index]);
    CData edited(before);
    change(edited);
    m_modes[index] = ClampToRanges(edited);
    // The frame carries what was stored, so the speaker never gets a value the mode refused.
    CPack frame;
    build(m_modes[index], frame);
    Send(frame);
    emit ValuesChanged(index, channel);
    if (!SameValues(before, m_modes[index]))
        emit Edited(index, before, m_modes[index]);
}

void CModeSession::SetVolume(double volume) {
    if (!std::isfinite(volume))
        return;
    // Volume is stored as a whole number: 3.6 becomes 4, and the gain frame for CH_MAIN carries
    // 4.0. The finite check above matters because lround has no defined result for NaN.
    const auto whole = int32_t(std::lround(Clamp(ParamKind::VOLUME, volume)));
    Change(
        CH_MAIN, [&](CData& m) { m.SetVolume(whole); },
        [](const CData& m, CPack& f) { f.BuildGain(CH_MAIN, float(m.GetVolume())); });
}

void CModeSession::SetDelay(double delayMs) {
    if (!std::isfinite(delayMs))
        return;
    Change(
        CH_MAIN, [&](CData& m) { m.SetDelay(float(Clamp(ParamKind::DELAY, delayMs))); },
        [](const CData& m, CPack& f) { f.BuildDelay(CH_MAIN, m.GetDelay()); });
}

void CModeSession::SetEqValue(int channel, int band, int kind, double value) {
    if (!IsChannel(channel) || band < 0 || band >= BAND_COUNT || !std::isfinite(value))
        return;
    if (kind != EQ_FREQUENCY && kind != EQ_BOOST && kind != EQ_Q)
        return;
    Change(
        channel,
        [&](CData& m) {
            // The band is read whole and written back with one field replaced, so the other two
            // values survive; the frame built below carries only the field named by kind.
            EqBand e = m.GetEqBand(channel, band);
            if (kind == EQ_FREQUENCY)
                e.freq = WholeUnsigned(value);
            else if (kind == EQ_BOOST)
                e.boost = float(value);
            else
                e.q = float(value);
            m.SetEqBand(channel, band, e.freq, e.boost, e.q);
        },
        [&](const CData& m, CPack& f) {
            const EqBand e = m.GetEqBand(channel, band);
            if (kind == EQ_FREQUENCY)
                f.BuildEqFreq(channel, uint8_t(band), e.freq);
            else if (kind == EQ_BOOST)
                f.BuildEqBoost(channel, uint8_t(band), e.boost);
            else
                f.BuildEqQ(channel, uint8_t(band), e.q);
        });
}

void CModeSession::SetEqBand(int channel, int band, const EqBand& values) {
    if (!IsChannel(channel) || band < 0 || band >= BAND_COUNT)
        return;
    if (!std::isfinite(values.boost) || !std::isfinite(values.q))
        return;
    Change(
        channel, [&](CData& m) { m.SetEqBand(channel, band, values.freq, values.boost, values.q); },
        [&](const CData& m, CPack& f) {
            f.BuildEqBand(channel, uint8_t(band), m.GetEqBand(channel, band));
        });
}

void CModeSession::ResetEqBand(int channel, int band) {
    if (!IsChannel(channel) || band < 0 || band >= BAND_COUNT)
        return;
    Change(
        channel, [&](CData& m) { m.ResetEqBand(channel, band); },
        [&](const CData& m, CPack& f) {
            f.BuildEqBand(channel, uint8_t(band), m.GetEqBand(channel, band));
        });
}

// Type and frequency travel together in one frame, so a caller changing one must pass the current
// value of the other. CH_MAIN is ignored.
void CModeSession::SetCrossover(int channel, int which, int type, double frequency) {
    if (!IsOutput(channel) || (which != 0 && which != 1) || !std::isfinite(frequency))
        return;
    Change(
        channel, [&](CData& m) { m.SetCrossover(channel, which, type, WholeUnsigned(frequency)); },
        [&](const CData& m, CPack& f) {
            const CrossoverFilter x = m.GetCrossover(channel, which);
            f.BuildCrossover(channel, uint8_t(which), uint8_t(x.type), x.freq);
        });
}

// Takes output channels only; the level of CH_MAIN goes through SetVolume, which uses the same
// kind of frame.
void CModeSession::SetGain(int channel, double gain) {
    if (!IsOutput(channel) || !std::isfinite(gain))
        return;
    Change(
        channel, [&](CData& m) { m.SetGain(channel, float(gain)); },
        [&](const CData& m, CPack& f) { f.BuildGain(channel, m.GetGain(channel)); });
}

void CModeSession::SetInvert(int channel, bool inverted) {
    if (!IsOutput(channel))
        return;
    const int bit = InvertBit(channel);
    Change(
        channel, [&](CData& m) { m.SetFlag(bit, inverted ? 1 : 0); },
        [&](const CData& m, CPack& f) {
            f.BuildFlag(channel, uint8_t(bit), uint8_t(m.GetFlag(bit)));
        });
}

void CModeSession::SetLimiterOn(int channel, bool on) {
    if (!IsOutput(channel))
        return;
    // The mode stores the opposite sense, an "off" value: switching the limiter on writes 0,
    // switching it off writes 1.
    Change(
        channel, [&](CData& m) { m.SetLimiterOff(channel, on ? 0u : 1u); },
        [&](const CData& m, CPack& f) {
            f.BuildLimiterOff(channel, uint8_t(m.GetLimiter(channel).off));
        });
}

void CModeSession::SetLimiterValue(int channel, int kind, double value) {
    // The range test relies on the LIM_ values being consecutive, and it leaves LIM_DECAY as the
    // only kind that can reach the default branches below. A new kind needs a case in both
    // switches.
    if (!IsOutput(channel) || !std::isfinite(value) || kind < LIM_LEVEL || kind > LIM_DECAY)
        return;
    Change(
        channel,
        [&](CData& m) {
            switch (kind) {
            case LIM_LEVEL:
                m.SetLimiterLevel(channel, value);
                break;
            case LIM_RMSTC:
                m.SetLimiterRmstc(channel, WholeUnsigned(value));
                break;
            case LIM_HOLD:
                m.SetLimiterHold(channel, WholeUnsigned(value));
                break;
            default:
                m.SetLimiterDecay(channel, WholeUnsigned(value));
                break;
            }
        },
        [&](const CData& m, CPack& f) {
            const LimiterParams l = m.GetLimiter(channel);
            switch (kind) {
            case LIM_LEVEL:
                f.BuildLimiterLevel(channel, l.level);
                break;
            case LIM_RMSTC:
                f.BuildLimiterRmstc(channel, l.rmstc);
                break;
            case LIM_HOLD:
                f.BuildLimiterHold(channel, l.hold);
                break;
            default:
                f.BuildLimiterDecay(channel, l.decay);
                break;
            }
        });
}

void CModeSession::SetOscillatorOn(bool on) {
    m_osc.on = on;
    CPack frame;
    // The switch value is inverted on the wire: 0 starts the oscillator and 1 stops it.
    frame.BuildSystem(SYS_OSC_SWITCH, on ? 0 : 1);
    Send(frame);
    emit OscillatorChanged();
}

// Only the outermost call takes a new number. Begin, Begin, End, End keeps Gesture() at 1 until
// the second End; the next Begin makes it 2, so numbers are not reused between gestures.
void CModeSession::BeginGesture() {
    if (m_gestureDepth++ == 0)
        m_gesture = ++m_gestureCount;
}

void CModeSession::EndGesture() {
    // An End without a matching Begin is ignored, which keeps the depth from going negative and
    // spoiling the next gesture.
    if (m_gestureDepth > 0 && --m_gestureDepth == 0)
        m_gesture = 0;
}

void CModeSession::RestoreOscillator(const OscillatorSettings& settings) {
    m_osc = settings;
    // The on state is taken over as it is, while the other fields are normalized as in their
    // setters: a wave other than 1 becomes 0, and frequency and level are clamped.
    m_osc.wave = settings.wave == 1 ? 1 : 0;
    m_osc.frequency = int(Clamp(ParamKind::OSC_FREQ, settings.frequency));
    m_osc.level = int(Clamp(ParamKind::OSC_LEVEL, settings.level));
    emit OscillatorChanged();
}

void CModeSession::SetOscillatorWave(int wave) {
    m_osc.wave = wave == 1 ? 1 : 0;
    CPack frame;
    frame.BuildSystem(SYS_OSC_WAVE, uint8_t(m_osc.wave));
    Send(frame);
    emit OscillatorChanged();
}

void CModeSession::SetOscillatorFrequency(int hz) {
    m_osc.frequency = int(Clamp(ParamKind::OSC_FREQ, hz));
    CPack frame;
    frame.BuildSystemInt(SYS_OSC_FREQ, int32_t(m_osc.frequency));
    Send(frame);
    emit OscillatorChanged();
}

void CModeSession::SetOscillatorLevel(int db) {
    m_osc.level = int(Clamp(ParamKind::OSC_LEVEL, db));
    CPack frame;
    // The level is held as a whole number but sent as a float, unlike the frequency, which goes
    // out as an integer.
    frame.BuildSystemFloat(SYS_OSC_LEVEL, float(m_osc.level));
    Send(frame);
    emit OscillatorChanged();
}
