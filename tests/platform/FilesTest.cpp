// Reading only what is a bounded regular file, and saves that keep the file what it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <new>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Files.h"

namespace {

using partfam::platform::ReadFile;
using partfam::platform::WriteFileAtomically;

// Tests ReadFile, WriteFileAtomically and LockedFile against real files, links, pipes and
// processes. The fixture gives each test a folder of its own, which SetUp empties and TearDown
// removes, and the small helpers build paths in it, fill files and list what is there. Most save
// tests follow one path: put a known file, save over it or make the save fail, then compare the
// bytes, the file's metadata and the folder's listing, since a temporary file left behind shows up
// only in the listing.
class Files : public ::testing::Test {
protected:
    void SetUp() override {
        // The process ID and the test's name keep test processes running at the same time out of
        // each other's folders.
        m_folder = ::testing::TempDir() + "platform_files_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A run that died before TearDown may have left a folder of this name, and the tests that
        // compare the whole listing need it empty.
        std::filesystem::remove_all(m_folder);
        std::filesystem::create_directories(m_folder);
    }
    void TearDown() override { std::filesystem::remove_all(m_folder); }

    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    // The result of ReadFile is dropped: a file that cannot be read gives an empty string, so
    // comparing with the expected non-empty text fails as well.
    static std::string Read(const std::string& path) {
        std::string bytes;
        ReadFile(path, bytes);
        return bytes;
    }
    // Opening truncates an existing file in place, so it stays the same file with new bytes. The
    // unnamed stream is closed at the end of the statement, so the text is written out before the
    // next line runs.
    static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator promises no order; sorting lets the tests compare with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
    // A temporary file as a save of this library names it.
    std::string TempName(const std::string& target, int pid) const {
        return Path("." + target + ".partfam-" + std::to_string(pid) + "-0123456789ABCDEF0123456789ABCDEF.tmp");
    }

    std::string m_folder;
};

TEST_F(Files, OnlyBoundedRegularFilesAreRead) {
    Put(Path("small"), "12345");
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    // A sparse file beyond the default bound costs no disk.
    ASSERT_EQ(::truncate((Put(Path("huge"), ""), Path("huge")).c_str(), off_t(3) << 30), 0);
    // A null error means the read must succeed; otherwise it is a part of the expected message.
    // The bounds 5 and 4 lie on either side of the five bytes of "small", which shows that a file
    // exactly as long as its bound is still read.
    const struct {
        std::string path;
        uint64_t bound;
        const char* error;
    } cases[] = {
        {Path("small"), 5, nullptr},
        {Path("small"), 4, "larger than 4 bytes"},
        {Path("huge"), partfam::platform::kDefaultMaxReadBytes, "larger than 2 GiB"},
        {Path("huge"), 0, "larger than 2 GiB"}, // the setting, at its default
        {Path("huge"), uint64_t(300) << 20, "larger than 300 MiB"},
        {Path("pipe"), partfam::platform::kDefaultMaxReadBytes, "a pipe, not a file"},  // would block a plain open
        {"/dev/zero", partfam::platform::kDefaultMaxReadBytes, "a device, not a file"}, // would never end
        {m_folder, partfam::platform::kDefaultMaxReadBytes, "a folder, not a file"},
        {Path("missing"), partfam::platform::kDefaultMaxReadBytes, "no such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // Starting from "old" shows that a refused read empties the output instead of leaving the
        // caller's earlier bytes in it.
        std::string contents = "old", error;
        EXPECT_EQ(ReadFile(c.path, contents, &error, c.bound), c.error == nullptr);
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            EXPECT_EQ(contents, "");
        } else {
            EXPECT_EQ(contents, "12345");
        }
    }
    for (const std::string& path : {Path("pipe"), std::string("/dev/zero"), m_folder})
        EXPECT_EQ(partfam::platform::OpenFileForReading(path), nullptr) << path;

    // The setting bounds every read not given a bound of its own.
    std::string contents, error;
    partfam::platform::SetMaxReadBytes(4);
    EXPECT_FALSE(ReadFile(Path("small"), contents, &error));
    EXPECT_EQ(error, "larger than 4 bytes");
    // A bound passed with the call wins over the setting, even when it is the larger one: 5
    // against 4.
    EXPECT_TRUE(ReadFile(Path("small"), contents, &error, 5));
    // Zero brings the default back. The setting outlives this test, so leaving it at 4 would make
    // later reads in the same process fail.
    partfam::platform::SetMaxReadBytes(0);
    EXPECT_EQ(partfam::platform::GetMaxReadBytes(), partfam::platform::kDefaultMaxReadBytes);
    EXPECT_TRUE(ReadFile(Path("small"), contents, &error));
}

TEST_F(Files, ASaveKeepsPermissionsAndWritesThroughLinks) {
    const std::string family = Path("family.xml");
    Put(family, "old");
    // 0640 is neither the 0644 that a usual umask gives a new file nor the 0600 common for
    // temporary files, so a save that did not carry the mode over would show.
    ASSERT_EQ(::chmod(family.c_str(), 0640), 0);
    ASSERT_TRUE(WriteFileAtomically(family, std::string("new")));
    struct stat st;
    ASSERT_EQ(::stat(family.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Read(family), "new");
    if (::geteuid() == 0) { // only root may keep another user's ownership
        ASSERT_EQ(::chown(family.c_str(), 4242, 4343), 0);
        ASSERT_TRUE(WriteFileAtomically(family, std::string("new")));
        ASSERT_EQ(::stat(family.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 4242u);
        EXPECT_EQ(st.st_gid, 4343u);
    }

    // A link (relative, as users make them) stays a link, and the file it names gets the text.
    ASSERT_EQ(::symlink("family.xml", Path("link.xml").c_str()), 0);
    ASSERT_TRUE(WriteFileAtomically(Path("link.xml"), std::string("through the link")));
    // lstat looks at the link itself; stat would follow it and report the regular file behind it.
    ASSERT_EQ(::lstat(Path("link.xml").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(Read(family), "through the link");
    ASSERT_EQ(::stat(family.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A link to a file not yet there creates that file.
    ASSERT_EQ(::symlink("later.xml", Path("dangling.xml").c_str()), 0);
    ASSERT_TRUE(WriteFileAtomically(Path("dangling.xml"), std::string("made")));
    EXPECT_EQ(Read(Path("later.xml")), "made");

    // Nothing else is left in the folder, and what is not a file is never replaced.
    EXPECT_EQ(Names(), (std::vector<std::string>{"dangling.xml", "family.xml", "later.xml", "link.xml"}));
    EXPECT_FALSE(WriteFileAtomically(m_folder, std::string("x")));
    EXPECT_TRUE(std::filesystem::is_directory(m_folder));
}

TEST_F(Files, AnAbandonedSaveLeavesTheOldFileAndNothingBesideIt) {
    const std::string path = Path("kept.ico");
    Put(path, "old");
    // The callback writes four bytes and then reports failure, so the save is abandoned with text
    // already handed to its stream.
    EXPECT_FALSE(WriteFileAtomically(path, [](std::FILE* file) { return std::fputs("half", file) >= 0 && false; }));
    // An exception from the callback has to come back as a plain false; if it escaped the call,
    // the test would fail.
    EXPECT_FALSE(WriteFileAtomically(path, [](std::FILE*) -> bool { throw std::bad_alloc(); }));
    EXPECT_EQ(Read(path), "old");
    EXPECT_EQ(Names(), std::vector<std::string>{"kept.ico"});
}

// Matches the marker anywhere in the name, which is looser than the full form TempName builds:
// lookalikes holding ".partfam-" are returned too, while "family.xml.tmp" is not. The order of the
// input is kept.
std::vector<std::string> TempFilesIn(const std::vector<std::string>& names) {
    std::vector<std::string> temps;
    for (const std::string& name : names)
        if (name.find(".partfam-") != std::string::npos)
            temps.push_back(name);
    return temps;
}

TEST_F(Files, ASaveRemovesWhatDeadSavesLeftButNeverALiveOne) {
    const std::string path = Path("family.xml");
    Put(path, "old");
    // A writer that is still at work: it has made its temporary file and waits.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        // The callback never returns, so the child stays in the middle of its save, with its
        // temporary file in place, until it is killed.
        WriteFileAtomically(path, [&](std::FILE*) {
            const char byte = 1;
            (void)!::write(ready[1], &byte, 1);
            for (;;)
                ::pause();
            return false;
        });
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child's byte arrives; listing the folder earlier could miss the temporary
    // file.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    const std::vector<std::string> live = TempFilesIn(Names());
    ASSERT_EQ(live.size(), 1u);

    // Debris of our naming from saves that are gone, and files that only look like it.
    const std::string dead = TempName("family.xml", 999999), other = TempName("other.xml", 1);
    Put(dead, "debris");
    Put(other, "debris");
    // Each name misses part of the form: no 32 hexadecimal digits, no marker at all, or no process
    // ID and digits.
    const std::vector<std::string> lookalikes = {".family.xml.partfam-1-XYZ.tmp", "family.xml.tmp", ".x.partfam-.tmp"};
    for (const std::string& name : lookalikes)
        Put(Path(name), "user's");

    ASSERT_TRUE(WriteFileAtomically(path, std::string("first")));
    // "family.xml.tmp" is not listed because TempFilesIn does not match it; the loop below checks
    // that it survived.
    std::vector<std::string> kept{".family.xml.partfam-1-XYZ.tmp", ".x.partfam-.tmp", live[0]};
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(TempFilesIn(Names()), kept);
    for (const std::string& name : lookalikes)
        EXPECT_EQ(Read(Path(name)), "user's") << name;

    // Once the writer is killed, the next save beside its file removes it.
    ::kill(writer, SIGKILL);
    ::waitpid(writer, nullptr, 0);
    // waitpid has returned, so the writer has ended and its descriptors are closed before this
    // save looks at the leftovers.
    ASSERT_TRUE(WriteFileAtomically(path, std::string("second")));
    EXPECT_EQ(TempFilesIn(Names()), (std::vector<std::string>{".family.xml.partfam-1-XYZ.tmp", ".x.partfam-.tmp"}));
    EXPECT_EQ(Read(path), "second");
    ::close(ready[0]);
    ::close(ready[1]);
}

} // namespace

namespace {

using partfam::platform::LockedFile;

TEST_F(Files, LinksAreFollowedAsTheKernelWouldAndLoopsAreRefused) {
    const std::string shared = Path("shared");
    std::filesystem::create_directories(shared);
    // 01777 is the mode usual for /tmp: everyone may write, and the sticky bit is set.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    Put(Path("target.xml"), "old");
    const std::string link = shared + "/planted.xml";
    // The target is an absolute path because a relative one would be resolved from the folder
    // "shared", where the link lies.
    ASSERT_EQ(::symlink(Path("target.xml").c_str(), link.c_str()), 0);
    // Someone else's link in a sticky folder everyone may write to is not followed.
    if (::lchown(link.c_str(), 54321, 54321) != 0)
        GTEST_SKIP() << "cannot give a link away (not root)";
    std::string error;
    EXPECT_FALSE(WriteFileAtomically(link, "new", &error));
    EXPECT_NE(error.find("not followed"), std::string::npos) << error;
    EXPECT_EQ(Read(Path("target.xml")), "old");
    ASSERT_EQ(::chmod(shared.c_str(), 0777), 0); // not sticky: followed
    EXPECT_TRUE(WriteFileAtomically(link, "new", &error)) << error;
    EXPECT_EQ(Read(Path("target.xml")), "new");

    // Each link names the other, so following them never reaches a file.
    ASSERT_EQ(::symlink("loop-b", Path("loop-a").c_str()), 0);
    ASSERT_EQ(::symlink("loop-a", Path("loop-b").c_str()), 0);
    EXPECT_FALSE(WriteFileAtomically(Path("loop-a"), "x", &error));
    EXPECT_NE(error.find("loop"), std::string::npos) << error;
    struct stat st;
    EXPECT_TRUE(::lstat(Path("loop-a").c_str(), &st) == 0 && S_ISLNK(st.st_mode)) << "the link stays a link";

    EXPECT_FALSE(WriteFileAtomically(Path("no-folder/f.xml"), "x", &error));
    EXPECT_NE(error.find("cannot write the file (no such file)"), std::string::npos) << error;
}

TEST_F(Files, ALockedFileNoticesEveryChangeSinceItWasRead) {
    struct Case {
        const char* name;
        void (*change)(const std::string& path);
        bool unchanged;
    };
    const Case cases[] = {
        {"nothing", [](const std::string&) {}, true},
        {"same size and time, other bytes",
         [](const std::string& path) {
             struct stat before;
             ::stat(path.c_str(), &before);
             // Ten bytes again, written into the same file, with the times put back below:
             // comparing size and modification time alone would miss this change.
             Put(path, "0123456789");
             const struct timespec times[2] = {before.st_atim, before.st_mtim};
             ::utimensat(AT_FDCWD, path.c_str(), times, 0);
         },
         false},
        {"longer", [](const std::string& path) { Put(path, "0123456789abc"); }, false},
        {"replaced by a rename",
         [](const std::string& path) {
             // The same bytes arrive under the name as a different file, so comparing contents
             // alone would not notice that the locked file is no longer the one at the path.
             Put(path + ".new", "abcdefghij");
             std::rename((path + ".new").c_str(), path.c_str());
         },
         false},
        {"removed", [](const std::string& path) { std::remove(path.c_str()); }, false},
    };
    for (const Case& c : cases) {
        const std::string path = Path("locked.xml");
        // Puts the starting bytes back, whatever the case before did to the file.
        Put(path, "abcdefghij");
        LockedFile lock;
        std::string error, bytes;
        ASSERT_TRUE(lock.Lock(path, 0, error)) << error;
        ASSERT_TRUE(lock.Read(bytes, error)) << error;
        EXPECT_EQ(bytes, "abcdefghij");
        c.change(path);
        // A view does not own its bytes, so it is read while the lock is still in scope.
        std::string_view again;
        EXPECT_EQ(lock.Unchanged(&again, error), c.unchanged) << c.name;
        if (c.unchanged) {
            EXPECT_EQ(again, "abcdefghij");
        }
    }
}

TEST_F(Files, ALockIsWaitedForThenRefused) {
    const std::string path = Path("held.xml");
    Put(path, "x");
    LockedFile holder, other;
    std::string error;
    ASSERT_TRUE(holder.Lock(path, 0, error)) << error;
    // Both objects live in one process, so the lock must also conflict between two holders there;
    // classic POSIX record locks belong to the process and would let the second one in.
    EXPECT_FALSE(other.Lock(path, 0.1, error));
    EXPECT_NE(error.find("holds the file's lock"), std::string::npos) << error;
    // A missing file has nothing to lock; it must still be missing when the writer writes.
    LockedFile absent;
    ASSERT_TRUE(absent.Lock(Path("new.xml"), 0, error)) << error;
    EXPECT_TRUE(absent.Unchanged(nullptr, error));
    Put(Path("new.xml"), "made meanwhile");
    EXPECT_FALSE(absent.Unchanged(nullptr, error));
}

} // namespace
