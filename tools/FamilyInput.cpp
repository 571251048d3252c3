#include "FamilyInput.h"

#include <unistd.h>

#include <cstdio>

namespace partfam::cli {

bool ReadTextFile(const std::string& path, std::u16string& text, std::string& error) {
    if (ReadDocumentFile(path, text, error))
        return true;
    error = path + ": " + error;
    return false;
}

void PrintWarning(const std::string& message) {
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

} // namespace

bool LoadFamily(const std::string& path, const std::vector<std::string>& stringFiles, LoadedFamily& loaded,
                std::string& error) {
    std::u16string familyText;
    if (!ReadTextFile(path, familyText, error))
        return false;
    std::vector<std::u16string> strings;
    std::vector<XMLParser> parsed(stringFiles.size());
    std::vector<std::u16string> languages;
    for (size_t i = 0; i < stringFiles.size(); ++i) {
        const std::string& file = stringFiles[i];
        std::u16string text;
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
    loaded.family = std::make_unique<CEncapFamily>(familyText, strings, u"", new CDefaultEvaluatorProvider(), false);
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
    return true;
}

void WarnAboutLanguage(const CEncapFamily& family, const std::string& language) {
    std::u16string known;
    for (const std::u16string& candidate : family.GetLanguages()) {
        if (EqualsNoCase(candidate, ToUtf16(language)))
            return;
        known += (known.empty() ? u"" : u", ") + candidate;
    }
    PrintWarning("the family has no strings for the language '" + language + "' (" +
                 (known.empty() ? std::string("it has none") : "it has " + ToUtf8(known)) + ")");
}

Arguments::Arguments(const std::vector<std::string>& args, const std::vector<std::string>& valueOptions,
                     const std::vector<std::string>& flagOptions) {
    auto known = [](const std::vector<std::string>& list, const std::string& name) {
        for (const std::string& entry : list)
            if (entry == name)
                return true;
        return false;
    };
    std::string greedy; // a repeating option still taking the operands that follow
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // "-o" and the like: a one-letter option is the long option of that name.
        const bool shortOption = arg.size() == 2 && arg[0] == '-' && arg[1] != '-';
        if (shortOption || (arg.size() > 2 && arg.compare(0, 2, "--") == 0)) {
            greedy.clear();
            std::string name = arg.substr(shortOption ? 1 : 2), value;
            const size_t equals = name.find('=');
            const bool inlineValue = equals != std::string::npos;
            if (inlineValue) {
                value = name.substr(equals + 1);
                name.resize(equals);
            }
            if (known(flagOptions, name) && !inlineValue) {
                m_options.emplace_back(name, "");
            } else if (known(valueOptions, name)) {
                if (!inlineValue) {
                    if (i + 1 >= args.size()) {
                        m_error = "option --" + name + " needs a value";
                        return;
                    }
                    value = args[++i];
                }
                m_options.emplace_back(name, value);
                if (name == "strings")
                    greedy = name;
            } else {
                m_error = "unknown option '" + arg + "'";
                return;
            }
        } else if (!greedy.empty()) {
            m_options.emplace_back(greedy, arg);
        } else {
            m_operands.push_back(arg);
        }
    }
}

bool Arguments::Has(const std::string& name) const {
    for (const auto& option : m_options)
        if (option.first == name)
            return true;
    return false;
}

std::string Arguments::Value(const std::string& name, const std::string& fallback) const {
    std::string value = fallback;
    for (const auto& option : m_options)
        if (option.first == name)
            value = option.second;
    return value;
}

std::vector<std::string> Arguments::Values(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& option : m_options)
        if (option.first == name)
            values.push_back(option.second);
    return values;
}

std::vector<std::string> SplitList(const std::string& text) {
    std::vector<std::string> items;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start)
            items.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return items;
}

Progress::Progress(const char* what, size_t total)
    : m_what(what), m_total(total), m_show(total >= 2000 && isatty(STDERR_FILENO)) {}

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
