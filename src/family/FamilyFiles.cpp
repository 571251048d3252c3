#include "family/FamilyFiles.h"

#include <cerrno>
#include <filesystem>
#include <system_error>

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
    errno = 0;
    if (platform::ReadFile(path, bytes))
        return Fail(problem, FamilyOpenProblem::NotAFamily, path, error);
    const int number = !platform::FileExists(path) ? ENOENT : errno ? errno : EIO;
    return Fail(problem, FamilyOpenProblem::Unreadable, path, error, number);
}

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
void WarnAboutForeignStrings(const std::string& file, const XMLParser& strings, const CEncapFamilyTable& table,
                             std::vector<std::string>& warnings) {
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
        warnings.push_back(file + ": has strings for " + std::to_string(unknownColumns) + " columns and " +
                           std::to_string(unknownRows) + " members that the family does not have (another family's?)");
}

} // namespace

std::unique_ptr<CEncapFamily> OpenFamilyFiles(const FamilySource& source, IEvaluatorProvider* provider,
                                              FamilyOpenProblem& problem, std::vector<std::string>* warnings) {
    std::unique_ptr<IEvaluatorProvider> owned(provider);
    problem = FamilyOpenProblem();
    std::vector<std::string> ignored;
    std::vector<std::string>& warned = warnings ? *warnings : ignored;
    std::string read;
    if (!source.text && !ReadDocument(source.path, read, problem))
        return nullptr;
    const std::string& familyText = source.text ? *source.text : read;
    std::vector<std::string> strings(source.strings.size());
    std::vector<XMLParser> parsed(source.strings.size());
    std::vector<std::u16string> languages;
    for (size_t i = 0; i < source.strings.size(); ++i) {
        const std::string& file = source.strings[i];
        if (!ReadDocument(file, strings[i], problem))
            return nullptr;
        // The family skips string documents that do not parse; whoever names one has made a
        // mistake worth hearing about.
        if (!parsed[i].SetXml(strings[i])) {
            Fail(problem, FamilyOpenProblem::NotAFamily, file, ParseProblem(parsed[i]));
            return nullptr;
        }
        std::u16string language;
        parsed[i].GetRootNode().GetProperty(u"xml:lang", language);
        for (size_t j = 0; j < languages.size(); ++j)
            if (EqualsNoCase(languages[j], language)) {
                warned.push_back(file + ": repeats the language '" + ToUtf8(language) + "' of " + source.strings[j]);
                break;
            }
        languages.push_back(language);
    }
    if (!source.cacheFolder.empty()) {
        std::error_code failed;
        std::filesystem::create_directories(source.cacheFolder, failed);
        if (!std::filesystem::is_directory(source.cacheFolder, failed)) {
            Fail(problem, FamilyOpenProblem::CacheFolder, source.cacheFolder, "cannot make the cache folder");
            return nullptr;
        }
    }
    auto family =
        std::make_unique<CEncapFamily>(familyText, strings, ToUtf16(source.cacheFolder), owned.release(), false);
    read = std::string();
    strings.clear();
    CEncapFamilyTable* table = family->GetEncapFamilyTable();
    XMLNode root, tableElement;
    family->GetFamilyXML().GetNode(root);
    if (!table) {
        Fail(problem, FamilyOpenProblem::NotAFamily, source.path, ParseProblem(family->GetFamilyXML()));
        return nullptr;
    }
    if (!root.GetChildNode(u"FamilyTable", tableElement)) {
        Fail(problem, FamilyOpenProblem::NotAFamily, source.path,
             "not a family document (its root element has no FamilyTable)");
        return nullptr;
    }
    for (size_t i = 0; i < source.strings.size(); ++i)
        WarnAboutForeignStrings(source.strings[i], parsed[i], *table, warned);
    return family;
}

bool ChooseFamilyLanguage(const CEncapFamily& family, const std::u16string& requested, std::u16string& language,
                          std::u16string* known) {
    if (requested.empty()) {
        family.GetActualLanguage(language);
        return true;
    }
    std::u16string names;
    for (const std::u16string& candidate : family.GetLanguages()) {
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

} // namespace partfam
