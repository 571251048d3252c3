// CIcons: icons in icon files (ICO) and in the icon resources of Windows executables and
// libraries; icon images as icon handles, on the clipboard and in bitmap files (BMP).
//
// Ownership: an ICONRESOURCE and each of its images' data blocks come from malloc and are
// released with free: the images' blocks first, then the resource block. Deleting an
// ICONRESOURCE (or letting the unique_ptr the readers return do it) does exactly that. An
// ICONIMAGE that the caller fills through DIBToIconImage and its kin owns its data block; the
// caller frees it. Icon handles are released with partfam::platform::DestroyIcon.
//
// Failures that the user should see are shown through partfam::platform::ShowMessage (see
// platform/MessageSink.h), with the file's path as caption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "icons/Dib.h"
#include "platform/IconHandle.h"
#include "platform/ModuleResources.h"
#include "platform/Raster.h"

// One image of an icon.
struct ICONIMAGE {
    uint32_t Width;                              // pixels
    uint32_t Height;                             // pixels: half the height stored in the bitmap header
    uint32_t Colors;                             // bits per pixel: planes x bit count of the bitmap header
    uint8_t* Bits;                               // the image data as stored in an ICO file or an icon resource
    uint32_t NumBytes;                           // size of that data
    partfam::platform::BitmapInfoHeader* Header; // start of the data; null for a PNG-compressed image
    uint8_t* ColorRows;                          // colour (XOR) rows; null for a PNG-compressed image
    uint8_t* MaskRows;                           // mask (AND) rows; null for a PNG-compressed image
};

constexpr size_t kIconFileNameLength = 260;

// A whole icon: one block holding this fixed part followed by NumImages images.
struct ICONRESOURCE {
    uint32_t Changed;                             // false when read
    char16_t IcoFileName[kIconFileNameLength];    // the ICO file it was read from; empty for resources
    char16_t ModuleFileName[kIconFileNameLength]; // the module it was read from; empty for ICO files
    uint32_t NumImages;
    ICONIMAGE Images[1]; // NumImages entries; the block is sized for them

    ICONRESOURCE() = default;
    // A copy would share the images' data blocks and free them twice.
    ICONRESOURCE(const ICONRESOURCE&) = delete;
    ICONRESOURCE& operator=(const ICONRESOURCE&) = delete;
    // Frees every image's data block; the block itself goes with operator delete.
    ~ICONRESOURCE();
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;

    // Bytes of a block for `count` images.
    static size_t BlockSize(uint32_t count);
};

class CIcons {
public:
    enum Error_ReadIconFromICOFile {
        NoError = 0,
        OpenFileError = 1,
        AllocIconError = 2,
        ReadHeaderError = 3,
        ReallocIconError = 4,
        AllocDirectoryError = 5,
        ReadDirectoryError = 6,
        LocateImageError = 7,
        ReadImageError = 8,
        ConvertImageError = 9
    };

    using IconHandle = partfam::platform::IconHandle;
    using ModuleHandle = partfam::platform::ModuleHandle;

    CIcons() = default;
    CIcons(const CIcons&) = default;
    CIcons& operator=(const CIcons&) = default;
    virtual ~CIcons() = default;

    // The most one icon read from a file or a module may cost: each image counts its stored bytes
    // and its pixels at four bytes each. Real icons hold a few images of at most 256 x 256 pixels
    // (256 KiB each); a directory whose entries all name the same large image would otherwise ask
    // for that image again for every entry. An icon past it fails as if its memory were refused
    // (AllocIconError), with a message that says so.
    static constexpr uint64_t kMaxIconBytes = uint64_t(64) << 20;

    // Reads an ICO file; null after showing the message of the failure.
    std::unique_ptr<ICONRESOURCE> ReadIconFromICOFile(const std::u16string& path);
    // As above, and makes an icon handle of each image, stored at the image's index in `icons`
    // (grown to the file's image count when shorter; slots of images that cannot be made into
    // an icon hold null). The caller owns the handles. On failure no handle is left.
    std::unique_ptr<ICONRESOURCE> ReadIconFromICOFile(const std::u16string& path, std::vector<IconHandle>& icons);
    // As above, but shows no message: the result code tells what failed.
    std::unique_ptr<ICONRESOURCE> ReadIconFromICOFile(const std::u16string& path, std::vector<IconHandle>& icons,
                                                      Error_ReadIconFromICOFile& error);

    // Reads the icon group `name` of a module file (see partfam::platform::ParseResourceName for
    // IDs); null when it is absent, after a message when the file is not a module.
    std::unique_ptr<ICONRESOURCE> ReadIconFromEXEFile(const std::u16string& path, const char16_t* name);

    // Write an ICO file: 1 written, 0 failed.
    int WriteIconToICOFile(const ICONRESOURCE* resource, const std::u16string& path);
    int WriteIconToICOFile(std::vector<ICONIMAGE*> images, const std::u16string& path);

    // File offset of image `index` in an ICO file holding these images.
    uint32_t CalculateImageOffset(const std::vector<ICONIMAGE*>& images, uint32_t index);

    // An icon handle made from the image, or null.
    IconHandle MakeIconFromResource(const ICONIMAGE* image);
    // The image of icon group `name` that fits the display best, as an icon handle, or null.
    IconHandle GetIconFromInstance(ModuleHandle module, const char16_t* name);

    // Puts the image's colour bitmap (followed by its mask) on the clipboard as a DIB: 1 or 0.
    int IconImageToClipBoard(const ICONIMAGE* image);
    // Makes the image (its Width, Height and Colors set by the caller) from the clipboard's DIB.
    int IconImageFromClipBoard(ICONIMAGE* image, bool stretch);
    // Makes the image (Width, Height and Colors set by the caller) from a DIB, with an
    // all-opaque mask. The image's previous data block is freed.
    int DIBToIconImage(ICONIMAGE* image, const partfam::platform::BitmapInfoHeader* dib, bool stretch);
    // As DIBToIconImage, from a BMP file.
    int IconImageFromBMPFile(const std::u16string& path, ICONIMAGE* image, bool stretch);
    // Writes the image's colour bitmap as a BMP file.
    int IconImageToBMPFile(const std::u16string& path, const ICONIMAGE* image);

private:
    bool ReadICOHeader(std::FILE* file, uint32_t& imageCount);
    bool WriteICOHeader(std::FILE* file, uint32_t imageCount);
    uint32_t CalculateImageOffset(const ICONRESOURCE* resource, uint32_t index);
    bool AdjustIconImagePointers(ICONIMAGE* image);
    std::unique_ptr<ICONRESOURCE> ReadIco(const std::u16string& path, std::vector<IconHandle>* icons,
                                          Error_ReadIconFromICOFile& error, bool* overBudget = nullptr);
    int DibBlockToIconImage(ICONIMAGE* image, const uint8_t* dib, size_t size, bool stretch);
    int WriteImages(const std::vector<ICONIMAGE*>& images, const std::u16string& path);
    IconHandle IconFromGroup(ModuleHandle module, const char16_t* name);
};
