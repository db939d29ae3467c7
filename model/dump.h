#pragma once

#include "data.h"

#include <cstdint>
#include <vector>

// The speaker's side of a mode read: the 120-byte dump frame (command 0x0F, L = 116, address
// byte 2) holding mode in big-endian fields, values in tenths where the decoder expects them.
// Decoding the result with CData::ParseDeviceFrame gives back the same values wherever they are
// representable in the dump (frequencies as integers, tenths rounded to the nearest).
std::vector<uint8_t> EncodeModeDump(const CData& mode, uint8_t modeIndex);

constexpr int MODE_DUMP_SIZE = 120;
