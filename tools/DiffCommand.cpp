// partfam diff: what changed between two versions of a family, one line per difference.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

// Compares two loaded families and reports the differences as printed lines or as JSON entries.
// SetupDiff binds the command line to these options; RunDiff loads both sides, hands them to
// FamilyDiff and turns its count into the exit status. FamilyDiff goes through the families one
// area at a time, pairing columns and members by ID, and its findings all end in Report, which
// keeps the count and the list. Both loads must succeed before the comparison starts, because it
// uses the families and their tables without checking them.
struct DiffOptions {
    std::string oldPath, newPath;
    FamilyOptions family;
    std::vector<std::string> oldStrings, newStrings;
    std::vector<std::string> ignoredColumns;
    bool evaluated = false, quiet = false;
    std::string format;
};

using Value = std::optional<std::u16string>; // none: the cell is absent

// Keeps an absent cell apart from an empty one: no value becomes null, which Shown prints as
// (none), while an empty text stays a string and prints as "".
Json JsonValue(const Value& value) {
    return value ? Json(ToUtf8(*value)) : Json(nullptr);
}

// A JSON value on one line, whatever it holds; "(none)" for what is absent.
std::string Shown(const Json& value) {
    // An indent of -1 keeps the dump on one line, and a line break inside a string comes out as
    // \n, so one difference stays one line. The replace handler matters for text that is not valid
    // UTF-8: the default one would throw and end the run.
    return value.is_null() ? "(none)" : value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Maps the ID of each key column to the member's value in it, typed by that column's data type.
// The row must belong to the table passed, and the columns MemberKeys names must exist there, as
// the lookup is not checked. Nothing reads exact afterwards.
Json KeysJson(CEncapFamilyTable& table, const std::u16string& rowId) {
    Json keys = Json::object();
    bool exact = true;
    for (const auto& key : MemberKeys(table, rowId))
        keys[ToUtf8(key.first)] = TypedValue(table.GetFamilyColumnByID(key.first)->GetDataType(), key.second, exact);
    return keys;
}

std::string Joined(const std::vector<std::u16string>& items) {
    std::string text;
    for (const std::u16string& item : items)
        text += (text.empty() ? "" : ", ") + ToUtf8(item);
    return text;
}

// The header properties a user can set, as the tool names them, and the link's.
std::vector<HeaderProperty> ComparedProperties() {
    // Works on a local copy, so the two link properties added below do not end up in the list that
    // HeaderProperties gives to others.
    std::vector<HeaderProperty> properties = HeaderProperties();
    properties.push_back({"Source", "sourceMoniker", SourceMonikerProp});
    properties.push_back({"Source active", "sourceActive", SrcActiveProp});
    return properties;
}

// The positions, in the new order, of the members both have, listed in the old order: the
// members outside a longest rising run of them are the ones that moved.
std::vector<bool> Moved(const std::vector<size_t>& positions) {
    // tails[k] is the smallest position that ends a rising run of k + 1 members found so far, and
    // tailAt[k] is the index of that member. previous links each member to the one before it in
    // its run, so that the run can be walked back at the end.
    std::vector<size_t> tails, tailAt, previous(positions.size(), SIZE_MAX);
    for (size_t i = 0; i < positions.size(); ++i) {
        // tails stays sorted, so a binary search finds the longest run this position can extend.
        // For positions 3, 0, 1, 2 the lengths are 0, 0, 1, 2: the 0 replaces the 3, then 1 and 2
        // extend the run.
        const size_t length = std::lower_bound(tails.begin(), tails.end(), positions[i]) - tails.begin();
        if (length == tails.size()) {
            tails.push_back(positions[i]);
            tailAt.push_back(i);
        } else {
            tails[length] = positions[i];
            tailAt[length] = i;
        }
        // SIZE_MAX marks the start of a run and stops the walk below.
        previous[i] = length ? tailAt[length - 1] : SIZE_MAX;
    }
    std::vector<bool> moved(positions.size(), true);
    // Walks back from the end of the longest run and clears its members. With 3, 0, 1, 2 it clears
    // indexes 3, 2 and 1, so just the first member counts as moved, not the three that slid up to
    // fill its place. With no positions the loop does not start.
    for (size_t i = tailAt.empty() ? SIZE_MAX : tailAt.back(); i != SIZE_MAX; i = previous[i])
        moved[i] = false;
    return moved;
}

// Holds references to both families and the options, so they must outlive it. Call Run once, then
// read the results: a second Run would count and list the same differences again.
class FamilyDiff {
public:
    FamilyDiff(LoadedFamily& oldFamily, LoadedFamily& newFamily, const DiffOptions& options)
        : m_old(oldFamily), m_new(newFamily), m_options(options), m_json(options.format == "json") {}

    // The order of these calls is the order of the output. No pass needs another's result; they
    // share just the count and the list that Report fills.
    void Run() {
        Properties();
        Columns();
        Members();
        Cells();
        Categories();
        Templates();
        Strings();
    }

    size_t Count() const { return m_count; }
    // Filled for JSON output without --quiet; otherwise it stays an empty array, so use Count to
    // learn whether anything differs.
    const Json& Differences() const { return m_differences; }

private:
    // Matches without regard to case, so member_revision on the command line leaves out
    // MEMBER_REVISION.
    bool Ignored(const std::u16string& column) const {
        for (const std::string& ignored : m_options.ignoredColumns)
            if (EqualsNoCase(ToUtf16(ignored), column))
                return true;
        return false;
    }

    // The column, cell and string passes take their columns from here, which is how an ignored
    // column drops out of all three. Key values in KeysJson and the columns that feed a template
    // parameter do not go through this filter.
    std::vector<std::u16string> ColumnIds(CEncapFamilyTable& table) const {
        std::vector<std::u16string> ids;
        for (const std::u16string& id : table.GetAllColumnIDs())
            if (!Ignored(id))
                ids.push_back(id);
        return ids;
    }

    void Properties() {
        for (const HeaderProperty& property : ComparedProperties()) {
            // Declared inside the loop, so that a value read for one property cannot be carried
            // into the comparison of the next.
            std::u16string before, after;
            m_old.family->GetFamilyProperty(property.type, before);
            m_new.family->GetFamilyProperty(property.type, after);
            if (before != after)
                Changed({{"kind", "property"}, {"name", property.key}}, std::string("property ") + property.key,
                        ToUtf8(before), ToUtf8(after));
        }
    }

    void Columns() {
        CEncapFamilyTable& a = *m_old.table;
        CEncapFamilyTable& b = *m_new.table;
        for (const std::u16string& id : ColumnIds(a))
            if (!b.GetFamilyColumnByID(id))
                Report({{"kind", "column-removed"}, {"column", ToUtf8(id)}}, "column removed: " + ToUtf8(id));
        for (const std::u16string& id : ColumnIds(b)) {
            const CEncapFamilyColumn* added = b.GetFamilyColumnByID(id);
            // A column both have is left to the loop below, which compares it field by field.
            if (a.GetFamilyColumnByID(id))
                continue;
            const std::string type = ToUtf8(DataTypes::DataTypeNum2Str(added->GetDataType()));
            const std::string unit = ToUtf8(added->UnitType());
            Report({{"kind", "column-added"}, {"column", ToUtf8(id)}, {"type", type}, {"unit", unit}},
                   "column added: " + ToUtf8(id) + " (" + type + (unit.empty() ? "" : ", " + unit) + ")");
        }
        // These hold just the columns both families have, each list in its own table's order. An
        // added or removed column therefore does not look like a reordering: A, B against A, X, B
        // gives A, B twice.
        std::vector<std::u16string> oldOrder, newOrder;
        for (const std::u16string& id : ColumnIds(a)) {
            const CEncapFamilyColumn* before = a.GetFamilyColumnByID(id);
            const CEncapFamilyColumn* after = b.GetFamilyColumnByID(id);
            if (!after)
                continue;
            oldOrder.push_back(id);
            // Compares as JSON, so that one helper serves texts, numbers and flags alike, and the
            // values compared are the ones reported.
            const auto field = [&](const char* name, const Json& x, const Json& y) {
                if (x != y)
                    Changed({{"kind", "column-changed"}, {"column", ToUtf8(id)}, {"field", name}},
                            "column " + ToUtf8(id) + " " + name, x, y);
            };
            field("type", ToUtf8(DataTypes::DataTypeNum2Str(before->GetDataType())),
                  ToUtf8(DataTypes::DataTypeNum2Str(after->GetDataType())));
            field("unit", ToUtf8(before->UnitType()), ToUtf8(after->UnitType()));
            field("keyWeight", before->GetKeyWeight(), after->GetKeyWeight());
            field("hidden", before->IsHidden(), after->IsHidden());
            field("custom", before->IsCustom(), after->IsCustom());
            // The document's own title; each language's is compared with the strings.
            std::u16string x, y;
            before->GetTitle(x, u"");
            after->GetTitle(y, u"");
            field("title", ToUtf8(x), ToUtf8(y));
            before->GetFormula(x);
            after->GetFormula(y);
            field("formula", ToUtf8(x), ToUtf8(y));
        }
        for (const std::u16string& id : ColumnIds(b))
            if (a.GetFamilyColumnByID(id))
                newOrder.push_back(b.GetFamilyColumnByID(id)->ColumnID());
        bool reordered = false;
        // Indexes both lists with one counter, which relies on their having the same length: each
        // holds the columns found in both tables. Case is ignored, so an ID that changed just its
        // case is not a reordering.
        for (size_t i = 0; i < oldOrder.size(); ++i)
            reordered = reordered || !EqualsNoCase(oldOrder[i], newOrder[i]);
        // A reordering is one difference with both full lists, however many columns changed place:
        // A, B, C against A, C, B gives a single report.
        if (reordered) {
            Json before = Json::array(), after = Json::array();
            for (size_t i = 0; i < oldOrder.size(); ++i) {
                before.push_back(ToUtf8(oldOrder[i]));
                after.push_back(ToUtf8(newOrder[i]));
            }
            Report({{"kind", "column-order"}, {"old", before}, {"new", after}},
                   "column order: " + Joined(oldOrder) + " -> " + Joined(newOrder));
        }
    }

    void Members() {
        CEncapFamilyTable& a = *m_old.table;
        CEncapFamilyTable& b = *m_new.table;
        for (const std::u16string& id : a.GetAllRowIDs())
            if (!b.GetFamilyRowByID(id))
                Member("member-removed", a, id);
        for (const std::u16string& id : b.GetAllRowIDs())
            if (!a.GetFamilyRowByID(id))
                Member("member-added", b, id);
        // Members both have, in the old order, with their positions in the new table.
        std::vector<std::u16string> common;
        // Indexes in the whole new table, so they may have gaps where members were added. Moved
        // looks at their relative order alone, and an added or removed member does not make its
        // neighbours count as moved.
        std::vector<size_t> positions;
        for (const std::u16string& id : a.GetAllRowIDs()) {
            // A negative index means the new table lacks the member, which the first loop has
            // already reported as removed.
            const int at = b.GetFamilyRowIndexByID(id);
            if (at < 0)
                continue;
            common.push_back(id);
            positions.push_back(static_cast<size_t>(at));
        }
        const std::vector<bool> moved = Moved(positions);
        for (size_t i = 0; i < common.size(); ++i) {
            if (!moved[i])
                continue;
            std::u16string newId;
            // Takes the ID as the new table holds it, because the label and the keys below are
            // read from that table.
            b.GetFamilyRowByID(common[i])->GetRowID(newId);
            // Positions are reported from 1 and count every row of their own table. A member at
            // index 3 of the old table and 0 of the new one shows as position 4 -> 1.
            const int from = a.GetFamilyRowIndexByID(common[i]) + 1, to = static_cast<int>(positions[i]) + 1;
            Report({{"kind", "member-moved"},
                    {"member", ToUtf8(newId)},
                    {"keys", KeysJson(b, newId)},
                    {"old", from},
                    {"new", to}},
                   "member moved: " + MemberLabel(b, newId) + ": position " + std::to_string(from) + " -> " +
                       std::to_string(to));
        }
    }

    // The table must be the one that holds the member, the old one for a removal and the new one
    // for an addition, since the label and keys are read from its row.
    void Member(const char* kind, CEncapFamilyTable& table, const std::u16string& id) {
        Report({{"kind", kind}, {"member", ToUtf8(id)}, {"keys", KeysJson(table, id)}},
               std::string(kind == std::string("member-added") ? "member added: " : "member removed: ") +
                   MemberLabel(table, id));
    }

    // Compares just the members and columns both families have. A new column is thus one
    // column-added difference, not one more for each member.
    void Cells() {
        CEncapFamilyTable& a = *m_old.table;
        CEncapFamilyTable& b = *m_new.table;
        const auto& rows = a.GetAllRowIDs();
        const std::vector<std::u16string> columns = ColumnIds(a);
        Progress progress("comparing", rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            // Stepped before the test for a missing member, so that skipped rows count too and the
            // progress reaches the total.
            progress.Step(r + 1);
            CEncapFamilyRow* after = b.GetFamilyRowByID(rows[r]);
            if (!after)
                continue;
            std::u16string newRowId;
            after->GetRowID(newRowId);
            for (const std::u16string& id : columns) {
                const CEncapFamilyColumn* column = b.GetFamilyColumnByID(id);
                if (!column)
                    continue;
                // Each side is read with the row and column IDs its own table holds, which may be
                // spelled differently from those of the other.
                const Value x = CellValue(a, rows[r], a.GetFamilyColumnByID(id)->ColumnID());
                const Value y = CellValue(b, newRowId, column->ColumnID());
                // Compares optionals: an absent cell differs from one that holds an empty text.
                if (x == y)
                    continue;
                // The line shows both values as quoted text, also with --evaluated, where the JSON
                // entry below may carry typed values.
                const std::string line = "cell " + MemberLabel(b, newRowId) + " " + ToUtf8(column->ColumnID()) + ": " +
                                         Shown(JsonValue(x)) + " -> " + Shown(JsonValue(y));
                Json entry = {{"kind", "cell"},
                              {"member", ToUtf8(newRowId)},
                              {"keys", KeysJson(b, newRowId)},
                              {"column", ToUtf8(column->ColumnID())}};
                // Each value is typed by its own side's column, because the data type itself may
                // have changed between the two.
                entry["old"] = CellJson(*a.GetFamilyColumnByID(id), x);
                entry["new"] = CellJson(*column, y);
                Report(std::move(entry), line);
            }
        }
    }

    // The raw cell as the document holds it, or the evaluated value (a failure as its result name).
    Value CellValue(CEncapFamilyTable& table, const std::u16string& rowId, const std::u16string& columnId) {
        // Both tables are evaluated in the old family's language, so that the two values of a cell
        // are comparable.
        if (m_options.evaluated) {
            std::u16string value;
            const auto result = table.GetValue(rowId, columnId, m_old.language, value);
            // A value computed without units still counts as a value and is compared as such; the
            // remaining results become text such as #EvalSyntaxError. A cell that fails with the
            // same result on both sides is therefore no difference, while a failure that replaces
            // a value is one.
            if (result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless)
                return value;
            return u"#" + ToUtf16(CTableEvaluator::GetResultName(result));
        }
        std::u16string text;
        if (!table.GetCellText(rowId, columnId, text))
            return std::nullopt;
        return text;
    }

    // Raw cells are the document's text; evaluated values are typed as in eval's JSON.
    Json CellJson(const CEncapFamilyColumn& column, const Value& value) const {
        // The search is anchored at position 0, so it tests for a leading # and not for one
        // further in. That is the mark CellValue puts on a failure, whose name must stay a string
        // whatever the column's type.
        if (!value || !m_options.evaluated || value->rfind(u"#", 0) == 0)
            return JsonValue(value);
        bool exact = true;
        return TypedValue(column.GetDataType(), *value, exact);
    }

    // A category parameter is identified by its category and name together, compared without
    // regard to case, so the same parameter name may occur in two categories.
    void Categories() {
        using Source = CEncapFamily::CategoryParameterSource;
        const auto name = [](const Source& source) { return source.category + u"/" + source.parameter; };
        // Null when nothing answers the parameter, else an object with from and value. Whatever is
        // neither Nothing nor Column is reported as a constant.
        const auto answer = [](const Source& source) -> Json {
            if (source.from == Source::Nothing)
                return nullptr;
            return {{"from", source.from == Source::Column ? "column" : "constant"}, {"value", ToUtf8(source.value)}};
        };
        // Turns an answer into words, for example column "D" or constant "5". Reading a key that a
        // const JSON object lacks is not allowed, so this relies on answer setting both keys
        // whenever it does not return null.
        const auto text = [](const Json& answer) {
            return answer.is_null() ? std::string("nothing")
                                    : answer["from"].get<std::string>() + " " + Shown(answer["value"]);
        };
        const auto before = m_old.family->GetCategoryParameterSources();
        const auto after = m_new.family->GetCategoryParameterSources();
        // Returns a pointer into the list it was given, or null. The pointers stay valid because
        // before and after are not changed while they are in use.
        const auto find = [&](const std::vector<Source>& list, const Source& wanted) -> const Source* {
            for (const Source& source : list)
                if (EqualsNoCase(name(source), name(wanted)))
                    return &source;
            return nullptr;
        };
        for (const Source& source : before)
            if (!find(after, source))
                Report({{"kind", "category-parameter-removed"},
                        {"category", ToUtf8(source.category)},
                        {"parameter", ToUtf8(source.parameter)}},
                       "category parameter removed: " + ToUtf8(name(source)));
        for (const Source& source : after) {
            const Source* old = find(before, source);
            // Built once and used for the comparison and both kinds of report. A change of kind
            // alone, from column to constant with the same value, is a difference too.
            const Json answered = answer(source);
            if (!old)
                Report({{"kind", "category-parameter-added"},
                        {"category", ToUtf8(source.category)},
                        {"parameter", ToUtf8(source.parameter)},
                        {"new", answered}},
                       "category parameter added: " + ToUtf8(name(source)) + " (" + text(answered) + ")");
            else if (answer(*old) != answered)
                Report({{"kind", "category-parameter-changed"},
                        {"category", ToUtf8(source.category)},
                        {"parameter", ToUtf8(source.parameter)},
                        {"old", answer(*old)},
                        {"new", answered}},
                       "category parameter " + ToUtf8(name(source)) + ": " + text(answer(*old)) + " -> " +
                           text(answered));
        }
    }

    // A template's parameters, at every depth, by id: what each is and the columns that feed it.
    static std::map<int, Json> TemplateParameters(const CEncapFamilyMapping& mapping, const std::u16string& name) {
        // Keyed by id, so the result comes out in id order whatever order the stack below visits
        // the parameters in.
        std::map<int, Json> parameters;
        // Used without a check: the mapping must have a template of this name. Templates calls
        // this just for names that both mappings list.
        const CEncapFamilyTemplate* found = mapping.GetFamilyTemplate(name);
        std::vector<const CEncapFamilyTemplateParameter*> work;
        std::vector<int> ids;
        found->GetParameterIds(ids);
        for (int id : ids)
            work.push_back(found->GetParameter(id));
        // A stack instead of recursion: each parameter taken off puts its children on, until no
        // depth is left. Nothing records what was visited, so the parameters must form a tree; a
        // cycle would keep the loop going.
        while (!work.empty()) {
            const CEncapFamilyTemplateParameter* parameter = work.back();
            work.pop_back();
            if (!parameter)
                continue;
            std::u16string type, key, subObject;
            parameter->GetObjectType(type);
            parameter->GetObjectReferenceKey(key);
            parameter->GetSubObjectId(subObject);
            std::vector<std::u16string> columns;
            mapping.GetParameterColumns(name, parameter->GetId(), columns);
            Json fed = Json::array();
            for (const std::u16string& column : columns)
                fed.push_back(ToUtf8(column));
            // These four keys are the ones Templates compares by name, so a field added here is
            // not compared until it is added to the list there.
            parameters[parameter->GetId()] = {
                {"objectType", ToUtf8(type)}, {"key", ToUtf8(key)}, {"subObject", ToUtf8(subObject)}, {"columns", fed}};
            // Emptied before the list is used again, so that ids of the parameter before are not
            // looked up as children of this one.
            ids.clear();
            parameter->GetChildIds(ids);
            for (int id : ids)
                work.push_back(parameter->GetChild(id));
        }
        return parameters;
    }

    void Templates() {
        const CEncapFamilyMapping* a = m_old.family->GetEncapFamilyMapping();
        const CEncapFamilyMapping* b = m_new.family->GetEncapFamilyMapping();
        // Stands in for the names of a family without a mapping, whose templates then all count as
        // added or removed. The null mapping itself is not touched: a and b are dereferenced below
        // just for names that came from their own lists.
        static const std::vector<std::u16string> none;
        const auto& oldNames = a ? a->GetTemplateNames() : none;
        const auto& newNames = b ? b->GetTemplateNames() : none;
        // Exact comparison, unlike the one for columns and languages: a template whose name
        // changed just its case is reported as removed and added.
        const auto has = [](const std::vector<std::u16string>& names, const std::u16string& name) {
            return std::find(names.begin(), names.end(), name) != names.end();
        };
        for (const std::u16string& name : oldNames)
            if (!has(newNames, name))
                Report({{"kind", "template-removed"}, {"template", ToUtf8(name)}}, "template removed: " + ToUtf8(name));
        for (const std::u16string& name : newNames) {
            std::u16string file;
            b->GetFamilyTemplate(name)->GetFileName(file);
            if (!has(oldNames, name)) {
                Report({{"kind", "template-added"}, {"template", ToUtf8(name)}, {"file", ToUtf8(file)}},
                       "template added: " + ToUtf8(name) + " (" + ToUtf8(file) + ")");
                // A new template is one difference; its parameters are not listed one by one.
                continue;
            }
            std::u16string oldFile;
            a->GetFamilyTemplate(name)->GetFileName(oldFile);
            if (oldFile != file)
                Changed({{"kind", "template-changed"}, {"template", ToUtf8(name)}, {"field", "file"}},
                        "template " + ToUtf8(name) + " file", ToUtf8(oldFile), ToUtf8(file));
            const std::map<int, Json> before = TemplateParameters(*a, name), after = TemplateParameters(*b, name);
            for (const auto& [id, parameter] : before)
                if (!after.count(id))
                    Report({{"kind", "template-parameter-removed"}, {"template", ToUtf8(name)}, {"parameter", id}},
                           "template " + ToUtf8(name) + " parameter removed: " + std::to_string(id) + " (" +
                               parameter["key"].get<std::string>() + ")");
            for (const auto& [id, parameter] : after) {
                const auto old = before.find(id);
                if (old == before.end()) {
                    Report({{"kind", "template-parameter-added"}, {"template", ToUtf8(name)}, {"parameter", id}},
                           "template " + ToUtf8(name) + " parameter added: " + std::to_string(id) + " (" +
                               parameter["key"].get<std::string>() + ")");
                    continue;
                }
                // The lookups are on const JSON, where the key must exist, so each name here has
                // to match one that TemplateParameters sets. Columns are compared as an array, so
                // the same columns in another order are a difference.
                for (const char* field : {"objectType", "key", "subObject", "columns"})
                    if (old->second[field] != parameter[field])
                        Changed({{"kind", "template-parameter-changed"},
                                 {"template", ToUtf8(name)},
                                 {"parameter", id},
                                 {"field", field}},
                                "template " + ToUtf8(name) + " parameter " + std::to_string(id) + " " + field,
                                old->second[field], parameter[field]);
            }
        }
    }

    // Each language's texts: the languages themselves, the localized titles, and the localized
    // values of the members both have.
    void Strings() {
        const auto& oldLanguages = m_old.family->GetLanguages();
        const auto& newLanguages = m_new.family->GetLanguages();
        // Language names match without regard to case, so a language spelled en-US in one family
        // and en-us in the other is neither added nor removed.
        const auto has = [](const std::vector<std::u16string>& list, const std::u16string& language) {
            for (const std::u16string& candidate : list)
                if (EqualsNoCase(candidate, language))
                    return true;
            return false;
        };
        for (const std::u16string& language : oldLanguages)
            if (!has(newLanguages, language))
                Report({{"kind", "language-removed"}, {"language", ToUtf8(language)}},
                       "language removed: " + ToUtf8(language));
        for (const std::u16string& language : newLanguages)
            if (!has(oldLanguages, language))
                Report({{"kind", "language-added"}, {"language", ToUtf8(language)}},
                       "language added: " + ToUtf8(language));
        CEncapFamilyTable& a = *m_old.table;
        CEncapFamilyTable& b = *m_new.table;
        for (const std::u16string& language : oldLanguages) {
            // A language just one side has was reported once above; comparing its texts would add
            // a difference for each title and value.
            if (!has(newLanguages, language))
                continue;
            for (const std::u16string& id : ColumnIds(a)) {
                const CEncapFamilyColumn* before = a.GetFamilyColumnByID(id);
                const CEncapFamilyColumn* after = b.GetFamilyColumnByID(id);
                if (!after)
                    continue;
                std::u16string x, y;
                before->GetTitle(x, language);
                after->GetTitle(y, language);
                if (x != y)
                    Changed({{"kind", "string"},
                             {"language", ToUtf8(language)},
                             {"column", ToUtf8(id)},
                             {"field", "title"}},
                            "string " + ToUtf8(language) + " column " + ToUtf8(id) + " title", ToUtf8(x), ToUtf8(y));
                // Values are compared here when both columns are localized. If just one is, the
                // title is still compared for this language but the values are not.
                if (!before->IsLocalized() || !after->IsLocalized())
                    continue;
                for (const std::u16string& row : a.GetAllRowIDs()) {
                    if (!b.GetFamilyRowByID(row))
                        continue;
                    // Reads through GetValue in the language of this loop, whether or not
                    // --evaluated is set, while the cell comparison covers at most one language.
                    a.GetValue(row, id, language, x);
                    b.GetValue(row, id, language, y);
                    if (x != y)
                        Changed({{"kind", "string"},
                                 {"language", ToUtf8(language)},
                                 {"column", ToUtf8(id)},
                                 {"member", ToUtf8(row)},
                                 {"field", "value"}},
                                "string " + ToUtf8(language) + " cell " + MemberLabel(b, row) + " " + ToUtf8(id),
                                ToUtf8(x), ToUtf8(y));
                }
            }
        }
    }

    // Adds the same two values to the entry and to the line, so that text and JSON output agree.
    // The caller's entry holds just what identifies the difference.
    void Changed(Json entry, const std::string& what, const Json& before, const Json& after) {
        entry["old"] = before;
        entry["new"] = after;
        Report(std::move(entry), what + ": " + Shown(before) + " -> " + Shown(after));
    }

    void Report(Json entry, const std::string& line) {
        // Counted before the test for quiet, because the exit status depends on the count even
        // when nothing is printed.
        ++m_count;
        if (m_options.quiet)
            return;
        // JSON entries are collected, since RunDiff prints them as one document at the end; text
        // lines go out as they are found. The line is passed as an argument and not as the format,
        // so a percent sign in a value prints as it is.
        if (m_json)
            m_differences.push_back(std::move(entry));
        else
            std::printf("%s\n", line.c_str());
    }

    LoadedFamily& m_old;
    LoadedFamily& m_new;
    const DiffOptions& m_options;
    bool m_json;
    size_t m_count = 0;
    // Starts as an array, so that two equal families print an empty list and not null.
    Json m_differences = Json::array();
};

int RunDiff(const DiffOptions& options) {
    LoadedFamily oldFamily, newFamily;
    std::string error;
    FamilyOptions oldOptions = options.family, newOptions = options.family;
    // A side's own list replaces the shared one and does not add to it: with --strings S and
    // --new-strings T, the old family is read with S and the new one with T alone.
    if (!options.oldStrings.empty())
        oldOptions.strings = options.oldStrings;
    if (!options.newStrings.empty())
        newOptions.strings = options.newStrings;
    // Stops at the first failure, so the error printed belongs to the family that failed, and the
    // new one is not loaded when the old one could not be.
    if (!LoadFamily(options.oldPath, oldOptions, oldFamily, error) ||
        !LoadFamily(options.newPath, newOptions, newFamily, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    FamilyDiff diff(oldFamily, newFamily, options);
    diff.Run();
    // In text mode the lines are already out by now. JSON is printed even without differences,
    // with same set to true and an empty list.
    if (options.format == "json" && !options.quiet)
        PrintJson({{"old", options.oldPath},
                   {"new", options.newPath},
                   {"same", diff.Count() == 0},
                   {"differences", diff.Differences()}});
    return diff.Count() ? ExitProblems : ExitOk;
}

Runner SetupDiff(CLI::App& app) {
    // Shared because parsing fills these fields after this function has returned: CLI11 keeps
    // references to them, and the returned runner's copy of the pointer keeps them alive until the
    // command has run.
    auto options = std::make_shared<DiffOptions>();
    app.add_option("A.xml", options->oldPath, "the family as it was")->required();
    app.add_option("B.xml", options->newPath, "the family as it is")->required();
    AddStringsOption(app, options->family);
    // The delimiter lets one argument carry several files, as in A,B. Without
    // allow_extra_args(false), a list option would go on taking the arguments after it, and
    // --old-strings S A.xml B.xml would swallow the two families.
    app.add_option("--old-strings", options->oldStrings, "A's string documents instead of --strings (repeatable)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("FILE");
    app.add_option("--new-strings", options->newStrings, "B's string documents instead of --strings (repeatable)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("FILE");
    AddLanguageOption(app, options->family);
    app.add_flag("--evaluated", options->evaluated, "compare evaluated values instead of the raw cells");
    app.add_option("--ignore-column,--ignore", options->ignoredColumns,
                   "leave this column out (repeatable, or A,B): MEMBER_REVISION changes with every edit")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->type_name("C");
    app.add_flag("-q,--quiet", options->quiet, "print nothing: the exit status alone tells");
    AddFormatOption(app, options->format, {"text", "json"});
    return [options] { return RunDiff(*options); };
}

} // namespace
} // namespace partfam::cli

// The usage line and the help text are written out by hand, so an option added in SetupDiff or a
// new kind of difference needs its words here as well.
PARTFAM_COMMAND("diff", "show what changed between two versions of a family",
                "partfam diff A.xml B.xml [--strings FILE]... [--old-strings FILE]... [--new-strings FILE]... "
                "[--lang L] [--evaluated] [--ignore-column C]... [--quiet] [--format text|json]",
                "Prints one line per difference: header properties, columns added, removed, reordered or\n"
                "changed (type, unit, key weight, hidden, custom, title, formula), members added, removed\n"
                "or moved, cells (raw as the documents hold them, or evaluated with --evaluated), category\n"
                "parameters and what answers them, templates with their parameters and the columns that\n"
                "feed them, and each language's strings (languages, titles, localized values). Members are\n"
                "named by ID and key values. Both families are read with --strings, or each with its own\n"
                "--old-strings and --new-strings. --ignore-column leaves a column out (every edit renews\n"
                "MEMBER_REVISION). Exit status 0 when they are the same, 1 when they differ, 2 for unusable\n"
                "input; --quiet prints nothing.\n",
                partfam::cli::SetupDiff)
