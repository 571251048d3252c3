// Resources of Windows executables and libraries (PE/COFF images, 32- and 64-bit), read from
// the file as data: nothing is run and nothing is mapped as code. A module handle owns the
// file's bytes; resource data handed out points into them and stays valid until FreeModule.
//
// Every offset, count and size read from the image is checked against the file before it is
// followed, so a damaged or hostile file yields "not found", never a bad read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace partfam::platform {

struct ModuleObject;
using ModuleHandle = ModuleObject*;

// Loads a module file as data. Null when the file cannot be read or is not a PE image (DOS
// header, "PE\0\0" signature, a 32- or 64-bit optional header and a section table that fit).
ModuleHandle LoadModuleAsData(const std::string& path);
// The same from bytes already in memory.
ModuleHandle LoadModuleFromBytes(std::string bytes);
// Releases the handle; false for a null handle.
bool FreeModule(ModuleHandle module);
// The path the module was loaded from (empty for one loaded from bytes).
std::string ModulePath(ModuleHandle module);

// Resource types.
constexpr uint16_t kResourceIcon = 3;
constexpr uint16_t kResourceGroupIcon = 14;

// A resource name: a 16-bit ID or a text name (matched without regard to letter case).
struct ResourceName {
    bool isId = true;
    uint16_t id = 0;
    std::u16string name;
};

// Resource names passed as text pointers follow the usual convention: a pointer value below
// 0x10000 carries an integer ID (made with MakeIntResource), and a text "#123" names ID 123.
const char16_t* MakeIntResource(uint16_t id);
bool IsIntResource(const char16_t* name);
// False for a null pointer.
bool ParseResourceName(const char16_t* name, ResourceName& out);
// "#123" for an ID, else the name.
std::u16string FormatResourceName(const ResourceName& name);

// The data of resource (type, name) in the module's first language for it (the neutral
// language when present). False when the module has no such resource or its data lies outside
// the file.
bool FindResourceData(ModuleHandle module, uint16_t type, const ResourceName& name, const uint8_t*& data, size_t& size);

// The names of the module's resources of one type, in directory order (named ones first).
std::vector<ResourceName> ListResourceNames(ModuleHandle module, uint16_t type);

} // namespace partfam::platform
