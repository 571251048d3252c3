// CToc: the family and category indexes, their iteration, paths, first-level categories and the
// family-to-category map.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "TocFixtures.h"

using namespace toctest;
using Strings = std::vector<std::string>;
using Map = std::map<std::u16string, std::u16string>;

// Loads catalogs into CToc with SetToc and checks the two indexes it builds, one of families and
// one of categories, both keyed by InternalName. Each index has its own walk, ResetIter with
// NextNode and ResetCatIter with NextCategory, which runs in key order and not in document order.
// Paths, first-level categories and the family-to-category map are answered from the same loaded
// catalog. The indexes refer to live elements, so edited attributes show at once, but added
// elements are found only after another SetToc. Copies take over the walk positions and must go on
// working when their source is gone.
TEST(Toc, StartsWithoutDocumentAndAnswersNothing) {
    CToc toc;
    EXPECT_EQ(toc.GetDocument(), nullptr);
    EXPECT_EQ(toc.GetToc().GetDocument(), nullptr);
    EXPECT_EQ(toc.GetCategoryCount(), 0);
    XMLNode node;
    // A new CToc may be iterated before any reset: it starts as if just reset.
    EXPECT_FALSE(toc.NextNode(node));
    EXPECT_FALSE(toc.NextCategory(node));
    EXPECT_FALSE(toc.GetFamilyInfo(u"a", node));
    XMLNodeArray list;
    EXPECT_FALSE(toc.GetFirstLevelCategories(list));
    EXPECT_FALSE(toc.GetCategoryPath(u"top", list));
    Map map;
    // The map call succeeds even without a document, unlike the two calls before it. Its result
    // therefore says nothing about whether entries were found.
    EXPECT_TRUE(toc.GetFam2CatMap(map, false));
    EXPECT_TRUE(map.empty());
}

TEST(Toc, FamiliesAreKeyedByExactInternalNameInCodeUnitOrder) {
    XMLParser parser(kCatalog);
    CToc toc;
    toc.SetToc(parser);
    // The parser and the CToc share one document; no copy of the catalog is made.
    EXPECT_EQ(toc.GetDocument(), parser.GetDocument());
    EXPECT_EQ(toc.GetToc().GetDocument(), parser.GetDocument());
    // Document order is b, A, a. Sorted by code unit, "A" (0x41) comes before "a" (0x61) and "b"
    // (0x62), and the two spellings of the letter a remain separate keys.
    EXPECT_EQ(AllFamilies(toc), (Strings{"A", "a", "b"}));

    XMLNode found;
    ASSERT_TRUE(toc.GetFamilyInfo(u"a", found));
    EXPECT_EQ(Attribute(found, "DisplayName"), u"Small a");
    // Not found: the node to fill keeps what it held.
    XMLNode before = found;
    // "B" differs from the stored "b" in case alone, so this would succeed if lookups ignored
    // case.
    EXPECT_FALSE(toc.GetFamilyInfo(u"B", found));
    EXPECT_FALSE(toc.GetFamilyInfo(u"", found));
    EXPECT_TRUE(found.IsSameNode(before));
}

TEST(Toc, FamilyWalkPassesOverCommentsAndEntriesWithoutName) {
    // A comment or a nameless entry must not hide the families after it; a later duplicate wins.
    CToc toc = TocOf(uR"(<TableOfContents><Families>
        <F InternalName="one" DisplayName="first"/>
        <!-- retired: <F InternalName="old"/> -->
        <F DisplayName="no name"/>
        text between
        <F InternalName="two"/>
        <F InternalName="one" DisplayName="second"/>
      </Families></TableOfContents>)");
    // The entries are elements named F, so the walk takes children of Families whatever their
    // element name. "old" stands inside a comment and is no element. "one" appears once because
    // both entries share a key.
    EXPECT_EQ(AllFamilies(toc), (Strings{"one", "two"}));
    XMLNode one;
    ASSERT_TRUE(toc.GetFamilyInfo(u"one", one));
    EXPECT_EQ(Attribute(one, "DisplayName"), u"second");
}

TEST(Toc, CategoriesOfEveryDepthAreIndexedAndNamelessOnesSkipped) {
    CToc toc = TocOf(kCatalog);
    // The catalog has six Category elements. The one without InternalName gets no entry, but its
    // child "under-unnamed" does, so skipping a nameless category must not skip what is below it.
    EXPECT_EQ(toc.GetCategoryCount(), 5);
    EXPECT_EQ(AllCategories(toc), (Strings{"attic", "leaf", "mid", "top", "under-unnamed"}));
    XMLNode leaf;
    ASSERT_TRUE(toc.GetCategoryInfo(u"leaf", leaf));
    EXPECT_EQ(Attribute(leaf, "DisplayName"), u"Leaf");
    EXPECT_FALSE(toc.GetCategoryInfo(u"Leaf", leaf));

    CToc duplicates = TocOf(uR"(<TableOfContents><Categories>
        <Category InternalName="x" DisplayName="outer"><Category InternalName="x" DisplayName="inner"/></Category>
      </Categories></TableOfContents>)");
    // The outer and inner category share the key "x". The inner one comes later in document order
    // and replaces the outer one, which is why "inner" is expected below.
    EXPECT_EQ(duplicates.GetCategoryCount(), 1);
    XMLNode x;
    ASSERT_TRUE(duplicates.GetCategoryInfo(u"x", x));
    EXPECT_EQ(Attribute(x, "DisplayName"), u"inner");
}

TEST(Toc, IterationsRestartOnResetAndAreIndependent) {
    CToc toc = TocOf(uR"(<TableOfContents>
        <Families><F InternalName="f1"/><F InternalName="f2"/></Families>
        <Categories><Category InternalName="c2"/><Category InternalName="c1"/></Categories>
      </TableOfContents>)");
    XMLNode family, category;
    toc.ResetIter();
    ASSERT_TRUE(toc.NextNode(family));
    EXPECT_EQ(Name(family), "f1");

    // The whole category walk, including running off its end and a reset, takes place between two
    // steps of the family walk. A shared position would make the later NextNode miss f2.
    toc.ResetCatIter();
    ASSERT_TRUE(toc.NextCategory(category));
    EXPECT_EQ(Name(category), "c1");
    ASSERT_TRUE(toc.NextCategory(category));
    EXPECT_EQ(Name(category), "c2");
    EXPECT_FALSE(toc.NextCategory(category));
    EXPECT_FALSE(toc.NextCategory(category)); // and stays there, however often asked
    // A NextCategory that fails leaves the node as it was, so it still shows the last entry
    // returned.
    EXPECT_EQ(Name(category), "c2");

    toc.ResetCatIter();
    ASSERT_TRUE(toc.NextCategory(category));
    EXPECT_EQ(Name(category), "c1");
    // The category walk did not move the family position.
    ASSERT_TRUE(toc.NextNode(family));
    EXPECT_EQ(Name(family), "f2");
    EXPECT_FALSE(toc.NextNode(family));
}

TEST(Toc, SetTocRebuildsBothIndexesAndRestartsBothIterations) {
    CToc toc = TocOf(kCatalog);
    XMLNode node;
    // Both walks are moved off their start, the families to the second entry and the categories to
    // the first. Positions carried over into the new indexes, which have one entry each, would
    // make the next calls fail.
    toc.ResetIter();
    toc.NextNode(node);
    toc.NextNode(node);
    toc.ResetCatIter();
    toc.NextCategory(node);

    // Iterating right after SetToc, without a reset, starts at the first entry of the new indexes.
    toc.SetToc(XMLParser(u"<TableOfContents><Families><F InternalName='new'/></Families>"
                         u"<Categories><Category InternalName='fresh'/></Categories></TableOfContents>"));
    ASSERT_TRUE(toc.NextNode(node));
    EXPECT_EQ(Name(node), "new");
    ASSERT_TRUE(toc.NextCategory(node));
    EXPECT_EQ(Name(node), "fresh");

    // A document without the sections leaves nothing of the previous catalog behind.
    toc.SetToc(XMLParser(u"<TableOfContents/>"));
    EXPECT_EQ(toc.GetCategoryCount(), 0);
    EXPECT_FALSE(toc.GetCategoryInfo(u"fresh", node));
    EXPECT_FALSE(toc.NextNode(node));
    // Fills the indexes again so that the empty document set below has something to clear. The
    // temporary CToc is gone after this statement, and the catalog lives on through toc.
    toc.SetToc(TocOf(kCatalog).GetToc());
    XMLParser none;
    none.SetDocument(nullptr);
    // A parser holding no document is accepted and works as a reset: document and indexes are all
    // empty afterwards.
    toc.SetToc(none);
    EXPECT_EQ(toc.GetDocument(), nullptr);
    EXPECT_EQ(toc.GetCategoryCount(), 0);
    EXPECT_FALSE(toc.GetFamilyInfo(u"a", node));
}

TEST(Toc, MissingSectionsLeaveTheirIndexEmpty) {
    // firstLevel records whether GetFirstLevelCategories succeeds, which depends on a Categories
    // section being there and not on its having children. The row "empty sections" shows the
    // difference: 0 categories, yet true.
    struct Case {
        const char* what;
        const char16_t* xml;
        int families, categories;
        bool firstLevel;
    };
    const Case cases[] = {
        {"no Families", u"<TableOfContents><Categories><Category InternalName='c'/></Categories></TableOfContents>", 0,
         1, true},
        {"no Categories", u"<TableOfContents><Families><F InternalName='f'/></Families></TableOfContents>", 1, 0,
         false},
        {"empty sections", u"<TableOfContents><Families/><Categories/></TableOfContents>", 0, 0, true},
        {"another root", u"<Catalog><Families><F InternalName='f'/></Families></Catalog>", 0, 0, false},
        {"lower-case sections",
         u"<TableOfContents><families><F InternalName='f'/></families><categories><Category InternalName='c'/>"
         u"</categories></TableOfContents>",
         0, 0, false},
        {"not XML", u"<TableOfContents><Families>", 0, 0, false},
        {"empty text", u"", 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Text that is not well-formed, and no text at all, give an empty CToc just as a catalog
        // without sections does. SetToc itself reports nothing that this test could check.
        CToc toc = TocOf(c.xml);
        EXPECT_EQ(AllFamilies(toc).size(), static_cast<size_t>(c.families));
        EXPECT_EQ(toc.GetCategoryCount(), c.categories);
        XMLNodeArray list;
        EXPECT_EQ(toc.GetFirstLevelCategories(list), c.firstLevel);
        Map map;
        // The map is asked for in every case because it has to succeed with either index empty.
        EXPECT_TRUE(toc.GetFam2CatMap(map, true));
    }
}

TEST(Toc, CategoryPathRunsFromTheCategoryUpToTheTop) {
    CToc toc = TocOf(kCatalog);
    XMLNodeArray path;
    ASSERT_TRUE(toc.GetCategoryPath(u"leaf", path));
    EXPECT_EQ(Names(path), (Strings{"leaf", "mid", "top"}));
    // The array still holds the three nodes of the previous path. Getting back just "top" shows
    // that each call replaces the content and does not append.
    ASSERT_TRUE(toc.GetCategoryPath(u"top", path));
    EXPECT_EQ(Names(path), (Strings{"top"}));
    // An enclosing category without a name is still on the path.
    ASSERT_TRUE(toc.GetCategoryPath(u"under-unnamed", path));
    // The three entries are under-unnamed, its nameless parent and top. The climb therefore has to
    // follow parent elements, because a nameless category cannot be looked up in the index.
    ASSERT_EQ(path.GetSize(), 3);
    EXPECT_EQ(Attribute(path[1], "DisplayName"), u"No name");

    EXPECT_FALSE(toc.GetCategoryPath(u"nowhere", path));
    // An unknown category empties the array, whereas a failed GetFamilyInfo leaves its node alone.
    EXPECT_TRUE(path.IsEmpty());
}

TEST(Toc, FirstLevelCategoriesAreTheDirectChildrenOfCategories) {
    CToc toc = TocOf(kCatalog);
    XMLNodeArray top;
    ASSERT_TRUE(toc.GetFirstLevelCategories(top));
    // These come in document order, so "top" is before "attic", the reverse of the sorted category
    // walk. Hidden categories are included, and "mid" is left out as it lies one level deeper.
    EXPECT_EQ(Names(top), (Strings{"top", "attic"}));
}

TEST(Toc, FamilyToCategoryMapWithAndWithoutHiddenCategories) {
    CToc toc = TocOf(kCatalog);
    // Several categories list "a" and "b": the one whose name sorts last wins.
    Map all{{u"zz", u"kept"}};
    EXPECT_TRUE(toc.GetFam2CatMap(all, false));
    // The call adds to the map, so the unrelated "zz" stays. "a" is listed by top and
    // under-unnamed, and "b" by attic and leaf. Taking categories in key order and overwriting
    // gives under-unnamed and leaf. "A" is listed by attic alone.
    EXPECT_EQ(all, (Map{{u"A", u"attic"}, {u"a", u"under-unnamed"}, {u"b", u"leaf"}, {u"zz", u"kept"}}));

    // "b" is also in the hidden attic, but a visible category lists it too.
    Map visible;
    EXPECT_TRUE(toc.GetFam2CatMap(visible, true));
    // With hidden categories left out, attic contributes nothing. "A" has no other category and
    // disappears from the map, while "b" keeps leaf.
    EXPECT_EQ(visible, (Map{{u"a", u"under-unnamed"}, {u"b", u"leaf"}}));
}

TEST(Toc, IndexesKeepTheDocumentAliveAndShowLaterEditsWithoutUpdating) {
    CToc toc;
    {
        XMLParser parser(kCatalog);
        toc.SetToc(parser);
    }
    XMLNode family;
    ASSERT_TRUE(toc.GetFamilyInfo(u"b", family));
    // The edit goes through a node that came from the index. It is visible in the second lookup
    // because the index holds the element and no copy of its attributes.
    family.SetProperty("DisplayName", u"Renamed");

    XMLNode again, families;
    ASSERT_TRUE(toc.GetFamilyInfo(u"b", again));
    EXPECT_EQ(Attribute(again, "DisplayName"), u"Renamed");
    ASSERT_TRUE(toc.GetToc().GetRootNode().FindChildElement("Families", families));
    families.AddNode("Family", nullptr, "InternalName", u"late");
    // An added element is unknown to the index until it is rebuilt.
    EXPECT_FALSE(toc.GetFamilyInfo(u"late", again));
    // Setting the CToc's own document again is the way to take in such edits. The argument comes
    // from the object being rebuilt, so SetToc must not lose the document while clearing the old
    // indexes.
    toc.SetToc(toc.GetToc());
    EXPECT_TRUE(toc.GetFamilyInfo(u"late", again));
}

// --- copies ----------------------------------------------------------------------------------

TEST(TocCopy, CopyGoesOnFromTheSameKeysInItsOwnIndexes) {
    // Held by pointer so that the original can be destroyed halfway, while the copy is still in
    // use.
    auto original = std::make_unique<CToc>(TocOf(kCatalog));
    XMLNode node;
    original->ResetIter();
    original->NextNode(node); // at "A"
    original->NextNode(node); // at "a"
    original->ResetCatIter(); // not started yet

    CToc copy(*original);
    EXPECT_EQ(copy.GetDocument(), original->GetDocument());
    // Moving the original does not move the copy.
    original->NextNode(node);
    original->NextCategory(node);
    original.reset(); // the copy refers to nothing of the original's

    ASSERT_TRUE(copy.NextNode(node));
    EXPECT_EQ(Name(node), "b");
    EXPECT_FALSE(copy.NextNode(node));
    ASSERT_TRUE(copy.NextCategory(node)); // start flag copied: the first entry, not the second
    EXPECT_EQ(Name(node), "attic");
    // AllFamilies resets the walk first, so the full list comes back even though the copy had just
    // reached its end.
    EXPECT_EQ(AllFamilies(copy), (Strings{"A", "a", "b"}));
    XMLNodeArray path;
    ASSERT_TRUE(copy.GetCategoryPath(u"leaf", path));
    EXPECT_EQ(path.GetSize(), 3);
    EXPECT_EQ(copy.GetToc().GetRootNode().GetChildCount(), 2);
}

TEST(TocCopy, AssignmentReplacesEverythingAndSurvivesTheSource) {
    // "zzz" does not occur in kCatalog, so finding it after the assignment would reveal an entry
    // left over from the old index.
    CToc target = TocOf(u"<TableOfContents><Families><F InternalName='zzz'/></Families></TableOfContents>");
    XMLNode node;
    {
        CToc source = TocOf(kCatalog);
        source.ResetIter();
        // Leaves the family walk past its end. That state has no current key, so it must be
        // carried over separately from an ordinary position.
        while (source.NextNode(node)) {
        } // past the end
        source.ResetCatIter();
        source.NextCategory(node);
        source.NextCategory(node); // at "leaf"
        target = source;
        // The reference turns the next line into a self-assignment, which must not clear the
        // indexes or move the walks. The checks after the block would notice either.
        CToc& alias = target;
        target = alias; // harmless
    }
    EXPECT_FALSE(target.NextNode(node)); // still past the end
    ASSERT_TRUE(target.NextCategory(node));
    // The source had returned attic and leaf, so the third key follows, read from the target's own
    // index after the source is gone.
    EXPECT_EQ(Name(node), "mid");
    EXPECT_FALSE(target.GetFamilyInfo(u"zzz", node));
    EXPECT_EQ(AllFamilies(target), (Strings{"A", "a", "b"}));
    EXPECT_EQ(target.GetCategoryCount(), 5);

    CToc empty;
    // Assigning an empty CToc has to drop the old document and indexes and not just leave them in
    // place.
    target = empty;
    EXPECT_EQ(target.GetDocument(), nullptr);
    EXPECT_FALSE(target.NextCategory(node));
}

// --- hostile catalogs ------------------------------------------------------------------------

TEST(TocHostile, CategoriesNestedThousandsDeep) {
    // A walk that called itself once per level would be 5000 calls deep here. The depth is meant
    // to show that indexing, climbing and copying cope without that.
    constexpr int kDepth = 5000;
    XMLParser parser;
    XMLNode root = parser.AddNode("TableOfContents");
    root.AddNode("Families").AddNode("Family", nullptr, "InternalName", u"deep-family");
    XMLNode category = root.AddNode("Categories");
    // AddNode returns the new child, so every turn goes one level further down. The names run from
    // c0 at the top to c4999 at the bottom.
    for (int i = 0; i < kDepth; ++i)
        category =
            category.AddNode("Category", nullptr, "InternalName", partfam::ToUtf16("c" + std::to_string(i)).c_str());
    ASSERT_TRUE(category.AddNode("FamilyReference", nullptr, "InternalName", u"deep-family").IsNode());
    category = XMLNode();

    CToc toc;
    toc.SetToc(parser);
    parser = XMLParser();
    EXPECT_EQ(toc.GetCategoryCount(), kDepth);
    XMLNodeArray path;
    ASSERT_TRUE(toc.GetCategoryPath(u"c4999", path));
    ASSERT_EQ(path.GetSize(), kDepth);
    EXPECT_EQ(Name(path[0]), "c4999");
    EXPECT_EQ(Name(path[kDepth - 1]), "c0");
    Map map;
    ASSERT_TRUE(toc.GetFam2CatMap(map, true));
    // The single reference sits in the deepest category, so the map can only be right if the
    // indexing got all the way down.
    EXPECT_EQ(map, (Map{{u"deep-family", u"c4999"}}));
    XMLNodeArray top;
    ASSERT_TRUE(toc.GetFirstLevelCategories(top));
    EXPECT_EQ(Names(top), (Strings{"c0"}));

    CTocCategory up(path[0]);
    int steps = 0;
    // The same view is both source and output, so GetParent must read its element before
    // overwriting it. From c4999 there are 4999 steps to c0; the next call reaches Categories,
    // returns false and is not counted.
    while (up.GetParent(up))
        ++steps;
    EXPECT_EQ(steps, kDepth - 1);
    CToc copy(toc);
    toc = CToc();
    EXPECT_EQ(copy.GetCategoryCount(), kDepth);
}

TEST(TocHostile, NamesWithQuoteCharactersAreOrdinaryKeys) {
    // If a lookup pasted these names into a quoted path expression, the quotes would end the text
    // early, and "x' or '1'='1" would turn into a condition that is true for every element. As
    // plain keys they need no escaping.
    const std::u16string names[] = {u"it's", u"say \"hi\"", u"both ' and \"", u"x' or '1'='1", u"]|//*"};
    XMLParser parser;
    XMLNode root = parser.AddNode("TableOfContents");
    XMLNode families = root.AddNode("Families");
    XMLNode categories = root.AddNode("Categories");
    for (const std::u16string& name : names) {
        families.AddNode("Family", nullptr, "InternalName", name.c_str());
        // Every name is used for a family, for a category and for that category's reference to the
        // family. The map must therefore give each name itself as its category.
        categories.AddNode("Category", nullptr, "InternalName", name.c_str())
            .AddNode("FamilyReference", nullptr, "InternalName", name.c_str());
    }
    CToc toc;
    toc.SetToc(parser);
    EXPECT_EQ(toc.GetCategoryCount(), 5);
    Map map;
    ASSERT_TRUE(toc.GetFam2CatMap(map, false));
    for (const std::u16string& name : names) {
        SCOPED_TRACE(partfam::ToUtf8(name));
        XMLNode family, category;
        ASSERT_TRUE(toc.GetFamilyInfo(name, family));
        EXPECT_EQ(Attribute(family, "InternalName"), name);
        ASSERT_TRUE(toc.GetCategoryInfo(name, category));
        XMLNodeArray path;
        ASSERT_TRUE(toc.GetCategoryPath(name, path));
        EXPECT_EQ(path.GetSize(), 1);
        // The [] operator adds an empty value for a missing key. The names are not empty, so a
        // family missing from the map still fails here.
        EXPECT_EQ(map[name], name);
    }
    XMLNode none;
    // "x" is just the beginning of a stored name, and the next lookup uses just the end of one.
    // Neither may match, as keys are compared whole.
    EXPECT_FALSE(toc.GetFamilyInfo(u"x", none));
    EXPECT_FALSE(toc.GetCategoryInfo(u"' or '1'='1", none));
}
