#include "interchange/BoltsImport.h"

#include <yaml-cpp/yaml.h>

#include <exception>
#include <map>
#include <new>

#include "expr/DefaultEvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyRow.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"
#include "util/StringMapTo.h"
#include "util/StringUtil.h"
#include "xml/XMLParser.h"

namespace partfam {
namespace {

// A problem with one class; caught per class so that the rest of the file stays usable.
struct ClassProblem {
    std::string message;
};

std::u16string Text(const YAML::Node& node) {
    return node && node.IsScalar() ? ToUtf16(node.Scalar()) : std::u16string();
}

// Names and designations are either a text or {nice: ..., safe: ...}; the nice one is for people.
std::u16string NiceText(const YAML::Node& node) {
    if (!node)
        return {};
    if (node.IsMap())
        return node["nice"] ? Text(node["nice"]) : Text(node["safe"]);
    return Text(node);
}

void TypeOf(const std::u16string& id, const std::string& type, BoltsColumn& column) {
    if (type == "Table Index" || type == "String") {
        column.type = DataTypes::String;
    } else if (type == "Bool") {
        column.type = DataTypes::Boolean;
    } else if (type == "Number") {
        column.type = DataTypes::Real;
    } else {
        // "Length (mm)", "Angle (deg)": a quantity with its unit.
        const size_t open = type.find(" (");
        if (open == std::string::npos || open == 0 || type.back() != ')' || type.size() < open + 4)
            throw ClassProblem{"parameter '" + ToUtf8(id) + "' has the unknown type '" + type + "'"};
        column.type = DataTypes::Real;
        column.unit = ToUtf16(type.substr(open + 2, type.size() - open - 3));
    }
}

std::u16string CellText(const YAML::Node& value, const BoltsColumn& column, const std::string& row) {
    if (value.IsNull())
        return {};
    if (!value.IsScalar())
        throw ClassProblem{"row " + row + ": the value of '" + ToUtf8(column.id) + "' is not a single value"};
    const std::string& text = value.Scalar();
    if (text == "None")
        return {};
    if (column.type == DataTypes::Boolean && (text == "True" || text == "False"))
        return text == "True" ? u"true" : u"false";
    return ToUtf16(text);
}

void ReadTables(const YAML::Node& parameters, BoltsClass& bolts) {
    const YAML::Node types = parameters["types"];
    const YAML::Node descriptions = parameters["description"];
    if (!types || !types.IsMap())
        throw ClassProblem{"the parameters have no types"};
    const YAML::Node tablesNode = parameters["tables"];
    if (!tablesNode)
        throw ClassProblem{"the class has no table"};
    std::vector<YAML::Node> tables;
    if (tablesNode.IsSequence())
        for (const YAML::Node& table : tablesNode)
            tables.push_back(table);
    else
        tables.push_back(tablesNode);

    CStringMapTo<size_t> columnIndex; // by parameter name, its position in bolts.columns
    CStringMapTo<size_t> rowIndex;    // by index value, its position in bolts.rows
    auto addColumn = [&](const std::u16string& id) {
        if (const size_t* found = columnIndex.Find(id))
            return *found;
        BoltsColumn column;
        column.id = id;
        const std::string name = ToUtf8(id);
        if (!types[name])
            throw ClassProblem{"parameter '" + name + "' has no type"};
        TypeOf(id, types[name].Scalar(), column);
        if (descriptions && descriptions.IsMap())
            column.title = Text(descriptions[name]);
        columnIndex.SetAt(id, bolts.columns.size());
        bolts.columns.push_back(column);
        return bolts.columns.size() - 1;
    };

    for (const YAML::Node& table : tables) {
        if (!table.IsMap() || !table["index"] || !table["columns"] || !table["columns"].IsSequence() ||
            !table["data"] || !table["data"].IsMap())
            throw ClassProblem{"a table lacks its index, columns or data"};
        const std::u16string index = Text(table["index"]);
        if (index.empty())
            throw ClassProblem{"a table has no index"};
        if (bolts.columns.empty())
            addColumn(index);
        else if (!EqualsNoCase(bolts.columns[0].id, index))
            throw ClassProblem{"the tables have different indexes"};
        std::vector<size_t> positions;
        for (const YAML::Node& name : table["columns"]) {
            if (!name.IsScalar())
                throw ClassProblem{"a table column is not a name"};
            positions.push_back(addColumn(ToUtf16(name.Scalar())));
        }
        CStringMapTo<bool> keysOfTable;
        for (const auto& entry : table["data"]) {
            const std::u16string key = Text(entry.first);
            const std::string keyText = "'" + ToUtf8(key) + "'";
            if (key.empty())
                throw ClassProblem{"a row has no index value"};
            if (keysOfTable.Contains(key))
                throw ClassProblem{"row " + keyText + " appears twice"};
            keysOfTable.SetAt(key, true);
            const YAML::Node& values = entry.second;
            if (!values.IsSequence() || values.size() != positions.size())
                throw ClassProblem{"row " + keyText + " has " +
                                   std::to_string(values.IsSequence() ? values.size() : 0) + " values for " +
                                   std::to_string(positions.size()) + " columns"};
            size_t row;
            if (const size_t* found = rowIndex.Find(key)) {
                row = *found;
            } else {
                row = bolts.rows.size();
                rowIndex.SetAt(key, row);
                bolts.rows.emplace_back();
                bolts.rows.back().push_back(key);
            }
            for (size_t v = 0; v < positions.size(); ++v) {
                auto& cells = bolts.rows[row];
                if (cells.size() <= positions[v])
                    cells.resize(positions[v] + 1);
                cells[positions[v]] = CellText(values[v], bolts.columns[positions[v]], keyText);
            }
        }
    }
    for (auto& cells : bolts.rows)
        cells.resize(bolts.columns.size());
}

void ReadClass(const YAML::Node& node, BoltsClass& bolts) {
    if (!node.IsMap())
        throw ClassProblem{"a class is not a mapping"};
    bolts.id = Text(node["id"]);
    const YAML::Node names = node["names"];
    if (names && names.IsMap()) {
        bolts.name = NiceText(names["name"]);
        bolts.description = Text(names["description"]);
    }
    YAML::Node standard = node["standards"];
    if (standard && standard.IsSequence())
        standard = standard.size() ? standard[0] : YAML::Node();
    if (standard && standard.IsMap()) {
        bolts.standardBody = Text(standard["body"]);
        bolts.standard = NiceText(standard["standard"]);
        if (bolts.description.empty())
            bolts.description = Text(standard["description"]);
    }
    if (bolts.name.empty())
        bolts.name = bolts.standard.empty() ? bolts.id : bolts.standard;
    if (bolts.id.empty())
        throw ClassProblem{"a class has no id"};
    if (!node["parameters"] || !node["parameters"].IsMap())
        throw ClassProblem{"the class has no parameters"};
    ReadTables(node["parameters"], bolts);
}

} // namespace

bool ReadBolts(std::string_view text, BoltsCollection& collection, std::string& error) {
    collection = BoltsCollection();
    try {
        const YAML::Node root = YAML::Load(std::string(text));
        if (!root.IsMap() || !root["classes"] || !root["classes"].IsSequence()) {
            error = "not a BOLTS file: no list of classes";
            return false;
        }
        collection.id = Text(root["id"]);
        for (const YAML::Node& node : root["classes"]) {
            BoltsClass bolts;
            try {
                ReadClass(node, bolts);
            } catch (const ClassProblem& problem) {
                bolts.problem = problem.message;
            } catch (const YAML::Exception& e) {
                bolts.problem = e.msg;
            }
            if (bolts.problem.size()) { // what was read of a malformed class is of no use
                bolts.columns.clear();
                bolts.rows.clear();
            }
            collection.classes.push_back(std::move(bolts));
        }
        return true;
    } catch (const YAML::Exception& e) {
        error = "not YAML: " + e.msg + " (line " + std::to_string(e.mark.line + 1) + ")";
    } catch (const std::bad_alloc&) {
        error = "out of memory";
    } catch (const std::exception& e) {
        error = e.what();
    }
    collection = BoltsCollection();
    return false;
}

std::unique_ptr<CEncapFamily> MakeBoltsFamily(const BoltsClass& bolts, std::string& error) {
    const std::string name = "class '" + ToUtf8(bolts.id) + "': ";
    if (!bolts.problem.empty()) {
        error = name + bolts.problem;
        return nullptr;
    }
    try {
        XMLParser document;
        XMLNode root = document.AddNode("Family");
        root.SetProperty("InternalName", CStringUtil::NewGuid());
        root.SetProperty("DisplayName", bolts.name);
        root.SetProperty("Description", bolts.description);
        root.SetProperty("StandardsOrg", bolts.standardBody);
        root.SetProperty("Standard", bolts.standard);
        root.SetProperty("RevisionId", CStringUtil::NewGuid());
        root.SetProperty("EditStatus", u"0");
        root.SetProperty("HealthStatus", u"0");
        XMLNode tableNode = root.AddNode("FamilyTable");
        tableNode.AddNode("Columns");
        tableNode.AddNode("Rows");
        std::u16string xml;
        if (!document.GetXml(xml)) {
            error = name + "cannot make the family document";
            return nullptr;
        }
        auto family = std::make_unique<CEncapFamily>(xml, std::vector<std::u16string>(), std::u16string(),
                                                     new CDefaultEvaluatorProvider, false);
        CEncapFamilyTable* table = family->GetEncapFamilyTable();
        if (!table) {
            error = name + "cannot make the family table";
            return nullptr;
        }
        std::vector<CEncapFamilyColumn*> columns;
        for (const BoltsColumn& blt : bolts.columns) {
            if (!table->IsValidNewColumnName(blt.id)) {
                error = name + "'" + ToUtf8(blt.id) + "' cannot be a column ID";
                return nullptr;
            }
            CEncapFamilyColumn* column = table->InsertNewColumn(static_cast<int>(columns.size()), blt.id);
            if (!column) {
                error = name + "cannot add the column '" + ToUtf8(blt.id) + "'";
                return nullptr;
            }
            column->SetDataType(blt.type);
            column->SetUnitType(blt.unit);
            column->SetTitle(blt.title);
            column->SetKeyWeight(columns.empty() ? 1 : 0);
            columns.push_back(column);
        }
        for (const auto& cells : bolts.rows) {
            CEncapFamilyRow* row = table->InsertNewRow(static_cast<int>(table->GetRowsCount()), std::u16string());
            if (!row) {
                error = name + "cannot add a member";
                return nullptr;
            }
            std::u16string rowId;
            row->GetRowID(rowId);
            for (size_t c = 0; c < cells.size() && c < columns.size(); ++c) {
                if (cells[c].empty())
                    continue;
                std::string reason;
                if (!table->CheckCellValue(rowId, columns[c]->ColumnID(), cells[c], &reason)) {
                    error = name + "row '" + ToUtf8(cells[0]) + "', column '" + ToUtf8(columns[c]->ColumnID()) +
                            "': " + reason + ": '" + ToUtf8(cells[c]) + "'";
                    return nullptr;
                }
                table->SetValue(rowId, columns[c]->ColumnID(), cells[c], false);
            }
        }
        return family;
    } catch (const std::bad_alloc&) {
        error = name + "out of memory";
    } catch (const std::exception& e) {
        error = name + e.what();
    }
    return nullptr;
}

} // namespace partfam
