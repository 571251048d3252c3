// An in-process clipboard holding at most one device-independent bitmap (DIB: information
// header, colour table, pixel rows). It follows the usual protocol: open it, then empty, set or
// get, then close it. Only one opener at a time: opening an open clipboard fails until it is
// closed. Data put on it is copied; data got from it stays valid until the clipboard is emptied
// or new data is set. Any thread may call these; the open clipboard belongs to the thread that
// opened it, and only that thread may empty, set, get or close it, so what it got stays valid for
// as long as it keeps the clipboard open.
#pragma once

#include <cstddef>
#include <cstdint>

namespace partfam::platform {

bool OpenClipboard();
// False when the clipboard was not open, or was opened by another thread.
bool CloseClipboard();
bool IsClipboardOpen();

// Removes the clipboard's contents. Needs the clipboard open.
bool EmptyClipboard();

// Replaces the clipboard's DIB with a copy of size bytes at data. Needs the clipboard open.
bool SetClipboardDib(const void* data, size_t size);

// True when the clipboard holds a DIB; needs no open clipboard.
bool IsClipboardDibAvailable();

// The clipboard's DIB and its size in bytes. Needs the clipboard open and a DIB on it.
bool GetClipboardDib(const uint8_t*& data, size_t& size);

} // namespace partfam::platform
