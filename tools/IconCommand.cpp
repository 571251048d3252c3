// partfam icon: lists the images of an icon file or of an executable's icon group, writes
// them out as bitmaps, and makes icon files from bitmaps.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Command.h"
#include "partfam.h"

namespace {

using partfam::ToUtf16;
using partfam::ToUtf8;
using partfam::cli::ExitOk;
using partfam::cli::ExitProblems;
using partfam::cli::ExitUnusable;
using partfam::cli::PrintError;

// The library reports failures as messages; the tool turns the last one into its error line.
class LastMessage {
public:
    // The sink captures this object's address, which is why copying is deleted below. A newer
    // message overwrites an older one.
    LastMessage() {
        m_previous =
            partfam::platform::SetMessageSink([this](const std::u16string& text, const std::u16string& caption) {
                m_text = ToUtf8(caption) + ": " + ToUtf8(text);
            });
    }
    // Puts the earlier sink back; without it, later messages would call into a destroyed object.
    ~LastMessage() { partfam::platform::SetMessageSink(m_previous); }
    LastMessage(const LastMessage&) = delete;
    LastMessage& operator=(const LastMessage&) = delete;
    // The message shown since the last call, or `fallback` when there was none.
    std::string Take(const std::string& fallback) {
        std::string text = m_text.empty() ? fallback : m_text;
        // Cleared so that a later failure without a message gets its own fallback, not the old
        // text.
        m_text.clear();
        return text;
    }

private:
    std::string m_text;
    partfam::platform::MessageSink m_previous;
};

// Tells executables from icon files by content, not by extension. A file that cannot be opened or
// is shorter than two bytes gives false, which leaves it to the icon reader to report.
bool StartsWithMZ(const std::string& path) {
    std::FILE* file = partfam::platform::OpenFileForReading(path);
    if (!file)
        return false;
    char magic[2] = {};
    const bool mz = std::fread(magic, 1, 2, file) == 2 && magic[0] == 'M' && magic[1] == 'Z';
    std::fclose(file);
    return mz;
}

std::string Stem(const std::string& path) {
    // Becomes the start of each bitmap's name: image 2 of app.ico is written as app-2.bmp. A path
    // without a file name gives icon.
    std::string stem = std::filesystem::path(path).stem().string();
    return stem.empty() ? "icon" : stem;
}

// Picks the reader by the file's kind, prints a line per image and, with an output folder, writes
// the bitmaps. A file that cannot be used ends it at once; a single image that cannot be written
// changes the exit status and the loop goes on.
int List(const std::string& path, const std::string& outDir, const std::string& group) {
    LastMessage messages;
    CIcons icons;
    std::unique_ptr<ICONRESOURCE> resource;
    if (StartsWithMZ(path)) {
        std::u16string name = ToUtf16(group);
        // Without --group the module is opened just to learn the name of its first group, which
        // then goes through the same reader as a given name.
        if (group.empty()) {
            partfam::platform::ModuleHandle module = partfam::platform::LoadModuleAsData(path);
            if (!module) {
                PrintError(path + ": not a Windows executable or library");
                return ExitUnusable;
            }
            const auto groups = partfam::platform::ListResourceNames(module, partfam::platform::kResourceGroupIcon);
            partfam::platform::FreeModule(module);
            if (groups.empty()) {
                PrintError(path + ": the module has no icon group");
                return ExitUnusable;
            }
            name = partfam::platform::FormatResourceName(groups.front());
        }
        resource = icons.ReadIconFromEXEFile(ToUtf16(path), name.c_str());
        if (!resource) {
            PrintError(messages.Take(path + ": no icon group " + ToUtf8(name) + " can be read"));
            return ExitUnusable;
        }
        std::printf("group %s\n", ToUtf8(name).c_str());
    } else {
        if (!group.empty()) {
            PrintError("--group applies to executables and libraries only");
            return ExitUnusable;
        }
        resource = icons.ReadIconFromICOFile(ToUtf16(path));
        if (!resource) {
            PrintError(messages.Take(path + ": not an icon file"));
            return ExitUnusable;
        }
    }

    int status = ExitOk;
    if (!outDir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(outDir, error);
        if (!std::filesystem::is_directory(outDir)) {
            PrintError(outDir + ": cannot make the folder");
            return ExitUnusable;
        }
    }
    for (uint32_t i = 0; i < resource->NumImages; ++i) {
        const ICONIMAGE& image = resource->Images[i];
        // An image without a bitmap header is treated as PNG; it is listed, but there is nothing
        // to write as BMP.
        const bool png = image.Header == nullptr;
        std::printf("%u %ux%u %u-bit %u bytes%s\n", i, image.Width, image.Height, image.Colors, image.NumBytes,
                    png ? " png" : "");
        if (outDir.empty())
            continue;
        if (png) {
            PrintError("image " + std::to_string(i) + " is stored as PNG and has no bitmap to write");
            status = ExitProblems;
            continue;
        }
        const std::string out =
            (std::filesystem::path(outDir) / (Stem(path) + "-" + std::to_string(i) + ".bmp")).string();
        if (!icons.IconImageToBMPFile(ToUtf16(out), &image)) {
            PrintError(messages.Take(out + ": cannot be written"));
            status = ExitProblems;
        }
    }
    return status;
}

// Width, height and bits per pixel from a BMP file's headers; false when they cannot be read.
bool BitmapFormat(const std::string& path, int32_t& width, int32_t& height, uint32_t& bits) {
    std::FILE* file = partfam::platform::OpenFileForReading(path);
    if (!file)
        return false;
    // 30 bytes cover the 14-byte file header and the info header up to the bit count at offsets 28
    // and 29.
    unsigned char h[30] = {};
    const bool read = std::fread(h, 1, sizeof h, file) == sizeof h;
    std::fclose(file);
    // The outputs are not touched before this point, so on false the caller's defaults stay in
    // place.
    if (!read || h[0] != 'B' || h[1] != 'M')
        return false;
    // BMP numbers are little-endian, so they are put together byte by byte, whatever the machine's
    // order: 0, 1, 0, 0 gives 256. Widening each byte first keeps a high top byte from overflowing
    // int.
    const auto u32 = [&](int at) {
        return uint32_t(h[at]) | uint32_t(h[at + 1]) << 8 | uint32_t(h[at + 2]) << 16 | uint32_t(h[at + 3]) << 24;
    };
    width = static_cast<int32_t>(u32(18));
    // Signed, because a negative height marks a bitmap stored top row first; Write turns those
    // down.
    height = static_cast<int32_t>(u32(22));
    bits = uint32_t(h[28]) | uint32_t(h[29]) << 8;
    return true;
}

// Converts all the bitmaps before it writes anything, so a bad one stops it before the icon file
// is touched.
int Write(const std::string& out, const std::vector<std::string>& bitmaps) {
    LastMessage messages;
    CIcons icons;
    // Sized once and not resized afterwards, because list keeps pointers into it. The zeroed
    // entries have null Bits, so freeing images that were not read does nothing.
    std::vector<ICONIMAGE> images(bitmaps.size(), ICONIMAGE{});
    // Frees the pixel memory on each way out, early returns included. Declared after images,
    // release is destroyed first, while the entries still exist.
    struct FreeImages {
        std::vector<ICONIMAGE>& images;
        ~FreeImages() {
            for (ICONIMAGE& image : images)
                std::free(image.Bits);
        }
    } release{images};
    std::vector<ICONIMAGE*> list;
    for (size_t i = 0; i < bitmaps.size(); ++i) {
        const std::string& path = bitmaps[i];
        int32_t width = 1, height = 1;
        uint32_t bits = 24;
        // Unreadable headers are left to the reader, whose message says what is wrong.
        if (BitmapFormat(path, width, height, bits)) {
            // Checked while still signed: a height of -32 would become a huge number in the
            // unsigned field below.
            if (width <= 0 || height <= 0 || width > 256 || height > 256) {
                PrintError(path + ": icon images are 1 to 256 pixels wide and high (bottom-up bitmaps only)");
                return ExitUnusable;
            }
            if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
                PrintError(path + ": " + std::to_string(bits) + " bits per pixel cannot be an icon image");
                return ExitUnusable;
            }
        }
        // Size and depth are set before the call, so the image is asked for in the bitmap's own
        // format.
        images[i].Width = static_cast<uint32_t>(width);
        images[i].Height = static_cast<uint32_t>(height);
        images[i].Colors = bits;
        if (!icons.IconImageFromBMPFile(ToUtf16(path), &images[i], false)) {
            PrintError(messages.Take(path + ": not a bitmap that can be made into an icon image"));
            return ExitUnusable;
        }
        list.push_back(&images[i]);
    }
    if (!icons.WriteIconToICOFile(list, ToUtf16(out))) {
        PrintError(messages.Take(out + ": cannot be written"));
        return ExitUnusable;
    }
    std::printf("%s: %zu images\n", out.c_str(), list.size());
    return ExitOk;
}

struct IconOptions {
    std::vector<std::string> files;
    std::string outDir, group, write;
};

// A non-empty write chooses making an icon, anything else listing one; --out and --group are
// refused with --write instead of being ignored.
int RunIcon(const IconOptions& options) {
    if (!options.write.empty()) {
        if (options.files.empty()) {
            PrintError("icon --write needs at least one BMP file (see 'partfam icon --help')");
            return ExitUnusable;
        }
        if (!options.outDir.empty() || !options.group.empty()) {
            PrintError("--out and --group list an icon; --write makes one (see 'partfam icon --help')");
            return ExitUnusable;
        }
        return Write(options.write, options.files);
    }
    // FILE accepts several values for the sake of --write, so the single file of a listing is
    // checked here.
    if (options.files.size() != 1) {
        PrintError(options.files.empty() ? "icon needs a file (see 'partfam icon --help')"
                                         : "one file at a time (see 'partfam icon --help')");
        return ExitUnusable;
    }
    return List(options.files.front(), options.outDir, options.group);
}

partfam::cli::Runner SetupIcon(CLI::App& app) {
    // The parser and the runner both use this object after the function returns; the runner's copy
    // of the pointer keeps it alive.
    auto options = std::make_shared<IconOptions>();
    app.add_option("FILE", options->files, "the icon file or executable; with --write, the BMP files");
    // An empty value would read as "not given" below.
    const CLI::Validator nonEmpty([](std::string& v) { return std::string(v.empty() ? "needs a value" : ""); }, "");
    app.add_option("--write", options->write, "make an icon file of the BMP files")
        ->type_name("OUT.ico")
        ->check(nonEmpty);
    app.add_option("--out", options->outDir, "write each image's bitmap as a BMP file into DIR")
        ->type_name("DIR")
        ->check(nonEmpty);
    app.add_option("--group", options->group, "the icon group of an executable, as NAME or #ID")
        ->type_name("NAME")
        ->check(nonEmpty);
    return [options] { return RunIcon(*options); };
}

} // namespace

PARTFAM_COMMAND("icon", "list the images of an icon file or executable; write icons and bitmaps",
                "partfam icon FILE [--out DIR] [--group NAME]\npartfam icon --write OUT.ico BMP...",
                "Lists the images of an icon file, or of an icon group of a Windows executable or\n"
                "library (the first group unless --group names one, as NAME or #ID): index, size,\n"
                "bits per pixel and bytes. --out DIR writes each image's bitmap as a BMP file into\n"
                "DIR. --write makes an icon file of the BMP files, one image each, at their own\n"
                "size (at most 256 x 256 pixels) and depth.\n",
                SetupIcon)
