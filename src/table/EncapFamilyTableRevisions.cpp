// CEncapFamilyTable: member revisions and the source revision column, materials and custom
// parts.
#include <memory>
#include <set>

#include "expr/EvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "table/EncapFamilyTable.h"
#include "util/StringUtil.h"
#include "util/detail/Guarded.h"

namespace {
// Stamps members with revisions, keeps the revisions of a family's source, resolves materials and
// checks whether custom parts get distinct file names. Both bump methods go through
// PrepareRevisionBump, which finds the revision column and, for a family copied from another,
// first has CreateSourceMemberRevisionColumn save the present revisions. The insertions and
// deletions of the table call the bumps in their turn. The material and custom part queries work
// from the column types and formulas and leave the table as it is.
const char16_t kMemberRevisionColumn[] = u"MEMBER_REVISION";
const char16_t kSourceMemberRevisionColumn[] = u"SOURCE_MEMBER_REVISION";
} // namespace

// ---- Member revisions ---------------------------------------------------------------------------

bool CEncapFamilyTable::PrepareRevisionBump(CEncapFamilyColumn*& revisionColumn) {
    // A table without this column has no member revisions, and both bumps then do nothing.
    revisionColumn = GetFamilyColumnByID(kMemberRevisionColumn);
    if (!revisionColumn)
        return false;
    // The source's revisions are kept before the first of ours replaces them; a family whose
    // source column cannot be made is not bumped, or that history would be lost.
    std::u16string source;
    if (m_family)
        m_family->GetCopyFrom(source);
    // The copy is made only while the column is missing, so later bumps leave the saved source
    // revisions alone.
    if (!source.empty() && !GetFamilyColumnByID(kSourceMemberRevisionColumn) && !CreateSourceMemberRevisionColumn())
        return false;
    return true;
}

void CEncapFamilyTable::BumpMemberRevision(const std::u16string& rowId) {
    CEncapFamilyColumn* revisionColumn = nullptr;
    if (!PrepareRevisionBump(revisionColumn))
        return;
    // Each call draws a new GUID, so members bumped one by one get different revisions.
    revisionColumn->SetValue(rowId, CStringUtil::NewGuid(), false);
}

void CEncapFamilyTable::BumpAllMemberRevisions(const char16_t* revision) {
    partfam::Guarded([&] {
        CEncapFamilyColumn* revisionColumn = nullptr;
        if (!PrepareRevisionBump(revisionColumn))
            return;
        // The text is drawn once, outside the loop, so all members share one revision after this
        // bump. Null asks for a generated one, while an empty string is written as given.
        const std::u16string text = revision ? std::u16string(revision) : CStringUtil::NewGuid();
        // A copy: the list is the table's and the writes go through code that could reach it.
        const std::vector<std::u16string> rowIds = m_rowIds.List();
        for (const std::u16string& rowId : rowIds)
            revisionColumn->SetValue(rowId, text, false);
    });
}

CEncapFamilyColumn* CEncapFamilyTable::CreateSourceMemberRevisionColumn() {
    return partfam::Guarded(nullptr, [&]() -> CEncapFamilyColumn* {
        CEncapFamilyColumn* revisions = GetFamilyColumnByID(kMemberRevisionColumn);
        if (!revisions)
            return nullptr;
        // This is itself reached from a bump; InsertNewColumn has no bump of its own, so the call
        // doesn't come round again. Passing the list's size appends the column, which leaves the
        // positions of the others unchanged for callers such as DeleteColumnAt.
        CEncapFamilyColumn* column = InsertNewColumn(static_cast<int>(m_columnIds.size()), kSourceMemberRevisionColumn);
        if (!column)
            return nullptr;
        column->SetIsHidden(true);
        column->SetDataType(DataTypes::String);
        // InsertNewColumn has set the ID as the title; it is cleared here.
        column->SetTitle(std::u16string());
        std::u16string formula;
        revisions->GetFormula(formula);
        column->SetFormula(formula);
        // The values are taken over before the caller writes the first new revision.
        const std::vector<std::u16string> rowIds = m_rowIds.List();
        for (const std::u16string& rowId : rowIds) {
            std::u16string value;
            if (revisions->GetValue(rowId, value) != CTableEvaluator::EvalSuccess)
                return nullptr;
            column->SetValue(rowId, value, false);
        }
        return column;
    });
}

// ---- Materials ----------------------------------------------------------------------------------

std::u16string CEncapFamilyTable::GetMaterialName(const std::u16string& text) const {
    return partfam::Guarded(std::u16string(), [&]() -> std::u16string {
        std::u16string name;
        // Without a family or a provider the name stays empty, which callers can't tell from a
        // text that resolves to nothing.
        if (IEvaluatorProvider* provider = m_family ? m_family->GetEvaluatorProvider() : nullptr)
            provider->ResolveMaterialName(text, name);
        return name;
    });
}

std::u16string CEncapFamilyTable::GetMaterialRefKey(const std::u16string& text) const {
    return partfam::Guarded(std::u16string(), [&]() -> std::u16string {
        std::u16string key;
        if (IEvaluatorProvider* provider = m_family ? m_family->GetEvaluatorProvider() : nullptr)
            provider->ResolveMaterialRefKey(text, key);
        return key;
    });
}

bool CEncapFamilyTable::GetMemberMaterialRefId(const std::u16string& rowId, std::u16string& refId) const {
    return partfam::Guarded(false, [&]() -> bool {
        // False means that the table has no material column. With one, the result is true even if
        // both the cell and the default are empty.
        const CEncapFamilyColumn* material = GetFamilyColumnByType(CEncapFamilyColumn::MaterialColumn);
        if (!material)
            return false;
        // A member without a material cell has the column's default.
        if (GetRawValue(rowId, material->ColumnID(), refId) != 0)
            material->GetFormula(refId);
        return true;
    });
}

// ---- Custom parts -------------------------------------------------------------------------------

bool CEncapFamilyTable::HasCustomColumns() const {
    return partfam::Guarded(false, [&]() -> bool {
        for (const std::u16string& id : m_columnIds)
            if (const CEncapFamilyColumn* column = GetFamilyColumnByID(id); column && column->IsCustom())
                return true;
        return false;
    });
}

bool CEncapFamilyTable::FileNameOfCustomPartIsUnique(std::vector<std::u16string>& missingTitles) {
    return partfam::Guarded(false, [&]() -> bool {
        // False can come with an empty list: when there is no file name column, or when the
        // references of its formula can't be worked out.
        missingTitles.clear();
        CEncapFamilyColumn* fileName = GetFamilyColumnByType(CEncapFamilyColumn::FileNameColumn);
        if (!fileName)
            return false;
        std::vector<CEncapFamilyColumn*> custom;
        std::u16string title;
        for (const std::u16string& id : m_columnIds) {
            CEncapFamilyColumn* column = GetFamilyColumnByID(id);
            if (!column || !column->IsCustom())
                continue;
            // The titles are gathered in advance for the two early exits below, which report every
            // custom column: a fixed file name, or one that members override, depends on none of
            // them.
            custom.push_back(column);
            column->GetTitle(title);
            missingTitles.push_back(title);
        }
        if (!fileName->IsExpressionColumn())
            return false;
        // A member with its own file name has it whatever its custom values are.
        if (fileName->HasExpressionColumnOverrides())
            return false;
        // From here only the custom columns that the formula doesn't reach are reported.
        missingTitles.clear();
        std::u16string formula;
        fileName->GetFormula(formula);
        std::set<CEncapFamilyColumn*> referenced;
        // References are followed through other columns: if the file name reads A and A reads the
        // custom column B, B counts as referenced.
        if (m_evaluator->GetReferencedColumnsDeep(formula, referenced) != CTableEvaluator::EvalSuccess)
            return false;
        // With custom columns L and W and a formula that reaches only L, the title of W is listed
        // and the result is false. Without custom columns the list stays empty and the result is
        // true.
        for (CEncapFamilyColumn* column : custom)
            if (!referenced.count(column)) {
                column->GetTitle(title);
                missingTitles.push_back(title);
            }
        return missingTitles.empty();
    });
}
