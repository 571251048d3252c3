/*
 * Loads a family document and its per-language string documents, builds the mapping and then the
 * table on top of them, and reads and writes the family's header data. A load ends either whole
 * or, after a counted failure, as a family without a document. Header values can live in up to
 * three places: an attribute of the root element, a constant tied to a category parameter, and
 * text in the string documents. The setters keep these copies in step, and the getters choose
 * which one wins. Public calls run inside Guarded, so a failure gives the fallback answer instead
 * of an exception.
 */
#include "family/EncapFamily.h"

#include <algorithm>

#include <cstdio>
#include <new>

#include "cache/detail/CacheIdentity.h"
#include "expr/EvaluatorProvider.h"
#include "mapping/EncapFamilyMapping.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "text/Text.h"
#include "text/Utf.h"
#include "util/StringUtil.h"
#include "util/detail/Guarded.h"

namespace {

// Well-known category parameters that mirror header properties.
const char16_t kDisplayNameParam[] = u"05415f3d-3907-474b-a020-eb9d644f4cf3";
const char16_t kDescriptionParam[] = u"13903e3d-64b1-4950-80da-f627842ea37f";
const char16_t kStandardParam[] = u"0c0a119c-1e12-4c84-803f-101930972f5e";
const char16_t kStandardOrgParam[] = u"8f5914e1-4693-403f-8ab5-d37768198c9d";
const char16_t kManufacturerParam[] = u"cd6c7a72-a28a-4e50-99a9-2c7f4e13e5ad";
const char16_t kStandardRevisionParam[] = u"91d5a463-65c2-4fde-b823-3b7fea5e8e17";
const char16_t kFamilyRevisionParam[] = u"914462f6-6e19-4b14-ba84-155b9680b1d0";
const char16_t kFolderNameParam[] = u"3f06958e-8713-4116-9be7-ed6184ecc97b";
const char16_t kInternalNameParam[] = u"cf1d0246-76d9-4b4a-8305-fa0409afb5c1";
const char16_t kFeatureCategory[] = u"9ce1a3c8-5164-4421-8b65-e51b0a387cfc";

// $p is bound to the parameter's id at each lookup, so the id is passed beside the path and not
// pasted into it. This constant is looked up in the family document.
const char16_t kConstantValuePath[] = u"ParameterMap/FamilyParametersMap/ParamsToTemplate/"
                                      u"ParamTemplateValue[CategoryParameterRef/@CategoryParameter = $p]";
// The counterpart in a string document, where the value is the element's text and not an attribute
// as in the family document.
const char16_t kLocalizedConstantPath[] = u"ConstantValues/ConstantValue[@CategoryParameter = $p]";

// The longest leading hexadecimal number of the text; 0 when there is none.
uint32_t ParseHex(const std::u16string& text) {
    // Reading stops at the first character that is not a hexadecimal digit, so "1A" gives 1 * 16 +
    // 10 = 26 and "1Ax" gives the same. A leading blank or an empty text gives 0.
    uint32_t value = 0;
    for (char16_t c : text) {
        int digit;
        if (c >= u'0' && c <= u'9')
            digit = c - u'0';
        else if (c >= u'a' && c <= u'f')
            digit = c - u'a' + 10;
        else if (c >= u'A' && c <= u'F')
            digit = c - u'A' + 10;
        else
            break;
        // Unsigned arithmetic wraps, so of a number with more than eight digits only the last
        // eight count.
        value = value * 16 + static_cast<uint32_t>(digit);
    }
    return value;
}

} // namespace

// ---- Construction ---------------------------------------------------------------------------

CEncapFamily::CEncapFamily(const std::u16string& familyXml, const std::vector<std::u16string>& stringXmls,
                           const std::u16string& cacheFolder, IEvaluatorProvider* provider,
                           bool localizeDecimalSeparator)
    : m_provider(provider), m_localizeDecimalSeparator(localizeDecimalSeparator) {
    // LoadWhole cannot throw, so the provider is always told of the family, even when loading
    // failed. It is told only afterwards, when the table and mapping either stand complete or are
    // gone.
    LoadWhole(familyXml, stringXmls, cacheFolder);
    if (m_provider)
        m_provider->SetEncapFamily(this);
}

CEncapFamily::CEncapFamily(const std::string& familyXml, const std::vector<std::string>& stringXmls,
                           const std::u16string& cacheFolder, IEvaluatorProvider* provider,
                           bool localizeDecimalSeparator)
    : m_provider(provider), m_localizeDecimalSeparator(localizeDecimalSeparator) {
    LoadWhole(familyXml, stringXmls, cacheFolder);
    if (m_provider)
        m_provider->SetEncapFamily(this);
}

template <class Text>
void CEncapFamily::LoadWhole(const Text& familyXml, const std::vector<Text>& stringXmls,
                             const std::u16string& cacheFolder) noexcept {
    // All or nothing: a failure anywhere in loading, also one a guarded call below absorbed
    // (a getter that answers "absent" when it could not read), leaves a family without document.
    const unsigned long failures = partfam::GuardedFailures();
    try {
        // Set before Load, because the separator goes into the cache identity that Load computes.
        // 0 means that numbers are not localized.
        m_decimalSeparator = m_localizeDecimalSeparator ? CStringUtil::GetDecimalSeparator() : 0;
        Load(familyXml, stringXmls, cacheFolder);
    } catch (...) {
        // Counts the exception like an absorbed failure, so that the one comparison below covers
        // both kinds.
        partfam::NoteGuardedFailure();
    }
    // A family text that merely does not parse is not a counted failure here: Load returns early,
    // m_table is null and nothing is stamped. Values are stamped only after a load without any
    // failure.
    if (partfam::GuardedFailures() != failures)
        Unload();
    else if (m_table)
        m_table->StampValues();
}

// The newest of all revisions: with string documents at 5 and 9 and the family document at 7 the
// answer is 9. A reader that remembers this number can tell that something in the family's
// documents has changed since.
uint64_t CEncapFamily::DocumentsRevision() const noexcept {
    // Asked at every cell a table reads; the string documents' part is remembered while no
    // document anywhere changed and the set of string documents stayed the same.
    const uint64_t newestAnywhere = XMLParser::NewestRevision();
    // The process-wide revision moves with every document, so an equal number proves that no
    // string document changed. Code that changes the set of string documents must set
    // m_stringsRevisionAt to 0, since the process-wide number alone does not show that.
    if (m_stringsRevisionAt != newestAnywhere) {
        uint64_t newest = 0;
        for (const auto& entry : m_stringDocuments)
            newest = std::max(newest, entry.second.GetRevision());
        m_stringsRevision = newest;
        m_stringsRevisionAt = newestAnywhere;
    }
    // Only the string documents' part is remembered; the family document is asked on each call.
    return std::max(m_document.GetRevision(), m_stringsRevision);
}

CEncapFamily::CEncapFamily(IEvaluatorProvider* provider, bool localizeDecimalSeparator)
    : m_provider(provider), m_localizeDecimalSeparator(localizeDecimalSeparator) {
    ClearData();
    // Guarded here because this constructor does not go through LoadWhole: if the separator cannot
    // be read, it stays 0, as if numbers were not localized.
    m_decimalSeparator = partfam::Guarded(
        char16_t(0), [&] { return localizeDecimalSeparator ? CStringUtil::GetDecimalSeparator() : char16_t(0); });
    if (m_provider)
        m_provider->SetEncapFamily(this);
}

// Clears the model explicitly while the provider is still alive. The provider goes last of the
// members, because it is declared first.
CEncapFamily::~CEncapFamily() {
    ClearData();
}

// Goes further than ClearData, which leaves the document and the cache identity alone. Both must
// go here, or a failed load would leave a readable document with no table behind it.
void CEncapFamily::Unload() noexcept {
    ClearData();
    m_document = XMLParser();
    m_cacheIdentity.clear();
}

template <class Text>
void CEncapFamily::Load(const Text& familyXml, const std::vector<Text>& stringXmls, const std::u16string& cacheFolder) {
    // Everything built from the old document goes before the document itself is replaced, as the
    // table and the index of category parameters refer to it.
    ClearData();
    // A parser without a document, or one that takes no declaration, is out of memory; only a
    // text that does not parse is skipped.
    m_document = XMLParser();
    if (!m_document.CreateXmlDocument(u"UTF-16"))
        throw std::bad_alloc();
    // Ends the load quietly. ClearData has already left the table and mapping null, and the
    // methods that forward to them test for that.
    if (!m_document.SetXml(familyXml))
        return;
    for (const Text& text : stringXmls) {
        XMLParser strings;
        if (!strings.CreateXmlDocument(u"UTF-16"))
            throw std::bad_alloc();
        if (!strings.SetXml(text))
            continue;
        // Declared inside the loop, so that one text's language cannot carry over to the next.
        std::u16string language;
        strings.GetRootNode().GetProperty(u"xml:lang", language);
        m_stringDocuments.SetAt(language, strings);
        // The set of string documents has grown, so the remembered newest revision no longer
        // covers it.
        m_stringsRevisionAt = 0;
        // Keeps the order in which the texts were given. The first entry is the actual language,
        // the one the header getters read.
        m_languages.push_back(language);
    }
    const XMLNode root = Root();
    XMLNode templates, parameterMap;
    root.GetChildNode(u"FamilyTemplates", templates);
    root.GetChildNode(u"ParameterMap", parameterMap);
    // Built before the table, because InitializeColumnData, through which the table has its
    // columns filled, does nothing while there is no mapping.
    m_mapping = std::make_unique<CEncapFamilyMapping>(templates, parameterMap, this);

    // IsCatParamLocalized answers false for a parameter that is not in this index, so it is filled
    // before the table is created.
    IndexCategoryParameters();

    XMLNode tableElement;
    root.GetChildNode(u"FamilyTable", tableElement);
    // The cache holds what the evaluator computed: an evaluator that names nothing gets no disk
    // cache, since a cache written by another could not be told from its own.
    const std::u16string evaluator = m_provider ? m_provider->GetCacheIdentity() : std::u16string();
    // Without an evaluator name this is the empty name itself, so the table gets an empty folder
    // and no identity is computed, whatever folder the caller passed.
    const std::u16string& folder = evaluator.empty() ? evaluator : cacheFolder;
    // The identity covers the texts, both decimal separator settings and the evaluator, so a
    // change in one of them leads to a different identity. It is set before the table is created,
    // so that CacheIdentity() already answers while the table is being built.
    if (!folder.empty())
        m_cacheIdentity = partfam::TableCacheIdentity(
            partfam::FamilyCacheIdentity(familyXml, stringXmls, m_localizeDecimalSeparator, m_decimalSeparator),
            evaluator);
    m_table = std::make_unique<CEncapFamilyTable>(tableElement, this, folder);
}

// Takes the model down from the outside in: constant columns, then the table, then the mapping,
// then the indexes and string documents. m_document stays, so a caller that wants it gone must
// replace it.
void CEncapFamily::ClearData() noexcept {
    m_categoryParamColumns.RemoveAll();
    // Columns dropped earlier were kept for hosts that might still hold them. From here on such
    // pointers are dead.
    m_droppedConstColumns.clear();
    m_table.reset();
    m_mapping.reset();
    m_categoryParameters.RemoveAll();
    m_stringDocuments.RemoveAll();
    // With the string documents gone the remembered revision is stale, although no document's
    // revision need have moved.
    m_stringsRevisionAt = 0;
    m_stringIndexes.RemoveAll();
    m_languages.clear();
}

void CEncapFamily::IndexCategoryParameters() {
    m_categoryParameters.RemoveAll();
    XMLNodeArray parameters;
    // The double slash also finds parameters of categories nested at any depth below a top-level
    // one.
    Root().SelectChildNodes(u"Categories/Category//CategoryParameter", parameters);
    std::u16string name;
    for (int i = 0; i < parameters.GetSize(); ++i)
        if (parameters[i].GetProperty("InternalName", name))
            m_categoryParameters.SetAt(name, parameters[i]);
}

// The node is a handle into m_document, not a copy: SetRootAttribute writes through the temporary
// returned here. Without a document the node stays empty.
XMLNode CEncapFamily::Root() const {
    XMLNode root;
    m_document.GetNode(root);
    return root;
}

// ---- String documents -----------------------------------------------------------------------

bool CEncapFamily::GetStringsFamilyXML(int index, XMLParser& document) const {
    return partfam::Guarded(false, [&]() -> bool {
        // Indexes follow m_languages, so 0 is the actual language. The caller's document is left
        // untouched when the answer is false.
        if (index < 0 || static_cast<size_t>(index) >= m_languages.size())
            return false;
        const XMLParser* found = m_stringDocuments.Find(m_languages[index]);
        if (!found)
            return false;
        document = *found;
        return true;
    });
}

void CEncapFamily::GetActualLanguage(std::u16string& language) const {
    partfam::Guarded([&] { language = ActualLanguage(); });
}

const std::u16string& CEncapFamily::ActualLanguage() const noexcept {
    // A static empty text, so that a reference can be returned even without languages. A reference
    // to a real entry lasts only until the languages are cleared.
    static const std::u16string none;
    return m_languages.empty() ? none : m_languages.front();
}

const XMLParser* CEncapFamily::ActualStringDocument() const {
    return m_languages.empty() ? nullptr : m_stringDocuments.Find(m_languages.front());
}

// ---- Header properties ----------------------------------------------------------------------

void CEncapFamily::GetRootAttribute(const char* name, std::u16string& value) const {
    partfam::Guarded([&] {
        // Cleared first, so that a missing attribute gives an empty text and not what the caller
        // had in the variable.
        value.clear();
        Root().GetProperty(name, value);
    });
}

void CEncapFamily::SetRootAttribute(const char* name, const std::u16string& value) {
    partfam::Guarded([&] { Root().SetProperty(name, value.c_str()); });
}

// Writes the root attribute and then the category parameter's constant. If the parameter is
// localized, the second step also writes every string document.
void CEncapFamily::SetMirroredProperty(const char* attribute, const char16_t* parameterId,
                                       const std::u16string& value) {
    partfam::Guarded([&] {
        SetRootAttribute(attribute, value);
        SetCatParamConstValue(parameterId, value);
    });
}

void CEncapFamily::GetInternalName(std::u16string& value) const {
    GetRootAttribute("InternalName", value);
}

void CEncapFamily::SetInternalName(const std::u16string& value) {
    partfam::Guarded([&] {
        SetMirroredProperty("InternalName", kInternalNameParam, value);
        // Runs after the new name is in the document, since which hidden categories are still
        // needed depends on the rename.
        RemoveUnnecessaryHiddenDomains();
    });
}

// Tries the actual language's string document, then the category parameter, then the root
// attribute, and stops at the first text that is not empty. An empty DisplayName element therefore
// does not hide the other two.
void CEncapFamily::GetDisplayName(std::u16string& value) const {
    partfam::Guarded([&] {
        value.clear();
        if (const XMLParser* strings = ActualStringDocument()) {
            XMLNode element;
            XMLNode root;
            strings->GetNode(root);
            if (root.FindChildElement(u"DisplayName", element))
                element.GetNodeText(value);
        }
        if (value.empty())
            GetCatParamConstValue(kDisplayNameParam, value);
        if (value.empty())
            GetRootAttribute("DisplayName", value);
    });
}

void CEncapFamily::GetDescription(std::u16string& value) const {
    partfam::Guarded([&] {
        value.clear();
        if (const XMLParser* strings = ActualStringDocument()) {
            XMLNode element;
            XMLNode root;
            strings->GetNode(root);
            if (root.FindChildElement(u"Description", element)) {
                element.GetNodeText(value);
                // Unlike the display name, a Description element that exists decides the answer
                // even when it is empty.
                return;
            }
        }
        // The same rule for the constant: what counts is that it exists, not that it has text. The
        // root attribute is read only when there is no constant.
        if (!GetCatParamConstValue(kDescriptionParam, value))
            GetRootAttribute("Description", value);
    });
}

// Writes the same text into every language, not only the actual one, so after a change all string
// documents agree.
void CEncapFamily::SetLocalizedHeaderText(const char* element, const char16_t* parameterId,
                                          const std::u16string& value) {
    partfam::Guarded([&] {
        SetMirroredProperty(element, parameterId, value);
        const std::u16string name = partfam::ToUtf16(element);
        for (const std::u16string& language : m_languages) {
            partfam::StringDocumentIndex* index = nullptr;
            const XMLParser* strings = StringDocument(language, &index);
            if (!strings)
                continue;
            // Taken before the write, because the index is keyed on the document's revision.
            // NoteOtherWrite gets the old revision together with the changed document and so can
            // keep the index current. A new kind of write to a string document needs the same pair
            // of steps.
            const uint64_t before = strings->GetRevision();
            XMLNode root, child;
            strings->GetNode(root);
            if (root.FindChildElement(name, child))
                child.SetNodeText(value);
            else
                root.AddNode(name, value.c_str());
            index->NoteOtherWrite(*strings, before); // outside Table
        }
    });
}

void CEncapFamily::SetDisplayName(const std::u16string& value) {
    SetLocalizedHeaderText("DisplayName", kDisplayNameParam, value);
}

void CEncapFamily::SetDescription(const std::u16string& value) {
    SetLocalizedHeaderText("Description", kDescriptionParam, value);
}

void CEncapFamily::GetManufacturer(std::u16string& value) const {
    // Reads the constant only and not the root attribute that the setter also writes. Without a
    // constant, value keeps what the caller passed in; the same holds for the other getters built
    // on this call.
    GetCatParamConstValue(kManufacturerParam, value);
}
void CEncapFamily::SetManufacturer(const std::u16string& value) {
    SetMirroredProperty("Manufacturer", kManufacturerParam, value);
}
void CEncapFamily::GetStandardOrg(std::u16string& value) const {
    GetCatParamConstValue(kStandardOrgParam, value);
}
void CEncapFamily::SetStandardOrg(const std::u16string& value) {
    SetMirroredProperty("StandardsOrg", kStandardOrgParam, value);
}
void CEncapFamily::GetStandard(std::u16string& value) const {
    GetCatParamConstValue(kStandardParam, value);
}
void CEncapFamily::SetStandard(const std::u16string& value) {
    SetMirroredProperty("Standard", kStandardParam, value);
}
void CEncapFamily::GetFolderName(std::u16string& value) const {
    GetCatParamConstValue(kFolderNameParam, value);
}
void CEncapFamily::SetFolderName(const std::u16string& value) {
    SetMirroredProperty("FolderName", kFolderNameParam, value);
}
void CEncapFamily::GetFamilyRevision(std::u16string& value) const {
    GetCatParamConstValue(kFamilyRevisionParam, value);
}
void CEncapFamily::SetFamilyRevision(const std::u16string& value) {
    // The two revisions have no copy in a root attribute, so only the constant is written.
    SetCatParamConstValue(kFamilyRevisionParam, value);
}
void CEncapFamily::GetStandardRevision(std::u16string& value) const {
    GetCatParamConstValue(kStandardRevisionParam, value);
}
void CEncapFamily::SetStandardRevision(const std::u16string& value) {
    SetCatParamConstValue(kStandardRevisionParam, value);
}
void CEncapFamily::GetRevisionID(std::u16string& value) const {
    GetRootAttribute("RevisionId", value);
}
void CEncapFamily::SetRevisionID(const std::u16string& value) {
    SetRootAttribute("RevisionId", value);
}
void CEncapFamily::GetHealthStatus(std::u16string& value) const {
    GetRootAttribute("HealthStatus", value);
}
void CEncapFamily::SetHealthStatus(const std::u16string& value) {
    SetRootAttribute("HealthStatus", value);
}
void CEncapFamily::GetEditStatus(std::u16string& value) const {
    GetRootAttribute("EditStatus", value);
}
void CEncapFamily::GetCopyFrom(std::u16string& value) const {
    GetRootAttribute("FromSource", value);
}
void CEncapFamily::SetCopyFrom(const std::u16string& value) {
    SetRootAttribute("FromSource", value);
}
void CEncapFamily::GetLibInterName(std::u16string& value) const {
    GetRootAttribute("Library", value);
}
void CEncapFamily::SetLibInterName(const std::u16string& value) {
    SetRootAttribute("Library", value);
}
void CEncapFamily::GetSourceMoniker(std::u16string& value) const {
    GetRootAttribute("SourceMoniker", value);
}
void CEncapFamily::GetParenLibName(std::u16string& value) const {
    GetRootAttribute("ParentLibraryName", value);
}
void CEncapFamily::GetParentFamilyName(std::u16string& value) const {
    GetRootAttribute("ParentFamilyName", value);
}

// Flags are only ever added: a stored "4" with flags 0x1 becomes "5", and a missing or unreadable
// status counts as 0. At most eight digits are written, so the buffer is ample.
void CEncapFamily::UpdateEditStatus(uint32_t flags) {
    partfam::Guarded([&] {
        std::u16string text;
        GetRootAttribute("EditStatus", text);
        char hex[16];
        std::snprintf(hex, sizeof hex, "%X", ParseHex(text) | flags);
        SetRootAttribute("EditStatus", partfam::ToUtf16(hex));
    });
}

void CEncapFamily::GetThumbnailPath(std::u16string& value) const {
    partfam::Guarded([&] {
        XMLNode file;
        // Without a Thumbnail/File element, value is left as the caller passed it.
        if (Root().GetChildNode(u"Thumbnail/File", file))
            file.GetProperty("FullFileName", value);
    });
}

void CEncapFamily::SetThumbnailPath(const std::u16string& value) {
    partfam::Guarded([&] {
        XMLNode file = Root().GetOrAddNode(u"Thumbnail").GetOrAddNode(u"File");
        file.SetProperty("FullFileName", value.c_str());
        // Bit 0x1 is added to EditStatus with each new thumbnail path, also when the path is the
        // same as before.
        UpdateEditStatus(0x1);
    });
}

void CEncapFamily::GetCategoryID(std::u16string& value) const {
    partfam::Guarded([&] {
        XMLNode category;
        // Only a top-level category whose Hidden attribute is literally "false" matches; one
        // without the attribute does not. When none matches, value is left untouched.
        if (!Root().GetChildNode(u"Categories/Category[@Hidden=\"false\"]", category))
            return;
        XMLNode inner;
        // Walks down through the nested categories to the innermost one: for A containing B
        // containing C the answer is C's internal name.
        while (category.FindChildElement(u"Category", inner))
            category = inner;
        value.clear();
        category.GetProperty("InternalName", value);
    });
}

// ---- Selectors and flags --------------------------------------------------------------------

bool CEncapFamily::GetFamilyProperty(FamilyPropType type, std::u16string& value) const {
    // True says that the selector is known, not that the family has such a value.
    return partfam::Guarded(false, [&]() -> bool {
        switch (type) {
        case DisplayNameProp:
            GetDisplayName(value);
            return true;
        case DescriptionProp:
            GetDescription(value);
            return true;
        case StandardProp:
            GetStandard(value);
            return true;
        case StandardOrgProp:
            GetStandardOrg(value);
            return true;
        case ManufacturerProp:
            GetManufacturer(value);
            return true;
        case StandardRevisionProp:
            GetStandardRevision(value);
            return true;
        case FamilyRevisionProp:
            GetFamilyRevision(value);
            return true;
        case FolderNameProp:
            GetFolderName(value);
            return true;
        case RevisionIDProp:
            GetRevisionID(value);
            return true;
        case InternalNameProp:
            GetInternalName(value);
            return true;
        case LibInterNameProp:
            GetLibInterName(value);
            return true;
        case ThumbnailPathProp:
            GetThumbnailPath(value);
            return true;
        default:
            return false;
        }
    });
}

// Cases that break are followed by a new revision for every member; cases that return at once are
// not. InternalNameProp and LibInterNameProp can be read through GetFamilyProperty but are refused
// here.
bool CEncapFamily::SetFamilyProperty(FamilyPropType type, const std::u16string& value) {
    return partfam::Guarded(false, [&]() -> bool {
        switch (type) {
        case DisplayNameProp:
            SetDisplayName(value);
            break;
        case DescriptionProp:
            SetDescription(value);
            break;
        case StandardProp:
            SetStandard(value);
            break;
        case StandardOrgProp:
            SetStandardOrg(value);
            break;
        case ManufacturerProp:
            SetManufacturer(value);
            break;
        case StandardRevisionProp:
            SetStandardRevision(value);
            break;
        case FolderNameProp:
            SetFolderName(value);
            break;
        case FamilyRevisionProp:
            // Returns before the bump below. Members still get new revisions when this constant is
            // tied to a template parameter, as SetCatParamConstValue sees to that itself.
            SetFamilyRevision(value);
            return true;
        case RevisionIDProp:
            SetRevisionID(value);
            return true;
        case ThumbnailPathProp:
            SetThumbnailPath(value);
            return true;
        default:
            return false;
        }
        BumpAllMemberRevisions();
        return true;
    });
}

void CEncapFamily::BumpAllMemberRevisions() {
    if (m_table)
        m_table->BumpAllMemberRevisions(nullptr);
}

bool CEncapFamily::IsSickFamilyTable() const {
    return partfam::Guarded(false, [&]() -> bool {
        std::u16string text;
        GetRootAttribute("HealthStatus", text);
        // Only bit 0x2 counts: "2", "3" and "6" are sick, "1" and "4" are not. A missing status is
        // healthy.
        return !text.empty() && (ParseHex(text) & 0x2) != 0;
    });
}

bool CEncapFamily::IsSrcActive() const {
    return partfam::Guarded(false, [&]() -> bool {
        std::u16string text;
        GetRootAttribute("SrcActive", text);
        // A family counts as active unless the attribute says "false" in any letter case, so a
        // missing attribute means active.
        return !partfam::EqualsNoCase(text, u"false");
    });
}

bool CEncapFamily::IsFeature() const {
    return partfam::Guarded(false, [&]() -> bool {
        std::u16string text;
        // An exact comparison, including the case of the letters.
        return Root().GetProperty("DataTypeCategory", text) && text == kFeatureCategory;
    });
}

bool CEncapFamily::IsLinked() const {
    return partfam::Guarded(false, [&]() -> bool {
        std::u16string text;
        // Asks only whether the attribute can be read, not what it says. SetCopyFrom writes the
        // same attribute and so affects this answer.
        return Root().GetProperty("FromSource", text);
    });
}

// ---- Category parameters --------------------------------------------------------------------

bool CEncapFamily::IsCatParamLocalized(const std::u16string& categoryParameter) const {
    return partfam::Guarded(false, [&]() -> bool {
        const XMLNode* parameter = m_categoryParameters.Find(categoryParameter);
        if (!parameter)
            return false;
        std::u16string text;
        parameter->GetProperty("ValueLocalized", text);
        return partfam::ToLower(text) == u"true";
    });
}

bool CEncapFamily::GetCatParamConstValue(const std::u16string& categoryParameter, std::u16string& value) const {
    return partfam::Guarded(false, [&]() -> bool {
        bool found = false;
        XMLNode constant;
        // The family document's constant is read first and serves as the fallback for a localized
        // parameter.
        if (Root().GetChildNode(kConstantValuePath, constant, {{"p", categoryParameter}})) {
            value.clear();
            constant.GetProperty("ConstantValue", value);
            found = true;
        }
        if (IsCatParamLocalized(categoryParameter)) {
            if (const XMLParser* strings = ActualStringDocument()) {
                XMLNode root, localized;
                strings->GetNode(root);
                // The actual language's text replaces the constant just read. If neither exists,
                // the answer is false and value is untouched.
                if (root.GetChildNode(kLocalizedConstantPath, localized, {{"p", categoryParameter}})) {
                    value.clear();
                    localized.GetNodeText(value);
                    found = true;
                }
            }
        }
        return found;
    });
}

void CEncapFamily::SetCatParamConstValue(const std::u16string& categoryParameter, const std::u16string& value) {
    partfam::Guarded([&] {
        XMLNode paramsToTemplate;
        // Without this element the family document gets no constant, but a localized parameter is
        // still written to the string documents below.
        if (Root().GetChildNode(u"ParameterMap/FamilyParametersMap/ParamsToTemplate", paramsToTemplate)) {
            XMLNode constant;
            if (paramsToTemplate.GetChildNode(u"ParamTemplateValue[CategoryParameterRef/@CategoryParameter = $p]",
                                              constant, {{"p", categoryParameter}})) {
                constant.SetProperty("ConstantValue", value.c_str());
                XMLNode tie;
                // Members get new revisions only when the constant feeds a template parameter,
                // since only then does the change reach them.
                if (constant.GetChildNode(u"TemplatesParameter/TemplateParameter", tie))
                    BumpAllMemberRevisions();
            } else {
                // A constant created here has no tie to a template parameter yet, so no member
                // needs a new revision.
                XMLNode added =
                    paramsToTemplate.AddNode(u"ParamTemplateValue", nullptr, u"ConstantValue", value.c_str());
                added.AddNode(u"CategoryParameterRef", nullptr, u"CategoryParameter", categoryParameter.c_str());
            }
        }
        if (!IsCatParamLocalized(categoryParameter))
            return;
        for (const std::u16string& language : m_languages) {
            partfam::StringDocumentIndex* index = nullptr;
            const XMLParser* strings = StringDocument(language, &index);
            if (!strings)
                continue;
            XMLNode root, localized;
            strings->GetNode(root);
            const bool found = root.GetChildNode(kLocalizedConstantPath, localized, {{"p", categoryParameter}});
            const uint64_t before = strings->GetRevision();
            // An empty value removes the localized entry instead of storing an empty one, so that
            // GetCatParamConstValue falls back to the family document. With an empty value and no
            // entry, nothing is written.
            if (found && value.empty())
                localized.RemoveThisNode(true);
            else if (found)
                localized.SetNodeText(value);
            else if (!value.empty())
                root.GetOrAddNode(u"ConstantValues")
                    .AddNode(u"ConstantValue", value.c_str(), u"CategoryParameter", categoryParameter.c_str());
            index->NoteOtherWrite(*strings, before); // outside Table
        }
    });
}

// ---- Forwarded to the mapping and the table ---------------------------------------------------

void CEncapFamily::GetTemplateFileName(std::u16string& fileName) const {
    partfam::Guarded([&] {
        // Null when the family has no document; fileName is then left as it was.
        if (m_mapping)
            m_mapping->GetTemplateFileName(fileName);
    });
}

void CEncapFamily::SetRangeColumnValues(const std::map<std::u16string, std::u16string>& values) {
    partfam::Guarded([&] {
        if (m_table)
            m_table->SetRangeColumnValues(values);
    });
}

bool CEncapFamily::GetColumnCategory(const std::u16string& columnId, std::u16string& category) const {
    return partfam::Guarded(false,
                            [&]() -> bool { return m_mapping && m_mapping->GetColumnCategory(columnId, category); });
}

// Not guarded, unlike the public calls above: an exception goes on to the caller. During a load it
// ends up in LoadWhole, which then drops the whole family instead of keeping a half-filled column.
void CEncapFamily::InitializeColumnData(CEncapFamilyColumn* column) {
    if (m_mapping)
        m_mapping->InitializeColumnData(column);
}
