// File services: paths, the temporary folder and saving without ever destroying a good file.
#pragma once

#include <cstdint>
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

// Reads a whole file; false when it cannot be opened or read.
bool ReadFile(const std::string& path, std::string& contents);

// Writes through a temporary file beside the target and renames it over the target, so an
// interrupted or failed write leaves the old file in place. The writer gets the temporary
// path and returns false to abandon the save (the temporary file is then removed).
bool WriteFileAtomically(const std::string& path, const std::function<bool(const std::string& tempPath)>& writer);
bool WriteFileAtomically(const std::string& path, std::string_view contents);

} // namespace partfam::platform
