/*
 * Computes where the parts of a bitmap block lie, converts such blocks to another size or depth,
 * and moves them to and from BMP files. ComputeDibLayout supplies the offsets and sizes that the
 * conversion and file methods check before they allocate or copy; the small pointer and size
 * helpers trust the header they are given. ReadBitmapFile returns a block that can go straight
 * into ConvertToFormat, while WriteBitmapFile expects an icon image's header with its doubled
 * height. Failures come back as null or 0, and the file methods also show a message for most of
 * them.
 */
#include "icons/Dib.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "platform/Files.h"
#include "platform/MessageSink.h"
#include "platform/detail/ByteOrder.h"
#include "text/Utf.h"

using partfam::DibPtr;
using partfam::platform::BitmapInfoHeader;
using partfam::platform::DibLayout;
using partfam::platform::LoadLittleEndian32;
using partfam::platform::RgbQuad;
using partfam::platform::StoreLittleEndian32;

namespace {

constexpr uint64_t kFileHeaderBytes = 14;
// Compared with a value put together low byte first, so 'B' (0x42) is the low byte and 'M' (0x4D)
// the high one.
constexpr uint16_t kBitmapType = 0x4D42; // "BM"

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Must not throw, since it is also called from catch blocks whose methods go on to return null or
// 0.
void Show(const char16_t* text, const std::u16string& path) noexcept {
    try {
        partfam::platform::ShowMessage(text, path);
    } catch (...) {
        // Without memory for the message the result still reports the failure.
    }
}

// The item size is 1, so fwrite returns a byte count and a short write shows as a difference. Size
// 0 succeeds at once, as for the missing colour table of a 24-bit image.
bool WriteAll(std::FILE* file, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// Copies up to `count` colour table entries from the source table (of sourceCount entries) and
// clears the rest, so that a short source table is never read past its end.
void CopyTable(RgbQuad* target, uint32_t count, const uint8_t* sourceTable, uint64_t sourceCount) {
    // With 10 source entries and a count of 16, 40 bytes are copied and the last 24 are cleared;
    // with 300 source entries and a count of 256, the copy stops at 256.
    const uint64_t copied = sourceCount < count ? sourceCount : count;
    std::memcpy(target, sourceTable, copied * sizeof(RgbQuad));
    std::memset(target + copied, 0, (count - copied) * sizeof(RgbQuad));
}

// Chooses the table by the target's depth. Source colours are taken over only at equal depth,
// because only then do the source's indices fit the table. A target depth other than 1, 4 or 8 has
// no table here and nothing is written.
void FillTable(RgbQuad* table, uint32_t bits, const BitmapInfoHeader& source, const uint8_t* sourceTable,
               uint64_t sourceCount) {
    const uint32_t sourceBits = uint32_t(source.planes) * source.bitCount;
    if (bits == 1) {
        table[0] = RgbQuad{0, 0, 0, 0};
        table[1] = RgbQuad{0xFF, 0xFF, 0xFF, 0};
    } else if (bits == 4) {
        if (sourceBits == 4 && sourceTable)
            CopyTable(table, 16, sourceTable, sourceCount);
        else
            std::memcpy(table, partfam::platform::StandardPalette16().data(), 16 * sizeof(RgbQuad));
    } else if (bits == 8) {
        if (sourceBits == 8 && sourceTable)
            CopyTable(table, 256, sourceTable, sourceCount);
        else
            std::memcpy(table, partfam::platform::HalftonePalette256().data(), 256 * sizeof(RgbQuad));
    }
}

} // namespace

// Built on first use, which C++ makes thread-safe. CDib has no data members, so its users share no
// changeable state.
CDib& CDib::Shared() {
    static CDib dib;
    return dib;
}

uint32_t CDib::GetColorCount(const Header* header) const {
    return header ? static_cast<uint32_t>(partfam::platform::DibColorCount(*header)) : 0;
}

// Each entry is a 4-byte RgbQuad: an 8-bit bitmap whose used-colour count is 0 gets 256 entries,
// or 1024 bytes.
uint32_t CDib::GetColorTableSize(const Header* header) const {
    return 4 * GetColorCount(header);
}

// Uses the header's own size field, so a header longer than 40 bytes works too. For a 40-byte
// header at 8 bits with 256 colours the rows start at 40 + 1024 = 1064. Nothing is checked against
// the block's size; the caller must know that the parts fit.
uint8_t* CDib::GetBitsPointer(Header* header) const {
    return header ? reinterpret_cast<uint8_t*>(header) + header->size + GetColorTableSize(header) : nullptr;
}

// Casting const away is harmless because the other overload only computes an address and writes
// nothing.
const uint8_t* CDib::GetBitsPointer(const Header* header) const {
    return GetBitsPointer(const_cast<Header*>(header));
}

// A negative width gives 0, since the cast to 64 bits would turn it into a huge one. Example: 17
// pixels at 4 bits are 68 bits, which round up to three 32-bit units, or 12 bytes.
uint32_t CDib::GetRowBytes(const Header* header) const {
    if (!header || header->width < 0)
        return 0;
    return static_cast<uint32_t>(
        partfam::platform::DibRowBytes(static_cast<uint64_t>(header->width), header->planes, header->bitCount));
}

void CDib::FillColorTable(Header* target, const Header* source) const {
    if (!target)
        return;
    const uint32_t bits = uint32_t(target->planes) * target->bitCount;
    auto* table =
        reinterpret_cast<RgbQuad*>(reinterpret_cast<uint8_t*>(target) + partfam::platform::kBitmapInfoHeaderSize);
    // Stands in for a null source: its depth is 0, which never equals 4 or 8, so the standard
    // palettes are used.
    const BitmapInfoHeader empty{};
    const uint8_t* sourceTable = source ? reinterpret_cast<const uint8_t*>(source) + source->size : nullptr;
    FillTable(table, bits, source ? *source : empty, sourceTable, source ? GetColorCount(source) : 0);
}

// Works out the block's extent from the header and passes it on as the size, so the caller must
// guarantee that the block really is that long.
DibPtr CDib::ConvertToFormat(const Header* source, uint32_t width, uint32_t height, uint32_t bits, bool stretch) const {
    if (!source)
        return nullptr;
    DibLayout layout;
    if (!partfam::platform::ComputeDibLayout(*source, source->height, layout))
        return nullptr;
    return ConvertToFormat(reinterpret_cast<const uint8_t*>(source), layout.end, width, height, bits, stretch);
}

DibPtr CDib::ConvertToFormat(const uint8_t* source, size_t sourceSize, uint32_t width, uint32_t height, uint32_t bits,
                             bool stretch) const {
    if (!source || sourceSize < partfam::platform::kBitmapInfoHeaderSize)
        return nullptr;
    BitmapInfoHeader sourceHeader;
    // Copied out because a raw byte block need not be aligned for a header.
    std::memcpy(&sourceHeader, source, sizeof sourceHeader);
    partfam::platform::DibReader reader;
    if (!reader.Init(source, sourceSize, sourceHeader.height))
        return nullptr;
    const uint64_t maxDimension = std::numeric_limits<int32_t>::max();
    // Both dimensions are stored as int32_t below, so larger values are refused here instead of
    // turning negative in the casts.
    if (width == 0 || height == 0 || width > maxDimension || height > maxDimension ||
        !partfam::platform::IsSupportedDepth(bits))
        return nullptr;
    const uint32_t tableCount = bits <= 8 ? (1u << bits) : 0;
    const uint64_t rowBytes = partfam::platform::DibRowBytes(width, 1, bits);
    // Cannot wrap: with both dimensions below 2^31 and at most 4 bytes per pixel, the sum stays
    // under 2^64. For 32 x 32 pixels at 8 bits it is 40 + 1024 + 1024 = 2088 bytes.
    const uint64_t total = partfam::platform::kBitmapInfoHeaderSize + 4 * tableCount + rowBytes * height;
    if (total > std::numeric_limits<uint32_t>::max())
        return nullptr;
    DibPtr target(static_cast<BitmapInfoHeader*>(std::malloc(total)));
    if (!target)
        return nullptr;
    // Fields not set here stay 0, among them the used-colour count, so GetColorCount later derives
    // 2, 16 or 256 from the depth, in agreement with tableCount.
    BitmapInfoHeader header{};
    header.size = partfam::platform::kBitmapInfoHeaderSize;
    header.width = static_cast<int32_t>(width);
    header.height = static_cast<int32_t>(height);
    header.planes = 1;
    header.bitCount = static_cast<uint16_t>(bits);
    std::memcpy(target.get(), &header, sizeof header);
    auto* table = reinterpret_cast<RgbQuad*>(reinterpret_cast<uint8_t*>(target.get()) + sizeof header);
    FillTable(table, bits, sourceHeader, source + reader.Layout().tableOffset, reader.Layout().colorCount);
    // Indices keep their meaning only if the target received the source's own table, which
    // FillTable does for equal depths of 4 or 8. A 1-bit target always gets black and white, so
    // its pixels go by colour even from a 1-bit source.
    const bool copyIndices = (bits == 4 || bits == 8) && reader.BitsPerPixel() == bits;
    try {
        partfam::platform::RenderDib(reader, header, table, reinterpret_cast<uint8_t*>(table + tableCount), stretch,
                                     copyIndices);
    } catch (...) {
        return nullptr;
    }
    return target;
}

DibPtr CDib::ReadBitmapFile(const std::u16string& path) const {
    std::string name;
    try {
        name = partfam::ToUtf8(path);
    } catch (...) {
        Show(u"Error when opening a bitmap file!", path);
        return nullptr;
    }
    FilePtr file(partfam::platform::OpenFileForReading(name));
    struct stat st;
    // The size checks below rest on st_size, which means a content length for regular files; pipes
    // and devices are therefore refused.
    if (!file || ::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode)) {
        Show(u"Error when opening a bitmap file!", path);
        return nullptr;
    }
    const uint64_t fileSize = static_cast<uint64_t>(st.st_size);
    uint8_t fileHeader[kFileHeaderBytes];
    if (std::fread(fileHeader, 1, sizeof fileHeader, file.get()) != sizeof fileHeader) {
        Show(u"Error when reading header of a bitmap file!", path);
        return nullptr;
    }
    // The fields are assembled byte by byte, independent of struct padding and host byte order.
    // The file size stated in bytes 2 to 5 is not used; fstat's value counts instead.
    const uint32_t type = fileHeader[0] | (fileHeader[1] << 8);
    const uint32_t reserved1 = fileHeader[6] | (fileHeader[7] << 8);
    const uint32_t reserved2 = fileHeader[8] | (fileHeader[9] << 8);
    const uint32_t pixelFileOffset = LoadLittleEndian32(fileHeader + 10);
    if (type != kBitmapType || reserved1 != 0 || reserved2 != 0) {
        Show(u"Unknown bitmap format file!", path);
        return nullptr;
    }
    // Starts with room for the header alone; the block grows once the header's sizes have been
    // checked.
    DibPtr dib(static_cast<BitmapInfoHeader*>(std::malloc(sizeof(BitmapInfoHeader))));
    if (!dib) {
        Show(u"Error when reallocating memory of a bitmap!", path);
        return nullptr;
    }
    if (std::fread(dib.get(), 1, sizeof(BitmapInfoHeader), file.get()) != sizeof(BitmapInfoHeader)) {
        Show(u"Error when reading a bitmap information header!", path);
        return nullptr;
    }
    if (dib->size != partfam::platform::kBitmapInfoHeaderSize) {
        Show(u"Not support a bitmap of OS/2 style!", path);
        return nullptr;
    }
    // Every size the header states is checked against the file before the block is grown, so a
    // hostile header cannot make us allocate or read more than the file holds.
    DibLayout layout;
    if (!partfam::platform::ComputeDibLayout(*dib, dib->height, layout)) {
        Show(u"Fail to reallocate memory a bitmap information header needs!", path);
        return nullptr;
    }
    const uint64_t tableBytes = layout.pixelOffset - layout.tableOffset;
    // Layout offsets count from the start of the block, so the 14-byte file header is added. An
    // 8-bit bitmap with 256 colours has its table end at 14 + 1064 = 1078.
    const uint64_t tableEnd = kFileHeaderBytes + layout.pixelOffset;
    if (tableEnd > fileSize) {
        Show(u"Error when reading bitmap color table!", path);
        return nullptr;
    }
    // A stored offset of 0 is read as pixels following the colour table directly.
    const uint64_t pixelStart = pixelFileOffset != 0 ? pixelFileOffset : tableEnd;
    if (pixelStart > fileSize) {
        Show(u"Error when locating size of a bitmap file!", path);
        return nullptr;
    }
    // The check before this one keeps pixelStart within fileSize, so the subtraction cannot wrap.
    if (layout.pixelBytes > fileSize - pixelStart) {
        Show(u"Error when reading a bitmap file!", path);
        return nullptr;
    }
    auto* grown = static_cast<BitmapInfoHeader*>(std::realloc(dib.get(), layout.end));
    if (!grown) {
        Show(u"Fail to reallocate memory a bitmap information header needs!", path);
        return nullptr;
    }
    // realloc has already taken over the old block, so its pointer is released, not freed, before
    // the new one is adopted. On failure `dib` would still own the old block.
    dib.release();
    dib.reset(grown);
    auto* bytes = reinterpret_cast<uint8_t*>(dib.get());
    if (tableBytes != 0 && std::fread(bytes + layout.tableOffset, 1, tableBytes, file.get()) != tableBytes) {
        Show(u"Error when reading bitmap color table!", path);
        return nullptr;
    }
    // The file may have a gap between table and pixels. With offset 0 the position is already
    // right after the table was read.
    if (pixelFileOffset != 0 && ::fseeko(file.get(), static_cast<off_t>(pixelFileOffset), SEEK_SET) != 0) {
        Show(u"Error when locating size of a bitmap file!", path);
        return nullptr;
    }
    if (layout.pixelBytes != 0 &&
        std::fread(bytes + layout.pixelOffset, 1, layout.pixelBytes, file.get()) != layout.pixelBytes) {
        Show(u"Error when reading a bitmap file!", path);
        return nullptr;
    }
    return dib;
}

int CDib::WriteBitmapFile(const std::u16string& path, const Header* header) const {
    if (!header)
        return 0;
    DibLayout layout;
    // An icon's header counts colour and mask rows together: a 32 x 32 icon states height 64, and
    // the layout is computed for 32.
    if (!partfam::platform::ComputeDibLayout(*header, header->height / 2, layout))
        return 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(header);
    const uint64_t tableBytes = layout.pixelOffset - layout.tableOffset;
    const uint64_t fileSize =
        kFileHeaderBytes + partfam::platform::kBitmapInfoHeaderSize + tableBytes + layout.pixelBytes;
    if (fileSize > std::numeric_limits<uint32_t>::max())
        return 0;

    // The remaining bytes are zero, including the reserved fields that ReadBitmapFile requires to
    // be 0.
    uint8_t fileHeader[kFileHeaderBytes] = {'B', 'M'};
    StoreLittleEndian32(fileHeader + 2, static_cast<uint32_t>(fileSize));
    // For a 4-bit image with 16 colours this is 14 + 40 + 64 = 118.
    StoreLittleEndian32(fileHeader + 10, static_cast<uint32_t>(kFileHeaderBytes +
                                                               partfam::platform::kBitmapInfoHeaderSize + tableBytes));
    // The file holds the colour bitmap alone: its header counts the colour rows only. A larger
    // header in memory is written as the 40-byte header that the pixel offset assumes.
    BitmapInfoHeader info;
    std::memcpy(&info, header, sizeof info);
    info.size = partfam::platform::kBitmapInfoHeaderSize;
    info.height = header->height / 2;

    bool created = false;
    bool written = false;
    std::string name;
    try {
        name = partfam::ToUtf8(path);
    } catch (...) {
        Show(u"Fail to create a bitmap file", path);
        return 0;
    }
    // Runs inside WriteFileAtomically. The two flags record how far it came, which the bare result
    // cannot tell.
    const auto write = [&](std::FILE* file) {
        created = true;
        if (!WriteAll(file, fileHeader, sizeof fileHeader) || !WriteAll(file, &info, sizeof info) ||
            !WriteAll(file, bytes + layout.tableOffset, tableBytes) ||
            !WriteAll(file, bytes + layout.pixelOffset, layout.pixelBytes))
            return false;
        written = true;
        return true;
    };
    bool saved = false;
    try {
        saved = partfam::platform::WriteFileAtomically(name, write);
    } catch (...) {
        saved = false;
    }
    if (saved)
        return 1;
    // Opened but not fully written means the content failed. Otherwise the file was never opened,
    // or the step after a complete write failed.
    if (created && !written)
        Show(u"Error when writing header of a bitmap file!", path);
    else
        Show(u"Fail to create a bitmap file", path);
    return 0;
}
