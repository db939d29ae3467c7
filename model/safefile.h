#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// The one way this program writes a file.
//
// WriteFileAtomically puts bytes at path as one whole: they go to a temporary file with a new,
// unguessable name beside the target, created exclusively and never through a link planted
// there; the temporary file takes the permissions of the file it replaces (a new file gets the
// umask's); it is flushed to the disk and renamed over the target, so readers see either the
// old file or the new one. A target that is a symbolic link is written through: the file it
// names is replaced and the link stays. A target that exists but is not a regular file (a
// folder, a device) is refused. On failure nothing is left behind and an existing file is
// untouched. path is UTF-8. Returns an empty string on success, otherwise what failed.
std::string WriteFileAtomically(const std::string& path, std::string_view bytes);

// Opens path for a log that is written as it goes (a trace of frames): the file is created the
// same way as above (exclusive temporary beside the target, renamed over it at once, links
// never followed except a symlinked target, which is written through), and is returned open for
// writing. Returns nullptr with the reason in *error when it cannot.
std::FILE* CreateLogFile(const std::string& path, std::string* error);

#ifdef _WIN32
// path (UTF-8) as the wide string the Windows file functions take.
std::wstring WidenPath(const std::string& path);
// The text of the calling thread's last Windows error.
std::string LastSystemError();
#endif
