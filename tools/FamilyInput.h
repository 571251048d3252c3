// Loading a family for the tool's commands, with the options they share.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "partfam.h"

namespace partfam::cli {

// Reads an XML file as the library wants it (ReadDocumentFile). False with a message naming the
// file when it cannot be read or decoded.
bool ReadTextFile(const std::string& path, std::u16string& text, std::string& error);

// One line on standard error that does not change the exit status.
void PrintWarning(const std::string& message);

struct LoadedFamily {
    std::unique_ptr<CEncapFamily> family;
    CEncapFamilyTable* table = nullptr;
};

// Opens FAMILY.xml with its string documents and the built-in evaluator. False with a message
// for unusable input: a file that cannot be read, text that is not XML, a document that is not
// a family, a string file that cannot be read or parsed.
// Warns about two string files of one language and about string files naming columns or members
// the family lacks.
bool LoadFamily(const std::string& path, const std::vector<std::string>& stringFiles, LoadedFamily& loaded,
                std::string& error);

// Warns when the family has no string document for the language asked for.
void WarnAboutLanguage(const CEncapFamily& family, const std::string& language);

// Command-line parsing: options are "--name value" or "--name=value" ("-x value" for a
// one-letter name); the rest are operands.
class Arguments {
public:
    Arguments(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
              const std::vector<std::string>& flagOptions);
    bool Ok() const { return m_error.empty(); }
    const std::string& Error() const { return m_error; }
    bool Has(const std::string& name) const;
    // The last value given for the option, or the fallback.
    std::string Value(const std::string& name, const std::string& fallback = "") const;
    // Every value of an option that may repeat; "--strings a b" also takes the operands that
    // follow it up to the next option.
    std::vector<std::string> Values(const std::string& name) const;
    const std::vector<std::string>& Operands() const { return m_operands; }

private:
    std::vector<std::pair<std::string, std::string>> m_options;
    std::vector<std::string> m_operands;
    std::string m_error;
};

// Splits "A,B,C" at commas.
std::vector<std::string> SplitList(const std::string& text);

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
