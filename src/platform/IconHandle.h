// Icon handles: an opaque handle that owns one decoded icon image, made from the image data of
// an icon file or an icon resource (bitmap information header with doubled height, colour
// table, colour rows, mask rows). The caller releases each handle with DestroyIcon.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace partfam::platform {

struct IconObject;
using IconHandle = IconObject*;

// The decoded image a handle owns: rows from the top, 4 bytes per pixel (red, green, blue,
// alpha). Alpha is 255 where the mask is clear and 0 where it is set; a 32-bit image whose
// fourth bytes are not all 0 uses them as alpha instead.
struct DecodedIcon {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t bitsPerPixel = 0; // of the image the icon was made from
    std::vector<uint8_t> rgba;
};

// Makes an icon from image data of `size` bytes. A width and height of 0 keep the image's own
// size; others scale it to that size (nearest neighbour). Null for data that is not an
// uncompressed icon image of 1, 4, 8, 16, 24 or 32 bits per pixel that fits in `size` bytes
// (images stored as PNG are not decoded).
IconHandle CreateIconFromImage(const uint8_t* data, size_t size, uint32_t width = 0, uint32_t height = 0);

// The handle's image; null for a null handle.
const DecodedIcon* GetIconImage(IconHandle icon);

// Releases the handle; false for a null handle.
bool DestroyIcon(IconHandle icon);

// The icon size of the display: icon groups offer several images and the one nearest to this
// size (then with the most colours) is chosen for showing.
constexpr uint32_t kDisplayIconSize = 32;

// Chooses an image from the data of an icon group resource (3 words: 0, 1, count; then 14-byte
// entries: width, height, colour count, reserved, planes, bit count, byte count, icon ID) as
// fits the display best: the size nearest to kDisplayIconSize, then the most bits per pixel,
// then the first. Returns the chosen icon ID, or 0 when the data holds no complete entry.
uint16_t LookupIconIdFromDirectory(const uint8_t* group, size_t size);

} // namespace partfam::platform
