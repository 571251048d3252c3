// Icon utilities: reading icon files, converting bitmaps into icon images, decoding icons.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "icons/Icons.h"
#include "platform/Files.h"
#include "platform/IconHandle.h"

namespace {

// Appends the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped.
void Put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string& s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

// An icon image (header with doubled height, table, colour rows, mask rows) or, with
// iconRows false, a plain DIB; pixels are a gradient so that conversion has work to do.
std::string Image(uint32_t w, uint32_t h, uint32_t bits, bool iconRows = true) {
    // The header fields follow in file order: 16 bytes up to the bit depth, then six zero fields
    // of 4 bytes, which makes the 40 written as its size.
    std::string d;
    Put32(d, 40);
    Put32(d, w);
    Put32(d, iconRows ? 2 * h : h);
    Put16(d, 1);
    Put16(d, bits);
    for (int i = 0; i < 6; ++i)
        Put32(d, 0);
    // Only depths up to 8 carry a colour table: 8 bits give 256 entries, 24 and 32 bits none.
    const uint32_t colours = bits <= 8 ? 1u << bits : 0;
    for (uint32_t i = 0; i < colours; ++i)
        Put32(d, (i * 0x010305u) & 0xFFFFFF);
    // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits are 72 bits, and (72 + 31) /
    // 32 * 4 gives 12 bytes, not 9.
    const uint32_t rowBytes = (w * bits + 31) / 32 * 4;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t i = 0; i < rowBytes; ++i)
            d += static_cast<char>((i * 7 + y * 13) & 0xFF);
    // The mask has one bit per pixel with the same padding, so a 48-pixel row takes 8 bytes. Zero
    // bits leave every pixel opaque.
    if (iconRows)
        d.append(h * ((w + 31) / 32 * 4), '\0');
    return d;
}

std::string IcoFile(const std::vector<std::string>& images) {
    std::string f;
    Put16(f, 0);
    Put16(f, 1);
    Put16(f, static_cast<uint32_t>(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image, at 70 for four
    // images. The images must be appended in the order of their entries for the offsets to hold.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const std::string& image : images) {
        // Width and height are read back from the low bytes of the image's own header, the doubled
        // height halved. For 256 pixels both bytes come out as 0, which the ICO format reads as
        // 256.
        f += static_cast<char>(image[4]);
        f += static_cast<char>(image[8] / 2);
        f += '\0';
        f += '\0';
        Put16(f, 1);
        Put16(f, static_cast<uint8_t>(image[14]));
        Put32(f, static_cast<uint32_t>(image.size()));
        Put32(f, offset);
        offset += static_cast<uint32_t>(image.size());
    }
    for (const std::string& image : images)
        f += image;
    return f;
}

void ReadIcoFile(benchmark::State& state) {
    // The process ID in the name keeps benchmark processes running side by side from sharing a
    // file.
    const std::string path = partfam::platform::JoinPath(partfam::platform::TempFolder(),
                                                         "partfam-bench-" + std::to_string(::getpid()) + ".ico");
    const std::string file = IcoFile({Image(16, 16, 8), Image(32, 32, 8), Image(48, 48, 32), Image(256, 256, 32)});
    partfam::platform::WriteFileAtomically(path, file);
    const std::u16string wide(path.begin(), path.end());
    CIcons icons;
    for (auto _ : state) {
        auto resource = icons.ReadIconFromICOFile(wide);
        benchmark::DoNotOptimize(resource);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
    std::remove(path.c_str());
}
BENCHMARK(ReadIcoFile);

// A 256 x 256 true-colour bitmap into an icon image of the given size and depth.
void DibToIconImage(benchmark::State& state) {
    // Without icon rows the height field is the true 256 and no mask follows the pixels.
    const std::string dib = Image(256, 256, 24, false);
    const auto* header = reinterpret_cast<const partfam::platform::BitmapInfoHeader*>(dib.data());
    CIcons icons;
    for (auto _ : state) {
        ICONIMAGE image{};
        image.Width = static_cast<uint32_t>(state.range(0));
        image.Height = image.Width;
        image.Colors = static_cast<uint32_t>(state.range(1));
        benchmark::DoNotOptimize(icons.DIBToIconImage(&image, header, true));
        // Bits is filled in by the conversion and released here in each pass, since the next one
        // starts from an empty ICONIMAGE.
        std::free(image.Bits);
    }
}
BENCHMARK(DibToIconImage)->Args({32, 4})->Args({48, 8})->Args({256, 8})->Args({256, 32});

void MakeIconHandle(benchmark::State& state) {
    // A bare icon image, without the file header and directory that IcoFile adds.
    const std::string data = Image(256, 256, 32);
    for (auto _ : state) {
        auto icon = partfam::platform::CreateIconFromImage(reinterpret_cast<const uint8_t*>(data.data()), data.size());
        benchmark::DoNotOptimize(icon);
        partfam::platform::DestroyIcon(icon);
    }
}
BENCHMARK(MakeIconHandle);

} // namespace

BENCHMARK_MAIN();
