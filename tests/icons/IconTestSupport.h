// Fixtures of the icon tests: icon images, ICO and BMP files and a Windows module, all made
// here byte by byte, and a capture of the messages the library shows.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/MessageSink.h"
#include "platform/ModuleResources.h"

namespace icontest {

// Little-endian writers for building files.
void PutU16(std::string& out, uint32_t v);
void PutU32(std::string& out, uint32_t v);
void SetU32(std::string& out, size_t at, uint32_t v);
uint32_t GetU32(const std::string& in, size_t at);

// The image data of an icon of w x h pixels and `bits` bits per pixel: header (height 2h, a
// non-zero image-size field), a colour table of distinct entries for indexed depths, colour
// rows filled from `seed`, mask rows with the top-left pixel transparent.
std::string IconImage(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed = 1);

// A plain bitmap (DIB without file header) of w x h pixels at 24 bits per pixel whose colour
// at (x, y from the top) is colourAt(x, y) as 0xRRGGBB.
template <typename F> std::string Dib24(uint32_t w, uint32_t h, F colourAt);

// An ICO file holding the images, laid out as icon files are.
std::string IcoFile(const std::vector<std::string>& images);

// A BMP file: file header, then the DIB.
std::string BmpFile(const std::string& dib);

// A minimal Windows module (PE32+, or PE32 when `pe32`) whose .rsrc section holds the resources.
struct Resource {
    uint16_t type;
    partfam::platform::ResourceName name;
    std::string data;
};
std::string ModuleFile(const std::vector<Resource>& resources, bool pe32 = false);

// Icon group resource data: entries (width, height, bits, byte count, icon ID).
struct GroupEntry {
    uint8_t width;
    uint8_t height;
    uint16_t bits;
    uint32_t bytes;
    uint16_t id;
};
std::string IconGroup(const std::vector<GroupEntry>& entries);

// A module with icon group "MAINICON" of two images (16 x 16 at 4 bits as icon 1, 32 x 32 at
// 8 bits as icon 2) and icon group 101 of one image (16 x 16 at 32 bits as icon 3).
std::string SampleModule(bool pe32 = false);
std::string SampleImage(int which); // the image data of icon 1, 2 or 3 of SampleModule

std::string ReadAll(const std::string& path);
void WriteAll(const std::string& path, const std::string& bytes);

// A fresh folder, removed with its contents at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string Path(const std::string& name) const { return m_path + "/" + name; }
    std::u16string WidePath(const std::string& name) const;
    const std::string& Folder() const { return m_path; }

private:
    std::string m_path;
};

// Collects the messages shown while it lives.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;
    std::vector<std::pair<std::u16string, std::u16string>> messages; // text, caption

private:
    partfam::platform::MessageSink m_previous;
};

template <typename F> std::string Dib24(uint32_t w, uint32_t h, F colourAt) {
    std::string dib;
    PutU32(dib, 40);
    PutU32(dib, w);
    PutU32(dib, h);
    PutU16(dib, 1);
    PutU16(dib, 24);
    for (int i = 0; i < 6; ++i)
        PutU32(dib, 0);
    const uint32_t rowBytes = (w * 24 + 31) / 32 * 4;
    for (uint32_t row = 0; row < h; ++row) {
        const uint32_t y = h - 1 - row;
        std::string bytes;
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t c = colourAt(x, y);
            bytes += static_cast<char>(c & 0xFF);
            bytes += static_cast<char>((c >> 8) & 0xFF);
            bytes += static_cast<char>((c >> 16) & 0xFF);
        }
        bytes.resize(rowBytes, '\0');
        dib += bytes;
    }
    return dib;
}

} // namespace icontest
