/*
 * Implements one column of a family table: its attributes, its formula, its cell values and its
 * place in the graph of columns that read one another. Setters write the XML node and the member
 * that mirrors it, then, where values depend on the change, drop cached values of this column and
 * its dependents. A read goes from GetValue to ReadValue, which tries the evaluator's plan, the
 * value store, the document and lastly full evaluation. Formula changes are checked against the
 * graph before they are stored, and the graph then decides which values go stale and which
 * revisions are renewed. A variant column at the end serves one family constant for every row.
 */
#include "table/EncapFamilyColumn.h"

#include <unordered_set>

#include "cache/ValueStore.h"
#include "family/EncapFamily.h"
#include "mapping/EncapFamilyMapping.h"
#include "table/EncapFamilyTable.h"
#include "table/detail/CellRow.h"
#include "text/Text.h"
#include "util/StringUtil.h"
#include "util/detail/Guarded.h"

namespace {

// UpdateColumnType uses the position in this array as the ColumnType number, so the order must
// follow the enum. The null entry holds the place before FileNameColumn and is never compared,
// because the search starts at FileNameColumn.
const char16_t* const kColumnTypeIds[] = {
    nullptr,
    u"8b46a4cc-9585-4fed-90c3-899f57e09a73", // FileNameColumn
    u"818a152a-d3c3-49ca-80ee-df7d91421b8e", // MaterialColumn
    u"2675968c-4ce5-49e0-a4f5-552d29089031", // CategoryColumn3
    u"016b6077-bfbe-49bd-92c9-d8d59c39c941", // CategoryColumn4
    u"4dba7c1c-e26c-444e-836c-b08b433409a8", // CategoryColumn5
};

// IsLegacyMapColumn compares a column's category with each of these without regard to letter case,
// so their order has no meaning.
const char16_t* const kLegacyMapCategories[] = {
    u"8e5e0294-fc51-4c8f-b3d7-003dc5ed94f6", u"e705e1f4-09cb-413e-91f9-551b4188271e",
    u"d99d1e27-aa94-4de2-af4c-c348882a6f4f", u"5193edd4-b2b0-4ab4-9d54-de900eee34e0",
    u"0918ad47-427f-4fed-ae26-24c81c58f590", u"316934ee-8fe1-4c7a-9c36-f2d79e1add1a",
    u"e2cc04c6-09a4-4218-9b13-cc2651121187", u"9345fe05-da15-4943-be2b-92536398cd61",
};

// The names under which the family is asked for a column's texts by language. They match the
// property names in the column's own node, which holds the text used when the family has none.
const char16_t kTitleProperty[] = u"Title";
const char16_t kColumnwideValueProperty[] = u"ColumnwideValue";

} // namespace

// ---- Construction ---------------------------------------------------------------------------

CEncapFamilyColumn::CEncapFamilyColumn(const XMLNode& node, CEncapFamilyTable* table)
    : m_table(table), m_node(node), m_valueStore(table ? table->GetValueStore() : nullptr) {
    // A failure shows in the guards' count, by which the loading table's family learns of it.
    partfam::Guarded([&] { InitMemoryCache(); });
}

// Makes a column with no node to read from, so InitMemoryCache is not run and the ID stays empty
// until it is set. The constant column below is built this way.
CEncapFamilyColumn::CEncapFamilyColumn(CEncapFamilyTable* table)
    : m_table(table), m_valueStore(table ? table->GetValueStore() : nullptr) {}

CEncapFamilyColumn::CEncapFamilyColumn() = default;

// The table, the node and the value store are shared with the original, while the ravik record is
// cloned because each column owns its own. The graph edges are copied on this side only: the
// neighbours' sets still name the original, not the copy. The remembered answer of IsLocalized is
// left out, so the copy works it out for itself.
CEncapFamilyColumn::CEncapFamilyColumn(const CEncapFamilyColumn& other)
    : m_table(other.m_table), m_node(other.m_node), m_valueStore(other.m_valueStore), m_cacheSlot(other.m_cacheSlot),
      m_rawColumn(other.m_rawColumn), m_dependents(other.m_dependents), m_references(other.m_references),
      m_columnType(other.m_columnType), m_geometry(other.m_geometry), m_duloProperty(other.m_duloProperty),
      m_property(other.m_property),
      m_ravikData(other.m_ravikData ? std::make_unique<CEncapFamilyColRavikData>(*other.m_ravikData) : nullptr),
      m_status(other.m_status), m_dataType(other.m_dataType), m_unitType(other.m_unitType),
      m_columnwideValue(other.m_columnwideValue), m_columnId(other.m_columnId), m_cellKey(other.m_cellKey),
      m_title(other.m_title), m_custom(other.m_custom), m_hidden(other.m_hidden), m_keyWeight(other.m_keyWeight) {}

CEncapFamilyColumn& CEncapFamilyColumn::operator=(const CEncapFamilyColumn& other) {
    if (this != &other) {
        // The temporary exists to clone the owned record. After the swap it holds this column's
        // old record and deletes it when the block ends.
        CEncapFamilyColumn copy(other);
        std::swap(m_ravikData, copy.m_ravikData);
        m_table = other.m_table;
        m_node = other.m_node;
        m_valueStore = other.m_valueStore;
        m_cacheSlot = other.m_cacheSlot;
        m_dependents = other.m_dependents;
        m_references = other.m_references;
        m_columnType = other.m_columnType;
        m_geometry = other.m_geometry;
        m_duloProperty = other.m_duloProperty;
        m_property = other.m_property;
        m_status = other.m_status;
        m_dataType = other.m_dataType;
        m_unitType = other.m_unitType;
        m_columnwideValue = other.m_columnwideValue;
        m_columnId = other.m_columnId;
        // Derives the cell key and the raw-column flag from the new ID and forgets the localized
        // answer, which belonged to the former ID and table.
        ColumnIdChanged();
        m_title = other.m_title;
        m_custom = other.m_custom;
        m_hidden = other.m_hidden;
        m_keyWeight = other.m_keyWeight;
    }
    return *this;
}

CEncapFamilyColumn::~CEncapFamilyColumn() = default;

// Must follow every change of m_columnId, because the cell key, the raw-column flag and the
// remembered localized answer all depend on it. The flag ignores letter case: an ID of "rid" makes
// the column raw, and ReadValue then takes its cells straight from the document.
void CEncapFamilyColumn::ColumnIdChanged() {
    m_localizedKnown = false;
    m_cellKey = XMLChildIndex::Key(m_columnId);
    m_rawColumn = partfam::EqualsNoCase(m_columnId, u"RID") || partfam::EqualsNoCase(m_columnId, u"STATUS");
}

// Fills the members from the node once, so that later reads need no XML access. From then on each
// setter has to change the node and the member together, or the two would disagree.
void CEncapFamilyColumn::InitMemoryCache() {
    m_node.GetProperty("ColumnId", m_columnId);
    ColumnIdChanged();
    m_node.GetProperty("ColumnwideValue", m_columnwideValue);
    m_node.GetProperty("Title", m_title);
    m_custom = false;
    m_node.GetStrBoolProperty("Custom", m_custom);
    m_hidden = false;
    m_node.GetStrBoolProperty("Hidden", m_hidden);
    int weight = 0;
    // A node without a key weight gives 0, whatever the member held before.
    m_keyWeight = m_node.GetProperty("KeyWeight", weight) ? weight : 0;
    m_node.GetProperty("UnitType", m_unitType);
    std::u16string type;
    m_node.GetProperty("ValueType", type);
    m_dataType = DataTypes::DataTypeStr2Num(type);
}

// Null for a column without a table, so callers test the result before they use the family.
CEncapFamily* CEncapFamilyColumn::Family() const {
    return m_table ? m_table->GetFamily() : nullptr;
}

// Stays empty for a column without a table.
std::u16string CEncapFamilyColumn::CurrentLanguage() const {
    std::u16string language;
    if (m_table)
        m_table->GetActualLanguage(language);
    return language;
}

// ---- Attributes and flags -------------------------------------------------------------------

void CEncapFamilyColumn::GetColumnID(std::u16string& id) const {
    partfam::Guarded([&] { id = m_columnId; });
}

void CEncapFamilyColumn::GetUnitType(std::u16string& unit) const {
    partfam::Guarded([&] { unit = m_unitType; });
}

// The cache slot was handed out for the old ID. It is reset here so that the next use interns the
// new ID instead of reading and writing values under the old one.
void CEncapFamilyColumn::SetColumnID(const std::u16string& id) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetProperty("ColumnId", id.c_str());
        m_columnId = id;
        m_cacheSlot = kNoSlot;
        ColumnIdChanged();
    });
}

// Asks the store for this column's slot and remembers it, so the ID's text is looked up once
// rather than at each read. The value store must not be null here; ReadValue and SetCacheValue
// test it first.
uint32_t CEncapFamilyColumn::InternCacheSlot() {
    m_cacheSlot = m_valueStore->InternColumn(m_columnId);
    return m_cacheSlot;
}

void CEncapFamilyColumn::GetTitle(std::u16string& title) const {
    partfam::Guarded([&] { GetTitle(title, CurrentLanguage()); });
}

// The family's title for the language comes first, and a result of 0 means it was found. The
// column's own title is the fallback, and it is the one used for a hidden column or one without a
// family.
void CEncapFamilyColumn::GetTitle(std::u16string& title, const std::u16string& language) const {
    partfam::Guarded([&] {
        const CEncapFamily* family = Family();
        if (family && !m_hidden) {
            std::u16string localized;
            if (family->GetLocalizedColumnPropertyValue(kTitleProperty, m_columnId, language, localized) == 0) {
                title = localized;
                return;
            }
        }
        title = m_title;
    });
}

// Changes the fallback title as well as the family's. The family is given no language here, while
// the overload below passes one on. A hidden column leaves the family's titles alone, just as
// GetTitle does not read them.
void CEncapFamilyColumn::SetTitle(const std::u16string& title) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetProperty("Title", title.c_str());
        m_title = title;
        if (CEncapFamily* family = Family(); family && !m_hidden)
            family->SetLocalizedColumnPropertyValue(kTitleProperty, m_columnId, title);
    });
}

// The fallback title is replaced whatever the language, so it holds the title written last. A
// language for which the family has no title of its own then shows that text.
void CEncapFamilyColumn::SetTitle(const std::u16string& title, const std::u16string& language) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetProperty("Title", title.c_str());
        m_title = title;
        if (CEncapFamily* family = Family(); family && !m_hidden)
            family->SetLocalizedColumnPropertyValue(kTitleProperty, m_columnId, language, title);
    });
}

// The type's text goes into the node even when the type is unchanged, but the cached values are
// dropped only for a real change. The two empty arguments to InvalidateCache stand for all rows
// and no particular language.
void CEncapFamilyColumn::SetDataType(DataTypes::ColumnDataType type) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetProperty("ValueType", DataTypes::DataTypeNum2Str(type).c_str());
        if (type == m_dataType)
            return;
        m_dataType = type;
        // The column's values are read by its type, and its dependents read them.
        InvalidateCache(std::u16string(), std::u16string());
    });
}

// The revision columns are what a bump writes: a change of theirs renews nothing, or every
// bump would ask for the next one (and a revision the host writes would be replaced at once).
bool CEncapFamilyColumn::ChangeRenewsRevisions() const {
    if (partfam::EqualsNoCase(m_columnId, u"MEMBER_REVISION") ||
        partfam::EqualsNoCase(m_columnId, u"SOURCE_MEMBER_REVISION"))
        return false;
    return ChangeInColumnCausesRefresh();
}

void CEncapFamilyColumn::BumpAllRevisionsIfRefreshing() {
    if (m_table && ChangeRenewsRevisions())
        m_table->BumpAllMemberRevisions(nullptr);
}

// An unchanged unit returns before anything is written, so setting the same unit again costs no
// revisions and no cached values.
void CEncapFamilyColumn::SetUnitType(const std::u16string& unit) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        if (unit == m_unitType)
            return;
        m_node.SetProperty("UnitType", unit.c_str());
        m_unitType = unit;
        BumpAllRevisionsIfRefreshing();
        // The column's values are in its unit, and its dependents convert from it.
        InvalidateCache(std::u16string(), std::u16string());
    });
}

void CEncapFamilyColumn::SetIsCustom(bool custom) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetStrBoolProperty("Custom", custom);
        if (custom == m_custom)
            return;
        // The flag must be set before the revisions are considered, because
        // ChangeInColumnCausesRefresh does not walk past a custom column. Turning the flag on
        // therefore renews nothing, while turning it off renews all revisions if a geometry or
        // dulo property column is reached.
        m_custom = custom;
        BumpAllRevisionsIfRefreshing();
        // A custom column's formula is its range, whose default is its value.
        InvalidateCache(std::u16string(), std::u16string());
    });
}

// Within this class the flag decides whose titles are used and plays no part in evaluating cells,
// so the cached values stay.
void CEncapFamilyColumn::SetIsHidden(bool hidden) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetStrBoolProperty("Hidden", hidden);
        m_hidden = hidden;
    });
}

void CEncapFamilyColumn::SetKeyWeight(int weight) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        m_node.SetProperty("KeyWeight", weight);
        m_keyWeight = weight;
    });
}

// Compares the ID exactly, letter case included, and falls back to NormalColumn when no entry
// matches. The text at position 3 of the array, for example, gives CategoryColumn3.
void CEncapFamilyColumn::UpdateColumnType(const std::u16string& categoryParameterId) {
    m_columnType = NormalColumn;
    for (int type = FileNameColumn; type <= CategoryColumn5; ++type)
        if (categoryParameterId == kColumnTypeIds[type])
            m_columnType = static_cast<ColumnType>(type);
    // The property flag is only ever turned on here. A column that becomes a NormalColumn keeps
    // the flag it had, since the flag can also come from SetColRavikData.
    if (m_columnType != NormalColumn)
        SetIsDuloPropertyColumn(true);
}

// The combined flag holds while either source does: clearing geometry on a column that is also a
// dulo property column leaves m_property true. The setter below keeps the same rule from the other
// side.
void CEncapFamilyColumn::SetIsGeometryColumn(bool geometry) {
    m_geometry = geometry;
    m_property = geometry || m_duloProperty;
}

void CEncapFamilyColumn::SetIsDuloPropertyColumn(bool duloProperty) {
    m_duloProperty = duloProperty;
    m_property = duloProperty || m_geometry;
}

// Takes ownership of the record; null releases the old one and clears the property flag. The test
// for the same pointer matters, because resetting the smart pointer to the record it already holds
// would delete that record and keep a dangling pointer.
void CEncapFamilyColumn::SetColRavikData(CEncapFamilyColRavikData* record) {
    SetIsDuloPropertyColumn(record != nullptr);
    if (record != m_ravikData.get())
        m_ravikData.reset(record);
}

// The answer is remembered together with the table's document stamp and looked up again once the
// stamp differs. Without a family nothing is remembered and the table is asked each time; without
// a table the answer is false.
bool CEncapFamilyColumn::IsLocalized() const {
    return partfam::Guarded(false, [&]() -> bool {
        if (!m_table || !Family())
            return m_table && m_table->IsColumnLocalized(m_columnId);
        const uint64_t revision = m_table->DocumentsStamp();
        if (!m_localizedKnown || revision != m_localizedRevision) {
            // The old answer is marked unknown before the lookup and known only after it, so a
            // lookup that throws cannot leave an outdated answer in force.
            m_localizedKnown = false;
            m_localized = m_table->IsColumnLocalized(m_columnId);
            m_localizedRevision = revision;
            m_localizedKnown = true;
        }
        return m_localized;
    });
}

// False when the column has no family or the family knows no category for it.
bool CEncapFamilyColumn::IsLegacyMapColumn() const {
    return partfam::Guarded(false, [&]() -> bool {
        const CEncapFamily* family = Family();
        std::u16string category;
        if (!family || !family->GetColumnCategory(m_columnId, category))
            return false;
        for (const char16_t* legacy : kLegacyMapCategories)
            if (partfam::EqualsNoCase(category, legacy))
                return true;
        return false;
    });
}

// Collects the formula and the texts typed into single cells, not evaluated values. With a formula
// of 10 and cells holding 10, 12 and an empty text, the set becomes 10 and 12.
void CEncapFamilyColumn::GetAllUniqueRawValues(std::set<std::u16string>& values) {
    partfam::Guarded([&] {
        values.clear();
        std::u16string formula;
        GetFormula(formula);
        if (!formula.empty())
            values.insert(formula);
        std::vector<std::u16string> rowIds;
        if (!GetOverrideRowIds(rowIds) || !m_table)
            return;
        std::u16string raw;
        for (const std::u16string& rowId : rowIds)
            if (m_table->GetRawValue(rowId, m_columnId, raw) == 0 && !raw.empty())
                values.insert(raw);
    });
}

// ---- Values ---------------------------------------------------------------------------------

CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::GetValue(const std::u16string& rowId, std::u16string& value) {
    // Without a table there is no language to read in either, so this ends before the other
    // overload is called.
    if (!m_table)
        return CTableEvaluator::EvalNoValue;
    return GetValue(rowId, m_table->ActualLanguage(), value);
}

CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::GetValue(const std::u16string& rowId,
                                                                const std::u16string& language, std::u16string& value) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        if (!m_table || !m_valueStore)
            return CTableEvaluator::EvalNoValue;
        // This has to come before any slot or cached value is used, since values computed from an
        // earlier state of the documents would otherwise be returned.
        m_table->DropValuesIfDocumentsChanged();
        // One of the table's own row IDs, read before: its slot is known without its text.
        uint32_t slot = m_table->KnownStoreSlot(rowId);
        if (slot != CValueStore::kNoSlot) {
            partfam::CellRow row(rowId, slot, false);
            return ReadValue(row, language, value);
        }
        // A spelling the store has a slot for is the table's (or a row the table lacks); only an
        // unknown one is looked up in the table.
        slot = m_valueStore->FindRowSlot(rowId);
        const bool unknown = slot == CValueStore::kNoSlot;
        if (!unknown)
            m_table->RememberStoreSlot(rowId, slot);
        // The reference returned by StoreRowId may point into this string, so it has to live as
        // long as the row ID is used. An address other than that of the argument means the table
        // uses another text for the row, and only then is a second slot search needed.
        std::u16string own;
        const std::u16string& id = unknown ? m_table->StoreRowId(rowId, own) : rowId;
        if (&id != &rowId)
            slot = m_valueStore->FindRowSlot(id);
        partfam::CellRow row(id, slot, unknown);
        return ReadValue(row, language, value);
    });
}

// The steps run from cheapest to dearest, and each returns as soon as it has an answer. Outdated
// values are not looked for here: GetValue has dropped them before it calls this.
CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::ReadValue(partfam::CellRow& row, const std::u16string& language,
                                                                 std::u16string& value) {
    if (!m_table || !m_valueStore)
        return CTableEvaluator::EvalNoValue;
    CTableEvaluator* evaluator = m_table->GetEvaluator();
    // Filled in by the evaluator when its plan answers the cell. The plan's result is passed on as
    // it stands, so it may also be a failure.
    EvaluateResult planned = CTableEvaluator::EvalSuccess;
    if (evaluator && evaluator->ReadUnitlessPlan(row, *this, language, value, planned))
        return planned;
    if (m_valueStore->GetCachedValue(row.StoreSlot(), CacheSlot(), language, value) == 0)
        return CTableEvaluator::EvalSuccess;
    // The row ID and the status are what the document says; they are never evaluated.
    if (m_rawColumn) {
        // Cleared first so that a row the table lacks reads as empty text and not as whatever the
        // caller's string held. That empty answer counts as a success and is cached like any
        // other.
        value.clear();
        if (const CEncapFamilyRow* tableRow = row.TableRow(*m_table))
            tableRow->GetRawValue(m_columnId, value);
        SetCacheValue(row, language, value);
        return CTableEvaluator::EvalSuccess;
    }
    // Straight to the evaluator with this column and row: the table's Evaluate takes copies of
    // its arguments and finds both again. A value obtained without units comes back but is not
    // kept, so the next read tries again.
    return evaluator ? evaluator->EvaluateCell(row, *this, language, &value) : CTableEvaluator::EvalFailed;
}

void CEncapFamilyColumn::SetValue(const std::u16string& rowId, const std::u16string& value, bool refresh) {
    partfam::Guarded([&] { SetValue(rowId, CurrentLanguage(), value, refresh); });
}

// Drops the cached values, stores the text and then renews the row's revision. With the refresh
// flag the dependents' values for this row go as well; without it only this column's own cell is
// dropped.
void CEncapFamilyColumn::SetValue(const std::u16string& rowId, const std::u16string& language,
                                  const std::u16string& value, bool refresh) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        if (!m_table)
            return;
        std::u16string own;
        // The value store is addressed by the row ID as the table writes it, so the caller's text
        // is translated once for both cache steps. The raw write and the revision below take the
        // ID as it was given.
        const std::u16string& storeRowId = m_table->StoreRowId(rowId, own);
        if (refresh)
            InvalidateCache(storeRowId, language);
        if (m_valueStore) {
            m_valueStore->DisableCacheFile();
            // The written text is not kept as the cell's value: an expression or a reference
            // reads as what it evaluates to, a number in the family's own decimal form, so the
            // next read evaluates the cell. Its old values go in every language, since the raw
            // cell is the same in all of them; without the refresh flag the dependents keep theirs.
            m_valueStore->RemoveColumnValues(storeRowId, m_columnId);
        }
        // A copy, because the decimal point of a Real column's text is adapted before it is
        // stored. Text for other types is stored exactly as given.
        std::u16string written = value;
        if (m_dataType == DataTypes::Real)
            CStringUtil::ReplaceDecimalPointOfCell(written);
        m_table->SetRawValue(rowId, m_columnId, language, written);
        // Follows the raw write and covers this row only, unlike a change of formula or unit,
        // which concerns every member.
        if (ChangeRenewsRevisions())
            m_table->BumpMemberRevision(rowId);
    });
}

// Testing the store is enough to know there is a table: the constructors take the store from the
// table, and copies keep the two together.
void CEncapFamilyColumn::ClearCachedValue(const std::u16string& rowId, const std::u16string& language) {
    partfam::Guarded([&] {
        std::u16string own;
        if (m_valueStore)
            m_valueStore->RemoveCachedValue(m_table->StoreRowId(rowId, own), m_columnId, language);
    });
}

// Drops the cell's value in every language, where the overload above drops it in one.
void CEncapFamilyColumn::ClearCachedValue(const std::u16string& rowId) {
    partfam::Guarded([&] {
        std::u16string own;
        if (m_valueStore)
            m_valueStore->RemoveColumnValues(m_table->StoreRowId(rowId, own), m_columnId);
    });
}

void CEncapFamilyColumn::SetCacheValue(const std::u16string& rowId, const std::u16string& value) {
    SetCacheValue(rowId, CurrentLanguage(), value);
}

void CEncapFamilyColumn::SetCacheValue(const std::u16string& rowId, const std::u16string& language,
                                       const std::u16string& value) {
    std::u16string own;
    if (m_valueStore)
        m_valueStore->SetCachedValue(m_table->StoreRowId(rowId, own), m_columnId, language, value);
}

void CEncapFamilyColumn::SetCacheValue(partfam::CellRow& row, const std::u16string& language,
                                       const std::u16string& value) {
    // The interned slot is asked for here, not the plain one that reads use, because a value may
    // be the first that the store keeps for this row.
    if (m_valueStore)
        m_valueStore->SetCachedValue(row.InternedSlot(*m_valueStore), CacheSlot(), language, value);
}

// Drops this column's values and those of every column that reads it, directly or through others.
// An empty row ID means all rows; any other must already be in the table's own spelling. If B
// reads A and C reads B, a call on A for row 5 drops A, B and C in row 5 and leaves the other rows
// alone.
void CEncapFamilyColumn::InvalidateCache(const std::u16string& rowId, const std::u16string& language) {
    if (!m_valueStore)
        return;
    m_valueStore->DisableCacheFile();
    // The columns are gathered before anything is dropped: a walk that fails part way then
    // leaves no dependent with a value that outlived what it was computed from.
    std::vector<const CEncapFamilyColumn*> affected;
    WalkDependents(this, [&](const CEncapFamilyColumn& column) {
        affected.push_back(&column);
        return Walk::Next;
    });
    // A row's cells are one text for every language unless localized, and a dependent reads its
    // references in each language: the row's values go in all of them.
    (void)language;
    for (const CEncapFamilyColumn* column : affected) {
        if (rowId.empty())
            m_valueStore->RemoveColumnFromAllRows(column->m_columnId);
        else
            m_valueStore->RemoveColumnValues(rowId, column->m_columnId);
    }
    // A formula typed into a cell reads its own row outside the graph.
    if (m_table && m_table->HasFormulaCells()) {
        // Such cells have no edges that would name what they read, so single columns cannot be
        // picked out. The whole row goes, or the whole store when every row is affected.
        if (rowId.empty())
            m_valueStore->ClearAll();
        else
            m_valueStore->RemoveRow(rowId);
    }
}

// ---- Formulas -------------------------------------------------------------------------------

void CEncapFamilyColumn::GetFormula(std::u16string& formula) const {
    partfam::Guarded([&] { GetFormula(formula, CurrentLanguage()); });
}

void CEncapFamilyColumn::GetFormula(std::u16string& formula, const std::u16string& language) const {
    partfam::Guarded([&] { GetFormula(formula, language, IsLocalized()); });
}

// Takes the localized answer as an argument, so a caller that already knows it is spared the
// lookup. The family's formula for the language wins; if there is none, the column's own applies.
void CEncapFamilyColumn::GetFormula(std::u16string& formula, const std::u16string& language, bool localized) const {
    partfam::Guarded([&] {
        if (const CEncapFamily* family = Family(); family && localized) {
            std::u16string localized;
            if (family->GetLocalizedColumnPropertyValue(kColumnwideValueProperty, m_columnId, language, localized) ==
                0) {
                formula = localized;
                return;
            }
        }
        formula = m_columnwideValue;
    });
}

// Any text counts as a formula, so a column whose value for all members is a plain 10 is an
// expression column too.
bool CEncapFamilyColumn::IsExpressionColumn() const {
    return partfam::Guarded(false, [&]() -> bool {
        std::u16string formula;
        GetFormula(formula);
        return !formula.empty();
    });
}

CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::SetFormula(const std::u16string& formula) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        return SetFormula(formula, CurrentLanguage());
    });
}

// Nothing is stored until the formula has passed its checks, so a refused one leaves the node, the
// cells and the revisions as they were. The comparison with the current formula comes first and
// spares an unchanged one the checks, the renewal and the loss of cached values.
CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::SetFormula(const std::u16string& formula,
                                                                  const std::u16string& language) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        std::u16string current;
        GetFormula(current, language);
        if (formula == current)
            return CTableEvaluator::EvalSuccess;
        // EvalSuccess tests as false here, so any other result leaves the method. This pattern,
        // used throughout the formula checks, relies on success being the zero value of the enum.
        if (const EvaluateResult result = ValidateFormulaBeforeSet(formula, language))
            return result;
        std::u16string stored = formula;
        if (m_dataType == DataTypes::Real)
            CStringUtil::ReplaceDecimalPointOfColumnExpression(stored, true);
        m_node.SetProperty("ColumnwideValue", stored.c_str());
        m_columnwideValue = stored;
        // A first formula takes over every member: cells written before would override it.
        if (current.empty() && m_table) {
            // Only the step from no formula to a formula clears the cells. Replacing one formula
            // by another keeps them, so members that override the column go on doing so.
            for (const std::u16string& rowId : m_table->GetAllRowIDs())
                if (CEncapFamilyRow* row = m_table->GetFamilyRowByID(rowId))
                    row->DeleteCellsColumnValues(m_columnId, false);
        }
        BumpAllRevisionsIfRefreshing();
        if (CEncapFamily* family = Family(); family && IsLocalized())
            family->SetLocalizedColumnPropertyValue(kColumnwideValueProperty, m_columnId, language, formula);
        // Comes after the node, the member and the family's text have been changed, so that the
        // next read evaluates the new formula and not the old one.
        InvalidateCache(std::u16string(), std::u16string());
        return CTableEvaluator::EvalSuccess;
    });
}

// The check wires the formula's references into the graph to look for a cycle. A refused formula
// puts back exactly the edges the column had: rebuilding them from the stored formula would fail
// when it reads a deleted column (which waits for its return without an edge) and leave the graph
// wired to the refused formula.
void CEncapFamilyColumn::RestoreReferences(const std::set<CEncapFamilyColumn*>& references) {
    // Unhooks the column from whatever it is wired to now, then adds the saved edges one by one.
    // AddDependentColumn fills in both ends, which keeps the other columns' dependents in step
    // with this column's references.
    m_table->RemoveColumnDependencies(this);
    for (CEncapFamilyColumn* reference : references)
        reference->AddDependentColumn(this);
}

// On success the graph stays wired to the new formula, because SetFormula goes on to store it. The
// syntax check runs before the graph is touched, so a formula with a syntax error needs nothing
// put back.
CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::ValidateFormulaBeforeSet(const std::u16string& formula,
                                                                                const std::u16string&) {
    if (!m_table)
        return CTableEvaluator::EvalNoValue;
    // The formula of a custom column describes the range its members may choose from, so it is
    // checked under other rules than a normal one.
    const auto type = m_custom ? DataTypes::RangeFormula : DataTypes::NormalFormula;
    if (const EvaluateResult result = m_table->CheckFormulaSyntax(formula, type, m_dataType, m_unitType))
        return result;
    // This must be a copy: rewiring changes m_references, and RestoreReferences needs the set as
    // it was before.
    const std::set<CEncapFamilyColumn*> references = m_references;
    if (const EvaluateResult result = m_table->UpdateColumnsDependency(this, formula))
        return result;
    if (const EvaluateResult cycle = CheckCircularDependency()) {
        RestoreReferences(references);
        return cycle;
    }
    return CTableEvaluator::EvalSuccess;
}

// A trial run: the formula is wired in, tested for a cycle and unhooked again whatever the
// outcome. If A already reads B, a formula for B that reads A gives EvalCircularReference, and B
// keeps the edges it had. The formula is checked as a normal one even when the column is custom.
CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::ValidateNormalFormula(const std::u16string& formula,
                                                                             const std::u16string&) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        if (!m_table)
            return CTableEvaluator::EvalNoValue;
        if (const EvaluateResult result =
                m_table->CheckFormulaSyntax(formula, DataTypes::NormalFormula, m_dataType, m_unitType))
            return result;
        const std::set<CEncapFamilyColumn*> references = m_references;
        if (const EvaluateResult result = m_table->UpdateColumnsDependency(this, formula))
            return result;
        const EvaluateResult cycle = CheckCircularDependency();
        RestoreReferences(references);
        return cycle;
    });
}

CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::SetEmptyFormula() {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        // Done before the formula is looked at, so the column stops being custom even if it had no
        // formula. It also lets the later revision check walk past this column, which it would not
        // do while the flag is set.
        SetIsCustom(false);
        std::u16string current;
        GetFormula(current);
        if (current.empty())
            return CTableEvaluator::EvalSuccess;
        m_node.SetProperty("ColumnwideValue", u"");
        m_columnwideValue.clear();
        BumpAllRevisionsIfRefreshing();
        InvalidateCache(std::u16string(), std::u16string());
        return CTableEvaluator::EvalSuccess;
    });
}

// Appends to the list without clearing it and adds one entry per cell, so a row with two cells for
// this column appears twice. False means that there is no table or no such cell, and the list is
// then unchanged.
bool CEncapFamilyColumn::GetOverrideRowIds(std::vector<std::u16string>& rowIds) const {
    if (!m_table)
        return false;
    XMLNodeArray cells;
    // The column ID is handed over as a query variable instead of being pasted into the path, so a
    // quote character in an ID does not alter the query.
    if (!m_table->m_node.SelectChildNodes(u"Rows/Row/Cell[@ColumnId=$id]", cells, {{"id", m_columnId}}) ||
        cells.GetSize() == 0)
        return false;
    std::u16string rowId;
    for (int i = 0; i < cells.GetSize(); ++i) {
        rowId.clear();
        cells[i].GetParentNode().GetProperty("RowId", rowId);
        rowIds.push_back(rowId);
    }
    return true;
}

// Without a formula the cells are simply the members' values and override nothing, so the answer
// is false even if cells exist.
bool CEncapFamilyColumn::GetExpressionColumnOverrides(std::vector<std::u16string>& rowIds) const {
    return partfam::Guarded(false, [&]() -> bool {
        if (!m_table || !IsExpressionColumn())
            return false;
        return GetOverrideRowIds(rowIds);
    });
}

// Answers whether there is at least one override without gathering the row IDs, for callers that
// need only yes or no.
bool CEncapFamilyColumn::HasExpressionColumnOverrides() const {
    return partfam::Guarded(false, [&]() -> bool {
        if (!m_table || !IsExpressionColumn())
            return false;
        // A walk that ends at the first such cell: the query "Rows/Row/Cell[@ColumnId=$id]"
        // gathered every cell of the table before it looked at one, a fifth of a check.
        XMLNode rows, row, cell;
        for (bool more = m_table->m_node.FindChildElement("Rows", rows); more;
             more = rows.GetNextSiblingElement("Rows", rows))
            for (bool found = rows.FindChildElement("Row", row); found; found = row.GetNextSiblingElement("Row", row))
                if (row.FindChildElement("Cell", "ColumnId", m_columnId, cell))
                    return true;
        return false;
    });
}

// False has two meanings that the caller tells apart by the result: EvalSuccess means a duplicate
// was found, anything else means a cell could not be evaluated and the search ended there. Without
// a table the answer is true. Empty values count like others, so two empty cells are duplicates.
bool CEncapFamilyColumn::HasUniqueValues(EvaluateResult& result) {
    return partfam::Guarded(false, [&]() -> bool {
        result = CTableEvaluator::EvalSuccess;
        if (!m_table)
            return true;
        std::unordered_set<std::u16string> seen;
        std::u16string value;
        for (const std::u16string& rowId : m_table->GetAllRowIDs()) {
            value.clear();
            result = GetValue(rowId, value);
            if (result != CTableEvaluator::EvalSuccess)
                return false;
            // File names that differ only in letter case count as the same, so "Bolt" and "bolt"
            // are duplicates here, while in other columns they are two values.
            if (m_columnType == FileNameColumn)
                value = partfam::ToLower(value);
            if (!seen.insert(value).second)
                return false;
        }
        return true;
    });
}

// ---- The dependency graph -------------------------------------------------------------------

// Every walk of the dependents goes through here: an explicit stack and a visited set, because a
// document edited by hand may hold a cycle that avoids the start column and formula chains may
// be long. Each reached column (the start first) is visited once.
template <class Column, class Visit> bool CEncapFamilyColumn::WalkDependents(Column* start, Visit&& visit) {
    // The stack holds columns still to be visited. The callback must not add or remove edges,
    // since the loop below runs over the live set of dependents.
    std::vector<Column*> pending{start};
    // The start counts as visited from the outset, so a cycle that leads back to it does not visit
    // it twice.
    std::unordered_set<const CEncapFamilyColumn*> visited{start};
    while (!pending.empty()) {
        Column* current = pending.back();
        pending.pop_back();
        const Walk step = visit(*current);
        // Stop is the only way to a result of true, so callers can use the return value directly
        // as "found".
        if (step == Walk::Stop)
            return true;
        // Pruning skips the dependents of this column only; a column behind it is still visited if
        // another path leads there.
        if (step == Walk::Prune)
            continue;
        // Columns are marked when they are pushed, not when they are popped, so one that is
        // reached along two paths is pending only once.
        for (CEncapFamilyColumn* dependent : current->m_dependents)
            if (visited.insert(dependent).second)
                pending.push_back(dependent);
    }
    return false;
}

// The edge says that the given column reads this one. Both ends are recorded, and they must change
// together, because walks follow the dependents while restoring a formula relies on the
// references. Adding the same edge again has no effect. The column must not be null.
void CEncapFamilyColumn::AddDependentColumn(CEncapFamilyColumn* column) {
    m_dependents.insert(column);
    column->m_references.insert(this);
}

void CEncapFamilyColumn::RemoveDependentColumn(CEncapFamilyColumn* column) {
    m_dependents.erase(column);
    column->m_references.erase(this);
}

bool CEncapFamilyColumn::IsReferencedDirectlyBy(CEncapFamilyColumn* column) const {
    return column && m_dependents.count(column) > 0;
}

bool CEncapFamilyColumn::IsReferencedBy(CEncapFamilyColumn* column) const {
    return partfam::Guarded(false, [&]() -> bool { return IsReferencedBy2(column, 0); });
}

// Follows the chain of readers: if B reads A and C reads B, A is referenced by C. The walk stops
// at the column just before the one sought, by looking into its dependents. A column therefore
// counts as referenced by itself only when it lies on a cycle.
bool CEncapFamilyColumn::IsReferencedBy2(CEncapFamilyColumn* column, int) const {
    if (!column)
        return false;
    return WalkDependents(this, [&](const CEncapFamilyColumn& current) {
        return current.m_dependents.count(column) ? Walk::Stop : Walk::Next;
    });
}

// The result includes this column itself and is added to what the set already holds. The excluded
// column is left out along with everything reached only through it; naming this column as the
// excluded one has no effect.
std::set<CEncapFamilyColumn*>& CEncapFamilyColumn::GetAllDependentColumns(std::set<CEncapFamilyColumn*>& columns,
                                                                          CEncapFamilyColumn* exclude) {
    partfam::Guarded([&] {
        WalkDependents(this, [&](CEncapFamilyColumn& current) {
            if (&current != this && &current == exclude)
                return Walk::Prune;
            columns.insert(&current);
            return Walk::Next;
        });
    });
    return columns;
}

// Looks among the columns reached from this one for any that the start column reads, which would
// close a loop. If B reads A and a new formula makes A read B, the walk from A reaches B, finds A
// among its dependents and reports the cycle. A formula that reads its own column is found at the
// first step. A loop that does not pass through the start is not reported.
CEncapFamilyColumn::EvaluateResult CEncapFamilyColumn::CheckCircularDependency(CEncapFamilyColumn* start) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        if (!start)
            start = this;
        const bool cycle = WalkDependents(this, [&](const CEncapFamilyColumn& current) {
            return current.m_dependents.count(start) ? Walk::Stop : Walk::Next;
        });
        return cycle ? CTableEvaluator::EvalCircularReference : CTableEvaluator::EvalSuccess;
    });
}

// True when this column or one that depends on it is a geometry or dulo property column.
bool CEncapFamilyColumn::ChangeInColumnCausesRefresh() const {
    return partfam::Guarded(false, [&]() -> bool {
        // A custom column stops the walk: its members choose their values within its range.
        return WalkDependents(this, [](const CEncapFamilyColumn& current) {
            // Tested before the property flags, so a custom column ends its branch even if it is a
            // geometry column itself, and even if it is the column that changed.
            if (current.m_custom)
                return Walk::Prune;
            return current.m_geometry || current.m_duloProperty ? Walk::Stop : Walk::Next;
        });
    });
}

// ---- CEncapConstFamilyColumn ------------------------------------------------------------------

CEncapConstFamilyColumn::CEncapConstFamilyColumn(const std::u16string& categoryParameterId,
                                                 const std::u16string& constantValue, CEncapFamilyTable* table)
    : CEncapFamilyColumn(table), m_categoryParameterId(categoryParameterId), m_constantValue(constantValue) {}

CEncapConstFamilyColumn::CEncapConstFamilyColumn() = default;

CEncapConstFamilyColumn::~CEncapConstFamilyColumn() = default;

// The constant is the same in every language, so the language is dropped and the shorter overload
// answers.
CEncapFamilyColumn::EvaluateResult CEncapConstFamilyColumn::GetValue(const std::u16string& rowId, const std::u16string&,
                                                                     std::u16string& value) {
    return GetValue(rowId, value);
}

CEncapFamilyColumn::EvaluateResult CEncapConstFamilyColumn::GetValue(const std::u16string&, std::u16string& value) {
    return partfam::Guarded(CTableEvaluator::EvalFailed, [&]() -> CEncapFamilyColumn::EvaluateResult {
        // The family's constant as it is now: a write through this column changes the family's,
        // and a read must not answer the one this object was made with.
        const CEncapFamily* family = m_table ? m_table->GetFamily() : nullptr;
        std::u16string current;
        // The value given at construction is used only when there is no family or the family has
        // no constant for this category parameter. The read succeeds in both cases.
        value = family && family->GetCatParamConstValue(m_categoryParameterId, current) ? current : m_constantValue;
        return CTableEvaluator::EvalSuccess;
    });
}

// As with reading, the language plays no part.
void CEncapConstFamilyColumn::SetValue(const std::u16string& rowId, const std::u16string&, const std::u16string& value,
                                       bool refresh) {
    SetValue(rowId, value, refresh);
}

// The row is ignored because all rows share one constant, so a write through any row changes it
// for the whole family. The refresh flag has no effect, and the value held by this object stays as
// it was, since GetValue asks the family first.
void CEncapConstFamilyColumn::SetValue(const std::u16string&, const std::u16string& value, bool) {
    partfam::Guarded([&] {
        CEncapFamilyTable::OwnWrite ownWrite(m_table);
        if (CEncapFamily* family = m_table ? m_table->GetFamily() : nullptr)
            family->SetCatParamConstValue(m_categoryParameterId, value);
    });
}
