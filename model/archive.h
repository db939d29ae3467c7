#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A byte archive in the object-archive layout that parameter files use: little-endian numbers,
// length-prefixed strings and tagged objects. A storing archive appends to a byte vector; a
// loading archive reads from a byte range and never reads beyond it: every read reports
// failure instead, and a failed archive stays failed.
class CArchive {
public:
    // Storing archive.
    CArchive();
    // Loading archive over [data, data + size); the bytes must outlive the archive.
    CArchive(const uint8_t* data, size_t size);

    bool IsStoring() const { return m_storing; }
    bool Failed() const { return m_failed; }
    size_t Remaining() const { return m_size - m_pos; }
    const std::vector<uint8_t>& Bytes() const { return m_out; }

    void WriteU8(uint8_t v);
    void WriteU16(uint16_t v);
    void WriteU32(uint32_t v);
    void WriteF32(float v);
    void WriteBytes(const void* p, size_t n);
    // One-byte length form only (up to 254 bytes).
    void WriteString(const std::string& s);

    bool ReadU8(uint8_t& v);
    bool ReadU16(uint16_t& v);
    bool ReadU32(uint32_t& v);
    bool ReadF32(float& v);
    bool ReadBytes(void* p, size_t n);
    bool Skip(size_t n);
    // Reads any of the length forms, including UTF-16 text (kept when every unit is ASCII,
    // otherwise replaced by '?'). Refuses lengths longer than the bytes left.
    bool ReadString(std::string& s);

private:
    bool Take(size_t n);

    bool m_storing;
    bool m_failed = false;
    const uint8_t* m_in = nullptr;
    size_t m_size = 0;
    size_t m_pos = 0;
    std::vector<uint8_t> m_out;
};
