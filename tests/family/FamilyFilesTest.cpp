// Opening a family from its files as every front end does: what is refused, with which words,
// and what is only warned about.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "expr/DefaultEvaluatorProvider.h"
#include "family/FamilyFiles.h"
#include "table/EncapFamilyTable.h"
#include "text/Utf.h"

namespace {

using partfam::FamilyOpenProblem;
using partfam::FamilySource;

// Each test works in a folder of its own, named after the test, so files of one test cannot stand
// in for those of another. A test writes its inputs with Write, puts the returned paths in a
// FamilySource and hands that to Open, which makes a new evaluator provider for each call.
class FamilyFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = std::string(PARTFAM_BINARY_DIR) + "/family-files-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Emptying the folder before the test rather than after it keeps leftovers of an earlier
        // run out, such as a file at the path a test expects to be missing.
        std::system(("rm -rf '" + m_dir + "' && mkdir -p '" + m_dir + "'").c_str());
    }
    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = m_dir + "/" + name;
        // The unnamed stream ends with this statement, so the file is flushed and closed before
        // its path is returned.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::unique_ptr<CEncapFamily> Open(const FamilySource& source, FamilyOpenProblem& problem,
                                       std::vector<std::string>* warnings = nullptr) {
        return partfam::OpenFamilyFiles(source, new CDefaultEvaluatorProvider(), problem, warnings);
    }
    std::string m_dir;
};

const char kFamily[] = R"(<Family><FamilyTable><Columns><Column ColumnId="d" ValueType="double" UnitType="mm"/>
</Columns><Rows><Row RowId="r1"><Cell ColumnId="d">3</Cell></Row></Rows></FamilyTable></Family>)";

// The language is put in as given, so a test can vary its spelling. The default row r1 exists in
// kFamily; another row, such as r9, gives strings for a member the family does not have.
std::string Strings(const char* language, const char* row = "r1") {
    return std::string(R"(<LocalizedStrings xml:lang=")") + language +
           R"("><Table><ColumnStrings ColumnId="d"><Title>D</Title><Rows><CellString RowId=")" + row +
           R"(">x</CellString></Rows></ColumnStrings></Table></LocalizedStrings>)";
}

// Each case spoils one input only: the last three pair a good family with a bad string document or
// cache folder, and the problem must then name that path and not the family's.
TEST_F(FamilyFiles, UnusableInputIsRefusedWithItsFileAndKind) {
    const std::string family = Write("f.xml", kFamily), notXml = Write("n.xml", "not < xml");
    // The tags of the latin document are well formed; what spoils it is the byte 0xFF, which
    // occurs nowhere in UTF-8, the encoding XML assumes without a declaration.
    const std::string catalog = Write("c.xml", "<TableOfContents/>"), latin = Write("l.xml", "<a>\xff</a>");
    // A regular file cannot hold a folder, so making blocker/cache fails whatever rights the tests
    // run with.
    const std::string missing = m_dir + "/missing.xml", blocker = Write("blocker", "a file, not a folder");
    const struct {
        FamilySource source;
        FamilyOpenProblem::Kind kind;
        std::string file;
        const char* message; // the start of it
        int errorNumber;
    } cases[] = {
        {{missing, nullptr, {}, ""}, FamilyOpenProblem::Unreadable, missing, "cannot open the file", ENOENT},
        {{notXml, nullptr, {}, ""}, FamilyOpenProblem::NotAFamily, notXml, "not an XML document", 0},
        {{latin, nullptr, {}, ""}, FamilyOpenProblem::NotAFamily, latin, "", 0},
        {{catalog, nullptr, {}, ""}, FamilyOpenProblem::NotAFamily, catalog, "not a family document", 0},
        {{family, nullptr, {missing}, ""}, FamilyOpenProblem::Unreadable, missing, "cannot open the file", ENOENT},
        {{family, nullptr, {notXml}, ""}, FamilyOpenProblem::NotAFamily, notXml, "not an XML document", 0},
        {{family, nullptr, {}, blocker + "/cache"},
         FamilyOpenProblem::CacheFolder,
         blocker + "/cache",
         "cannot make the cache folder",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        FamilyOpenProblem problem;
        EXPECT_EQ(Open(c.source, problem), nullptr);
        EXPECT_EQ(problem.kind, c.kind);
        EXPECT_EQ(problem.file, c.file);
        // With position 0, rfind tries the start of the message only: it gives 0 when the message
        // begins with the expected words, else npos. The empty text of the latin case matches any
        // message and so leaves the wording open.
        EXPECT_EQ(problem.message.rfind(c.message, 0), 0u) << problem.message;
        EXPECT_EQ(problem.errorNumber, c.errorNumber);
        EXPECT_EQ(problem.Text(), c.file + ": " + problem.message);
    }
}

TEST_F(FamilyFiles, DoubtfulStringsAreWarnedAboutAndUsed) {
    FamilySource source;
    source.path = Write("f.xml", kFamily);
    source.strings = {Write("en.xml", Strings("en-US")), Write("en2.xml", Strings("EN-us")),
                      Write("other.xml", Strings("de-DE", "r9"))};
    FamilyOpenProblem problem;
    std::vector<std::string> warnings;
    auto family = Open(source, problem, &warnings);
    ASSERT_NE(family, nullptr) << problem.Text();
    EXPECT_EQ(problem.kind, FamilyOpenProblem::None);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], source.strings[1] + ": repeats the language 'EN-us' of " + source.strings[0]);
    EXPECT_EQ(warnings[1], source.strings[2] +
                               ": has strings for 0 columns and 1 members that the family does not have "
                               "(another family's?)");

    // A text read already (standard input) is taken as it is; the path only names it.
    const std::string text = kFamily;
    // The source only points at the string, so text has to live until Open returns.
    FamilySource given;
    given.path = "-";
    given.text = &text;
    auto fromText = Open(given, problem);
    ASSERT_NE(fromText, nullptr) << problem.Text();
    EXPECT_EQ(fromText->GetEncapFamilyTable()->GetRowsCount(), 1);
}

// A host's texts get the same checks; the string documents are named by their place.
TEST_F(FamilyFiles, TextsAreCheckedAsFilesAre) {
    const std::u16string family = partfam::ToUtf16(kFamily), english = partfam::ToUtf16(Strings("en-US"));
    const struct {
        std::u16string family;
        std::vector<std::u16string> strings;
        const char* text; // of the problem; empty: opened
    } cases[] = {
        {family, {english}, ""},
        {family, {english, u"<x"}, "string document 1: not an XML document"},
        {u"<Other/>", {}, "not a family document (its root element has no FamilyTable)"},
    };
    for (const auto& c : cases) {
        FamilyOpenProblem problem;
        auto opened = partfam::OpenFamilyTexts(c.family, c.strings, "", new CDefaultEvaluatorProvider(), problem);
        // An empty expected text stands for success, where the pointer must be set. The prefix
        // check below holds for any text in that case, so this line alone decides it.
        EXPECT_EQ(opened == nullptr, *c.text != 0) << c.text;
        EXPECT_EQ(problem.Text().rfind(c.text, 0), 0u) << problem.Text();
    }
}

TEST_F(FamilyFiles, TheLanguageOfValuesIsTheFamilysSpelling) {
    FamilySource source;
    source.path = Write("f.xml", kFamily);
    source.strings = {Write("en.xml", Strings("en-US")), Write("de.xml", Strings("de-DE"))};
    FamilyOpenProblem problem;
    auto family = Open(source, problem);
    ASSERT_NE(family, nullptr) << problem.Text();
    // An empty request gives en-US here, the language of the first string document. A request that
    // differs only in case comes back as the document spells it, and an unknown one comes back as
    // requested, with false and the list of languages there are.
    const struct {
        const char16_t* requested;
        bool known;
        const char16_t* language;
    } cases[] = {{u"", true, u"en-US"}, {u"DE-de", true, u"de-DE"}, {u"fr-FR", false, u"fr-FR"}};
    for (const auto& c : cases) {
        std::u16string language, known;
        EXPECT_EQ(partfam::ChooseFamilyLanguage(*family, c.requested, language, &known), c.known);
        EXPECT_EQ(language, c.language);
        if (!c.known) {
            EXPECT_EQ(known, u"en-US, de-DE");
        }
    }
}

} // namespace
