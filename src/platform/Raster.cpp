/*
 * Lays out, reads and writes uncompressed bitmaps whose rows are stored from the bottom up and
 * padded to 4 bytes. DibReader::Init validates a block through ComputeDibLayout and must succeed
 * before pixels are read; Index and Pixel then address them with y counted from the top. RenderDib
 * draws such a reader into a target of another size or depth, using NearestPaletteIndex when the
 * target has a colour table. The two fixed palettes are built on first use and shared from then
 * on.
 */
#include "platform/Raster.h"

#include <cstring>
#include <limits>
#include <unordered_map>

#include "platform/detail/ByteOrder.h"

namespace partfam::platform {

namespace {

// Takes a colour written as 0xRRGGBB and stores it blue first, so 0x800000 becomes blue 0, green
// 0, red 128.
constexpr RgbQuad Rgb(uint32_t rgb) {
    return RgbQuad{static_cast<uint8_t>(rgb & 0xFF), static_cast<uint8_t>((rgb >> 8) & 0xFF),
                   static_cast<uint8_t>((rgb >> 16) & 0xFF), 0};
}

// No DIB that a 32-bit byte count can describe is larger than this.
constexpr uint64_t kMaxBlock = std::numeric_limits<uint32_t>::max();

} // namespace

uint64_t DibColorCount(const BitmapInfoHeader& header) {
    // A count given in the header wins over the depth's default, so a 4-bit image may carry fewer
    // than 16 entries; DibReader::Pixel handles indices beyond them.
    if (header.clrUsed != 0)
        return header.clrUsed;
    switch (header.bitCount) {
    case 1:
        return 2;
    case 4:
        return 16;
    case 8:
        return 256;
    default:
        return 0;
    }
}

uint64_t DibRowBytes(uint64_t width, uint64_t planes, uint64_t bits) {
    // Each factor is at most 32 bits wide, so the product of width and the 16-bit fields fits.
    return ((width * planes * bits + 31) / 32) * 4;
}

// The row count is a parameter because it can differ from the header's height, as in icon data
// where that height is doubled. The layout is assigned only on success.
bool ComputeDibLayout(const BitmapInfoHeader& header, int64_t rows, DibLayout& layout) {
    if (header.size < kBitmapInfoHeaderSize || header.width <= 0 || rows <= 0)
        return false;
    DibLayout l;
    l.tableOffset = header.size;
    l.colorCount = DibColorCount(header);
    l.pixelOffset = l.tableOffset + 4 * l.colorCount;
    l.rowBytes = DibRowBytes(static_cast<uint64_t>(header.width), header.planes, header.bitCount);
    // Checking the row size before multiplying keeps that factor within 32 bits.
    if (l.rowBytes > kMaxBlock)
        return false;
    l.pixelBytes = l.rowBytes * static_cast<uint64_t>(rows);
    l.end = l.pixelOffset + l.pixelBytes;
    if (l.pixelBytes > kMaxBlock || l.end > kMaxBlock)
        return false;
    layout = l;
    return true;
}

bool IsSupportedDepth(uint32_t bitsPerPixel) {
    switch (bitsPerPixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
        return true;
    default:
        return false;
    }
}

const std::array<RgbQuad, 16>& StandardPalette16() {
    static const std::array<RgbQuad, 16> palette = {Rgb(0x000000), Rgb(0x800000), Rgb(0x008000), Rgb(0x808000),
                                                    Rgb(0x000080), Rgb(0x800080), Rgb(0x008080), Rgb(0xC0C0C0),
                                                    Rgb(0x808080), Rgb(0xFF0000), Rgb(0x00FF00), Rgb(0xFFFF00),
                                                    Rgb(0x0000FF), Rgb(0xFF00FF), Rgb(0x00FFFF), Rgb(0xFFFFFF)};
    return palette;
}

const std::array<RgbQuad, 256>& HalftonePalette256() {
    static const std::array<RgbQuad, 256> palette = [] {
        std::array<RgbQuad, 256> p{};
        // The static colours sit at both ends, as a display's system palette keeps them.
        const uint32_t first[10] = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                    0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
        const uint32_t last[10] = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                   0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
        size_t i = 0;
        for (uint32_t c : first)
            p[i++] = Rgb(c);
        // The 6 x 6 x 6 cube fills entries 10 to 225 with blue changing fastest. Levels are
        // multiples of 51, so the last step, 5, gives exactly 255.
        for (uint32_t r = 0; r < 6; ++r)
            for (uint32_t g = 0; g < 6; ++g)
                for (uint32_t b = 0; b < 6; ++b)
                    p[i++] = RgbQuad{static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 51),
                                     static_cast<uint8_t>(r * 51), 0};
        for (uint32_t k = 1; k <= 20; ++k) {
            // Twenty greys fill entries 226 to 245, from 255 / 21 = 12 up to 5100 / 21 = 242.
            // Black and white are left out because the table already has them, and the last ten
            // static colours then complete the 256.
            const auto v = static_cast<uint8_t>(k * 255 / 21);
            p[i++] = RgbQuad{v, v, v, 0};
        }
        for (uint32_t c : last)
            p[i++] = Rgb(c);
        return p;
    }();
    return palette;
}

uint32_t NearestPaletteIndex(const RgbQuad* palette, uint32_t count, RgbQuad colour) {
    uint32_t best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (uint32_t i = 0; i < count; ++i) {
        const int64_t dr = int64_t(palette[i].red) - colour.red;
        const int64_t dg = int64_t(palette[i].green) - colour.green;
        const int64_t db = int64_t(palette[i].blue) - colour.blue;
        const int64_t d = dr * dr + dg * dg + db * db;
        // The strict comparison keeps the first of equally near entries: black in the halftone
        // palette gives 0, although the cube repeats it at entry 10. An empty palette gives 0 too.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return best;
}

bool DibReader::Init(const uint8_t* block, size_t blockSize, int64_t rows) {
    if (!block || blockSize < kBitmapInfoHeaderSize)
        return false;
    BitmapInfoHeader header;
    // The header is copied out because the block need not be aligned for it.
    std::memcpy(&header, block, sizeof header);
    if (header.planes != 1 || header.compression != kUncompressed || !IsSupportedDepth(header.bitCount))
        return false;
    DibLayout layout;
    if (!ComputeDibLayout(header, rows, layout) || layout.end > blockSize)
        return false;
    // Members are set only once every check has passed. The reader keeps pointers into the block
    // and doesn't copy it, so the block must outlive the reader.
    m_block = block;
    m_header = header;
    m_layout = layout;
    m_table = reinterpret_cast<const RgbQuad*>(block + layout.tableOffset);
    m_width = static_cast<uint32_t>(header.width);
    m_height = static_cast<uint32_t>(rows);
    m_bits = header.bitCount;
    return true;
}

const uint8_t* DibReader::Row(uint32_t y) const {
    // The top row is stored last: in an image 32 rows high, y = 0 lies 31 rows after the start of
    // the pixels. The caller keeps y below the height.
    return m_block + m_layout.pixelOffset + static_cast<uint64_t>(m_height - 1 - y) * m_layout.rowBytes;
}

uint32_t DibReader::Index(uint32_t x, uint32_t y) const {
    const uint8_t* row = Row(y);
    switch (m_bits) {
    case 1:
        // The leftmost pixel is in the highest bit, so x = 10 reads bit 5 of byte 1.
        return (row[x / 8] >> (7 - x % 8)) & 1;
    case 4:
        // An even x takes the high half of the byte and an odd x the low half.
        return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0x0F;
    case 8:
        return row[x];
    default:
        return 0;
    }
}

RgbQuad DibReader::Pixel(uint32_t x, uint32_t y) const {
    const uint8_t* row = Row(y);
    switch (m_bits) {
    case 1:
    case 4:
    case 8: {
        const uint32_t index = Index(x, y);
        // An index past the colour table reads as black: with 2 table entries, index 5 would
        // otherwise read pixel data as a colour.
        if (index >= m_layout.colorCount)
            return RgbQuad{0, 0, 0, 0};
        RgbQuad c = m_table[index];
        c.reserved = 0;
        return c;
    }
    case 16: {
        const uint32_t v = LoadLittleEndian16(row + 2 * x);
        // Copying the top bits into the low ones spreads 5 bits over the full range, so 31 becomes
        // 255 and not 248, and 0 stays 0.
        const auto expand = [](uint32_t five) { return static_cast<uint8_t>((five << 3) | (five >> 2)); };
        return RgbQuad{expand(v & 0x1F), expand((v >> 5) & 0x1F), expand((v >> 10) & 0x1F), 0};
    }
    case 24:
        return RgbQuad{row[3 * x], row[3 * x + 1], row[3 * x + 2], 0};
    case 32:
        return RgbQuad{row[4 * x], row[4 * x + 1], row[4 * x + 2], row[4 * x + 3]};
    default:
        return RgbQuad{0, 0, 0, 0};
    }
}

// Draws the source into targetBits, which must hold the target's full rows times its height.
// Without stretch the image is aligned at the top left, cropped if larger and surrounded by zeros
// if smaller. The target's width and height must be positive.
void RenderDib(const DibReader& source, const BitmapInfoHeader& target, const RgbQuad* targetTable, uint8_t* targetBits,
               bool stretch, bool copyIndices) {
    const auto width = static_cast<uint32_t>(target.width);
    const auto height = static_cast<uint32_t>(target.height);
    const uint32_t bits = target.bitCount;
    const uint64_t rowBytes = DibRowBytes(width, 1, bits);
    // Colour matching searches this many entries, so targetTable must hold the full 2, 16 or 256
    // for the depth. An index copy doesn't read the table.
    const uint32_t tableCount = bits <= 8 ? (1u << bits) : 0;
    const bool sameSize = width == source.Width() && height == source.Height();
    const bool indexCopy = copyIndices && bits <= 8 && source.BitsPerPixel() == bits;
    // Clearing first matters for depths 1 and 4, where pixels are ORed into shared bytes, and it
    // also sets row padding and uncovered areas to zero.
    std::memset(targetBits, 0, rowBytes * height);

    // Colours repeat a lot in icons and bitmaps; remember each one's nearest entry.
    std::unordered_map<uint32_t, uint32_t> nearest;
    const auto indexOf = [&](RgbQuad c) {
        // The fourth byte is left out of the key because the palette search ignores it as well.
        const uint32_t key = (uint32_t(c.red) << 16) | (uint32_t(c.green) << 8) | c.blue;
        auto it = nearest.find(key);
        if (it != nearest.end())
            return it->second;
        const uint32_t index = NearestPaletteIndex(targetTable, tableCount, c);
        nearest.emplace(key, index);
        return index;
    };

    for (uint32_t y = 0; y < height; ++y) {
        uint32_t sy = y;
        if (!sameSize && stretch)
            sy = static_cast<uint32_t>(uint64_t(y) * source.Height() / height);
        uint8_t* row = targetBits + uint64_t(height - 1 - y) * rowBytes;
        if (sy >= source.Height())
            continue;
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t sx = x;
            if (!sameSize && stretch)
                sx = static_cast<uint32_t>(uint64_t(x) * source.Width() / width);
            if (sx >= source.Width())
                break;
            if (bits <= 8) {
                // Copying indices keeps the source's numbering even where its table has duplicate
                // colours, which a search by colour would merge into the first match.
                const uint32_t index = indexCopy ? source.Index(sx, sy) : indexOf(source.Pixel(sx, sy));
                if (bits == 1)
                    row[x / 8] |= static_cast<uint8_t>((index & 1) << (7 - x % 8));
                else if (bits == 4)
                    row[x / 2] |= static_cast<uint8_t>((index & 0x0F) << (x % 2 ? 0 : 4));
                else
                    row[x] = static_cast<uint8_t>(index);
                continue;
            }
            const RgbQuad c = source.Pixel(sx, sy);
            if (bits == 16) {
                // Keeps the top 5 bits of each colour, with red highest: pure red becomes 31 << 10
                // = 0x7C00, stored as 0x00 and then 0x7C.
                const uint32_t v = (uint32_t(c.red >> 3) << 10) | (uint32_t(c.green >> 3) << 5) | (c.blue >> 3);
                row[2 * x] = static_cast<uint8_t>(v & 0xFF);
                row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
            } else if (bits == 24) {
                row[3 * x] = c.blue;
                row[3 * x + 1] = c.green;
                row[3 * x + 2] = c.red;
            } else {
                row[4 * x] = c.blue;
                row[4 * x + 1] = c.green;
                row[4 * x + 2] = c.red;
                // Only a 32-bit source has a meaningful fourth byte to carry over; from other
                // depths it is written as 0.
                row[4 * x + 3] = source.BitsPerPixel() == 32 ? c.reserved : 0;
            }
        }
    }
}

} // namespace partfam::platform
