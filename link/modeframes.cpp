#include "modeframes.h"

#include "ranges.h"
#include "text.h"

#include <cassert>
#include <cstdio>

namespace {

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
    if (step < 17)
        return OutputChannelStep(m, CH_HIGH, step - 7);
    return OutputChannelStep(m, CH_LOW, step - 17);
}

std::vector<CPack> ModeSendFrames(const CData& mode) {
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
    CPack p;
    p.BuildModeStore(MODE_SAVE, uint8_t(modeIndex));
    return p;
}

std::string DownloadStepText(int step, int modeIndex) {
    char buf[64];
    if (step >= 4 && step < 19) {
        static const char* const kBandFormats[3] = {"Main EQ %d\n", "High EQ %d\n", "Low EQ %d\n"};
        std::snprintf(buf, sizeof buf, kBandFormats[(step - 4) / 5], (step - 4) % 5 + 1);
        return buf;
    }
    switch (step) {
    case 0:
        return "Volume\n";
    case 1:
        return "Delay\n";
    case 2:
        return "High Inverse\n";
    case 3:
        return "Low Inverse\n";
    case 19:
        return "High Crossover 1\n";
    case 20:
        return "High Crossover 2\n";
    case 21:
        return "Low Crossover 1\n";
    case 22:
        return "Low Crossover 2\n";
    case 23:
        return "High gain \n";
    case 24:
        return "Low gain \n";
    case 25:
        return "High limiter \n";
    case 26:
        return "Low limiter \n";
    case 27:
        std::snprintf(buf, sizeof buf,
                      QEL_TEXT("CDownloadWorker", "保存Mode %d 完成.\n").Utf8().c_str(),
                      modeIndex + 1);
        return buf;
    default:
        return "";
    }
}
