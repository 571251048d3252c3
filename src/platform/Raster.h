// Device-independent bitmaps (DIB) in memory and our raster conversion between their formats.
//
// A DIB is a bitmap information header, a colour table and pixel rows stored bottom-up, each
// row padded to a multiple of 4 bytes. Only uncompressed bitmaps of 1, 4, 8, 16 (5-5-5), 24 and
// 32 bits per pixel are decoded. Every size is computed in 64 bits and checked against the
// block that holds the bitmap, so a hostile header can never make a reader leave its block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace partfam::platform {

// The 40-byte bitmap information header, laid out as in files (little-endian fields).
struct BitmapInfoHeader {
    uint32_t size;
    int32_t width;
    int32_t height;
    uint16_t planes;
    uint16_t bitCount;
    uint32_t compression;
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t clrUsed;
    uint32_t clrImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "the header is stored byte for byte");

constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kUncompressed = 0;

// One colour table entry: blue, green, red and a byte that is 0 in tables (alpha in 32-bit pixels).
struct RgbQuad {
    uint8_t blue;
    uint8_t green;
    uint8_t red;
    uint8_t reserved;
};
static_assert(sizeof(RgbQuad) == 4, "colour tables are arrays of 4-byte entries");

// The used-colour count when set; else 2, 16 or 256 for 1, 4 or 8 bits per pixel; else 0.
uint64_t DibColorCount(const BitmapInfoHeader& header);

// Bytes of one row of width pixels: ((width x planes x bits + 31) / 32) x 4, without overflow.
uint64_t DibRowBytes(uint64_t width, uint64_t planes, uint64_t bits);

// Where the parts of a DIB lie, counted from the start of its header.
struct DibLayout {
    uint64_t tableOffset = 0; // the header's size field
    uint64_t colorCount = 0;
    uint64_t pixelOffset = 0; // header size + colour table size
    uint64_t rowBytes = 0;
    uint64_t pixelBytes = 0; // rows x rowBytes
    uint64_t end = 0;        // pixelOffset + pixelBytes
};

// The layout of a DIB whose header says it has `rows` pixel rows (the header height for a plain
// bitmap, half of it for an icon image). False for a header size below 40, a width or row
// count of 0 or less, or sizes that no 32-bit block could hold.
bool ComputeDibLayout(const BitmapInfoHeader& header, int64_t rows, DibLayout& layout);

// True for the depths we decode and encode: 1, 4, 8, 16, 24, 32 bits per pixel, one plane.
bool IsSupportedDepth(uint32_t bitsPerPixel);

// The standard 16-colour palette and a 256-colour halftone palette (a 6 x 6 x 6 colour cube,
// the 20 static colours and a grey ramp).
const std::array<RgbQuad, 16>& StandardPalette16();
const std::array<RgbQuad, 256>& HalftonePalette256();

// Index of the palette entry nearest to the colour (squared RGB distance, first one on ties).
uint32_t NearestPaletteIndex(const RgbQuad* palette, uint32_t count, RgbQuad colour);

// Reads the pixels of an uncompressed DIB held in a block of known size.
class DibReader {
public:
    // `rows` pixel rows are read (see ComputeDibLayout). False when the bitmap is compressed, of
    // an unsupported depth, or does not fit in the block.
    bool Init(const uint8_t* block, size_t blockSize, int64_t rows);

    uint32_t Width() const { return m_width; }
    uint32_t Height() const { return m_height; }
    uint32_t BitsPerPixel() const { return m_bits; }
    const DibLayout& Layout() const { return m_layout; }
    const BitmapInfoHeader& Header() const { return m_header; }

    // The colour at column x of row y counted from the top. For 32-bit pixels `reserved` holds
    // the fourth byte; otherwise it is 0. An index outside the colour table reads as black.
    RgbQuad Pixel(uint32_t x, uint32_t y) const;
    // The raw colour table index of an indexed pixel (1, 4, 8 bits).
    uint32_t Index(uint32_t x, uint32_t y) const;

    const RgbQuad* ColorTable() const { return m_table; }
    const uint8_t* Row(uint32_t y) const; // row y from the top

private:
    const uint8_t* m_block = nullptr;
    const RgbQuad* m_table = nullptr;
    BitmapInfoHeader m_header{};
    DibLayout m_layout;
    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_bits = 0;
};

// Renders the source into a target DIB whose header and colour table are already set (header
// size 40, one plane, supported depth, positive width and height) and whose pixel rows start
// at targetBits. Scaling with `stretch` repeats or drops whole rows and columns; without it the
// top-left corners are aligned and target pixels outside the source stay 0. Indexed pixels
// keep their index when copyIndices is set (same depth, the source's table copied); otherwise
// each colour maps to the nearest table entry. 32-bit targets keep a 32-bit source's fourth byte.
void RenderDib(const DibReader& source, const BitmapInfoHeader& target, const RgbQuad* targetTable, uint8_t* targetBits,
               bool stretch, bool copyIndices);

} // namespace partfam::platform
