#pragma once

#include "data.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Reading and writing parameter files (.qel): a version string "0.1" followed by five CData
// objects in the object-archive layout.
enum QelLoadResult {
    QEL_LOAD_OK = 0,
    QEL_LOAD_BAD_VERSION = 1, // "文件版本错误!"
    QEL_LOAD_ARCHIVE = 2,     // "文件异常!": ends early, wrong class, schema or index
    QEL_LOAD_NULL_OBJECT = 3, // "文件内容错误!"
    QEL_LOAD_CANNOT_OPEN = 4, // the file could not be opened or read
};

// The message shown for a load failure (empty for QEL_LOAD_OK and QEL_LOAD_CANNOT_OPEN), in the
// default language; its translations are in the context kQelLoadTextContext.
const char* QelLoadMessage(int result);
constexpr const char* kQelLoadTextContext = "QelFile";

// The bytes of a parameter file holding the five modes (1313 bytes).
std::vector<uint8_t> SerializeModes(const CData modes[MODE_COUNT]);

// Decodes a whole parameter file. All five modes are read into out only when the whole file is
// good; on any failure out is left exactly as it was.
int ParseModes(const uint8_t* data, size_t size, CData out[MODE_COUNT]);

// Largest file the loader reads; a parameter file is 1313 bytes.
constexpr size_t kMaxQelFileSize = 16 * 1024;

// Reads the file at path (UTF-8) and decodes it as ParseModes does. Anything that is not a
// regular file of at most kMaxQelFileSize bytes, and any read error, gives QEL_LOAD_CANNOT_OPEN
// at once (a FIFO or a device is never waited on) with the reason in *reason when given.
// Never throws.
int LoadModesFile(const std::string& path, CData out[MODE_COUNT], std::string* reason = nullptr);

// Writes the five modes to path atomically: the bytes go to a new temporary file with a unique
// name beside the target (created exclusively, never through an existing file or link), which
// is synced and then renamed over the target, and the folder is synced. When path is a symbolic
// link the file it points to is replaced and the link stays; an existing file keeps its
// permissions. A failed save leaves an existing file untouched. Returns an empty string on
// success, otherwise a description of what failed.
std::string SaveModesFile(const std::string& path, const CData modes[MODE_COUNT]);

// The name a save uses: unchanged when its extension is exactly "qel", else with ".qel" added.
std::string QelFileName(const std::string& chosen);
