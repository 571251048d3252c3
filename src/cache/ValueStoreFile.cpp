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
#include <ostream>

#include "cache/ValueStore.h"
#include "cache/detail/ArchiveStream.h"
#include "cache/detail/CacheIdentity.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Utf.h"
#include "text/detail/Fnv1a64.h"

namespace {

constexpr int32_t kFileVersion = 1;
// Index 65535 means "not in the list", so a list can hold no more entries than that.
constexpr size_t kMaxListEntries = 65535;
// A companion of ours is three short lines; anything much longer is not one.
constexpr size_t kMaxCompanionBytes = 256;

bool HashFile(partfam::FileReadBuf& file, uint64_t& hash) {
    partfam::Fnv1a64 hasher;
    std::string chunk(64 * 1024, '\0');
    uint64_t total = 0;
    for (;;) {
        const std::streamsize got = file.sgetn(&chunk[0], static_cast<std::streamsize>(chunk.size()));
        if (got <= 0)
            break;
        hasher.Update(chunk.data(), static_cast<size_t>(got));
        total += static_cast<uint64_t>(got);
    }
    hash = hasher.Value();
    return total == file.Size() && file.pubseekpos(0, std::ios_base::in) == std::streampos(0);
}

// Whether the open cache file may be read (see the top of this file). Leaves the file at its start.
bool CompanionAllows(const std::string& cachePath, partfam::FileReadBuf& file, const std::u16string& identity) {
    const std::string companionPath = partfam::CacheCompanionPath(cachePath);
    partfam::FileReadBuf companion;
    if (!companion.Open(companionPath) || companion.Size() > kMaxCompanionBytes)
        return false;
    std::string text(static_cast<size_t>(companion.Size()), '\0');
    if (!text.empty() && companion.sgetn(&text[0], static_cast<std::streamsize>(text.size())) !=
                             static_cast<std::streamsize>(text.size()))
        return false;
    uint64_t dataHash = 0;
    return HashFile(file, dataHash) && text == partfam::CacheCompanionText(identity, dataHash);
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
    const std::string name = "TableCache_" + std::to_string(partfam::platform::UserLocaleId()) + ".dat";
    m_cacheFilePath = partfam::ToUtf16(partfam::platform::JoinPath(partfam::ToUtf8(folder), name));
}

bool CValueStore::LoadCacheFile() {
    return LoadCacheFile({});
}

bool CValueStore::LoadCacheFile(const std::vector<std::u16string>& rowOrder) {
    ClearAll();
    m_dirty = false;
    if (m_cacheFilePath.empty())
        return false;
    try {
        const std::string path = partfam::ToUtf8(m_cacheFilePath);
        partfam::FileReadBuf file;
        if (!file.Open(path) || !CompanionAllows(path, file, m_identity))
            return false;
        std::istream in(&file);
        partfam::ArchiveReader reader(in);

        int32_t version = 0;
        if (!reader.ReadI32(version))
            return false;
        if (version != kFileVersion)
            return true;

        // Counts never size an allocation: every entry takes bytes of the file, so a count that
        // claims more than the file holds just runs into its end.
        std::u16string text;
        uint16_t columnCount = 0;
        if (!reader.ReadU16(columnCount))
            return false;
        for (uint16_t i = 0; i < columnCount; ++i) {
            if (!reader.ReadString(text))
                return false;
            m_columnList.push_back(text);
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

        int32_t rowCount = 0;
        if (!reader.ReadI32(rowCount) || rowCount < 1)
            return false;
        for (const std::u16string& rowId : rowOrder)
            InternRow(rowId);
        for (int32_t row = 0; row < rowCount; ++row) {
            std::u16string rowId;
            if (!reader.ReadString(rowId) || rowId.empty())
                return false;
            const uint32_t slot = InternRow(rowId);
            if (m_rows[slot].present) // listed twice
                return false;
            CValueCacheLoc& cache = m_rows[slot].cache;
            const int result = cache.ReadFrom(in);
            if (result < 0) {
                cache.m_languages.clear();
                return false;
            }
            m_rows[slot].present = true;
            ++m_rowCount;
            if (result == 0)
                return false;
            reader.Resync();
        }
        return true;
    } catch (...) {
        // Out of memory half-way: what loaded so far serves, the rest is evaluated.
        return false;
    }
}

void CValueStore::SaveCacheFile(const std::vector<std::u16string>& columnIds) {
    if (m_cacheFilePath.empty() || m_rowCount == 0 || !m_dirty)
        return;
    try {
        // Languages a value was stored in without going through SetCachedValue get an index
        // now; written as "no index" they would make the whole row unreadable.
        for (const Row& row : m_rows)
            if (row.present)
                for (const std::u16string& language : row.cache.GetLanguages())
                    IndexLanguage(language);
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

        std::vector<const Row*> rows;
        rows.reserve(m_rowCount);
        for (const Row& row : m_rows)
            if (row.present)
                rows.push_back(&row);
        std::sort(rows.begin(), rows.end(), [](const Row* a, const Row* b) { return a->id < b->id; });
        writer.WriteI32(static_cast<int32_t>(std::min<size_t>(rows.size(), INT32_MAX)));
        for (size_t i = 0; i < rows.size() && i < INT32_MAX; ++i) {
            writer.WriteString(rows[i]->id);
            rows[i]->cache.WriteTo(out);
        }
        if (writer.Failed() || !out.good())
            return;

        // The data first, then the companion that vouches for it. A data write that fails leaves
        // the old pair, which still fits; a companion write that fails (or a crash between the
        // two) leaves new data beside the old companion, which no longer fits, and the cache is
        // ignored until the next save.
        const std::string path = partfam::ToUtf8(m_cacheFilePath);
        partfam::Fnv1a64 dataHash;
        dataHash.Update(contents);
        if (partfam::platform::WriteFileAtomically(path, contents) &&
            partfam::platform::WriteFileAtomically(partfam::CacheCompanionPath(path),
                                                   partfam::CacheCompanionText(m_identity, dataHash.Value())))
            m_dirty = false;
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
        const std::vector<std::u16string>& columns = m_store->FileColumns();
        int32_t blockCount = 0;
        if (!reader.ReadI32(blockCount) || blockCount < 0)
            return -1;
        std::vector<uint16_t> seen;
        std::u16string value;
        for (int32_t block = 0; block < blockCount; ++block) {
            uint16_t languageIndex = 0;
            if (!reader.ReadU16(languageIndex) || languageIndex >= languages.size())
                return stored ? 0 : -1;
            if (std::find(seen.begin(), seen.end(), languageIndex) != seen.end())
                return stored ? 0 : -1;
            seen.push_back(languageIndex);
            const std::u16string& language = languages[languageIndex];
            size_t entry = 0;
            while (entry < m_languages.size() && m_languages[entry].language != language)
                ++entry;
            if (entry == m_languages.size())
                m_languages.push_back(LanguageValues{language, {}, 0});

            int32_t valueCount = 0;
            bool ok = reader.ReadI32(valueCount) && valueCount >= 0;
            for (int32_t i = 0; ok && i < valueCount; ++i) {
                uint16_t columnIndex = 0;
                ok = reader.ReadU16(columnIndex) && reader.ReadString(value);
                if (!ok || columnIndex >= columns.size())
                    continue; // a column the file does not list: read and dropped
                const uint32_t slot = m_store->InternColumn(columns[columnIndex]);
                LanguageValues& values = m_languages[entry];
                if (values.bySlot.size() <= slot) {
                    values.bySlot.reserve(std::max<size_t>(slot + 1, m_store->ColumnSlotCount()));
                    values.bySlot.resize(slot + 1);
                }
                if (!values.bySlot[slot])
                    ++values.count;
                values.bySlot[slot] = std::move(value);
                ++stored;
            }
            if (!ok) {
                DropLanguageIfEmpty(entry);
                return stored ? 0 : -1;
            }
        }
        return 1;
    } catch (...) {
        // Out of memory: the block is as good as damaged.
        return stored ? 0 : -1;
    }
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
