// Evaluated cell values, cached per row, column and language, and their disk file.
//
// CValueStore keeps one CValueCache per row. Row and column IDs are interned by the store to
// dense slots: the row caches lie in arrays of a fixed size, in slot order (no node of their own
// per row), and a row cache holds its values in a vector indexed by the column's slot. The table
// resolves a read's row once and hands the slots down through an evaluation, so that a cell
// costs one hash lookup of its row ID however many of the row's cells its formula reads. Keys
// compare exactly (ordinal, letter case matters); where an order is visible (the disk file) it
// is the ordinal order of the texts.
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "util/DataTypes.h"

class CValueStore;
namespace partfam {
class ArchiveReader;

// The table a store's values belong to, as a warm read (partfam::CachedTable) needs it without
// the family: written beside the cache file whenever the store writes that. The lists are the
// table's own, borrowed for the write.
struct TableShape {
    const std::vector<std::u16string>* columnIds = nullptr; // in table order
    std::vector<DataTypes::ColumnDataType> columnTypes;     // by column
    const std::vector<std::u16string>* rowIds = nullptr;    // in table order
    const std::vector<std::u16string>* languages = nullptr; // the family's, its own first; null: none
};
} // namespace partfam

// One row's cached values. Finders return 0 when found, 1 when not.
class CValueCache {
public:
    explicit CValueCache(CValueStore* store) : m_store(store) {}
    virtual ~CValueCache() = default;

    virtual void StoreValue(const std::u16string& columnId, const std::u16string& language,
                            const std::u16string& value) = 0;
    virtual int FindValue(const std::u16string& columnId, const std::u16string& language,
                          std::u16string& value) const = 0;
    // The same for a column the store has interned (CValueStore::InternColumn).
    virtual int FindValueInSlot(uint32_t slot, const std::u16string& language, std::u16string& value) const;
    // Whether FindValueInSlot would find a value, without copying it.
    virtual bool HasValueInSlot(uint32_t slot, const std::u16string& language) const;
    virtual void EraseColumn(const std::u16string& columnId) = 0;
    virtual void EraseValue(const std::u16string& columnId, const std::u16string& language) = 0;
    virtual void EraseAll() = 0;
    // 1 read, 0 failed after storing something, -1 failed with nothing stored.
    virtual int ReadFrom(std::istream& in) = 0;
    // 1 (write errors show in the stream's state).
    virtual int WriteTo(std::ostream& out) const = 0;

protected:
    CValueStore* m_store; // not owned
};

// The cache the store creates: values by language, then by column.
class CValueCacheLoc : public CValueCache {
public:
    explicit CValueCacheLoc(CValueStore* store) : CValueCache(store) {}

    void StoreValue(const std::u16string& columnId, const std::u16string& language,
                    const std::u16string& value) override;
    int FindValue(const std::u16string& columnId, const std::u16string& language, std::u16string& value) const override;
    int FindValueInSlot(uint32_t slot, const std::u16string& language, std::u16string& value) const override;
    bool HasValueInSlot(uint32_t slot, const std::u16string& language) const override;
    void EraseColumn(const std::u16string& columnId) override;
    void EraseValue(const std::u16string& columnId, const std::u16string& language) override;
    void EraseAll() override;
    int ReadFrom(std::istream& in) override;
    int WriteTo(std::ostream& out) const override;

    // The languages that hold values, in ordinal order.
    std::vector<std::u16string> GetLanguages() const;

    // StoreValue and EraseValue for an interned column.
    void StoreValueInSlot(uint32_t slot, const std::u16string& language, const std::u16string& value);
    void EraseValueInSlot(uint32_t slot, const std::u16string& language);

private:
    friend class CValueStore;

    struct LanguageValues {
        std::u16string language;
        std::vector<std::optional<std::u16string>> bySlot; // indexed by the store's column slot
        size_t count = 0;
    };
    LanguageValues* FindLanguage(const std::u16string& language);
    const LanguageValues* FindLanguage(const std::u16string& language) const;
    bool EraseSlot(LanguageValues& values, uint32_t slot);
    void DropLanguageIfEmpty(size_t index);

    std::vector<LanguageValues> m_languages; // few per row; a vector beats a map here
};

// A cache that ignores the language; its stream form is one value block.
class CValueCacheSimple : public CValueCache {
public:
    explicit CValueCacheSimple(CValueStore* store) : CValueCache(store) {}

    void StoreValue(const std::u16string& columnId, const std::u16string& language,
                    const std::u16string& value) override;
    int FindValue(const std::u16string& columnId, const std::u16string& language, std::u16string& value) const override;
    void EraseColumn(const std::u16string& columnId) override;
    void EraseValue(const std::u16string& columnId, const std::u16string& language) override;
    void EraseAll() override;
    int ReadFrom(std::istream& in) override;
    int WriteTo(std::ostream& out) const override;

private:
    std::map<std::u16string, std::u16string> m_values;
};

class CValueStore {
public:
    // Sets the cache folder (empty: no disk cache) and reads the cache file when there is one.
    explicit CValueStore(const std::u16string& cacheFolder = std::u16string());
    // The same, for a store that knows what its values were evaluated from: a cache file whose
    // companion file names another identity is not read (the file format itself names nothing).
    CValueStore(const std::u16string& cacheFolder, const std::u16string& identity);
    ~CValueStore();
    CValueStore(const CValueStore&) = delete;
    CValueStore& operator=(const CValueStore&) = delete;

    // The row's cache; null when it has none and create is false.
    CValueCache* GetRowCache(const std::u16string& rowId, bool create);

    // Row slots: every row ID the store has seen gets a small number, the index of its cache.
    // A slot stays with its ID until ClearAll, also when the row's cache is removed.
    static constexpr uint32_t kNoSlot = 0xFFFFFFFF;
    // The row's slot, kNoSlot when the store never saw the ID; consecutive lookups of one row
    // skip the hash lookup.
    uint32_t FindRowSlot(const std::u16string& rowId);
    uint32_t InternRow(const std::u16string& rowId);
    // Renewed whenever ClearAll drops the slots, so that what others keep by slot can tell.
    uint64_t SlotGeneration() const { return m_slotGeneration; }
    // Moves on whenever a slot's ID stops being found (RemoveRowInEveryCase).
    uint64_t SlotsRetired() const { return m_slotsRetired; }
    // The slot forms of the value operations: the hot path of reads and evaluation. A slot the
    // store does not hold (kNoSlot, or one from before ClearAll) finds nothing and stores nothing.
    int GetCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language,
                       std::u16string& value) const;
    bool HasCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language) const;
    void SetCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language,
                        const std::u16string& value);
    void RemoveCachedValue(uint32_t rowSlot, uint32_t columnSlot, const std::u16string& language);

    int GetCachedValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language,
                       std::u16string& value);
    // The same for an interned column: the hot path of a column's reads.
    int GetCachedValue(const std::u16string& rowId, uint32_t slot, const std::u16string& language,
                       std::u16string& value);
    bool HasCachedValue(const std::u16string& rowId, uint32_t slot, const std::u16string& language);
    void SetCachedValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language,
                        const std::u16string& value);
    void RemoveCachedValue(const std::u16string& rowId, const std::u16string& columnId, const std::u16string& language);
    void RemoveColumnValues(const std::u16string& rowId, const std::u16string& columnId);
    void RemoveColumnFromAllRows(const std::u16string& columnId);
    void RemoveRow(const std::u16string& rowId);
    // RemoveRow for every spelling of the ID that differs only in letter case: the table's row IDs
    // ignore case, so values read under another spelling belong to the same row. Those spellings
    // also lose their slots (a later use of one gets a new slot): the table takes a spelling the
    // store has a slot for as its own, which a row added again in other letter case no longer is.
    void RemoveRowInEveryCase(const std::u16string& rowId);
    void MarkDirty() {
        m_dirty = true;
        ++m_valuesGeneration;
    }
    bool IsDirty() const { return m_dirty; }
    // Moves on at every change of a value, and at ClearAll: what was computed from the values
    // the store held holds while this stays the same.
    uint64_t ValuesGeneration() const { return m_valuesGeneration; }
    void ClearAll();

    // The disk cache.
    void SetCacheFolder(const std::u16string& folder);
    bool LoadCacheFile();
    // The same, giving these rows their slots first and reading their values in this order: the
    // file lists rows by the ordinal order of their IDs, and a table that reads its rows in its
    // own order then walks the store's memory in order too. Rows the order does not name follow
    // in the file's order.
    bool LoadCacheFile(const std::vector<std::u16string>& rowOrder);
    void SaveCacheFile(const std::vector<std::u16string>& columnIds);
    void DisableCacheFile() { m_cacheFilePath.clear(); }
    // Where the table's shape comes from when the cache file is written: false (or no source)
    // when the table no longer is what the cache's identity names, and no shape is written. A
    // cache read without a shape of its own gets one at the next SaveCacheFile, changed or not.
    void SetShapeSource(std::function<bool(partfam::TableShape&)> source) { m_shapeSource = std::move(source); }
    const std::u16string& GetCacheFilePath() const { return m_cacheFilePath; }

    // Column slots: every column ID the store has seen gets a small number that row caches
    // use as index. Slots live as long as the store.
    std::optional<uint32_t> FindColumnSlot(const std::u16string& columnId) const;
    uint32_t InternColumn(const std::u16string& columnId);
    const std::u16string& ColumnOfSlot(uint32_t slot) const { return m_slotColumns[slot]; }
    size_t ColumnSlotCount() const { return m_slotColumns.size(); }

    // Read by the caches' stream forms: the file's column and language lists.
    const std::vector<std::u16string>& FileColumns() const { return m_columnList; }
    const std::vector<std::u16string>& FileLanguages() const { return m_languageList; }
    // The slot of the file's column at this index (below FileColumns().size()), interned at its
    // first use, so that a file's values are not each looked up by their column's ID.
    uint32_t FileColumnSlot(uint16_t index);
    uint16_t LanguageIndex(const std::u16string& language) const;
    uint16_t ColumnIndex(const std::u16string& columnId) const;

    size_t GetRowCount() const { return m_rowCount; }
    size_t RowSlotCount() const { return m_rowSlotCount; } // slots handed out, with or without a cache

private:
    void IndexLanguage(const std::u16string& language);
    bool ReadFileLists(partfam::ArchiveReader& reader);
    bool ReadRowAt(std::istream& in, uint32_t slot, uint64_t offset);
    bool ShapeVouches(const std::string& cachePath, uint64_t dataSize, uint64_t dataHash) const;
    // The slots of the rows with a cache, in the order the file lists them (ordinal by ID).
    std::vector<uint32_t> PresentSlotsInFileOrder() const;
    void WriteShapeFile(const std::string& cachePath, const std::vector<uint32_t>& fileOrder, uint64_t dataSize,
                        uint64_t dataHash);
    void Remember(uint32_t slot);
    void DropRowCache(uint32_t slot);
    // The slot's cache when the row has one.
    const CValueCacheLoc* CacheOfSlot(uint32_t slot) const;
    CValueCacheLoc* CreatedCacheOfSlot(uint32_t slot);

    struct Row {
        Row(const std::u16string& rowId, CValueStore* store) : id(rowId), cache(store) {}
        std::u16string id;
        CValueCacheLoc cache;
        bool present = false; // whether the row has a cache (GetRowCache answers it)
        bool retired = false; // the slot's ID is no longer found (RemoveRowInEveryCase)
    };
    // The rows by slot, in chunks that never move, so that a cache stays where it is as rows are
    // added; a slot's row is a shift and a mask away, where a deque divides.
    static constexpr uint32_t kRowChunkBits = 6;
    static constexpr uint32_t kRowChunkMask = (1u << kRowChunkBits) - 1;
    std::vector<std::vector<Row>> m_rowChunks; // each reserved to 1 << kRowChunkBits rows
    size_t m_rowSlotCount = 0;
    Row& RowAt(uint32_t slot) { return m_rowChunks[slot >> kRowChunkBits][slot & kRowChunkMask]; }
    const Row& RowAt(uint32_t slot) const { return m_rowChunks[slot >> kRowChunkBits][slot & kRowChunkMask]; }
    void AddRow(const std::u16string& rowId);
    // Calls visit(row) for each row that has a cache, in slot order.
    template <class Visit> void ForEachPresentRow(Visit visit) {
        for (std::vector<Row>& chunk : m_rowChunks)
            for (Row& row : chunk)
                if (row.present)
                    visit(row);
    }
    // The slots by row ID: an open-addressed table of hashes and slots, the IDs compared where the
    // rows keep them. A node per row cost a cache miss of its own at every read of a new row.
    struct RowSlotEntry {
        size_t hash;
        uint32_t slot; // kNoSlot: free
    };
    std::vector<RowSlotEntry> m_rowSlots; // a power of two long, at most half full
    uint32_t LookupRowSlot(const std::u16string& rowId, size_t hash) const;
    static size_t RowHash(const std::u16string& rowId);
    size_t m_rowCount = 0; // rows present
    uint64_t m_slotGeneration = 0;
    uint64_t m_slotsRetired = 0;
    uint64_t m_valuesGeneration = 0;
    std::map<std::u16string, uint16_t> m_languageIndexes;
    // The language indexed last, which nearly every value shares: the family's own language may
    // be the empty one, so whether there is one is kept apart.
    std::u16string m_lastIndexedLanguage;
    bool m_lastLanguageIndexed = false;
    std::map<std::u16string, uint16_t> m_columnIndexes;
    std::vector<std::u16string> m_columnList;
    std::vector<uint32_t> m_fileColumnSlots; // by index in m_columnList; kNoSlot until first used
    std::vector<std::u16string> m_languageList;
    std::u16string m_cacheFilePath;
    bool m_dirty = false;
    CValueCache* m_lastRowCache = nullptr;       // the memo's row ID is its row's
    const std::u16string* m_lastRowId = nullptr; // with m_lastRowCache
    uint32_t m_lastRowSlot = kNoSlot;

    std::unordered_map<std::u16string, uint32_t> m_columnSlots;
    std::vector<std::u16string> m_slotColumns;

    std::u16string m_identity; // written to and checked against the cache file's companion

    std::function<bool(partfam::TableShape&)> m_shapeSource;
    // The cache file read lacks a shape (or has another's): its size and hash, for writing one.
    bool m_shapeWanted = false;
    uint64_t m_loadedDataSize = 0;
    uint64_t m_loadedDataHash = 0;
};
