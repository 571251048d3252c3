#include "interchange/BoltsImport.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <algorithm>
#include <exception>
#include <istream>
#include <new>
#include <streambuf>
#include <unordered_map>
#include <unordered_set>

#include "expr/DefaultEvaluatorProvider.h"
#include "family/EncapFamily.h"
#include "interchange/detail/StrictUtf8.h"
#include "table/EncapFamilyColumn.h"
#include "table/EncapFamilyRow.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"
#include "util/StringMapTo.h"
#include "util/StringUtil.h"
#include "xml/XMLParser.h"

namespace partfam {
namespace {

// A YAML document as the parser's events give it, held compactly: one record of twelve bytes a
// node, scalars in one text, the children of each collection side by side. An alias is the ID
// of the node it names, so that an alias costs four bytes however large its node; a node tree
// of the usual kind costs a few hundred bytes a node and copies what a reader walks twice.
class YamlTree : public YAML::EventHandler {
public:
    enum Kind : uint8_t { Null, Scalar, Sequence, Map };
    static constexpr uint32_t kNone = ~uint32_t(0);

    struct Node {
        Kind kind = Null;
        uint32_t begin = 0; // of a scalar: its first byte in the text; of a collection: its first child
        uint32_t size = 0;  // bytes of a scalar, children of a collection (keys and values of a map)
    };

    uint32_t Root() const { return m_root; }
    const Node& At(uint32_t id) const { return m_nodes[id]; }
    std::string_view Text(uint32_t id) const {
        const Node& node = m_nodes[id];
        return node.kind == Scalar ? std::string_view(m_text).substr(node.begin, node.size) : std::string_view();
    }
    uint32_t Child(uint32_t id, uint32_t i) const { return m_children[m_nodes[id].begin + i]; }

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}
    void OnNull(const YAML::Mark&, YAML::anchor_t anchor) override { Add({Null, 0, 0}, anchor); }
    void OnAlias(const YAML::Mark&, YAML::anchor_t anchor) override {
        if (anchor == 0 || anchor > m_anchors.size() || m_anchors[anchor - 1] == kNone)
            throw YAML::ParserException(YAML::Mark::null_mark(), "an alias names no anchor");
        Attach(m_anchors[anchor - 1]);
    }
    void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, const std::string& value) override {
        Add({Scalar, static_cast<uint32_t>(m_text.size()), static_cast<uint32_t>(value.size())}, anchor);
        m_text += value;
    }
    void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        Open(Sequence, anchor);
    }
    void OnSequenceEnd() override { Close(); }
    void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t anchor, YAML::EmitterStyle::value) override {
        Open(Map, anchor);
    }
    void OnMapEnd() override { Close(); }

private:
    uint32_t Add(Node node, YAML::anchor_t anchor) {
        const uint32_t id = static_cast<uint32_t>(m_nodes.size());
        m_nodes.push_back(node);
        if (anchor) {
            if (m_anchors.size() < anchor)
                m_anchors.resize(anchor, kNone);
            m_anchors[anchor - 1] = id; // a later anchor of the same name names the later node
        }
        Attach(id);
        return id;
    }
    void Attach(uint32_t id) {
        if (m_open.empty())
            m_root = m_root == kNone ? id : m_root;
        else
            m_open.back().second.push_back(id);
    }
    // A collection's children are gathered while it is open and stored together when it closes.
    void Open(Kind kind, YAML::anchor_t anchor) {
        const uint32_t id = Add({kind, 0, 0}, anchor);
        m_open.emplace_back(id, std::vector<uint32_t>());
    }
    void Close() {
        auto& [id, children] = m_open.back();
        m_nodes[id].begin = static_cast<uint32_t>(m_children.size());
        m_nodes[id].size = static_cast<uint32_t>(children.size());
        m_children.insert(m_children.end(), children.begin(), children.end());
        m_open.pop_back();
    }

    std::vector<Node> m_nodes;
    std::vector<uint32_t> m_children;
    std::string m_text;
    std::vector<uint32_t> m_anchors; // by anchor number less one: the node
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> m_open;
    uint32_t m_root = kNone;
};

// A node of the tree with the few questions the reader asks; an absent node answers "nothing".
class Yaml {
public:
    Yaml() = default;
    Yaml(const YamlTree* tree, uint32_t id) : m_tree(tree), m_id(id) {}

    explicit operator bool() const { return m_tree && m_id != YamlTree::kNone; }
    uint32_t Id() const { return m_id; }
    bool IsNull() const { return Kind() == YamlTree::Null; }
    bool IsScalar() const { return Kind() == YamlTree::Scalar; }
    bool IsSequence() const { return Kind() == YamlTree::Sequence; }
    bool IsMap() const { return Kind() == YamlTree::Map; }
    std::string_view Scalar() const { return *this ? m_tree->Text(m_id) : std::string_view(); }
    // Elements of a sequence; pairs of a map.
    size_t Size() const {
        if (!*this || (!IsSequence() && !IsMap()))
            return 0;
        const uint32_t size = m_tree->At(m_id).size;
        return IsMap() ? size / 2 : size;
    }
    Yaml Element(size_t i) const { return Yaml(m_tree, m_tree->Child(m_id, static_cast<uint32_t>(i))); }
    Yaml Key(size_t i) const { return Yaml(m_tree, m_tree->Child(m_id, static_cast<uint32_t>(2 * i))); }
    Yaml Value(size_t i) const { return Yaml(m_tree, m_tree->Child(m_id, static_cast<uint32_t>(2 * i + 1))); }
    // The value of the first pair whose key is the text; a walk over the map, which holds a few
    // pairs wherever a name is looked up (the long maps are read by Key and Value in turn).
    Yaml operator[](std::string_view key) const {
        if (IsMap())
            for (size_t i = 0; i < Size(); ++i)
                if (Key(i).IsScalar() && Key(i).Scalar() == key)
                    return Value(i);
        return Yaml();
    }

private:
    YamlTree::Kind Kind() const { return *this ? m_tree->At(m_id).kind : YamlTree::Null; }

    const YamlTree* m_tree = nullptr;
    uint32_t m_id = YamlTree::kNone;
};

// The parser reads a stream; this one reads the caller's text in place.
class TextStream : public std::streambuf {
public:
    explicit TextStream(std::string_view text) {
        char* begin = const_cast<char*>(text.data()); // read only: the buffer is never written
        setg(begin, begin, begin + text.size());
    }
};

// A problem with one class; caught per class so that the rest of the file stays usable.
struct ClassProblem {
    // Becomes BoltsClass::problem in ReadBolts. The struct does not derive from std::exception, so
    // the handlers for std::exception do not catch it: code that throws it must run inside the
    // per-class try.
    std::string message;
};

// What a reading may cost: one value read for each byte of the file, and some to spare. A file
// without aliases is read well within it; one whose aliases name one table, row or class over
// and over would otherwise cost that table each time.
class Budget {
public:
    explicit Budget(size_t bytes) : m_left(bytes + 4096) {}
    void Spend(size_t values) {
        if (values > m_left)
            throw ClassProblem{
                "the file names the same data too often through aliases (more values than it has bytes)"};
        m_left -= values;
    }

private:
    size_t m_left;
};

std::u16string Text(const Yaml& node) {
    return node.IsScalar() ? ToUtf16(node.Scalar()) : std::u16string();
}

// Names and designations are either a text or {nice: ..., safe: ...}; the nice one is for people.
std::u16string NiceText(const Yaml& node) {
    if (!node)
        return {};
    if (node.IsMap())
        return node["nice"] ? Text(node["nice"]) : Text(node["safe"]);
    return Text(node);
}

void TypeOf(const std::u16string& id, std::string_view type, BoltsColumn& column) {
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
            throw ClassProblem{"parameter '" + ToUtf8(id) + "' has the unknown type '" + std::string(type) + "'"};
        column.type = DataTypes::Real;
        column.unit = ToUtf16(type.substr(open + 2, type.size() - open - 3));
    }
}

std::u16string CellText(const Yaml& value, const BoltsColumn& column, const std::string& row) {
    if (value.IsNull())
        return {};
    if (!value.IsScalar())
        throw ClassProblem{"row " + row + ": the value of '" + ToUtf8(column.id) + "' is not a single value"};
    const std::string_view text = value.Scalar();
    if (text == "None")
        return {};
    if (column.type == DataTypes::Boolean && (text == "True" || text == "False"))
        return text == "True" ? u"true" : u"false";
    return ToUtf16(text);
}

// The scalar values of a map by their keys' texts, the first of a repeated key; read once, so
// that a class of many parameters is read in time linear in their number.
std::unordered_map<std::string_view, Yaml> IndexOf(const Yaml& map, Budget& budget) {
    std::unordered_map<std::string_view, Yaml> index;
    if (!map.IsMap())
        return index;
    budget.Spend(map.Size());
    index.reserve(map.Size());
    for (size_t i = 0; i < map.Size(); ++i)
        if (map.Key(i).IsScalar())
            index.emplace(map.Key(i).Scalar(), map.Value(i));
    return index;
}

void ReadTables(const Yaml& parameters, BoltsClass& bolts, Budget& budget) {
    const Yaml typesNode = parameters["types"];
    if (!typesNode || !typesNode.IsMap())
        throw ClassProblem{"the parameters have no types"};
    const auto types = IndexOf(typesNode, budget);
    const auto descriptions = IndexOf(parameters["description"], budget);
    const Yaml tablesNode = parameters["tables"];
    if (!tablesNode)
        throw ClassProblem{"the class has no table"};
    std::vector<Yaml> tables;
    if (tablesNode.IsSequence())
        for (size_t t = 0; t < tablesNode.Size(); ++t)
            tables.push_back(tablesNode.Element(t));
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
        const auto type = types.find(name);
        if (type == types.end())
            throw ClassProblem{"parameter '" + name + "' has no type"};
        TypeOf(id, type->second.Scalar(), column);
        const auto description = descriptions.find(name);
        if (description != descriptions.end())
            column.title = Text(description->second);
        columnIndex.SetAt(id, bolts.columns.size());
        bolts.columns.push_back(column);
        return bolts.columns.size() - 1;
    };

    std::unordered_set<uint32_t> seen;
    for (const Yaml& table : tables) {
        if (!seen.insert(table.Id()).second)
            throw ClassProblem{"a table appears twice (through an alias)"};
        const Yaml columns = table["columns"], data = table["data"];
        if (!table.IsMap() || !table["index"] || !columns.IsSequence() || !data.IsMap())
            throw ClassProblem{"a table lacks its index, columns or data"};
        const std::u16string index = Text(table["index"]);
        if (index.empty())
            throw ClassProblem{"a table has no index"};
        if (bolts.columns.empty())
            addColumn(index);
        else if (!EqualsNoCase(bolts.columns[0].id, index))
            throw ClassProblem{"the tables have different indexes"};
        budget.Spend(columns.Size());
        std::vector<size_t> positions;
        for (size_t c = 0; c < columns.Size(); ++c) {
            if (!columns.Element(c).IsScalar())
                throw ClassProblem{"a table column is not a name"};
            positions.push_back(addColumn(ToUtf16(columns.Element(c).Scalar())));
        }
        CStringMapTo<bool> keysOfTable;
        for (size_t e = 0; e < data.Size(); ++e) {
            budget.Spend(positions.size() + 1);
            const std::u16string key = Text(data.Key(e));
            const std::string keyText = "'" + ToUtf8(key) + "'";
            if (key.empty())
                throw ClassProblem{"a row has no index value"};
            if (keysOfTable.Contains(key))
                throw ClassProblem{"row " + keyText + " appears twice"};
            keysOfTable.SetAt(key, true);
            const Yaml values = data.Value(e);
            if (!values.IsSequence() || values.Size() != positions.size())
                throw ClassProblem{"row " + keyText + " has " + std::to_string(values.Size()) + " values for " +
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
            auto& cells = bolts.rows[row];
            for (size_t v = 0; v < positions.size(); ++v) {
                if (cells.size() <= positions[v])
                    cells.resize(positions[v] + 1);
                cells[positions[v]] = CellText(values.Element(v), bolts.columns[positions[v]], keyText);
            }
        }
    }
    for (auto& cells : bolts.rows)
        cells.resize(bolts.columns.size());
}

void ReadClass(const Yaml& node, BoltsClass& bolts, Budget& budget) {
    if (!node.IsMap())
        throw ClassProblem{"a class is not a mapping"};
    bolts.id = Text(node["id"]);
    const Yaml names = node["names"];
    if (names.IsMap()) {
        bolts.name = NiceText(names["name"]);
        bolts.description = Text(names["description"]);
    }
    Yaml standard = node["standards"];
    if (standard.IsSequence())
        standard = standard.Size() ? standard.Element(0) : Yaml();
    if (standard.IsMap()) {
        bolts.standardBody = Text(standard["body"]);
        bolts.standard = NiceText(standard["standard"]);
        if (bolts.description.empty())
            bolts.description = Text(standard["description"]);
    }
    if (bolts.name.empty())
        bolts.name = bolts.standard.empty() ? bolts.id : bolts.standard;
    if (bolts.id.empty())
        throw ClassProblem{"a class has no id"};
    if (!node["parameters"].IsMap())
        throw ClassProblem{"the class has no parameters"};
    ReadTables(node["parameters"], bolts, budget);
}

// The file's own words for text it cannot read: YAML is UTF-8 here, as every BOLTS file is.
bool CheckEncoding(std::string_view text, std::string& error) {
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        error = "the file is UTF-16 text; save it as UTF-8";
        return false;
    }
    const size_t nul = text.find('\0');
    const size_t invalid = std::min(nul, FindInvalidUtf8(text));
    if (invalid == std::string_view::npos)
        return true;
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + invalid, '\n'));
    error = "line " + std::to_string(line) + ": " +
            (invalid == nul ? std::string("a NUL byte (binary data or UTF-16 text?)")
                            : std::string("the text is not UTF-8 (another encoding?); save the file as UTF-8"));
    return false;
}

} // namespace

bool ReadBolts(std::string_view text, BoltsCollection& collection, std::string& error,
               const std::u16string& onlyClass) {
    collection = BoltsCollection();
    if (!CheckEncoding(text, error))
        return false;
    if (text.size() > (size_t(1) << 30)) {
        error = "the file is larger than 1 GiB";
        return false;
    }
    try {
        YamlTree tree;
        TextStream buffer(text);
        std::istream stream(&buffer);
        YAML::Parser parser(stream);
        parser.HandleNextDocument(tree);
        const Yaml root(&tree, tree.Root());
        const Yaml classes = root["classes"];
        if (!root.IsMap() || !classes.IsSequence()) {
            error = "not a BOLTS file: no list of classes";
            return false;
        }
        collection.id = Text(root["id"]);
        Budget budget(text.size());
        std::unordered_set<uint32_t> read; // the class nodes read, by their IDs (an alias names one of them)
        bool found = false;
        for (size_t k = 0; k < classes.Size(); ++k) {
            const Yaml node = classes.Element(k);
            std::u16string id;
            try {
                budget.Spend(1 + node.Size()); // the look-up of its id
            } catch (const ClassProblem& problem) {
                error = problem.message;
                collection = BoltsCollection();
                return false;
            }
            if (node.IsMap())
                id = Text(node["id"]);
            if (!id.empty())
                collection.classIds.push_back(id);
            if (!onlyClass.empty() && id != onlyClass)
                continue;
            if (!onlyClass.empty() && found) {
                BoltsClass& first = collection.classes.front();
                first.problem = "the file has more than one class '" + ToUtf8(onlyClass) + "'";
                first.columns.clear();
                first.rows.clear();
                continue;
            }
            BoltsClass bolts;
            try {
                if (!read.insert(node.Id()).second) {
                    bolts.id = id;
                    throw ClassProblem{"the class appears twice (through an alias)"};
                }
                ReadClass(node, bolts, budget);
            } catch (const ClassProblem& problem) {
                bolts.problem = problem.message;
            }
            if (bolts.problem.size()) { // what was read of a malformed class is of no use
                bolts.columns.clear();
                bolts.rows.clear();
            }
            collection.classes.push_back(std::move(bolts));
            found = true;
        }
        return true;
    } catch (const YAML::Exception& e) {
        error = "not YAML: " + e.msg + (e.mark.is_null() ? "" : " (line " + std::to_string(e.mark.line + 1) + ")");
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
        // The cells go into the rows' elements directly, each new, as the row's own first write of
        // a cell would add it; the family is then loaded from its document. A write through the
        // table looks the cell up among the row's cells first, which for a wide table costs the
        // square of its columns.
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
                row->GetXMLNode().AddNode(u"Cell", cells[c].c_str(), u"ColumnId", columns[c]->ColumnID().c_str());
            }
        }
        if (!family->GetFamilyXML().GetXml(xml)) {
            error = name + "cannot make the family document";
            return nullptr;
        }
        family.reset();
        return std::make_unique<CEncapFamily>(xml, std::vector<std::u16string>(), std::u16string(),
                                              new CDefaultEvaluatorProvider, false);
    } catch (const std::bad_alloc&) {
        error = name + "out of memory";
    } catch (const std::exception& e) {
        error = name + e.what();
    }
    return nullptr;
}

} // namespace partfam
