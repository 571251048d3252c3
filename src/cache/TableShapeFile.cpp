/*
 * Turns a table's shape into a compact byte string and reads it back, refusing input that is cut
 * short or altered. The bytes hold a magic line, three 64-bit numbers, the languages, the columns
 * with their types and the cache rows, and end with a hash of everything before it. TableShapeText
 * builds them with the Put helpers; ParseTableShape checks magic and hash first, then walks the
 * same fields with Cursor. Both sides must keep the same field order and widths, low bytes first.
 */
#include "cache/detail/TableShapeFile.h"

#include <cstring>

#include "cache/detail/ContentHash.h"
#include "platform/detail/ByteOrder.h"
#include "text/Utf.h"

namespace partfam {

namespace {

constexpr char kMagic[] = "partfam table shape 1\n";
// Leaves out the literal's terminating zero: 22 bytes, the newline included.
constexpr size_t kMagicSize = sizeof kMagic - 1;
constexpr size_t kHashSize = 8;

void PutU32(std::string& out, uint32_t value) {
    char bytes[4];
    platform::StoreLittleEndian32(bytes, value);
    out.append(bytes, 4);
}

// Low half first, so that the eight bytes read back as one little-endian number:
// 0x0000000100000002 becomes 02 00 00 00 01 00 00 00.
void PutU64(std::string& out, uint64_t value) {
    PutU32(out, static_cast<uint32_t>(value));
    PutU32(out, static_cast<uint32_t>(value >> 32));
}

// The length counts UTF-16 units, not bytes: a lone "A" becomes 01 00 00 00 41 00.
void PutText(std::string& out, const std::u16string& text) {
    PutU32(out, static_cast<uint32_t>(text.size()));
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
}

// Reads from the front of the bytes; every read checks what is left first.
class Cursor {
public:
    explicit Cursor(std::string_view bytes) : m_at(bytes.data()), m_left(bytes.size()) {}
    bool U32(uint32_t& value) {
        if (m_left < 4)
            return false;
        value = platform::LoadLittleEndian32(m_at);
        Advance(4);
        return true;
    }
    bool U64(uint64_t& value) {
        if (m_left < 8)
            return false;
        value = platform::LoadLittleEndian64(m_at);
        Advance(8);
        return true;
    }
    bool U8(uint8_t& value) {
        if (m_left < 1)
            return false;
        value = static_cast<uint8_t>(*m_at);
        Advance(1);
        return true;
    }
    bool Text(std::u16string& text) {
        uint32_t length = 0;
        // Checked before the resize, so that a false length cannot ask for a huge allocation.
        // Dividing what is left, instead of doubling the length, cannot overflow: 7 bytes left
        // admit 3 units.
        if (!U32(length) || length > m_left / 2)
            return false;
        text.resize(length);
        for (uint32_t i = 0; i < length; ++i)
            text[i] = static_cast<char16_t>(platform::LoadLittleEndian16(m_at + 2 * i));
        Advance(2 * size_t(length));
        return true;
    }
    // A count of items of at least `minBytes` each that fits in what is left.
    bool Count(uint32_t& count, size_t minBytes) { return U32(count) && count <= m_left / minBytes; }
    size_t Left() const { return m_left; }

private:
    void Advance(size_t size) {
        m_at += size;
        m_left -= size;
    }
    const char* m_at;
    size_t m_left;
};

} // namespace

std::string TableShapePath(const std::string& cachePath) {
    return cachePath + ".shape";
}

uint64_t IdentityHash(const std::u16string& identity) {
    return ContentHash::Of(ToUtf8(identity));
}

std::string TableShapeText(uint64_t identityHash, uint64_t dataSize, uint64_t dataHash,
                           const std::vector<std::u16string>& languages, const std::vector<std::u16string>& columnIds,
                           const std::vector<DataTypes::ColumnDataType>& columnTypes,
                           const std::vector<uint32_t>& cacheRows) {
    std::string out(kMagic, kMagicSize);
    PutU64(out, identityHash);
    PutU64(out, dataSize);
    PutU64(out, dataHash);
    PutU32(out, static_cast<uint32_t>(languages.size()));
    for (const std::u16string& language : languages)
        PutText(out, language);
    PutU32(out, static_cast<uint32_t>(columnIds.size()));
    for (size_t i = 0; i < columnIds.size(); ++i) {
        // A column without a type of its own is written as String, so the type list may be shorter
        // than the ID list.
        out += static_cast<char>(i < columnTypes.size() ? columnTypes[i] : DataTypes::String);
        PutText(out, columnIds[i]);
    }
    PutU32(out, static_cast<uint32_t>(cacheRows.size()));
    out.reserve(out.size() + 4 * cacheRows.size() + kHashSize);
    for (uint32_t row : cacheRows)
        PutU32(out, row);
    // The hash is computed before PutU64 appends it, so it covers the magic and all fields but not
    // itself.
    PutU64(out, ContentHash::Of(out));
    return out;
}

// The shape is filled as the fields are read, so after false it may hold a part of them; use it
// only after true.
bool ParseTableShape(std::string_view bytes, TableShapeData& shape) {
    // The size is tested first because the subtraction and the hash load below need at least 30
    // bytes.
    if (bytes.size() < kMagicSize + kHashSize || bytes.compare(0, kMagicSize, kMagic) != 0)
        return false;
    const std::string_view body = bytes.substr(0, bytes.size() - kHashSize);
    if (ContentHash::Of(body) != platform::LoadLittleEndian64(bytes.data() + body.size()))
        return false;
    Cursor in(body.substr(kMagicSize));
    uint32_t count = 0;
    if (!in.U64(shape.identityHash) || !in.U64(shape.dataSize) || !in.U64(shape.dataHash) || !in.Count(count, 4))
        return false;
    shape.languages.assign(count, std::u16string());
    for (std::u16string& language : shape.languages)
        if (!in.Text(language))
            return false;
    // A column takes at least 5 bytes: one for its type and four for the length of its ID.
    if (!in.Count(count, 5))
        return false;
    shape.columnIds.assign(count, std::u16string());
    shape.columnTypes.assign(count, DataTypes::String);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t type = 0;
        if (!in.U8(type) || type > DataTypes::Boolean || !in.Text(shape.columnIds[i]))
            return false;
        shape.columnTypes[i] = static_cast<DataTypes::ColumnDataType>(type);
    }
    // The rows must fill the rest of the body exactly, which also means that the unchecked U32
    // reads below cannot fail.
    if (!in.Count(count, 4) || in.Left() != 4 * size_t(count))
        return false;
    shape.cacheRows.resize(count);
    for (uint32_t& row : shape.cacheRows)
        in.U32(row);
    return true;
}

} // namespace partfam
