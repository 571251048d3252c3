// Fuzzes the icon file reader: reading, icon handles, and writing what was read.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "icons/Icons.h"
#include "platform/Files.h"
#include "platform/IconHandle.h"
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

// Files of this process in the temporary folder, removed when the fuzzer exits.
struct Scratch {
    std::string Path(const char* name) const {
        return partfam::platform::JoinPath(partfam::platform::TempFolder(),
                                           "partfam-fuzz-" + std::to_string(::getpid()) + "-" + name);
    }
    const std::string in = Path("in.ico");
    const std::string ico = Path("out.ico");
    const std::string bmp = Path("out.bmp");
    ~Scratch() {
        for (const std::string* path : {&in, &ico, &bmp})
            std::remove(path->c_str());
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        partfam::platform::SetMessageSink([](const std::u16string&, const std::u16string&) {});
        return true;
    }();
    (void)quiet;
    static const Scratch scratch;
    const std::string& input = scratch.in;
    if (!WriteInput(input, data, size))
        return 0;
    CIcons icons;
    std::vector<CIcons::IconHandle> handles;
    CIcons::Error_ReadIconFromICOFile error = CIcons::NoError;
    auto resource = icons.ReadIconFromICOFile(partfam::ToUtf16(input), handles, error);
    for (CIcons::IconHandle handle : handles)
        partfam::platform::DestroyIcon(handle);
    // Writing syncs files to disk; doing it for one input in eight keeps the fuzzer fast.
    if (resource && (size & 7) == 0) {
        icons.WriteIconToICOFile(resource.get(), partfam::ToUtf16(scratch.ico));
        if (resource->NumImages > 0) {
            icons.IconImageToBMPFile(partfam::ToUtf16(scratch.bmp), &resource->Images[0]);
            if (icons.IconImageToClipBoard(&resource->Images[0])) {
                ICONIMAGE image{};
                image.Width = 16;
                image.Height = 16;
                image.Colors = 4;
                icons.IconImageFromClipBoard(&image, true);
                std::free(image.Bits);
            }
        }
    }
    return 0;
}
