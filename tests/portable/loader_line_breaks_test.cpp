/*
 * Checks with a table of texts that carriage returns and line feeds are dropped wherever they
 * stand, with nothing put in their place.
 */
#include "loader/line_breaks.h"

#include <gtest/gtest.h>

namespace {

TEST(RemoveLineBreaks, RemovesEveryCarriageReturnAndLineFeedAndNothingElse) {
    struct Case {
        const char* text;
        const char* expected;
    };
    // "two\r\nlines" becomes "twolines", as no blank replaces the break; tabs and outer blanks
    // stay.
    const Case cases[] = {
        {"File not found.\r\n", "File not found."},
        {"two\r\nlines\r\n", "twolines"},
        {"\r\nleading", "leading"},
        {"lone\rreturn and lone\nfeed", "lonereturn and lonefeed"},
        {"\n\r\r\n", ""},
        {"  blanks stay  ", "  blanks stay  "},
        {"tab\tstays. ", "tab\tstays. "},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(kx::RemoveLineBreaks(c.text), c.expected);
    }
}

}  // namespace
