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

const char16_t kRowCellStringsPath[] = u"Table/ColumnStrings/Rows/CellString[@RowId = $r]";

XMLNode RootOf(const XMLParser& document) {
    XMLNode root;
    document.GetNode(root);
    return root;
}

// Table/ColumnStrings[@ColumnId] of the document, created when absent; the index is told.
XMLNode GetOrAddColumnStrings(const XMLParser& document, const std::u16string& columnId,
                              partfam::StringDocumentIndex& index) {
    uint64_t before = document.GetRevision();
    XMLNode table = RootOf(document).GetOrAddNode(u"Table");
    index.NoteOtherWrite(document, before);
    XMLNode strings;
    if (!table.GetChildNode(u"ColumnStrings[@ColumnId = $c]", strings, {{"c", columnId}})) {
        before = document.GetRevision();
        strings = table.AddNode(u"ColumnStrings", nullptr, u"ColumnId", columnId.c_str());
        if (strings.IsNode())
            index.NoteColumnStringsAdded(document, before, columnId, strings);
    }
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

// The Rows element of the ColumnStrings, created when absent; the index is told.
XMLNode GetOrAddRows(const XMLParser& document, XMLNode& strings, partfam::StringDocumentIndex& index) {
    const uint64_t before = document.GetRevision();
    XMLNode rows = strings.GetOrAddNode(u"Rows");
    index.NoteOtherWrite(document, before);
    return rows;
}

// Removes a CellString of the column and row; the index is told.
void RemoveCell(const XMLParser& document, XMLNode& cell, const std::u16string& columnId, const std::u16string& rowId,
                partfam::StringDocumentIndex& index) {
    const uint64_t before = document.GetRevision();
    if (cell.RemoveThisNode(false)) // the handle keeps the node, for the index to recognise it
        index.NoteCellRemoved(document, before, columnId, rowId, cell);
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
    partfam::StringDocumentIndex* index = nullptr;
    const XMLParser* document = StringDocument(language, &index);
    if (!document)
        return;
    // The lookup brings the index up to date, so that each write below is taken in as it is made
    // and a family writing every member's cell never rebuilds it.
    XMLNode cell;
    const bool indexed = index->FindCell(*document, columnId, rowId, cell);
    XMLNode strings = GetOrAddColumnStrings(*document, columnId, *index);
    XMLNode rows = GetOrAddRows(*document, strings, *index);
    // The cell written must be one of these Rows, as the path says; only when the row's first
    // cell is elsewhere is there one to look for here.
    bool found = indexed && cell.GetParentNode().IsSameNode(rows);
    if (!found && indexed)
        found = rows.FindChildElement("CellString", "RowId", rowId, cell);
    const uint64_t before = document->GetRevision();
    if (found && value.empty()) {
        RemoveCell(*document, cell, columnId, rowId, *index);
    } else if (found) {
        cell.SetNodeText(value);
        index->NoteOtherWrite(*document, before);
    } else if (!value.empty()) {
        const XMLNode added = rows.AddNode(u"CellString", value.c_str(), u"RowId", rowId.c_str());
        if (added.IsNode())
            index->NoteCellAdded(*document, before, columnId, rowId, added);
    }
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
        partfam::StringDocumentIndex* index = nullptr;
        const XMLParser* document = StringDocument(language, &index);
        if (!document)
            return;
        XMLNode strings = GetOrAddColumnStrings(*document, columnId, *index);
        XMLNode element;
        const bool found = strings.FindChildElement(property, element);
        // Property elements are found through their ColumnStrings: nothing the index holds.
        const uint64_t before = document->GetRevision();
        if (value.empty()) {
            if (found)
                element.RemoveThisNode(true);
        } else {
            if (!found)
                element = strings.AddNode(property, nullptr);
            element.SetNodeText(value);
        }
        index->NoteOtherWrite(*document, before);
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
        partfam::StringDocumentIndex* index = nullptr;
        const XMLParser* document = StringDocument(language, &index);
        if (!document)
            continue;
        XMLNode cell;
        if (columnId.empty()) {
            XMLNodeArray cells;
            RootOf(*document).SelectChildNodes(kRowCellStringsPath, cells, {{"r", rowId}});
            std::u16string cellColumnId;
            for (int i = 0; i < cells.GetSize(); ++i) {
                cellColumnId.clear();
                cells[i].GetParentNode().GetParentNode().GetProperty("ColumnId", cellColumnId);
                RemoveCell(*document, cells[i], cellColumnId, rowId, *index);
            }
        } else if (index->FindCell(*document, columnId, rowId, cell)) {
            // The index's cell is the path's first match.
            RemoveCell(*document, cell, columnId, rowId, *index);
        }
    }
}

void CEncapFamily::DeleteLocalizedColumnPropertyValues(const std::u16string& columnId) {
    for (const std::u16string& language : m_languages) {
        partfam::StringDocumentIndex* index = nullptr;
        const XMLParser* document = StringDocument(language, &index);
        if (!document)
            continue;
        XMLNode root = RootOf(*document);
        // Property elements are found through their ColumnStrings: nothing the index holds.
        for (const char16_t* path :
             {u"Table/ColumnStrings[@ColumnId = $c]/ColumnwideValue", u"Table/ColumnStrings[@ColumnId = $c]/Title"}) {
            const uint64_t before = document->GetRevision();
            root.RemoveChildNode(path, {{"c", columnId}});
            index->NoteOtherWrite(*document, before);
        }
    }
}

// One query per document instead of one per row: a table of many rows loses a localized column
// in time linear in its rows. Per row the first CellString in document order goes, as the
// path of DeleteLocalizedCellsValues selects it.
void CEncapFamily::DeleteLocalizedColumnCells(const std::u16string& columnId,
                                              const std::vector<std::u16string>& rowIds) {
    for (const std::u16string& language : m_languages) {
        partfam::StringDocumentIndex* index = nullptr;
        const XMLParser* document = StringDocument(language, &index);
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
                RemoveCell(*document, cells[found->second], columnId, id, *index);
    }
}

bool CEncapFamily::IsFamilyColumnLocalized(const std::u16string& columnId) const {
    return partfam::Guarded(false, [&]() -> bool { return m_mapping && m_mapping->IsFamilyColumnLocalized(columnId); });
}

bool CEncapFamily::SaveFamilyStringsXMLs() const {
    return partfam::Guarded(false, [&]() -> bool {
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
    });
}

bool CEncapFamily::GetFamilyXMLCopyWithStrings(XMLParser& copy) const {
    return partfam::Guarded(false, [&]() -> bool {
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
    });
}
