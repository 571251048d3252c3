/*
 * Opens a family from files or from texts in memory, and turns unusable input into a problem
 * record and doubtful input into warning lines. Both entry points take the provider over first,
 * collect their texts and hand them to one template. It parses the string documents, makes the
 * cache folder, constructs the family and only then compares the string documents with the
 * family's IDs. The first failure ends the work and leaves its kind, file and message in the
 * problem. The check without a family runs the same string document steps against IDs its caller
 * supplies.
 */
#include "family/FamilyFiles.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "cache/CachedTable.h"
#include "expr/EvaluatorProvider.h"
#include "platform/Files.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "xml/DocumentText.h"
#include "xml/XMLParser.h"

namespace partfam {
namespace {

// Returns false in every case, so a bool function can record the problem and leave in one
// statement; a function that returns a pointer calls this and then returns null itself.
bool Fail(FamilyOpenProblem& problem, FamilyOpenProblem::Kind kind, const std::string& file, std::string message,
          int errorNumber = 0) {
    problem.kind = kind;
    problem.file = file;
    problem.message = std::move(message);
    problem.errorNumber = errorNumber;
    return false;
}

// UTF-8 all the way to the XML engine: a large family is then held once while it is parsed.
bool ReadDocument(const std::string& path, std::string& utf8, FamilyOpenProblem& problem) {
    std::string error;
    if (ReadDocumentFile(path, utf8, error))
        return true;
    // Bytes that are no text in their encoding are the document's fault, not the file's.
    std::string bytes;
    // Cleared so that a value left by an earlier call cannot pass for the reason of this read. The
    // bytes themselves are dropped: only whether they can be read decides between the two kinds of
    // problem.
    errno = 0;
    if (platform::ReadFile(path, bytes))
        return Fail(problem, FamilyOpenProblem::NotAFamily, path, error);
    // ENOENT for a path that does not exist, else what errno holds, else EIO, so that an
    // Unreadable problem never carries the number 0.
    const int number = !platform::FileExists(path) ? ENOENT : errno ? errno : EIO;
    return Fail(problem, FamilyOpenProblem::Unreadable, path, error, number);
}

// Words the parser's error for the reader: a message X becomes "not an XML document (X)", and an
// empty one leaves the parentheses out.
std::string ParseProblem(const XMLParser& document) {
    std::u16string message;
    document.GetParseError(message);
    // Memory that ran out says nothing about the document.
    if (message == u"out of memory")
        return "out of memory";
    return "not an XML document" + (message.empty() ? std::string() : " (" + ToUtf8(message) + ")");
}

// A string document says which columns and members its texts belong to. One that names those the
// family lacks was most likely written for another family; its texts would silently never show.
void WarnAboutForeignStrings(const std::string& file, const XMLParser& strings, const FamilyIds& ids,
                             std::vector<std::string>& warnings) {
    XMLNode root = strings.GetRootNode();
    XMLNodeArray columns;
    root.SelectChildNodes(u"Table/ColumnStrings", columns);
    size_t unknownColumns = 0, unknownRows = 0;
    for (int i = 0; i < columns.GetSize(); ++i) {
        std::u16string id;
        columns[i].GetProperty(u"ColumnId", id);
        // The bool adds 0 or 1. Elements are counted, not distinct IDs: two ColumnStrings elements
        // for the same foreign column add 2. The cells of a foreign column are still checked
        // below, so their rows can count as well.
        unknownColumns += !ids.hasColumn(id);
        XMLNodeArray cells;
        columns[i].SelectChildNodes(u"Rows/CellString", cells);
        for (int j = 0; j < cells.GetSize(); ++j) {
            cells[j].GetProperty(u"RowId", id);
            unknownRows += !ids.hasRow(id);
        }
    }
    if (unknownColumns || unknownRows)
        warnings.push_back(file + ": has strings for " + std::to_string(unknownColumns) + " columns and " +
                           std::to_string(unknownRows) + " members that the family does not have (another family's?)");
}

// Parses the string documents, warning about two of one language; false with the problem at
// the first that is no XML (the family would skip it, but whoever names one has made a mistake
// worth hearing about).
template <class Text>
bool ParseStringDocuments(const std::vector<Text>& strings, const std::vector<std::string>& stringNames,
                          std::vector<XMLParser>& parsed, FamilyOpenProblem& problem,
                          std::vector<std::string>& warnings) {
    // Clearing before the resize gives each slot a fresh parser even when the caller's vector was
    // in use. Slot i belongs to strings[i] and stringNames[i], so there must be at least as many
    // names as texts.
    parsed.clear();
    parsed.resize(strings.size());
    std::vector<std::u16string> languages;
    for (size_t i = 0; i < strings.size(); ++i) {
        if (!parsed[i].SetXml(strings[i]))
            return Fail(problem, FamilyOpenProblem::NotAFamily, stringNames[i], ParseProblem(parsed[i]));
        std::u16string language;
        parsed[i].GetRootNode().GetProperty(u"xml:lang", language);
        // Compares with the earlier documents only and stops at the first match: for en-US, EN-us,
        // en-US the second and the third each give one warning, and both name the first.
        for (size_t j = 0; j < languages.size(); ++j)
            if (EqualsNoCase(languages[j], language)) {
                warnings.push_back(stringNames[i] + ": repeats the language '" + ToUtf8(language) + "' of " +
                                   stringNames[j]);
                break;
            }
        // A repeated language is recorded too, which keeps the index j in step with stringNames.
        languages.push_back(language);
    }
    return true;
}

// What files and texts share once the texts are at hand: the checks, the warnings, the family.
// Text is std::string (UTF-8, as read from files) or std::u16string (given by a host).
template <class Text>
std::unique_ptr<CEncapFamily> OpenTexts(const Text& familyText, const std::string& familyName,
                                        std::vector<Text>& strings, const std::vector<std::string>& stringNames,
                                        const std::string& cacheFolder, std::unique_ptr<IEvaluatorProvider> provider,
                                        FamilyOpenProblem& problem, std::vector<std::string>& warnings) {
    std::vector<XMLParser> parsed;
    // Done before the cache folder is made, so a malformed string document leaves no new folder
    // behind.
    if (!ParseStringDocuments(strings, stringNames, parsed, problem, warnings))
        return nullptr;
    if (!cacheFolder.empty()) {
        std::error_code failed;
        // The outcome of this call is not looked at; the directory test that follows decides. It
        // accepts a folder that was already there and refuses a path taken by a plain file. The
        // error_code forms report failure without throwing.
        std::filesystem::create_directories(cacheFolder, failed);
        if (!std::filesystem::is_directory(cacheFolder, failed)) {
            Fail(problem, FamilyOpenProblem::CacheFolder, cacheFolder, "cannot make the cache folder");
            return nullptr;
        }
    }
    // Up to here the unique_ptr deletes the provider on each early return; release() now hands the
    // raw pointer to the family.
    auto family = std::make_unique<CEncapFamily>(familyText, strings, ToUtf16(cacheFolder), provider.release(), false);
    // Drops the source texts before the checks; these work on the parsers and on the family.
    strings.clear();
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    XMLNode root, tableElement;
    family->GetFamilyXML().GetNode(root);
    // A missing table is reported as a parse failure, worded from the family's own parser.
    // Well-formed XML of some other kind is caught by the FamilyTable test after it.
    if (!table) {
        Fail(problem, FamilyOpenProblem::NotAFamily, familyName, ParseProblem(family->GetFamilyXML()));
        return nullptr;
    }
    if (!root.GetChildNode(u"FamilyTable", tableElement)) {
        Fail(problem, FamilyOpenProblem::NotAFamily, familyName,
             "not a family document (its root element has no FamilyTable)");
        return nullptr;
    }
    // Both functions hold the table pointer obtained from the family, so they may be called only
    // while the family lives.
    const FamilyIds ids{[table](const std::u16string& id) { return table->GetFamilyColumnByID(id) != nullptr; },
                        [table](const std::u16string& id) { return table->GetFamilyRowByID(id) != nullptr; }};
    for (size_t i = 0; i < parsed.size(); ++i)
        WarnAboutForeignStrings(stringNames[i], parsed[i], ids, warnings);
    return family;
}

} // namespace

std::unique_ptr<CEncapFamily> OpenFamilyFiles(const FamilySource& source, IEvaluatorProvider* provider,
                                              FamilyOpenProblem& problem, std::vector<std::string>* warnings) {
    // Owned before anything can fail, so the early returns below release the provider too.
    std::unique_ptr<IEvaluatorProvider> owned(provider);
    problem = FamilyOpenProblem();
    std::vector<std::string> ignored;
    std::string read;
    if (!source.text && !ReadDocument(source.path, read, problem))
        return nullptr;
    // All string files are read before any is parsed: an unreadable third file is reported even
    // when the first is malformed XML.
    std::vector<std::string> strings(source.strings.size());
    for (size_t i = 0; i < source.strings.size(); ++i)
        if (!ReadDocument(source.strings[i], strings[i], problem))
            return nullptr;
    return OpenTexts(source.text ? *source.text : read, source.path, strings, source.strings, source.cacheFolder,
                     std::move(owned), problem, warnings ? *warnings : ignored);
}

std::unique_ptr<CEncapFamily> OpenFamilyTexts(const std::u16string& familyText,
                                              const std::vector<std::u16string>& strings,
                                              const std::string& cacheFolder, IEvaluatorProvider* provider,
                                              FamilyOpenProblem& problem, std::vector<std::string>* warnings) {
    std::unique_ptr<IEvaluatorProvider> owned(provider);
    problem = FamilyOpenProblem();
    std::vector<std::string> ignored, names;
    for (size_t i = 0; i < strings.size(); ++i)
        names.push_back("string document " + std::to_string(i));
    // A copy, because OpenTexts empties the vector it is given and the caller's is const.
    std::vector<std::u16string> texts = strings;
    // The empty family name makes FamilyOpenProblem::Text() give the bare message, without a
    // "file: " prefix.
    return OpenTexts(familyText, std::string(), texts, names, cacheFolder, std::move(owned), problem,
                     warnings ? *warnings : ignored);
}

bool CheckStringDocuments(const std::vector<std::string>& strings, const std::vector<std::string>& stringNames,
                          const FamilyIds& ids, FamilyOpenProblem& problem, std::vector<std::string>& warnings) {
    problem = FamilyOpenProblem();
    std::vector<XMLParser> parsed;
    // Warnings about repeated languages come before those about foreign strings, as in OpenTexts.
    // When a document fails to parse, the warnings already added for earlier ones stay in the
    // vector.
    if (!ParseStringDocuments(strings, stringNames, parsed, problem, warnings))
        return false;
    for (size_t i = 0; i < parsed.size(); ++i)
        WarnAboutForeignStrings(stringNames[i], parsed[i], ids, warnings);
    return true;
}

bool ChooseFamilyLanguage(const CEncapFamily& family, const std::u16string& requested, std::u16string& language,
                          std::u16string* known) {
    return ChooseLanguage(family.GetLanguages(), requested, language, known);
}

} // namespace partfam
