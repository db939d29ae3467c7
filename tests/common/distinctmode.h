#pragma once

#include "data.h"

#include <cstdint>

// A mode that differs from the defaults everywhere a frame can show it; seeds give modes that
// differ from each other too.
inline CData Distinct(int seed) {
    CData m;
    m.SetVolume(30 + seed);
    m.SetDelay(1.5f + float(seed));
    m.SetFlag(FLAG_INVERT_HIGH, 1);
    for (int ch = 0; ch < 3; ++ch)
        for (int b = 0; b < 5; ++b)
            m.SetEqBand(ch, b, uint32_t(100 * (b + 1) + 10 * ch + seed), float(b - 2 + seed) / 2,
                        1.0f + float(b) / 2);
    m.SetCrossover(CH_HIGH, 0, XO_HP_BW24, 900 + uint32_t(seed));
    m.SetCrossover(CH_LOW, 1, XO_LP_BW12, 1100 + uint32_t(seed));
    m.SetGain(CH_HIGH, -1.5f - float(seed));
    m.SetGain(CH_LOW, -2.5f);
    m.SetLimiter(CH_LOW, LimiterParams{1, -6.0f, 200 + uint32_t(seed), 30, 40});
    return m;
}
