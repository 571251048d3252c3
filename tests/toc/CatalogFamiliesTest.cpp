// Where a catalog's families are kept, which of them are hidden, and the entries whose names would
// reach outside the catalog's folder.
#include <gtest/gtest.h>

#include <string>

#include "text/Utf.h"
#include "toc/CatalogFamilies.h"
#include "xml/XMLParser.h"

namespace {

// A catalog whose families cover a plain folder, no folder, mixed separators, the ways of being
// hidden, and names or folders that must be refused. The test loads it into a CToc, asks
// partfam::CatalogFamilies for the list and compares names, paths, hidden flags and reasons.
// f05-both is referenced from a visible and a hidden category, so it stays visible, while
// f06-under-hidden is hidden through the parent of its category.
const char16_t kCatalog[] = uR"(<TableOfContents>
  <Families>
    <Family InternalName="f01-plain" FolderName="Screws"/>
    <Family InternalName="f02-nofolder"/>
    <Family InternalName="f03-dotted" FolderName="./Nuts\Hex/"/>
    <Family InternalName="f04-hidden-only" FolderName="Drafts"/>
    <Family InternalName="f05-both" FolderName="Screws"/>
    <Family InternalName="f06-under-hidden" FolderName="Old"/>
    <Family InternalName="f07-own-flag" Hidden="true"/>
    <Family InternalName="f08-up" FolderName="Screws/../../etc"/>
    <Family InternalName="f09-absolute" FolderName="/etc"/>
    <Family InternalName="f10-drive" FolderName="C:\Parts"/>
    <Family InternalName="f11/slash"/>
    <Family InternalName=".."/>
  </Families>
  <Categories>
    <Category InternalName="c-visible">
      <FamilyReference InternalName="f01-plain"/>
      <FamilyReference InternalName="f05-both"/>
    </Category>
    <Category InternalName="c-hidden" Hidden="true">
      <FamilyReference InternalName="f04-hidden-only"/>
      <FamilyReference InternalName="f05-both"/>
      <Category InternalName="c-inside-hidden">
        <FamilyReference InternalName="f06-under-hidden"/>
      </Category>
    </Category>
  </Categories>
</TableOfContents>)";

TEST(CatalogFamilies, FilesHiddenFamiliesAndRefusedNames) {
    XMLParser document;
    ASSERT_TRUE(document.SetXml(std::u16string(kCatalog)));
    CToc toc;
    toc.SetToc(document);
    // The rows stand in the order of the internal names, not of the document: ".." comes last in
    // the catalog but first here, because "." sorts before "f". A new family must be put at its
    // sorted place.
    const struct {
        const char* name;
        const char* path; // empty: refused
        bool hidden;
        const char* error; // part of the reason, when refused
    } expected[] = {
        {"..", "", false, "cannot be a file name"},
        {"f01-plain", "cat/Screws/f01-plain.xml", false, ""},
        {"f02-nofolder", "cat/f02-nofolder.xml", false, ""},
        {"f03-dotted", "cat/Nuts/Hex/f03-dotted.xml", false, ""},
        {"f04-hidden-only", "cat/Drafts/f04-hidden-only.xml", true, ""},
        {"f05-both", "cat/Screws/f05-both.xml", false, ""},
        {"f06-under-hidden", "cat/Old/f06-under-hidden.xml", true, ""},
        {"f07-own-flag", "cat/f07-own-flag.xml", true, ""},
        {"f08-up", "", false, "leaves the catalog's folder"},
        {"f09-absolute", "", false, "not inside the catalog's folder"},
        {"f10-drive", "", false, "not inside the catalog's folder"},
        {"f11/slash", "", false, "cannot be a file name"},
    };
    const std::vector<partfam::CatalogFamily> families = partfam::CatalogFamilies(toc, "cat");
    // This has to stop the test on a mismatch, since the loop below indexes expected with the
    // positions of families.
    ASSERT_EQ(families.size(), std::size(expected));
    for (size_t i = 0; i < families.size(); ++i) {
        const partfam::CatalogFamily& family = families[i];
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(partfam::ToUtf8(family.internalName), expected[i].name);
        EXPECT_EQ(family.path, expected[i].path);
        EXPECT_EQ(family.hidden, expected[i].hidden);
        // An empty path marks a refused entry, and only then is a reason expected; an accepted
        // family must carry no error text.
        if (family.path.empty())
            EXPECT_NE(family.error.find(expected[i].error), std::string::npos) << family.error;
        else
            EXPECT_EQ(family.error, "");
    }
    // The caller's own walk is not moved, and a folder given with its slash gets no second one.
    XMLNode first;
    // The walk is left standing on the first family, "..", while CatalogFamilies runs. Had that
    // call reset the position, the next step would give ".." again; had it run to the end,
    // NextNode would fail.
    toc.ResetIter();
    ASSERT_TRUE(toc.NextNode(first));
    // Index 1 is f01-plain, as ".." takes index 0.
    EXPECT_EQ(partfam::CatalogFamilies(toc, "cat/")[1].path, "cat/Screws/f01-plain.xml");
    XMLNode second;
    ASSERT_TRUE(toc.NextNode(second));
    std::u16string name;
    second.GetProperty(u"InternalName", name);
    EXPECT_EQ(name, u"f01-plain");
}

} // namespace
