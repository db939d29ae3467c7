#pragma once

#include "data.h"
#include "qelfile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

// Parameter-file bytes whose fields can be set to any raw value, out of range or not finite
// too, as a hand-edited or damaged file brings them. The modes start as the given ones.
class CRawModes {
public:
    // Offsets inside one mode's object bytes.
    static constexpr size_t kVolume = 0;
    static constexpr size_t kDelay = 4;
    static size_t EqFreq(int ch, int band) { return 9 + size_t(ch * BAND_COUNT + band) * 12; }
    static size_t EqBoost(int ch, int band) { return EqFreq(ch, band) + 4; }
    static size_t EqQ(int ch, int band) { return EqFreq(ch, band) + 8; }
    static size_t XoType(int out, int filter) { return 189 + size_t(out * 2 + filter) * 5; }
    static size_t XoFreq(int out, int filter) { return XoType(out, filter) + 1; }
    static size_t Gain(int out) { return 209 + size_t(out) * 4; }
    static size_t LimiterOff(int out) { return 217 + size_t(out) * 20; }
    static size_t LimiterLevel(int out) { return LimiterOff(out) + 4; }
    static size_t LimiterHold(int out) { return LimiterOff(out) + 12; }

    explicit CRawModes(const CData* modes = nullptr) {
        CData defaults[MODE_COUNT];
        m_bytes = SerializeModes(modes ? modes : defaults);
    }
    CRawModes& U32(int mode, size_t offset, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            m_bytes[Object(mode) + offset + size_t(i)] = uint8_t(v >> (8 * i));
        return *this;
    }
    CRawModes& U8(int mode, size_t offset, uint8_t v) {
        m_bytes[Object(mode) + offset] = v;
        return *this;
    }
    CRawModes& F32(int mode, size_t offset, float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        return U32(mode, offset, u);
    }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }
    // The five modes exactly as the file holds them.
    bool Load(CData out[MODE_COUNT]) const {
        return ParseModes(m_bytes.data(), m_bytes.size(), out) == QEL_LOAD_OK;
    }
    bool Write(const std::string& path) const {
        std::ofstream f(path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(m_bytes.data()), std::streamsize(m_bytes.size()));
        return bool(f.flush());
    }

private:
    static size_t Object(int mode) {
        // version (4) + new-class tag, schema, name length, "CData" (11); later objects have a
        // 2-byte class reference before them.
        constexpr size_t first = 4 + 2 + 2 + 2 + 5;
        return mode == 0 ? first : first + CData::kSerializedSize +
                                       size_t(mode - 1) * (2 + CData::kSerializedSize) + 2;
    }
    std::vector<uint8_t> m_bytes;
};
