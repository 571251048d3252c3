// The operations of CEncapFamilyTable that change the table's shape. Each keeps in step the
// document, the ID lists and lookups, the family's localized strings and ties, the dependency
// graph and the value caches. A refusal is decided before anything is written.
#include "table/EncapFamilyTable.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <memory>

#include "cache/ValueStore.h"
#include "family/EncapFamily.h"
#include "text/Text.h"
#include "util/StringUtil.h"
#include "util/detail/Guarded.h"

namespace {

// Inserts, deletes, copies and reorders the rows and columns of a family table. An insertion
// places the XML element first, builds the object around it, then enters it in the owning lookup
// and the ordered ID list; columns do the last part in AdoptColumn. A deletion runs the other way:
// it uses the object while it is still whole and drops the owning lookup entry near the end. The
// two meet in m_awaitingColumns, where DeleteColumnAt leaves the formulas that lost a column and
// AdoptColumn picks them up when a column of that ID appears. The bodies run under
// partfam::Guarded, and those that write hold an OwnWrite.
const char16_t kRowIdColumn[] = u"RID";
const char16_t kStatusColumn[] = u"STATUS";

// The row ID and the status belong to the member itself, not to its values.
bool IsCopiedColumn(const std::u16string& columnId) {
    // Letter case is ignored, so a column named "Rid" or "status" is left out as well. CopyRow
    // depends on this to keep the new row's own ID.
    return !partfam::EqualsNoCase(columnId, kRowIdColumn) && !partfam::EqualsNoCase(columnId, kStatusColumn);
}

// The list position an index names when a new element is placed: a negative index counts as
// 0, and an index at or past the end appends.
size_t PlacementOf(int index, size_t count) {
    // With three elements, -1 gives 0, 1 gives 1 and 7 gives 3, which means append. The sign is
    // tested before the cast because -1 as a size_t is the largest value there is and would append
    // instead.
    return index < 0 ? 0 : std::min(static_cast<size_t>(index), count);
}

} // namespace

void CEncapFamilyTable::DisableDiskCache() {
    // The disk cache is labelled with the document as loaded; values of an edited table saved
    // under that label would be read back for the unedited document.
    if (m_valueStore)
        m_valueStore->DisableCacheFile();
}

// An ID that isn't found gives an empty node, which the callers that need a neighbour test with
// IsNode().
XMLNode CEncapFamilyTable::ElementOfId(const std::u16string& id, bool column) const {
    if (column) {
        CEncapFamilyColumn* found = GetFamilyColumnByID(id);
        return found ? found->GetXMLNode() : XMLNode();
    }
    CEncapFamilyRow* found = GetFamilyRowByID(id);
    return found ? found->GetXMLNode() : XMLNode();
}

// ---- Rows -----------------------------------------------------------------------------------

CEncapFamilyRow* CEncapFamilyTable::InsertNewRow(int index, const std::u16string& rowId) {
    // The body is a method of its own because CopyRow also calls it, from inside its own guard.
    return partfam::Guarded<CEncapFamilyRow*>(nullptr, [&] { return InsertNewRowUnguarded(index, rowId); });
}

// The new element goes before the element of the row now at the position, not before the
// child at that position: the section may hold other children (a Row without RowId, a
// comment), and the list and the document must keep one order.
CEncapFamilyRow* CEncapFamilyTable::InsertNewRowUnguarded(int index, const std::u16string& requestedId) {
    // OwnWrite has to bear nesting: CopyRow already holds one when it gets here, and the revision
    // bump below can reach InsertNewColumn, which takes another.
    OwnWrite ownWrite(this);
    if (!m_node.IsNode())
        return nullptr;
    // An empty ID asks for a generated one; CopyRow inserts its row this way.
    const std::u16string rowId = requestedId.empty() ? CStringUtil::NewGuid() : requestedId;
    // Refused before the section is touched, since two Row elements with one RowId could not both
    // have an entry in m_rowsById.
    if (m_rowsById.Contains(rowId))
        return nullptr;
    XMLNode rows = m_node.GetOrAddNode("Rows");
    if (!rows.IsNode())
        return nullptr;
    const size_t position = PlacementOf(index, m_rowIds.size());
    // An empty table ends up in the append branch whatever the index, as position and size are
    // then both 0.
    XMLNode element = position < m_rowIds.size()
                          ? ElementOfId(m_rowIds[position], false).AddNodeBefore("Row", nullptr, "RowId", rowId.c_str())
                          : rows.AddNode("Row", nullptr, "RowId", rowId.c_str());
    if (!element.IsNode())
        return nullptr;
    auto owned = std::make_unique<CEncapFamilyRow>(element, this);
    // Taken before the move: the pointer stays good because m_rowsById takes over the same object.
    CEncapFamilyRow* row = owned.get();
    row->SetRawValue(kRowIdColumn, rowId);
    // The lookup gets the row before the list gets its ID, so an ID read from the list can be
    // resolved.
    m_rowsById.SetAt(rowId, std::move(owned));
    m_rowIds.Insert(position, rowId);
    row->SetRowState(CEncapFamilyRow::RowNew);
    if (m_valueStore)
        m_valueStore->RemoveRowInEveryCase(rowId); // values a former row of this ID left behind
    DisableDiskCache();
    // Comes last because it works through the ID: the row must be in the lookup to be written to,
    // and in m_rowIds in case the bump creates the source revision column, which is filled row by
    // row from that list. The store is cleared beforehand so that the clearing can't take the new
    // revision with it.
    BumpMemberRevision(rowId);
    return row;
}

bool CEncapFamilyTable::DeleteRow(int index) {
    return partfam::Guarded(false, [&] {
        OwnWrite ownWrite(this);
        // The casts of index below rely on this lookup having refused a negative index or one past
        // the end.
        CEncapFamilyRow* row = GetFamilyRowByIndex(index);
        if (!row)
            return false;
        // A copy, because the list entry is erased below while the ID is still needed for the
        // lookup and the store.
        const std::u16string rowId = m_rowIds[static_cast<size_t>(index)];
        DeleteLocalizedCellsValues(rowId, std::u16string(), true);
        XMLNode element = row->GetXMLNode();
        element.RemoveThisNode(true);
        m_rowIds.Erase(static_cast<size_t>(index));
        if (m_valueStore) {
            // The slot table holds plain pointers to rows, so its entry must be cleared before
            // RemoveKey destroys the row. The slot is also looked up before the store forgets the
            // row, when it can still be found by ID. A slot beyond the table's size has no entry
            // to clear.
            const uint32_t slot = m_valueStore->FindRowSlot(rowId);
            if (slot < m_rowsByStoreSlot.size())
                m_rowsByStoreSlot[slot] = nullptr;
        }
        m_rowsById.RemoveKey(rowId); // the row goes with its entry
        if (m_valueStore)
            m_valueStore->RemoveRowInEveryCase(rowId);
        DisableDiskCache();
        return true;
    });
}

CEncapFamilyRow* CEncapFamilyTable::CopyRow(const std::u16string& rowId) {
    return partfam::Guarded<CEncapFamilyRow*>(nullptr, [&]() -> CEncapFamilyRow* {
        OwnWrite ownWrite(this);
        CEncapFamilyRow* source = GetFamilyRowByID(rowId);
        if (!source)
            return nullptr;
        std::u16string sourceId, copyId, value;
        // The row may have been asked for in another letter case; from here on its own spelling is
        // used.
        source->GetRowID(sourceId);
        CEncapFamilyRow* copy = InsertNewRowUnguarded(static_cast<int>(m_rowIds.size()), std::u16string());
        if (!copy)
            return nullptr;
        copy->GetRowID(copyId);
        // Read after the insertion, which can add a column of its own through the revision bump.
        // It is a copy so that the loop doesn't walk the table's list while SetValue runs.
        const std::vector<std::u16string> columnIds = m_columnIds.List();
        for (const std::u16string& columnId : columnIds) {
            // A cell the source doesn't have is not created in the copy either, so the copy goes
            // on using the column's default there.
            if (!IsCopiedColumn(columnId) || !source->HasRawValue(columnId))
                continue;
            CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
            // Cleared on each pass because the result of GetValue isn't checked: a read that sets
            // nothing must not hand on the previous column's text.
            value.clear();
            GetValue(sourceId, columnId, value);
            SetValue(copyId, columnId, value, column && column->IsReferencedByOther());
        }
        return copy;
    });
}

bool CEncapFamilyTable::PasteRow(int targetIndex, int sourceIndex) {
    return partfam::Guarded(false, [&] {
        OwnWrite ownWrite(this);
        // Both rows are checked before the first write, so a wrong index leaves the target
        // untouched.
        if (!GetFamilyRowByIndex(sourceIndex) || !GetFamilyRowByIndex(targetIndex))
            return false;
        const std::u16string sourceId = m_rowIds[static_cast<size_t>(sourceIndex)];
        const std::u16string targetId = m_rowIds[static_cast<size_t>(targetIndex)];
        const std::vector<std::u16string> columnIds = m_columnIds.List();
        std::u16string value;
        // Unlike CopyRow, this doesn't skip columns for which the source has no cell of its own.
        // The target already has values, and they are replaced by what the source evaluates to,
        // defaults included.
        for (const std::u16string& columnId : columnIds) {
            if (!IsCopiedColumn(columnId))
                continue;
            value.clear();
            GetValue(sourceId, columnId, value);
            SetValue(targetId, columnId, value, true);
        }
        return true;
    });
}

void CEncapFamilyTable::ChangeRowIndex(const std::u16string& rowId, int& newIndex) {
    partfam::Guarded([&] {
        OwnWrite ownWrite(this);
        // IndexOf may match an ID in another letter case; the exact comparison after it means that
        // such an ID moves nothing and newIndex stays as given.
        const int position = m_rowIds.IndexOf(rowId);
        if (position >= 0 && m_rowIds[static_cast<size_t>(position)] == rowId)
            MoveElement(m_rowIds, ElementOfId(rowId, false), "Rows", static_cast<size_t>(position), newIndex);
    });
}

// ---- Columns --------------------------------------------------------------------------------

CEncapFamilyColumn* CEncapFamilyTable::AdoptColumn(std::unique_ptr<CEncapFamilyColumn> owned, const std::u16string& id,
                                                   size_t position) {
    // The caller has already put the element into the document; ownership of the object passes to
    // m_columnsById here.
    CEncapFamilyColumn* column = owned.get();
    m_columnsById.SetAt(id, std::move(owned));
    m_columnIds.Insert(position, id);
    // As a load would find it: the first column of that ID is the status column.
    if (m_statusColumnId.empty() && partfam::EqualsNoCase(id, kStatusColumn)) {
        // The flag and m_statusColumnId are set together because DeleteColumnAt goes by the flag
        // when it clears the ID again.
        column->SetIsStatusColumn(true);
        m_statusColumnId = id;
    }
    // Runs once the column is in the lookup, where the formulas that name it can find it.
    ResolveAwaitingFormulas(id);
    DisableDiskCache();
    return column;
}

void CEncapFamilyTable::ResolveAwaitingFormulas(const std::u16string& columnId) {
    // Say C has a formula that reads A. Deleting A files C under "A"; when a column A is inserted
    // again, C is found here, taken out of the waiting list and given its edges anew.
    const std::set<CEncapFamilyColumn*>* awaiting = m_awaitingColumns.Find(columnId);
    if (!awaiting)
        return;
    // A copy, since removing the key destroys the set that awaiting points to. The key goes before
    // the formulas are worked through, so that nothing filed under it meanwhile is erased
    // afterwards.
    const std::set<CEncapFamilyColumn*> columns = *awaiting;
    m_awaitingColumns.RemoveKey(columnId);
    std::u16string formula;
    for (CEncapFamilyColumn* column : columns) {
        column->GetFormula(formula);
        if (!formula.empty())
            UpdateColumnsDependency(column, formula);
    }
}

CEncapFamilyColumn* CEncapFamilyTable::InsertNewColumn(int index, const std::u16string& columnId) {
    return partfam::Guarded<CEncapFamilyColumn*>(nullptr, [&]() -> CEncapFamilyColumn* {
        OwnWrite ownWrite(this);
        if (!m_node.IsNode() || m_columnsById.Contains(columnId))
            return nullptr;
        XMLNode columns = m_node.GetOrAddNode("Columns");
        if (!columns.IsNode())
            return nullptr;
        const size_t position = PlacementOf(index, m_columnIds.size());
        const char16_t* id = columnId.c_str();
        XMLNode element =
            position < m_columnIds.size()
                ? ElementOfId(m_columnIds[position], true).AddNodeBefore("Column", nullptr, "ColumnId", id, "Title", id)
                : columns.AddNode("Column", nullptr, "ColumnId", id, "Title", id);
        if (!element.IsNode())
            return nullptr;
        CEncapFamilyColumn* column =
            AdoptColumn(std::make_unique<CEncapFamilyColumn>(element, this), columnId, position);
        // Weight 0 keeps the column out of the key; DeleteColumnAt renumbers positive weights
        // only.
        column->SetKeyWeight(0);
        column->SetIsHidden(false);
        return column;
    });
}

bool CEncapFamilyTable::DeleteColumn(int index) {
    return partfam::Guarded(false, [&] {
        OwnWrite ownWrite(this);
        if (!GetFamilyColumnByIndex(index))
            return false;
        DeleteColumnAt(static_cast<size_t>(index));
        return true;
    });
}

void CEncapFamilyTable::DeleteColumnAt(size_t index) {
    // A copy, as the store is still cleared by this ID after the list entry and the column are
    // gone.
    const std::u16string columnId = m_columnIds[index];
    CEncapFamilyColumn* column = GetFamilyColumnByID(columnId);
    // The bump may add the source revision column, but it does so at the end of the list, so index
    // still names the same column afterwards.
    if (column->ChangeInColumnCausesRefresh())
        BumpAllMemberRevisions(nullptr);
    // Has to happen while the edges to the dependent columns exist; they are cut further down.
    column->InvalidateCache(std::u16string(), std::u16string());

    // The formulas that reference the column wait for a column of its ID to come back; the
    // column itself waits for nothing any more.
    std::vector<std::u16string> emptied;
    // The emptied keys are collected first and removed in a second loop, because removing them
    // here would disturb the map being walked. The sets hold plain pointers, so one left behind
    // would outlive the column.
    for (auto& entry : m_awaitingColumns)
        if (entry.second.erase(column) && entry.second.empty())
            emptied.push_back(entry.first);
    for (const std::u16string& id : emptied)
        m_awaitingColumns.RemoveKey(id);
    // A copy: the loop that cuts the edges changes the column's own set.
    const std::set<CEncapFamilyColumn*> dependents = column->GetDependantColumns();
    for (CEncapFamilyColumn* dependent : dependents) {
        // A column whose formula names itself is not filed as waiting, since it is about to be
        // destroyed.
        if (dependent == column)
            continue;
        // SetAt is used only for a missing key, as it would otherwise replace the columns already
        // waiting for this ID.
        if (!m_awaitingColumns.Contains(columnId))
            m_awaitingColumns.SetAt(columnId, {});
        m_awaitingColumns.Find(columnId)->insert(dependent);
    }
    RemoveColumnDependencies(column);
    for (CEncapFamilyColumn* dependent : dependents)
        column->RemoveDependentColumn(dependent);

    // Key weights stay without gaps.
    if (const int weight = column->GetKeyWeight(); weight > 0) {
        // With key weights 1, 2 and 3, deleting the column of weight 2 turns 3 into 2 and leaves 1
        // alone.
        for (const std::u16string& id : m_columnIds) {
            CEncapFamilyColumn* other = GetFamilyColumnByID(id);
            if (other != column && other->GetKeyWeight() > weight)
                other->SetKeyWeight(other->GetKeyWeight() - 1);
        }
    }

    XMLNode element = column->GetXMLNode();
    element.RemoveThisNode(true);
    for (auto& entry : m_rowsById) {
        XMLNode cell;
        if (entry.second->GetCellNode(columnId, cell))
            cell.RemoveThisNode(true);
    }
    // The family is told while the column object still exists, because the mapping is removed by
    // its pointer.
    if (m_family) {
        m_family->DeleteLocalizedColumnCells(columnId, m_rowIds.List());
        m_family->RemoveAllColumnMapping(column);
        m_family->DeleteLocalizedColumnPropertyValues(columnId);
    }

    // Without its status column no member is suppressed, as a load of the document would find.
    if (column->IsStatusColumn()) {
        m_statusColumnId.clear();
        for (auto& entry : m_rowsById)
            entry.second->SetIsSuppressed(false);
    }
    m_columnIds.Erase(index);
    m_columnsById.RemoveKey(columnId); // the column goes with its entry
    if (m_valueStore)
        m_valueStore->RemoveColumnFromAllRows(columnId);
    DisableDiskCache();
}

CEncapFamilyColumn* CEncapFamilyTable::DuplicateColumn(int index, const std::u16string& sourceColumnId,
                                                       const std::u16string& newColumnId) {
    return partfam::Guarded<CEncapFamilyColumn*>(nullptr, [&]() -> CEncapFamilyColumn* {
        OwnWrite ownWrite(this);
        CEncapFamilyColumn* source = GetFamilyColumnByID(sourceColumnId);
        if (!IsValidNewColumnName(newColumnId) || !source || !m_node.IsNode())
            return nullptr;
        XMLNode element = source->GetXMLNode().CloneNode(false);
        XMLNode columns = m_node.GetOrAddNode("Columns");
        if (!element.IsNode() || !columns.IsNode())
            return nullptr;
        const size_t position = PlacementOf(index, m_columnIds.size());
        // A position at the end has no neighbour; the empty reference then stands for the end of
        // the Columns section.
        XMLNode reference = position < m_columnIds.size() ? ElementOfId(m_columnIds[position], true) : XMLNode();
        XMLNode parent = reference.IsNode() ? reference.GetParentNode() : columns;
        if (!parent.InsertBefore(element, reference).IsNode())
            return nullptr;
        auto owned = std::make_unique<CEncapFamilyColumn>(element, this);
        // The cloned element still carries the source's ID, so the new one is set before
        // AdoptColumn registers the column.
        owned->SetColumnID(newColumnId);
        CEncapFamilyColumn* column = AdoptColumn(std::move(owned), newColumnId, position);
        // The duplicate must not join the key beside its source.
        column->SetKeyWeight(0);
        column->SetIsHidden(false);
        // The copied formula takes part in the graph like any other: without its edges a change
        // of a referenced column would leave the duplicate's cached values stale.
        std::u16string formula;
        column->GetFormula(formula);
        if (!formula.empty())
            UpdateColumnsDependency(column, formula);
        const std::u16string sourceId = source->ColumnID();
        // Stored text is copied, not the evaluated value as in CopyRow. A row without a cell in
        // the source column gets none in the duplicate, so it keeps following the copied default.
        const std::vector<std::u16string> rowIds = m_rowIds.List();
        std::u16string raw;
        for (const std::u16string& rowId : rowIds)
            if (GetRawValue(rowId, sourceId, raw) == 0)
                SetValue(rowId, newColumnId, raw, false);
        // Formulas that waited for this ID read it now.
        if (column->IsReferencedByOther())
            column->InvalidateCache(std::u16string(), std::u16string());
        return column;
    });
}

void CEncapFamilyTable::ChangeColumnIndex(const std::u16string& columnId, int& newIndex) {
    partfam::Guarded([&] {
        OwnWrite ownWrite(this);
        const int position = m_columnIds.IndexOf(columnId);
        if (position >= 0 && m_columnIds[static_cast<size_t>(position)] == columnId)
            MoveElement(m_columnIds, ElementOfId(columnId, true), "Columns", static_cast<size_t>(position), newIndex);
    });
}

// Only the order changes: caches, revisions and lookups stay.
bool CEncapFamilyTable::MoveElement(partfam::OrderedIdList& ids, XMLNode element, const char* section, size_t position,
                                    int& newIndex) {
    // Which list was passed decides whether neighbours are looked up as columns or as rows.
    const bool columns = &ids == &m_columnIds;
    const int count = static_cast<int>(ids.size());
    // The caller gets the corrected index back: with four elements, 9 becomes 3 and -2 becomes 0.
    newIndex = std::max(0, std::min(newIndex, count - 1));
    if (static_cast<size_t>(newIndex) == position)
        return true;
    const std::u16string id = ids[position];
    // The deletions pass true here; this element is inserted again below.
    if (!element.RemoveThisNode(false))
        return false;
    ids.Erase(position);
    // newIndex is the position in the finished order, so it is applied after the erasure. Moving A
    // to 2 in A, B, C, D leaves B, C, D; A goes before D, giving B, C, A, D. Moving it to 3 finds
    // no neighbour and appends.
    const size_t target = static_cast<size_t>(newIndex);
    XMLNode reference = target < ids.size() ? ElementOfId(ids[target], columns) : XMLNode();
    XMLNode parent = reference.IsNode() ? reference.GetParentNode() : m_node.GetOrAddNode(section);
    if (parent.IsNode() && parent.InsertBefore(element, reference).IsNode()) {
        ids.Insert(target, id);
        return true;
    }
    // Back where it was, so that no loaded element leaves the table.
    XMLNode back = position < ids.size() ? ElementOfId(ids[position], columns) : XMLNode();
    // With the ID erased, the entry at the old position is the element that used to follow, so
    // inserting before it restores the order. newIndex then reports the old position.
    XMLNode backParent = back.IsNode() ? back.GetParentNode() : m_node.GetOrAddNode(section);
    backParent.InsertBefore(element, back);
    ids.Insert(position, id);
    newIndex = static_cast<int>(position);
    return false;
}

bool CEncapFamilyTable::IsValidNewColumnName(const std::u16string& name) const {
    return partfam::Guarded(false, [&] {
        if (name.empty() || m_columnsById.Contains(name))
            return false;
        const int32_t length = static_cast<int32_t>(name.size());
        for (int32_t i = 0; i < length;) {
            // Noted before U16_NEXT moves i on. The macro reads whole code points, so a letter
            // stored as a surrogate pair counts as one letter. "Size_2" passes, while "2Size" and
            // "_a" fail on their first character.
            const bool first = i == 0;
            UChar32 c;
            U16_NEXT(name.data(), i, length, c);
            if (u_isalpha(c))
                continue;
            if (first || !(u_charType(c) == U_DECIMAL_DIGIT_NUMBER || c == u'_' || c == u'-'))
                return false;
        }
        return true;
    });
}

void CEncapFamilyTable::ValidateAndRepairColumnData(CEncapFamilyColumn* column) {
    partfam::Guarded([&] {
        OwnWrite ownWrite(this);
        // A column of another table is refused, since its ID would be applied to this table's
        // rows.
        if (!column || column->m_table != this)
            return;
        // Cached results are dropped first so that each row is judged by a fresh evaluation.
        column->InvalidateCache(std::u16string(), std::u16string());
        const std::u16string columnId = column->ColumnID();
        const std::vector<std::u16string> rowIds = m_rowIds.List();
        std::u16string value;
        for (const std::u16string& rowId : rowIds) {
            CEncapFamilyRow* row = GetFamilyRowByID(rowId);
            if (!row)
                continue;
            value.clear();
            // Only an invalid value costs a row its cell; after other evaluation failures the
            // stored text stays.
            if (GetValue(rowId, columnId, value) == CTableEvaluator::EvalInvalidValue)
                row->DeleteCellsColumnValues(columnId, true);
        }
    });
}
