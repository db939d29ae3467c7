/*
 * Builds message texts: the source text is translated if a translator is installed, then its
 * placeholders are filled. The translator is one pointer shared by the whole process, and
 * FormatMessage loads it anew on each call, so texts built before it was set stay in English.
 * SystemErrorMessage takes the same path for the error numbers it lists.
 */
#include "message.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Atomic because messages may be formatted on other threads while it is being set; null means no
// translator.
std::atomic<MessageTranslator> g_translator{nullptr};

} // namespace

void SetMessageTranslator(MessageTranslator translator) {
    g_translator.store(translator);
}

std::string FormatMessage(ModelMessage message, std::initializer_list<std::string> args) {
    return FormatMessage(message, std::vector<std::string>(args));
}

std::string FormatMessage(ModelMessage message, const std::vector<std::string>& values) {
    std::string format;
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // replaces it in between.
    if (MessageTranslator translate = g_translator.load())
        format = translate(message.context, message.source);
    if (format.empty())
        format = message.source;
    std::string out;
    out.reserve(format.size() + 16);
    for (size_t i = 0; i < format.size(); ++i) {
        const char c = format[i];
        if (c == '%' && i + 1 < format.size() && format[i + 1] >= '1' && format[i + 1] <= '9') {
            const size_t k = size_t(format[i + 1] - '1');
            if (k < values.size()) {
                out += values[k];
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::string SystemErrorMessage(int err) {
    switch (err) {
    case ENOENT:
        return FormatMessage(QEL_MESSAGE("SystemError", "no such file or folder"));
    case EACCES:
    case EPERM:
        return FormatMessage(QEL_MESSAGE("SystemError", "permission denied"));
    case ENOSPC:
        return FormatMessage(QEL_MESSAGE("SystemError", "no space left on the disk"));
    case EROFS:
        return FormatMessage(QEL_MESSAGE("SystemError", "the disk is read-only"));
    case EISDIR:
        return FormatMessage(QEL_MESSAGE("SystemError", "is a folder"));
    case ENOTDIR:
        return FormatMessage(QEL_MESSAGE("SystemError", "a part of the path is not a folder"));
    case EFBIG:
        return FormatMessage(QEL_MESSAGE("SystemError", "the file is too large"));
    case EIO:
        return FormatMessage(QEL_MESSAGE("SystemError", "input/output error"));
    case ELOOP:
        return FormatMessage(QEL_MESSAGE("SystemError", "too many symbolic links"));
    case ENAMETOOLONG:
        return FormatMessage(QEL_MESSAGE("SystemError", "the name is too long"));
#ifdef EDQUOT
    // Guarded because not every platform defines EDQUOT.
    case EDQUOT:
        return FormatMessage(QEL_MESSAGE("SystemError", "the disk quota is used up"));
#endif
    default:
        // This text bypasses the translator. Returning std::string copies it at once, as a later
        // strerror call may overwrite the C library's buffer.
        return std::strerror(err);
    }
}
