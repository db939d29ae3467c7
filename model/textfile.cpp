/*
 * Reads and writes whole text files and turns numbers into text and back without regard to the
 * process locale. Failures of the file functions travel as returned message strings, where an
 * empty string means success. Each platform has its own reader, but both refuse what is not a
 * regular file, collect the bytes in a local string while checking the size limit, and hand it to
 * the caller only once the read has finished. Writing is passed on whole to WriteFileAtomically.
 */
#include "textfile.h"

#include "message.h"
#include "safefile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#include <fstream>
#include <windows.h>
// windows.h names FormatMessageA/W FormatMessage; ours is the one meant here.
#undef FormatMessage
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

std::string TooLarge(size_t maxBytes) {
    // Integer division drops any part of a megabyte: 16777216 bytes gives 16, and a limit below
    // 1048576 would read as 0.
    return FormatMessage(QEL_MESSAGE("File", "larger than %1 MB"),
                         {std::to_string(maxBytes / (1024u * 1024u))});
}

} // namespace

std::string FormatFixed(double v, int decimals) {
    char buf[64];
    const double scale = std::pow(10.0, decimals);
    // A value that rounds to zero loses its sign here: -0.04 with one decimal scales to -0.4,
    // rounds to -0.0, which equals 0.0, and so prints "0.0" instead of "-0.0".
    if (std::round(v * scale) == 0.0)
        v = 0.0;
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

std::string FormatGeneral(double v, int precision) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, precision);
    return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("nan");
}

bool ParseNumber(std::string_view text, double& value) {
    const char* first = text.data();
    const char* last = first + text.size();
    // std::from_chars does not accept a leading plus, so it is stepped over first.
    if (first != last && *first == '+')
        ++first;
    double v = 0.0;
    const auto r = std::from_chars(first, last, v);
    // The end pointer must reach the end of the text, so "3.5 dB" is refused; std::from_chars
    // accepts "inf" and "nan", which isfinite turns away. value is untouched on failure.
    if (r.ec != std::errc() || r.ptr != last || first == last || !std::isfinite(v))
        return false;
    value = v;
    return true;
}

#ifdef _WIN32

std::string ReadTextFile(const std::string& path, std::string& out, size_t maxBytes) {
    std::error_code ec;
    const std::filesystem::path p(WidenPath(path));
    const std::filesystem::file_status status = std::filesystem::status(p, ec);
    if (ec || !std::filesystem::exists(status)) {
        // The C library's errors read as on Linux; others as the system words them.
        const bool errnoValue = !ec || ec.category() == std::generic_category();
        // When the file is missing but ec holds no error, ENOENT supplies the reason.
        return FormatMessage(QEL_MESSAGE("File", "cannot be read: %1"),
                             {errnoValue ? SystemErrorMessage(ec ? ec.value() : ENOENT)
                                         : ec.message()});
    }
    if (!std::filesystem::is_regular_file(status))
        return FormatMessage(QEL_MESSAGE("File", "not a regular file"));
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return FormatMessage(QEL_MESSAGE("File", "cannot be read"));
    std::string text;
    char buf[65536];
    while (in) {
        in.read(buf, sizeof buf);
        // The last read usually comes up short and sets the fail bit, yet gcount still counts its
        // bytes, so they are appended before the loop tests the stream.
        text.append(buf, size_t(in.gcount()));
        if (text.size() > maxBytes)
            return TooLarge(maxBytes);
    }
    // Reaching the end also sets the fail bit, so only bad() tells a real read error.
    if (in.bad())
        return FormatMessage(QEL_MESSAGE("File", "cannot be read"));
    out.swap(text);
    return std::string();
}

#else

std::string ReadTextFile(const std::string& path, std::string& out, size_t maxBytes) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer. The type is
    // checked on the open descriptor, so nothing can be swapped in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return FormatMessage(QEL_MESSAGE("File", "cannot be read: %1"),
                             {SystemErrorMessage(errno)});
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        // The message is built before close, which may overwrite errno.
        const std::string err = SystemErrorMessage(errno);
        ::close(fd);
        return FormatMessage(QEL_MESSAGE("File", "cannot be read: %1"), {err});
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return FormatMessage(QEL_MESSAGE("File", "not a regular file"));
    }
    if (size_t(st.st_size) > maxBytes) {
        ::close(fd);
        return TooLarge(maxBytes);
    }
    std::string text;
    text.reserve(size_t(st.st_size));
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal interrupted the read before any data arrived, so it is tried again.
            if (errno == EINTR)
                continue;
            const std::string err = SystemErrorMessage(errno);
            ::close(fd);
            return FormatMessage(QEL_MESSAGE("File", "cannot be read: %1"), {err});
        }
        if (n == 0)
            break;
        text.append(buf, size_t(n));
        // The file may grow while it is read.
        if (text.size() > maxBytes) {
            ::close(fd);
            return TooLarge(maxBytes);
        }
    }
    ::close(fd);
    // Swapped only after a complete read, so every earlier return leaves out as it was.
    out.swap(text);
    return std::string();
}

#endif

std::string WriteTextFile(const std::string& path, const std::string& text) {
    return WriteFileAtomically(path, text);
}
