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

// The most ReadFile takes unless told otherwise: a setting of the process (SetMaxReadBytes), by
// default 2 GiB, which a real family of some 2,000,000 members still fits under. Families are
// read whole and parsed in memory, so the bound keeps a mistaken or planted file from exhausting
// memory; things that are not regular files are refused whatever it is.
constexpr uint64_t kDefaultMaxReadBytes = uint64_t(2) << 30;
// 0 restores the default. Safe to call from any thread; reads already running keep their bound.
void SetMaxReadBytes(uint64_t bytes);
uint64_t GetMaxReadBytes();
// "2 GiB", "300 MiB", "4 KiB" or "17 bytes": how the bound is named in messages.
std::string SizeText(uint64_t bytes);

// Reads a whole regular file of at most maxBytes (0: GetMaxReadBytes()). Anything else (a
// folder, a pipe, a device, a file that grows past the bound while it is read) is refused at once
// without blocking; `error` (when given) then says why in a few words ("a pipe, not a file",
// "larger than 2 GiB", "out of memory", ...).
bool ReadFile(const std::string& path, std::string& contents, std::string* error = nullptr, uint64_t maxBytes = 0);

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
