/*
 * Builds a mode dump by appending fields to a byte vector in the order CData::ParseDeviceFrame
 * reads them, then closes it with the checksum. The two sides share no layout table, so a change
 * to field order or width must be made in both.
 */
#include "dump.h"

#include <cmath>

namespace {

class DumpWriter {
public:
    std::vector<uint8_t> bytes;
    void U8(uint32_t v) { bytes.push_back(uint8_t(v)); }
    void U16(uint32_t v) {
        U8(v >> 8);
        U8(v);
    }
    // Rounds to the nearest tenth, halves away from zero, and keeps the two's complement bits:
    // -2.5 becomes FF E7.
    void Tenths(float v) { U16(uint16_t(int16_t(std::lround(double(v) * 10.0)))); }
    void Band(const EqBand& b) {
        U16(b.freq);
        Tenths(b.boost);
        U8(uint32_t(std::lround(double(b.q) * 10.0)));
    }
    void Crossover(const CrossoverFilter& f) {
        U8(uint32_t(f.type));
        U16(f.freq);
    }
    void Limiter(const LimiterParams& l) {
        U8(l.off);
        Tenths(l.level);
        U16(l.rmstc);
        U16(l.hold);
        U16(l.decay);
    }
};

} // namespace

std::vector<uint8_t> EncodeModeDump(const CData& mode, uint8_t modeIndex) {
    const CData m(mode); // one consistent copy
    DumpWriter w;
    w.U8(0x5A);
    w.U8(0x5A);
    // The length, 116, leaves out the two header bytes, itself and the checksum.
    w.U8(MODE_DUMP_SIZE - 4);
    w.U8(0x0F);
    w.U8(0x02);
    w.U8(modeIndex);
    w.U8(uint32_t(int8_t(m.GetVolume())));
    w.U16(uint32_t(std::lround(double(m.GetDelay()) * 10.0)));
    w.U8(m.GetFlags());
    for (int b = 0; b < BAND_COUNT; ++b)
        w.Band(m.GetEqBand(CH_MAIN, b));
    for (int out = 0; out < 2; ++out) {
        w.Crossover(m.GetCrossover(out, 0));
        w.Crossover(m.GetCrossover(out, 1));
        w.Tenths(m.GetGain(out));
    }
    for (int out = 0; out < 2; ++out)
        for (int b = 0; b < BAND_COUNT; ++b)
            w.Band(m.GetEqBand(out, b));
    w.Limiter(m.GetLimiter(CH_HIGH));
    w.Limiter(m.GetLimiter(CH_LOW));
    // Must run before the checksum is appended, since it sums everything from the command byte to
    // the end.
    uint8_t sum = 0;
    for (size_t i = 3; i < w.bytes.size(); ++i)
        sum = uint8_t(sum + w.bytes[i]);
    w.U8(uint8_t(~sum));
    return w.bytes;
}
