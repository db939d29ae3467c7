// Feeds arbitrary bytes to the parameter-file loader. A file that loads must save back to bytes
// that load to the same modes.
#include "data.h"
#include "qelfile.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CData modes[MODE_COUNT];
    const std::string before = BuildModesReport(modes);
    const int r = ParseModes(data, size, modes);
    if (r != QEL_LOAD_OK) {
        if (BuildModesReport(modes) != before)
            std::abort(); // a refused file changed a mode
        return 0;
    }
    const std::vector<uint8_t> saved = SerializeModes(modes);
    CData again[MODE_COUNT];
    if (ParseModes(saved.data(), saved.size(), again) != QEL_LOAD_OK ||
        SerializeModes(again) != saved)
        std::abort();
    return 0;
}
