#include "platform/Files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "platform/detail/Guid.h"

namespace partfam::platform {

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += name;
    return path;
}

size_t LastPathSeparator(std::string_view path) { return path.find_last_of("/\\"); }

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool ReadFile(const std::string& path, std::string& contents) {
    contents.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0)
        return false;
    in.seekg(0, std::ios::beg);
    contents.resize(static_cast<size_t>(size));
    if (size > 0 && !in.read(&contents[0], size))
        return false;
    return true;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(const std::string&)>& writer) {
    const std::string temp = path + ".tmp-" + FormatGuid(NewGuid());
    bool ok = false;
    try {
        ok = writer(temp);
    } catch (...) {
        ok = false;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    std::remove(temp.c_str());
    return false;
}

bool WriteFileAtomically(const std::string& path, std::string_view contents) {
    return WriteFileAtomically(path, [&](const std::string& temp) {
        std::FILE* f = std::fopen(temp.c_str(), "wb");
        if (!f)
            return false;
        const bool written = std::fwrite(contents.data(), 1, contents.size(), f) == contents.size();
        const bool flushed = std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
        return (std::fclose(f) == 0) && written && flushed;
    });
}

} // namespace partfam::platform
