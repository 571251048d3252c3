#include "platform/Files.h"

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#define XXH_INLINE_ALL
#include <xxhash.h>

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

// Whether the kernel's protected_symlinks rule lets the caller follow the link: in a folder that is
// sticky and writable by all, only a link of the caller or of the folder's owner is followed.
bool MayFollow(const std::string& link, const struct stat& linkStat, std::string& error) {
    struct stat folder;
    if (::stat(FolderOf(link).c_str(), &folder) != 0)
        return true; // the open that follows says what is wrong
    const bool shared = (folder.st_mode & S_ISVTX) && (folder.st_mode & S_IWOTH);
    if (!shared || linkStat.st_uid == folder.st_uid || linkStat.st_uid == ::geteuid())
        return true;
    error = link + ": is a symbolic link in a folder that everyone may write to, owned by neither the folder's "
                   "owner nor you; not followed";
    return false;
}

// The file a path finally names: symbolic links are followed (also one that names no file yet,
// so that the save creates the file the link points to), as far as MayFollow allows.
bool ResolveLinks(const std::string& path, std::string& resolved, std::string& error) {
    std::string current = path;
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = current;
            return true;
        }
        if (!MayFollow(current, st, error))
            return false;
        std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
        const ssize_t length = ::readlink(current.c_str(), &target[0], target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size()) {
            error = current + ": cannot read the symbolic link (" + SystemError(errno) + ")";
            return false;
        }
        target.resize(static_cast<size_t>(length));
        current = target[0] == '/' ? target : FolderOf(current) + "/" + target;
    }
    error = path + ": too many symbolic links (a loop?); not replaced";
    return false;
}

// Reads a descriptor from its start to its end, at most maxBytes.
bool ReadWhole(int fd, std::string& contents, uint64_t maxBytes, std::string& error) {
    contents.clear();
    struct stat st;
    if (::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) <= maxBytes)
        contents.reserve(static_cast<size_t>(st.st_size));
    char chunk[64 * 1024];
    for (off_t offset = 0;;) {
        const ssize_t got = ::pread(fd, chunk, sizeof chunk, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = SystemError(errno);
            return false;
        }
        if (got == 0)
            return true;
        if (contents.size() + static_cast<size_t>(got) > maxBytes) {
            error = "larger than " + SizeText(maxBytes);
            return false;
        }
        contents.append(chunk, static_cast<size_t>(got));
        offset += got;
    }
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

uint64_t ContentHash(std::string_view bytes) {
    return XXH3_64bits(bytes.data(), bytes.size());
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

bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE*)>& writer, std::string* error) {
    std::string reason;
    const auto fail = [&](const std::string& why) {
        SetError(error, why);
        return false;
    };
    if (path.empty())
        return fail("no file name");
    std::string target;
    if (!ResolveLinks(path, target, reason))
        return fail(reason);
    const std::string folder = FolderOf(target), name = NameOf(target);
    if (name.empty())
        return fail(path + ": names a folder, not a file");
    RemoveStaleTempFiles(folder);

    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    if (replacing && !S_ISREG(old.st_mode))
        return fail(path + ": is " + KindOf(old.st_mode)); // never replaced by a file
    std::string temp;
    // A new file gets what the umask leaves of 0666, as any new file would; a replaced one starts
    // private and takes the old file's owner and bits below, before it gets its name.
    const int fd = CreateLockedTemp(folder, name, replacing ? 0600 : 0666, temp);
    if (fd < 0)
        return fail(path + ": cannot write the file (" + SystemError(errno) + ")");
    bool ok = false;
    int failure = 0; // the errno of the step that failed
    const auto step = [&](bool done) {
        if (!done && !failure)
            failure = errno ? errno : EIO;
        return done;
    };
    const int writerFd = ::dup(fd);
    if (std::FILE* file = writerFd >= 0 ? ::fdopen(writerFd, "wb") : nullptr) {
        try {
            errno = 0;
            ok = writer(file);
            if (!ok && std::ferror(file))
                step(false);
        } catch (...) {
            ok = false;
        }
        errno = 0;
        ok = step(std::fflush(file) == 0 && !std::ferror(file)) && ok;
        ok = step(std::fclose(file) == 0) && ok;
    } else if (writerFd >= 0) {
        step(false);
        ::close(writerFd);
    }
    if (ok && replacing) {
        // Only root may give a file away; a member of the old file's group may keep the group.
        if (::fchown(fd, old.st_uid, old.st_gid) != 0)
            (void)!::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        ok = step(::fchmod(fd, old.st_mode & 07777) == 0);
    }
    ok = ok && step(::fsync(fd) == 0);
    ok = ok && step(std::rename(temp.c_str(), target.c_str()) == 0);
    if (!ok)
        ::unlink(temp.c_str());
    ::close(fd); // releases the lock, after the rename: no cleaner ever sees a finished file
    ok = ok && step(SyncFolder(folder));
    if (!ok)
        return fail(path + ": cannot write the file" + (failure ? " (" + SystemError(failure) + ")" : std::string()));
    return true;
}

bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error) {
    return WriteFileAtomically(
        path,
        [&](std::FILE* file) { return std::fwrite(contents.data(), 1, contents.size(), file) == contents.size(); },
        error);
}

bool ResolveSaveTarget(const std::string& path, std::string& target, std::string& error) {
    return ResolveLinks(path, target, error);
}

// --- locks -------------------------------------------------------------------------------------

LockedFile::~LockedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

bool LockedFile::Lock(const std::string& path, double waitSeconds, std::string& error) {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
    m_read = false;
    if (!ResolveLinks(path, m_target, error))
        return false;
    const auto start = std::chrono::steady_clock::now();
    long pause = 2; // milliseconds, growing to 50
    for (;;) {
        int fd;
        do {
            fd = ::open(m_target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) {
            if (errno == ENOENT)
                return true; // nothing to lock yet
            error = path + ": cannot open the file (" + SystemError(errno) + ")";
            return false;
        }
        struct stat held;
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            error = path + ": is " + KindOf(held.st_mode);
            ::close(fd);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            // A writer that held the lock may have renamed a new file over the path meanwhile:
            // the lock counts only while the path still names the file it is on.
            struct stat named;
            if (::stat(m_target.c_str(), &named) == 0 && named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
                const int flags = ::fcntl(fd, F_GETFL);
                if (flags >= 0)
                    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
                m_fd = fd;
                return true;
            }
            ::close(fd);
            continue;
        }
        const int lockError = errno;
        ::close(fd);
        if (lockError != EWOULDBLOCK && lockError != EINTR) {
            error = path + ": cannot lock the file (" + SystemError(lockError) + ")";
            return false;
        }
        const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
        if (waited.count() >= waitSeconds) {
            error = path + ": another program holds the file's lock; nothing written (tried for " +
                    std::to_string(static_cast<long>(waitSeconds)) + " s)";
            return false;
        }
        ::usleep(static_cast<useconds_t>(pause * 1000));
        pause = std::min(pause * 2, 50L);
    }
}

bool LockedFile::Read(std::string& bytes, std::string& error, uint64_t maxBytes) {
    if (!maxBytes)
        maxBytes = GetMaxReadBytes();
    if (m_fd < 0) {
        error = "cannot open the file (no such file)";
        return false;
    }
    struct stat st;
    if (::fstat(m_fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > maxBytes) {
        error = "larger than " + SizeText(maxBytes);
        return false;
    }
    if (!ReadWhole(m_fd, bytes, maxBytes, error))
        return false;
    m_read = true;
    m_size = bytes.size();
    m_mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
    m_mtimeNanoseconds = st.st_mtim.tv_nsec;
    m_hash = ContentHash(bytes);
    return true;
}

bool LockedFile::Holds(std::string_view bytes) const {
    return m_read && bytes.size() == m_size && ContentHash(bytes) == m_hash;
}

bool LockedFile::Unchanged(std::string_view* content, std::string& error) {
    struct stat named;
    const bool exists = ::stat(m_target.c_str(), &named) == 0;
    if (m_fd < 0) {
        if (!exists)
            return true;
        error = "was made by another program meanwhile; nothing written";
        return false;
    }
    struct stat held;
    if (!exists || ::fstat(m_fd, &held) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino) {
        error = "was replaced by another program meanwhile; nothing written";
        return false;
    }
    if (!m_read)
        return true;
    const char* changed = "changed since it was read; nothing written";
    if (static_cast<uint64_t>(held.st_size) != m_size || static_cast<int64_t>(held.st_mtim.tv_sec) != m_mtimeSeconds ||
        held.st_mtim.tv_nsec != m_mtimeNanoseconds) {
        error = changed;
        return false;
    }
    // The content too: a time stamp can be set back, and a write within the clock's step leaves
    // it as it was. Read, not mapped: a file cut short under a mapping would end the process.
    if (!ReadWhole(m_fd, m_again, m_size, error)) {
        error = changed;
        return false;
    }
    const std::string_view now = m_again;
    if (ContentHash(now) != m_hash) {
        error = changed;
        return false;
    }
    if (content)
        *content = now;
    return true;
}

} // namespace partfam::platform
