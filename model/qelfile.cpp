/*
 * Turns five modes into the bytes of a parameter file and back, and moves those bytes to and from
 * disk. Loading first reads a bounded amount into memory; ParseModes then checks the version and
 * calls ReadDataObject once per mode. Those calls share one ArchiveMap, because a later object may
 * refer by index to a class or object met earlier, so they must run in file order. Saving builds
 * the complete byte image before WriteFileAtomically is called. Reading and writing go through the
 * same CData::Serialize, the kind of archive deciding the direction.
 */
#include "qelfile.h"

#include "archive.h"
#include "message.h"
#include "safefile.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
// windows.h names FormatMessageA/W FormatMessage; ours is the one meant here.
#undef FormatMessage
#else
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Compared exactly on load: after a change here, files written before it give
// QEL_LOAD_BAD_VERSION.
const char kVersion[] = "0.1";
// Name and schema are written into the file and must both match on load, so changing either makes
// existing files fail with QEL_LOAD_ARCHIVE.
const char kClassName[] = "CData";
constexpr uint16_t kSchema = 1;

constexpr uint16_t kNullTag = 0x0000;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
// Says that the real tag follows as 32 bits, for indices that do not fit in 15.
constexpr uint16_t kBigObjectTag = 0x7FFF;
constexpr uint32_t kBigClassTag = 0x80000000u;
// Longest class name the archive accepts.
constexpr uint16_t kMaxClassName = 64;

// Mirrors the loader's table of what it has read so far: index 0 is the null object, then each
// new class and each new object in reading order.
struct ArchiveMap {
    enum Kind { Class, Object };
    struct Entry {
        Kind kind;
        // -1 for the null object and for classes, which have no mode to copy from.
        int mode; // which of the five objects, for Object entries
    };
    // The null entry takes index 0, so the first class gets index 1 and the first object index 2.
    std::vector<Entry> entries{{Object, -1}};
};

// Null is kept apart from Error because ParseModes reports it with a different result code.
enum class ReadOutcome { Ok, Null, Error };

// Reads one tag and fills objects[slot] accordingly: a new class or a known class is followed by
// the object's data, while a plain index repeats an earlier object. The map grows only as entries
// are read, so a reference can point backwards but not ahead.
ReadOutcome ReadDataObject(CArchive& ar, ArchiveMap& map, CData objects[MODE_COUNT], int slot) {
    uint16_t tag16;
    if (!ar.ReadU16(tag16))
        return ReadOutcome::Error;
    uint32_t tag;
    if (tag16 == kBigObjectTag) {
        if (!ar.ReadU32(tag))
            return ReadOutcome::Error;
    } else if (tag16 == kNewClassTag) {
        tag = kNewClassTag;
    } else {
        // Moves the class bit from bit 15 to bit 31, so that short and long tags are tested alike:
        // 0x8001 becomes 0x80000001, class index 1, while 0x0002 stays 2, an object index.
        tag = (uint32_t(tag16 & kClassTag) << 16) | (tag16 & ~kClassTag);
    }

    // The new-class tag must be excluded by name: held as 0x0000FFFF it has no bit 31 and would
    // pass for an object index.
    if (tag16 != kNewClassTag && !(tag & kBigClassTag)) {
        // A null object or a reference to an object read earlier.
        if (tag == kNullTag)
            return ReadOutcome::Null;
        // Tag 0 has already returned, so the null entry's mode of -1 is not used as an array index
        // below.
        if (tag >= map.entries.size() || map.entries[tag].kind != ArchiveMap::Object)
            return ReadOutcome::Error;
        // Copies the values of the earlier mode; a reference adds no map entry, so later indices
        // do not shift.
        objects[slot] = objects[map.entries[tag].mode];
        return ReadOutcome::Ok;
    }

    if (tag16 == kNewClassTag) {
        uint16_t schema, nameLen;
        if (!ar.ReadU16(schema) || !ar.ReadU16(nameLen))
            return ReadOutcome::Error;
        // Tested before the string is allocated, so that a length taken from the file cannot ask
        // for more than the archive still holds.
        if (nameLen >= kMaxClassName || nameLen > ar.Remaining())
            return ReadOutcome::Error;
        std::string name(nameLen, '\0');
        if (!ar.ReadBytes(name.data(), nameLen))
            return ReadOutcome::Error;
        if (name != kClassName || schema != kSchema)
            return ReadOutcome::Error;
        // The class is entered before its object, matching the numbering that the writer's 0x8001
        // relies on.
        map.entries.push_back({ArchiveMap::Class, -1});
    } else {
        uint32_t index = tag & ~kBigClassTag;
        if (index == 0 || index >= map.entries.size() ||
            map.entries[index].kind != ArchiveMap::Class)
            return ReadOutcome::Error;
    }

    if (!objects[slot].Serialize(ar))
        return ReadOutcome::Error;
    map.entries.push_back({ArchiveMap::Object, slot});
    return ReadOutcome::Ok;
}

#ifdef _WIN32

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    HANDLE h = CreateFileW(WidenPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        why = LastSystemError();
        return false;
    }
    bool ok = false;
    LARGE_INTEGER size{};
    // Pipes and consoles are refused before any read, which could wait on them.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        why = FormatMessage(QEL_MESSAGE("File", "not a regular file"));
    } else if (!GetFileSizeEx(h, &size) || size.QuadPart > LONGLONG(kMaxQelFileSize)) {
        why = FormatMessage(QEL_MESSAGE("File", "larger than a parameter file can be"));
    } else {
        // One byte more than the limit: if the buffer fills to 16385 bytes the file is too large,
        // even if it grew after the size was taken.
        bytes.resize(kMaxQelFileSize + 1);
        DWORD got = 0;
        size_t total = 0;
        ok = true;
        while (total < bytes.size()) {
            if (!ReadFile(h, bytes.data() + total, DWORD(bytes.size() - total), &got, nullptr)) {
                why = LastSystemError();
                ok = false;
                break;
            }
            // A successful read of zero bytes is the end of the file.
            if (got == 0)
                break;
            total += got;
        }
        bytes.resize(total);
        if (ok && total > kMaxQelFileSize) {
            why = FormatMessage(QEL_MESSAGE("File", "larger than a parameter file can be"));
            ok = false;
        }
    }
    CloseHandle(h);
    return ok;
}
#else
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& why) {
    // Non-blocking, so that a FIFO or a device at that path cannot hold the caller; only a
    // regular file of a plausible size is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        why = SystemErrorMessage(errno);
        return false;
    }
    struct stat st {};
    bool ok = false;
    // Type and size are asked of the open descriptor rather than the path, so they describe the
    // very file that is read below.
    if (::fstat(fd, &st) != 0) {
        why = SystemErrorMessage(errno);
    } else if (!S_ISREG(st.st_mode)) {
        why = S_ISDIR(st.st_mode) ? FormatMessage(QEL_MESSAGE("File", "a folder, not a file"))
                                  : FormatMessage(QEL_MESSAGE("File", "not a regular file"));
    } else if (st.st_size > off_t(kMaxQelFileSize)) {
        why = FormatMessage(QEL_MESSAGE("File", "larger than a parameter file can be"));
    } else {
        // The size may change while reading: never take more than the limit.
        bytes.resize(kMaxQelFileSize + 1);
        size_t total = 0;
        ok = true;
        while (total < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + total, bytes.size() - total);
            // A signal interrupted the read before any data came; this is not a failure, so the
            // read is repeated.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = SystemErrorMessage(errno);
                ok = false;
                break;
            }
            if (n == 0)
                break;
            total += size_t(n);
        }
        bytes.resize(total);
        if (ok && total > kMaxQelFileSize) {
            why = FormatMessage(QEL_MESSAGE("File", "larger than a parameter file can be"));
            ok = false;
        }
    }
    ::close(fd);
    if (!ok)
        bytes.clear();
    return ok;
}
#endif

} // namespace

// Marks the texts for the translation catalogue; the model itself has no Qt.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(context, text) text
#endif

// Returns string literals, so the caller frees nothing. They are the untranslated source texts,
// which serve as the lookup keys in the catalogue.
const char* QelLoadMessage(int result) {
    switch (result) {
    case QEL_LOAD_BAD_VERSION:
        return QT_TRANSLATE_NOOP("QelFile", "文件版本错误!");
    case QEL_LOAD_NULL_OBJECT:
        return QT_TRANSLATE_NOOP("QelFile", "文件内容错误!");
    case QEL_LOAD_ARCHIVE:
        return QT_TRANSLATE_NOOP("QelFile", "文件异常!");
    default:
        return "";
    }
}

std::vector<uint8_t> SerializeModes(const CData modes[MODE_COUNT]) {
    CArchive ar;
    ar.WriteString(kVersion);
    for (int i = 0; i < MODE_COUNT; ++i) {
        if (i == 0) {
            // The first object carries the class description: new-class tag, schema, name length
            // and name. The other four need just the two-byte reference.
            ar.WriteU16(kNewClassTag);
            ar.WriteU16(kSchema);
            ar.WriteU16(uint16_t(std::strlen(kClassName)));
            ar.WriteBytes(kClassName, std::strlen(kClassName));
        } else {
            ar.WriteU16(uint16_t(kClassTag | 1)); // the class registered first
        }
        // Serialize also loads, so it is not const; the cast lets a const mode be stored.
        const_cast<CData&>(modes[i]).Serialize(ar);
    }
    return ar.Bytes();
}

int ParseModes(const uint8_t* data, size_t size, CData out[MODE_COUNT]) {
    CArchive ar(data, size);
    std::string version;
    if (!ar.ReadString(version))
        return QEL_LOAD_ARCHIVE;
    // Checked before the objects, so that another version is reported as such and not as a damaged
    // archive.
    if (version != kVersion)
        return QEL_LOAD_BAD_VERSION;

    // Decoding goes into this array, which also supplies the earlier modes for back references;
    // out is written after the fifth success.
    CData loaded[MODE_COUNT];
    ArchiveMap map;
    for (int i = 0; i < MODE_COUNT; ++i) {
        switch (ReadDataObject(ar, map, loaded, i)) {
        case ReadOutcome::Ok:
            break;
        case ReadOutcome::Null:
            return QEL_LOAD_NULL_OBJECT;
        case ReadOutcome::Error:
            return QEL_LOAD_ARCHIVE;
        }
    }
    for (int i = 0; i < MODE_COUNT; ++i)
        out[i] = loaded[i];
    return QEL_LOAD_OK;
}

int LoadModesFile(const std::string& path, CData out[MODE_COUNT], std::string* reason) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWholeFile(path, bytes, why)) {
        // The reason is set for read failures alone; when decoding fails, *reason stays as the
        // caller left it.
        if (reason)
            *reason = why;
        return QEL_LOAD_CANNOT_OPEN;
    }
    return ParseModes(bytes.data(), bytes.size(), out);
}

std::string QelFileName(const std::string& chosen) {
    const size_t dot = chosen.rfind('.');
    const size_t slash = chosen.find_last_of("/\\");
    // The comparison is case-sensitive: "tone.qel" stays, "tone.QEL" becomes "tone.QEL.qel".
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        chosen.compare(dot + 1, std::string::npos, "qel") == 0)
        return chosen;
    return chosen + ".qel";
}

std::string SaveModesFile(const std::string& path, const CData modes[MODE_COUNT]) {
    const std::vector<uint8_t> bytes = SerializeModes(modes);
    // The view borrows the storage of bytes, which lives until the call has returned.
    return WriteFileAtomically(
        path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}
