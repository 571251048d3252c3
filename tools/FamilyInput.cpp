#include "FamilyInput.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Batch.h"

namespace partfam::cli {

bool ReadTextFile(const std::string& path, std::u16string& text, std::string& error) {
    if (ReadDocumentFile(path, text, error))
        return true;
    error = path + ": " + error;
    return false;
}

bool ReadTextFile(const std::string& path, std::string& utf8, std::string& error) {
    if (ReadDocumentFile(path, utf8, error))
        return true;
    error = path + ": " + error;
    return false;
}

void PrintWarning(const std::string& message) {
    if (std::string* sink = BatchMessageSink()) {
        *sink += "partfam: warning: " + message + "\n";
        return;
    }
    std::fprintf(stderr, "partfam: warning: %s\n", message.c_str());
}

namespace {

// A string document says which columns and members its texts belong to. One that names those the
// family lacks was most likely written for another family; its texts would silently never show.
void WarnAboutForeignStrings(const std::string& file, const XMLParser& strings, const CEncapFamilyTable& table) {
    XMLNode root = strings.GetRootNode();
    XMLNodeArray columns;
    root.SelectChildNodes(u"Table/ColumnStrings", columns);
    size_t unknownColumns = 0, unknownRows = 0;
    for (int i = 0; i < columns.GetSize(); ++i) {
        std::u16string id;
        columns[i].GetProperty(u"ColumnId", id);
        unknownColumns += table.GetFamilyColumnByID(id) == nullptr;
        XMLNodeArray cells;
        columns[i].SelectChildNodes(u"Rows/CellString", cells);
        for (int j = 0; j < cells.GetSize(); ++j) {
            cells[j].GetProperty(u"RowId", id);
            unknownRows += table.GetFamilyRowByID(id) == nullptr;
        }
    }
    if (unknownColumns || unknownRows)
        PrintWarning(file + ": has strings for " + std::to_string(unknownColumns) + " columns and " +
                     std::to_string(unknownRows) + " members that the family does not have (another family's?)");
}

// Localized values in a language the family has no strings for would all silently be empty.
void WarnAboutLanguage(const std::string& path, const CEncapFamily& family, const std::string& language) {
    std::u16string known;
    for (const std::u16string& candidate : family.GetLanguages()) {
        if (EqualsNoCase(candidate, ToUtf16(language)))
            return;
        known += (known.empty() ? u"" : u", ") + candidate;
    }
    PrintWarning(path + ": has no strings for the language '" + language + "' (" +
                 (known.empty() ? std::string("it has none") : "it has " + ToUtf8(known)) + ")");
}

} // namespace

bool LoadFamily(const std::string& path, const FamilyOptions& options, LoadedFamily& loaded, std::string& error) {
    const std::vector<std::string>& stringFiles = options.strings;
    // UTF-8 all the way to the XML engine: a large family is then held once while it is parsed.
    std::string familyText;
    if (!ReadTextFile(path, familyText, error))
        return false;
    std::vector<std::string> strings;
    std::vector<XMLParser> parsed(stringFiles.size());
    std::vector<std::u16string> languages;
    for (size_t i = 0; i < stringFiles.size(); ++i) {
        const std::string& file = stringFiles[i];
        std::string text;
        if (!ReadTextFile(file, text, error))
            return false;
        if (!parsed[i].SetXml(text)) {
            error = file + ": not an XML document";
            return false;
        }
        std::u16string language;
        parsed[i].GetRootNode().GetProperty(u"xml:lang", language);
        for (size_t j = 0; j < languages.size(); ++j)
            if (EqualsNoCase(languages[j], language)) {
                PrintWarning(file + ": repeats the language '" + ToUtf8(language) + "' of " + stringFiles[j]);
                break;
            }
        languages.push_back(language);
        strings.push_back(std::move(text));
    }
    if (!options.cacheDir.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(options.cacheDir, ignored);
        if (!std::filesystem::is_directory(options.cacheDir)) {
            error = options.cacheDir + ": cannot make the cache folder";
            return false;
        }
    }
    loaded.family = std::make_unique<CEncapFamily>(familyText, strings, ToUtf16(options.cacheDir),
                                                   new CDefaultEvaluatorProvider(), false);
    familyText = std::string();
    strings.clear();
    loaded.table = loaded.family->GetEncapFamilyTable();
    if (!loaded.table) {
        std::u16string message;
        loaded.family->GetFamilyXML().GetParseError(message);
        error = path + ": not an XML document" + (message.empty() ? "" : " (" + ToUtf8(message) + ")");
        return false;
    }
    XMLNode root, table;
    loaded.family->GetFamilyXML().GetNode(root);
    if (!root.GetChildNode(u"FamilyTable", table)) {
        error = path + ": not a family document (its root element has no FamilyTable)";
        return false;
    }
    for (size_t i = 0; i < stringFiles.size(); ++i)
        WarnAboutForeignStrings(stringFiles[i], parsed[i], *loaded.table);
    if (!options.language.empty()) {
        loaded.language = ToUtf16(options.language);
        WarnAboutLanguage(path, *loaded.family, options.language);
    } else
        loaded.family->GetActualLanguage(loaded.language);
    return true;
}

LoadedFamily::~LoadedFamily() {
    KeepUntilExit(*this);
}

void LoadedFamily::Close() {
    table = nullptr;
    family.reset();
}

void KeepUntilExit(LoadedFamily& loaded) {
    if (!loaded.family)
        return;
    if (loaded.table && loaded.table->GetValueStore())
        loaded.table->GetValueStore()->SaveCacheFile(loaded.table->GetAllColumnIDs());
    static auto* kept = new std::vector<std::unique_ptr<CEncapFamily>>();
    // Families of a batch may finish on several threads at once.
    static std::mutex keeping;
    std::lock_guard<std::mutex> lock(keeping);
    try {
        kept->push_back(std::move(loaded.family));
    } catch (...) {
        // Without room to keep it, the family is freed as usual.
    }
    loaded.table = nullptr;
}

const std::vector<HeaderProperty>& HeaderProperties() {
    static const std::vector<HeaderProperty> properties = {
        {"Display name", "displayName", DisplayNameProp},
        {"Description", "description", DescriptionProp},
        {"Internal name", "internalName", InternalNameProp},
        {"Standard", "standard", StandardProp},
        {"Standards org", "standardOrg", StandardOrgProp},
        {"Standard rev.", "standardRevision", StandardRevisionProp},
        {"Manufacturer", "manufacturer", ManufacturerProp},
        {"Folder", "folder", FolderNameProp},
        {"Family rev.", "familyRevision", FamilyRevisionProp},
        {"Revision", "revision", RevisionIDProp},
        {"Library", "library", LibInterNameProp},
        {"Thumbnail", "thumbnail", ThumbnailPathProp},
    };
    return properties;
}

std::vector<CEncapFamilyColumn*> KeyColumns(const CEncapFamilyTable& table) {
    std::vector<CEncapFamilyColumn*> columns;
    for (const std::u16string& id : table.GetAllColumnIDs())
        if (CEncapFamilyColumn* column = table.GetFamilyColumnByID(id); column && column->IsKeyColumn())
            columns.push_back(column);
    return columns;
}

std::vector<std::pair<std::u16string, std::u16string>> MemberKeys(const std::vector<CEncapFamilyColumn*>& keyColumns,
                                                                  const std::u16string& rowId) {
    std::vector<std::pair<std::u16string, std::u16string>> keys;
    for (CEncapFamilyColumn* column : keyColumns) {
        std::u16string value;
        column->GetValue(rowId, value);
        keys.emplace_back(column->ColumnID(), value);
    }
    return keys;
}

std::vector<std::pair<std::u16string, std::u16string>> MemberKeys(CEncapFamilyTable& table,
                                                                  const std::u16string& rowId) {
    return MemberKeys(KeyColumns(table), rowId);
}

std::string MemberLabel(CEncapFamilyTable& table, const std::u16string& rowId) {
    std::string keys;
    for (const auto& key : MemberKeys(table, rowId))
        keys += (keys.empty() ? "" : ", ") + ToUtf8(key.first) + "=" + ToUtf8(key.second);
    return ToUtf8(rowId) + (keys.empty() ? "" : " (" + keys + ")");
}

Progress::Progress(const char* what, size_t total)
    : m_what(what), m_total(total), m_show(total >= 2000 && !InBatchWorker() && isatty(STDERR_FILENO)) {}

Progress::~Progress() {
    if (m_show && m_lastShown)
        std::fprintf(stderr, "\r%*s\r", 60, "");
}

void Progress::Step(size_t done) {
    if (!m_show || done - m_lastShown < m_total / 100 + 1)
        return;
    m_lastShown = done;
    std::fprintf(stderr, "\r%s %zu/%zu members", m_what, done, m_total);
    std::fflush(stderr);
}

} // namespace partfam::cli
