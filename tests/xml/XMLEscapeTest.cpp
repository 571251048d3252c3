#include <gtest/gtest.h>

#include "xml/detail/XMLEscape.h"

namespace {

// Only the quote mark that delimits a value is escaped; text leaves quotes and white space alone.
TEST(XMLEscape, EscapesWhatEachPlaceNeeds) {
    const std::string_view in = "a<b>&\"'\n\t\r";
    struct Case {
        char quote; // 0: character data
        std::string_view expected;
    } const cases[] = {
        {'\0', "a&lt;b&gt;&amp;\"'\n\t&#13;"},
        {'"', "a&lt;b&gt;&amp;&quot;'&#10;&#9;&#13;"},
        {'\'', "a&lt;b&gt;&amp;\"&apos;&#10;&#9;&#13;"},
    };
    for (const Case& c : cases) {
        std::string out = "x=";
        if (c.quote)
            partfam::xmlimpl::AppendEscapedValue(in, c.quote, out);
        else
            partfam::xmlimpl::AppendEscapedText(in, out);
        EXPECT_EQ(out, "x=" + std::string(c.expected)) << "quote " << int(c.quote);
    }
}

} // namespace
