#include "platform/Files.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/detail/Guid.h"

namespace partfam::platform {

namespace {

void SetError(std::string* error, const std::string& text) {
    if (error)
        *error = text;
}

std::string SystemError(int code) {
    switch (code) {
    case ENOENT:
        return "no such file";
    case EACCES:
    case EPERM:
        return "permission denied";
    case ENOTDIR:
        return "a part of the path is not a folder";
    case ELOOP:
        return "too many symbolic links";
    default:
        return std::strerror(code);
    }
}

std::string KindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return "a folder, not a file";
    if (S_ISFIFO(mode))
        return "a pipe, not a file";
    if (S_ISSOCK(mode))
        return "a socket, not a file";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device, not a file";
    return "not a regular file";
}

std::atomic<uint64_t> g_maxReadBytes{kDefaultMaxReadBytes};

// Opened without following into a blocking open: a pipe or a device node put where a file should
// be must not hang the caller. Returns the descriptor of a regular file, or -1 with the reason.
int OpenRegular(const std::string& path, struct stat& st, std::string* error) {
    int fd = -1;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        SetError(error, "cannot open the file (" + SystemError(errno) + ")");
        return -1;
    }
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        SetError(error, KindOf(st.st_mode));
        ::close(fd);
        return -1;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

// --- saving -------------------------------------------------------------------------------------

// Temporary files are named ".NAME.partfam-PID-RANDOM.tmp" beside the target NAME. Only names of
// exactly this form are ever removed by another save.
constexpr char kTempMarker[] = ".partfam-";
constexpr char kTempSuffix[] = ".tmp";

bool IsOurTempName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || name.size() < sizeof kTempSuffix ||
        name.compare(name.size() - (sizeof kTempSuffix - 1), std::string_view::npos, kTempSuffix) != 0)
        return false;
    const size_t marker = name.rfind(kTempMarker);
    if (marker == std::string_view::npos || marker < 2)
        return false;
    std::string_view rest = name.substr(marker + sizeof kTempMarker - 1);
    rest.remove_suffix(sizeof kTempSuffix - 1);
    const size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || rest.size() - dash - 1 != 32)
        return false;
    for (size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        const bool digit = c >= '0' && c <= '9';
        const bool hex = digit || (c >= 'A' && c <= 'F');
        if (i < dash ? !digit : (i > dash && !hex))
            return false;
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a path finally names: symbolic links are followed (also one that names no file yet,
// so that the save creates the file the link points to).
std::string ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            return current;
        target.resize(static_cast<size_t>(length));
        current = target[0] == '/' ? target : FolderOf(current) + "/" + target;
    }
    return current;
}

// Removes what saves that are gone left in the folder. A save holds an exclusive lock on its
// temporary file from creating it until the rename, so a lock we can take means its writer
// ended without finishing; the lock goes with the process, however it ended.
void RemoveStaleTempFiles(const std::string& folder) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsOurTempName(entry->d_name))
            continue;
        const std::string path = folder + "/" + entry->d_name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY);
        if (fd < 0)
            continue;
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(dir);
}

// A new temporary file beside the target, locked. A cleaner may remove the file between its
// creation and our lock; the name then no longer shows our file and we take another.
int CreateLockedTemp(const std::string& folder, const std::string& name, mode_t mode, std::string& temp) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string random = FormatGuid(NewGuid());
        random.erase(std::remove(random.begin(), random.end(), '-'), random.end());
        temp = folder + "/." + name + kTempMarker + std::to_string(::getpid()) + "-" + random + kTempSuffix;
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            if (errno == EEXIST || errno == EINTR)
                continue;
            return -1;
        }
        struct stat held, named;
        if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(temp.c_str(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            return fd;
        ::close(fd);
    }
    return -1;
}

// Flushes the folder's entry of a rename. File systems that cannot flush a folder say so with
// EINVAL; that is no failure of the save.
bool SyncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    ::close(fd);
    return synced;
}

} // namespace

void SetMaxReadBytes(uint64_t bytes) {
    g_maxReadBytes = bytes ? bytes : kDefaultMaxReadBytes;
}

uint64_t GetMaxReadBytes() {
    return g_maxReadBytes;
}

std::string SizeText(uint64_t bytes) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    std::string text = std::to_string(bytes) + " bytes";
    for (int i = 0; i < 4; ++i)
        if (const uint64_t unit = uint64_t(1) << (10 * (i + 1)); bytes >= unit && bytes % unit == 0)
            text = std::to_string(bytes / unit) + " " + units[i];
    return text;
}

std::string JoinPath(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!path.empty() && path.back() != '/' && path.back() != '\\')
        path += '/';
    path += name;
    return path;
}

size_t LastPathSeparator(std::string_view path) {
    return path.find_last_of("/\\");
}

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool ReadFile(const std::string& path, std::string& contents, std::string* error, uint64_t maxBytes) {
    contents.clear();
    if (maxBytes == 0)
        maxBytes = GetMaxReadBytes();
    struct stat st;
    const int fd = OpenRegular(path, st, error);
    if (fd < 0)
        return false;
    bool ok = true;
    if (static_cast<uint64_t>(st.st_size) > maxBytes) {
        SetError(error, "larger than " + SizeText(maxBytes));
        ok = false;
    }
    // Read to the end rather than to the size once seen: the file may change meanwhile, and one
    // byte past the bound is enough to know it grew too large.
    try {
        if (ok)
            contents.reserve(static_cast<size_t>(st.st_size));
        char chunk[64 * 1024];
        while (ok) {
            const ssize_t got = ::read(fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                SetError(error, SystemError(errno));
                ok = false;
            } else if (got == 0) {
                break;
            } else if (contents.size() + static_cast<size_t>(got) > maxBytes) {
                SetError(error, "larger than " + SizeText(maxBytes));
                ok = false;
            } else {
                contents.append(chunk, static_cast<size_t>(got));
            }
        }
    } catch (...) {
        SetError(error, "out of memory");
        ok = false;
    }
    ::close(fd);
    if (!ok)
        contents.clear();
    return ok;
}

std::FILE* OpenFileForReading(const std::string& path, std::string* error) {
    struct stat st;
    const int fd = OpenRegular(path, st, error);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        SetError(error, "out of memory");
        ::close(fd);
    }
    return file;
}

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer) {
    if (path.empty())
        return false;
    const std::string target = ResolveLinks(path);
    const std::string folder = FolderOf(target), name = NameOf(target);
    if (name.empty())
        return false;
    RemoveStaleTempFiles(folder);

    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return false; // a folder, a pipe or a device is never replaced by a file
    std::string temp;
    // A new file gets what the umask leaves of 0666, as any new file would; a replaced one starts
    // private and takes the old file's owner and bits below, before it gets its name.
    const int fd = CreateLockedTemp(folder, name, replacing ? 0600 : 0666, temp);
    if (fd < 0)
        return false;
    bool ok = false;
    const int writerFd = ::dup(fd);
    if (std::FILE* file = writerFd >= 0 ? ::fdopen(writerFd, "wb") : nullptr) {
        try {
            ok = writer(file);
        } catch (...) {
            ok = false;
        }
        ok = std::fflush(file) == 0 && !std::ferror(file) && ok;
        ok = std::fclose(file) == 0 && ok;
    } else if (writerFd >= 0) {
        ::close(writerFd);
    }
    if (ok && replacing) {
        // Only root may give a file away; a member of the old file's group may keep the group.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ok && std::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok)
        ::unlink(temp.c_str());
    ::close(fd); // releases the lock, after the rename: no cleaner ever sees a finished file
    return ok && SyncFolder(folder);
}

bool WriteFileAtomically(const std::string& path, std::string_view contents) {
    return WriteFileAtomically(path, [&](std::FILE* file) {
        return std::fwrite(contents.data(), 1, contents.size(), file) == contents.size();
    });
}

} // namespace partfam::platform
