// What the tool shows of a family's templates and ties.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/ToolRunner.h"

namespace {

using partfam::test::ToolRun;

// Two ties hold: column d feeds parameter 1 of Pin, and c feeds parameter 2, which is nested
// inside 1. Three are broken, each in its own way: d points to a template Sleeve that is not there
// and to a parameter 9 that Pin lacks, and the column "gone" is not in the table.
const char kFamily[] = R"(<Family DisplayName="Pins">
  <FamilyTemplates>
    <FamilyTemplate Name="Pin" FileName="pin.tpl">
      <GeneralizedParameter Id="1" ObjectType="kUserParameterObject" ObjectReferenceKey="d" SubObjectId="">
        <GeneralizedParameter Id="2" ObjectType="kPartFeatureObject" ObjectReferenceKey="Chamfer" SubObjectId="Visible"/>
      </GeneralizedParameter>
    </FamilyTemplate>
  </FamilyTemplates>
  <ParameterMap><MemberParametersMap><ColumnsToTemplate>
    <ColumnToTemplate TableColumn="d"><TemplatesParameter>
      <TemplateParameter TemplateName="Pin" ParameterId="1"/>
      <TemplateParameter TemplateName="Sleeve" ParameterId="1"/>
      <TemplateParameter TemplateName="Pin" ParameterId="9"/>
    </TemplatesParameter></ColumnToTemplate>
    <ColumnToTemplate TableColumn="c"><TemplatesParameter><TemplateParameter TemplateName="Pin" ParameterId="2"/></TemplatesParameter></ColumnToTemplate>
    <ColumnToTemplate TableColumn="gone"><TemplatesParameter><TemplateParameter TemplateName="Pin" ParameterId="1"/></TemplatesParameter></ColumnToTemplate>
  </ColumnsToTemplate></MemberParametersMap></ParameterMap>
  <FamilyTable><Columns>
    <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
    <Column ColumnId="c" ValueType="boolean"/>
  </Columns><Rows><Row RowId="p1"><Cell ColumnId="d">3</Cell><Cell ColumnId="c">true</Cell></Row></Rows></FamilyTable>
</Family>)";

// Runs the command line tool as a user would and judges it by exit status, output and written
// files. Each test gets its own temporary directory with a fresh copy of the family, so tests
// cannot see each other's files.
class MappingCommand : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI is not set";
        // mkdtemp replaces the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/partfam-mapping-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
        m_family = m_dir + "/pins.xml";
        // The stream is a temporary and closes at the end of this statement, so the file is
        // complete before the tool reads it.
        std::ofstream(m_family, std::ios::binary) << kFamily;
    }
    void TearDown() override {
        // TearDown also runs when SetUp skipped the test or failed to create the directory. m_dir
        // is then still empty and there is nothing to remove.
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }
    ToolRun Run(const std::vector<std::string>& args) const { return partfam::test::RunTool(m_cli, args, m_dir); }

    std::string m_cli, m_dir, m_family;
};

TEST_F(MappingCommand, InfoShowsTemplatesTheirTreesAndWhatFeedsThem) {
    const ToolRun run = Run({"info", m_family});
    ASSERT_EQ(run.status, 0) << run.err;
    // The listing shows ties as they are stored, so "gone" appears as a source of parameter 1
    // although no such column exists; judging ties is left to check. Parameter 2 is indented
    // further because it is nested in 1, and its SubObjectId follows the slash.
    const std::string expected = "  Pin  (pin.tpl)\n"
                                 "    1    kUserParameterObject           d  <- d, gone\n"
                                 "      2    kPartFeatureObject             Chamfer / Visible  <- c\n";
    EXPECT_NE(run.out.find(expected), std::string::npos) << run.out;
}

TEST_F(MappingCommand, CheckListsBrokenTies) {
    const ToolRun run = Run({"check", m_family});
    // Broken ties give status 1 and are listed on standard output, unlike a refused command, which
    // gives 2 and writes to standard error.
    EXPECT_EQ(run.status, 1) << run.err;
    // The whole output is compared, so the two valid ties must not be mentioned. The lines follow
    // the order of the parameter map.
    EXPECT_EQ(run.out, m_family + ": broken tie: column d -> template Sleeve parameter 1: no such template\n" +
                           m_family + ": broken tie: column d -> template Pin parameter 9: no such parameter\n" +
                           m_family + ": broken tie: column gone: no such column\n");
}

TEST_F(MappingCommand, AddTemplateTiesColumnsToNewUserParameters) {
    const std::string out = m_dir + "/out.xml";
    // Each --map reads KEY=COLUMN: the template's parameter Dia takes its value from column d. The
    // result goes to a second file, which info then reads back to show that the ties were saved.
    const ToolRun run = Run({"add-template", m_family, "--name", "Cad", "--file", "pin.FCStd", "--map", "Dia=d",
                             "--map", "chamfered=c", "-o", out});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "added template Cad (pin.FCStd): Dia <- d, chamfered <- c\n");
    const ToolRun info = Run({"info", out});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::string expected = "  Cad  (pin.FCStd)\n"
                                 "    0    kUserParameterObject           Dia  <- d\n"
                                 "    1    kUserParameterObject           chamfered  <- c\n";
    EXPECT_NE(info.out.find(expected), std::string::npos) << info.out;
    const std::string xml = partfam::test::ReadFileText(out);
    // The new parameter takes its type from the tied column: c is boolean and has no unit, hence
    // the empty UnitType.
    EXPECT_NE(xml.find(R"(ObjectReferenceKey="chamfered" SubObjectId="" ObjectType="kUserParameterObject" )"
                       R"(ValueType="boolean" UnitType="")"),
              std::string::npos)
        << xml;

    // In place, on a family that had neither templates nor a parameter map.
    const std::string bare = m_dir + "/bare.xml";
    std::ofstream(bare, std::ios::binary) << R"(<Family><FamilyTable><Columns>
        <Column ColumnId="d" ValueType="double" UnitType="mm"/></Columns><Rows/></FamilyTable></Family>)";
    // With --in-place the family file itself is rewritten, so the info call below reads the same
    // path.
    ASSERT_EQ(Run({"add-template", bare, "--name", "T", "--file", "t.FCStd", "--map", "d=d", "--in-place"}).status, 0);
    const ToolRun json = Run({"info", bare, "--format", "json"});
    EXPECT_NE(json.out.find(R"("template": "t.FCStd")"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find(R"("key": "d")"), std::string::npos) << json.out;
}

TEST_F(MappingCommand, AddTemplateRefusesAndWritesNothing) {
    // Template names and keys are compared without regard to case, so PIN clashes with Pin and K
    // with k. A mapping needs both a key and the equals sign, which is why "=d" and "d" are
    // refused alike.
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--name", "PIN", "--file", "x"}, "a template named 'PIN' exists already"},
        {{"--name", "New", "--file", "x", "--map", "k=nope"}, "no column 'nope' in the family"},
        {{"--name", "New", "--file", "x", "--map", "k=d", "--map", "K=c"}, "the key 'K' is given twice"},
        {{"--name", "New", "--file", "x", "--map", "=d"}, "'=d' is not KEY=COLUMN"},
        {{"--name", "New", "--file", "x", "--map", "d"}, "'d' is not KEY=COLUMN"},
        {{"--name", "", "--file", "x"}, "the template needs a name"},
    };
    // All cases can share one output path, because a refused command must not create the file.
    const std::string out = m_dir + "/out.xml";
    for (const auto& c : cases) {
        std::vector<std::string> args = {"add-template", m_family};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", out});
        const ToolRun run = Run(args);
        EXPECT_EQ(run.status, 2) << c.message;
        EXPECT_EQ(run.err, "partfam: " + m_family + ": " + c.message + "\n");
        EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    }
}

} // namespace
