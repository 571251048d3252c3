// Opening a family from its files, with the checks and the words every front end gives: the tool
// and the Python module open families through this, so that a file is refused, or warned about,
// the same way in both.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "family/EncapFamily.h"

class IEvaluatorProvider;

namespace partfam {

// Where a family comes from.
struct FamilySource {
    std::string path; // the family document; it names the document in messages
    // The document's text when the caller has read it already (from standard input, say); the
    // path then only names it. Null: read the file at path.
    const std::string* text = nullptr;
    std::vector<std::string> strings; // string documents, one per language; the first gives the language
    std::string cacheFolder;          // the disk cache's folder, made when missing; empty: none
};

// Why a family could not be opened.
struct FamilyOpenProblem {
    enum Kind {
        None,
        Unreadable,  // a file cannot be read (errorNumber says why, as errno does)
        NotAFamily,  // a document is not XML, the family document is no family, a string
                     // document is no XML
        CacheFolder, // the cache folder cannot be made
    };
    Kind kind = None;
    int errorNumber = 0;
    std::string file;    // the file concerned
    std::string message; // what is wrong, without the file ("cannot open the file (no such file)")

    // "FILE: MESSAGE", the one line a front end shows.
    std::string Text() const { return file.empty() ? message : file + ": " + message; }
};

// Reads the documents and opens the family with the provider, which it takes over in every case.
// Null with the problem for unusable input. Doubtful input that is still usable gives one line
// each in warnings (when given): two string documents of one language, a string document with
// texts of columns or members the family does not have.
std::unique_ptr<CEncapFamily> OpenFamilyFiles(const FamilySource& source, IEvaluatorProvider* provider,
                                              FamilyOpenProblem& problem, std::vector<std::string>* warnings = nullptr);

// The same for documents a host has as texts; messages name the family document by nothing and
// the string documents as "string document N" (from 0).
std::unique_ptr<CEncapFamily> OpenFamilyTexts(const std::u16string& familyText,
                                              const std::vector<std::u16string>& strings,
                                              const std::string& cacheFolder, IEvaluatorProvider* provider,
                                              FamilyOpenProblem& problem, std::vector<std::string>* warnings = nullptr);

// A family's column and row IDs as the checks of its string documents ask for them: whether the
// family has one, letter case aside.
struct FamilyIds {
    std::function<bool(const std::u16string&)> hasColumn;
    std::function<bool(const std::u16string&)> hasRow;
};

// The checks opening a family makes of its string documents (texts as read, in UTF-8; names
// for the messages), for a front end that knows the family's IDs without opening it (a table
// answered from its disk cache): false with the problem for a document that is no XML, and the
// warnings OpenFamilyFiles gives about them, in the same words and order.
bool CheckStringDocuments(const std::vector<std::string>& strings, const std::vector<std::string>& stringNames,
                          const FamilyIds& ids, FamilyOpenProblem& problem, std::vector<std::string>& warnings);

// The language that values are read in for a request: the family's own spelling of the requested
// language (letter case aside), or its actual language for an empty request. False, with the
// request as given in language, when the family has no strings in that language; known then
// lists the languages it has ("en-US, de-DE"; empty for none).
bool ChooseFamilyLanguage(const CEncapFamily& family, const std::u16string& requested, std::u16string& language,
                          std::u16string* known = nullptr);

} // namespace partfam
