// Fuzzes the reader of Windows module resources: icon groups, icons and icon handles.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "icons/Icons.h"
#include "platform/Files.h"
#include "platform/IconHandle.h"
#include "platform/MessageSink.h"
#include "platform/ModuleResources.h"
#include "text/Utf.h"

// Loads the input as a module from memory and, for up to four of its icon groups, makes an icon
// handle and destroys it again. If there is any group, the same bytes go to a scratch file and the
// first group is read through the path-based reader. Input that does not load as a module ends the
// run early.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = [] {
        partfam::platform::SetMessageSink([](const std::u16string&, const std::u16string&) {});
        return true;
    }();
    (void)quiet;
    namespace platform = partfam::platform;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    platform::ModuleHandle module = platform::LoadModuleFromBytes(bytes);
    if (!module)
        return 0;
    CIcons icons;
    const auto groups = platform::ListResourceNames(module, platform::kResourceGroupIcon);
    // The cap bounds the time one input can take, however many groups it declares.
    for (size_t i = 0; i < groups.size() && i < 4; ++i) {
        const std::u16string name = platform::FormatResourceName(groups[i]);
        platform::DestroyIcon(icons.GetIconFromInstance(module, name.c_str()));
    }
    platform::FreeModule(module);
    if (!groups.empty()) {
        // The file-based reader goes through its own load of the same bytes.
        // Removed when the fuzzer exits.
        static const struct Scratch {
            // The process id keeps fuzzers running side by side from overwriting each other's
            // file.
            const std::string path = partfam::platform::JoinPath(
                partfam::platform::TempFolder(), "partfam-fuzz-" + std::to_string(::getpid()) + "-in.dll");
            ~Scratch() { std::remove(path.c_str()); }
        } scratch;
        const std::string& path = scratch.path;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        const bool written = file && std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        // Closing comes before the test of the write result, so the file is closed even after a
        // short write, and only a complete file is read back.
        if (file && std::fclose(file) == 0 && written) {
            const std::u16string name = platform::FormatResourceName(groups[0]);
            icons.ReadIconFromEXEFile(partfam::ToUtf16(path), name.c_str());
        }
    }
    return 0;
}
