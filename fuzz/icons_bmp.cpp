// Fuzzes the bitmap file reader and the conversion of what it reads into icon images.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "icons/Icons.h"
#include "platform/Files.h"
#include "platform/MessageSink.h"
#include "text/Utf.h"

namespace {

// The readers take paths; a plain write keeps each run fast.
bool WriteInput(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        partfam::platform::SetMessageSink([](const std::u16string&, const std::u16string&) {});
        return true;
    }();
    (void)quiet;
    // Removed when the fuzzer exits.
    static const struct Scratch {
        const std::string path = partfam::platform::JoinPath(partfam::platform::TempFolder(),
                                                             "partfam-fuzz-" + std::to_string(::getpid()) + "-in.bmp");
        ~Scratch() { std::remove(path.c_str()); }
    } scratch;
    const std::string& input = scratch.path;
    if (size < 1 || !WriteInput(input, data + 1, size - 1))
        return 0;
    // The first byte picks the target format, so every depth and both ways of sizing are reached.
    static const uint32_t depths[] = {1, 4, 8, 16, 24, 32};
    ICONIMAGE image{};
    image.Width = 1 + (data[0] & 0x1F);
    image.Height = 1 + ((data[0] >> 3) & 0x1F);
    image.Colors = depths[data[0] % 6];
    CIcons icons;
    icons.IconImageFromBMPFile(partfam::ToUtf16(input), &image, (data[0] & 0x80) != 0);
    std::free(image.Bits);
    return 0;
}
