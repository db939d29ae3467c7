#include "safefile.h"

#include "message.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
// windows.h names FormatMessageA/W FormatMessage; ours is the one meant here.
#undef FormatMessage
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::wstring WidenPath(const std::string& u8) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, u8.c_str(), -1, nullptr, 0);
    std::wstring w(size_t(n > 0 ? n : 1), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, u8.c_str(), -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    return w;
}

std::string LastSystemError() {
    const DWORD code = GetLastError();
    // The common reasons read as on Linux, in the language of the run; others as Windows words
    // them.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
        return SystemErrorMessage(ENOENT);
    case ERROR_ACCESS_DENIED:
        return SystemErrorMessage(EACCES);
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return SystemErrorMessage(ENOSPC);
    case ERROR_WRITE_PROTECT:
        return SystemErrorMessage(EROFS);
    default:
        break;
    }
    // The wide text, so that it reaches us as UTF-8 whatever the system's code page.
    wchar_t wbuf[256] = {};
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, wbuf, sizeof wbuf / sizeof wbuf[0], nullptr);
    char buf[1024] = {};
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, wbuf, int(n), buf, sizeof buf - 1, nullptr, nullptr);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "Windows error " + std::to_string(code) : s;
}

#endif

namespace {

#ifdef _WIN32

// A new file beside path, created exclusively (CREATE_NEW refuses any existing file or link).
HANDLE CreateBeside(const std::wstring& wpath, std::wstring& wtmp, std::string& why) {
    static std::atomic<uint64_t> counter{0};
    for (int tries = 0; tries < 16; ++tries) {
        wtmp = wpath + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(counter.fetch_add(1)) +
               L".saving";
        HANDLE h = CreateFileW(wtmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE)
            return h;
        if (GetLastError() != ERROR_FILE_EXISTS) {
            why = LastSystemError();
            return INVALID_HANDLE_VALUE;
        }
    }
    why = FormatMessage(QEL_MESSAGE("File", "cannot create a file beside the target"));
    return INVALID_HANDLE_VALUE;
}

bool IsFolder(const std::wstring& wpath) {
    const DWORD a = GetFileAttributesW(wpath.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

#else

std::string Error(int e) {
    return SystemErrorMessage(e);
}

std::string DirName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a write to path must replace: path itself, or the end of its chain of symbolic
// links (which may not exist yet).
bool ResolveTarget(const std::string& path, std::string& target, std::string& why) {
    target = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return true;
        std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
        if (n < 0) {
            why = Error(errno);
            return false;
        }
        link.resize(size_t(n));
        target = (!link.empty() && link[0] == '/') ? link : DirName(target) + "/" + link;
    }
    why = Error(ELOOP);
    return false;
}

uint64_t UniqueNumber() {
    static std::atomic<uint64_t> counter{0};
    uint64_t seed = 0;
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (::read(fd, &seed, sizeof seed) != ssize_t(sizeof seed))
            seed = 0;
        ::close(fd);
    }
    return seed ^ (uint64_t(::getpid()) << 32) ^ counter.fetch_add(1) ^
           uint64_t(std::chrono::steady_clock::now().time_since_epoch().count());
}

bool WriteAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Where a write to path goes: the resolved target, and a new temporary file beside it that
// already carries the target's permissions. Returns the temporary's descriptor, or -1 with why.
int CreateBeside(const std::string& path, std::string& target, std::string& tmp, std::string& why) {
    if (path.empty()) {
        why = Error(ENOENT);
        return -1;
    }
    if (!ResolveTarget(path, target, why))
        return -1;
    struct stat existing {};
    const bool exists = ::stat(target.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode)) {
        why = Error(EISDIR);
        return -1;
    }
    if (exists && !S_ISREG(existing.st_mode)) {
        why = FormatMessage(QEL_MESSAGE("File", "not a regular file"));
        return -1;
    }
    // A new name each time, created exclusively and without following links: nothing planted
    // at a guessable name is ever written through.
    int fd = -1;
    for (int tries = 0; tries < 16 && fd < 0; ++tries) {
        char suffix[40];
        std::snprintf(suffix, sizeof suffix, ".%016llx.saving",
                      static_cast<unsigned long long>(UniqueNumber()));
        tmp = target + suffix;
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    exists ? (existing.st_mode & 07777) : 0666);
        if (fd < 0 && errno != EEXIST) {
            why = Error(errno);
            return -1;
        }
    }
    if (fd < 0) {
        why = Error(EEXIST);
        return -1;
    }
    if (exists) {
        // The umask must not narrow the permissions the file had. Its owner and group are kept
        // where we may give them; where not, the new file stays ours, as an editor leaves it.
        [[maybe_unused]] const int owned = ::fchown(fd, existing.st_uid, existing.st_gid);
        if (::fchmod(fd, existing.st_mode & 07777) != 0) {
            why = Error(errno);
            ::close(fd);
            ::unlink(tmp.c_str());
            return -1;
        }
    }
    return fd;
}

// The rename itself must reach the disk too.
void SyncFolderOf(const std::string& target) {
    const int dir = ::open(DirName(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

#endif

} // namespace

#ifdef _WIN32

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
    const std::wstring wpath = WidenPath(path);
    if (IsFolder(wpath))
        return SystemErrorMessage(EISDIR);
    std::wstring wtmp;
    std::string why;
    HANDLE h = CreateBeside(wpath, wtmp, why);
    if (h == INVALID_HANDLE_VALUE)
        return why;
    bool ok = true;
    size_t done = 0;
    while (ok && done < bytes.size()) {
        const DWORD chunk = DWORD(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        ok = WriteFile(h, bytes.data() + done, chunk, &written, nullptr) && written == chunk;
        done += written;
    }
    if (!ok)
        why = LastSystemError();
    ok = FlushFileBuffers(h) && ok;
    ok = CloseHandle(h) && ok;
    if (ok && !MoveFileExW(wtmp.c_str(), wpath.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        why = LastSystemError();
        ok = false;
    }
    if (!ok) {
        DeleteFileW(wtmp.c_str());
        return why.empty() ? FormatMessage(QEL_MESSAGE("File", "cannot be written")) : why;
    }
    return std::string();
}

std::FILE* CreateLogFile(const std::string& path, std::string* error) {
    const std::string err = WriteFileAtomically(path, std::string_view());
    if (!err.empty()) {
        if (error)
            *error = err;
        return nullptr;
    }
    std::FILE* f = _wfopen(WidenPath(path).c_str(), L"ab");
    if (!f && error)
        *error = FormatMessage(QEL_MESSAGE("File", "cannot be opened"));
    return f;
}

#else

std::string WriteFileAtomically(const std::string& path, std::string_view bytes) {
    std::string target, tmp, err;
    const int fd = CreateBeside(path, target, tmp, err);
    if (fd < 0)
        return err;
    if (!WriteAll(fd, bytes))
        err = Error(errno);
    if (err.empty() && ::fsync(fd) != 0)
        err = Error(errno);
    if (::close(fd) != 0 && err.empty())
        err = Error(errno);
    if (err.empty() && ::rename(tmp.c_str(), target.c_str()) != 0)
        err = Error(errno);
    if (!err.empty()) {
        ::unlink(tmp.c_str());
        return err;
    }
    SyncFolderOf(target);
    return std::string();
}

std::FILE* CreateLogFile(const std::string& path, std::string* error) {
    std::string target, tmp, err;
    const int fd = CreateBeside(path, target, tmp, err);
    if (fd >= 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = Error(errno);
        ::close(fd);
        ::unlink(tmp.c_str());
    } else if (fd >= 0) {
        // The descriptor still names the renamed file: writes land at the target.
        if (std::FILE* f = ::fdopen(fd, "w"))
            return f;
        err = Error(errno);
        ::close(fd);
    }
    if (error)
        *error = err;
    return nullptr;
}

#endif
