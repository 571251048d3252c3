#include "cache/CachedTable.h"

#include <algorithm>
#include <istream>
#include <set>
#include <stdexcept>

#include "cache/detail/ArchiveStream.h"
#include "cache/detail/CacheIdentity.h"
#include "cache/detail/ContentHash.h"
#include "cache/detail/TableShapeFile.h"
#include "text/Text.h"
#include "util/StringUtil.h"

namespace partfam {

namespace {

constexpr int32_t kFileVersion = 1;
constexpr size_t kMaxCompanionBytes = 256; // as the store reads it
constexpr uint32_t kNone = 0xFFFFFFFF;

// The whole of a regular file, when it is no larger than the limit.
bool ReadWhole(const std::string& path, uint64_t limit, std::string& bytes) {
    FileReadBuf file;
    if (!file.Open(path) || file.Size() > limit || file.Size() > bytes.max_size())
        return false;
    bytes.resize(static_cast<size_t>(file.Size()));
    const auto size = static_cast<std::streamsize>(bytes.size());
    return (bytes.empty() || file.sgetn(&bytes[0], size) == size) && file.sgetc() == FileReadBuf::traits_type::eof();
}

} // namespace

bool ChooseLanguage(const std::vector<std::u16string>& languages, const std::u16string& requested,
                    std::u16string& language, std::u16string* known) {
    if (requested.empty()) {
        language = languages.empty() ? std::u16string() : languages.front();
        return true;
    }
    std::u16string names;
    for (const std::u16string& candidate : languages) {
        if (EqualsNoCase(candidate, requested)) {
            language = candidate;
            return true;
        }
        names += (names.empty() ? u"" : u", ") + candidate;
    }
    language = requested;
    if (known)
        *known = names;
    return false;
}

bool CachedTable::Open(const std::string& cacheFolder, const std::string& familyXml,
                       const std::vector<std::string>& stringXmls, bool localizeDecimalSeparator,
                       const std::u16string& evaluatorIdentity) {
    // As the family names its values: an evaluator that names nothing has no disk cache.
    if (evaluatorIdentity.empty())
        return false;
    const char16_t separator = localizeDecimalSeparator ? CStringUtil::GetDecimalSeparator() : 0;
    return Open(cacheFolder,
                TableCacheIdentity(FamilyCacheIdentity(familyXml, stringXmls, localizeDecimalSeparator, separator),
                                   evaluatorIdentity));
}

bool CachedTable::Open(const std::string& cacheFolder, const std::u16string& identity) {
    *this = CachedTable();
    if (cacheFolder.empty())
        return false;
    try {
        m_cachePath = CacheFilePath(cacheFolder);
        // The companion vouches for a size and a hash; the shape must name the same ones.
        std::string companion, shapeBytes;
        FileReadBuf data;
        if (!ReadWhole(CacheCompanionPath(m_cachePath), kMaxCompanionBytes, companion) || !data.Open(m_cachePath))
            return false;
        m_dataSize = data.Size();
        const std::string prefix = CacheCompanionPrefix(identity, m_dataSize);
        if (companion.size() != prefix.size() + 17 || companion.compare(0, prefix.size(), prefix) != 0 ||
            companion.back() != '\n')
            return false;
        const std::string hash = companion.substr(prefix.size(), 16);
        if (hash.find_first_not_of("0123456789abcdef") != std::string::npos)
            return false;
        m_dataHash = std::stoull(hash, nullptr, 16);
        TableShapeData shape;
        if (!ReadWhole(TableShapePath(m_cachePath), m_dataSize + (1u << 20), shapeBytes) ||
            !ParseTableShape(shapeBytes, shape) || shape.identityHash != IdentityHash(identity) ||
            shape.dataSize != m_dataSize || shape.dataHash != m_dataHash)
            return false;
        m_languages = std::move(shape.languages);
        m_columnIds = std::move(shape.columnIds);
        m_columnTypes = std::move(shape.columnTypes);
        m_cacheRows = std::move(shape.cacheRows);
        return true;
    } catch (...) {
        *this = CachedTable();
        return false;
    }
}

int CachedTable::FindColumn(const std::u16string& id) const {
    // The table's IDs differ in more than letter case, so the first match is the one.
    for (size_t i = 0; i < m_columnIds.size(); ++i)
        if (EqualsNoCase(m_columnIds[i], id))
            return static_cast<int>(i);
    return -1;
}

bool CachedTable::ReadValues(const std::u16string& language, const std::vector<size_t>& columns) {
    m_text.clear();
    m_rowIds.clear();
    m_values.clear();
    m_positions.clear();
    m_valueColumns = 0;
    try {
        std::string bytes;
        if (m_cachePath.empty() || !ReadWhole(m_cachePath, m_dataSize, bytes) || bytes.size() != m_dataSize ||
            CacheDataHash(bytes) != m_dataHash || !ParseCache(bytes, language, columns)) {
            m_text.clear();
            m_rowIds.clear();
            m_values.clear();
            return false;
        }
        return true;
    } catch (...) {
        m_text.clear();
        m_rowIds.clear();
        m_values.clear();
        return false;
    }
}

// One pass over the file. Whatever the store would read otherwise than the table's own values
// (a file of another version, rows listed twice or out of their order, a row that does not
// read) is a no: the caller then opens the family, which reads the file as it always has.
bool CachedTable::ParseCache(const std::string& bytes, const std::u16string& language,
                             const std::vector<size_t>& columns) {
    // The columns read, each once, and where each position asked for finds its own.
    std::vector<size_t> read;
    for (size_t column : columns) {
        if (column >= m_columnIds.size())
            return false;
        const auto found = std::find(read.begin(), read.end(), column);
        m_positions.push_back(static_cast<size_t>(found - read.begin()));
        if (found == read.end())
            read.push_back(column);
    }
    m_valueColumns = read.size();

    MemoryStreamBuf buffer(bytes.data(), bytes.size());
    std::istream stream(&buffer);
    ArchiveReader in(stream);
    int32_t version = 0;
    if (!in.ReadI32(version) || version != kFileVersion)
        return false;
    std::u16string text;
    uint16_t columnCount = 0;
    if (!in.ReadU16(columnCount))
        return false;
    std::vector<uint32_t> readOfFileColumn(columnCount, kNone); // the file's column index: its column read
    for (uint16_t i = 0; i < columnCount; ++i) {
        if (!in.ReadString(text))
            return false;
        for (size_t j = 0; j < read.size(); ++j)
            if (text == m_columnIds[read[j]])
                readOfFileColumn[i] = static_cast<uint32_t>(j);
    }
    uint16_t languageCount = 0;
    if (!in.ReadU16(languageCount))
        return false;
    std::set<std::u16string> languages;
    uint32_t languageIndex = kNone;
    for (uint16_t i = 0; i < languageCount; ++i) {
        if (!in.ReadString(text) || !languages.insert(text).second)
            return false;
        if (text == language)
            languageIndex = i;
    }
    int32_t fileRows = 0;
    // A row takes at least an ID of one character and a block count.
    if (!in.ReadI32(fileRows) || fileRows < 1 || !in.CanHold(static_cast<uint64_t>(fileRows), 6))
        return false;
    std::vector<uint32_t> tableRowOfFileRow(static_cast<size_t>(fileRows), kNone);
    for (size_t row = 0; row < m_cacheRows.size(); ++row) {
        const uint32_t fileRow = m_cacheRows[row];
        if (fileRow >= tableRowOfFileRow.size() || tableRowOfFileRow[fileRow] != kNone)
            return false;
        tableRowOfFileRow[fileRow] = static_cast<uint32_t>(row);
    }

    m_text.reserve(bytes.size() / 2);
    m_rowIds.assign(m_cacheRows.size(), Slice());
    m_values.assign(m_cacheRows.size() * m_valueColumns, Slice());
    // Slices are 32 bits wide; a text that would outgrow them is not read.
    const auto slice = [&](size_t begin) {
        if (m_text.size() >= kAbsent)
            throw std::length_error("cached text");
        return Slice{static_cast<uint32_t>(begin), static_cast<uint32_t>(m_text.size() - begin)};
    };
    Slice previous;
    std::vector<uint16_t> seen;
    for (int32_t fileRow = 0; fileRow < fileRows; ++fileRow) {
        const size_t begin = m_text.size();
        if (!in.AppendString(m_text) || m_text.size() == begin)
            return false;
        const Slice id = slice(begin);
        // In ordinal order, each once, as the store writes them.
        if (fileRow > 0 && !(Text(previous) < Text(id)))
            return false;
        previous = id;
        const uint32_t row = tableRowOfFileRow[static_cast<size_t>(fileRow)];
        if (row != kNone)
            m_rowIds[row] = id;
        Slice* values = row != kNone && m_valueColumns ? m_values.data() + row * m_valueColumns : nullptr;

        int32_t blockCount = 0;
        if (!in.ReadI32(blockCount) || blockCount < 0)
            return false;
        seen.clear();
        for (int32_t block = 0; block < blockCount; ++block) {
            uint16_t blockLanguage = 0;
            int32_t valueCount = 0;
            if (!in.ReadU16(blockLanguage) || blockLanguage >= languageCount ||
                std::find(seen.begin(), seen.end(), blockLanguage) != seen.end() || !in.ReadI32(valueCount) ||
                valueCount < 0)
                return false;
            seen.push_back(blockLanguage);
            const bool wanted = values && blockLanguage == languageIndex;
            for (int32_t i = 0; i < valueCount; ++i) {
                uint16_t fileColumn = 0;
                if (!in.ReadU16(fileColumn))
                    return false;
                // A column the file does not list is dropped, as the store drops it; a value
                // given twice is the later one.
                const uint32_t column = wanted && fileColumn < columnCount ? readOfFileColumn[fileColumn] : kNone;
                if (column == kNone) {
                    if (!in.SkipString())
                        return false;
                    continue;
                }
                const size_t at = m_text.size();
                if (!in.AppendString(m_text))
                    return false;
                values[column] = slice(at);
            }
        }
    }
    for (const Slice& value : m_values)
        if (value.length == kAbsent)
            return false;
    return true;
}

} // namespace partfam
