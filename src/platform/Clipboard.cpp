#include "platform/Clipboard.h"

#include <new>
#include <vector>

namespace partfam::platform {

namespace {

struct ClipboardState {
    bool open = false;
    bool hasDib = false;
    std::vector<uint8_t> dib;
};

ClipboardState& State() {
    static ClipboardState state;
    return state;
}

} // namespace

bool OpenClipboard() {
    ClipboardState& s = State();
    if (s.open)
        return false;
    s.open = true;
    return true;
}

bool CloseClipboard() {
    ClipboardState& s = State();
    if (!s.open)
        return false;
    s.open = false;
    return true;
}

bool IsClipboardOpen() {
    return State().open;
}

bool EmptyClipboard() {
    ClipboardState& s = State();
    if (!s.open)
        return false;
    s.hasDib = false;
    std::vector<uint8_t>().swap(s.dib);
    return true;
}

bool SetClipboardDib(const void* data, size_t size) {
    ClipboardState& s = State();
    if (!s.open || (!data && size != 0))
        return false;
    try {
        const auto* bytes = static_cast<const uint8_t*>(data);
        std::vector<uint8_t> copy(bytes, bytes + size);
        s.dib.swap(copy);
    } catch (...) {
        return false;
    }
    s.hasDib = true;
    return true;
}

bool IsClipboardDibAvailable() {
    return State().hasDib;
}

bool GetClipboardDib(const uint8_t*& data, size_t& size) {
    ClipboardState& s = State();
    if (!s.open || !s.hasDib)
        return false;
    data = s.dib.data();
    size = s.dib.size();
    return true;
}

} // namespace partfam::platform
