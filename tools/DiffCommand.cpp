// partfam diff: what changed between two versions of a family, one line per difference.
#include <cstdio>
#include <optional>

#include "Command.h"
#include "CommandLine.h"

namespace partfam::cli {
namespace {

struct DiffOptions {
    std::string oldPath, newPath;
    FamilyOptions family;
    bool evaluated = false;
    std::string format;
};

using Value = std::optional<std::u16string>; // none: the cell is absent

// JSON quoting keeps every value on its one line, whatever it holds.
std::string Quoted(const Value& value) {
    return value ? Json(ToUtf8(*value)).dump(-1, ' ', false, Json::error_handler_t::replace) : "(none)";
}

Json JsonValue(const Value& value) {
    return value ? Json(ToUtf8(*value)) : Json(nullptr);
}

Json KeysJson(CEncapFamilyTable& table, const std::u16string& rowId) {
    Json keys = Json::object();
    bool exact = true;
    for (const auto& key : MemberKeys(table, rowId))
        keys[ToUtf8(key.first)] = TypedValue(table.GetFamilyColumnByID(key.first)->GetDataType(), key.second, exact);
    return keys;
}

class FamilyDiff {
public:
    FamilyDiff(LoadedFamily& oldFamily, LoadedFamily& newFamily, bool evaluated, bool json)
        : m_old(oldFamily), m_new(newFamily), m_evaluated(evaluated), m_json(json) {}

    void Run() {
        Properties();
        Columns();
        Members();
        Cells();
    }

    size_t Count() const { return m_count; }
    const Json& Differences() const { return m_differences; }

private:
    void Properties() {
        for (const HeaderProperty& property : HeaderProperties()) {
            std::u16string before, after;
            m_old.family->GetFamilyProperty(property.type, before);
            m_new.family->GetFamilyProperty(property.type, after);
            if (before != after)
                Changed({{"kind", "property"}, {"name", property.key}}, std::string("property ") + property.key, before,
                        after);
        }
    }

    void Columns() {
        CEncapFamilyTable& a = *m_old.table;
        CEncapFamilyTable& b = *m_new.table;
        for (const std::u16string& id : a.GetAllColumnIDs())
            if (!b.GetFamilyColumnByID(id))
                Report({{"kind", "column-removed"}, {"column", ToUtf8(id)}}, "column removed: " + ToUtf8(id));
        for (const std::u16string& id : b.GetAllColumnIDs()) {
            const CEncapFamilyColumn* added = b.GetFamilyColumnByID(id);
            if (a.GetFamilyColumnByID(id))
                continue;
            const std::string type = ToUtf8(DataTypes::DataTypeNum2Str(added->GetDataType()));
            const std::string unit = ToUtf8(added->UnitType());
            Report({{"kind", "column-added"}, {"column", ToUtf8(id)}, {"type", type}, {"unit", unit}},
                   "column added: " + ToUtf8(id) + " (" + type + (unit.empty() ? "" : ", " + unit) + ")");
        }
        for (const std::u16string& id : a.GetAllColumnIDs()) {
            const CEncapFamilyColumn* before = a.GetFamilyColumnByID(id);
            const CEncapFamilyColumn* after = b.GetFamilyColumnByID(id);
            if (!after)
                continue;
            const auto field = [&](const char* name, const std::u16string& x, const std::u16string& y) {
                if (x != y)
                    Changed({{"kind", "column-changed"}, {"column", ToUtf8(id)}, {"field", name}},
                            "column " + ToUtf8(id) + " " + name, x, y);
            };
            field("type", DataTypes::DataTypeNum2Str(before->GetDataType()),
                  DataTypes::DataTypeNum2Str(after->GetDataType()));
            field("unit", before->UnitType(), after->UnitType());
            std::u16string x, y;
            before->GetFormula(x);
            after->GetFormula(y);
            field("formula", x, y);
        }
    }

    void Members() {
        for (const std::u16string& id : m_old.table->GetAllRowIDs())
            if (!m_new.table->GetFamilyRowByID(id))
                Member("member-removed", *m_old.table, id);
        for (const std::u16string& id : m_new.table->GetAllRowIDs())
            if (!m_old.table->GetFamilyRowByID(id))
                Member("member-added", *m_new.table, id);
    }

    void Member(const char* kind, CEncapFamilyTable& table, const std::u16string& id) {
        Report({{"kind", kind}, {"member", ToUtf8(id)}, {"keys", KeysJson(table, id)}},
               std::string(kind == std::string("member-added") ? "member added: " : "member removed: ") +
                   MemberLabel(table, id));
    }

    void Cells() {
        CEncapFamilyTable& a = *m_old.table;
        CEncapFamilyTable& b = *m_new.table;
        const auto& rows = a.GetAllRowIDs();
        Progress progress("comparing", rows.size());
        for (size_t r = 0; r < rows.size(); ++r) {
            progress.Step(r + 1);
            CEncapFamilyRow* before = a.GetFamilyRowByID(rows[r]);
            CEncapFamilyRow* after = b.GetFamilyRowByID(rows[r]);
            if (!after)
                continue;
            std::u16string newRowId;
            after->GetRowID(newRowId);
            for (const std::u16string& id : a.GetAllColumnIDs()) {
                const CEncapFamilyColumn* column = b.GetFamilyColumnByID(id);
                if (!column)
                    continue;
                const Value x = CellValue(a, *before, rows[r], id);
                const Value y = CellValue(b, *after, newRowId, column->ColumnID());
                if (x != y)
                    Changed({{"kind", "cell"},
                             {"member", ToUtf8(newRowId)},
                             {"keys", KeysJson(b, newRowId)},
                             {"column", ToUtf8(column->ColumnID())}},
                            "cell " + MemberLabel(b, newRowId) + " " + ToUtf8(column->ColumnID()), x, y);
            }
        }
    }

    // The raw cell as the document holds it, or the evaluated value (a failure as its result name).
    Value CellValue(CEncapFamilyTable& table, CEncapFamilyRow& row, const std::u16string& rowId,
                    const std::u16string& columnId) {
        if (m_evaluated) {
            std::u16string value;
            const auto result = table.GetValue(rowId, columnId, m_old.language, value);
            if (result == CTableEvaluator::EvalSuccess || result == CTableEvaluator::EvalUnitless)
                return value;
            return u"#" + ToUtf16(CTableEvaluator::GetResultName(result));
        }
        XMLNode cell;
        if (!row.GetXMLNode().FindChildElement("Cell", "ColumnId", columnId, cell))
            return std::nullopt;
        std::u16string text;
        cell.GetNodeText(text);
        return text;
    }

    void Changed(Json entry, const std::string& what, const Value& before, const Value& after) {
        entry["old"] = JsonValue(before);
        entry["new"] = JsonValue(after);
        Report(std::move(entry), what + ": " + Quoted(before) + " -> " + Quoted(after));
    }

    void Report(Json entry, const std::string& line) {
        ++m_count;
        if (m_json)
            m_differences.push_back(std::move(entry));
        else
            std::printf("%s\n", line.c_str());
    }

    LoadedFamily& m_old;
    LoadedFamily& m_new;
    bool m_evaluated;
    bool m_json;
    size_t m_count = 0;
    Json m_differences = Json::array();
};

int RunDiff(const DiffOptions& options) {
    LoadedFamily oldFamily, newFamily;
    std::string error;
    if (!LoadFamily(options.oldPath, options.family, oldFamily, error) ||
        !LoadFamily(options.newPath, options.family, newFamily, error)) {
        PrintError(error);
        return ExitUnusable;
    }
    FamilyDiff diff(oldFamily, newFamily, options.evaluated, options.format == "json");
    diff.Run();
    if (options.format == "json")
        PrintJson({{"old", options.oldPath},
                   {"new", options.newPath},
                   {"same", diff.Count() == 0},
                   {"differences", diff.Differences()}});
    return diff.Count() ? ExitProblems : ExitOk;
}

Runner SetupDiff(CLI::App& app) {
    auto options = std::make_shared<DiffOptions>();
    app.add_option("A.xml", options->oldPath, "the family as it was")->required();
    app.add_option("B.xml", options->newPath, "the family as it is")->required();
    AddStringsOption(app, options->family);
    AddLanguageOption(app, options->family);
    app.add_flag("--evaluated", options->evaluated, "compare evaluated values instead of the raw cells");
    AddFormatOption(app, options->format, {"text", "json"});
    return [options] { return RunDiff(*options); };
}

} // namespace
} // namespace partfam::cli

PARTFAM_COMMAND("diff", "show what changed between two versions of a family",
                "partfam diff A.xml B.xml [--strings FILE]... [--lang L] [--evaluated] [--format text|json]",
                "Prints one line per difference: header properties, columns added, removed or changed\n"
                "(type, unit, formula), members added or removed, and cells, raw as the documents hold\n"
                "them or evaluated with --evaluated. Members are named by ID and key values. Both\n"
                "families are read with the same string documents. Exit status 0 when they are the\n"
                "same, 1 when they differ, 2 for unusable input.\n",
                partfam::cli::SetupDiff)
