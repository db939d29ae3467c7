#include "qelfile.h"

#include "archive.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

const char kVersion[] = "0.1";
const char kClassName[] = "CData";
constexpr uint16_t kSchema = 1;

constexpr uint16_t kNullTag = 0x0000;
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassTag = 0x8000;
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
        int mode; // which of the five objects, for Object entries
    };
    std::vector<Entry> entries{{Object, -1}};
};

enum class ReadOutcome { Ok, Null, Error };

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
        tag = (uint32_t(tag16 & kClassTag) << 16) | (tag16 & ~kClassTag);
    }

    if (tag16 != kNewClassTag && !(tag & kBigClassTag)) {
        // A null object or a reference to an object read earlier.
        if (tag == kNullTag)
            return ReadOutcome::Null;
        if (tag >= map.entries.size() || map.entries[tag].kind != ArchiveMap::Object)
            return ReadOutcome::Error;
        objects[slot] = objects[map.entries[tag].mode];
        return ReadOutcome::Ok;
    }

    if (tag16 == kNewClassTag) {
        uint16_t schema, nameLen;
        if (!ar.ReadU16(schema) || !ar.ReadU16(nameLen))
            return ReadOutcome::Error;
        if (nameLen >= kMaxClassName || nameLen > ar.Remaining())
            return ReadOutcome::Error;
        std::string name(nameLen, '\0');
        if (!ar.ReadBytes(name.data(), nameLen))
            return ReadOutcome::Error;
        if (name != kClassName || schema != kSchema)
            return ReadOutcome::Error;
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

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

} // namespace

const char* QelLoadMessage(int result) {
    switch (result) {
    case QEL_LOAD_BAD_VERSION:
        return "文件版本错误!";
    case QEL_LOAD_NULL_OBJECT:
        return "文件内容错误!";
    case QEL_LOAD_ARCHIVE:
        return "文件异常!";
    default:
        return "";
    }
}

std::vector<uint8_t> SerializeModes(const CData modes[MODE_COUNT]) {
    CArchive ar;
    ar.WriteString(kVersion);
    for (int i = 0; i < MODE_COUNT; ++i) {
        if (i == 0) {
            ar.WriteU16(kNewClassTag);
            ar.WriteU16(kSchema);
            ar.WriteU16(uint16_t(std::strlen(kClassName)));
            ar.WriteBytes(kClassName, std::strlen(kClassName));
        } else {
            ar.WriteU16(uint16_t(kClassTag | 1)); // the class registered first
        }
        const_cast<CData&>(modes[i]).Serialize(ar);
    }
    return ar.Bytes();
}

int ParseModes(const uint8_t* data, size_t size, CData out[MODE_COUNT]) {
    CArchive ar(data, size);
    std::string version;
    if (!ar.ReadString(version))
        return QEL_LOAD_ARCHIVE;
    if (version != kVersion)
        return QEL_LOAD_BAD_VERSION;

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

int LoadModesFile(const std::string& path, CData out[MODE_COUNT]) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(path, bytes))
        return QEL_LOAD_CANNOT_OPEN;
    return ParseModes(bytes.data(), bytes.size(), out);
}

std::string QelFileName(const std::string& chosen) {
    const size_t dot = chosen.rfind('.');
    const size_t slash = chosen.find_last_of("/\\");
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
        chosen.compare(dot + 1, std::string::npos, "qel") == 0)
        return chosen;
    return chosen + ".qel";
}

std::string SaveModesFile(const std::string& path, const CData modes[MODE_COUNT]) {
    const std::vector<uint8_t> bytes = SerializeModes(modes);
    const std::string tmp = path + ".saving";
#ifdef _WIN32
    auto widen = [](const std::string& u8) {
        int n = MultiByteToWideChar(CP_UTF8, 0, u8.c_str(), -1, nullptr, 0);
        std::wstring w(size_t(n > 0 ? n : 1), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, u8.c_str(), -1, w.data(), n);
        return w;
    };
    const std::wstring wtmp = widen(tmp), wpath = widen(path);
    FILE* f = _wfopen(wtmp.c_str(), L"wb");
    if (!f)
        return "cannot create " + tmp;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = (std::fflush(f) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        DeleteFileW(wtmp.c_str());
        return "cannot write " + tmp;
    }
    if (!MoveFileExW(wtmp.c_str(), wpath.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(wtmp.c_str());
        return "cannot replace " + path;
    }
    return std::string();
#else
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(std::strerror(errno));
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            std::string err = std::strerror(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return err;
        }
        done += size_t(n);
    }
    const bool synced = ::fsync(fd) == 0;
    const int syncErr = errno;
    const bool closed = ::close(fd) == 0;
    if (!synced || !closed) {
        std::string err = std::strerror(synced ? errno : syncErr);
        ::unlink(tmp.c_str());
        return err;
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        std::string err = std::strerror(errno);
        ::unlink(tmp.c_str());
        return err;
    }
    return std::string();
#endif
}
