/*
 * Reads families and other documents from a path or standard input, opens them, and helps commands
 * name members and show progress. For "-" the bytes are read and decoded here, then handed to
 * OpenFamilyFiles as text; any other family path is passed on with no text. The family, its table
 * and the language then fill a LoadedFamily. Failures return false with a message for the caller
 * to print, while warnings are printed at once. When a LoadedFamily goes, its family moves to a
 * list shared by the whole process, so a command that wants the memory back sooner must call
 * Close.
 */
#include "FamilyInput.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>

#include "Batch.h"

#include "platform/Files.h"

namespace partfam::cli {

// Standard input is read until a chunk comes up short: 100000 bytes arrive as 65536 and then
// 34464, and exactly 65536 bytes need a second read that returns 0. On failure bytes may hold part
// of the input, so callers must not use it.
bool ReadInputBytes(const std::string& path, std::string& bytes, std::string& error) {
    bytes.clear();
    if (!IsStandardStream(path))
        return platform::ReadFile(path, bytes, &error);
    try {
        char chunk[64 * 1024];
        for (;;) {
            const size_t got = std::fread(chunk, 1, sizeof chunk, stdin);
            // Tested before the append, so bytes never grows past the limit; an input of exactly
            // the limit is accepted.
            if (bytes.size() + got > platform::GetMaxReadBytes()) {
                error = "larger than " + platform::SizeText(platform::GetMaxReadBytes());
                return false;
            }
            bytes.append(chunk, got);
            if (got < sizeof chunk)
                break;
        }
    } catch (...) {
        error = "out of memory";
        return false;
    }
    // End of input and a read failure both give a short chunk; only the stream's error flag tells
    // them apart.
    if (std::ferror(stdin)) {
        error = "cannot read standard input";
        return false;
    }
    return true;
}

// Decoding runs only after a successful read, and whichever step fails has its reason prefixed
// with the name here. The text is cleared on failure, so no half-read document is left behind.
bool ReadTextFile(const std::string& path, std::string& utf8, std::string& error) {
    const std::string name = IsStandardStream(path) ? "standard input" : path;
    if (ReadInputBytes(path, utf8, error) && DecodeDocumentBytesInPlace(utf8, error))
        return true;
    utf8.clear();
    error = name + ": " + error;
    return false;
}

bool ReadTextFile(const std::string& path, std::u16string& text, std::string& error) {
    std::string utf8;
    if (!ReadTextFile(path, utf8, error))
        return false;
    text = ToUtf16(utf8);
    return true;
}

std::string ParseFailure(const std::string& path, const XMLParser& parser) {
    std::u16string message;
    parser.GetParseError(message);
    // Lack of memory says nothing about the document, so it is not reported as bad XML.
    if (message == u"out of memory")
        return path + ": out of memory";
    return path + ": not an XML document" + (message.empty() ? "" : " (" + ToUtf8(message) + ")");
}

void PrintWarning(const std::string& message) {
    // While a batch sink is set, the line is appended there and nothing goes to standard error.
    if (std::string* sink = BatchMessageSink()) {
        *sink += "partfam: warning: " + message + "\n";
        return;
    }
    std::fprintf(stderr, "partfam: warning: %s\n", message.c_str());
}

bool LoadFamily(const std::string& path, const FamilyOptions& options, LoadedFamily& loaded, std::string& error) {
    if (!IsStandardStream(path))
        return LoadFamilyText(path, nullptr, options, loaded, error);
    std::string text;
    return ReadTextFile(path, text, error) && LoadFamilyText(path, &text, options, loaded, error);
}

bool LoadFamilyText(const std::string& path, const std::string* familyText, const FamilyOptions& options,
                    LoadedFamily& loaded, std::string& error) {
    FamilySource source;
    source.path = path;
    source.text = familyText;
    source.strings = options.strings;
    source.cacheFolder = options.cacheDir;
    FamilyOpenProblem problem;
    std::vector<std::string> warnings;
    loaded.family = OpenFamilyFiles(source, new CDefaultEvaluatorProvider(), problem, &warnings);
    // Printed before the result is checked, so the warnings of an open that then fails are shown
    // too.
    for (const std::string& warning : warnings)
        PrintWarning(warning);
    if (!loaded.family) {
        error = problem.Text();
        return false;
    }
    loaded.table = loaded.family->GetEncapFamilyTable();
    // Localized values in a language the family has no strings for would all silently be empty.
    std::u16string known;
    if (!ChooseFamilyLanguage(*loaded.family, ToUtf16(options.language), loaded.language, &known))
        PrintWarning(path + ": has no strings for the language '" + options.language + "' (" +
                     (known.empty() ? std::string("it has none") : "it has " + ToUtf8(known)) + ")");
    return true;
}

LoadedFamily::~LoadedFamily() {
    KeepUntilExit(*this);
}

void LoadedFamily::Close() {
    // The table pointer came from the family and must not outlive it; null shows later code that
    // nothing is loaded.
    table = nullptr;
    family.reset();
}

void KeepUntilExit(LoadedFamily& loaded) {
    // After Close, a failed load or an earlier call the family is null, which makes repeated calls
    // harmless.
    if (!loaded.family)
        return;
    // Done before the lock below is taken, so threads of a batch do not wait for each other's
    // cache files.
    if (loaded.table && loaded.table->GetValueStore())
        loaded.table->GetValueStore()->SaveCacheFile(loaded.table->GetAllColumnIDs());
    // The vector is allocated and never deleted, so no static destructor takes the families apart
    // at exit.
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
        // Declared inside the loop so that each column starts from an empty string and cannot
        // inherit the previous column's value.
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

// Keys d=3 and l=10 of member w1 give "w1 (d=3, l=10)"; a table without key columns gives just
// "w1".
std::string MemberLabel(CEncapFamilyTable& table, const std::u16string& rowId) {
    std::string keys;
    for (const auto& key : MemberKeys(table, rowId))
        keys += (keys.empty() ? "" : ", ") + ToUtf8(key.first) + "=" + ToUtf8(key.second);
    return ToUtf8(rowId) + (keys.empty() ? "" : " (" + keys + ")");
}

Progress::Progress(const char* what, size_t total)
    : m_what(what), m_total(total), m_show(total >= 2000 && !InBatchWorker() && isatty(STDERR_FILENO)) {}

// Overwrites the line with 60 blanks and returns the cursor. m_lastShown is still 0 when no step
// was printed, and then there is nothing to wipe.
Progress::~Progress() {
    if (m_show && m_lastShown)
        std::fprintf(stderr, "\r%*s\r", 60, "");
}

// Prints about once per percent: with a total of 2000 the step is 2000 / 100 + 1 = 21 members.
// Calls must pass a done that does not go down, since the difference is unsigned and would wrap.
void Progress::Step(size_t done) {
    if (!m_show || done - m_lastShown < m_total / 100 + 1)
        return;
    m_lastShown = done;
    std::fprintf(stderr, "\r%s %zu/%zu members", m_what, done, m_total);
    std::fflush(stderr);
}

} // namespace partfam::cli
