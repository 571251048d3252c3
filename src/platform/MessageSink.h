// Where the library's user-facing messages go. The icon utilities report some failures to the
// user as a message (text and caption, an OK button, no icon) besides their result; a host
// routes them into its own user interface by setting a sink, and tests capture them the same
// way. Without a sink each message is one line on standard error: "caption: text".
#pragma once

#include <functional>
#include <string>

namespace partfam::platform {

using MessageSink = std::function<void(const std::u16string& text, const std::u16string& caption)>;

// Replaces the sink for the whole process; an empty function restores the default. Returns the
// sink that was set before (empty for the default), so a caller can put it back.
MessageSink SetMessageSink(MessageSink sink);

// Shows one message through the current sink and returns once it has been shown.
void ShowMessage(const std::u16string& text, const std::u16string& caption);

} // namespace partfam::platform
