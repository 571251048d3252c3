// The fixture of the tool's tests: the tool, run as a user would in a folder of the test's own,
// and the small families the tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/ToolRunner.h"

namespace partfam::test {

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        m_cli = partfam::test::ToolPath();
        if (m_cli.empty())
            GTEST_SKIP() << "PARTFAM_CLI names no tool";
        // Tests may run at once (ctest -j): each gets a folder of its own.
        m_dir = std::string(PARTFAM_BINARY_DIR) + "/cli-test-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::system(("mkdir -p " + partfam::test::ShellQuote(m_dir)).c_str());
    }

    ToolRun Partfam(const std::vector<std::string>& args) { return partfam::test::RunTool(m_cli, args, m_dir); }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    static std::string Example(const std::string& name) {
        return std::string(PARTFAM_SOURCE_DIR) + "/examples/" + name;
    }

    std::string m_cli, m_dir;
};

inline const char kFamily[] = R"(<Family DisplayName="Washers"><FamilyTable><Columns>
  <Column ColumnId="d" ValueType="double" UnitType="mm" KeyWeight="1"/>
  <Column ColumnId="OD" ValueType="double" UnitType="mm" ColumnwideValue="{d}*2"/>
  <Column ColumnId="Note" ValueType="string"/>
  <Column ColumnId="Bad" ValueType="double" UnitType="mm" ColumnwideValue="{Missing}+1"/>
</Columns><Rows>
  <Row RowId="w1"><Cell ColumnId="d">3</Cell><Cell ColumnId="Note">flat, ""thin""</Cell></Row>
  <Row RowId="w2"><Cell ColumnId="d">4.5</Cell><Cell ColumnId="Bad">1</Cell></Row>
</Rows></FamilyTable></Family>)";

} // namespace partfam::test
