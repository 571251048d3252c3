/*
 * Moves icon images between ICO files, module resources, the clipboard, BMP files and icon
 * handles. The readers keep each image as one malloc block in Bits; AdjustIconImagePointers then
 * checks that block, derives size and depth and points Header, ColorRows and MaskRows into it, so
 * it has to run once the bytes and NumBytes are set. Both readers charge their images to a common
 * byte budget and fill one ICONRESOURCE, whose destructor frees the image blocks on early returns.
 * The writer vets the whole image list before it opens the target. Clipboard, DIB and BMP input
 * all end in DibBlockToIconImage, which replaces an image's block.
 */
#include "icons/Icons.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/MessageSink.h"
#include "platform/detail/ByteOrder.h"
#include "text/Utf.h"

using partfam::platform::BitmapInfoHeader;
using partfam::platform::DibLayout;
using partfam::platform::LoadBigEndian32;
using partfam::platform::LoadLittleEndian16;
using partfam::platform::LoadLittleEndian32;
using partfam::platform::StoreLittleEndian16;
using partfam::platform::StoreLittleEndian32;

namespace {

// Three little-endian 16-bit words: a reserved 0, the type 1 for icons, and the number of images.
constexpr uint32_t kIcoHeaderBytes = 6;
// The directory follows the header directly, so in a file of three images the first image can
// start at 6 + 3 x 16 = 54.
constexpr uint32_t kIcoEntryBytes = 16;
// Two bytes shorter than a file entry: it ends in a 16-bit resource ID where the file entry has a
// 32-bit offset.
constexpr uint32_t kGroupEntryBytes = 14;
constexpr uint32_t kImageSizeField = 20; // biSizeImage, written as 0 in icon files
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// unique_ptr does not call its deleter for a null pointer, so a failed open never reaches fclose.
struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct ModuleCloser {
    void operator()(partfam::platform::ModuleObject* module) const noexcept { partfam::platform::FreeModule(module); }
};

// Opens the clipboard when constructed and closes it on every way out of the scope, but only if
// the opening succeeded. Users must test `open` before they touch the clipboard.
struct ClipboardSession {
    bool open = partfam::platform::OpenClipboard();
    ~ClipboardSession() {
        if (open)
            partfam::platform::CloseClipboard();
    }
};

// Also called from catch handlers, so no exception may leave it; turning the text into a string
// may itself need memory.
void Show(const char16_t* text, const std::u16string& caption) noexcept {
    try {
        partfam::platform::ShowMessage(text, caption);
    } catch (...) {
        // Without memory for the message the result still reports the failure.
    }
}

// There is no default case, so a compiler can point out an enumerator added without a message. The
// last return serves NoError.
const char16_t* MessageFor(CIcons::Error_ReadIconFromICOFile code) {
    switch (code) {
    case CIcons::OpenFileError:
        return u"Error when opening an icon file!";
    case CIcons::AllocIconError:
        return u"Error when allocating memory for an icon!";
    case CIcons::ReadHeaderError:
        return u"Error when reading header of an icon file!";
    case CIcons::ReallocIconError:
        return u"Error when reallocating memory for an icon!";
    case CIcons::AllocDirectoryError:
        return u"Error when reallocating memory for an icon file!";
    case CIcons::ReadDirectoryError:
        return u"Error when reading an icon file!";
    case CIcons::LocateImageError:
        return u"Error when locating content of an icon!";
    case CIcons::ReadImageError:
        return u"Error when reading content of an icon!";
    case CIcons::ConvertImageError:
        return u"Error when transforming inner format of an icon!";
    case CIcons::NoError:
        break;
    }
    return u"";
}

// A short write counts as failure. Zero bytes succeed without the data pointer being used.
bool WriteAll(std::FILE* file, const void* data, size_t size) {
    return size == 0 || std::fwrite(data, 1, size, file) == size;
}

// The fixed-size name fields keep as much of the path as fits, always terminated.
void StoreName(char16_t (&field)[kIconFileNameLength], const std::u16string& name) {
    // One element is held back for the terminator. The field is zeroed first, so a short name
    // leaves nothing of a longer one behind it.
    const size_t length = std::min(name.size(), kIconFileNameLength - 1);
    std::fill(std::begin(field), std::end(field), u'\0');
    std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(length), field);
}

bool IsPng(const uint8_t* data, size_t size) {
    return data && size >= sizeof kPngSignature && std::memcmp(data, kPngSignature, sizeof kPngSignature) == 0;
}

// Icon files may hold images stored as PNG. Their size and depth come from the PNG header; they
// have no bitmap parts to point at.
bool ReadPngImage(ICONIMAGE& image) {
    const uint8_t* data = image.Bits;
    // 33 bytes are the 8-byte signature and a whole IHDR chunk (length 4, type 4, data 13,
    // checksum 4), so the fixed offsets read below, up to 25, lie inside the block. Numbers in a
    // PNG are big-endian, unlike those of the icon file around it.
    if (image.NumBytes < 33 || std::memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    const uint32_t width = LoadBigEndian32(data + 16);
    const uint32_t height = LoadBigEndian32(data + 20);
    uint32_t channels = 0;
    // The PNG colour type gives the samples per pixel: grey and palette 1, RGB 3, grey with alpha
    // 2, RGBA 4. Other values are refused.
    switch (data[25]) {
    case 0:
    case 3:
        channels = 1;
        break;
    case 2:
        channels = 3;
        break;
    case 4:
        channels = 2;
        break;
    case 6:
        channels = 4;
        break;
    default:
        return false;
    }
    if (width == 0 || height == 0)
        return false;
    image.Width = width;
    image.Height = height;
    // Bits per pixel over all channels: RGBA with 8 bits a channel gives 4 x 8 = 32.
    image.Colors = channels * data[24];
    // A null Header marks an image without bitmap parts; MakeIconFromResource and
    // IconImageToBMPFile test for it.
    image.Header = nullptr;
    image.ColorRows = nullptr;
    image.MaskRows = nullptr;
    return true;
}

// A block for `count` images, zeroed, with its fixed part constructed.
ICONRESOURCE* ConstructIconBlock(void* block, uint32_t count) {
    std::memset(block, 0, ICONRESOURCE::BlockSize(count));
    // Placement new into a block from ICONRESOURCE::operator new, so a later plain delete runs the
    // destructor and frees with the matching function. As the count is set at once, the destructor
    // visits slots not filled yet; their Bits are null, which free accepts.
    auto* resource = ::new (block) ICONRESOURCE();
    resource->NumImages = count;
    return resource;
}

// What an image contributes to an icon file: planes and bit count for its directory entry.
// False for an image without data that an icon file can hold.
bool ImageFileFields(const ICONIMAGE* image, uint32_t& planes, uint32_t& bitCount) {
    if (!image || !image->Bits)
        return false;
    // Colors of a PNG already is the full depth, so planes is 1 and the product of the two still
    // gives the bits per pixel.
    if (IsPng(image->Bits, image->NumBytes)) {
        planes = 1;
        bitCount = image->Colors;
        return true;
    }
    if (image->NumBytes < partfam::platform::kBitmapInfoHeaderSize)
        return false;
    // Planes and bit count sit at offsets 12 and 14 of a bitmap header. They are taken from the
    // bytes, so the image's Header pointer need not be set.
    planes = LoadLittleEndian16(image->Bits + 12);
    bitCount = LoadLittleEndian16(image->Bits + 14);
    return true;
}

// What an image adds to its icon's cost (CIcons::kMaxIconBytes): false once the total is past it.
bool AddImageCost(uint64_t& total, uint64_t storedBytes, uint64_t width, uint64_t height) {
    const uint64_t limit = CIcons::kMaxIconBytes;
    // Capping the total at the limit keeps the subtraction from wrapping below zero.
    if (storedBytes > limit - std::min(total, limit))
        return false;
    total += storedBytes;
    // Dividing the limit instead of multiplying the sides keeps the product from overflowing. With
    // a limit of 64 MiB there is room for 16,777,216 pixels of 4 bytes, so a width of 4096 allows
    // a height of at most 4096. The test of width also avoids a division by zero.
    if (width && height > (limit / 4) / width)
        return false;
    const uint64_t pixelBytes = width * height * 4;
    if (pixelBytes > limit - total)
        return false;
    total += pixelBytes;
    return true;
}

const char16_t kIconOverBudget[] = u"The images of this icon would take more than 64 MiB!";

} // namespace

// Only Bits is freed: Header, ColorRows and MaskRows point into the same block or are null.
ICONRESOURCE::~ICONRESOURCE() {
    for (uint32_t i = 0; i < NumImages; ++i)
        std::free(Images[i].Bits);
}

// Icon blocks are larger than the type itself, because further images follow the first in the same
// block. All forms of new and delete therefore rest on malloc and free, whatever the size asked
// for.
void* ICONRESOURCE::operator new(std::size_t size) {
    void* block = std::malloc(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void* ICONRESOURCE::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return std::malloc(size);
}

void ICONRESOURCE::operator delete(void* block) noexcept {
    std::free(block);
}

void ICONRESOURCE::operator delete(void* block, const std::nothrow_t&) noexcept {
    std::free(block);
}

// At least one image is counted, so a block for 0 images is as large as one for 1 and still holds
// the whole declared type.
size_t ICONRESOURCE::BlockSize(uint32_t count) {
    return offsetof(ICONRESOURCE, Images) + sizeof(ICONIMAGE) * std::max<size_t>(count, 1);
}

// Refuses anything but reserved word 0 and type 1, so cursor files (type 2) do not pass.
// imageCount is set only on success.
bool CIcons::ReadICOHeader(std::FILE* file, uint32_t& imageCount) {
    uint8_t words[kIcoHeaderBytes];
    if (!file || std::fread(words, 1, sizeof words, file) != sizeof words)
        return false;
    if (LoadLittleEndian16(words) != 0 || LoadLittleEndian16(words + 2) != 1)
        return false;
    imageCount = LoadLittleEndian16(words + 4);
    return true;
}

// The count is cut to 16 bits here; WriteImages has refused longer lists before it calls this.
bool CIcons::WriteICOHeader(std::FILE* file, uint32_t imageCount) {
    uint8_t words[kIcoHeaderBytes];
    StoreLittleEndian16(words, 0);
    StoreLittleEndian16(words + 2, 1);
    StoreLittleEndian16(words + 4, static_cast<uint16_t>(imageCount));
    return file && WriteAll(file, words, sizeof words);
}

// The fields are written only after all checks have passed, so a false result leaves the image as
// it was. Images stored as PNG take their own path and get null part pointers.
bool CIcons::AdjustIconImagePointers(ICONIMAGE* image) {
    if (!image || !image->Bits)
        return false;
    if (IsPng(image->Bits, image->NumBytes))
        return ReadPngImage(*image);
    if (image->NumBytes < partfam::platform::kBitmapInfoHeaderSize)
        return false;
    auto* header = reinterpret_cast<BitmapInfoHeader*>(image->Bits);
    // The header of an icon image counts colour rows and mask rows together: a height of 64 means
    // an image of 32 rows.
    const int64_t rows = header->height / 2;
    // The pointers must stay inside the block: a header whose parts do not fit cannot be set up.
    DibLayout layout;
    if (!partfam::platform::ComputeDibLayout(*header, rows, layout))
        return false;
    // The mask has one bit per pixel and rows padded to 4 bytes: 32 x 32 pixels take 32 x 4 = 128
    // bytes.
    const uint64_t maskBytes = partfam::platform::DibRowBytes(static_cast<uint64_t>(header->width), 1, 1) * rows;
    // The first comparison has to come first: only when layout.end fits can the subtraction in the
    // second not wrap.
    if (layout.end > image->NumBytes || maskBytes > image->NumBytes - layout.end)
        return false;
    image->Header = header;
    image->Width = static_cast<uint32_t>(header->width);
    image->Height = static_cast<uint32_t>(rows);
    image->Colors = uint32_t(header->planes) * header->bitCount;
    image->ColorRows = CDib::Shared().GetBitsPointer(header);
    // The mask rows follow the colour rows directly; the check above has made sure that they end
    // inside the block.
    image->MaskRows = image->ColorRows + layout.pixelBytes;
    return true;
}

std::unique_ptr<ICONRESOURCE> CIcons::ReadIconFromICOFile(const std::u16string& path) {
    // AllocIconError stands both for memory that ran out and for a refused budget; the extra flag
    // lets the message tell them apart.
    Error_ReadIconFromICOFile error = NoError;
    bool overBudget = false;
    auto resource = ReadIco(path, nullptr, error, &overBudget);
    if (error != NoError)
        Show(overBudget ? kIconOverBudget : MessageFor(error), path);
    return resource;
}

std::unique_ptr<ICONRESOURCE> CIcons::ReadIconFromICOFile(const std::u16string& path, std::vector<IconHandle>& icons) {
    Error_ReadIconFromICOFile error = NoError;
    bool overBudget = false;
    auto resource = ReadIco(path, &icons, error, &overBudget);
    if (error != NoError)
        Show(overBudget ? kIconOverBudget : MessageFor(error), path);
    return resource;
}

std::unique_ptr<ICONRESOURCE> CIcons::ReadIconFromICOFile(const std::u16string& path, std::vector<IconHandle>& icons,
                                                          Error_ReadIconFromICOFile& error) {
    // This form shows no message and leaves the code to the caller, for whom an icon over budget
    // arrives as AllocIconError.
    return ReadIco(path, &icons, error);
}

// Reads in file order of trust: header, directory, then each image in directory order, with every
// size checked against the file's before memory is taken for it. When icons is given, slot i
// receives the handle of image i.
std::unique_ptr<ICONRESOURCE> CIcons::ReadIco(const std::u16string& path, std::vector<IconHandle>* icons,
                                              Error_ReadIconFromICOFile& error, bool* overBudget) {
    error = NoError;
    uint64_t cost = 0;
    std::vector<IconHandle> made; // handles of this call, released again on failure
    // Each finished image adds one handle to `made`, so its index is also the slot in icons.
    // Destroyed handles are nulled there, so the caller keeps none that is dead; slots not yet
    // reached, and the vector's new length, stay. Without icons `made` is empty and the null
    // pointer is never followed.
    const auto fail = [&](Error_ReadIconFromICOFile code) {
        error = code;
        for (size_t i = 0; i < made.size(); ++i) {
            partfam::platform::DestroyIcon(made[i]);
            (*icons)[i] = nullptr;
        }
        return nullptr;
    };
    try {
        FilePtr file(partfam::platform::OpenFileForReading(partfam::ToUtf8(path)));
        struct stat st;
        // Only regular files are taken, because st_size is the bound for all checks below.
        if (!file || ::fstat(fileno(file.get()), &st) != 0 || !S_ISREG(st.st_mode))
            return fail(OpenFileError);
        const uint64_t fileSize = static_cast<uint64_t>(st.st_size);

        // This block has no owner until the unique_ptr further down takes it, so each return
        // before that point must delete it by hand.
        void* block = ICONRESOURCE::operator new(ICONRESOURCE::BlockSize(1), std::nothrow);
        if (!block)
            return fail(AllocIconError);
        uint32_t count = 0;
        if (!ReadICOHeader(file.get(), count)) {
            ICONRESOURCE::operator delete(block);
            return fail(ReadHeaderError);
        }
        // The directory must be in the file before anything is sized after its count.
        if (kIcoHeaderBytes + uint64_t(count) * kIcoEntryBytes > fileSize) {
            ICONRESOURCE::operator delete(block);
            return fail(ReadDirectoryError);
        }
        // Nothing has been stored in the first block yet, so it is replaced and not copied. For 0
        // or 1 images it is large enough already.
        if (count > 1) {
            void* grown = ICONRESOURCE::operator new(ICONRESOURCE::BlockSize(count), std::nothrow);
            ICONRESOURCE::operator delete(block);
            if (!grown)
                return fail(ReallocIconError);
            block = grown;
        }
        std::unique_ptr<ICONRESOURCE> resource(ConstructIconBlock(block, count));
        StoreName(resource->IcoFileName, path);
        StoreName(resource->ModuleFileName, std::u16string());
        resource->Changed = 0;
        if (icons) {
            // The vector grows when it is too short but is never shortened; a longer one keeps its
            // extra slots.
            if (icons->size() < count)
                icons->resize(count, nullptr);
            // Reserving now means the push_back in the loop cannot throw just after a handle was
            // made, which would lose that handle.
            made.reserve(count);
        }

        // malloc(0) may return null, which would look like exhausted memory for an icon without
        // images; hence at least 1 byte.
        std::unique_ptr<uint8_t, partfam::FreeDeleter> directory(
            static_cast<uint8_t*>(std::malloc(std::max<size_t>(size_t(count) * kIcoEntryBytes, 1))));
        if (!directory)
            return fail(AllocDirectoryError);
        if (count != 0 && std::fread(directory.get(), kIcoEntryBytes, count, file.get()) != count)
            return fail(ReadDirectoryError);

        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = directory.get() + size_t(i) * kIcoEntryBytes;
            // An entry holds the image's byte count at offset 8 and its position, from the start
            // of the file, at offset 12.
            const uint32_t bytes = LoadLittleEndian32(entry + 8);
            const uint32_t offset = LoadLittleEndian32(entry + 12);
            // Testing the offset first keeps the subtraction after it from wrapping. In a file of
            // 1000 bytes, offset 900 with 100 bytes passes and with 101 is refused.
            if (offset > fileSize)
                return fail(LocateImageError);
            if (bytes > fileSize - offset)
                return fail(ReadImageError);
            // Charged before the allocation. Entries may point at the same stretch of the file, so
            // the file's size alone does not bound the sum of the images.
            if (!AddImageCost(cost, bytes, 0, 0)) {
                if (overBudget)
                    *overBudget = true;
                return fail(AllocIconError);
            }
            ICONIMAGE& image = resource->Images[i];
            image.Bits = static_cast<uint8_t*>(std::malloc(std::max<size_t>(bytes, 1)));
            if (!image.Bits)
                return fail(ReallocIconError);
            image.NumBytes = bytes;
            if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
                return fail(LocateImageError);
            if (bytes != 0 && std::fread(image.Bits, 1, bytes, file.get()) != bytes)
                return fail(ReadImageError);
            if (!AdjustIconImagePointers(&image))
                return fail(ConvertImageError);
            // The size in pixels is known only after the pointers are set up, so the decoded cost
            // is charged in this second step.
            if (!AddImageCost(cost, 0, image.Width, image.Height)) {
                if (overBudget)
                    *overBudget = true;
                return fail(AllocIconError);
            }
            if (icons) {
                // A null result is stored like any other and does not fail the call, so the caller
                // has to check each slot.
                made.push_back(MakeIconFromResource(&image));
                (*icons)[i] = made.back();
            }
        }
        return resource;
    } catch (...) {
        // By now unwinding has released the file, the directory and the resource; the handles in
        // `made` live outside the try block and are released by fail.
        return fail(ReallocIconError);
    }
}

// Messages are shown for a file that does not load, for memory, for the budget and for an image
// that cannot be set up. A missing group, a group too short for its entries or a missing image
// gives null without a message.
std::unique_ptr<ICONRESOURCE> CIcons::ReadIconFromEXEFile(const std::u16string& path, const char16_t* name) {
    try {
        std::unique_ptr<partfam::platform::ModuleObject, ModuleCloser> module(
            partfam::platform::LoadModuleAsData(partfam::ToUtf8(path)));
        if (!module) {
            Show(u"Error when loading a file - Please select a WIN32 DLL or EXE file!", path);
            return nullptr;
        }
        partfam::platform::ResourceName groupName;
        const uint8_t* group = nullptr;
        size_t groupSize = 0;
        if (!partfam::platform::ParseResourceName(name, groupName) ||
            !partfam::platform::FindResourceData(module.get(), partfam::platform::kResourceGroupIcon, groupName, group,
                                                 groupSize))
            return nullptr;
        // A group whose entries do not all fit in its data cannot be loaded.
        if (groupSize < kIcoHeaderBytes)
            return nullptr;
        // The group starts with the same three words as an ICO file, so the count is at offset 4.
        const uint32_t count = LoadLittleEndian16(group + 4);
        if (kIcoHeaderBytes + uint64_t(count) * kGroupEntryBytes > groupSize)
            return nullptr;

        // The count is known and checked against the group's size before the allocation, so one
        // block of the final size does, without the replacement ReadIco needs.
        void* block = ICONRESOURCE::operator new(ICONRESOURCE::BlockSize(count), std::nothrow);
        if (!block) {
            Show(u"Error when allocating memory!", path);
            return nullptr;
        }
        std::unique_ptr<ICONRESOURCE> resource(ConstructIconBlock(block, count));
        StoreName(resource->ModuleFileName, path);
        StoreName(resource->IcoFileName, std::u16string());
        resource->Changed = 0;

        uint64_t cost = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t* entry = group + kIcoHeaderBytes + size_t(i) * kGroupEntryBytes;
            partfam::platform::ResourceName iconName;
            // Only the resource ID is used from the entry; the byte count comes from the resource
            // found under it, and size and depth from the image data.
            iconName.id = static_cast<uint16_t>(LoadLittleEndian16(entry + 12));
            const uint8_t* data = nullptr;
            size_t size = 0;
            if (!partfam::platform::FindResourceData(module.get(), partfam::platform::kResourceIcon, iconName, data,
                                                     size))
                return nullptr;
            if (!AddImageCost(cost, size, 0, 0)) {
                Show(kIconOverBudget, path);
                return nullptr;
            }
            ICONIMAGE& image = resource->Images[i];
            // The bytes are copied because the module is released when this function returns,
            // while the icon lives on.
            image.Bits = static_cast<uint8_t*>(std::malloc(std::max<size_t>(size, 1)));
            if (!image.Bits) {
                Show(u"Error when allocating memory!", path);
                return nullptr;
            }
            if (size != 0)
                std::memcpy(image.Bits, data, size);
            // The narrowing loses nothing: the budget check above has already refused sizes past
            // the limit.
            image.NumBytes = static_cast<uint32_t>(size);
            if (!AdjustIconImagePointers(&image)) {
                Show(u"Error when transforming to inner format of an icon!", path);
                return nullptr;
            }
            if (!AddImageCost(cost, 0, image.Width, image.Height)) {
                Show(kIconOverBudget, path);
                return nullptr;
            }
        }
        return resource;
    } catch (...) {
        Show(u"Error when allocating memory!", path);
        return nullptr;
    }
}

// Gives where image `index` starts when the images follow the directory without gaps. For sizes
// 100, 200 and 300 the directory ends at 6 + 48 = 54, so index 2 gives 54 + 100 + 200 = 354. Null
// entries add nothing, and an index past the end gives the end of the file.
uint32_t CIcons::CalculateImageOffset(const std::vector<ICONIMAGE*>& images, uint32_t index) {
    uint32_t offset = kIcoHeaderBytes + kIcoEntryBytes * static_cast<uint32_t>(images.size());
    for (uint32_t i = 0; i < index && i < images.size(); ++i)
        offset += images[i] ? images[i]->NumBytes : 0;
    return offset;
}

uint32_t CIcons::CalculateImageOffset(const ICONRESOURCE* resource, uint32_t index) {
    if (!resource)
        return 0;
    uint32_t offset = kIcoHeaderBytes + kIcoEntryBytes * resource->NumImages;
    for (uint32_t i = 0; i < index && i < resource->NumImages; ++i)
        offset += resource->Images[i].NumBytes;
    return offset;
}

int CIcons::WriteIconToICOFile(const ICONRESOURCE* resource, const std::u16string& path) {
    if (!resource)
        return 0;
    try {
        std::vector<ICONIMAGE*> images;
        for (uint32_t i = 0; i < resource->NumImages; ++i)
            images.push_back(const_cast<ICONIMAGE*>(&resource->Images[i]));
        return WriteIconToICOFile(std::move(images), path);
    } catch (...) {
        return 0;
    }
}

int CIcons::WriteIconToICOFile(std::vector<ICONIMAGE*> images, const std::u16string& path) {
    try {
        return WriteImages(images, path);
    } catch (...) {
        return 0;
    }
}

int CIcons::WriteImages(const std::vector<ICONIMAGE*>& images, const std::u16string& path) {
    // An icon file counts its images in 16 bits and places them with 32-bit offsets; what does
    // not fit, or an image without data, is refused before the old file is touched.
    uint64_t total = kIcoHeaderBytes + uint64_t(kIcoEntryBytes) * images.size();
    for (const ICONIMAGE* image : images) {
        uint32_t planes = 0;
        uint32_t bitCount = 0;
        if (!ImageFileFields(image, planes, bitCount))
            return 0;
        total += image->NumBytes;
    }
    if (images.size() > 0xFFFF || total > std::numeric_limits<uint32_t>::max())
        return 0;
    const auto count = static_cast<uint32_t>(images.size());

    // These flags tell the stages apart once saving has failed. Without `created` the callback
    // never ran; with `written` it finished but the file could not be put in place; both give the
    // message about creating. A failed header has its own message, and a failed entry or image
    // gives 0 without one.
    bool created = false;
    bool headerFailed = false;
    bool written = false;
    const bool saved = partfam::platform::WriteFileAtomically(partfam::ToUtf8(path), [&](std::FILE* file) {
        created = true;
        if (!WriteICOHeader(file, count)) {
            headerFailed = true;
            return false;
        }
        for (uint32_t i = 0; i < count; ++i) {
            const ICONIMAGE* image = images[i];
            uint32_t planes = 0;
            uint32_t bitCount = 0;
            // The result can be ignored, since the first loop has refused every image for which
            // this returns false.
            ImageFileFields(image, planes, bitCount);
            const uint32_t bits = planes * bitCount;
            uint8_t entry[kIcoEntryBytes] = {};
            // A side has one byte in the entry, where 0 stands for 256: 256 & 0xFF is 0, and 48
            // stays 48.
            entry[0] = static_cast<uint8_t>(image->Width & 0xFF);
            entry[1] = static_cast<uint8_t>(image->Height & 0xFF);
            // The colour count is given only below 8 bits: 4 bits give 16, while 8 bits and more
            // give 0, as 256 does not fit in the byte.
            entry[2] = static_cast<uint8_t>(bits < 8 ? (1u << bits) : 0);
            entry[3] = 0;
            StoreLittleEndian16(entry + 4, static_cast<uint16_t>(planes));
            StoreLittleEndian16(entry + 6, static_cast<uint16_t>(bitCount));
            StoreLittleEndian32(entry + 8, image->NumBytes);
            // The offset assumes that the loop below writes the images in this same order, without
            // gaps and with exactly NumBytes bytes each.
            StoreLittleEndian32(entry + 12, CalculateImageOffset(images, i));
            if (!WriteAll(file, entry, sizeof entry))
                return false;
        }
        for (const ICONIMAGE* image : images) {
            // A PNG goes out unchanged: it has no bitmap header, so zeroing four bytes at offset
            // 20 would damage its own data.
            if (IsPng(image->Bits, image->NumBytes)) {
                if (!WriteAll(file, image->Bits, image->NumBytes))
                    return false;
                continue;
            }
            // The image-size field is written as 0; the block in memory stays as it is.
            const uint8_t zero[4] = {};
            // 20 bytes, 4 zeros and the rest from byte 24 on add up to NumBytes again, so the
            // offsets in the directory hold. ImageFileFields has made sure that there is a whole
            // header, so NumBytes - after does not wrap.
            const uint32_t after = kImageSizeField + sizeof zero;
            if (!WriteAll(file, image->Bits, kImageSizeField) || !WriteAll(file, zero, sizeof zero) ||
                !WriteAll(file, image->Bits + after, image->NumBytes - after))
                return false;
        }
        written = true;
        return true;
    });
    if (saved)
        return 1;
    if (!created || written)
        Show(u"Error when creating a file!", path);
    else if (headerFailed)
        Show(u"Error when writing header of an icon file!", path);
    return 0;
}

CIcons::IconHandle CIcons::MakeIconFromResource(const ICONIMAGE* image) {
    if (!image || !image->Bits)
        return nullptr;
    try {
        uint32_t headerHeight = 0;
        uint32_t bitCount = 0;
        if (image->Header) {
            // The cap at 0 keeps a negative height from becoming a huge unsigned one. An image
            // without a Header, such as a PNG, keeps height 0 and bit count 0.
            headerHeight = static_cast<uint32_t>(std::max(image->Header->height, 0));
            bitCount = image->Header->bitCount;
        }
        IconHandle icon =
            partfam::platform::CreateIconFromImage(image->Bits, image->NumBytes, image->Width, headerHeight / 2);
        // The second attempt leaves the explicit size out. It is made only for images with a
        // bitmap header, and not for those of 16 bits.
        if (!icon && image->Header && bitCount != 16)
            icon = partfam::platform::CreateIconFromImage(image->Bits, image->NumBytes);
        return icon;
    } catch (...) {
        return nullptr;
    }
}

CIcons::IconHandle CIcons::GetIconFromInstance(ModuleHandle module, const char16_t* name) {
    try {
        return IconFromGroup(module, name);
    } catch (...) {
        return nullptr;
    }
}

// Goes from the group's name to the group data, from there to the ID of one image, and from that
// ID to the image data. Exceptions are left to GetIconFromInstance, which turns them into null.
CIcons::IconHandle CIcons::IconFromGroup(ModuleHandle module, const char16_t* name) {
    partfam::platform::ResourceName groupName;
    const uint8_t* group = nullptr;
    size_t groupSize = 0;
    if (!module || !partfam::platform::ParseResourceName(name, groupName) ||
        !partfam::platform::FindResourceData(module, partfam::platform::kResourceGroupIcon, groupName, group,
                                             groupSize))
        return nullptr;
    partfam::platform::ResourceName iconName;
    iconName.id = partfam::platform::LookupIconIdFromDirectory(group, groupSize);
    const uint8_t* data = nullptr;
    size_t size = 0;
    // An ID of 0 means that the directory yielded no image.
    if (iconName.id == 0 ||
        !partfam::platform::FindResourceData(module, partfam::platform::kResourceIcon, iconName, data, size))
        return nullptr;
    return partfam::platform::CreateIconFromImage(data, size);
}

int CIcons::IconImageToClipBoard(const ICONIMAGE* image) {
    ClipboardSession clipboard;
    if (!clipboard.open)
        return 0;
    // Emptied before the image is looked at, so a call with an unusable image returns 0 but has
    // still cleared the clipboard.
    partfam::platform::EmptyClipboard();
    if (!image || image->NumBytes == 0 || !image->Bits)
        return 0;
    // Only bitmap images can go on the clipboard as a DIB.
    if (image->NumBytes < partfam::platform::kBitmapInfoHeaderSize || IsPng(image->Bits, image->NumBytes))
        return 0;
    try {
        std::vector<uint8_t> copy(image->Bits, image->Bits + image->NumBytes);
        // With the height halved the copy reads as the colour bitmap, followed by the mask.
        int32_t height;
        // Offset 8 is the height field of the bitmap header. It is changed in the copy only, from
        // 64 to 32 for a 32-row image, and the caller's image keeps its doubled height.
        std::memcpy(&height, copy.data() + 8, sizeof height);
        height /= 2;
        std::memcpy(copy.data() + 8, &height, sizeof height);
        return partfam::platform::SetClipboardDib(copy.data(), copy.size()) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int CIcons::IconImageFromClipBoard(ICONIMAGE* image, bool stretch) {
    ClipboardSession clipboard;
    if (!clipboard.open)
        return 0;
    const uint8_t* dib = nullptr;
    size_t size = 0;
    if (!partfam::platform::IsClipboardDibAvailable() || !partfam::platform::GetClipboardDib(dib, size))
        return 0;
    // The DIB pointer comes from the open clipboard, so the conversion has to finish before the
    // session closes at the end of this function.
    return DibBlockToIconImage(image, dib, size, stretch);
}

// The caller gives no size, so the extent is worked out from the header; the block must really
// hold that many bytes. The full height is used because a plain DIB has no mask rows.
int CIcons::DIBToIconImage(ICONIMAGE* image, const BitmapInfoHeader* dib, bool stretch) {
    if (!dib)
        return 0;
    DibLayout layout;
    if (!partfam::platform::ComputeDibLayout(*dib, dib->height, layout))
        return 0;
    return DibBlockToIconImage(image, reinterpret_cast<const uint8_t*>(dib), layout.end, stretch);
}

// Width, Height and Colors of the image are input: they say what the source is converted to, so
// they must be set beforehand, and they are not changed. On failure the image keeps its old block.
int CIcons::DibBlockToIconImage(ICONIMAGE* image, const uint8_t* dib, size_t size, bool stretch) {
    if (!image || !dib)
        return 0;
    try {
        const CDib& cdib = CDib::Shared();
        partfam::DibPtr converted =
            cdib.ConvertToFormat(dib, size, image->Width, image->Height, image->Colors, stretch);
        if (!converted)
            return 0;
        const uint64_t tableBytes = cdib.GetColorTableSize(converted.get());
        const uint64_t pixelBytes = uint64_t(image->Height) * cdib.GetRowBytes(converted.get());
        // One bit per pixel with rows padded to 4 bytes: a width of 48 gives (48 + 31) / 32 = 2
        // units, so 8 bytes a row.
        const uint64_t maskBytes = uint64_t(image->Height) * ((uint64_t(image->Width) + 31) / 32 * 4);
        const uint64_t total = partfam::platform::kBitmapInfoHeaderSize + tableBytes + pixelBytes + maskBytes;
        // NumBytes has 32 bits, so a larger block could not be described. The sums are made in 64
        // bits so that this test sees the true total.
        if (total > std::numeric_limits<uint32_t>::max())
            return 0;
        // The new block is made before the old one goes, so a failure leaves the image as it was.
        auto* data = static_cast<uint8_t*>(std::malloc(total));
        if (!data)
            return 0;
        std::memcpy(data, converted.get(), partfam::platform::kBitmapInfoHeaderSize + tableBytes);
        auto* header = reinterpret_cast<BitmapInfoHeader*>(data);
        // Doubled to cover colour and mask rows, the form AdjustIconImagePointers and
        // WriteBitmapFile expect of an icon image.
        header->height *= 2;
        // No step from here on can fail, so the image never ends up between its old and its new
        // block.
        std::free(image->Bits);
        image->Bits = data;
        image->NumBytes = static_cast<uint32_t>(total);
        image->Header = header;
        // The position depends on the header and colour table copied above, so they must be in
        // place before the rows are.
        image->ColorRows = cdib.GetBitsPointer(header);
        std::memcpy(image->ColorRows, cdib.GetBitsPointer(converted.get()), pixelBytes);
        image->MaskRows = image->ColorRows + pixelBytes;
        // A 0 bit in the mask means that the pixel is drawn, so the new image is opaque
        // throughout.
        std::memset(image->MaskRows, 0, maskBytes);
        return 1;
    } catch (...) {
        return 0;
    }
}

int CIcons::IconImageFromBMPFile(const std::u16string& path, ICONIMAGE* image, bool stretch) {
    try {
        // ReadBitmapFile shows its own message on failure; the later failures here return 0
        // silently. The DIB is freed on return, which is fine because the image receives a copy.
        partfam::DibPtr dib = CDib::Shared().ReadBitmapFile(path);
        if (!dib)
            return 0;
        DibLayout layout;
        if (!partfam::platform::ComputeDibLayout(*dib, dib->height, layout))
            return 0;
        return DibBlockToIconImage(image, reinterpret_cast<const uint8_t*>(dib.get()), layout.end, stretch);
    } catch (...) {
        return 0;
    }
}

int CIcons::IconImageToBMPFile(const std::u16string& path, const ICONIMAGE* image) {
    // A PNG image has no Header and so cannot be written as a BMP file here.
    if (!image || !image->Header)
        return 0;
    // An image whose header lies at the start of its data must have its colour rows inside it.
    if (reinterpret_cast<const uint8_t*>(image->Header) == image->Bits) {
        DibLayout layout;
        // The size test stands first so that the header fields are read only when the block holds
        // a whole header. Half the height is used because only the colour rows go into the file,
        // so the mask need not be present.
        if (image->NumBytes < partfam::platform::kBitmapInfoHeaderSize ||
            !partfam::platform::ComputeDibLayout(*image->Header, image->Header->height / 2, layout) ||
            layout.end > image->NumBytes)
            return 0;
    }
    try {
        return CDib::Shared().WriteBitmapFile(path, image->Header);
    } catch (...) {
        return 0;
    }
}
