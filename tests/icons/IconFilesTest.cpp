// Icon files: layout written byte for byte, reading back, the reader's failure codes and
// messages, hostile files, icon handles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "IconTestSupport.h"
#include "icons/Icons.h"
#include "platform/IconHandle.h"
#include "text/Utf.h"

using namespace icontest;

namespace {

// Takes ints so that byte values from 128 to 255 can be written plainly; the cast keeps the low
// eight bits of each, so 0x89 becomes one char whatever the signedness of char. Zero bytes are
// kept, which a string built from a plain literal would lose.
std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s += static_cast<char>(v);
    return s;
}

// The argument is a copy, so the caller's data keeps its field. Offset 20 is the image-size field
// of the bitmap header: IconImage fills it with a non-zero value and the ICO writer stores 0
// there, so expected file contents pass through here first.
std::string WithoutImageSize(std::string image) {
    SetU32(image, 20, 0);
    return image;
}

// An ICONIMAGE over image data the test owns (as the readers set it up).
struct Image {
    // The pointers in image refer to the buffer of data, so data must be filled first and must not
    // grow or be reassigned later. A copied Image would still point into the source's buffer. The
    // header stores twice the height, because the mask rows count as well, hence the halving.
    // ColorRows and MaskRows stay null, so the writers under test cannot depend on them. The bytes
    // must hold at least a bitmap header.
    explicit Image(std::string bytes) : data(std::move(bytes)) {
        image.Bits = reinterpret_cast<uint8_t*>(&data[0]);
        image.NumBytes = static_cast<uint32_t>(data.size());
        image.Header = reinterpret_cast<partfam::platform::BitmapInfoHeader*>(image.Bits);
        image.Width = GetU32(data, 4);
        image.Height = GetU32(data, 8) / 2;
        image.Colors = static_cast<uint8_t>(data[14]);
    }
    std::string data;
    ICONIMAGE image{};
};

// One row of the depth test. tableBytes is 4 << bits for the indexed depths (8, 64, 1024) and 0
// for 24 and 32 bits, which have no colour table here.
struct DepthCase {
    uint32_t bits;
    uint32_t w, h;
    std::string entry; // the directory entry the file must hold
    uint32_t tableBytes;
};

// Worked sizes: at 4 bits a row of 2 pixels takes 8 bits, padded to 4 bytes, so the image is 40 +
// 64 + 8 + 8 = 120 bytes. At 8 bits it is 40 + 1024 + 16 = 1080, or 0x438, stored as 0x38, 4. The
// third byte of an entry is the colour count, and 256 does not fit it, so it is 0 from 8 bits up.
// The offset 22 is the 6-byte file header plus one 16-byte entry.
TEST(IcoFiles, WritesEachDepthByteForByte) {
    // 2 x 2 images; byte counts: 40 + table + 2 colour rows + 2 mask rows, each padded to 4 bytes.
    const DepthCase cases[] = {
        {1, 2, 2, Bytes({2, 2, 2, 0, 1, 0, 1, 0, 64, 0, 0, 0, 22, 0, 0, 0}), 8},
        {4, 2, 2, Bytes({2, 2, 16, 0, 1, 0, 4, 0, 120, 0, 0, 0, 22, 0, 0, 0}), 64},
        {8, 2, 2, Bytes({2, 2, 0, 0, 1, 0, 8, 0, 0x38, 4, 0, 0, 22, 0, 0, 0}), 1024},
        {24, 2, 2, Bytes({2, 2, 0, 0, 1, 0, 24, 0, 64, 0, 0, 0, 22, 0, 0, 0}), 0},
        {32, 2, 2, Bytes({2, 2, 0, 0, 1, 0, 32, 0, 64, 0, 0, 0, 22, 0, 0, 0}), 0},
    };
    TempDir dir;
    CIcons icons;
    for (const DepthCase& c : cases) {
        SCOPED_TRACE(c.bits);
        Image image(IconImage(c.w, c.h, c.bits));
        // Snapshot taken before writing, because the file must hold a zeroed image-size field
        // while the caller's image stays untouched.
        const std::string before = image.data;
        ASSERT_EQ(icons.WriteIconToICOFile({&image.image}, dir.WidePath("one.ico")), 1);
        EXPECT_EQ(ReadAll(dir.Path("one.ico")), Bytes({0, 0, 1, 0, 1, 0}) + c.entry + WithoutImageSize(image.data));
        EXPECT_EQ(image.data, before) << "the image in memory keeps its image-size field";

        // The bitmap file holds the colour bitmap: header with the image height, table, colour rows.
        ASSERT_EQ(icons.IconImageToBMPFile(dir.WidePath("one.bmp"), &image.image), 1);
        // Rounds a row up to whole 32-bit units: 2 pixels at 24 bits are 48 bits, (48 + 31) / 32 =
        // 2 units, so 8 bytes per row and 16 for both.
        const uint32_t colourBytes = c.h * ((c.w * c.bits + 31) / 32 * 4);
        std::string expected = "BM";
        // 14 bytes of file header come before the 40-byte bitmap header. In the 4-bit case the
        // file size is 14 + 40 + 64 + 8 = 126 and the colour rows start at 54 + 64 = 118.
        PutU32(expected, 14 + 40 + c.tableBytes + colourBytes);
        PutU32(expected, 0);
        PutU32(expected, 54 + c.tableBytes);
        std::string header = image.data.substr(0, 40);
        // A bitmap file has no mask, so the doubled height of 4 becomes 2 and the mask rows are
        // left off. Unlike in the ICO file, the image-size field is expected to stay as it is in
        // memory.
        SetU32(header, 8, c.h);
        expected += header + image.data.substr(40, c.tableBytes + colourBytes);
        EXPECT_EQ(ReadAll(dir.Path("one.bmp")), expected);
    }
}

TEST(IcoFiles, TwoImagesAreWrittenBackToBackAndReadBack) {
    TempDir dir;
    CIcons icons;
    Image small(IconImage(16, 16, 4, 1));
    Image big(IconImage(48, 48, 8, 2));
    const std::vector<ICONIMAGE*> list = {&small.image, &big.image};
    // Two entries make the directory 6 + 2 * 16 = 38 bytes long, so the first image starts at 38
    // and the second right after the first.
    EXPECT_EQ(icons.CalculateImageOffset(list, 0), 38u);
    EXPECT_EQ(icons.CalculateImageOffset(list, 1), 38u + small.image.NumBytes);
    ASSERT_EQ(icons.WriteIconToICOFile(list, dir.WidePath("two.ico")), 1);
    const std::string file = ReadAll(dir.Path("two.ico"));
    // Within a 16-byte directory entry the byte count is at 8 and the offset at 12; the second
    // entry starts at 6 + 16.
    EXPECT_EQ(GetU32(file, 6 + 12), 38u);
    EXPECT_EQ(GetU32(file, 6 + 16 + 12), 38u + small.image.NumBytes);
    EXPECT_EQ(static_cast<uint8_t>(file[6 + 16]), 48) << "width byte";

    std::vector<CIcons::IconHandle> handles;
    // Starts as a failure code, so that NoError afterwards proves the reader sets it on success
    // too.
    CIcons::Error_ReadIconFromICOFile error = CIcons::ConvertImageError;
    auto resource = icons.ReadIconFromICOFile(dir.WidePath("two.ico"), handles, error);
    ASSERT_TRUE(resource);
    EXPECT_EQ(error, CIcons::NoError);
    EXPECT_EQ(resource->Changed, 0u);
    EXPECT_EQ(std::u16string(resource->IcoFileName), dir.WidePath("two.ico"));
    EXPECT_EQ(resource->ModuleFileName[0], u'\0');
    ASSERT_EQ(resource->NumImages, 2u);
    const Image* originals[] = {&small, &big};
    for (uint32_t i = 0; i < 2; ++i) {
        const ICONIMAGE& read = resource->Images[i];
        const ICONIMAGE& original = originals[i]->image;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.Bits), read.NumBytes),
                  WithoutImageSize(originals[i]->data));
        EXPECT_EQ(read.Width, original.Width);
        EXPECT_EQ(read.Height, original.Height);
        EXPECT_EQ(read.Colors, original.Colors);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(read.Header), read.Bits);
        // Valid for indexed depths alone: 4 bytes for each of 2^Colors entries, 64 at 4 bits and
        // 1024 at 8.
        const uint32_t table = 4u << read.Colors;
        EXPECT_EQ(read.ColorRows, read.Bits + 40 + table);
        EXPECT_EQ(read.MaskRows, read.ColorRows + read.Height * ((read.Width * read.Colors + 31) / 32 * 4));
    }
    ASSERT_EQ(handles.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const partfam::platform::DecodedIcon* decoded = partfam::platform::GetIconImage(handles[i]);
        ASSERT_NE(decoded, nullptr);
        // The decoded icon is looked at before DestroyIcon; the pointer must not be used after it.
        EXPECT_EQ(decoded->width, resource->Images[i].Width);
        EXPECT_EQ(decoded->bitsPerPixel, resource->Images[i].Colors);
        partfam::platform::DestroyIcon(handles[i]);
    }

    // Written again, the file is the same.
    ASSERT_EQ(icons.WriteIconToICOFile(resource.get(), dir.WidePath("again.ico")), 1);
    EXPECT_EQ(ReadAll(dir.Path("again.ico")), file);
}

// An entry has one byte for each side, and 256 & 0xFF is 0, which icon files use to mean 256.
// Bytes 6 and 7 are the width and height of the first entry.
TEST(IcoFiles, SizeBytesAreTheLowBytes) {
    TempDir dir;
    CIcons icons;
    Image image(IconImage(256, 256, 1));
    ASSERT_EQ(icons.WriteIconToICOFile({&image.image}, dir.WidePath("big.ico")), 1);
    const std::string file = ReadAll(dir.Path("big.ico"));
    EXPECT_EQ(file[6], '\0');
    EXPECT_EQ(file[7], '\0');
}

TEST(IcoFiles, HandlesShowTheImage) {
    // A 2 x 2 4-bit image: top row index 1 and 2, bottom row 3 and 0; top-left pixel masked.
    std::string data = IconImage(2, 2, 4);
    // The header and 16 table entries of 4 bytes come first, so the colour rows start at 104. Each
    // row is padded to 4 bytes, which puts the second stored row at rows + 4. The high half of a
    // byte is the left pixel: 0x12 means index 1, then index 2.
    const size_t rows = 40 + 64;
    data[rows + 0] = 0x30; // bottom row (stored first)
    data[rows + 4] = 0x12; // top row
    // Table entries are stored blue, green, red, while the decoded pixels are red, green, blue, so
    // the order is turned round here.
    const auto colour = [&](int index) {
        return std::string{data[40 + 4 * index + 2], data[40 + 4 * index + 1], data[40 + 4 * index]};
    };
    TempDir dir;
    WriteAll(dir.Path("a.ico"), IcoFile({data}));
    CIcons icons;
    std::vector<CIcons::IconHandle> handles;
    auto resource = icons.ReadIconFromICOFile(dir.WidePath("a.ico"), handles);
    ASSERT_TRUE(resource);
    ASSERT_EQ(handles.size(), 1u);
    const partfam::platform::DecodedIcon* decoded = partfam::platform::GetIconImage(handles[0]);
    ASSERT_NE(decoded, nullptr);
    ASSERT_EQ(decoded->rgba.size(), 16u);
    const auto pixel = [&](int x, int y) {
        const uint8_t* p = &decoded->rgba[(y * 2 + x) * 4];
        return std::string{char(p[0]), char(p[1]), char(p[2])};
    };
    EXPECT_EQ(pixel(0, 0), colour(1));
    EXPECT_EQ(pixel(1, 0), colour(2));
    EXPECT_EQ(pixel(0, 1), colour(3));
    EXPECT_EQ(pixel(1, 1), colour(0));
    // Bytes 3 and 7 are the alpha of the two top pixels. Masking clears the alpha alone: the
    // masked pixel was still checked above to carry its colour.
    EXPECT_EQ(decoded->rgba[3], 0) << "masked pixel is transparent";
    EXPECT_EQ(decoded->rgba[7], 255);
    partfam::platform::DestroyIcon(handles[0]);

    EXPECT_EQ(icons.MakeIconFromResource(nullptr), nullptr);
    ICONIMAGE empty{};
    EXPECT_EQ(icons.MakeIconFromResource(&empty), nullptr);
}

// The same file is used for both ways of reporting: code is what the reader with an error argument
// returns, message is what the readers without one show.
struct BadIco {
    const char* what;
    std::string bytes;
    CIcons::Error_ReadIconFromICOFile code;
    const char16_t* message;
};

// Each case spoils one thing in a good file of two images. The first image is 120 bytes at offset
// 38, the second 80 bytes at 158, 238 in all. Offsets into the file are therefore 6 + field for
// the first entry, 6 + 16 + field for the second and 38 + field for the first bitmap header. A
// change to the images in good moves these numbers.
std::vector<BadIco> BadIcoFiles() {
    const std::string good = IcoFile({IconImage(2, 2, 4), IconImage(4, 4, 1)});
    const uint32_t firstBytes = GetU32(good, 6 + 8);
    const auto patched = [&](size_t at, uint32_t v) {
        std::string s = good;
        SetU32(s, at, v);
        return s;
    };
    std::string cursor = good;
    cursor[2] = 2;
    std::string notZero = good;
    notZero[0] = 1;
    std::string tiny = good;
    SetU32(tiny, 6 + 8, 20); // 20 bytes cannot hold a bitmap header
    std::string hugeColours = good;
    // In 32-bit arithmetic 4 * 0x40000000 wraps to 0, so a size check done in 32 bits would let
    // this table through.
    SetU32(hugeColours, 38 + 32, 0x40000000); // used colours: table far beyond the block
    std::string tallHeader = good;
    SetU32(tallHeader, 38 + 8, 0x7FFFFFFE); // rows far beyond the block
    std::string wide = good;
    SetU32(wide, 38 + 4, 0x7FFFFFFF);
    std::string manyImages = good.substr(0, 6);
    // The count field becomes 65535, which calls for 1,048,560 directory bytes where none follow.
    manyImages[4] = static_cast<char>(0xFF);
    manyImages[5] = static_cast<char>(0xFF);
    return {
        {"empty file", "", CIcons::ReadHeaderError, u"Error when reading header of an icon file!"},
        {"short header", good.substr(0, 5), CIcons::ReadHeaderError, u"Error when reading header of an icon file!"},
        {"cursor file", cursor, CIcons::ReadHeaderError, u"Error when reading header of an icon file!"},
        {"first word not 0", notZero, CIcons::ReadHeaderError, u"Error when reading header of an icon file!"},
        {"directory cut short", good.substr(0, 6 + 16 + 5), CIcons::ReadDirectoryError,
         u"Error when reading an icon file!"},
        {"65535 images in a tiny file", manyImages, CIcons::ReadDirectoryError, u"Error when reading an icon file!"},
        {"offset past the end", patched(6 + 12, static_cast<uint32_t>(good.size()) + 1), CIcons::LocateImageError,
         u"Error when locating content of an icon!"},
        {"byte count past the end", patched(6 + 8, 0xFFFFFFF0u), CIcons::ReadImageError,
         u"Error when reading content of an icon!"},
        {"last image cut short", good.substr(0, good.size() - 1), CIcons::ReadImageError,
         u"Error when reading content of an icon!"},
        {"image smaller than a header", tiny, CIcons::ConvertImageError,
         u"Error when transforming inner format of an icon!"},
        {"colour table beyond the image", hugeColours, CIcons::ConvertImageError,
         u"Error when transforming inner format of an icon!"},
        {"rows beyond the image", tallHeader, CIcons::ConvertImageError,
         u"Error when transforming inner format of an icon!"},
        {"width beyond the image", wide, CIcons::ConvertImageError,
         u"Error when transforming inner format of an icon!"},
        {"second image offset past the end", patched(6 + 16 + 12, 38 + firstBytes + 100000), CIcons::LocateImageError,
         u"Error when locating content of an icon!"},
    };
}

TEST(IcoFiles, FailuresGiveTheirCodeOrTheirMessage) {
    TempDir dir;
    CIcons icons;
    std::vector<BadIco> cases = BadIcoFiles();
    cases.push_back({"missing file", "", CIcons::OpenFileError, u"Error when opening an icon file!"});
    for (const BadIco& c : cases) {
        SCOPED_TRACE(c.what);
        // absent.ico is never written in the fresh folder, so opening it fails; the other cases
        // overwrite the same bad.ico.
        const std::string name = std::string(c.what) == "missing file" ? "absent.ico" : "bad.ico";
        if (name == "bad.ico")
            WriteAll(dir.Path(name), c.bytes);
        const std::u16string path = dir.WidePath(name);

        MessageCapture capture;
        // One null entry is there from the start, so the check below holds whether the reader
        // empties the list, resizes it or leaves it alone.
        std::vector<CIcons::IconHandle> handles(1, nullptr);
        CIcons::Error_ReadIconFromICOFile error = CIcons::NoError;
        EXPECT_EQ(icons.ReadIconFromICOFile(path, handles, error), nullptr);
        EXPECT_EQ(error, c.code);
        EXPECT_TRUE(capture.messages.empty()) << "the coded reader shows nothing";
        for (CIcons::IconHandle h : handles)
            EXPECT_EQ(h, nullptr) << "no handle is left behind";

        EXPECT_EQ(icons.ReadIconFromICOFile(path), nullptr);
        EXPECT_EQ(icons.ReadIconFromICOFile(path, handles), nullptr);
        // Two calls without an error argument, one message each. The coded call before them must
        // have added none.
        ASSERT_EQ(capture.messages.size(), 2u);
        for (const auto& [text, caption] : capture.messages) {
            EXPECT_EQ(text, c.message);
            EXPECT_EQ(caption, path);
        }
    }
}

TEST(IcoFiles, ImageCountZeroAndPngImages) {
    TempDir dir;
    CIcons icons;
    WriteAll(dir.Path("none.ico"), IcoFile({}));
    auto none = icons.ReadIconFromICOFile(dir.WidePath("none.ico"));
    ASSERT_TRUE(none);
    EXPECT_EQ(none->NumImages, 0u);

    // Icons may store an image as PNG; it is kept as it is and written back unchanged.
    std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + Bytes({0, 0, 0, 13}) + "IHDR" +
                      Bytes({0, 0, 1, 0, 0, 0, 1, 0, 8, 6, 0, 0, 0}) + std::string(20, 'x');
    std::string file = IcoFile({IconImage(2, 2, 1), IconImage(2, 2, 1)});
    // Replace the second image by the PNG.
    file = file.substr(0, 38) + IconImage(2, 2, 1) + png;
    // The entry was laid out for a 2 x 2 image, so its byte count has to be raised to the PNG's.
    // The offset stays right because the first image keeps its length. The size of 256 and the 32
    // bits (8 bits times 4 channels) expected below are those in the PNG's own header.
    SetU32(file, 6 + 16 + 8, static_cast<uint32_t>(png.size()));
    WriteAll(dir.Path("png.ico"), file);
    std::vector<CIcons::IconHandle> handles;
    auto resource = icons.ReadIconFromICOFile(dir.WidePath("png.ico"), handles);
    ASSERT_TRUE(resource);
    const ICONIMAGE& image = resource->Images[1];
    EXPECT_EQ(image.Width, 256u);
    EXPECT_EQ(image.Height, 256u);
    EXPECT_EQ(image.Colors, 32u);
    EXPECT_EQ(image.Header, nullptr);
    // The list keeps a null place for the PNG, so handle i still belongs to image i.
    EXPECT_EQ(handles[1], nullptr) << "PNG images are not decoded";
    partfam::platform::DestroyIcon(handles[0]);
    EXPECT_EQ(icons.IconImageToBMPFile(dir.WidePath("png.bmp"), &image), 0);
    EXPECT_EQ(icons.IconImageToClipBoard(&image), 0);
    ASSERT_EQ(icons.WriteIconToICOFile(resource.get(), dir.WidePath("back.ico")), 1);
    const std::string back = ReadAll(dir.Path("back.ico"));
    EXPECT_EQ(back.substr(back.size() - png.size()), png);
    EXPECT_EQ(back[6 + 16], '\0') << "256 pixels wide";
    EXPECT_EQ(back[6 + 16 + 6], 32) << "bit count";
}

TEST(IcoFiles, WriteFailuresKeepTheOldFile) {
    TempDir dir;
    CIcons icons;
    MessageCapture capture;
    Image image(IconImage(2, 2, 4));
    const std::u16string nowhere = dir.WidePath("no/such/folder.ico");
    EXPECT_EQ(icons.WriteIconToICOFile({&image.image}, nowhere), 0);
    ASSERT_EQ(capture.messages.size(), 1u);
    EXPECT_EQ(capture.messages[0].first, u"Error when creating a file!");
    EXPECT_EQ(capture.messages[0].second, nowhere);

    WriteAll(dir.Path("old.ico"), "old");
    ICONIMAGE noData{};
    // The good image stands first, so a writer that stored images as it went would have replaced
    // the old contents before it met the bad one.
    EXPECT_EQ(icons.WriteIconToICOFile({&image.image, &noData}, dir.WidePath("old.ico")), 0);
    EXPECT_EQ(icons.WriteIconToICOFile({&image.image, nullptr}, dir.WidePath("old.ico")), 0);
    // The cast selects the overload that takes an ICONRESOURCE pointer.
    EXPECT_EQ(icons.WriteIconToICOFile(static_cast<const ICONRESOURCE*>(nullptr), dir.WidePath("old.ico")), 0);
    EXPECT_EQ(ReadAll(dir.Path("old.ico")), "old");
}

TEST(IcoFiles, HostileFilesNeverReadOutOfBounds) {
    // Every prefix of a valid file and every single-byte change in its header and directory:
    // the reader must fail cleanly or succeed, never read outside what it allocated.
    const std::string good = IcoFile({IconImage(3, 2, 4), IconImage(2, 2, 32)});
    TempDir dir;
    CIcons icons;
    std::vector<std::string> variants;
    for (size_t n = 0; n < good.size(); ++n)
        variants.push_back(good.substr(0, n));
    // 38 bytes of file header and directory, then the 40-byte header of the first image: 78
    // positions with 5 values each, on top of one variant per shorter length. The values sit at
    // the edges of signed and unsigned bytes.
    for (size_t at = 0; at < 38 + 40; ++at)
        for (int v : {0x00, 0x01, 0x7F, 0x80, 0xFF}) {
            std::string s = good;
            s[at] = static_cast<char>(v);
            variants.push_back(s);
        }
    for (const std::string& bytes : variants) {
        WriteAll(dir.Path("h.ico"), bytes);
        std::vector<CIcons::IconHandle> handles;
        CIcons::Error_ReadIconFromICOFile error = CIcons::NoError;
        auto resource = icons.ReadIconFromICOFile(dir.WidePath("h.ico"), handles, error);
        // The result and the code must agree both ways: null with NoError is as wrong as a
        // resource with an error. A stray read itself shows up here only as a crash or under a
        // memory checker.
        EXPECT_EQ(resource == nullptr, error != CIcons::NoError);
        for (CIcons::IconHandle h : handles)
            partfam::platform::DestroyIcon(h);
        // Images that got through the reader go on to the bitmap writer, whose result is ignored:
        // it may refuse them but must stay in bounds.
        if (resource)
            for (uint32_t i = 0; i < resource->NumImages; ++i)
                icons.IconImageToBMPFile(dir.WidePath("h.bmp"), &resource->Images[i]);
    }
}

// An icon file whose `count` directory entries all name the one image.
std::string OneImageManyEntries(const std::string& image, uint32_t count) {
    std::string file;
    PutU16(file, 0);
    PutU16(file, 1);
    PutU16(file, count);
    for (uint32_t i = 0; i < count; ++i) {
        file += std::string(4, '\0');
        PutU16(file, 1);
        PutU16(file, 32);
        PutU32(file, static_cast<uint32_t>(image.size()));
        PutU32(file, 6 + 16 * count);
    }
    return file + image;
}

TEST(IcoFiles, TheImagesOfOneIconHaveABudget) {
    // Without it, 2,000 entries naming one 4 MiB image ask for 8 GB, 65,535 for 550 GB.
    struct Case {
        uint32_t side; // of the 32-bit image, pixels
        uint32_t entries;
        bool read;
    };
    TempDir dir;
    CIcons icons;
    // A 16 x 16 image is 40 + 1024 + 64 = 1128 bytes, and 65535 of them come to about 74 million,
    // over the 64 MiB (67,108,864) by data alone. The last two cases must stay readable, so the
    // budget cannot simply be tightened.
    for (const Case& c : {Case{1024, 2000, false}, Case{16, 65535, false}, Case{1024, 7, true}, Case{256, 60, true}}) {
        SCOPED_TRACE(std::to_string(c.entries) + " x " + std::to_string(c.side));
        WriteAll(dir.Path("many.ico"), OneImageManyEntries(IconImage(c.side, c.side, 32), c.entries));
        std::vector<CIcons::IconHandle> handles;
        CIcons::Error_ReadIconFromICOFile error = CIcons::NoError;
        auto resource = icons.ReadIconFromICOFile(dir.WidePath("many.ico"), handles, error);
        EXPECT_EQ(resource != nullptr, c.read);
        EXPECT_EQ(error, c.read ? CIcons::NoError : CIcons::AllocIconError);
        // All or nothing: a refused icon leaves no live handle, a read one has no null among its
        // handles.
        EXPECT_EQ(std::count(handles.begin(), handles.end(), nullptr), c.read ? 0 : std::ptrdiff_t(handles.size()));
        for (CIcons::IconHandle h : handles)
            partfam::platform::DestroyIcon(h);
    }
    MessageCapture capture;
    // Nine copies hold about 39 million bytes of image data, less than 64 MiB, and are still
    // refused, so the budget counts more than the bytes taken from the file.
    WriteAll(dir.Path("many.ico"), OneImageManyEntries(IconImage(1024, 1024, 32), 9));
    EXPECT_EQ(icons.ReadIconFromICOFile(dir.WidePath("many.ico")), nullptr);
    ASSERT_FALSE(capture.messages.empty());
    EXPECT_EQ(capture.messages.back().first, u"The images of this icon would take more than 64 MiB!");
}

} // namespace
