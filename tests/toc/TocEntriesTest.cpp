// CTocCategory and CTocFamily: typed views onto catalog elements.
#include <gtest/gtest.h>

#include <set>

#include "TocFixtures.h"

using namespace toctest;

namespace {

// Parses small inline catalogs, wraps single elements in CTocCategory or CTocFamily views, and
// checks what the views read from them. FirstElement finds the element by a path below the root;
// tests whose element is the root wrap GetRootNode directly. A view is tied to an element, not to
// a copy of its data, so copies are compared with IsSameNode. Output variables start with stale
// content, or keep that of an earlier call, to show that a failing call empties them as well as
// returning false.
XMLNode FirstElement(const XMLParser& parser, const char* path) {
    XMLNode node;
    parser.GetRootNode().GetChildNode(path, node);
    return node;
}

} // namespace

TEST(TocCategory, TextAttributesReportWhetherTheyExist) {
    XMLParser parser(uR"(<TableOfContents><Categories>
        <Category InternalName="in" DisplayName="Shown" RevisionId="r1" Library="lib" Domain="mech"/>
        <Category/>
      </Categories></TableOfContents>)");
    using Getter = bool (CTocCategory::*)(std::u16string&) const;
    // Member pointers let one loop put every getter through the same checks. The five expected
    // values all differ, so a getter that reads a neighbour's attribute fails on the value and not
    // just on the result.
    const std::pair<Getter, const char16_t*> getters[] = {
        {&CTocCategory::GetInternalName, u"in"}, {&CTocCategory::GetDisplayName, u"Shown"},
        {&CTocCategory::GetRevisionID, u"r1"},   {&CTocCategory::GetLibraryID, u"lib"},
        {&CTocCategory::GetDomain, u"mech"},
    };
    const CTocCategory full(FirstElement(parser, "Categories/Category[1]"));
    const CTocCategory bare(FirstElement(parser, "Categories/Category[2]"));
    for (const auto& getter : getters) {
        std::u16string value = u"stale";
        EXPECT_TRUE((full.*getter.first)(value));
        EXPECT_EQ(value, getter.second);
        // At this point value still holds the text found in the full category, so the empty string
        // expected next shows that a missing attribute clears the output.
        EXPECT_FALSE((bare.*getter.first)(value));
        EXPECT_EQ(value, u"");
    }
}

TEST(TocCategory, FlagsReadAsBooleans) {
    // "1", "true" and "TRUE" read as true; "0", "false" and a missing attribute read as false. The
    // two flags differ in several rows, so reading one in place of the other is noticed.
    const struct {
        const char16_t* attributes;
        bool hidden, special;
    } cases[] = {
        {u"Hidden='1' SpecialAuthoring='true'", true, true},
        {u"Hidden='true' SpecialAuthoring='0'", true, false},
        {u"Hidden='TRUE'", true, false},
        {u"Hidden='false' SpecialAuthoring='TRUE'", false, true},
        {u"Hidden='0'", false, false},
        {u"", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(partfam::ToUtf8(c.attributes));
        XMLParser parser(u"<Category " + std::u16string(c.attributes) + u"/>");
        const CTocCategory category(parser.GetRootNode());
        EXPECT_EQ(category.IsHidden(), c.hidden);
        EXPECT_EQ(category.SpecialAuthoring(), c.special);
    }
    // A view without an element answers false instead of needing a check by the caller first.
    EXPECT_FALSE(CTocCategory().IsHidden());
}

TEST(TocCategory, ReferencedFamiliesAsSetAndAsList) {
    XMLParser parser(uR"(<Category InternalName="c">
        <FamilyReference InternalName="F2"/><FamilyReference InternalName="F1"/>
        <Category><FamilyReference InternalName="deeper"/></Category>
        <FamilyReference InternalName="F2"/><FamilyReference/>
      </Category>)");
    const CTocCategory category(parser.GetRootNode());
    std::set<std::u16string> set{u"stale"};
    ASSERT_TRUE(category.GetReferencedFamilies(set));
    // The set was cleared of "stale", the two references to F2 became one, and the reference
    // without a name counts as an empty string. "deeper" is missing because it belongs to the
    // nested category: just the direct children are read.
    EXPECT_EQ(set, (std::set<std::u16string>{u"", u"F1", u"F2"}));
    std::vector<std::u16string> list{u"stale"};
    ASSERT_TRUE(category.GetReferencedFamilies(list));
    // The list form keeps document order and the repeated F2, so its size is the number of direct
    // references, 4, where the set has 3.
    EXPECT_EQ(list, (std::vector<std::u16string>{u"F2", u"F1", u"F2", u""}));

    // Without an element the call fails but still empties the set, so families from an earlier
    // call cannot be taken for this one's.
    EXPECT_FALSE(CTocCategory().GetReferencedFamilies(set));
    EXPECT_TRUE(set.empty());
}

TEST(TocCategory, ParentsSubCategoriesAndWhatCountsAsACategory) {
    XMLParser parser(uR"(<TableOfContents><Categories>
        <Category InternalName="top">
          <Category InternalName="sub"><Category InternalName="grandchild"/></Category>
          <category InternalName="lower"/>
          <Category InternalName="sub2"/>
        </Category>
      </Categories></TableOfContents>)");
    const CTocCategory top(FirstElement(parser, "Categories/Category"));
    XMLNodeArray subs;
    ASSERT_TRUE(top.GetSubCategoryNodes(subs));
    // "grandchild" is left out because it is two levels down, and "lower" because element names
    // are compared with their case: category is not Category.
    EXPECT_EQ(Names(subs), (std::vector<std::string>{"sub", "sub2"}));

    CTocCategory parent;
    ASSERT_TRUE(CTocCategory(subs[0]).GetParent(parent));
    EXPECT_TRUE(parent.IsSameNode(top));
    // A top-level category's parent is the Categories element: a view, but no category.
    EXPECT_FALSE(top.GetParent(parent));
    // GetParent returned false above and yet filled its output. Callers that climb the tree must
    // go by the return value, since the view they get back is not empty at the top.
    std::u16string name;
    ASSERT_TRUE(parent.GetNodeName(name));
    EXPECT_EQ(name, u"Categories");

    EXPECT_TRUE(top.IsCategoryNode());
    EXPECT_FALSE(CTocCategory(FirstElement(parser, "Categories/Category/category")).IsCategoryNode());
    EXPECT_FALSE(parent.IsCategoryNode());
    const CTocCategory empty;
    EXPECT_FALSE(empty.IsCategoryNode());
    // parent still views the Categories element here. The failed call has to reset it, which the
    // next check on IsNode confirms.
    EXPECT_FALSE(empty.GetParent(parent));
    EXPECT_FALSE(parent.IsNode());
    EXPECT_FALSE(empty.GetSubCategoryNodes(subs));
    // Copies view the same element.
    CTocCategory copy(top);
    // Assigning over a view that already has an element covers the assignment operator as well as
    // the copy constructor used one line earlier.
    copy = CTocCategory(top);
    EXPECT_TRUE(copy.IsSameNode(top));
}

TEST(TocFamily, NamedAccessorsReadTheirAttributes) {
    XMLParser parser(uR"(<Family InternalName="in" DisplayName="Shown" FromSource="srclib" SourceMoniker="srcfam"
        StandardsOrg="ISO" SourceRevisionId="sr" RevisionId="r"/>)");
    const CTocFamily family(parser.GetRootNode());
    using Getter = bool (CTocFamily::*)(std::u16string&) const;
    // Several getters are named differently from the attribute they read: GetSourceLib reads
    // FromSource, GetSourceFamily reads SourceMoniker and GetSourceRevision reads
    // SourceRevisionId. A distinct value for each pins that mapping.
    const std::pair<Getter, const char16_t*> getters[] = {
        {&CTocFamily::GetInternalName, u"in"},  {&CTocFamily::GetDisplayName, u"Shown"},
        {&CTocFamily::GetSourceLib, u"srclib"}, {&CTocFamily::GetSourceFamily, u"srcfam"},
        {&CTocFamily::GetStandardOrg, u"ISO"},  {&CTocFamily::GetSourceRevision, u"sr"},
        {&CTocFamily::GetRevision, u"r"},
    };
    XMLParser bareParser(u"<Family/>");
    const CTocFamily bare(bareParser.GetRootNode());
    for (const auto& getter : getters) {
        std::u16string value = u"stale";
        EXPECT_TRUE((family.*getter.first)(value));
        EXPECT_EQ(value, getter.second);
        EXPECT_FALSE((bare.*getter.first)(value));
        EXPECT_EQ(value, u"");
    }
}

TEST(TocFamily, FamilyPropertiesBySelector) {
    // Every attribute a selector could be thought to name, so that only the mapping decides.
    XMLParser parser(uR"(<Family DisplayName="dn" Description="de" Standard="st" StandardsOrg="so"
        Manufacturer="ma" StandardRevision="x" FamilyRevision="x" Revision="x" FolderName="fo" RevisionId="ri"
        InternalName="in" Library="li" ThumbnailPath="x" SourceMoniker="sm" SrcActive="sa"
        LastModifiedTime="2024-05-01T10:00:00"/>)");
    const CTocFamily family(parser.GetRootNode());
    // The selectors are kept as int so that 17 and -1, which have no name here, can stand in the
    // same table. A null text means the selector must be refused. The attributes set to "x" are
    // never expected, so an "x" in a result shows a selector mapped to an attribute it should not
    // reach.
    const std::pair<int, const char16_t*> cases[] = {
        {DisplayNameProp, u"dn"},
        {DescriptionProp, u"de"},
        {StandardProp, u"st"},
        {StandardOrgProp, u"so"},
        {ManufacturerProp, u"ma"},
        {StandardRevisionProp, nullptr},
        {FamilyRevisionProp, nullptr},
        {FolderNameProp, u"fo"},
        {RevisionIDProp, u"ri"},
        {InternalNameProp, u"in"},
        {LibInterNameProp, u"li"},
        {ThumbnailPathProp, nullptr},
        {SourceMonikerProp, u"sm"},
        {ReservedProp13, nullptr},
        {ReservedProp14, nullptr},
        {SrcActiveProp, u"sa"},
        {LastModifiedTimeProp, u"2024-05-01T10:00:00"},
        {17, nullptr},
        {-1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        std::u16string value = u"stale";
        EXPECT_EQ(family.GetFamilyProperty(static_cast<FamilyPropType>(c.first), value), c.second != nullptr);
        // A refused selector must also empty the output, as a missing attribute does for the named
        // getters.
        EXPECT_EQ(value, c.second ? c.second : u"");
    }
}

TEST(TocFamily, WrapsIndexEntries) {
    CToc toc = TocOf(kCatalog);
    XMLNode node;
    ASSERT_TRUE(toc.GetFamilyInfo(u"A", node));
    // The view is built from a node that the index returned and then assigned over an empty view.
    // IsSameNode at the end shows that both steps still refer to the catalog's own element.
    CTocFamily family(node), copy;
    copy = family;
    std::u16string display;
    ASSERT_TRUE(copy.GetDisplayName(display));
    EXPECT_EQ(display, u"Big A");
    EXPECT_TRUE(copy.IsSameNode(node));
}
