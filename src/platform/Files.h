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
//  - a target that is a symbolic link is written through to the file it names; the link stays.
//    A link is followed only where the kernel's protected_symlinks rule would follow it (the
//    link's owner is the folder's owner or the caller, or the folder is not both sticky and
//    writable by all); a link loop is refused, never replaced;
//  - the new file keeps the old one's permission bits, and its owner where we may set it;
//  - temporary files that a save which is gone left in the folder are removed (a save still
//    running holds a lock on its own, which is never touched).
// The writer fills the open temporary file and returns false to abandon the save. `error` (when
// given) says why a save failed, with the system's reason ("cannot write the file (no space
// left on device)").
bool WriteFileAtomically(const std::string& path, const std::function<bool(std::FILE* file)>& writer,
                         std::string* error = nullptr);
bool WriteFileAtomically(const std::string& path, std::string_view contents, std::string* error = nullptr);

// The file a save of `path` writes: symbolic links followed under the rules above. False with
// the reason for a refused link and a loop.
bool ResolveSaveTarget(const std::string& path, std::string& target, std::string& error);

// A 64-bit hash of the bytes, to tell contents apart (not against anyone who makes collisions on
// purpose); fast enough to run over a whole family at every save.
uint64_t ContentHash(std::string_view bytes);

// How long a writer waits for another to let go of a file by default, in seconds.
constexpr double kDefaultLockWait = 10.0;

// An exclusive advisory lock (flock) on the file a save of `path` writes, held from before the
// file is read until after the new one took its name, so that writers that all take it never
// lose each other's changes; and a record of what was read, so that a writer refuses when the
// file changed anyway (by a writer that does not lock: size, time and content are compared).
// A save replaces the file by renaming a new one over it, so a lock taken on the old file after
// a wait is dropped and taken again on whatever the path names now.
class LockedFile {
public:
    LockedFile() = default;
    ~LockedFile();
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    // Locks the file, waiting up to `waitSeconds` for another holder. A missing file is not an
    // error: there is nothing to lock yet, and Unchanged then checks that it is still missing.
    // False with the reason for a refused link, a file that is not a regular file, a lock
    // that stays held.
    bool Lock(const std::string& path, double waitSeconds, std::string& error);
    bool Exists() const { return m_fd >= 0; }
    // The file a save writes (links followed).
    const std::string& Target() const { return m_target; }

    // Reads the locked file whole, at most maxBytes (0: GetMaxReadBytes()), and remembers what it
    // read.
    bool Read(std::string& bytes, std::string& error, uint64_t maxBytes = 0);
    // True when the path still names the locked file (or still nothing) and, when it was read,
    // the file still holds what was read; then `content` (when given) shows that content again,
    // held by this object until it goes or locks again. False with the reason otherwise.
    bool Unchanged(std::string_view* content, std::string& error);
    // Whether the bytes are what Read read (by size and hash).
    bool Holds(std::string_view bytes) const;

private:
    int m_fd = -1;
    std::string m_target;
    bool m_read = false;
    uint64_t m_size = 0;
    int64_t m_mtimeSeconds = 0;
    long m_mtimeNanoseconds = 0;
    uint64_t m_hash = 0;
    std::string m_again; // the content read again by Unchanged
};

} // namespace partfam::platform
