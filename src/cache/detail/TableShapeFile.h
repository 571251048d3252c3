// The table's shape beside its disk cache ("TableCache_1033.dat.shape"): what a warm read needs to
// answer for the table without opening the family. Our own file, not part of the cache file's
// format: the column IDs in table order with their data types, the family's languages, and for
// each row in table order the position of its values in the cache file, which names the row.
//
// The shape is bound to one cache file by the identity and the size and hash of that file's
// bytes, as the companion names them, and ends in a hash of its own bytes. Anyone may have
// written it: the parser trusts no count and says no to anything that is not exactly one shape.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "util/DataTypes.h"

namespace partfam {

constexpr uint32_t kNoCacheRow = 0xFFFFFFFF; // a row without values in the cache file

struct TableShapeData {
    uint64_t identityHash = 0; // as the companion names the identity
    uint64_t dataSize = 0;     // of the cache file
    uint64_t dataHash = 0;
    std::vector<std::u16string> languages; // the family's, its own first
    std::vector<std::u16string> columnIds;
    std::vector<DataTypes::ColumnDataType> columnTypes;
    std::vector<uint32_t> cacheRows; // by row in table order: its index among the cache file's rows
};

std::string TableShapePath(const std::string& cachePath);
uint64_t IdentityHash(const std::u16string& identity);

// The file's bytes for the shape; the columns, types and languages are given by reference so
// that writing one copies none of them.
std::string TableShapeText(uint64_t identityHash, uint64_t dataSize, uint64_t dataHash,
                           const std::vector<std::u16string>& languages, const std::vector<std::u16string>& columnIds,
                           const std::vector<DataTypes::ColumnDataType>& columnTypes,
                           const std::vector<uint32_t>& cacheRows);
// False for anything but a whole shape of this version.
bool ParseTableShape(std::string_view bytes, TableShapeData& shape);

} // namespace partfam
