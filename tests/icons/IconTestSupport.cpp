/*
 * Builds icon, bitmap and module files in memory as byte strings, so that tests know each expected
 * byte without sample files on disk. The Put functions append little-endian values, and the larger
 * builders stack on them: IconImage makes one image, IcoFile and IconGroup describe images in a
 * directory, and ModuleFile wraps resources in a Windows executable. Sizes and offsets are worked
 * out from the strings passed in, so those must be complete before they are wrapped. The rest
 * serves the tests' surroundings: whole-file reading and writing, a temporary folder and a message
 * sink that is put back when its object ends.
 */
#include "IconTestSupport.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "platform/Files.h"
#include "text/Utf.h"

namespace icontest {

// Only the low 16 bits are written; higher ones are dropped without a check.
void PutU16(std::string& out, uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
}

void PutU32(std::string& out, uint32_t v) {
    PutU16(out, v & 0xFFFF);
    PutU16(out, v >> 16);
}

// Overwrites 4 bytes in place and never lengthens the string, so at + 4 must not go past its end.
void SetU32(std::string& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Starts with the highest byte and shifts it up. The cast to uint8_t matters where char is signed:
// a byte of 0x80 would otherwise widen to 0xFFFFFF80 and spoil the bits above it.
uint32_t GetU32(const std::string& in, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<uint8_t>(in[at + i]);
    return v;
}

std::string IconImage(uint32_t w, uint32_t h, uint32_t bits, uint32_t seed) {
    const uint32_t colours = bits <= 8 ? (1u << bits) : 0;
    // Rows are padded to whole 4-byte units: 3 pixels at 4 bits are 12 bits and take 4 bytes, 48
    // mask bits take 8.
    const uint32_t rowBytes = (w * bits + 31) / 32 * 4;
    const uint32_t maskRowBytes = (w + 31) / 32 * 4;
    std::string data;
    PutU32(data, 40);
    PutU32(data, w);
    // Icon images give the height of the colour and mask bitmaps together, so 16 rows are stored
    // as 32.
    PutU32(data, 2 * h);
    PutU16(data, 1);
    PutU16(data, bits);
    PutU32(data, 0);
    PutU32(data, h * (rowBytes + maskRowBytes)); // image size: icon files store 0 here
    for (int i = 0; i < 4; ++i)
        PutU32(data, 0);
    // Since 37 is odd, i * 37 gives a different low byte for each i up to 255, so no two entries
    // are alike and a wrong index shows up as a wrong colour.
    for (uint32_t i = 0; i < colours; ++i) {
        data += static_cast<char>((i * 37 + seed) & 0xFF);
        data += static_cast<char>((i * 71 + 3 * seed) & 0xFF);
        data += static_cast<char>((i * 13 + 5 * seed) & 0xFF);
        data += '\0';
    }
    for (uint32_t i = 0; i < h * rowBytes; ++i)
        data += static_cast<char>((i * 29 + seed * 7 + 1) & 0xFF);
    // Rows are stored from the bottom up, so the last one is the top row, and 0x80 is the bit of
    // its leftmost pixel.
    for (uint32_t row = 0; row < h; ++row)
        for (uint32_t i = 0; i < maskRowBytes; ++i)
            data += static_cast<char>(row == h - 1 && i == 0 ? 0x80 : 0x00);
    return data;
}

// Width, height and depth are taken from each image's own header, so the directory agrees with the
// data. Tests that need a contradiction patch the result afterwards.
std::string IcoFile(const std::vector<std::string>& images) {
    std::string file;
    PutU16(file, 0);
    PutU16(file, 1);
    PutU16(file, static_cast<uint32_t>(images.size()));
    // The first image follows the 6-byte header and the 16-byte entries: with two images it starts
    // at 38. Each entry then moves the offset on by the size of its image, so the data must be
    // appended in the same order.
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (const std::string& image : images) {
        const uint32_t w = GetU32(image, 4);
        const uint32_t h = GetU32(image, 8) / 2;
        const uint32_t bits = static_cast<uint8_t>(image[14]);
        file += static_cast<char>(w & 0xFF);
        file += static_cast<char>(h & 0xFF);
        // 1 bit gives 2 and 4 bits give 16; 256 would not fit in the byte, so 0 stands for it.
        file += static_cast<char>(bits < 8 ? 1 << bits : 0);
        file += '\0';
        PutU16(file, 1);
        PutU16(file, bits);
        PutU32(file, static_cast<uint32_t>(image.size()));
        PutU32(file, offset);
        offset += static_cast<uint32_t>(image.size());
    }
    for (const std::string& image : images)
        file += image;
    return file;
}

std::string BmpFile(const std::string& dib) {
    const uint32_t bits = static_cast<uint8_t>(dib[14]);
    const uint32_t used = GetU32(dib, 32);
    // A used-colours field of 0 means the full table for indexed depths. At 8 bits the pixels then
    // start at 14 + 40 + 1024 = 1078, at 24 bits at 54. The sum takes the DIB header to be 40
    // bytes long.
    const uint32_t colours = used ? used : (bits <= 8 ? 1u << bits : 0);
    std::string file = "BM";
    PutU32(file, static_cast<uint32_t>(14 + dib.size()));
    PutU32(file, 0);
    PutU32(file, 14 + 40 + 4 * colours);
    return file + dib;
}

namespace {

// Rounds v up to a multiple of a: 0x201 becomes 0x400 for 0x200, while 0x200 and 0 stay as they
// are.
uint32_t Align(uint32_t v, uint32_t a) {
    return (v + a - 1) / a * a;
}

bool NameLess(const partfam::platform::ResourceName& a, const partfam::platform::ResourceName& b) {
    // Named entries come first, then IDs in ascending order.
    if (a.isId != b.isId)
        return !a.isId;
    return a.isId ? a.id < b.id : a.name < b.name;
}

// The .rsrc section for resources at relative virtual address `rva`.
std::string ResourceSection(const std::vector<Resource>& resources, uint32_t rva) {
    // The map keeps the types in ascending order, the order in which the root directory must list
    // them.
    std::map<uint16_t, std::vector<const Resource*>> byType;
    for (const Resource& r : resources)
        byType[r.type].push_back(&r);
    for (auto& [type, list] : byType)
        std::sort(list.begin(), list.end(),
                  [](const Resource* a, const Resource* b) { return NameLess(a->name, b->name); });

    // Directories first (root, types, names, languages), then data entries, strings and data.
    const auto dirSize = [](size_t entries) { return static_cast<uint32_t>(16 + 8 * entries); };
    uint32_t at = dirSize(byType.size());
    std::map<uint16_t, uint32_t> typeDir;
    for (auto& [type, list] : byType) {
        typeDir[type] = at;
        at += dirSize(list.size());
    }
    std::map<const Resource*, uint32_t> nameDir, dataEntry, nameString, dataAt;
    for (auto& [type, list] : byType)
        for (const Resource* r : list) {
            nameDir[r] = at;
            at += dirSize(1);
        }
    for (const Resource& r : resources) {
        dataEntry[&r] = at;
        at += 16;
    }
    // A name is stored as a 16-bit length followed by its UTF-16 units, without a terminator.
    for (const Resource& r : resources)
        if (!r.name.isId) {
            nameString[&r] = at;
            at += 2 + 2 * static_cast<uint32_t>(r.name.name.size());
        }
    at = Align(at, 8);
    for (const Resource& r : resources) {
        dataAt[&r] = at;
        at = Align(at + static_cast<uint32_t>(r.data.size()), 8);
    }

    std::string s(at, '\0');
    const auto put16 = [&](uint32_t pos, uint32_t v) {
        s[pos] = static_cast<char>(v & 0xFF);
        s[pos + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    const auto put32 = [&](uint32_t pos, uint32_t v) {
        put16(pos, v & 0xFFFF);
        put16(pos + 2, v >> 16);
    };
    const auto directory = [&](uint32_t pos, uint32_t named, uint32_t ids) {
        put16(pos + 12, named);
        put16(pos + 14, ids);
    };
    directory(0, 0, static_cast<uint32_t>(byType.size()));
    uint32_t entry = 16;
    for (auto& [type, list] : byType) {
        put32(entry, type);
        // The top bit marks the offset of a further directory. The same bit in the first field of
        // a name entry marks the offset of a string instead of an ID.
        put32(entry + 4, 0x80000000u | typeDir[type]);
        entry += 8;
        uint32_t named = 0;
        for (const Resource* r : list)
            named += r->name.isId ? 0 : 1;
        directory(typeDir[type], named, static_cast<uint32_t>(list.size()) - named);
        uint32_t nameEntry = typeDir[type] + 16;
        for (const Resource* r : list) {
            put32(nameEntry, r->name.isId ? r->name.id : 0x80000000u | nameString[r]);
            put32(nameEntry + 4, 0x80000000u | nameDir[r]);
            nameEntry += 8;
            directory(nameDir[r], 0, 1);
            put32(nameDir[r] + 16, 1033);
            // No top bit here: the language level is the last one and leads to a data entry.
            put32(nameDir[r] + 20, dataEntry[r]);
        }
    }
    for (const Resource& r : resources) {
        // Directory offsets count from the start of the section, but this one is a relative
        // virtual address, so rva is added: data at 328 in a section at 0x1000 gives 0x1148.
        put32(dataEntry[&r], rva + dataAt[&r]);
        put32(dataEntry[&r] + 4, static_cast<uint32_t>(r.data.size()));
        if (!r.name.isId) {
            put16(nameString[&r], static_cast<uint32_t>(r.name.name.size()));
            for (size_t i = 0; i < r.name.name.size(); ++i)
                put16(nameString[&r] + 2 + 2 * static_cast<uint32_t>(i), r.name.name[i]);
        }
        std::copy(r.data.begin(), r.data.end(), s.begin() + dataAt[&r]);
    }
    return s;
}

} // namespace

// The headers take 64 + 24 + 240 + 40 = 368 bytes, or 352 for PE32, and so fit in the first 0x200
// bytes. The section follows at 0x200 in the file but at 0x1000 in memory. That address must be
// the one given to ResourceSection, because the data entries already contain it.
std::string ModuleFile(const std::vector<Resource>& resources, bool pe32) {
    constexpr uint32_t kFileAlign = 0x200;
    constexpr uint32_t kSectionAlign = 0x1000;
    constexpr uint32_t kRsrcRva = 0x1000;
    const std::string rsrc = ResourceSection(resources, kRsrcRva);
    const uint32_t optionalSize = pe32 ? 224 : 240;

    std::string f(64, '\0');
    f[0] = 'M';
    f[1] = 'Z';
    SetU32(f, 0x3C, 64);
    // The length is given because a plain literal would end at its first zero byte. The section
    // name below needs it for the same reason.
    f += std::string("PE\0\0", 4);
    PutU16(f, pe32 ? 0x014C : 0x8664); // machine
    PutU16(f, 1);                      // sections
    PutU32(f, 0);
    PutU32(f, 0);
    PutU32(f, 0);
    PutU16(f, optionalSize);
    PutU16(f, pe32 ? 0x0102 : 0x0022); // executable image

    std::string opt(optionalSize, '\0');
    const auto set16 = [&](size_t at, uint32_t v) {
        opt[at] = static_cast<char>(v & 0xFF);
        opt[at + 1] = static_cast<char>((v >> 8) & 0xFF);
    };
    const auto set32 = [&](size_t at, uint32_t v) {
        set16(at, v & 0xFFFF);
        set16(at + 2, v >> 16);
    };
    set16(0, pe32 ? 0x10B : 0x20B);
    set32(8, Align(static_cast<uint32_t>(rsrc.size()), kFileAlign)); // initialized data
    if (pe32)
        set32(28, 0x00400000); // image base
    else
        set32(24, 0x40000000), set32(28, 0x1); // image base 0x140000000
    set32(32, kSectionAlign);
    set32(36, kFileAlign);
    set16(40, 6);
    set16(48, 6);
    set32(56, kRsrcRva + Align(static_cast<uint32_t>(rsrc.size()), kSectionAlign)); // image size
    set32(60, kFileAlign);                                                          // header size
    set16(68, 2);                                                                   // GUI subsystem
    // The directory table comes last in the optional header, 16 entries of 8 bytes, with their
    // count in the 4 bytes before it: 96 + 128 = 224 and 112 + 128 = 240. Entry 2 is the resource
    // table.
    const size_t directories = pe32 ? 96 : 112;
    set32(directories - 4, 16);
    set32(directories + 2 * 8, kRsrcRva);
    set32(directories + 2 * 8 + 4, static_cast<uint32_t>(rsrc.size()));
    f += opt;

    std::string section(".rsrc\0\0\0", 8);
    // The size in memory is the exact one, while the size in the file, two lines below, is rounded
    // up to the file alignment.
    PutU32(section, static_cast<uint32_t>(rsrc.size()));
    PutU32(section, kRsrcRva);
    PutU32(section, Align(static_cast<uint32_t>(rsrc.size()), kFileAlign));
    PutU32(section, kFileAlign);
    PutU32(section, 0);
    PutU32(section, 0);
    PutU32(section, 0);
    PutU32(section, 0x40000040); // initialized, readable data
    f += section;
    // Pads the headers so that the section data begins at the file offset stated in the section
    // header. The second resize fills the file up to the stated raw size.
    f.resize(kFileAlign, '\0');
    f += rsrc;
    f.resize(kFileAlign + Align(static_cast<uint32_t>(rsrc.size()), kFileAlign), '\0');
    return f;
}

// Like the directory of an icon file, but an entry has 14 bytes, not 16: it ends in the 16-bit ID
// of an icon resource where the file has a 32-bit offset.
std::string IconGroup(const std::vector<GroupEntry>& entries) {
    std::string g;
    PutU16(g, 0);
    PutU16(g, 1);
    PutU16(g, static_cast<uint32_t>(entries.size()));
    for (const GroupEntry& e : entries) {
        g += static_cast<char>(e.width);
        g += static_cast<char>(e.height);
        g += static_cast<char>(e.bits < 8 ? 1 << e.bits : 0);
        g += '\0';
        PutU16(g, 1);
        PutU16(g, e.bits);
        PutU32(g, e.bytes);
        PutU16(g, e.id);
    }
    return g;
}

// Size and depth must match the group entries written in SampleModule. Any number other than 1 or
// 2 gives the third image.
std::string SampleImage(int which) {
    switch (which) {
    case 1:
        return IconImage(16, 16, 4, 1);
    case 2:
        return IconImage(32, 32, 8, 2);
    default:
        return IconImage(16, 16, 32, 3);
    }
}

std::string SampleModule(bool pe32) {
    using partfam::platform::kResourceGroupIcon;
    using partfam::platform::kResourceIcon;
    using partfam::platform::ResourceName;
    const std::string one = SampleImage(1), two = SampleImage(2), three = SampleImage(3);
    const auto id = [](uint16_t v) {
        ResourceName n;
        n.id = v;
        return n;
    };
    // Only this name clears isId; the lambda above sets the number and leaves isId at its default.
    ResourceName main;
    main.isId = false;
    main.name = u"MAINICON";
    return ModuleFile(
        {
            {kResourceIcon, id(1), one},
            {kResourceIcon, id(2), two},
            {kResourceIcon, id(3), three},
            {kResourceGroupIcon, main,
             IconGroup({{16, 16, 4, static_cast<uint32_t>(one.size()), 1},
                        {32, 32, 8, static_cast<uint32_t>(two.size()), 2}})},
            {kResourceGroupIcon, id(101), IconGroup({{16, 16, 32, static_cast<uint32_t>(three.size()), 3}})},
        },
        pe32);
}

// A file that cannot be opened gives an empty string, so the comparison in the test fails without
// an exception.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces former content, so one file name can serve case after case.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place with a unique ending and creates the folder,
    // so it needs a writable string, and the path is known only after the call.
    std::string pattern = partfam::platform::JoinPath(partfam::platform::TempFolder(), "partfam-icons-XXXXXX");
    if (!::mkdtemp(&pattern[0]))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
}

// The overload with an error code is used so that a failed removal does not throw out of the
// destructor.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::u16string TempDir::WidePath(const std::string& name) const {
    return partfam::ToUtf16(Path(name));
}

// The sink holds a pointer to this object, so the object must not be copied or moved while it is
// installed.
MessageCapture::MessageCapture() {
    m_previous = partfam::platform::SetMessageSink(
        [this](const std::u16string& text, const std::u16string& caption) { messages.emplace_back(text, caption); });
}

// Puts back the sink found at the start, so captures may be nested as long as the inner one ends
// first.
MessageCapture::~MessageCapture() {
    partfam::platform::SetMessageSink(m_previous);
}

} // namespace icontest
