/*
 * Copies nodes from one document into another: first the root without its children, then its row
 * beneath that copy, once deep and once shallow. The source must keep its revision.
 */
#include <gtest/gtest.h>

#include "xml/XMLParser.h"

namespace {

TEST(XMLAppendCopy, CopiesFromAnotherDocumentWithoutTouchingIt) {
    XMLParser source(u"<T a=\"1\"><R x=\"y\"><C>text</C><!--n--></R></T>");
    XMLParser target;
    const uint64_t revision = source.GetRevision();
    XMLNode root;
    source.GetNode(root);
    XMLNode row;
    ASSERT_TRUE(root.GetFirstChildNode(row));

    XMLNode copy = target.GetRootNode().AppendCopy(root, false);
    ASSERT_TRUE(copy.IsNode());
    ASSERT_TRUE(copy.AppendCopy(row, true).IsNode());
    ASSERT_TRUE(copy.AppendCopy(row, false).IsNode());
    std::u16string xml;
    target.GetXml(xml);
    EXPECT_NE(xml.find(u"<T a=\"1\"><R x=\"y\"><C>text</C><!--n--></R><R x=\"y\"/></T>"), std::u16string::npos)
        << "deep copies take every descendant, shallow ones the attributes";
    EXPECT_EQ(source.GetRevision(), revision);
    // An empty node gives nothing to copy, so the result is empty too.
    EXPECT_FALSE(copy.AppendCopy(XMLNode(), true).IsNode());
}

} // namespace
