/*
 * Turns a mode's parameters into frames, with small builders shared by two step tables of
 * different order. The whole-mode send goes channel by channel; the download goes mostly by kind
 * of parameter and ends with the store command. Both tables clamp a copy of the mode for each
 * frame they build. A second pair of functions mutes one output channel and gives it back its
 * values.
 */
#include "modeframes.h"

#include "paramtable.h"
#include "ranges.h"

#include <cassert>

namespace {

// The main channel's level comes from GetVolume, the output channels' from GetGain.
CPack Gain(const CData& m, int ch) {
    CPack p;
    p.BuildGain(ch, ch == CH_MAIN ? float(m.GetVolume()) : m.GetGain(ch));
    return p;
}

CPack Band(const CData& m, int ch, int band) {
    CPack p;
    p.BuildEqBand(ch, uint8_t(band), m.GetEqBand(ch, band));
    return p;
}

CPack Crossover(const CData& m, int ch, int filter) {
    const CrossoverFilter f = m.GetCrossover(ch, filter);
    CPack p;
    p.BuildCrossover(ch, uint8_t(filter), uint8_t(f.type), f.freq);
    return p;
}

// Any channel other than CH_HIGH selects the low bit, so pass only the two output channels.
CPack Invert(const CData& m, int ch) {
    const int bit = ch == CH_HIGH ? FLAG_INVERT_HIGH : FLAG_INVERT_LOW;
    CPack p;
    p.BuildFlag(ch, uint8_t(bit), uint8_t(m.GetFlag(bit)));
    return p;
}

CPack Limiter(const CData& m, int ch) {
    CPack p;
    p.BuildLimiter(ch, m.GetLimiter(ch));
    return p;
}

CPack Delay(const CData& m) {
    CPack p;
    p.BuildDelay(CH_MAIN, m.GetDelay());
    return p;
}

// Steps 2..26 of the whole-mode send: per output channel its bands, limiter, both filters,
// inversion and gain.
CPack OutputChannelStep(const CData& m, int ch, int k) {
    if (k < 5)
        return Band(m, ch, k);
    if (k == 5)
        return Limiter(m, ch);
    // k 6 and 7 become filters 0 and 1, the high-pass and the low-pass.
    if (k < 8)
        return Crossover(m, ch, k - 6);
    if (k == 8)
        return Invert(m, ch);
    return Gain(m, ch);
}

} // namespace

CPack ModeSendFrame(const CData& mode, int step) {
    assert(step >= 0 && step < MODE_SEND_STEPS);
    // Nothing outside the parameter ranges goes to the speaker, whatever a file held.
    const CData m = ClampToRanges(mode);
    if (step == 0)
        return Gain(m, CH_MAIN);
    if (step == 1)
        return Delay(m);
    if (step < 7)
        return Band(m, CH_MAIN, step - 2);
    // Each output channel takes ten steps: step 15 is k = 8 of the high channel, its inversion,
    // and step 26 is k = 9 of the low one, its gain.
    if (step < 17)
        return OutputChannelStep(m, CH_HIGH, step - 7);
    return OutputChannelStep(m, CH_LOW, step - 17);
}

std::vector<CPack> ModeSendFrames(const CData& mode) {
    // The frames are all built here, so an edit made after the call is not in them.
    std::vector<CPack> frames;
    frames.reserve(MODE_SEND_STEPS);
    for (int step = 0; step < MODE_SEND_STEPS; ++step)
        frames.push_back(ModeSendFrame(mode, step));
    return frames;
}

CPack DownloadFrame(const CData& mode, int step, int modeIndex) {
    assert(step >= 0 && step < DOWNLOAD_STEPS);
    const CData m = ClampToRanges(mode);
    switch (step) {
    case 0:
        return Gain(m, CH_MAIN);
    case 1:
        return Delay(m);
    case 2:
        return Invert(m, CH_HIGH);
    case 3:
        return Invert(m, CH_LOW);
    default:
        break;
    }
    // The bands of all three channels go together here: step 12 is band 3 of the high channel (12
    // - 9).
    if (step < 9)
        return Band(m, CH_MAIN, step - 4);
    if (step < 14)
        return Band(m, CH_HIGH, step - 9);
    if (step < 19)
        return Band(m, CH_LOW, step - 14);
    if (step < 21)
        return Crossover(m, CH_HIGH, step - 19);
    if (step < 23)
        return Crossover(m, CH_LOW, step - 21);
    if (step == 23)
        return Gain(m, CH_HIGH);
    if (step == 24)
        return Gain(m, CH_LOW);
    if (step == 25)
        return Limiter(m, CH_HIGH);
    if (step == 26)
        return Limiter(m, CH_LOW);
    // Only step 27 gets here, after the frames that set the values to be stored. modeIndex is not
    // range-checked.
    CPack p;
    p.BuildModeStore(MODE_SAVE, uint8_t(modeIndex));
    return p;
}

std::vector<CPack> WaySilenceFrames(int ch) {
    assert(ch == CH_HIGH || ch == CH_LOW);
    CPack gain, highPass, lowPass;
    gain.BuildGain(ch, float(MinOf(ParamKind::GAIN)));
    highPass.BuildCrossover(ch, 0, uint8_t(XO_HP_BW48), uint32_t(MaxOf(ParamKind::XO_FREQ)));
    lowPass.BuildCrossover(ch, 1, uint8_t(XO_LP_BW48), uint32_t(MinOf(ParamKind::XO_FREQ)));
    return {gain, highPass, lowPass};
}

std::vector<CPack> WayRestoreFrames(const CData& mode, int ch) {
    assert(ch == CH_HIGH || ch == CH_LOW);
    // Nothing is remembered from the silencing: the values come from mode as it is now.
    return {Gain(mode, ch), Crossover(mode, ch, 0), Crossover(mode, ch, 1)};
}
