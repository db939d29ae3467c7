#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Reading and writing the small text files that measurement and equaliser programs exchange.

// Largest text file the readers accept.
constexpr size_t kMaxTextFileBytes = 16u * 1024u * 1024u;

// Reads the whole file at path (UTF-8 name) into out. Only regular files are read; a pipe, a
// device or a folder is refused without waiting for it, and so is a file of more than maxBytes.
// Returns an empty string on success, otherwise what failed; out is then left unchanged.
std::string ReadTextFile(const std::string& path, std::string& out,
                         size_t maxBytes = kMaxTextFileBytes);

// Writes text to path as WriteFileAtomically (safefile.h) does. Returns an empty string on
// success, otherwise what failed.
std::string WriteTextFile(const std::string& path, const std::string& text);

// Numbers in the C format ('.' as decimal point, no grouping) whatever the process locale.

// v with exactly decimals digits after the point ("-3.0"); negative zero is written as zero.
std::string FormatFixed(double v, int decimals);
// v with at most precision significant digits, as printf's %g writes it.
std::string FormatGeneral(double v, int precision = 10);
// The whole of text as a finite number (an optional leading '+' is allowed).
bool ParseNumber(std::string_view text, double& value);
