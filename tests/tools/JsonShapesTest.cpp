// The shapes of the tool's --format json output, as the README documents them: scripts rely on
// every key, so a change here is a change of the tool's interface.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "CliFixture.h"

namespace {

using nlohmann::json;
using partfam::test::Cli;
using partfam::test::kFamily;
using partfam::test::ToolRun;

// The third argument turns exceptions off: output that is not JSON comes back as a discarded
// value. ExpectJson tests for that and can then show the raw output. The tests that index the
// result directly get an exception from the JSON library instead, which fails them just as well.
json Parsed(const ToolRun& run) {
    return json::parse(run.out, nullptr, false);
}

class JsonShapes : public Cli {
protected:
    // Compares parsed documents, not text, so the order of keys and the spacing of the output are
    // free. A missing or an additional key fails, and so does an array in another order. Numbers
    // compare by value: an expected 3 also matches 3.0.
    void ExpectJson(const std::vector<std::string>& args, int status, const char* expected) {
        const ToolRun run = Partfam(args);
        // A wrong status does not end the check, so that the document is compared too and both
        // differences show in one run.
        EXPECT_EQ(run.status, status) << run.err;
        const json actual = Parsed(run);
        // This leaves only ExpectJson, not the calling test: later checks in the same test still
        // run.
        ASSERT_FALSE(actual.is_discarded()) << run.out;
        // Every document says which version of the shapes it has.
        json versioned = json::parse(expected);
        // The expected texts leave "format" out and get it here, so a new version of the shapes is
        // one change for every call of ExpectJson. The expected text must be an object for this to
        // work.
        versioned["format"] = 2;
        EXPECT_EQ(actual, versioned) << actual.dump(2);
    }
};

// Keys without a value in the family are still printed, as empty strings or empty arrays, so a
// script need not ask whether they exist. The column Bad refers to a column that does not exist;
// info prints its formula as it stands and still exits with 0.
TEST_F(JsonShapes, Info) {
    const std::string family = Write("washers.xml", kFamily);
    // The path goes into the expected JSON unescaped, here and in the other tests, so the test
    // folder's name must not hold a quote or a backslash.
    ExpectJson({"info", family, "--format", "json"}, 0,
               (R"({"file": ")" + family + R"(",
        "properties": {"displayName": "Washers", "description": "", "internalName": "", "standard": "",
            "standardOrg": "", "standardRevision": "", "manufacturer": "", "folder": "", "familyRevision": "",
            "revision": "", "library": "", "thumbnail": ""},
        "languages": [], "template": "", "members": 2,
        "columns": [
            {"id": "d", "type": "double", "unit": "mm", "keyWeight": 1, "formula": "", "flags": ["key"]},
            {"id": "OD", "type": "double", "unit": "mm", "keyWeight": 0, "formula": "{d}*2", "flags": []},
            {"id": "Note", "type": "string", "unit": "", "keyWeight": 0, "formula": "", "flags": []},
            {"id": "Bad", "type": "double", "unit": "mm", "keyWeight": 0, "formula": "{Missing}+1", "flags": []}],
        "categoryParameters": [], "templates": []})")
                   .c_str());
}

// One parameter for each place a value can come from: p-d is tied to a column, p-const has a
// constant, and p-none has neither. For p-none "from" is null while "value" stays an empty string.
TEST_F(JsonShapes, InfoCategoryParameters) {
    const std::string family = Write("mapped.xml", R"(<Family><Categories><Category InternalName="c">
  <CategoryParameter InternalName="p-d"/><CategoryParameter InternalName="p-const"/>
  <CategoryParameter InternalName="p-none"/></Category></Categories>
<ParameterMap><MemberParametersMap><ParamsToColumn>
  <ParamToColumn TableColumn="d"><CategoryParameterRef CategoryParameter="p-d"/></ParamToColumn>
</ParamsToColumn></MemberParametersMap><FamilyParametersMap><ParamsToTemplate>
  <ParamTemplateValue ConstantValue="Steel"><CategoryParameterRef CategoryParameter="p-const"/></ParamTemplateValue>
</ParamsToTemplate></FamilyParametersMap></ParameterMap>
<FamilyTable><Columns><Column ColumnId="d" ValueType="double" UnitType="mm"/></Columns><Rows/></FamilyTable></Family>)");
    // Only one key is looked at here; the rest of the info document is held by the Info test. The
    // entries must come in the order in which the category declares its parameters.
    const ToolRun run = Partfam({"info", family, "--format", "json"});
    EXPECT_EQ(Parsed(run)["categoryParameters"], json::parse(R"([
        {"name": "p-d", "from": "column", "value": "d"},
        {"name": "p-const", "from": "constant", "value": "Steel"},
        {"name": "p-none", "from": null, "value": ""}])"))
        << run.out;
}

// One family seen by two commands. Column d is tied to parameter 1, which exists, and to parameter
// 9, which the template lacks; the second tie starts from a column "gone" that the table lacks.
TEST_F(JsonShapes, TemplatesAndBrokenTies) {
    const std::string family = Write("pins.xml", R"(<Family DisplayName="Pins">
  <FamilyTemplates><FamilyTemplate Name="Pin" FileName="pin.tpl">
    <GeneralizedParameter Id="1" ObjectType="kUserParameterObject" ObjectReferenceKey="d" SubObjectId="">
      <GeneralizedParameter Id="2" ObjectType="kPartFeatureObject" ObjectReferenceKey="Chamfer" SubObjectId="Visible"/>
    </GeneralizedParameter></FamilyTemplate></FamilyTemplates>
  <ParameterMap><MemberParametersMap><ColumnsToTemplate>
    <ColumnToTemplate TableColumn="d"><TemplatesParameter>
      <TemplateParameter TemplateName="Pin" ParameterId="1"/><TemplateParameter TemplateName="Pin" ParameterId="9"/>
    </TemplatesParameter></ColumnToTemplate>
    <ColumnToTemplate TableColumn="gone"><TemplatesParameter><TemplateParameter TemplateName="Pin" ParameterId="1"/>
    </TemplatesParameter></ColumnToTemplate>
  </ColumnsToTemplate></MemberParametersMap></ParameterMap>
  <FamilyTable><Columns><Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/></Columns>
  <Rows><Row RowId="p1"><Cell ColumnId="d">3</Cell></Row></Rows></FamilyTable></Family>)");
    const ToolRun info = Partfam({"info", family, "--format", "json"});
    // info lists the ties as the file states them: parameter 1 names "gone" beside "d", although
    // no such column exists. The tie to parameter 9 has no parameter to be listed under and does
    // not appear. Parameter 2 sits inside parameter 1, as in the file, with empty arrays of its
    // own.
    EXPECT_EQ(Parsed(info)["templates"], json::parse(R"([{"name": "Pin", "file": "pin.tpl", "parameters": [
        {"id": 1, "objectType": "kUserParameterObject", "key": "d", "subObject": "", "columns": ["d", "gone"],
         "parameters": [{"id": 2, "objectType": "kPartFeatureObject", "key": "Chamfer", "subObject": "Visible",
                         "columns": [], "parameters": []}]}]}])"))
        << info.out;
    // check names both broken ties and exits with 1. Where the parameter is missing, the template
    // and the parameter's id are given; where the column itself is missing, both are empty
    // strings.
    ExpectJson({"check", family, "--format", "json"}, 1,
               (R"({"files": [{"file": ")" + family + R"(", "problems": [
        {"what": "broken tie", "source": "d", "fromConstant": false, "template": "Pin", "parameter": "9",
         "missing": "parameter", "severity": "error"},
        {"what": "broken tie", "source": "gone", "fromConstant": false, "template": "", "parameter": "",
         "missing": "column", "severity": "error"}]}], "problems": 2, "errors": 2, "warnings": 0})")
                   .c_str());
}

TEST_F(JsonShapes, EvalAndCheck) {
    const std::string family = Write("washers.xml", kFamily);
    // A cell that fails leaves its column out of "values" and puts it under "errors": w1 has no
    // Bad value, w2 has 1. A failing cell does not fail the command, so the status is 0. OD was
    // not asked for and appears nowhere.
    ExpectJson({"eval", family, "--format", "json", "--columns", "d,Bad"}, 0,
               (R"({"file": ")" + family + R"(",
        "language": "", "columns": ["d", "Bad"],
        "members": [{"id": "w1", "values": {"d": 3}, "errors": {"Bad": "EvalFailed"}, "warnings": {}},
                    {"id": "w2", "values": {"d": 4.5, "Bad": 1}, "errors": {}, "warnings": {}}]})")
                   .c_str());
    // This file is never written, so that one of the two files given to check cannot be opened.
    const std::string missing = m_dir + "/missing.xml";
    // The unreadable file raises the status to 2, yet the other file is still checked and
    // reported. Its entry has "error" in place of "problems" and is not counted in the totals: the
    // two errors are the formula and the cell of w1. A null member marks a problem of the column
    // as a whole. The last raw string needs its own delimiter because the message holds a closing
    // bracket followed by a quote, which would end a plain one.
    ExpectJson({"check", family, missing, "--format", "json"}, 2,
               (R"({"files": [
        {"file": ")" +
                family + R"(", "problems": [
            {"member": null, "column": "Bad", "result": "EvalInvalidReference", "what": "formula",
             "severity": "error"},
            {"member": "w1", "column": "Bad", "result": "EvalFailed", "what": "cell", "severity": "error"}]},
        {"file": ")" +
                missing + R"(", "error": ")" + missing + R"json(: cannot open the file (no such file)"}],
        "problems": 2, "errors": 2, "warnings": 0})json")
                   .c_str());

    // Only the language and the first member's designation are compared, so other changes to the
    // example files leave this test alone.
    const ToolRun german = Partfam({"eval", Example("hexscrew.xml"), "--strings", Example("hexscrew.de-DE.xml"),
                                    "--lang", "de-DE", "--format", "json", "--columns", "designation"});
    EXPECT_EQ(Parsed(german)["language"], "de-DE") << german.out;
    EXPECT_EQ(Parsed(german)["members"][0]["values"]["designation"], "ISO 4017 M3x10") << german.out;
}

// Numbers as numbers, truth values as booleans, empty cells as null, the shown text beside a value
// that prints otherwise, and a value computed without units with its result among the warnings.
TEST_F(JsonShapes, TypedValuesAndWarnings) {
    // Column A multiplies two lengths but is declared in mm, which makes its values the ones
    // computed without units. Row r2 has no cells for n and s, to show what an empty cell becomes
    // for each type.
    const std::string family = Write("typed.xml", R"(<Family><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm"/>
  <Column ColumnId="n" ValueType="integer"/>
  <Column ColumnId="ok" ValueType="boolean"/>
  <Column ColumnId="s" ValueType="string"/>
  <Column ColumnId="A" ValueType="double" UnitType="mm" ColumnwideValue="{d}*{d}"/>
</Columns><Rows>
  <Row RowId="r1"><Cell ColumnId="d">1e3</Cell><Cell ColumnId="n">7</Cell><Cell ColumnId="ok">yes</Cell>
    <Cell ColumnId="s">12</Cell></Row>
  <Row RowId="r2"><Cell ColumnId="d">2.5</Cell><Cell ColumnId="ok">false</Cell></Row>
</Rows></FamilyTable></Family>)");
    // In r1, "1e3" becomes 1000 and "yes" becomes true, so both have their written text under
    // "texts"; 7 prints as written and has none. The 12 in column s stays a string because the
    // column's type decides, not the look of the text. A is 1000*1000 and 2.5*2.5. In r2 the
    // missing integer is null but the missing string is "", and with no text to show the key
    // "texts" is left out altogether, unlike "errors" and "warnings".
    ExpectJson({"eval", family, "--format", "json"}, 0,
               (R"({"file": ")" + family + R"(", "language": "",
        "columns": ["d", "n", "ok", "s", "A"], "members": [
          {"id": "r1", "values": {"d": 1000, "n": 7, "ok": true, "s": "12", "A": 1000000},
           "errors": {}, "warnings": {"A": "EvalUnitless"}, "texts": {"d": "1e3", "ok": "yes"}},
          {"id": "r2", "values": {"d": 2.5, "n": null, "ok": false, "s": "", "A": 6.25},
           "errors": {}, "warnings": {"A": "EvalUnitless"}}]})")
                   .c_str());
}

TEST_F(JsonShapes, Toc) {
    // A hidden category inside a visible one, a reference to a family that is not listed (f-gone),
    // and a top category with nothing in it.
    const std::string catalog = Write("catalog.xml", R"(<TableOfContents>
  <Families><Family InternalName="f-bolt" DisplayName="Hex bolt"/></Families>
  <Categories>
    <Category InternalName="c-fast" DisplayName="Fasteners">
      <Category InternalName="c-screws" Hidden="true">
        <FamilyReference InternalName="f-bolt"/><FamilyReference InternalName="f-gone"/>
      </Category>
    </Category>
    <Category InternalName="c-top"/>
  </Categories></TableOfContents>)");
    // Without options hidden categories are printed too, marked as such. The reference to f-gone
    // is kept with "inFamilies" false and an empty display name, so a broken reference can be told
    // from a family that merely has no name.
    ExpectJson({"toc", catalog, "--format", "json"}, 0, R"({"categories": [
        {"internalName": "c-fast", "displayName": "Fasteners", "hidden": false, "families": [], "categories": [
            {"internalName": "c-screws", "displayName": "", "hidden": true, "families": [
                {"internalName": "f-bolt", "displayName": "Hex bolt", "inFamilies": true},
                {"internalName": "f-gone", "displayName": "", "inFamilies": false}],
             "categories": []}]},
        {"internalName": "c-top", "displayName": "", "hidden": false, "families": [], "categories": []}]})");
    // A path runs from the outermost category down to the one sought. Its steps carry no
    // "families" or "categories", unlike the tree above. Both queries below lead to c-screws and
    // so share it.
    const char* path = R"([{"internalName": "c-fast", "displayName": "Fasteners", "hidden": false},
                           {"internalName": "c-screws", "displayName": "", "hidden": true}])";
    ExpectJson({"toc", catalog, "--format", "json", "--category", "c-screws"}, 0,
               (std::string(R"({"path": )") + path + "}").c_str());
    // The family is asked for by its display name and answered with its internal one. "categories"
    // is an array of paths, one entry here because only c-screws refers to the bolt.
    ExpectJson({"toc", catalog, "--format", "json", "--family", "Hex bolt"}, 0,
               (std::string(R"({"family": {"internalName": "f-bolt", "displayName": "Hex bolt", "inFamilies": true},
                   "categories": [{"path": )") +
                path + "}]}")
                   .c_str());
    // Hiding c-screws takes its family references along. Its parent c-fast stays, with an empty
    // "categories" array.
    ExpectJson({"toc", catalog, "--format", "json", "--hide-hidden"}, 0, R"({"categories": [
        {"internalName": "c-fast", "displayName": "Fasteners", "hidden": false, "families": [], "categories": []},
        {"internalName": "c-top", "displayName": "", "hidden": false, "families": [], "categories": []}]})");
}

} // namespace
