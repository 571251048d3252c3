// Loading a family for the tool's commands, with the options they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "partfam.h"

namespace partfam::cli {

// The path that stands for standard input (and, after -o, standard output).
inline bool IsStandardStream(const std::string& path) {
    return path == "-";
}

// The bytes of an input file, or of standard input for "-". False with the reason.
bool ReadInputBytes(const std::string& path, std::string& bytes, std::string& error);

// Reads an XML file as the library wants it (ReadDocumentFile), standard input for "-". False
// with a message naming the file when it cannot be read or decoded.
bool ReadTextFile(const std::string& path, std::u16string& text, std::string& error);
bool ReadTextFile(const std::string& path, std::string& utf8, std::string& error);

// The error of a document that did not parse, with the parser's reason: "PATH: not an XML
// document (line 3: ...)", or "PATH: out of memory" when that is what stopped the parser.
std::string ParseFailure(const std::string& path, const XMLParser& parser);

// One line on standard error that does not change the exit status.
void PrintWarning(const std::string& message);

// What a family is opened with, from the command line.
struct FamilyOptions {
    std::vector<std::string> strings; // string documents
    std::string language;             // empty: the family's own
    std::string cacheDir;             // empty: no disk cache
};

// A command is done with its family when this goes, and the process is about to end: the family
// is then kept until the end (KeepUntilExit) instead of being taken apart. A command that opens
// several families one after the other closes all but the last with Close.
struct LoadedFamily {
    LoadedFamily() = default;
    LoadedFamily(const LoadedFamily&) = delete;
    LoadedFamily& operator=(const LoadedFamily&) = delete;
    ~LoadedFamily();
    // Frees the family now (writing its disk cache, if any, as closing does).
    void Close();

    std::unique_ptr<CEncapFamily> family;
    CEncapFamilyTable* table = nullptr;
    std::u16string language; // of localized values: --lang, else the family's
};

// For a command that is done with the family and about to exit (what ~LoadedFamily does): the
// family stays in memory until the process ends instead of being taken apart, which for a large
// family costs a sixth of the whole run (the allocator walks every block once more only to hand
// the pages back). It stays reachable, so leak checkers see no leak. A disk cache is written
// first, as closing the family would write it.
void KeepUntilExit(LoadedFamily& loaded);

// Opens FAMILY.xml with its string documents, its disk cache and the built-in evaluator. False
// with a message for unusable input: a file that cannot be read, text that is not XML, a
// document that is not a family, a string file that cannot be read or parsed, a cache folder
// that cannot be made. Warns about two string files of one language, about string files naming
// columns or members the family lacks, and about a --lang the family has no strings for.
bool LoadFamily(const std::string& path, const FamilyOptions& options, LoadedFamily& loaded, std::string& error);
// The same from the file's text, already read and decoded to UTF-8 (path names it in messages);
// null reads the file at path.
bool LoadFamilyText(const std::string& path, const std::string* familyText, const FamilyOptions& options,
                    LoadedFamily& loaded, std::string& error);

// A family's header properties by the name the tool shows them under, in the order it shows them.
struct HeaderProperty {
    const char* label; // for text output
    const char* key;   // for JSON and diff
    FamilyPropType type;
};
const std::vector<HeaderProperty>& HeaderProperties();

// A member's key columns and their values, in column order.
std::vector<std::pair<std::u16string, std::u16string>> MemberKeys(CEncapFamilyTable& table,
                                                                  const std::u16string& rowId);
// The same for many members: the key columns found once (KeyColumns), not for every member.
std::vector<CEncapFamilyColumn*> KeyColumns(const CEncapFamilyTable& table);
std::vector<std::pair<std::u16string, std::u16string>> MemberKeys(const std::vector<CEncapFamilyColumn*>& keyColumns,
                                                                  const std::u16string& rowId);
// Names a member for people: its ID and the values of the key columns, "w1 (d=3)".
std::string MemberLabel(CEncapFamilyTable& table, const std::u16string& rowId);

// Progress on standard error for long work, only when it is a terminal.
class Progress {
public:
    Progress(const char* what, size_t total);
    ~Progress();
    void Step(size_t done);

private:
    const char* m_what;
    size_t m_total;
    bool m_show;
    size_t m_lastShown = 0;
};

} // namespace partfam::cli
