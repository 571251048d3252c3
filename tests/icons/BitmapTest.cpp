// Bitmaps: DIB conversion into icon images, BMP files, the clipboard.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "IconTestSupport.h"
#include "icons/Icons.h"
#include "platform/Clipboard.h"
#include "platform/IconHandle.h"
#include "platform/Raster.h"

using namespace icontest;
using partfam::platform::BitmapInfoHeader;

namespace {

// An ICONIMAGE the test fills through the library; frees its data block.
struct Target {
    // Width, Height and Colors are the request that a conversion reads. image{} leaves Bits null,
    // so the destructor can free it even when no conversion succeeded.
    Target(uint32_t w, uint32_t h, uint32_t bits) {
        image.Width = w;
        image.Height = h;
        image.Colors = bits;
    }
    ~Target() { std::free(image.Bits); }
    // A copy would share Bits, and both destructors would free the same block.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ICONIMAGE image{};

    // Rows are padded to whole 4-byte units: 5 pixels of 24 bits are 120 bits, which round up to
    // 16 bytes.
    uint32_t RowBytes() const { return (image.Width * image.Colors + 31) / 32 * 4; }
    // Colour table index of an indexed pixel (y from the top).
    uint32_t Index(uint32_t x, uint32_t y) const {
        // Rows are stored bottom up, so y = 0 is the last row in memory.
        const uint8_t* row = image.ColorRows + (image.Height - 1 - y) * RowBytes();
        // At 4 bits two pixels share a byte, with the even x in the high half. Any other depth is
        // read as one byte per pixel, so this suits only 4 and 8 bits.
        if (image.Colors == 4)
            return (row[x / 2] >> (x % 2 ? 0 : 4)) & 0xF;
        return row[x];
    }
    // 0xRRGGBB of a 24-bit pixel.
    uint32_t Rgb(uint32_t x, uint32_t y) const {
        // The bytes of a pixel lie in the order blue, green, red.
        const uint8_t* p = image.ColorRows + (image.Height - 1 - y) * RowBytes() + 3 * x;
        return (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    }
    // Takes what lies between the 40-byte header and the mask: the colour table, if there is one,
    // and the colour rows. It needs a filled image, since it reads through Bits and MaskRows.
    std::string Colour() const {
        return std::string(reinterpret_cast<const char*>(image.Bits) + 40, image.MaskRows - image.Bits - 40);
    }
};

// Nothing is copied, so the string must outlive the pointer and stay unchanged in size while it is
// used.
const BitmapInfoHeader* AsDib(const std::string& bytes) {
    return reinterpret_cast<const BitmapInfoHeader*>(bytes.data());
}

// Red is top left, green top right, blue bottom left and white bottom right. Four different
// corners reveal a flipped or mirrored result.
uint32_t Quadrants(uint32_t x, uint32_t y, uint32_t half) {
    if (y < half)
        return x < half ? 0xFF0000 : 0x00FF00;
    return x < half ? 0x0000FF : 0xFFFFFF;
}

TEST(DibToIconImage, StretchesA24BitBitmapIntoA16ColourIcon) {
    // Halving 32 to 16 moves the colour border from 16 to 8, which is why (7, 7) is still red and
    // (8, 8) already white.
    const std::string dib = Dib24(32, 32, [](uint32_t x, uint32_t y) { return Quadrants(x, y, 16); });
    CIcons icons;
    Target t(16, 16, 4);
    ASSERT_EQ(icons.DIBToIconImage(&t.image, AsDib(dib), true), 1);
    // Header, 16 table entries of 4 bytes, 16 colour rows of 8 bytes and 16 mask rows of 4 bytes,
    // 296 in all.
    EXPECT_EQ(t.image.NumBytes, 40u + 64 + 128 + 64);
    // An icon's header counts the colour rows and the mask rows together, 16 + 16.
    EXPECT_EQ(t.image.Header->height, 32);
    EXPECT_EQ(t.image.Header->bitCount, 4);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(t.image.Header), t.image.Bits);
    EXPECT_EQ(std::memcmp(t.image.Bits + 40, partfam::platform::StandardPalette16().data(), 64), 0);
    EXPECT_EQ(t.image.ColorRows, t.image.Bits + 40 + 64);
    EXPECT_EQ(t.image.MaskRows, t.image.ColorRows + 128);
    // A zero mask bit means the pixel is opaque.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(t.image.MaskRows), 64), std::string(64, '\0'));
    // Red, green, blue and white sit at 9, 10, 12 and 15 of the standard palette.
    EXPECT_EQ(t.Index(0, 0), 9u);
    EXPECT_EQ(t.Index(15, 0), 10u);
    EXPECT_EQ(t.Index(0, 15), 12u);
    EXPECT_EQ(t.Index(15, 15), 15u);
    EXPECT_EQ(t.Index(7, 7), 9u);
    EXPECT_EQ(t.Index(8, 8), 15u);

    // The result is a complete icon image: opaque everywhere.
    CIcons::IconHandle icon = icons.MakeIconFromResource(&t.image);
    const partfam::platform::DecodedIcon* decoded = partfam::platform::GetIconImage(icon);
    ASSERT_NE(decoded, nullptr);
    // The first pixel is red with full alpha. Blue here would mean that the rows came out upside
    // down.
    EXPECT_EQ(decoded->rgba[0], 0xFF);
    EXPECT_EQ(decoded->rgba[1], 0x00);
    EXPECT_EQ(decoded->rgba[3], 0xFF);
    partfam::platform::DestroyIcon(icon);
}

TEST(DibToIconImage, ScalesWholePixelsOrAlignsTopLeft) {
    CIcons icons;
    // Each colour tells its own position: (1, 0) gives 0x020140. No pixel is 0, so the black of an
    // uncovered area can't be taken for a source pixel.
    const auto colourOf = [](uint32_t x, uint32_t y) { return 0x010000 * (x + 1) + 0x000100 * (y + 1) + 0x40; };
    const std::string small = Dib24(2, 2, colourOf);
    const std::string big = Dib24(4, 4, colourOf);

    Target repeated(4, 4, 24);
    ASSERT_EQ(icons.DIBToIconImage(&repeated.image, AsDib(small), true), 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(repeated.Rgb(x, y), colourOf(x / 2, y / 2)) << x << "," << y;

    // Shrinking picks source pixels 0 and 2 in each direction and doesn't blend neighbours.
    Target dropped(2, 2, 24);
    ASSERT_EQ(icons.DIBToIconImage(&dropped.image, AsDib(big), true), 1);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(dropped.Rgb(x, y), colourOf(2 * x, 2 * y));

    // Without stretching, the 2x2 source keeps its size in the top left corner and the rest of the
    // target is black.
    Target aligned(4, 4, 24);
    ASSERT_EQ(icons.DIBToIconImage(&aligned.image, AsDib(small), false), 1);
    for (uint32_t y = 0; y < 4; ++y)
        for (uint32_t x = 0; x < 4; ++x)
            EXPECT_EQ(aligned.Rgb(x, y), x < 2 && y < 2 ? colourOf(x, y) : 0u);

    Target cropped(2, 2, 24);
    ASSERT_EQ(icons.DIBToIconImage(&cropped.image, AsDib(big), false), 1);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 2; ++x)
            EXPECT_EQ(cropped.Rgb(x, y), colourOf(x, y));
}

TEST(DibToIconImage, RefusesWhatItCannotMakeAndKeepsTheImage) {
    CIcons icons;
    const std::string dib = Dib24(2, 2, [](uint32_t, uint32_t) { return 0x123456u; });
    Target t(2, 2, 24);
    // A successful conversion comes first, so that there is a block which the refusals below could
    // lose or replace.
    ASSERT_EQ(icons.DIBToIconImage(&t.image, AsDib(dib), false), 1);
    uint8_t* before = t.image.Bits;

    EXPECT_EQ(icons.DIBToIconImage(&t.image, nullptr, false), 0);
    std::string topDown = dib;
    // Offset 8 of the header is the height, and a negative one marks rows stored from the top
    // down.
    SetU32(topDown, 8, static_cast<uint32_t>(-2));
    EXPECT_EQ(icons.DIBToIconImage(&t.image, AsDib(topDown), false), 0);
    std::string compressed = dib;
    // Offset 16 is the compression field, where 0 means plain pixels.
    SetU32(compressed, 16, 1);
    EXPECT_EQ(icons.DIBToIconImage(&t.image, AsDib(compressed), false), 0);
    t.image.Colors = 3;
    EXPECT_EQ(icons.DIBToIconImage(&t.image, AsDib(dib), false), 0);
    // The depth is put back before the width is cleared, so each refusal has a single cause.
    t.image.Colors = 24;
    t.image.Width = 0;
    EXPECT_EQ(icons.DIBToIconImage(&t.image, AsDib(dib), false), 0);
    EXPECT_EQ(t.image.Bits, before);
    EXPECT_EQ(icons.DIBToIconImage(nullptr, AsDib(dib), false), 0);
}

// Icon images whose colour part survives a trip through a bitmap file or the clipboard unchanged.
std::string RoundTripImage(uint32_t bits) {
    // A width of 5 leaves part of the last used byte free at low depths: 3 bits at 1 bit per pixel
    // and 4 bits at 4.
    std::string image = IconImage(5, 3, bits, 9);
    if (bits == 1) {
        // Bitmaps of 1 bit always get a black and white table.
        SetU32(image, 40, 0x000000);
        SetU32(image, 44, 0xFFFFFF);
    }
    // Converted rows are padded with zero bits.
    const uint32_t usedBits = 5 * bits;
    const uint32_t rowBytes = (usedBits + 31) / 32 * 4;
    // Offset of the colour rows. The table has 2^bits entries of 4 bytes, so 64 bytes at 4 bits,
    // and there is none above 8 bits.
    const size_t rows = 40 + (bits <= 8 ? 4u << bits : 0);
    for (uint32_t row = 0; row < 3; ++row)
        for (uint32_t i = 0; i < rowBytes; ++i) {
            char& byte = image[rows + row * rowBytes + i];
            // Bytes wholly past the used bits become 0, and a byte that is partly used keeps its
            // high bits. At 1 bit the first byte is masked with 0xF8; at 4 bits the third is
            // masked with 0xF0.
            if (8 * i >= usedBits)
                byte = 0;
            else if (8 * i + 8 > usedBits)
                byte = static_cast<char>(byte & (0xFF << (8 * i + 8 - usedBits)));
        }
    return image;
}

TEST(IconImages, SurviveBitmapFilesAndTheClipboard) {
    TempDir dir;
    CIcons icons;
    for (uint32_t bits : {1u, 4u, 8u, 24u, 32u}) {
        SCOPED_TRACE(bits);
        std::string data = RoundTripImage(bits);
        ICONIMAGE source{};
        // The image points into data and owns nothing, so data must outlive it and Bits must not
        // be freed.
        source.Bits = reinterpret_cast<uint8_t*>(&data[0]);
        source.NumBytes = static_cast<uint32_t>(data.size());
        source.Header = reinterpret_cast<BitmapInfoHeader*>(source.Bits);
        // End of the three colour rows, where the mask begins. At 24 bits that is 40 + 3 * 16 =
        // 88.
        const uint32_t colourEnd = 40 + (bits <= 8 ? 4u << bits : 0) + 3 * ((5 * bits + 31) / 32 * 4);
        const std::string colour = data.substr(40, colourEnd - 40);

        ASSERT_EQ(icons.IconImageToBMPFile(dir.WidePath("i.bmp"), &source), 1);
        // The target has the source's size and depth, so no pixel is scaled or matched to another
        // palette and the bytes can be compared directly.
        Target fromFile(5, 3, bits);
        ASSERT_EQ(icons.IconImageFromBMPFile(dir.WidePath("i.bmp"), &fromFile.image, false), 1);
        EXPECT_EQ(fromFile.Colour(), colour);

        ASSERT_EQ(icons.IconImageToClipBoard(&source), 1);
        EXPECT_FALSE(partfam::platform::IsClipboardOpen());
        Target fromClipboard(5, 3, bits);
        ASSERT_EQ(icons.IconImageFromClipBoard(&fromClipboard.image, false), 1);
        EXPECT_FALSE(partfam::platform::IsClipboardOpen());
        EXPECT_EQ(fromClipboard.Colour(), colour);
        EXPECT_EQ(data, RoundTripImage(bits)) << "the source is left as it was";
    }
}

TEST(Clipboard, EmptyImagesAndAbsentBitmaps) {
    CIcons icons;
    const std::string dib = Dib24(2, 2, [](uint32_t, uint32_t) { return 0xFFFFFFu; });
    ASSERT_TRUE(partfam::platform::OpenClipboard());
    // A good bitmap is put there first, so that the failed copy below can be seen to have emptied
    // the clipboard.
    ASSERT_TRUE(partfam::platform::SetClipboardDib(dib.data(), dib.size()));
    ASSERT_TRUE(partfam::platform::CloseClipboard());

    ICONIMAGE empty{};
    EXPECT_EQ(icons.IconImageToClipBoard(&empty), 0);
    EXPECT_FALSE(partfam::platform::IsClipboardDibAvailable()) << "emptied";
    EXPECT_FALSE(partfam::platform::IsClipboardOpen()) << "closed";

    Target t(2, 2, 24);
    EXPECT_EQ(icons.IconImageFromClipBoard(&t.image, true), 0);
    EXPECT_FALSE(partfam::platform::IsClipboardOpen());

    // A damaged bitmap on the clipboard is refused.
    ASSERT_TRUE(partfam::platform::OpenClipboard());
    // One byte less than the header's size and depth call for.
    ASSERT_TRUE(partfam::platform::SetClipboardDib(dib.data(), dib.size() - 1));
    ASSERT_TRUE(partfam::platform::CloseClipboard());
    EXPECT_EQ(icons.IconImageFromClipBoard(&t.image, true), 0);
    EXPECT_EQ(t.image.Bits, nullptr);

    // While someone else has the clipboard open, nothing happens and it stays theirs.
    ASSERT_TRUE(partfam::platform::OpenClipboard());
    std::string data = IconImage(2, 2, 4);
    ICONIMAGE image{};
    image.Bits = reinterpret_cast<uint8_t*>(&data[0]);
    image.NumBytes = static_cast<uint32_t>(data.size());
    EXPECT_EQ(icons.IconImageToClipBoard(&image), 0);
    EXPECT_EQ(icons.IconImageFromClipBoard(&t.image, true), 0);
    EXPECT_TRUE(partfam::platform::IsClipboardOpen());
    ASSERT_TRUE(partfam::platform::EmptyClipboard());
    ASSERT_TRUE(partfam::platform::CloseClipboard());
}

// One damaged file and the message that reading it must show.
struct BadBmp {
    const char* what;
    std::string bytes;
    const char16_t* message;
};

TEST(BmpFiles, FailuresShowTheirMessage) {
    const std::string dib = Dib24(3, 2, [](uint32_t x, uint32_t y) { return x * 0x100 + y; });
    const std::string good = BmpFile(dib);
    // Offsets count from the start of the file. The file header takes 14 bytes, so 14 + 4 is the
    // width, 14 + 8 the height and 14 + 32 the number of used colours, while 10 is the pixel
    // offset.
    const auto patched = [&](size_t at, uint32_t v) {
        std::string s = good;
        SetU32(s, at, v);
        return s;
    };
    std::string notBm = good;
    notBm[1] = 'A';
    std::string reserved = good;
    reserved[8] = 1;
    // The first field of the information header is its own size, and 12 is the size of the OS/2
    // form.
    std::string os2 = patched(14, 12);
    // Keeps the header, 256 table entries and two 4-byte rows but leaves out the mask, which a
    // bitmap file doesn't have. The height must then drop from 4 to 2.
    std::string indexed = BmpFile(IconImage(2, 2, 8).substr(0, 40 + 1024 + 8));
    SetU32(indexed, 14 + 8, 2); // plain bitmap height
    const char16_t* layout = u"Fail to reallocate memory a bitmap information header needs!";
    const std::vector<BadBmp> cases = {
        {"short file header", good.substr(0, 10), u"Error when reading header of a bitmap file!"},
        {"not BM", notBm, u"Unknown bitmap format file!"},
        {"reserved word set", reserved, u"Unknown bitmap format file!"},
        {"short information header", good.substr(0, 14 + 39), u"Error when reading a bitmap information header!"},
        {"OS/2 header", os2, u"Not support a bitmap of OS/2 style!"},
        {"top-down", patched(14 + 8, static_cast<uint32_t>(-2)), layout},
        {"zero width", patched(14 + 4, 0), layout},
        {"colour table cut short", indexed.substr(0, 14 + 40 + 100), u"Error when reading bitmap color table!"},
        {"used-colour count past the end", patched(14 + 32, 0x100000), u"Error when reading bitmap color table!"},
        {"pixel offset past the end", patched(10, 100000), u"Error when locating size of a bitmap file!"},
        {"pixels cut short", good.substr(0, good.size() - 1), u"Error when reading a bitmap file!"},
        {"wider than the file", patched(14 + 4, 0x100000), u"Error when reading a bitmap file!"},
        {"wider than any bitmap", patched(14 + 4, 0x7FFFFFFF), layout},
    };
    TempDir dir;
    CIcons icons;
    for (const BadBmp& c : cases) {
        SCOPED_TRACE(c.what);
        WriteAll(dir.Path("bad.bmp"), c.bytes);
        // A new capture for each case, so that the single message counted below belongs to this
        // file.
        MessageCapture capture;
        Target t(2, 2, 24);
        EXPECT_EQ(icons.IconImageFromBMPFile(dir.WidePath("bad.bmp"), &t.image, true), 0);
        EXPECT_EQ(t.image.Bits, nullptr);
        ASSERT_EQ(capture.messages.size(), 1u);
        EXPECT_EQ(capture.messages[0].first, c.message);
        EXPECT_EQ(capture.messages[0].second, dir.WidePath("bad.bmp"));
    }
    MessageCapture capture;
    Target t(2, 2, 24);
    EXPECT_EQ(icons.IconImageFromBMPFile(dir.WidePath("absent.bmp"), &t.image, true), 0);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].first, u"Error when opening a bitmap file!");

    // The pixel offset is honoured: a gap before the pixels is skipped.
    std::string gap = good.substr(0, 54) + "GAP!" + good.substr(54);
    // The pixels normally start at 14 + 40 = 54, and the four gap bytes move them to 58.
    SetU32(gap, 10, 58);
    WriteAll(dir.Path("gap.bmp"), gap);
    Target fromGap(3, 2, 24);
    ASSERT_EQ(icons.IconImageFromBMPFile(dir.WidePath("gap.bmp"), &fromGap.image, false), 1);
    // 2 * 0x100 + 1, the source's own value at (2, 1). Reading from 54 would shift the pixels and
    // give another colour.
    EXPECT_EQ(fromGap.Rgb(2, 1), 0x000201u);
}

TEST(BmpFiles, WriteFailures) {
    TempDir dir;
    CIcons icons;
    MessageCapture capture;
    std::string data = IconImage(2, 2, 24);
    ICONIMAGE image{};
    image.Bits = reinterpret_cast<uint8_t*>(&data[0]);
    image.NumBytes = static_cast<uint32_t>(data.size());
    image.Header = reinterpret_cast<BitmapInfoHeader*>(image.Bits);
    // The folder "missing" is never created, so the file can't be opened for writing.
    const std::u16string nowhere = dir.WidePath("missing/folder.bmp");
    EXPECT_EQ(icons.IconImageToBMPFile(nowhere, &image), 0);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].first, u"Fail to create a bitmap file");
    EXPECT_EQ(capture.messages[0].second, nowhere);

    // An image whose header claims more rows than its data holds is not written.
    image.NumBytes = 50;
    // Two rows of 8 bytes after the header need 56 bytes. Only the count is lowered, while data
    // itself stays whole.
    EXPECT_EQ(icons.IconImageToBMPFile(dir.WidePath("short.bmp"), &image), 0);
    EXPECT_EQ(icons.IconImageToBMPFile(dir.WidePath("null.bmp"), nullptr), 0);
}

TEST(BmpFiles, HostileFilesNeverReadOutOfBounds) {
    const std::string good = BmpFile(IconImage(3, 2, 4).substr(0, 40 + 64 + 8));
    std::string fixed = good;
    // The icon's height of 4 counts the mask rows, which were cut off above.
    SetU32(fixed, 14 + 8, 2);
    TempDir dir;
    CIcons icons;
    MessageCapture quiet;
    // Covers both headers and the first two colour table entries: 62 offsets with 5 values and 2
    // modes make 620 reads.
    for (size_t at = 0; at < 14 + 40 + 8; ++at)
        for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string s = fixed;
            s[at] = static_cast<char>(v);
            WriteAll(dir.Path("h.bmp"), s);
            for (bool stretch : {false, true}) {
                // Size and depth differ from the 3x2 4-bit source, so conversion has to fit both.
                // The result isn't checked, because some changed files remain readable; a bad read
                // would show only as a crash or a sanitizer report.
                Target t(3, 5, 8);
                icons.IconImageFromBMPFile(dir.WidePath("h.bmp"), &t.image, stretch);
            }
        }
}

} // namespace
