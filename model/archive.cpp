/*
 * Turns numbers, raw bytes and strings into a little-endian byte stream and back. Writers append
 * to m_out through WriteU8 or WriteBytes. Readers claim their bytes with Take, then decode at
 * m_pos and advance it. m_failed is never cleared, so a caller can chain reads and test Failed
 * once at the end; a failed read leaves its output argument untouched.
 */
#include "archive.h"

#include <cstring>

CArchive::CArchive() : m_storing(true) {}

CArchive::CArchive(const uint8_t* data, size_t size) : m_storing(false), m_in(data), m_size(size) {
    // A null range counts as empty, so Take refuses the first byte instead of letting it be
    // dereferenced.
    if (m_in == nullptr)
        m_size = 0;
}

void CArchive::WriteU8(uint8_t v) {
    m_out.push_back(v);
}

void CArchive::WriteU16(uint16_t v) {
    WriteU8(uint8_t(v));
    WriteU8(uint8_t(v >> 8));
}

void CArchive::WriteU32(uint32_t v) {
    for (int i = 0; i < 4; ++i)
        WriteU8(uint8_t(v >> (8 * i)));
}

void CArchive::WriteF32(float v) {
    uint32_t u;
    std::memcpy(&u, &v, 4);
    WriteU32(u);
}

void CArchive::WriteBytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    m_out.insert(m_out.end(), b, b + n);
}

void CArchive::WriteString(const std::string& s) {
    WriteU8(uint8_t(s.size()));
    WriteBytes(s.data(), s.size());
}

// Checks but does not advance: the caller moves m_pos. Comparing with m_size - m_pos cannot wrap,
// since m_pos never passes m_size, whereas m_pos + n could for a huge n.
bool CArchive::Take(size_t n) {
    if (m_failed || m_storing || n > m_size - m_pos) {
        m_failed = true;
        return false;
    }
    return true;
}

bool CArchive::ReadU8(uint8_t& v) {
    if (!Take(1))
        return false;
    v = m_in[m_pos++];
    return true;
}

bool CArchive::ReadU16(uint16_t& v) {
    if (!Take(2))
        return false;
    v = uint16_t(m_in[m_pos] | (m_in[m_pos + 1] << 8));
    m_pos += 2;
    return true;
}

bool CArchive::ReadU32(uint32_t& v) {
    if (!Take(4))
        return false;
    v = uint32_t(m_in[m_pos]) | (uint32_t(m_in[m_pos + 1]) << 8) |
        (uint32_t(m_in[m_pos + 2]) << 16) | (uint32_t(m_in[m_pos + 3]) << 24);
    m_pos += 4;
    return true;
}

bool CArchive::ReadF32(float& v) {
    uint32_t u;
    if (!ReadU32(u))
        return false;
    std::memcpy(&v, &u, 4);
    return true;
}

bool CArchive::ReadBytes(void* p, size_t n) {
    if (!Take(n))
        return false;
    std::memcpy(p, m_in + m_pos, n);
    m_pos += n;
    return true;
}

bool CArchive::Skip(size_t n) {
    if (!Take(n))
        return false;
    m_pos += n;
    return true;
}

bool CArchive::ReadString(std::string& s) {
    size_t charSize = 1;
    uint64_t len = 0;
    // FF 2C 01 gives length 300. FF FE FF 05 selects UTF-16, and the second round reads length 5.
    for (int round = 0; round < 2; ++round) {
        uint8_t b;
        if (!ReadU8(b))
            return false;
        if (b < 0xFF) {
            len = b;
            break;
        }
        uint16_t w;
        if (!ReadU16(w))
            return false;
        if (w == 0xFFFE) {
            if (round == 1) { // a second UTF-16 marker is not a length
                m_failed = true;
                return false;
            }
            charSize = 2;
            continue;
        }
        if (w < 0xFFFF) {
            len = w;
            break;
        }
        uint32_t d;
        if (!ReadU32(d))
            return false;
        len = d;
        break;
    }
    // Dividing avoids overflow: 5 UTF-16 units with 9 bytes left fail, as 9 / 2 = 4. This also
    // bounds the reserve and lets the loop ignore read results.
    if (len > Remaining() / charSize) {
        m_failed = true;
        return false;
    }
    s.clear();
    s.reserve(size_t(len));
    for (uint64_t i = 0; i < len; ++i) {
        if (charSize == 1) {
            uint8_t c = 0;
            ReadU8(c);
            s.push_back(char(c));
        } else {
            uint16_t u = 0;
            ReadU16(u);
            s.push_back(u < 0x80 ? char(u) : '?');
        }
    }
    return true;
}
