// The family's string documents: texts that depend on the user's language. One document per
// language; its root holds DisplayName, Description, ConstantValues and
// Table/ColumnStrings[@ColumnId]/{property elements, Rows/CellString[@RowId]}.
#include "family/EncapFamily.h"
#include "mapping/EncapFamilyMapping.h"
#include "platform/Files.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "util/detail/Guarded.h"

#include <unordered_map>

namespace {

const char16_t kCellStringPath[] = u"Table/ColumnStrings[@ColumnId = $c]/Rows/CellString[@RowId = $r]";
const char16_t kRowCellStringsPath[] = u"Table/ColumnStrings/Rows/CellString[@RowId = $r]";

XMLNode RootOf(const XMLParser& document) {
    XMLNode root;
    document.GetNode(root);
    return root;
}

// Table/ColumnStrings[@ColumnId] of the document, created when absent.
XMLNode GetOrAddColumnStrings(const XMLParser& document, const std::u16string& columnId) {
    XMLNode table = RootOf(document).GetOrAddNode(u"Table");
    XMLNode strings;
    if (!table.GetChildNode(u"ColumnStrings[@ColumnId = $c]", strings, {{"c", columnId}}))
        strings = table.AddNode(u"ColumnStrings", nullptr, u"ColumnId", columnId.c_str());
    return strings;
}

// The language codes come from the string documents themselves; one that holds a path
// separator or a control character would put its file outside the strings folder.
bool IsSafeFileNamePart(const std::u16string& text) {
    for (char16_t c : text)
        if (c == u'/' || c == u'\\' || c < 0x20 || c == 0x7F)
            return false;
    return true;
}

// The code units as they are in memory, little-endian, without byte-order mark.
std::string Utf16LittleEndianBytes(const std::u16string& text) {
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes += static_cast<char>(c & 0xFF);
        bytes += static_cast<char>(c >> 8);
    }
    return bytes;
}

} // namespace

// Each distinct language once, in load order: hosts get their files and copies in a stable order.
template <typename Visit> bool CEncapFamily::ForEachStringDocument(Visit&& visit) const {
    std::vector<std::u16string> seen;
    for (const std::u16string& language : m_languages) {
        bool repeated = false;
        for (const std::u16string& earlier : seen)
            repeated = repeated || partfam::EqualsNoCase(earlier, language);
        const XMLParser* document = m_stringDocuments.Find(language);
        if (repeated || !document)
            continue;
        seen.push_back(language);
        if (!visit(partfam::ToUpper(language), *document))
            return false;
    }
    return true;
}

const XMLParser* CEncapFamily::StringDocument(const std::u16string& language,
                                              partfam::StringDocumentIndex** index) const {
    const XMLParser* document = m_stringDocuments.Find(language);
    if (document && index) {
        *index = m_stringIndexes.Find(language);
        if (!*index) {
            m_stringIndexes.SetAt(language, partfam::StringDocumentIndex());
            *index = m_stringIndexes.Find(language);
        }
    }
    return document;
}

int CEncapFamily::GetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                                        const std::u16string& language, std::u16string& value) const {
    partfam::StringDocumentIndex* index = nullptr;
    const XMLParser* document = StringDocument(language, &index);
    XMLNode cell;
    if (!document || !index->FindCell(*document, columnId, rowId, cell))
        return 1;
    cell.GetNodeText(value);
    return 0;
}

void CEncapFamily::SetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                                         const std::u16string& language, const std::u16string& value) {
    if (!IsFamilyColumnLocalized(columnId))
        return;
    const XMLParser* document = m_stringDocuments.Find(language);
    if (!document)
        return;
    XMLNode rows = GetOrAddColumnStrings(*document, columnId).GetOrAddNode(u"Rows");
    // The index finds the row's cell at once; it must be one of these Rows, as the path says.
    partfam::StringDocumentIndex* index = nullptr;
    StringDocument(language, &index);
    XMLNode cell;
    bool found = index->FindCell(*document, columnId, rowId, cell) && cell.GetParentNode().IsSameNode(rows);
    if (!found)
        found = rows.FindChildElement("CellString", "RowId", rowId, cell);
    if (found && value.empty())
        cell.RemoveThisNode(true);
    else if (found)
        cell.SetNodeText(value);
    else if (!value.empty())
        rows.AddNode(u"CellString", value.c_str(), u"RowId", rowId.c_str());
}

int CEncapFamily::GetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                                  const std::u16string& language, std::u16string& value) const {
    return partfam::Guarded(1, [&]() -> int {
    partfam::StringDocumentIndex* index = nullptr;
    const XMLParser* document = StringDocument(language, &index);
    XMLNode element;
    if (!document || !index->FindProperty(*document, columnId, property, element))
        return 1;
    element.GetNodeText(value);
    return 0;
    });
}

int CEncapFamily::GetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                                  std::u16string& value) const {
    return partfam::Guarded(1, [&]() -> int {
    std::u16string language;
    GetActualLanguage(language);
    return m_languages.empty() ? 1 : GetLocalizedColumnPropertyValue(property, columnId, language, value);
    });
}

void CEncapFamily::SetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                                   const std::u16string& language, const std::u16string& value) {
    partfam::Guarded([&] {
    const XMLParser* document = m_stringDocuments.Find(language);
    if (!document)
        return;
    XMLNode strings = GetOrAddColumnStrings(*document, columnId);
    XMLNode element;
    const bool found = strings.FindChildElement(property, element);
    if (value.empty()) {
        if (found)
            element.RemoveThisNode(true);
        return;
    }
    if (!found)
        element = strings.AddNode(property, nullptr);
    element.SetNodeText(value);
    });
}

void CEncapFamily::SetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                                   const std::u16string& value) {
    partfam::Guarded([&] {
    for (const std::u16string& language : m_languages)
        SetLocalizedColumnPropertyValue(property, columnId, language, value);
    });
}

void CEncapFamily::DeleteLocalizedCellsValues(const std::u16string& rowId, const std::u16string& columnId,
                                              bool allLanguages) {
    if (m_languages.empty())
        return;
    const std::vector<std::u16string> languages =
        allLanguages ? m_languages : std::vector<std::u16string>{m_languages.front()};
    for (const std::u16string& language : languages) {
        const XMLParser* document = m_stringDocuments.Find(language);
        if (!document)
            continue;
        XMLNode root = RootOf(*document);
        if (columnId.empty()) {
            XMLNodeArray cells;
            root.SelectChildNodes(kRowCellStringsPath, cells, {{"r", rowId}});
            for (int i = 0; i < cells.GetSize(); ++i)
                cells[i].RemoveThisNode(true);
        } else {
            root.RemoveChildNode(kCellStringPath, {{"c", columnId}, {"r", rowId}});
        }
    }
}

void CEncapFamily::DeleteLocalizedColumnPropertyValues(const std::u16string& columnId) {
    for (const std::u16string& language : m_languages) {
        const XMLParser* document = m_stringDocuments.Find(language);
        if (!document)
            continue;
        XMLNode root = RootOf(*document);
        root.RemoveChildNode(u"Table/ColumnStrings[@ColumnId = $c]/ColumnwideValue", {{"c", columnId}});
        root.RemoveChildNode(u"Table/ColumnStrings[@ColumnId = $c]/Title", {{"c", columnId}});
    }
}

// One query per document instead of one per row: a table of many rows loses a localized column
// in time linear in its rows. Per row the first CellString in document order goes, as the
// path of DeleteLocalizedCellsValues selects it.
void CEncapFamily::DeleteLocalizedColumnCells(const std::u16string& columnId,
                                              const std::vector<std::u16string>& rowIds) {
    for (const std::u16string& language : m_languages) {
        const XMLParser* document = m_stringDocuments.Find(language);
        if (!document)
            continue;
        XMLNodeArray cells;
        if (!RootOf(*document).SelectChildNodes(u"Table/ColumnStrings[@ColumnId = $c]/Rows/CellString", cells,
                                                {{"c", columnId}}))
            continue;
        std::unordered_map<std::u16string, int> firstByRow;
        std::u16string rowId;
        for (int i = 0; i < cells.GetSize(); ++i)
            if (cells[i].GetProperty("RowId", rowId))
                firstByRow.emplace(rowId, i);
        for (const std::u16string& id : rowIds)
            if (const auto found = firstByRow.find(id); found != firstByRow.end())
                cells[found->second].RemoveThisNode(true);
    }
}

bool CEncapFamily::IsFamilyColumnLocalized(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool { return m_mapping && m_mapping->IsFamilyColumnLocalized(columnId); });
}

bool CEncapFamily::SaveFamilyStringsXMLs() const {
    XMLNode file;
    std::u16string target;
    if (!Root().GetChildNode(u"FamilyStrings/File", file) || !file.GetProperty("FullFileName", target) ||
        target.empty())
        return false;
    const size_t separator = partfam::platform::LastPathSeparator(partfam::ToUtf8(target));
    if (separator == std::string::npos)
        return false;
    const std::string folder = partfam::ToUtf8(target).substr(0, separator + 1);
    // Everything is checked and serialised before the first file is written, so a refused
    // language or a document that cannot be serialised leaves every file as it was.
    std::vector<std::pair<std::string, std::string>> files;
    const bool ready = ForEachStringDocument([&](const std::u16string& key, const XMLParser& document) {
        std::u16string text;
        if (!IsSafeFileNamePart(key) || !document.GetXml(text))
            return false;
        files.emplace_back(folder + "FamilyStrings." + partfam::ToUtf8(key) + ".xml", Utf16LittleEndianBytes(text));
        return true;
    });
    if (!ready)
        return false;
    for (const auto& entry : files)
        if (!partfam::platform::WriteFileAtomically(entry.first, entry.second))
            return false;
    return true;
}

bool CEncapFamily::GetFamilyXMLCopyWithStrings(XMLParser& copy) const {
    std::u16string text;
    if (!m_document.GetXml(text) || !copy.SetXml(text))
        return false;
    XMLNode root = copy.GetRootNode();
    std::u16string name;
    if (!root.GetNodeName(name) || name == u"#document")
        return false;
    XMLNodeArray links;
    root.SelectChildNodes(u"//FamilyStrings", links);
    for (int i = 0; i < links.GetSize(); ++i)
        links[i].RemoveThisNode(true);
    return ForEachStringDocument([&](const std::u16string&, const XMLParser& document) {
        XMLNode stringsRoot = document.GetRootNode();
        std::u16string stringsName;
        return stringsRoot.GetNodeName(stringsName) && stringsName != u"#document" &&
               root.ImportNode(stringsRoot, true).IsNode();
    });
}
