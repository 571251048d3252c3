/*
 * Keeps evaluated values in memory and finds them by row, column and language. A call by row ID
 * goes through a memo of the last row, then through a hash table that maps IDs to slots; a call by
 * slot goes straight to the row. The row's cache then picks the language's list and indexes it by
 * column slot. Changes to values report to the store through MarkDirty, which also moves the
 * generation that outside users compare. Row slots and the memo end with ClearAll, while column
 * slots outlive it.
 */
#include "cache/ValueStore.h"

#include <algorithm>

#include "text/Text.h"
#include "util/StringMapTo.h"

// Row IDs are hashed as their upper-case forms, so that every spelling of one ID lies on one
// probe chain (RemoveRowInEveryCase); lookups still compare IDs exactly.
size_t CValueStore::RowHash(const std::u16string& rowId) {
    return partfam::UpperCaseHash()(rowId);
}

// The fallback for a cache that keeps its values by column ID: the slot is turned back into the
// ID. The slot must come from this store's InternColumn, as ColumnOfSlot does no range check.
int CValueCache::FindValueInSlot(uint32_t slot, const std::u16string& language, std::u16string& value) const {
    return FindValue(m_store->ColumnOfSlot(slot), language, value);
}

bool CValueCache::HasValueInSlot(uint32_t slot, const std::u16string& language) const {
    std::u16string value;
    return FindValueInSlot(slot, language, value) == 0;
}

// ---- CValueCacheLoc -------------------------------------------------------------------------

CValueCacheLoc::LanguageValues* CValueCacheLoc::FindLanguage(const std::u16string& language) {
    for (LanguageValues& values : m_languages)
        if (partfam::SameText(values.language, language))
            return &values;
    return nullptr;
}

const CValueCacheLoc::LanguageValues* CValueCacheLoc::FindLanguage(const std::u16string& language) const {
    for (const LanguageValues& values : m_languages)
        if (partfam::SameText(values.language, language))
            return &values;
    return nullptr;
}

void CValueCacheLoc::StoreValue(const std::u16string& columnId, const std::u16string& language,
                                const std::u16string& value) {
    StoreValueInSlot(m_store->InternColumn(columnId), language, value);
}

void CValueCacheLoc::StoreValueInSlot(uint32_t slot, const std::u16string& language, const std::u16string& value) {
    LanguageValues* values = FindLanguage(language);
    if (!values) {
        // Starts with a count of 0; the store into the entry below raises it to 1, so no language
        // is left behind without a value.
        m_languages.push_back(LanguageValues{language, {}, 0});
        values = &m_languages.back();
    }
    // For example, with slot 8, a capacity of 8 and 9 columns known, the list reserves max(9, 9,
    // 16) = 16 entries and is resized to 9. With slot 2, no capacity and 50 columns known, it
    // reserves and fills 50 at once.
    if (values->bySlot.size() <= slot) {
        // Room for every column the store knows at once: a row's values arrive one column after
        // the other, and growing the list step by step moved them all several times. While the
        // store still learns its columns (the first row read), that count grows one by one with
        // the slots, so a list that must grow at least doubles: growing it to the count alone
        // moved the whole row at every column, quadratic in the number of columns.
        if (values->bySlot.capacity() <= slot)
            values->bySlot.reserve(
                std::max<size_t>({slot + 1, m_store->ColumnSlotCount(), 2 * values->bySlot.capacity()}));
        // Empty entries for every column known, within what is reserved: growing by one entry
        // per value stored cost a call per cell.
        values->bySlot.resize(
            std::min(values->bySlot.capacity(), std::max<size_t>(slot + 1, m_store->ColumnSlotCount())));
    }
    // Only filling an unset entry raises the count; overwriting leaves it alone. An empty text is
    // a value too, since the optional is then set.
    auto& entry = values->bySlot[slot];
    if (!entry)
        ++values->count;
    entry = value;
    m_store->MarkDirty();
}

// On a miss the caller's value stays untouched. The column is looked up without interning it, so
// asking for an unknown one adds no slot.
int CValueCacheLoc::FindValue(const std::u16string& columnId, const std::u16string& language,
                              std::u16string& value) const {
    const LanguageValues* values = FindLanguage(language);
    if (!values)
        return 1;
    const std::optional<uint32_t> slot = m_store->FindColumnSlot(columnId);
    if (!slot || *slot >= values->bySlot.size() || !values->bySlot[*slot])
        return 1;
    value = *values->bySlot[*slot];
    return 0;
}

int CValueCacheLoc::FindValueInSlot(uint32_t slot, const std::u16string& language, std::u16string& value) const {
    const LanguageValues* values = FindLanguage(language);
    if (!values || slot >= values->bySlot.size() || !values->bySlot[slot])
        return 1;
    value = *values->bySlot[slot];
    return 0;
}

bool CValueCacheLoc::HasValueInSlot(uint32_t slot, const std::u16string& language) const {
    const LanguageValues* values = FindLanguage(language);
    return values && slot < values->bySlot.size() && values->bySlot[slot];
}

// Resets the entry but keeps its place, since the positions in the list are the column slots.
// Dropping an emptied language and marking the store dirty are left to the caller, which learns
// from the result whether anything went.
bool CValueCacheLoc::EraseSlot(LanguageValues& values, uint32_t slot) {
    if (slot >= values.bySlot.size() || !values.bySlot[slot])
        return false;
    values.bySlot[slot].reset();
    --values.count;
    return true;
}

// Erasing shifts the later languages down by one, so a caller in a loop must go backwards or stop
// afterwards.
void CValueCacheLoc::DropLanguageIfEmpty(size_t index) {
    if (m_languages[index].count == 0)
        m_languages.erase(m_languages.begin() + static_cast<std::ptrdiff_t>(index));
}

void CValueCacheLoc::EraseColumn(const std::u16string& columnId) {
    const std::optional<uint32_t> slot = m_store->FindColumnSlot(columnId);
    if (!slot)
        return;
    bool removed = false;
    // Runs from the back, so that a dropped language shifts only entries already visited.
    for (size_t i = m_languages.size(); i-- > 0;) {
        if (EraseSlot(m_languages[i], *slot)) {
            removed = true;
            DropLanguageIfEmpty(i);
        }
    }
    if (removed)
        m_store->MarkDirty();
}

void CValueCacheLoc::EraseValue(const std::u16string& columnId, const std::u16string& language) {
    if (const std::optional<uint32_t> slot = m_store->FindColumnSlot(columnId))
        EraseValueInSlot(*slot, language);
}

void CValueCacheLoc::EraseValueInSlot(uint32_t slot, const std::u16string& language) {
    for (size_t i = 0; i < m_languages.size(); ++i) {
        if (m_languages[i].language != language)
            continue;
        if (EraseSlot(m_languages[i], slot)) {
            DropLanguageIfEmpty(i);
            m_store->MarkDirty();
        }
        // A language has one entry at most, so the search ends at the first match, whether or not
        // the slot held a value.
        return;
    }
}

void CValueCacheLoc::EraseAll() {
    m_languages.clear();
    m_store->MarkDirty();
}

std::vector<std::u16string> CValueCacheLoc::GetLanguages() const {
    std::vector<std::u16string> languages;
    for (const LanguageValues& values : m_languages)
        languages.push_back(values.language);
    // Needed because m_languages is in the order in which the languages were first stored.
    std::sort(languages.begin(), languages.end());
    return languages;
}

// ---- CValueCacheSimple ----------------------------------------------------------------------

void CValueCacheSimple::StoreValue(const std::u16string& columnId, const std::u16string&, const std::u16string& value) {
    m_values[columnId] = value;
    m_store->MarkDirty();
}

int CValueCacheSimple::FindValue(const std::u16string& columnId, const std::u16string&, std::u16string& value) const {
    const auto it = m_values.find(columnId);
    if (it == m_values.end())
        return 1;
    value = it->second;
    return 0;
}

void CValueCacheSimple::EraseColumn(const std::u16string& columnId) {
    if (m_values.erase(columnId))
        m_store->MarkDirty();
}

// One value serves all languages, so erasing it for one erases it for all.
void CValueCacheSimple::EraseValue(const std::u16string& columnId, const std::u16string&) {
    EraseColumn(columnId);
}

void CValueCacheSimple::EraseAll() {
    m_values.clear();
    m_store->MarkDirty();
}

// ---- CValueStore ----------------------------------------------------------------------------

CValueStore::CValueStore(const std::u16string& cacheFolder) {
    SetCacheFolder(cacheFolder);
    LoadCacheFile();
}

// ClearAll writes no file, so values that should outlast the store must go through SaveCacheFile
// before this.
CValueStore::~CValueStore() {
    ClearAll();
}

// Keeps pointers into the row, which stay good as rows are added because full chunks do not move.
// The slot must be one whose cache is present: GetRowCache hands out the remembered cache without
// testing that again.
void CValueStore::Remember(uint32_t slot) {
    Row& row = RowAt(slot);
    m_lastRowCache = &row.cache;
    m_lastRowId = &row.id;
    m_lastRowSlot = slot;
}

// Linear probing from the hash's low bits: in a table of 64, hash 130 starts at entry 2, and entry
// 63 is followed by 0. The walk ends at a free entry, which exists because the table is at most
// half full. Comparing hashes first spares visits to rows that cannot match. A slot found here may
// belong to a row without a cache.
uint32_t CValueStore::LookupRowSlot(const std::u16string& rowId, size_t hash) const {
    if (m_rowSlots.empty())
        return kNoSlot;
    const size_t mask = m_rowSlots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const RowSlotEntry& entry = m_rowSlots[i];
        if (entry.slot == kNoSlot)
            return kNoSlot;
        if (entry.hash == hash) {
            const Row& row = RowAt(entry.slot);
            if (!row.retired && partfam::SameText(row.id, rowId))
                return entry.slot;
        }
    }
}

CValueCache* CValueStore::GetRowCache(const std::u16string& rowId, bool create) {
    if (m_lastRowCache && partfam::SameText(rowId, *m_lastRowId))
        return m_lastRowCache;
    const uint32_t slot = LookupRowSlot(rowId, RowHash(rowId));
    if (slot != kNoSlot && RowAt(slot).present) {
        Remember(slot);
        return m_lastRowCache;
    }
    if (!create)
        return nullptr;
    // A row whose cache was dropped gets it back in its old slot; only an unknown ID takes a new
    // one.
    return CreatedCacheOfSlot(slot != kNoSlot ? slot : InternRow(rowId));
}

uint32_t CValueStore::FindRowSlot(const std::u16string& rowId) {
    if (m_lastRowCache && partfam::SameText(rowId, *m_lastRowId))
        return m_lastRowSlot;
    // A host that walks the table reads the row after the last one: its slot is the next, and
    // comparing its ID spares the hash and a jump into the table of slots. A retired slot has no
    // cache, so the ID found here is the one the hash would find.
    if (m_lastRowCache && m_lastRowSlot + 1 < m_rowSlotCount) {
        const uint32_t next = m_lastRowSlot + 1;
        const Row& row = RowAt(next);
        if (row.present && !row.retired && partfam::SameText(row.id, rowId)) {
            Remember(next);
            return next;
        }
    }
    const uint32_t slot = LookupRowSlot(rowId, RowHash(rowId));
    // A row without a cache is not remembered, yet its slot is still returned, so the caller can
    // store into it.
    if (slot != kNoSlot && RowAt(slot).present)
        Remember(slot);
    return slot;
}

// Gives the ID a slot but no cache: the row is not present until CreatedCacheOfSlot makes it so.
uint32_t CValueStore::InternRow(const std::u16string& rowId) {
    const size_t hash = RowHash(rowId);
    const uint32_t found = LookupRowSlot(rowId, hash);
    if (found != kNoSlot)
        return found;
    // Keeps the table at most half full, counting retired slots too, as their entries stay. The
    // first row makes 64 entries; the 32nd still fits, since 32 * 2 = 64, and the 33rd doubles the
    // table to 128.
    if ((m_rowSlotCount + 1) * 2 > m_rowSlots.size()) {
        // Built aside and swapped in: a failed allocation leaves the table as it was.
        std::vector<RowSlotEntry> grown(std::max<size_t>(64, m_rowSlots.size() * 2), RowSlotEntry{0, kNoSlot});
        const size_t mask = grown.size() - 1;
        for (const RowSlotEntry& entry : m_rowSlots) {
            if (entry.slot == kNoSlot)
                continue;
            // The stored hash places the entry anew without reading the row's ID. No comparison is
            // needed, as each entry is for another slot.
            size_t i = entry.hash & mask;
            while (grown[i].slot != kNoSlot)
                i = (i + 1) & mask;
            grown[i] = entry;
        }
        m_rowSlots.swap(grown);
    }
    // Taken before AddRow raises the count. The row is added before its table entry, so that an
    // allocation that throws leaves no entry for a row that does not exist.
    const auto slot = static_cast<uint32_t>(m_rowSlotCount);
    AddRow(rowId);
    const size_t mask = m_rowSlots.size() - 1;
    size_t i = hash & mask;
    while (m_rowSlots[i].slot != kNoSlot)
        i = (i + 1) & mask;
    m_rowSlots[i] = RowSlotEntry{hash, slot};
    return slot;
}

// Opens a new chunk when there is none or the last holds 64 rows. Slot 130 is then row 2 of chunk
// 2: 130 >> 6 = 2 and 130 & 63 = 2.
void CValueStore::AddRow(const std::u16string& rowId) {
    if (m_rowChunks.empty() || m_rowChunks.back().size() > kRowChunkMask) {
        std::vector<Row> chunk;
        chunk.reserve(kRowChunkMask + 1); // filled to here and no further: its rows never move
        // Moving hands over the buffer with its reserved capacity, which a copy need not keep.
        m_rowChunks.push_back(std::move(chunk));
    }
    m_rowChunks.back().emplace_back(rowId, this);
    ++m_rowSlotCount;
}

// The range test must come first, since RowAt checks nothing; it also turns kNoSlot away.
const CValueCacheLoc* CValueStore::CacheOfSlot(uint32_t slot) const {
    return slot < m_rowSlotCount && RowAt(slot).present ? &RowAt(slot).cache : nullptr;
}

CValueCacheLoc* CValueStore::CreatedCacheOfSlot(uint32_t slot) {
    if (slot >= m_rowSlotCount)
        return nullptr;
    Row& row = RowAt(slot);
    // The flag and m_rowCount change together, here and in DropRowCache, so that the count stays
    // that of the present rows.
    if (!row.present) {
        row.present = true;
        ++m_rowCount;
        MarkDirty();
    }
    Remember(slot);
    return &row.cache;
}

// Asks without creating, so a read adds no row; it may still move the memo to this row, which is
// why the method is not const.
int CValueStore::GetCachedValue(const std::u16string& rowId, const std::u16string& columnId,
                                const std::u16string& language, std::u16string& value) {
    CValueCache* cache = GetRowCache(rowId, false);
    return cache ? cache->FindValue(columnId, language, value) : 1;
}

int CValueStore::GetCachedValue(const std::u16string& rowId, uint32_t slot, const std::u16string& language,
                                std::u16string& value) {
    CValueCache* cache = GetRowCache(rowId, false);
    return cache ? cache->FindValueInSlot(slot, language, value) : 1;
}

bool CValueStore::HasCachedValue(const std::u16string& rowId, uint32_t slot, const std::u16string& language) {
    CValueCache* cache = GetRowCache(rowId, false);
    return cache && cache->HasValueInSlot(slot, language);
}

int CValueStore::GetCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language,
                                std::u16string& value) const {
    const CValueCacheLoc* cache = CacheOfSlot(rowSlot);
    return cache ? cache->FindValueInSlot(columnSlot, language, value) : 1;
}

bool CValueStore::HasCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language) const {
    const CValueCacheLoc* cache = CacheOfSlot(rowSlot);
    return cache && cache->HasValueInSlot(columnSlot, language);
}

// The language is indexed only when the value was really stored, so a stale slot leaves no trace.
void CValueStore::SetCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language,
                                 const std::u16string& value) {
    if (CValueCacheLoc* cache = CreatedCacheOfSlot(rowSlot)) {
        cache->StoreValueInSlot(columnSlot, language, value);
        IndexLanguage(language);
    }
}

// The row stays present even when its last value goes.
void CValueStore::RemoveCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language) {
    if (rowSlot < m_rowSlotCount && RowAt(rowSlot).present)
        RowAt(rowSlot).cache.EraseValueInSlot(columnSlot, language);
}

void CValueStore::SetCachedValue(const std::u16string& rowId, const std::u16string& columnId,
                                 const std::u16string& language, const std::u16string& value) {
    // With create set the result is not null: the slot was either found or has just been interned.
    GetRowCache(rowId, true)->StoreValue(columnId, language, value);
    IndexLanguage(language);
}

void CValueStore::IndexLanguage(const std::u16string& language) {
    // Nearly every value is stored in the language of the one before.
    if (m_lastLanguageIndexed && partfam::SameText(m_lastIndexedLanguage, language))
        return;
    // The index is the number of languages known before: the first gets 0, the second 1. Removing
    // values takes no index back.
    if (m_languageIndexes.find(language) == m_languageIndexes.end())
        m_languageIndexes.emplace(language, static_cast<uint16_t>(m_languageIndexes.size()));
    m_lastIndexedLanguage = language;
    m_lastLanguageIndexed = true;
}

void CValueStore::RemoveCachedValue(const std::u16string& rowId, const std::u16string& columnId,
                                    const std::u16string& language) {
    if (CValueCache* cache = GetRowCache(rowId, false))
        cache->EraseValue(columnId, language);
}

void CValueStore::RemoveColumnValues(const std::u16string& rowId, const std::u16string& columnId) {
    if (CValueCache* cache = GetRowCache(rowId, false))
        cache->EraseColumn(columnId);
}

void CValueStore::RemoveColumnFromAllRows(const std::u16string& columnId) {
    ForEachPresentRow([&](Row& row) { row.cache.EraseColumn(columnId); });
}

// Matches the exact spelling and leaves the slot with its ID, so a later store for this ID uses
// the same slot.
void CValueStore::RemoveRow(const std::u16string& rowId) {
    const uint32_t slot = LookupRowSlot(rowId, RowHash(rowId));
    if (slot != kNoSlot)
        DropRowCache(slot);
    MarkDirty();
}

void CValueStore::RemoveRowInEveryCase(const std::u16string& rowId) {
    if (!m_rowSlots.empty()) {
        // Every spelling of the ID hashes alike, so all of them lie on this one probe chain.
        const size_t hash = RowHash(rowId);
        const size_t mask = m_rowSlots.size() - 1;
        // Goes on to the first free entry, as several spellings may lie on the chain. The IDs are
        // compared as well because different IDs can share a hash.
        for (size_t i = hash & mask; m_rowSlots[i].slot != kNoSlot; i = (i + 1) & mask)
            if (m_rowSlots[i].hash == hash && partfam::EqualsNoCase(RowAt(m_rowSlots[i].slot).id, rowId)) {
                DropRowCache(m_rowSlots[i].slot);
                // The row is marked and its table entry kept: freeing the entry would cut the
                // chain. With entries at 2, 3 and 4, a lookup bound for 4 would stop at a freed 3.
                RowAt(m_rowSlots[i].slot).retired = true;
                ++m_slotsRetired;
            }
    }
    MarkDirty();
}

// Forgets the memo first if it points here, or GetRowCache would go on handing out a cache that is
// no longer present. The values are cleared without MarkDirty, which is left to the callers.
void CValueStore::DropRowCache(uint32_t slot) {
    Row& row = RowAt(slot);
    if (m_lastRowCache == &row.cache) {
        m_lastRowCache = nullptr;
        m_lastRowId = nullptr;
        m_lastRowSlot = kNoSlot;
    }
    if (row.present) {
        row.cache.m_languages.clear();
        row.present = false;
        --m_rowCount;
    }
}

// Column slots are kept, so a column slot held outside stays good, whereas row slots start again
// from 0. The memo is reset because its pointers led into the freed chunks. The dirty flag is left
// as it was.
void CValueStore::ClearAll() {
    m_rowChunks.clear();
    m_rowSlotCount = 0;
    m_rowSlots.clear();
    m_rowCount = 0;
    ++m_slotGeneration;
    ++m_valuesGeneration;
    m_lastRowCache = nullptr;
    m_lastRowId = nullptr;
    m_lastRowSlot = kNoSlot;
    m_languageIndexes.clear();
    m_lastIndexedLanguage.clear();
    m_lastLanguageIndexed = false;
    m_columnIndexes.clear();
    m_columnList.clear();
    m_fileColumnSlots.clear();
    m_languageList.clear();
}

std::optional<uint32_t> CValueStore::FindColumnSlot(const std::u16string& columnId) const {
    const auto it = m_columnSlots.find(columnId);
    if (it == m_columnSlots.end())
        return std::nullopt;
    return it->second;
}

uint32_t CValueStore::InternColumn(const std::u16string& columnId) {
    // The next free slot is the length of m_slotColumns, so appending the ID there keeps both
    // directions in step: after three columns the fourth gets slot 3. For a known ID, emplace
    // inserts nothing and yields the existing slot.
    const auto [it, inserted] = m_columnSlots.emplace(columnId, static_cast<uint32_t>(m_slotColumns.size()));
    if (inserted)
        m_slotColumns.push_back(columnId);
    return it->second;
}

uint32_t CValueStore::FileColumnSlot(uint16_t index) {
    // The index is not checked and must lie within the file's column list. The reference holds
    // across InternColumn, which does not touch this vector.
    uint32_t& slot = m_fileColumnSlots[index];
    if (slot == kNoSlot)
        slot = InternColumn(m_columnList[index]);
    return slot;
}

// Returns 65535 for a language without an index and, by using find, adds none.
uint16_t CValueStore::LanguageIndex(const std::u16string& language) const {
    const auto it = m_languageIndexes.find(language);
    return it == m_languageIndexes.end() ? uint16_t{65535} : it->second;
}

uint16_t CValueStore::ColumnIndex(const std::u16string& columnId) const {
    const auto it = m_columnIndexes.find(columnId);
    return it == m_columnIndexes.end() ? uint16_t{65535} : it->second;
}
