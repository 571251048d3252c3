// CDib: device-independent bitmaps (DIB) for the icon utilities: colour table and row
// arithmetic, conversion between formats, and bitmap (BMP) files. One shared instance serves
// every CIcons object. DIB blocks it hands out come from malloc and are released with free
// (partfam::DibPtr does that).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/Raster.h"

namespace partfam {

struct FreeDeleter {
    void operator()(void* block) const noexcept { std::free(block); }
};

// A DIB block: header, colour table, pixel rows.
using DibPtr = std::unique_ptr<platform::BitmapInfoHeader, FreeDeleter>;

} // namespace partfam

class CDib {
public:
    using Header = partfam::platform::BitmapInfoHeader;

    CDib() = default;
    virtual ~CDib() = default;
    CDib(const CDib&) = default;
    CDib& operator=(const CDib&) = default;

    // The instance the library shares.
    static CDib& Shared();

    // The used-colour count when not 0; else 2, 16 or 256 for 1, 4 or 8 bits per pixel; else 0.
    uint32_t GetColorCount(const Header* header) const;
    // 4 x GetColorCount bytes.
    uint32_t GetColorTableSize(const Header* header) const;
    // Header address + the header's size field + the colour table size.
    uint8_t* GetBitsPointer(Header* header) const;
    const uint8_t* GetBitsPointer(const Header* header) const;
    // ((width x planes x bits per pixel + 31) / 32) x 4.
    uint32_t GetRowBytes(const Header* header) const;

    // A new DIB of width x height pixels and `bits` bits per pixel (1, 4, 8, 16, 24 or 32) made
    // from the source: copied when the sizes are equal, else scaled (stretch) or copied with the
    // top-left corners aligned, uncovered pixels 0. Null when the source is not an uncompressed
    // bitmap we decode or the target cannot be made. The first form takes the source's extent
    // from its header; the second is for blocks of known size and never reads past them.
    partfam::DibPtr ConvertToFormat(const Header* source, uint32_t width, uint32_t height, uint32_t bits,
                                    bool stretch) const;
    partfam::DibPtr ConvertToFormat(const uint8_t* source, size_t sourceSize, uint32_t width, uint32_t height,
                                    uint32_t bits, bool stretch) const;

    // Sets the target's colour table (room for it must follow the target's 40-byte header):
    // black and white for 1 bit; for 4 and 8 bits the source's table when the source has the
    // same depth, else the standard 16-colour or the 256-colour halftone palette.
    void FillColorTable(Header* target, const Header* source) const;

    // Reads a BMP file into a new DIB block; null after showing a message with the path as caption.
    partfam::DibPtr ReadBitmapFile(const std::u16string& path) const;

    // Writes the colour part of an icon image (header height twice the image height) as a BMP
    // file: 1 written, 0 failed (after a message, with the path as caption).
    int WriteBitmapFile(const std::u16string& path, const Header* header) const;
};
