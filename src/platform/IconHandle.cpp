/*
 * Turns an icon's DIB block, colour rows followed by a one-bit mask, into RGBA pixels held behind
 * a handle. The directory lookup is a separate earlier step that picks the id of the best image in
 * a group. A handle owns its pixels until DestroyIcon.
 */
#include "platform/IconHandle.h"

#include <cstring>
#include <new>

#include "platform/Raster.h"
#include "platform/detail/ByteOrder.h"

namespace partfam::platform {

struct IconObject {
    DecodedIcon image;
};

// A width or height of 0 takes that dimension from the image, each on its own. The result is null
// for a malformed block, a size over the bound or a failed allocation.
IconHandle CreateIconFromImage(const uint8_t* data, size_t size, uint32_t width, uint32_t height) {
    if (!data || size < kBitmapInfoHeaderSize)
        return nullptr;
    BitmapInfoHeader header;
    std::memcpy(&header, data, sizeof header);
    // The stored height counts the colour rows and the mask rows.
    const int64_t rows = header.height / 2;
    DibReader colour;
    if (!colour.Init(data, size, rows))
        return nullptr;
    const uint64_t maskRowBytes = DibRowBytes(colour.Width(), 1, 1);
    // The whole mask must lie inside the block, because the pixel loop reads mask rows without
    // further checks.
    if (colour.Layout().end + maskRowBytes * colour.Height() > size)
        return nullptr;
    const uint8_t* mask = data + colour.Layout().end;

    const uint32_t w = width ? width : colour.Width();
    const uint32_t h = height ? height : colour.Height();
    // Our handles are for images an icon file can describe; bound them so that no request
    // can ask for more memory than a 32-bit image block.
    if (uint64_t(w) * h > (uint64_t(1) << 28))
        return nullptr;
    try {
        auto* icon = new IconObject;
        DecodedIcon& out = icon->image;
        out.width = w;
        out.height = h;
        out.bitsPerPixel = colour.BitsPerPixel();
        out.rgba.resize(uint64_t(w) * h * 4);
        bool hasAlpha = false;
        // A 32-bit image may leave its fourth byte unused. One nonzero value anywhere makes that
        // byte the alpha of every pixel; if all are zero, the mask decides, or the icon would be
        // wholly invisible.
        if (colour.BitsPerPixel() == 32)
            for (uint32_t y = 0; y < colour.Height() && !hasAlpha; ++y)
                for (uint32_t x = 0; x < colour.Width() && !hasAlpha; ++x)
                    hasAlpha = colour.Pixel(x, y).reserved != 0;
        for (uint32_t y = 0; y < h; ++y) {
            // Nearest source row, rounded down: scaling 32 rows to 16 takes row 10 for y = 5. The
            // 64-bit product avoids overflow.
            const auto sy = static_cast<uint32_t>(uint64_t(y) * colour.Height() / h);
            // Mask rows are stored bottom-up: with 32 rows, the top row 0 is stored row 31.
            const uint8_t* maskRow = mask + uint64_t(colour.Height() - 1 - sy) * maskRowBytes;
            for (uint32_t x = 0; x < w; ++x) {
                const auto sx = static_cast<uint32_t>(uint64_t(x) * colour.Width() / w);
                const RgbQuad c = colour.Pixel(sx, sy);
                // The leftmost pixel is the highest bit: sx = 10 reads bit 5 of byte 1. A set bit
                // means transparent.
                const bool transparent = (maskRow[sx / 8] >> (7 - sx % 8)) & 1;
                uint8_t* p = &out.rgba[(uint64_t(y) * w + x) * 4];
                p[0] = c.red;
                p[1] = c.green;
                p[2] = c.blue;
                p[3] = hasAlpha ? c.reserved : (transparent ? 0 : 255);
            }
        }
        return icon;
    } catch (...) {
        return nullptr;
    }
}

// The pointer is borrowed from the handle and dangles after DestroyIcon.
const DecodedIcon* GetIconImage(IconHandle icon) {
    return icon ? &icon->image : nullptr;
}

bool DestroyIcon(IconHandle icon) {
    if (!icon)
        return false;
    delete icon;
    return true;
}

uint16_t LookupIconIdFromDirectory(const uint8_t* group, size_t size) {
    if (!group || size < 6)
        return 0;
    const uint32_t count = LoadLittleEndian16(group + 4);
    bool found = false;
    uint16_t bestId = 0;
    uint64_t bestDistance = 0;
    uint32_t bestBits = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = 6 + size_t(i) * 14;
        // A directory cut short still yields the best of its complete entries.
        if (at + 14 > size)
            break;
        const uint8_t* e = group + at;
        // A size byte of 0 stands for 256 pixels.
        const uint32_t w = e[0] ? e[0] : 256;
        const uint32_t h = e[1] ? e[1] : 256;
        const uint32_t planes = LoadLittleEndian16(e + 4);
        const uint32_t bitCount = LoadLittleEndian16(e + 6);
        uint32_t bits = planes * bitCount;
        // Without a stated depth, the colour count supplies it: 16 colours halve four times to
        // reach 1, giving 4 bits.
        if (bits == 0 && e[2] != 0) {
            for (uint32_t colours = e[2]; colours > 1; colours >>= 1)
                ++bits;
        }
        const uint16_t id = LoadLittleEndian16(e + 12);
        const uint64_t distance = (w > kDisplayIconSize ? w - kDisplayIconSize : kDisplayIconSize - w) +
                                  (h > kDisplayIconSize ? h - kDisplayIconSize : kDisplayIconSize - h);
        // Nearness in size comes first and depth only breaks ties, so at equal distance 8 bits
        // beat 4. A full tie keeps the earlier entry.
        if (!found || distance < bestDistance || (distance == bestDistance && bits > bestBits)) {
            found = true;
            bestId = id;
            bestDistance = distance;
            bestBits = bits;
        }
    }
    // Still 0 when no complete entry was found.
    return bestId;
}

} // namespace partfam::platform
