// Loading and saving files, their encodings, and the indentation of formatted saves.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "XmlTestSupport.h"
#include "platform/Files.h"
#include "xml/DocumentText.h"

using namespace xmltest;

namespace {

// Gives a test an empty folder to write in and removes it afterwards. The process id in the folder
// name keeps parallel test processes apart. Tests run one after another in one process share the
// same name, so TearDown has to clear the folder before the next SetUp.
class XmlFiles : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = ::testing::TempDir() + "xml_files_" + std::to_string(::getpid());
        ::mkdir(m_folder.c_str(), 0700);
    }
    // rmdir removes nothing but an empty folder, so the files go first. Skipping names with a
    // leading dot keeps "." and ".." out of the deletion. If the folder cannot be opened, the
    // deletion is skipped and rmdir is still tried.
    void TearDown() override {
        if (DIR* dir = ::opendir(m_folder.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (entry->d_name[0] != '.')
                    std::remove(Path(entry->d_name).c_str());
            ::closedir(dir);
        }
        ::rmdir(m_folder.c_str());
    }
    std::string Path(const std::string& name) const { return m_folder + "/" + name; }
    // The result of ReadFile is dropped, so a failed read shows up in the caller's comparison with
    // the expected bytes and not here.
    static std::string Read(const std::string& path) {
        std::string bytes;
        partfam::platform::ReadFile(path, bytes);
        return bytes;
    }
    // The file's text after a formatted save of the document.
    std::string Formatted(const std::string& xml) {
        // The file name is fixed, so each call overwrites the file of the call before. The save is
        // checked with EXPECT because ASSERT needs a function returning void; after a failed save
        // the test goes on and compares whatever the file holds.
        XMLParser parser = Parse(xml);
        const std::string path = Path("formatted.xml");
        EXPECT_TRUE(parser.SaveXmlDocument(path, true));
        return Read(path);
    }

    // Has no trailing slash, since Path adds one. It is also passed as it stands where a test
    // needs a path that names a folder.
    std::string m_folder;
};

// Whether the path ends in "/{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.xml" with upper-case digits.
bool IsTemporaryName(const std::string& path) {
    // A bare file name without a slash is taken whole, so names straight from readdir can be
    // checked as well as full paths.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // One brace, 36 characters of digits and dashes and the five of "}.xml" make 42. The size has
    // to be tested first: front() needs a non-empty string, and compare throws when it starts
    // beyond the end.
    if (name.size() != 42 || name.front() != '{' || name.compare(37, 5, "}.xml") != 0)
        return false;
    // Positions 1 to 36 lie between the braces. Groups of 8, 4, 4, 4 and 12 digits put the dashes
    // at 9, 14, 19 and 24; at other positions a digit or an upper-case A to F is required.
    for (size_t i = 1; i < 37; ++i) {
        const char c = name[i];
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

// Writes the low byte of each code unit first, whatever the byte order of the machine. A character
// beyond U+FFFF is two units and so four bytes: U+1F529 is D83D DD29 and becomes 3D D8 29 DD.
std::string Utf16Le(const std::u16string& text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

TEST_F(XmlFiles, Utf16DocumentsSaveWithByteOrderMarkAndLoadBack) {
    XMLParser parser;
    // The text set next declares UTF-16 as well, and its attribute holds a character that needs a
    // surrogate pair, so an encoder that handles single units alone would fail here.
    ASSERT_TRUE(parser.CreateXmlDocument(u"UTF-16"));
    ASSERT_TRUE(
        parser.SetXml(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><Strings lang=\"\U0001F529\">caf\u00e9</Strings>"));
    const std::string path = Path("strings.xml");
    // Saves through the UTF-16 form of the path and loads below through the UTF-8 form, so both
    // overloads must reach the same file.
    ASSERT_TRUE(parser.SaveXmlDocument(partfam::ToUtf16(path), false));
    const std::string bytes = Read(path);
    // The save adds a line break after the declaration and another after the root; neither is in
    // the text given to SetXml.
    const std::string expected =
        "\xFF\xFE" +
        Utf16Le(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Strings lang=\"\U0001F529\">caf\u00e9</Strings>\n");
    EXPECT_EQ(bytes, expected);

    XMLParser loaded;
    ASSERT_TRUE(loaded.LoadXmlDocument(path));
    EXPECT_EQ(Xml(loaded), Xml(parser));
    XMLNode found;
    // The option 'i' ignores case, so "café" matches "CAFÉ" provided the é came back as one
    // character and not as two stray bytes. The path starts at self::*, which tests the root
    // element itself.
    EXPECT_TRUE(loaded.GetRootNode().GetChildNode(u"self::*[ms:string-compare(., 'CAFÉ', '', 'i') = 0]", found));
}

TEST_F(XmlFiles, DocumentsWithoutDeclaredEncodingSaveAsUtf8) {
    // The second document has a declaration without an encoding. The save must not add one: the
    // expected file is the input plus a final line break.
    for (const char* xml : {"<r a=\"\xF0\x9F\x94\xA9\">\xC3\xA9</r>", "<?xml version=\"1.0\"?>\n<r/>"}) {
        SCOPED_TRACE(xml);
        XMLParser parser = Parse(xml);
        const std::string path = Path("plain.xml");
        ASSERT_TRUE(parser.SaveXmlDocument(path, false));
        EXPECT_EQ(Read(path), std::string(xml) + "\n") << "UTF-8, no byte-order mark";
        XMLParser loaded;
        ASSERT_TRUE(loaded.LoadXmlDocument(partfam::ToUtf16(path)));
        EXPECT_EQ(Xml(loaded), Xml(parser));
    }
    // The string handed to the parser is UTF-8 although its declaration says ISO-8859-1. The
    // declared encoding takes effect when saving: the two bytes C3 A9 become the single byte E9,
    // and loading turns it back.
    XMLParser latin = Parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9</r>");
    ASSERT_TRUE(latin.SaveXmlDocument(Path("latin.xml"), false));
    EXPECT_EQ(Read(Path("latin.xml")), "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<r>\xE9</r>\n");
    XMLParser loaded;
    ASSERT_TRUE(loaded.LoadXmlDocument(Path("latin.xml")));
    EXPECT_EQ(Text(loaded.GetRootNode()), "\xC3\xA9");
}

// The same parser goes through three failing loads, so the order matters: the two that get no
// bytes must leave <Keep/> for the next check, and the one that empties the document comes last.
TEST_F(XmlFiles, FailedLoadsKeepOrEmptyTheDocument) {
    XMLParser parser = Parse("<Keep/>");
    EXPECT_FALSE(parser.LoadXmlDocument(Path("missing.xml")));
    EXPECT_EQ(Xml(parser), "<Keep/>\n") << "a missing file leaves the document as it was";
    EXPECT_FALSE(parser.LoadXmlDocument(m_folder));
    EXPECT_EQ(Xml(parser), "<Keep/>\n") << "so does a folder";

    // This file can be read but its tags do not match, so the load fails in the parser and not in
    // the file access. With no root element left, GetRootNode yields the document node, hence the
    // name "#document" below.
    ASSERT_TRUE(partfam::platform::WriteFileAtomically(Path("broken.xml"), std::string("<Keep><broken></Keep>")));
    EXPECT_FALSE(parser.LoadXmlDocument(Path("broken.xml")));
    EXPECT_EQ(Name(parser.GetRootNode()), "#document") << "a file that does not parse empties the document";
    std::u16string message;
    EXPECT_TRUE(parser.GetParseError(message));
}

TEST_F(XmlFiles, AFailedSaveLeavesTheOldFile) {
    const std::string path = Path("kept.xml");
    ASSERT_TRUE(partfam::platform::WriteFileAtomically(path, std::string("<Old/>")));
    XMLParser parser = Parse("<New/>");
    // The unknown encoding is accepted here and refused by the save. The file at the path must
    // still hold its old bytes at that point.
    ASSERT_TRUE(parser.CreateXmlDocument(u"X-NO-SUCH-ENCODING"));
    EXPECT_FALSE(parser.SaveXmlDocument(path, false));
    EXPECT_EQ(Read(path), "<Old/>");
    EXPECT_FALSE(parser.SaveXmlDocument(Path("no/such/folder/x.xml"), false));
    // An empty path is a failure, unlike the null path in the next test, which asks for a
    // generated file name.
    EXPECT_FALSE(parser.SaveXmlDocument(std::string(), false));
}

TEST_F(XmlFiles, SavingWithoutAPathWritesATemporaryFile) {
    std::u16string generated;
    EXPECT_TRUE(XMLParser::GenericXmlFilename(generated));
    EXPECT_TRUE(IsTemporaryName(partfam::ToUtf8(generated))) << partfam::ToUtf8(generated);
    // Lower-case digits must be refused, which shows that the helper itself can fail.
    EXPECT_FALSE(IsTemporaryName("/tmp/{0123abcd-0000-0000-0000-000000000000}.xml"));

    // setenv may invalidate the pointer getenv returned, so the value is copied first. Afterwards
    // the pointer is merely tested for null, to tell a variable that was unset from one that was
    // empty.
    const char* oldTemp = std::getenv("TMPDIR");
    const std::string saved = oldTemp ? oldTemp : "";
    ::setenv("TMPDIR", m_folder.c_str(), 1);
    ASSERT_TRUE(XMLParser::GenericXmlFilename(generated));
    // Searching backwards from position 0 can match at the very start alone, so this tests for a
    // prefix.
    EXPECT_EQ(partfam::ToUtf8(generated).rfind(m_folder + "/{", 0), 0u);
    XMLParser parser = Parse("<Temp/>");
    // The cast selects the overload, as a plain nullptr would fit more than one kind of path. The
    // result is kept in a variable and asserted after TMPDIR is restored, because a failing ASSERT
    // leaves the test at once.
    const bool savedOk = parser.SaveXmlDocument(static_cast<const char16_t*>(nullptr), false);
    if (oldTemp)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    ASSERT_TRUE(savedOk);
    int files = 0;
    DIR* dir = ::opendir(m_folder.c_str());
    ASSERT_NE(dir, nullptr);
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        ++files;
        EXPECT_TRUE(IsTemporaryName(entry->d_name)) << entry->d_name;
        EXPECT_EQ(Read(Path(entry->d_name)), "<Temp/>\n");
    }
    ::closedir(dir);
    // GenericXmlFilename was also called with TMPDIR set to this folder, so a count of one shows
    // that generating a name creates no file.
    EXPECT_EQ(files, 1);
}

// An element that holds just text stays on one line; one with child elements gets a line per child
// and its end tag on a line of its own. Declarations come out with double quotes, whichever were
// read.
TEST_F(XmlFiles, FormattedSavesIndentTwoSpacesPerLevel) {
    EXPECT_EQ(Formatted("<R><A><B>x</B></A></R>"), "<R>\n  <A>\n    <B>x</B>\n  </A>\n</R>\n");
    EXPECT_EQ(Formatted("<R/>"), "<R/>\n");
    EXPECT_EQ(Formatted("<R><A>1</A><B/></R>"), "<R>\n  <A>1</A>\n  <B/>\n</R>\n");
    EXPECT_EQ(Formatted("<R><A/>text<!--c--><B/></R>"), "<R>\n  <A/>text\n  <!--c-->\n  <B/>\n</R>\n")
        << "comments are indented like elements, text is left as it is";
    EXPECT_EQ(Formatted("<?xml version='1.0' encoding='UTF-8'?><R><A/></R>"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<R>\n  <A/>\n</R>\n");
}

TEST_F(XmlFiles, IndentationStopsAt78Spaces) {
    std::string xml;
    // Elements e0 to e41 are nested. Element i is indented by 2i spaces: e39 reaches exactly 78,
    // while e40 and e41 would need 80 and 82 and so show the limit.
    const int depth = 42;
    for (int i = 0; i < depth; ++i)
        xml += "<e" + std::to_string(i) + ">";
    xml += "x";
    for (int i = depth - 1; i >= 0; --i)
        xml += "</e" + std::to_string(i) + ">";
    const std::string text = Formatted(xml);
    // Start tags of the root's children (level 0) get 2 spaces, level n gets 2n + 2, at most 78.
    for (int i = 1; i < depth; ++i) {
        // The closing bracket belongs to the search text, otherwise "<e1" would also match
        // "<e10>".
        const size_t at = text.find("<e" + std::to_string(i) + ">");
        ASSERT_NE(at, std::string::npos);
        const size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_EQ(at - lineStart, static_cast<size_t>(std::min(2 * (i - 1) + 2, 78))) << "level " << i - 1;
    }
    // Stops one short of the start tag loop: the innermost element holds just "x", so its end tag
    // follows on the same line and has no indentation to measure.
    for (int i = 1; i < depth - 1; ++i) {
        const size_t at = text.find("</e" + std::to_string(i) + ">");
        const size_t lineStart = text.rfind('\n', at) + 1;
        EXPECT_EQ(at - lineStart, static_cast<size_t>(std::min(2 * (i - 1) + 2, 78))) << "end tag, level " << i - 1;
    }
}

TEST_F(XmlFiles, FormattingChangesTheDocumentInMemory) {
    XMLParser parser = Parse("<R><A/>t<B/></R>");
    XMLNode root = parser.GetRootNode();
    ASSERT_TRUE(parser.SaveXmlDocument(Path("once.xml"), true));
    // Indentation text nodes now sit before A, before B (next to the text "t", not merged into
    // it) and after B.
    EXPECT_EQ(root.GetChildCount(), 6);
    XMLNode node;
    // Indexes count from 0: indentation, A, then "t" at 2.
    ASSERT_TRUE(root.GetChildNodeByIdx(2, node));
    EXPECT_EQ(Text(node), "t");
    // The indentation is doubled before A and before B, but the line break before the end tag of R
    // stays single.
    ASSERT_TRUE(parser.SaveXmlDocument(Path("twice.xml"), true));
    EXPECT_EQ(Read(Path("twice.xml")), "<R>\n  \n  <A/>t\n  \n  <B/>\n</R>\n")
        << "a second formatted save adds a second set";

    // Read back, layout-only text is no content: the children are those before formatting (the
    // indentation next to "t" became part of that text in the file).
    XMLParser loaded;
    ASSERT_TRUE(loaded.LoadXmlDocument(Path("twice.xml")));
    EXPECT_EQ(loaded.GetNodesCount(), 3);
    EXPECT_EQ(Xml(loaded), "<R><A/>t\n  \n  <B/></R>\n");

    // FormatXml over a list of one's own choosing.
    XMLParser other = Parse("<R><A><B/></A></R>");
    XMLNode a = Child(other.GetRootNode(), "A");
    // The level comes from the caller and not from the depth in the tree. Level 3 gives 2 * 3 + 2
    // = 8 spaces before B and 6 before the end tag of A, though A is directly below the root.
    XMLParser::FormatXml(other.GetDocument(), a.GetChildNodes(), 3);
    EXPECT_EQ(Xml(a), "<A>\n        <B/>\n      </A>");
    // Null for the document, the list or both must be accepted without a crash. The temporary
    // parser below lives until the end of its statement, so its document is valid during the call.
    XMLParser::FormatXml(nullptr, nullptr, 0);
    XMLParser::FormatXml(Parse("<R/>").GetDocument(), nullptr, 0);
}

} // namespace

namespace {

TEST_F(XmlFiles, DeclaredEncodingsAreHonouredOrRefused) {
    // The literal is split because a hex escape takes in all hex digits that follow: "\xDFe" would
    // be read as one value. The expected text in the table is split for the same reason.
    const std::string body = "<r a=\"M\xFCller\">Gr\xF6\xDF"
                             "e</r>"; // Latin-1 bytes
    // Each row is written to a file and read by three readers, which must agree. In the cut UTF-16
    // row, the mark, four characters and a lone "<" make 2 + 8 + 1 = 11 bytes, which leaves half a
    // character at the end. The byte 80 in windows-1252 is the euro sign, E2 82 AC in UTF-8.
    const struct {
        const char* what;
        std::string bytes;
        const char* text; // UTF-8 of the root's text, or null when the file is refused
    } cases[] = {
        {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + body,
         "Gr\xC3\xB6\xC3\x9F"
         "e"},
        {"windows-1252", "<?xml version='1.0' encoding='windows-1252'?><r>\x80</r>", "\xE2\x82\xAC"},
        {"UTF-16 without a byte-order mark", Utf16Le(u"<?xml version=\"1.0\"?><r>\u00e9</r>"), "\xC3\xA9"},
        {"UTF-8 mislabelled as UTF-16", "<?xml version='1.0' encoding='UTF-16'?><r>\xC3\xA9</r>", "\xC3\xA9"},
        {"Latin-1 bytes without a declaration", body, nullptr},
        {"Latin-1 bytes declared as UTF-8", "<?xml version='1.0' encoding='UTF-8'?>" + body, nullptr},
        {"bytes US-ASCII does not have", "<?xml version='1.0' encoding='US-ASCII'?>" + body, nullptr},
        {"an encoding nobody knows", "<?xml version='1.0' encoding='x-no-such'?><r/>", nullptr},
        {"UTF-16 cut in a character", "\xFF\xFE" + Utf16Le(u"<r/>") + "<", nullptr},
        {"UTF-8 with a byte-order mark", "\xEF\xBB\xBF<r>\xC3\xA9</r>", "\xC3\xA9"},
        {"UTF-16 with a byte-order mark", "\xFF\xFE" + Utf16Le(u"<r>\u00e9</r>"), "\xC3\xA9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = Path("encoded.xml");
        ASSERT_TRUE(partfam::platform::WriteFileAtomically(path, c.bytes));
        XMLParser parser = Parse("<Old/>");
        EXPECT_EQ(parser.LoadXmlDocument(path), c.text != nullptr);
        std::u16string text;
        std::string error;
        EXPECT_EQ(partfam::ReadDocumentFile(path, text, error), c.text != nullptr) << error;
        // The UTF-8 form reads the same text, or refuses the same file.
        std::string utf8;
        std::string utf8Error;
        EXPECT_EQ(partfam::ReadDocumentFile(path, utf8, utf8Error), c.text != nullptr) << utf8Error;
        // Compared for refused files too, so both forms must leave the same text and report the
        // same error, not just fail alike.
        EXPECT_EQ(utf8, partfam::ToUtf8(text));
        EXPECT_EQ(utf8Error, error);
        if (c.text) {
            EXPECT_EQ(Text(parser.GetRootNode()), c.text);
        } else {
            std::u16string message;
            EXPECT_TRUE(parser.GetParseError(message));
            EXPECT_FALSE(error.empty());
        }
    }

    // A document keeps its encoding through a load and a save.
    const std::string latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n" + body + "\n";
    // The bytes are already in the form a save writes, with double quotes and a line break after
    // the declaration and the root, so the saved file can be compared byte for byte.
    ASSERT_TRUE(partfam::platform::WriteFileAtomically(Path("latin.xml"), latin));
    XMLParser parser;
    ASSERT_TRUE(parser.LoadXmlDocument(Path("latin.xml")));
    ASSERT_TRUE(parser.SaveXmlDocument(Path("saved.xml"), false));
    EXPECT_EQ(Read(Path("saved.xml")), latin);
}

} // namespace
