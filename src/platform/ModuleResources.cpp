/*
 * Reads the headers of a PE image held in memory, locates its resource directory and walks that
 * tree to find resource data or list names. Parse runs once at load time and records the sections
 * and the directory's place; lookups then descend from type to name to language, each level being
 * a directory read by ForEachEntry. Directory offsets count from the start of the directory, but
 * the final data is given as a virtual address and is translated through the section table.
 * Loading and lookups turn exceptions such as a failed allocation into a null handle, false or an
 * empty list.
 */
#include "platform/ModuleResources.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/Files.h"
#include "platform/detail/ByteOrder.h"
#include "text/Text.h"

namespace partfam::platform {

namespace {

// Neither this nor U32 checks bounds; the caller must first have covered the range with Fits or
// InResources.
uint16_t U16(const std::string& b, uint64_t at) {
    return LoadLittleEndian16(b.data() + at);
}

uint32_t U32(const std::string& b, uint64_t at) {
    return LoadLittleEndian32(b.data() + at);
}

struct Section {
    uint32_t virtualAddress;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// The top bit has a meaning in both fields of a directory entry. In the target it marks a further
// directory rather than a data entry, and in the name field it marks the offset of a string rather
// than an ID.
constexpr uint32_t kSubdirectoryBit = 0x80000000u;
constexpr uint16_t kNeutralLanguage = 0;

} // namespace

struct ModuleObject {
    std::string path;
    std::string bytes;
    std::vector<Section> sections;
    uint64_t resourceOffset = 0; // file offset of the resource directory, 0 when there is none
    uint64_t resourceSize = 0;   // bytes of the resource section from there on

    // Subtracting from the file size, after checking `at`, avoids the wraparound that at + size
    // could suffer with large values.
    bool Fits(uint64_t at, uint64_t size) const { return at <= bytes.size() && size <= bytes.size() - at; }

    // File offset of `size` bytes at a relative virtual address, when they lie in one
    // section's raw data.
    bool RvaToOffset(uint32_t rva, uint64_t size, uint64_t& offset) const {
        // With a section at virtual address 0x5000 and raw offset 0x3000, the address 0x5010 gives
        // delta 0x10 and file offset 0x3010. A section that can't hold the whole range is passed
        // over and the next one is tried.
        for (const Section& s : sections) {
            if (rva < s.virtualAddress)
                continue;
            const uint64_t delta = rva - s.virtualAddress;
            if (delta + size > s.rawSize)
                continue;
            offset = uint64_t(s.rawOffset) + delta;
            // The section's raw size is only a claim in its header and may run past the end of the
            // file, so the result is checked against the real bytes too.
            return Fits(offset, size);
        }
        return false;
    }

    // Resource directory offsets count from the directory's start and must stay inside it.
    bool InResources(uint64_t relative, uint64_t size) const {
        return relative <= resourceSize && size <= resourceSize - relative;
    }

    bool Parse();
    // Visits the entries of the directory at `relative`; the visitor returns false to stop.
    template <typename Visit> void ForEachEntry(uint64_t relative, Visit visit) const;
    bool EntryName(uint32_t nameField, ResourceName& name) const;
    bool Subdirectory(uint64_t relative, const ResourceName& name, uint64_t& found) const;
};

// Returns false only when the headers don't describe a PE image. Missing or unusable resources
// still give true and leave resourceSize at 0, which the lookups treat as having nothing to find.
bool ModuleObject::Parse() {
    if (!Fits(0, 64) || bytes[0] != 'M' || bytes[1] != 'Z')
        return false;
    // The 64 bytes checked above cover this field, which holds the file offset of the PE
    // signature.
    const uint64_t pe = U32(bytes, 0x3C);
    // These 24 bytes are the 4-byte signature and the 20-byte COFF header, so the two reads from
    // `coff` below are covered.
    if (!Fits(pe, 24) || std::memcmp(bytes.data() + pe, "PE\0\0", 4) != 0)
        return false;
    const uint64_t coff = pe + 4;
    const uint32_t sectionCount = U16(bytes, coff + 2);
    const uint32_t optionalSize = U16(bytes, coff + 16);
    const uint64_t optional = coff + 20;
    if (!Fits(optional, optionalSize) || optionalSize < 2)
        return false;
    const uint16_t magic = U16(bytes, optional);
    uint64_t directoryCountAt = 0;
    if (magic == 0x10B)
        directoryCountAt = 92; // 32-bit optional header
    else if (magic == 0x20B)
        directoryCountAt = 108; // 64-bit optional header
    else
        return false;
    const uint64_t sectionTable = optional + optionalSize;
    if (!Fits(sectionTable, uint64_t(sectionCount) * 40))
        return false;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint64_t at = sectionTable + uint64_t(i) * 40;
        sections.push_back(Section{U32(bytes, at + 12), U32(bytes, at + 8), U32(bytes, at + 16), U32(bytes, at + 20)});
    }
    // The resource table is data directory 2; a module without one simply has no resources.
    if (optionalSize < directoryCountAt + 4)
        return true;
    const uint32_t directoryCount = U32(bytes, optional + directoryCountAt);
    // The 4 skips the directory count itself and the 2 * 8 skips the two data directories before
    // the resource one. In a 32-bit header the entry is therefore at 92 + 4 + 16 = 112.
    const uint64_t resourceEntry = optional + directoryCountAt + 4 + 2 * 8;
    if (directoryCount < 3 || resourceEntry + 8 > optional + optionalSize)
        return true;
    const uint32_t rva = U32(bytes, resourceEntry);
    if (rva == 0)
        return true;
    for (const Section& s : sections) {
        if (rva < s.virtualAddress || rva - s.virtualAddress >= s.rawSize)
            continue;
        const uint64_t offset = uint64_t(s.rawOffset) + (rva - s.virtualAddress);
        if (offset >= bytes.size())
            break;
        resourceOffset = offset;
        // The directory may extend to the end of its section's raw data, cut short where the file
        // ends earlier.
        resourceSize = std::min<uint64_t>(s.rawSize - (rva - s.virtualAddress), bytes.size() - offset);
        break;
    }
    return true;
}

template <typename Visit> void ModuleObject::ForEachEntry(uint64_t relative, Visit visit) const {
    if (resourceSize == 0 || !InResources(relative, 16))
        return;
    const uint64_t at = resourceOffset + relative;
    // The header counts named entries and ID entries separately, and they follow each other in one
    // array. Two 16-bit counts can add up to 131070, so the range check in the loop ends the walk
    // at the first entry that doesn't fit.
    const uint64_t count = uint64_t(U16(bytes, at + 12)) + U16(bytes, at + 14);
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t entry = relative + 16 + i * 8;
        if (!InResources(entry, 8))
            return;
        if (!visit(U32(bytes, resourceOffset + entry), U32(bytes, resourceOffset + entry + 4)))
            return;
    }
}

bool ModuleObject::EntryName(uint32_t nameField, ResourceName& name) const {
    if (!(nameField & kSubdirectoryBit)) {
        name.isId = true;
        name.id = static_cast<uint16_t>(nameField);
        name.name.clear();
        return true;
    }
    // A named entry points at a counted UTF-16 string.
    const uint64_t relative = nameField & ~kSubdirectoryBit;
    if (!InResources(relative, 2))
        return false;
    // The length counts UTF-16 units, not bytes, hence the doubling in the check and in the loop.
    const uint64_t length = U16(bytes, resourceOffset + relative);
    if (!InResources(relative + 2, length * 2))
        return false;
    name.isId = false;
    name.id = 0;
    name.name.resize(length);
    for (uint64_t i = 0; i < length; ++i)
        name.name[i] = static_cast<char16_t>(U16(bytes, resourceOffset + relative + 2 + i * 2));
    return true;
}

namespace {

bool SameName(const ResourceName& a, const ResourceName& b) {
    // An ID never equals a text name: the text "5" doesn't match ID 5.
    if (a.isId || b.isId)
        return a.isId == b.isId && a.id == b.id;
    return EqualsNoCase(a.name, b.name);
}

} // namespace

ModuleHandle LoadModuleFromBytes(std::string bytes) {
    try {
        auto* module = new ModuleObject;
        module->bytes = std::move(bytes);
        // Parse reads the object's own bytes, so they are moved in first. An image it rejects is
        // deleted here and never becomes a handle.
        if (!module->Parse()) {
            delete module;
            return nullptr;
        }
        return module;
    } catch (...) {
        return nullptr;
    }
}

ModuleHandle LoadModuleAsData(const std::string& path) {
    try {
        std::string bytes;
        if (!ReadFile(path, bytes))
            return nullptr;
        ModuleHandle module = LoadModuleFromBytes(std::move(bytes));
        if (module)
            module->path = path;
        return module;
    } catch (...) {
        return nullptr;
    }
}

bool FreeModule(ModuleHandle module) {
    if (!module)
        return false;
    delete module;
    return true;
}

std::string ModulePath(ModuleHandle module) {
    return module ? module->path : std::string();
}

const char16_t* MakeIntResource(uint16_t id) {
    return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(id));
}

bool IsIntResource(const char16_t* name) {
    // This is true for a null pointer as well, which reads as ID 0; ParseResourceName therefore
    // tests for null before calling it.
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

bool ParseResourceName(const char16_t* name, ResourceName& out) {
    if (!name)
        return false;
    out = ResourceName();
    if (IsIntResource(name)) {
        out.id = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
        return true;
    }
    std::u16string text(name);
    // A lone "#" stays a text name, as does one with a non-digit or a value above 65535: "#123"
    // becomes ID 123, while "#70000" and "#12a" are kept as text.
    if (text.size() > 1 && text[0] == u'#') {
        uint32_t id = 0;
        bool digits = true;
        for (size_t i = 1; i < text.size() && digits; ++i) {
            digits = text[i] >= u'0' && text[i] <= u'9';
            id = id * 10 + (text[i] - u'0');
            // Stopping as soon as the value passes 0xFFFF keeps the multiplication by 10 from
            // overflowing on long digit strings.
            digits = digits && id <= 0xFFFF;
        }
        if (digits) {
            out.id = static_cast<uint16_t>(id);
            return true;
        }
    }
    out.isId = false;
    out.name = std::move(text);
    return true;
}

std::u16string FormatResourceName(const ResourceName& name) {
    if (!name.isId)
        return name.name;
    std::u16string text = u"#";
    for (char c : std::to_string(name.id))
        text += static_cast<char16_t>(c);
    return text;
}

bool ModuleObject::Subdirectory(uint64_t relative, const ResourceName& name, uint64_t& found) const {
    bool ok = false;
    ForEachEntry(relative, [&](uint32_t nameField, uint32_t target) {
        // Types and names must lead to another directory; an entry that points straight at data is
        // skipped, as is one whose name can't be read. The first match ends the walk.
        if (!(target & kSubdirectoryBit))
            return true;
        ResourceName entryName;
        if (!EntryName(nameField, entryName) || !SameName(entryName, name))
            return true;
        found = target & ~kSubdirectoryBit;
        ok = true;
        return false;
    });
    return ok;
}

bool FindResourceData(ModuleHandle module, uint16_t type, const ResourceName& name, const uint8_t*& data,
                      size_t& size) {
    if (!module || module->resourceSize == 0)
        return false;
    try {
        ResourceName typeName;
        typeName.id = type;
        uint64_t typeDir = 0;
        uint64_t nameDir = 0;
        if (!module->Subdirectory(0, typeName, typeDir) || !module->Subdirectory(typeDir, name, nameDir))
            return false;
        // The language level: the neutral language when the module has it, else the first.
        bool have = false;
        uint64_t entry = 0;
        module->ForEachEntry(nameDir, [&](uint32_t language, uint32_t target) {
            if (target & kSubdirectoryBit)
                return true;
            // The first data entry is kept as a fallback and a neutral one replaces it. For
            // languages 1033, 0, 1031 the entry for 0 is chosen, and the return value below stops
            // the walk there.
            if (!have || (language & 0xFFFF) == kNeutralLanguage) {
                entry = target;
                have = true;
            }
            return (language & 0xFFFF) != kNeutralLanguage;
        });
        // A data entry takes 16 bytes, of which the address and the length at its start are used.
        if (!have || !module->InResources(entry, 16))
            return false;
        const uint32_t rva = U32(module->bytes, module->resourceOffset + entry);
        const uint32_t length = U32(module->bytes, module->resourceOffset + entry + 4);
        uint64_t offset = 0;
        if (!module->RvaToOffset(rva, length, offset))
            return false;
        // The outputs are written only on success, so a caller's values survive a failed lookup.
        data = reinterpret_cast<const uint8_t*>(module->bytes.data()) + offset;
        size = length;
        return true;
    } catch (...) {
        return false;
    }
}

std::vector<ResourceName> ListResourceNames(ModuleHandle module, uint16_t type) {
    std::vector<ResourceName> names;
    if (!module || module->resourceSize == 0)
        return names;
    try {
        ResourceName typeName;
        typeName.id = type;
        uint64_t typeDir = 0;
        if (!module->Subdirectory(0, typeName, typeDir))
            return names;
        module->ForEachEntry(typeDir, [&](uint32_t nameField, uint32_t target) {
            ResourceName name;
            if ((target & kSubdirectoryBit) && module->EntryName(nameField, name))
                names.push_back(std::move(name));
            return true;
        });
    } catch (...) {
        // A list cut short by an exception is dropped rather than returned as if it were complete.
        names.clear();
    }
    return names;
}

} // namespace partfam::platform
