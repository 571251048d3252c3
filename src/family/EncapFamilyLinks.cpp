// The link of a family to the family it was copied from: three root attributes, and the
// members' revisions in the source as they were when the link was made.
#include <utility>
#include <vector>

#include "family/EncapFamily.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyTable.h"
#include "util/detail/Guarded.h"

namespace {
const char16_t kMemberRevisionColumn[] = u"MEMBER_REVISION";
const char16_t kSourceMemberRevisionColumn[] = u"SOURCE_MEMBER_REVISION";
} // namespace

void CEncapFamily::SetLink(CEncapFamily* source, bool active) {
    partfam::Guarded([&] {
        // A link always points to a family that is not itself a link.
        if (!source || source->IsLinked() || !m_table)
            return;
        if (!m_table->GetFamilyColumnByID(kSourceMemberRevisionColumn)) {
            CEncapFamilyTable* sourceTable = source->GetEncapFamilyTable();
            CEncapFamilyColumn* sourceRevisions =
                sourceTable ? sourceTable->GetFamilyColumnByID(kMemberRevisionColumn) : nullptr;
            if (!sourceRevisions)
                return;
            // Every revision is read before anything is written: a member the source cannot answer
            // for leaves this family as it was, rather than with a half-filled revision column that
            // a later link would keep.
            std::vector<std::pair<std::u16string, std::u16string>> revisions;
            revisions.reserve(m_table->GetAllRowIDs().size());
            for (const std::u16string& rowId : m_table->GetAllRowIDs()) {
                std::u16string revision;
                if (sourceRevisions->GetValue(rowId, revision) != CTableEvaluator::EvalSuccess)
                    return;
                revisions.emplace_back(rowId, std::move(revision));
            }
            CEncapFamilyColumn* column = m_table->CreateSourceMemberRevisionColumn();
            if (!column)
                return;
            for (const auto& entry : revisions)
                column->SetValue(entry.first, entry.second, false);
        }
        std::u16string library, internalName;
        source->GetLibInterName(library);
        source->GetInternalName(internalName);
        SetRootAttribute("FromSource", library);
        SetRootAttribute("SourceMoniker", internalName);
        SetRootAttribute("SrcActive", active ? u"true" : u"false");
    });
}

void CEncapFamily::ClearLink() {
    partfam::Guarded([&] {
        XMLNode root = Root();
        root.RemoveProperty("SourceMoniker");
        root.RemoveProperty("FromSource");
        root.RemoveProperty("SrcActive");
        if (m_table) {
            const int index = m_table->GetFamilyColumnIndexByID(kSourceMemberRevisionColumn);
            if (index >= 0)
                m_table->DeleteColumn(index);
        }
    });
}
