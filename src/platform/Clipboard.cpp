/*
 * One state object serves the process, and the functions differ in what they demand of it. Opening
 * needs it closed, the two queries need nothing, and the rest need the calling thread to be the
 * recorded owner.
 */
#include "platform/Clipboard.h"

#include <mutex>
#include <new>
#include <thread>
#include <vector>

namespace partfam::platform {

namespace {

struct ClipboardState {
    bool open = false;
    std::thread::id owner; // the thread that opened it
    bool hasDib = false;
    std::vector<uint8_t> dib;
};

// The clipboard is one for the whole process, so every call holds the lock for as long as it
// looks at or changes the state.
std::mutex g_mutex;

ClipboardState& State() {
    static ClipboardState state;
    return state;
}

// Call with g_mutex held. The open flag is tested first because closing leaves the old owner id in
// place.
bool OpenedByThisThread(const ClipboardState& s) {
    return s.open && s.owner == std::this_thread::get_id();
}

} // namespace

bool OpenClipboard() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ClipboardState& s = State();
    // This also refuses the thread that already has it open; opens do not nest.
    if (s.open)
        return false;
    s.open = true;
    s.owner = std::this_thread::get_id();
    return true;
}

bool CloseClipboard() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ClipboardState& s = State();
    if (!OpenedByThisThread(s))
        return false;
    // The DIB stays, so it can be fetched after a later open.
    s.open = false;
    return true;
}

bool IsClipboardOpen() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return State().open;
}

bool EmptyClipboard() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ClipboardState& s = State();
    if (!OpenedByThisThread(s))
        return false;
    s.hasDib = false;
    // Swapping with an empty vector gives the memory back, where clear() could keep the capacity.
    std::vector<uint8_t>().swap(s.dib);
    return true;
}

bool SetClipboardDib(const void* data, size_t size) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ClipboardState& s = State();
    // Null with size 0 is accepted and stores an empty DIB, which still counts as available.
    if (!OpenedByThisThread(s) || (!data && size != 0))
        return false;
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        // The copy is complete before the swap, so a failed allocation leaves the previous DIB in
        // place.
        std::vector<uint8_t> copy(bytes, bytes + size);
        s.dib.swap(copy);
    } catch (...) {
        return false;
    }
    s.hasDib = true;
    return true;
}

bool IsClipboardDibAvailable() {
    const std::lock_guard<std::mutex> lock(g_mutex);
    return State().hasDib;
}

bool GetClipboardDib(const uint8_t*& data, size_t& size) {
    const std::lock_guard<std::mutex> lock(g_mutex);
    ClipboardState& s = State();
    if (!OpenedByThisThread(s) || !s.hasDib)
        return false;
    data = s.dib.data();
    size = s.dib.size();
    return true;
}

} // namespace partfam::platform
