#pragma once

#include "data.h"

#include <cstdint>

// Mode store operations carried by command 0x0F.
constexpr uint8_t MODE_SAVE = 1;
constexpr uint8_t MODE_READ = 2;

// Oscillator sub-commands of command 0x11.
constexpr uint8_t SYS_OSC_SWITCH = 1;
constexpr uint8_t SYS_OSC_LEVEL = 2;
constexpr uint8_t SYS_OSC_FREQ = 3;
constexpr uint8_t SYS_OSC_WAVE = 4;

constexpr uint8_t FRAME_HEADER = 0x5A;
constexpr uint8_t ACK_BYTE = 0x55;

// One frame to the speaker: 5A 5A L cmd addr payload checksum. Copyable by value.
class CPack {
public:
    CPack();
    virtual ~CPack() = default;
    CPack(const CPack&) = default;
    CPack& operator=(const CPack&) = default;

    // The frame bytes when a builder has filled the buffer, else null.
    const uint8_t* Data() const { return m_valid ? m_buf : nullptr; }
    int Length() const { return m_length; }
    bool IsValid() const { return m_valid != 0; }
    uint8_t Command() const { return m_buf[3]; }
    uint8_t Address() const { return m_buf[4]; }

    void BuildGain(int ch, float value);
    void BuildDelay(int ch, float ms);
    void BuildFlag(int ch, uint8_t bit, uint8_t value);
    void BuildEqBand(int ch, uint8_t band, const EqBand& b);
    void BuildEqFreq(int ch, uint8_t band, uint32_t freq);
    void BuildEqBoost(int ch, uint8_t band, float boost);
    void BuildEqQ(int ch, uint8_t band, float q);
    void BuildCrossover(int ch, uint8_t filter, uint8_t type, uint32_t freq);
    void BuildLimiter(int ch, const LimiterParams& lim);
    void BuildLimiterOff(int ch, uint8_t off);
    void BuildLimiterLevel(int ch, float level);
    void BuildLimiterRmstc(int ch, uint32_t rmstc);
    void BuildLimiterHold(int ch, uint32_t hold);
    void BuildLimiterDecay(int ch, uint32_t decay);
    // op is MODE_SAVE or MODE_READ; the address byte is op << 4.
    void BuildModeStore(uint8_t op, uint8_t mode);
    void BuildProbe();
    void BuildHeartbeat();
    void BuildSystem(uint8_t sub, uint8_t value);
    void BuildSystemInt(uint8_t sub, int32_t value);
    void BuildSystemFloat(uint8_t sub, float value);

    // Complement of the 8-bit sum of n bytes.
    static uint8_t Checksum(const uint8_t* p, int n);
    // True when p holds a whole intact frame of size bytes (header, length and checksum agree).
    static bool IsIntactFrame(const uint8_t* p, int size);

    static constexpr int kBufferSize = 150;

private:
    void Begin(uint8_t cmd, uint8_t addr);
    void Put8(uint8_t v);
    void Put32(uint32_t v);
    void PutF(float v);
    void Finish();
    static uint8_t ChannelAddress(int ch) { return uint8_t(0x10 | (ch & 0x0F)); }

    int32_t m_valid;
    uint8_t m_buf[kBufferSize];
    int8_t m_length;
    int m_pos = 0;
};
