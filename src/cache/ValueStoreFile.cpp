// The disk table cache: the file form of the value store.
//
// The file says nothing about the family its values came from, so beside it lies a companion
// ("TableCache_1033.dat.id") that names the identity the store was given and a hash of the very
// bytes of the file it was written with. The store serves a cache only when its companion vouches
// for it: a missing companion, one that names another identity, or one of another file (a save cut
// short between the two, a flipped byte, another family's cache copied in) makes it ignore the
// cache and evaluate.
#include <algorithm>
#include <climits>
#include <istream>
#include <optional>
#include <ostream>

#include "cache/ValueStore.h"
#include "cache/detail/ArchiveStream.h"
#include "cache/detail/CacheIdentity.h"
#include "cache/detail/TableShapeFile.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Utf.h"

namespace {

constexpr int32_t kFileVersion = 1;
// Index 65535 means "not in the list", so a list can hold no more entries than that.
constexpr size_t kMaxListEntries = 65535;
// A companion of ours is three short lines; anything much longer is not one.
constexpr size_t kMaxCompanionBytes = 256;

// The whole file: its rows are read in another order than the file's, and its hash is taken
// over the same bytes. A file whose size changed since it was opened does not read.
bool ReadWholeFile(partfam::FileReadBuf& file, std::string& bytes) {
    if (file.Size() > bytes.max_size())
        return false;
    bytes.resize(static_cast<size_t>(file.Size()));
    const auto size = static_cast<std::streamsize>(bytes.size());
    return (bytes.empty() || file.sgetn(&bytes[0], size) == size) &&
           file.sgetc() == partfam::FileReadBuf::traits_type::eof();
}

// The companion's text, read before the cache file itself: a cache without one is not read.
bool ReadCompanion(const std::string& cachePath, std::string& text) {
    partfam::FileReadBuf companion;
    return companion.Open(partfam::CacheCompanionPath(cachePath)) && companion.Size() <= kMaxCompanionBytes &&
           ReadWholeFile(companion, text);
}

// Whether the companion vouches for the cache file's bytes (see the top of this file), whose
// hash is given.
bool CompanionVouches(const std::string& companion, uint64_t size, uint64_t hash, const std::u16string& identity) {
    return companion == partfam::CacheCompanionPrefix(identity, size) + partfam::FormatHex64(hash) + "\n";
}

// Whether it could vouch for a file of this size: asked before the file is read, so that a cache
// file of another family or another size (a huge one planted beside the family) costs nothing.
bool CompanionFits(const std::string& companion, uint64_t size, const std::u16string& identity) {
    return companion.rfind(partfam::CacheCompanionPrefix(identity, size), 0) == 0;
}

// One row's values as the file holds them: a count of blocks, each a language index and a count
// of column index and value pairs. Reading a row and stepping over it walk alike, so that a row
// steps over cleanly exactly when it reads cleanly. `beginLanguage(index)` starts each block and
// `takeValue(columnIndex, value)` gets each value, read into `value` (or, without `value`, only
// stepped over, as ReadString would read it); false at the first thing that does not read.
template <class BeginLanguage, class TakeValue>
bool WalkRowValues(partfam::ArchiveReader& reader, size_t languageCount, std::u16string* value,
                   BeginLanguage beginLanguage, TakeValue takeValue) {
    int32_t blockCount = 0;
    if (!reader.ReadI32(blockCount) || blockCount < 0)
        return false;
    std::vector<uint16_t> seen;
    for (int32_t block = 0; block < blockCount; ++block) {
        uint16_t languageIndex = 0;
        if (!reader.ReadU16(languageIndex) || languageIndex >= languageCount ||
            std::find(seen.begin(), seen.end(), languageIndex) != seen.end())
            return false;
        seen.push_back(languageIndex);
        beginLanguage(languageIndex);
        int32_t valueCount = 0;
        if (!reader.ReadI32(valueCount) || valueCount < 0)
            return false;
        for (int32_t i = 0; i < valueCount; ++i) {
            uint16_t columnIndex = 0;
            if (!reader.ReadU16(columnIndex) || !(value ? reader.ReadString(*value) : reader.SkipString()))
                return false;
            if (value)
                takeValue(columnIndex, *value);
        }
    }
    return true;
}

bool SkipRowValues(partfam::ArchiveReader& reader, size_t languageCount) {
    return WalkRowValues(
        reader, languageCount, nullptr, [](uint16_t) {}, [](uint16_t, std::u16string&) {});
}

} // namespace

CValueStore::CValueStore(const std::u16string& cacheFolder, const std::u16string& identity) : m_identity(identity) {
    SetCacheFolder(cacheFolder);
    LoadCacheFile();
}

void CValueStore::SetCacheFolder(const std::u16string& folder) {
    m_cacheFilePath.clear();
    if (folder.empty())
        return;
    m_cacheFilePath = partfam::ToUtf16(partfam::CacheFilePath(partfam::ToUtf8(folder)));
}

bool CValueStore::LoadCacheFile() {
    return LoadCacheFile({});
}

bool CValueStore::LoadCacheFile(const std::vector<std::u16string>& rowOrder) {
    ClearAll();
    m_dirty = false;
    m_shapeWanted = false;
    if (m_cacheFilePath.empty())
        return false;
    try {
        const std::string path = partfam::ToUtf8(m_cacheFilePath);
        std::string companion, bytes;
        {
            partfam::FileReadBuf file;
            if (!ReadCompanion(path, companion) || !file.Open(path) ||
                !CompanionFits(companion, file.Size(), m_identity) || !ReadWholeFile(file, bytes))
                return false;
        }
        const uint64_t dataHash = partfam::CacheDataHash(bytes);
        if (!CompanionVouches(companion, bytes.size(), dataHash, m_identity))
            return false;
        partfam::MemoryStreamBuf view(bytes.data(), bytes.size());
        std::istream in(&view);
        partfam::ArchiveReader reader(in);

        int32_t version = 0;
        if (!reader.ReadI32(version))
            return false;
        if (version != kFileVersion)
            return true;
        if (!ReadFileLists(reader))
            return false;
        int32_t rowCount = 0;
        if (!reader.ReadI32(rowCount) || rowCount < 1)
            return false;

        // First where each row's values lie, in the file's order and up to the first row that does
        // not read; then the rows' values by slot, so the ordered rows come first.
        for (const std::u16string& rowId : rowOrder)
            InternRow(rowId);
        struct Block {
            uint32_t slot;
            uint64_t offset;
        };
        std::vector<Block> blocks;
        std::vector<bool> listed(m_rowSlotCount);
        std::optional<Block> damaged; // read last, for what it holds before the damage
        bool complete = true;
        std::u16string text;
        for (int32_t row = 0; row < rowCount; ++row) {
            if (!reader.ReadString(text) || text.empty()) {
                complete = false;
                break;
            }
            const uint32_t slot = InternRow(text);
            listed.resize(m_rowSlotCount);
            if (listed[slot]) {
                complete = false;
                break;
            }
            listed[slot] = true;
            const Block block{slot, bytes.size() - view.Remaining()};
            if (!SkipRowValues(reader, m_languageList.size())) {
                damaged = block;
                complete = false;
                break;
            }
            blocks.push_back(block);
        }
        std::sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) { return a.slot < b.slot; });
        for (const Block& block : blocks)
            if (!ReadRowAt(in, block.slot, block.offset))
                return false;
        if (damaged)
            ReadRowAt(in, damaged->slot, damaged->offset);
        // Only a file read whole has exactly the rows a shape written now would number.
        if (complete && m_shapeSource && !ShapeVouches(path, bytes.size(), dataHash)) {
            m_shapeWanted = true;
            m_loadedDataSize = bytes.size();
            m_loadedDataHash = dataHash;
        }
        return complete;
    } catch (...) {
        // Out of memory half-way: what loaded so far serves, the rest is evaluated.
        return false;
    }
}

// The file's column and language lists. Counts never size an allocation: every entry takes bytes
// of the file, so a count that claims more than the file holds just runs into its end.
bool CValueStore::ReadFileLists(partfam::ArchiveReader& reader) {
    std::u16string text;
    uint16_t columnCount = 0;
    if (!reader.ReadU16(columnCount))
        return false;
    for (uint16_t i = 0; i < columnCount; ++i) {
        if (!reader.ReadString(text))
            return false;
        m_columnList.push_back(text);
        m_fileColumnSlots.push_back(kNoSlot);
    }
    uint16_t languageCount = 0;
    if (!reader.ReadU16(languageCount))
        return false;
    for (uint16_t i = 0; i < languageCount; ++i) {
        // A language listed twice would leave two languages sharing an index at the next save.
        if (!reader.ReadString(text) || !m_languageIndexes.emplace(text, i).second)
            return false;
        m_languageList.push_back(text);
    }
    return true;
}

// Reads the values of the row in this slot from where they start in the stream; false unless
// the whole row read.
bool CValueStore::ReadRowAt(std::istream& in, uint32_t slot, uint64_t offset) {
    in.clear();
    if (in.rdbuf()->pubseekpos(static_cast<std::streamoff>(offset), std::ios_base::in) !=
        std::streampos(static_cast<std::streamoff>(offset)))
        return false;
    CValueCacheLoc& cache = RowAt(slot).cache;
    const int result = cache.ReadFrom(in);
    if (result < 0) {
        cache.m_languages.clear();
        return false;
    }
    RowAt(slot).present = true;
    ++m_rowCount;
    return result == 1;
}

bool CValueStore::ShapeVouches(const std::string& cachePath, uint64_t dataSize, uint64_t dataHash) const {
    partfam::FileReadBuf file;
    std::string bytes;
    partfam::TableShapeData shape;
    // A shape numbers rows in four bytes; one far larger than its cache file is not ours.
    return file.Open(partfam::TableShapePath(cachePath)) && file.Size() <= dataSize + (1u << 20) &&
           ReadWholeFile(file, bytes) && partfam::ParseTableShape(bytes, shape) &&
           shape.identityHash == partfam::IdentityHash(m_identity) && shape.dataSize == dataSize &&
           shape.dataHash == dataHash;
}

std::vector<uint32_t> CValueStore::PresentSlotsInFileOrder() const {
    std::vector<uint32_t> slots;
    slots.reserve(m_rowCount);
    for (uint32_t slot = 0; slot < m_rowSlotCount; ++slot)
        if (RowAt(slot).present)
            slots.push_back(slot);
    std::sort(slots.begin(), slots.end(), [this](uint32_t a, uint32_t b) { return RowAt(a).id < RowAt(b).id; });
    return slots;
}

void CValueStore::WriteShapeFile(const std::string& cachePath, const std::vector<uint32_t>& fileOrder,
                                 uint64_t dataSize, uint64_t dataHash) {
    partfam::TableShape shape;
    if (!m_shapeSource || !m_shapeSource(shape) || !shape.columnIds || !shape.rowIds ||
        shape.rowIds->size() >= partfam::kNoCacheRow)
        return;
    std::vector<uint32_t> fileIndexOfSlot(m_rowSlotCount, partfam::kNoCacheRow);
    for (size_t i = 0; i < fileOrder.size(); ++i)
        fileIndexOfSlot[fileOrder[i]] = static_cast<uint32_t>(i);
    std::vector<uint32_t> cacheRows;
    cacheRows.reserve(shape.rowIds->size());
    for (const std::u16string& rowId : *shape.rowIds) {
        const uint32_t slot = LookupRowSlot(rowId, RowHash(rowId));
        cacheRows.push_back(slot < fileIndexOfSlot.size() ? fileIndexOfSlot[slot] : partfam::kNoCacheRow);
    }
    static const std::vector<std::u16string> noLanguages;
    const std::string text = partfam::TableShapeText(partfam::IdentityHash(m_identity), dataSize, dataHash,
                                                     shape.languages ? *shape.languages : noLanguages, *shape.columnIds,
                                                     shape.columnTypes, cacheRows);
    if (partfam::platform::WriteFileAtomically(partfam::TableShapePath(cachePath), text))
        m_shapeWanted = false;
}

void CValueStore::SaveCacheFile(const std::vector<std::u16string>& columnIds) {
    if (m_cacheFilePath.empty() || m_rowCount == 0 || (!m_dirty && !m_shapeWanted))
        return;
    try {
        if (!m_dirty) {
            // The file as read, which lacked its shape.
            WriteShapeFile(partfam::ToUtf8(m_cacheFilePath), PresentSlotsInFileOrder(), m_loadedDataSize,
                           m_loadedDataHash);
            return;
        }
        // Languages a value was stored in without going through SetCachedValue get an index
        // now; written as "no index" they would make the whole row unreadable.
        ForEachPresentRow([&](const Row& row) {
            for (const std::u16string& language : row.cache.GetLanguages())
                IndexLanguage(language);
        });
        // The counts are 16 bits wide and 65535 means "none": a longer list cannot be written.
        if (columnIds.size() > kMaxListEntries || m_languageIndexes.size() > kMaxListEntries)
            return;

        std::string contents;
        partfam::StringStreamBuf buffer(contents);
        std::ostream out(&buffer);
        partfam::ArchiveWriter writer(out);
        writer.WriteI32(kFileVersion);

        m_columnIndexes.clear();
        writer.WriteU16(static_cast<uint16_t>(columnIds.size()));
        for (size_t i = 0; i < columnIds.size(); ++i) {
            m_columnIndexes.emplace(columnIds[i], static_cast<uint16_t>(i));
            writer.WriteString(columnIds[i]);
        }

        std::vector<const std::u16string*> languages(m_languageIndexes.size(), nullptr);
        for (const auto& [language, index] : m_languageIndexes)
            if (index < languages.size())
                languages[index] = &language;
        writer.WriteU16(static_cast<uint16_t>(languages.size()));
        for (const std::u16string* language : languages)
            writer.WriteString(language ? *language : std::u16string());

        std::vector<uint32_t> rows = PresentSlotsInFileOrder();
        if (rows.size() > INT32_MAX)
            rows.resize(INT32_MAX);
        writer.WriteI32(static_cast<int32_t>(rows.size()));
        for (uint32_t slot : rows) {
            writer.WriteString(RowAt(slot).id);
            RowAt(slot).cache.WriteTo(out);
        }
        if (writer.Failed() || !out.good())
            return;

        // The data first, then the companion that vouches for it. A data write that fails leaves
        // the old pair, which still fits; a companion write that fails (or a crash between the
        // two) leaves new data beside the old companion, which no longer fits, and the cache is
        // ignored until the next save.
        // The shape last: it names the data it was written with, so that one left from an earlier
        // save never describes the new data.
        const std::string path = partfam::ToUtf8(m_cacheFilePath);
        const uint64_t dataHash = partfam::CacheDataHash(contents);
        if (partfam::platform::WriteFileAtomically(path, contents) &&
            partfam::platform::WriteFileAtomically(partfam::CacheCompanionPath(path),
                                                   partfam::CacheCompanionPrefix(m_identity, contents.size()) +
                                                       partfam::FormatHex64(dataHash) + "\n")) {
            m_dirty = false;
            WriteShapeFile(path, rows, contents.size(), dataHash);
        }
    } catch (...) {
        // Write failures are silent; the old file stays as it was.
    }
}

// ---- Row caches -----------------------------------------------------------------------------

int CValueCacheLoc::ReadFrom(std::istream& in) {
    size_t stored = 0;
    try {
        partfam::ArchiveReader reader(in);
        const std::vector<std::u16string>& languages = m_store->FileLanguages();
        const size_t columnCount = m_store->FileColumns().size();
        LanguageValues* values = nullptr;
        const auto beginLanguage = [&](uint16_t languageIndex) {
            const std::u16string& language = languages[languageIndex];
            values = FindLanguage(language);
            if (!values)
                values = &m_languages.emplace_back(LanguageValues{language, {}, 0});
        };
        const auto takeValue = [&](uint16_t columnIndex, std::u16string& value) {
            if (columnIndex >= columnCount)
                return; // a column the file does not list: read and dropped
            const uint32_t slot = m_store->FileColumnSlot(columnIndex);
            if (values->bySlot.size() <= slot) {
                values->bySlot.reserve(std::max<size_t>(slot + 1, m_store->ColumnSlotCount()));
                values->bySlot.resize(slot + 1);
            }
            if (!values->bySlot[slot])
                ++values->count;
            values->bySlot[slot] = std::move(value);
            ++stored;
        };
        std::u16string value;
        if (WalkRowValues(reader, languages.size(), &value, beginLanguage, takeValue))
            return 1;
    } catch (...) {
        // Out of memory: the block is as good as damaged.
    }
    // A language whose block broke off before its first value holds nothing.
    for (size_t i = m_languages.size(); i-- > 0;)
        DropLanguageIfEmpty(i);
    return stored ? 0 : -1;
}

int CValueCacheLoc::WriteTo(std::ostream& out) const {
    try {
        partfam::ArchiveWriter writer(out);
        std::vector<const LanguageValues*> languages;
        for (const LanguageValues& values : m_languages)
            languages.push_back(&values);
        std::sort(languages.begin(), languages.end(),
                  [](const LanguageValues* a, const LanguageValues* b) { return a->language < b->language; });
        writer.WriteI32(static_cast<int32_t>(languages.size()));
        std::vector<std::pair<const std::u16string*, const std::u16string*>> entries; // column ID, value
        for (const LanguageValues* values : languages) {
            writer.WriteU16(m_store->LanguageIndex(values->language));
            entries.clear();
            for (uint32_t slot = 0; slot < values->bySlot.size(); ++slot)
                if (values->bySlot[slot])
                    entries.emplace_back(&m_store->ColumnOfSlot(slot), &*values->bySlot[slot]);
            std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return *a.first < *b.first; });
            writer.WriteI32(static_cast<int32_t>(entries.size()));
            for (const auto& [column, value] : entries) {
                writer.WriteU16(m_store->ColumnIndex(*column));
                writer.WriteString(*value);
            }
        }
    } catch (...) {
        try {
            out.setstate(std::ios_base::badbit);
        } catch (...) {
            // A stream set to throw: nothing more to tell.
        }
    }
    return 1;
}

int CValueCacheSimple::ReadFrom(std::istream& in) {
    size_t stored = 0;
    try {
        partfam::ArchiveReader reader(in);
        const std::vector<std::u16string>& columns = m_store->FileColumns();
        int32_t valueCount = 0;
        if (!reader.ReadI32(valueCount) || valueCount < 0)
            return -1;
        std::u16string value;
        for (int32_t i = 0; i < valueCount; ++i) {
            uint16_t columnIndex = 0;
            if (!reader.ReadU16(columnIndex) || !reader.ReadString(value))
                return stored ? 0 : -1;
            if (columnIndex >= columns.size())
                continue;
            m_values[columns[columnIndex]] = std::move(value);
            ++stored;
        }
        return 1;
    } catch (...) {
        return stored ? 0 : -1;
    }
}

int CValueCacheSimple::WriteTo(std::ostream& out) const {
    try {
        partfam::ArchiveWriter writer(out);
        writer.WriteI32(static_cast<int32_t>(m_values.size()));
        for (const auto& [column, value] : m_values) {
            writer.WriteU16(m_store->ColumnIndex(column));
            writer.WriteString(value);
        }
    } catch (...) {
        try {
            out.setstate(std::ios_base::badbit);
        } catch (...) {
            // A stream set to throw: nothing more to tell.
        }
    }
    return 1;
}
