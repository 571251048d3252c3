#include "platform/MessageSink.h"

#include <cstdio>
#include <mutex>
#include <utility>

#include "text/Utf.h"

namespace partfam::platform {

namespace {

std::mutex& SinkMutex() {
    static std::mutex mutex;
    return mutex;
}

MessageSink& CurrentSink() {
    static MessageSink sink;
    return sink;
}

} // namespace

MessageSink SetMessageSink(MessageSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    return std::exchange(CurrentSink(), std::move(sink));
}

void ShowMessage(const std::u16string& text, const std::u16string& caption) {
    MessageSink sink;
    {
        std::lock_guard<std::mutex> lock(SinkMutex());
        sink = CurrentSink();
    }
    // The sink runs outside the lock so that it may show further messages or replace itself.
    if (sink) {
        try {
            sink(text, caption);
        } catch (...) {
            // A failing host sink must not turn a reported failure into an escaping exception.
        }
        return;
    }
    const std::string line = caption.empty() ? ToUtf8(text) : ToUtf8(caption) + ": " + ToUtf8(text);
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace partfam::platform
