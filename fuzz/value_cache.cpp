// Arbitrary bytes as the disk table cache. Besides crashes, leaks and huge allocations it checks
// that whatever loaded is written back in a form that loads again to the very same file, and
// that a warm read of the same bytes (partfam::CachedTable) answers exactly what the store
// reads or nothing. The bytes are also read as a table shape.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "cache/CachedTable.h"
#include "cache/ValueStore.h"
#include "cache/detail/CacheIdentity.h"
#include "cache/detail/TableShapeFile.h"
#include "platform/Files.h"
#include "platform/Locale.h"
#include "text/Utf.h"

namespace {

// Aborts in every build, unlike assert, which NDEBUG removes, so the fuzzer records a broken
// expectation as a crash.
void Require(bool condition) {
    if (!condition)
        std::abort();
}

const std::string& Folder() {
    // Never destroyed, so that the clean-up at exit still has it.
    static const std::string* folder = [] {
        // Set once, before any store is built, so a run does not depend on the machine's own
        // locale.
        partfam::platform::SetUserLocaleOverride("en_US");
        auto* pattern =
            new std::string(partfam::platform::JoinPath(partfam::platform::TempFolder(), "fuzz-cache-XXXXXX"));
        // mkdtemp overwrites the trailing X characters in place, so it needs the string's writable
        // buffer, and afterwards the string holds the real folder name.
        Require(::mkdtemp(&(*pattern)[0]) != nullptr);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(*folder, ignored);
        });
        return pattern;
    }();
    return *folder;
}

std::string CachePath() {
    return partfam::platform::JoinPath(Folder(), "TableCache_1033.dat");
}

void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    Require(file != nullptr);
    Require(size == 0 || std::fwrite(data, 1, size, file) == size);
    // fclose flushes what fwrite buffered, so a failed write may only show here; the store must
    // find the complete file.
    Require(std::fclose(file) == 0);
}

std::string ReadBytes(const std::string& path) {
    std::string contents;
    partfam::platform::ReadFile(path, contents);
    return contents;
}

void Probe(CValueStore& store) {
    // The columns and languages come from the loaded file itself, so lookups use names it
    // declares. The caps bound the work at 4 rows x 4 columns x 2 languages, 32 lookups per store.
    static const std::u16string rows[] = {u"r1", u"a", u"", u"\xFFFD"};
    std::u16string value;
    const auto& columns = store.FileColumns();
    const auto& languages = store.FileLanguages();
    for (const std::u16string& row : rows)
        for (size_t c = 0; c < columns.size() && c < 4; ++c)
            for (size_t l = 0; l < languages.size() && l < 2; ++l)
                store.GetCachedValue(row, columns[c], languages[l], value);
}

// Under shapes that number some of the file's rows as the table's: the whole table's values,
// then those of single rows and columns, which a file with gaps still has.
void ProbeWarm(CValueStore& store, const std::string& path, std::string_view data) {
    const std::vector<std::u16string>& columns = store.FileColumns();
    const std::vector<std::u16string>& languages = store.FileLanguages();
    if (languages.empty())
        return;
    const auto probe = [&](const std::vector<uint32_t>& rows, const std::vector<size_t>& asked) {
        const std::string shape = partfam::TableShapeText(
            partfam::IdentityHash(u""), data.size(), partfam::CacheDataHash(data), languages, columns,
            std::vector<DataTypes::ColumnDataType>(columns.size(), DataTypes::String), rows);
        WriteBytes(partfam::TableShapePath(path), reinterpret_cast<const uint8_t*>(shape.data()), shape.size());
        partfam::CachedTable warm;
        Require(warm.Open(Folder(), u""));
        std::u16string value;
        for (size_t l = 0; l < languages.size() && l < 2; ++l) {
            if (!warm.ReadValues(languages[l], asked))
                continue;
            for (size_t r = 0; r < warm.RowCount(); ++r)
                for (size_t c = 0; c < asked.size(); ++c)
                    Require(store.GetCachedValue(std::u16string(warm.RowId(r)), columns[asked[c]], languages[l],
                                                 value) == 0 &&
                            value == warm.Value(r, c));
        }
    };
    std::vector<uint32_t> rows;
    for (uint32_t r = 0; r < store.GetRowCount() && r < 64; ++r)
        rows.push_back(r);
    std::vector<size_t> all;
    for (size_t c = 0; c < columns.size() && c < 8; ++c)
        all.push_back(c);
    probe(rows, all);
    for (uint32_t r = 0; r < rows.size() && r < 3; ++r)
        for (size_t c = 0; c < all.size() && c < 3; ++c)
            probe({r}, {c});
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    partfam::TableShapeData shape;
    partfam::ParseTableShape(std::string_view(reinterpret_cast<const char*>(data), size), shape);
    const std::u16string folder = partfam::ToUtf16(Folder());
    const std::string path = CachePath();
    WriteBytes(path, data, size);
    // With the companion a store would write for these bytes, so that the reader is reached.
    const std::string companion =
        partfam::CacheCompanionText(u"", std::string_view(reinterpret_cast<const char*>(data), size));
    WriteBytes(partfam::CacheCompanionPath(path), reinterpret_cast<const uint8_t*>(companion.data()), companion.size());

    std::string written;
    size_t rows = 0;
    {
        CValueStore store(folder);
        Require(!store.IsDirty());
        Probe(store);
        ProbeWarm(store, path, std::string_view(reinterpret_cast<const char*>(data), size));
        rows = store.GetRowCount();
        if (rows > 0) {
            const std::vector<std::u16string> columns = store.FileColumns();
            store.MarkDirty();
            store.SaveCacheFile(columns);
            written = ReadBytes(path);
        }
    }
    if (rows > 0) {
        CValueStore again(folder);
        Require(again.GetRowCount() == rows);
        Probe(again);
        const std::vector<std::u16string> columns = again.FileColumns();
        again.MarkDirty();
        again.SaveCacheFile(columns);
        Require(ReadBytes(path) == written);
    }
    return 0;
}
