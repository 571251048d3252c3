// XMLNodeArray: the container operations, and indexes outside the list.
#include <gtest/gtest.h>

#include <climits>

#include "XmlTestSupport.h"

using namespace xmltest;

namespace {

// The fixture holds a parser with the elements a to d below the root, and m_all with the same four
// nodes. GoogleTest builds a new fixture object for each test, so a test may change m_all without
// disturbing the next one.
class XmlNodeArray : public ::testing::Test {
protected:
    void SetUp() override {
        m_parser = Parse("<r><a/><b/><c/><d/></r>");
        m_parser.GetRootNode().GetChildNodes(m_all);
    }
    XMLNode Node(const char* name) { return Child(m_parser.GetRootNode(), name); }
    // Joins the names into one string with "-" for an empty node, so that order, gaps and size are
    // checked by one comparison: "ac--d" means five entries with empty nodes at 2 and 3.
    static std::string Names(const XMLNodeArray& list) {
        std::string names;
        for (int i = 0; i < list.GetSize(); ++i)
            names += list[i].IsNode() ? Name(list[i]) : "-";
        return names;
    }

    // Members are destroyed in reverse order, so the parser must stay declared before m_all for
    // the nodes to go first.
    XMLParser m_parser;
    XMLNodeArray m_all;
};

TEST_F(XmlNodeArray, SizesAndAccess) {
    EXPECT_EQ(m_all.GetSize(), 4);
    EXPECT_EQ(m_all.GetCount(), 4);
    EXPECT_EQ(m_all.GetUpperBound(), 3);
    EXPECT_FALSE(m_all.IsEmpty());
    EXPECT_EQ(Name(m_all.GetAt(1)), "b");
    EXPECT_EQ(Name(m_all.ElementAt(2)), "c");
    EXPECT_EQ(Name(m_all[3]), "d");
    ASSERT_NE(m_all.GetData(), nullptr);
    EXPECT_EQ(Name(m_all.GetData()[0]), "a");
    EXPECT_EQ(&m_all.GetData()[3], &m_all.ElementAt(3)) << "one contiguous block";
    XMLNodeArray empty;
    EXPECT_TRUE(empty.IsEmpty());
    EXPECT_EQ(empty.GetUpperBound(), -1);
    EXPECT_EQ(empty.GetData(), nullptr);
}

TEST_F(XmlNodeArray, IndexesOutsideTheListNeverReachOutside) {
    // -1 and 4 lie directly beside the valid range 0 to 3; the other two are far outside on either
    // side.
    for (int index : {-1, 4, 1000000, INT_MIN}) {
        SCOPED_TRACE(index);
        EXPECT_FALSE(m_all.GetAt(index).IsNode());
        EXPECT_FALSE(m_all[index].IsNode());
        XMLNode& scratch = m_all.ElementAt(index);
        EXPECT_FALSE(scratch.IsNode());
        scratch = Node("a"); // written into the scratch node, never into the list
        EXPECT_FALSE(m_all.ElementAt(index).IsNode()) << "the scratch node is emptied at every access";
        EXPECT_FALSE(m_all.SetAt(index, Node("a")));
        EXPECT_FALSE(m_all.RemoveAt(index));
    }
    const XMLNodeArray& constant = m_all;
    EXPECT_FALSE(constant[7].IsNode());
    // Index 3 is valid, but a count of 2 would reach index 4. The removal is refused as a whole,
    // not cut down to the one entry that exists.
    EXPECT_FALSE(m_all.RemoveAt(3, 2));
    EXPECT_FALSE(m_all.RemoveAt(0, -1));
    EXPECT_FALSE(m_all.SetAtGrow(-1, Node("a")));
    EXPECT_FALSE(m_all.InsertAt(-1, Node("a")));
    EXPECT_FALSE(m_all.InsertAt(0, Node("a"), -1));
    EXPECT_FALSE(m_all.SetSize(-1));
    EXPECT_EQ(Names(m_all), "abcd");
}

TEST_F(XmlNodeArray, EditingOperations) {
    XMLNodeArray list;
    EXPECT_EQ(list.Add(Node("a")), 0);
    EXPECT_EQ(list.Add(Node("b")), 1);
    EXPECT_TRUE(list.SetAt(1, Node("c")));
    EXPECT_EQ(Names(list), "ac");
    EXPECT_TRUE(list.SetAtGrow(4, Node("d")));
    EXPECT_EQ(Names(list), "ac--d") << "growth fills with empty nodes";
    EXPECT_TRUE(list.RemoveAt(2, 2));
    EXPECT_EQ(Names(list), "acd");
    EXPECT_TRUE(list.InsertAt(1, Node("b"), 2));
    EXPECT_EQ(Names(list), "abbcd");
    // The list has five entries, so 5 and 6 become empty nodes and the new one lands at 7.
    EXPECT_TRUE(list.InsertAt(7, Node("a")));
    EXPECT_EQ(Names(list), "abbcd--a") << "an index past the end grows the list first";
    EXPECT_TRUE(list.InsertAt(0, m_all));
    EXPECT_EQ(Names(list), "abcdabbcd--a");
    // Append returns the index of the first added entry, which is the old size: 4 + 8 = 12 before
    // the call, 24 entries after it.
    EXPECT_EQ(list.Append(list), 12) << "appending a list to itself";
    EXPECT_EQ(list.GetSize(), 24);
    EXPECT_TRUE(list.SetSize(2, 16));
    EXPECT_EQ(Names(list), "ab");
    EXPECT_TRUE(list.SetSize(3));
    EXPECT_EQ(Names(list), "ab-");
    list.FreeExtra();
    EXPECT_EQ(list.GetSize(), 3);
    list.Copy(m_all);
    EXPECT_EQ(Names(list), "abcd");
    list.Copy(list);
    EXPECT_EQ(Names(list), "abcd");
    XMLNodeArray copy(list);
    list.RemoveAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(Names(copy), "abcd");
    copy = m_all;
    // An empty node counts as an entry like any other, here at index 4.
    EXPECT_EQ(copy.Add(XMLNode()), 4);
}

TEST_F(XmlNodeArray, NodeNamesStopAtTheFirstEmptyEntry) {
    std::vector<std::u16string> names{u"stale"};
    ASSERT_TRUE(m_all.GetNodeNames(names));
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a", u"b", u"c", u"d"}));
    XMLNodeArray list;
    list.Add(Node("a"));
    list.Add(XMLNode());
    list.Add(Node("b"));
    // The result is false because of the empty second entry, yet the name before it is kept. The
    // "b" behind it is not reached.
    EXPECT_FALSE(list.GetNodeNames(names));
    EXPECT_EQ(names, std::vector<std::u16string>{u"a"});
}

} // namespace
