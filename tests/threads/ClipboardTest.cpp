/*
 * Checks that an open clipboard belongs to one thread at a time. One test lets a second thread try
 * each operation while the first holds the clipboard; the other lets several threads compete for
 * it. In both, a thread must open the clipboard before it sets or reads data, and close it to let
 * others in.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/Clipboard.h"

namespace {

using namespace partfam::platform;

TEST(Clipboard, TheOpenClipboardBelongsToTheThreadThatOpenedIt) {
    ASSERT_TRUE(OpenClipboard());
    const uint8_t mine[] = {1, 2, 3};
    ASSERT_TRUE(SetClipboardDib(mine, sizeof mine));

    std::thread other([] {
        const uint8_t theirs[] = {9};
        const uint8_t* data = nullptr;
        size_t size = 0;
        EXPECT_FALSE(OpenClipboard());
        EXPECT_FALSE(EmptyClipboard());
        EXPECT_FALSE(SetClipboardDib(theirs, sizeof theirs));
        EXPECT_FALSE(GetClipboardDib(data, size));
        EXPECT_FALSE(CloseClipboard());
        // The two queries work from a thread that does not own the clipboard, unlike the calls
        // above.
        EXPECT_TRUE(IsClipboardOpen());
        EXPECT_TRUE(IsClipboardDibAvailable());
    });
    other.join();

    const uint8_t* data = nullptr;
    size_t size = 0;
    // The bytes must still be 1, 2, 3, so the other thread's failed set and empty calls changed
    // nothing.
    ASSERT_TRUE(GetClipboardDib(data, size));
    EXPECT_EQ(std::vector<uint8_t>(data, data + size), std::vector<uint8_t>(mine, mine + sizeof mine));
    EXPECT_TRUE(EmptyClipboard());
    EXPECT_TRUE(CloseClipboard());
}

// Each thread in turn puts its own bytes on the clipboard and must read back just those.
TEST(Clipboard, ThreadsTakingTurnsEachReadBackTheirOwnData) {
    constexpr int kThreads = 6;
    constexpr int kTurns = 200;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Length and fill byte both depend on the thread, 16 zeros for thread 0 up to 21 fives
            // for thread 5, so foreign data cannot compare equal.
            const std::vector<uint8_t> mine(16 + t, static_cast<uint8_t>(t));
            for (int turn = 0; turn < kTurns;) {
                // A failed open does not count as a turn, so each thread completes all 200.
                if (!OpenClipboard()) {
                    std::this_thread::yield();
                    continue;
                }
                const uint8_t* data = nullptr;
                size_t size = 0;
                // The data is copied and compared while the clipboard is still open, before
                // another thread can replace it.
                if (!SetClipboardDib(mine.data(), mine.size()) || !GetClipboardDib(data, size) ||
                    std::vector<uint8_t>(data, data + size) != mine)
                    ++mismatches;
                EmptyClipboard();
                CloseClipboard();
                ++turn;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_FALSE(IsClipboardOpen());
}

} // namespace
