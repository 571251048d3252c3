// File services: paths, the temporary folder, reading only what is a file, and saving without ever
// destroying a good file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace partfam::platform {

// Joins a folder and a file name with "/", unless the folder already ends with "/" or "\"
// (families written on the other operating system store backslashes).
std::string JoinPath(std::string_view folder, std::string_view name);

// Position of the last "/" or "\" in a stored path, or npos.
size_t LastPathSeparator(std::string_view path);

// TMPDIR, else "/tmp".
std::string TempFolder();

bool FileExists(const std::string& path);

// The most ReadFile takes by default: far beyond any family, catalog or icon, far below what
// would exhaust a host's memory.
constexpr uint64_t kMaxReadBytes = uint64_t(256) << 20;

// Reads a whole regular file of at most maxBytes. Anything else (a folder, a pipe, a device, a
// file that grows past the bound while it is read) is refused at once without blocking; `error`
// (when given) then says why in a few words ("not a regular file", "larger than 256 MiB", ...).
bool ReadFile(const std::string& path, std::string& contents, std::string* error = nullptr,
              uint64_t maxBytes = kMaxReadBytes);

// Opens a regular file for binary reading without blocking on pipes or devices; null (and
// `error`) for anything that is not a regular file. The caller closes the file.
std::FILE* OpenFileForReading(const std::string& path, std::string* error = nullptr);

// Saves a file so that no failure or crash ever leaves less than the old file or the new one:
//  - the content goes to a temporary file beside the target, is flushed to the disk and renamed
//    over the target, and the folder is flushed before success is reported;
//  - a target that is a symbolic link is written through to the file it names; the link stays;
//  - the new file keeps the old one's permission bits, and its owner where we may set it;
//  - temporary files that a save which is gone left in the folder are removed (a save still
//    running holds a lock on its own, which is never touched).
// The writer fills the open temporary file and returns false to abandon the save.
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE* file)>& writer);
bool WriteFileAtomically(const std::string& path, std::string_view contents);

} // namespace partfam::platform
