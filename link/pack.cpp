/*
 * Builds outgoing frames in a fixed buffer and checks the framing of byte blocks. Each builder
 * calls Begin, then the Put functions in the order the payload is sent, then Finish, which adds
 * the length and checksum once the end is known. Data returns null until a first Finish; building
 * again overwrites the earlier frame, since Begin rewinds the position.
 */
#include "pack.h"

#include <cassert>
#include <cstring>

CPack::CPack() : m_valid(0), m_length(0) {
    std::memset(m_buf, 0, sizeof m_buf);
}

uint8_t CPack::Checksum(const uint8_t* p, int n) {
    uint8_t sum = 0;
    for (int i = 0; i < n; ++i)
        sum = uint8_t(sum + p[i]);
    // The heartbeat's bytes 10 10 55 sum to 75, so its checksum is 8A; carries beyond 8 bits are
    // dropped.
    return uint8_t(~sum);
}

bool CPack::IsIntactFrame(const uint8_t* p, int size) {
    if (p == nullptr || size < 5 || p[0] != FRAME_HEADER || p[1] != FRAME_HEADER)
        return false;
    // Read as signed, so a length byte of 0x80 or more turns negative and is refused.
    const int L = int8_t(p[2]);
    if (L < 2 || L + 4 != size)
        return false;
    // L counts command, address and payload, which puts the checksum at 3 + L, the last byte.
    return Checksum(p + 3, L) == p[3 + L];
}

void CPack::Begin(uint8_t cmd, uint8_t addr) {
    m_buf[0] = FRAME_HEADER;
    m_buf[1] = FRAME_HEADER;
    m_buf[3] = cmd;
    m_buf[4] = addr;
    // Byte 2, the length, is left for Finish.
    m_pos = 5;
}

void CPack::Put8(uint8_t v) {
    // The longest payload, the limiter's 20 bytes, takes m_pos to 25 of 150; check any longer one
    // against the buffer.
    m_buf[m_pos++] = v;
}

void CPack::Put32(uint32_t v) {
    // Lowest byte first: 1000 (0x3E8) goes out as E8 03 00 00.
    for (int i = 0; i < 4; ++i)
        Put8(uint8_t(v >> (8 * i)));
}

void CPack::PutF(float v) {
    uint32_t u;
    // Copies the bit pattern, not the rounded number: 1.0f becomes 0x3F800000.
    std::memcpy(&u, &v, 4);
    Put32(u);
}

void CPack::Finish() {
    // For the heartbeat m_pos is 6, so L is 3, the checksum lands in byte 6 and the frame is 7
    // bytes long.
    const int L = m_pos - 3;
    m_buf[2] = uint8_t(L);
    m_buf[m_pos] = Checksum(m_buf + 3, L);
    // This zero lies behind the frame and is not counted in m_length.
    m_buf[m_pos + 1] = 0;
    m_length = int8_t(L + 4);
    m_valid = 1;
}

void CPack::BuildGain(int ch, float value) {
    Begin(0x01, ChannelAddress(ch));
    PutF(value);
    Finish();
}

void CPack::BuildDelay(int ch, float ms) {
    Begin(0x02, ChannelAddress(ch));
    PutF(ms);
    Finish();
}

void CPack::BuildFlag(int ch, uint8_t bit, uint8_t value) {
    Begin(0x03, ChannelAddress(ch));
    Put8(bit);
    Put8(value);
    Finish();
}

void CPack::BuildEqBand(int ch, uint8_t band, const EqBand& b) {
    Begin(0x04, ChannelAddress(ch));
    Put8(band);
    Put32(b.freq);
    PutF(b.boost);
    PutF(b.q);
    Finish();
}

void CPack::BuildEqFreq(int ch, uint8_t band, uint32_t freq) {
    Begin(0x05, ChannelAddress(ch));
    Put8(band);
    Put32(freq);
    Finish();
}

void CPack::BuildEqBoost(int ch, uint8_t band, float boost) {
    Begin(0x06, ChannelAddress(ch));
    Put8(band);
    PutF(boost);
    Finish();
}

void CPack::BuildEqQ(int ch, uint8_t band, float q) {
    Begin(0x07, ChannelAddress(ch));
    Put8(band);
    PutF(q);
    Finish();
}

void CPack::BuildCrossover(int ch, uint8_t filter, uint8_t type, uint32_t freq) {
    Begin(0x08, ChannelAddress(ch));
    Put8(filter);
    Put8(type);
    Put32(freq);
    Finish();
}

void CPack::BuildLimiter(int ch, const LimiterParams& lim) {
    Begin(0x09, ChannelAddress(ch));
    // The switch takes four bytes here but one in BuildLimiterOff.
    Put32(lim.off);
    PutF(lim.level);
    Put32(lim.rmstc);
    Put32(lim.hold);
    Put32(lim.decay);
    Finish();
}

void CPack::BuildLimiterOff(int ch, uint8_t off) {
    Begin(0x0A, ChannelAddress(ch));
    Put8(off);
    Finish();
}

void CPack::BuildLimiterLevel(int ch, float level) {
    Begin(0x0B, ChannelAddress(ch));
    PutF(level);
    Finish();
}

void CPack::BuildLimiterRmstc(int ch, uint32_t rmstc) {
    Begin(0x0C, ChannelAddress(ch));
    Put32(rmstc);
    Finish();
}

void CPack::BuildLimiterHold(int ch, uint32_t hold) {
    Begin(0x0D, ChannelAddress(ch));
    Put32(hold);
    Finish();
}

void CPack::BuildLimiterDecay(int ch, uint32_t decay) {
    Begin(0x0E, ChannelAddress(ch));
    Put32(decay);
    Finish();
}

void CPack::BuildModeStore(uint8_t op, uint8_t mode) {
    assert(op == MODE_SAVE || op == MODE_READ);
    Begin(0x0F, uint8_t(op << 4));
    Put8(mode);
    Finish();
}

void CPack::BuildProbe() {
    // A valid reply echoes the address's high half, here 2, which CFrameReceiver does not count as
    // a sign of life; the heartbeat's reply carries 1 and counts.
    Begin(0x10, 0x20);
    Put8(ACK_BYTE);
    Finish();
}

void CPack::BuildHeartbeat() {
    Begin(0x10, 0x10);
    Put8(ACK_BYTE);
    Finish();
}

void CPack::BuildSystem(uint8_t sub, uint8_t value) {
    Begin(0x11, 0x10);
    Put8(sub);
    Put8(value);
    Finish();
}

void CPack::BuildSystemInt(uint8_t sub, int32_t value) {
    Begin(0x11, 0x10);
    Put8(sub);
    // Negative values travel in two's complement: -1 is FF FF FF FF.
    Put32(uint32_t(value));
    Finish();
}

void CPack::BuildSystemFloat(uint8_t sub, float value) {
    Begin(0x11, 0x10);
    Put8(sub);
    PutF(value);
    Finish();
}
