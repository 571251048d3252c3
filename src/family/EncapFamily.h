// CEncapFamily: one family of parts. It parses the family document and its per-language
// string documents, and builds and owns the family table and the template mapping. On top of
// the document it offers the header properties, status words, flags and category parameters.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "family/FamilyPropType.h"
#include "family/StringDocumentIndex.h"
#include "util/StringMapTo.h"
#include "xml/XMLParser.h"

class CEncapConstFamilyColumn;
class CEncapFamilyColumn;
class CEncapFamilyMapping;
class CEncapFamilyTable;
class IEvaluatorProvider;

class CEncapFamily {
public:
    // Parses the family text and the string texts (one XML document per language). The family
    // takes over the provider (created with new, never null) and destroys it last. With
    // localizeDecimalSeparator, numbers are shown with the user's decimal separator. A family
    // text that does not parse leaves a family without table and mapping; string texts that
    // do not parse are skipped. A family that cannot be built whole (out of memory) is a family
    // without a document, as the second constructor makes one; nothing is thrown.
    CEncapFamily(const std::u16string& familyXml, const std::vector<std::u16string>& stringXmls,
                 const std::u16string& cacheFolder, IEvaluatorProvider* provider, bool localizeDecimalSeparator);
    // The same for texts in UTF-8 (ReadDocumentFile's UTF-8 form gives a file's text so): the XML
    // engine parses them as they are, without the round trip through UTF-16 that the wide texts
    // take, so opening a large family costs less time and memory. Everything else, the disk
    // cache it finds included, is as with the same texts given in UTF-16.
    CEncapFamily(const std::string& familyXml, const std::vector<std::string>& stringXmls,
                 const std::u16string& cacheFolder, IEvaluatorProvider* provider, bool localizeDecimalSeparator);
    // A family without a document.
    CEncapFamily(IEvaluatorProvider* provider, bool localizeDecimalSeparator);
    CEncapFamily(const CEncapFamily&) = delete;
    CEncapFamily& operator=(const CEncapFamily&) = delete;
    virtual ~CEncapFamily();

    XMLParser& GetFamilyXML() { return m_document; }
    CEncapFamilyTable* GetEncapFamilyTable() const { return m_table.get(); }
    CEncapFamilyMapping* GetEncapFamilyMapping() const { return m_mapping.get(); }
    IEvaluatorProvider* GetEvaluatorProvider() const { return m_provider.get(); }
    bool LocalizeDecimalSeparator() const { return m_localizeDecimalSeparator; }
    char16_t GetDecimalSeparator() const { return m_decimalSeparator; }

    // String documents.
    int GetFamStringsCount() const { return static_cast<int>(m_languages.size()); }
    bool GetStringsFamilyXML(int index, XMLParser& document) const;
    void GetActualLanguage(std::u16string& language) const;
    // The same without a copy: the first string document's language, empty when there is none.
    const std::u16string& ActualLanguage() const noexcept;
    const std::vector<std::u16string>& GetLanguages() const { return m_languages; }
    int GetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                        const std::u16string& language, std::u16string& value) const;
    int GetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                        std::u16string& value) const;
    void SetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                         const std::u16string& language, const std::u16string& value);
    void SetLocalizedColumnPropertyValue(const std::u16string& property, const std::u16string& columnId,
                                         const std::u16string& value);
    bool IsFamilyColumnLocalized(const std::u16string& columnId) const;
    // Writes every string document as FamilyStrings.<LANGUAGE>.xml (UTF-16 little-endian, no
    // byte-order mark) into the folder of FamilyStrings/File/@FullFileName. Each file is written
    // beside its target and renamed over it; false when a file could not be written (those
    // written before stay), when there is no such folder, or for a language code that would
    // leave that folder.
    bool SaveFamilyStringsXMLs() const;
    // The family document without its FamilyStrings link and with the root element of every
    // string document appended to its root; the family's own documents are not changed.
    bool GetFamilyXMLCopyWithStrings(XMLParser& copy) const;

    // Header properties.
    void GetInternalName(std::u16string& value) const;
    void SetInternalName(const std::u16string& value);
    void GetDisplayName(std::u16string& value) const;
    void SetDisplayName(const std::u16string& value);
    void GetDescription(std::u16string& value) const;
    void SetDescription(const std::u16string& value);
    void GetManufacturer(std::u16string& value) const;
    void SetManufacturer(const std::u16string& value);
    void GetStandardOrg(std::u16string& value) const;
    void SetStandardOrg(const std::u16string& value);
    void GetStandard(std::u16string& value) const;
    void SetStandard(const std::u16string& value);
    void GetFolderName(std::u16string& value) const;
    void SetFolderName(const std::u16string& value);
    void GetFamilyRevision(std::u16string& value) const;
    void SetFamilyRevision(const std::u16string& value);
    void GetStandardRevision(std::u16string& value) const;
    void SetStandardRevision(const std::u16string& value);
    void GetRevisionID(std::u16string& value) const;
    void SetRevisionID(const std::u16string& value);
    void GetHealthStatus(std::u16string& value) const;
    void SetHealthStatus(const std::u16string& value);
    void GetEditStatus(std::u16string& value) const;
    void UpdateEditStatus(uint32_t flags);
    void GetCopyFrom(std::u16string& value) const;
    void SetCopyFrom(const std::u16string& value);
    void GetLibInterName(std::u16string& value) const;
    void SetLibInterName(const std::u16string& value);
    void GetThumbnailPath(std::u16string& value) const;
    void SetThumbnailPath(const std::u16string& value);
    void GetSourceMoniker(std::u16string& value) const;
    void GetParenLibName(std::u16string& value) const;
    void GetParentFamilyName(std::u16string& value) const;
    void GetCategoryID(std::u16string& value) const;

    // Selectors, flags and category parameters.
    bool GetFamilyProperty(FamilyPropType type, std::u16string& value) const;
    bool SetFamilyProperty(FamilyPropType type, const std::u16string& value);
    bool IsSickFamilyTable() const;
    bool IsSrcActive() const;
    bool IsFeature() const;
    bool IsLinked() const;
    bool IsCatParamLocalized(const std::u16string& categoryParameter) const;
    bool GetCatParamConstValue(const std::u16string& categoryParameter, std::u16string& value) const;
    void SetCatParamConstValue(const std::u16string& categoryParameter, const std::u16string& value);
    void GetTemplateFileName(std::u16string& fileName) const;
    void SetRangeColumnValues(const std::map<std::u16string, std::u16string>& values);
    bool GetColumnCategory(const std::u16string& columnId, std::u16string& category) const;

    // Category parameters, template parameter values and the link to a source family.
    // The column that answers the category parameter: the table column that feeds it, or a
    // constant column the family creates once and keeps (until the family is destroyed); null
    // when neither a column nor a constant answers it.
    CEncapFamilyColumn* GetCategoryParamColumn(const std::u16string& categoryParameter);
    // Every category parameter of the family's categories, in document order, with what answers
    // it: the table column that feeds it, a constant, or nothing. For front ends that list them,
    // so that they need not know where the document keeps them.
    struct CategoryParameterSource {
        enum From { Nothing, Column, Constant };
        std::u16string category;  // the category's internal name
        std::u16string parameter; // the parameter's internal name
        From from = Nothing;
        std::u16string value; // the column's ID or the constant
    };
    std::vector<CategoryParameterSource> GetCategoryParameterSources() const;
    // Gives the tie of the template's parameter to a constant its own value; 0 written, 1 when
    // there is no such tie.
    int SetTemplateParameterValue(const std::u16string& templateName, const std::u16string& parameterId,
                                  const std::u16string& value);
    // Forgets every mapping of the column (called when the table deletes it).
    void RemoveAllColumnMapping(CEncapFamilyColumn* column);
    // Makes this family a linked copy of the source (which must not be a link itself): records
    // the source and, once, each member's revision in the source. Nothing changes when a
    // member's source revision cannot be read.
    void SetLink(CEncapFamily* source, bool active);
    void ClearLink();

private:
    friend class CEncapFamilyTable;

    // Text: std::u16string or UTF-8 std::string. LoadWhole is Load or, on any failure, Unload.
    template <class Text>
    void LoadWhole(const Text& familyXml, const std::vector<Text>& stringXmls,
                   const std::u16string& cacheFolder) noexcept;
    template <class Text>
    void Load(const Text& familyXml, const std::vector<Text>& stringXmls, const std::u16string& cacheFolder);
    // Drops the table, the mapping and the string documents; nothing in it can fail.
    void ClearData() noexcept;
    // Leaves a family without a document, as the constructor without texts makes one.
    void Unload() noexcept;
    XMLNode Root() const;
    const XMLParser* ActualStringDocument() const;
    void GetRootAttribute(const char* name, std::u16string& value) const;
    void SetRootAttribute(const char* name, const std::u16string& value);
    void SetMirroredProperty(const char* attribute, const char16_t* parameterId, const std::u16string& value);
    void SetLocalizedHeaderText(const char* element, const char16_t* parameterId, const std::u16string& value);
    void BumpAllMemberRevisions();
    // Removes the hidden top-level categories a renamed family no longer needs, and what only
    // they needed: their hidden, unreferenced columns and their ties.
    void RemoveUnnecessaryHiddenDomains();
    void ReleaseHiddenDomainParameter(const std::u16string& categoryParameter);
    // Indexes the CategoryParameter elements of every category by InternalName.
    void IndexCategoryParameters();

    // For the table.
    void InitializeColumnData(CEncapFamilyColumn* column);
    int GetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                              const std::u16string& language, std::u16string& value) const;
    void SetLocalizedCellValue(const std::u16string& rowId, const std::u16string& columnId,
                               const std::u16string& language, const std::u16string& value);
    void DeleteLocalizedCellsValues(const std::u16string& rowId, const std::u16string& columnId, bool allLanguages);
    // The column's localized title and column-wide value in every language; its ColumnStrings
    // element and the Rows in it stay.
    void DeleteLocalizedColumnPropertyValues(const std::u16string& columnId);
    // DeleteLocalizedCellsValues of the column for each of the rows, in every language, in one
    // pass over each string document.
    void DeleteLocalizedColumnCells(const std::u16string& columnId, const std::vector<std::u16string>& rowIds);

    // Calls visit(upper-case language, document) for each string document; false as soon as a
    // visit returns false.
    template <typename Visit> bool ForEachStringDocument(Visit&& visit) const;
    // The string document of the language and its index; null when there is none.
    const XMLParser* StringDocument(const std::u16string& language, partfam::StringDocumentIndex** index) const;

    // The newest revision among the family document and its string documents.
    uint64_t DocumentsRevision() const noexcept;
    // What the table's disk cache was evaluated from (empty without a cache folder).
    const std::u16string& CacheIdentity() const { return m_cacheIdentity; }

    // Declared first: owned from the constructors' first statement, so that nothing thrown during
    // construction leaks it, and destroyed last, after everything that calls it.
    std::unique_ptr<IEvaluatorProvider> m_provider;
    XMLParser m_document;
    CStringMapTo<XMLParser> m_stringDocuments;
    // By language, as the documents. Each index is keyed on its document's revision and kept
    // current by the family's own writes (see StringDocumentIndex.h).
    mutable CStringMapTo<partfam::StringDocumentIndex> m_stringIndexes;
    // DocumentsRevision's memo of the string documents' newest revision, and the process's
    // newest revision when it was taken (0: to be taken anew).
    mutable uint64_t m_stringsRevision = 0;
    mutable uint64_t m_stringsRevisionAt = 0;
    CStringMapTo<XMLNode> m_categoryParameters;
    // Column-shaped stand-ins for category parameters with a constant value (table columns are
    // reached through the table, which owns them). One that RemoveAllColumnMapping or the removal
    // of its hidden domain drops is kept alive until the family is cleared: the host may still
    // hold it.
    CStringMapTo<std::unique_ptr<CEncapConstFamilyColumn>> m_categoryParamColumns;
    std::vector<std::unique_ptr<CEncapConstFamilyColumn>> m_droppedConstColumns;
    std::unique_ptr<CEncapFamilyMapping> m_mapping;
    std::unique_ptr<CEncapFamilyTable> m_table; // declared last of the model: destroyed first
    std::vector<std::u16string> m_languages;
    bool m_localizeDecimalSeparator = false;
    char16_t m_decimalSeparator = 0;
    std::u16string m_cacheIdentity;
};
