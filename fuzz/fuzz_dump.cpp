// Feeds arbitrary received frames to the mode dump decoder; it must never read past them.
#include "data.h"

#include <cstdlib>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // An exact-size heap copy so that AddressSanitizer catches any read beyond the bytes.
    std::unique_ptr<uint8_t[]> frame(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(frame.get(), data, size);
    CData d;
    const std::string before = d.BuildReport();
    if (d.ParseDeviceFrame(frame.get(), size) == 0 && d.BuildReport() != before)
        std::abort();
    EqBand b = d.GetEqBand(CH_HIGH, 0);
    if (b.freq < 20 || b.freq > 20000 || !(b.q >= 0.1f && b.q <= 15.0f))
        std::abort();
    return 0;
}
