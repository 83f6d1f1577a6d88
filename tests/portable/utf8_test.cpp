// The base's UTF-8 conversions, which carry paths from the wide command line to the
// wide file calls.
#include "report/utf8.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

TEST(Utf8, ToUtf16AndBack) {
    struct Case {
        const char* utf8;
        std::u16string utf16;
        const char* back;  // what UTF-16 gives back: the text itself when it is UTF-8
    };
    const Case cases[] = {
        {"", u"", ""},
        {"C:\\cases\\site.json", u"C:\\cases\\site.json", "C:\\cases\\site.json"},
        {"\xc5\x81\xc3\xb3"
         "d\xc5\xba \xe8\xa1\xa8",
         u"\u0141\u00f3d\u017a \u8868",
         "\xc5\x81\xc3\xb3"
         "d\xc5\xba \xe8\xa1\xa8"},
        {"\xf0\x9f\x93\xb7", u"\U0001F4F7", "\xf0\x9f\x93\xb7"},  // a surrogate pair
        {"a\xff"
         "b",
         u"a\ufffd"
         "b",
         "a\xef\xbf\xbd"
         "b"},                                                // not UTF-8
        {"cut \xe8\xa1", u"cut \ufffd", "cut \xef\xbf\xbd"},  // cut by the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        EXPECT_EQ(kx::Utf16FromUtf8(c.utf8), c.utf16);
        EXPECT_EQ(kx::Utf8FromUtf16(c.utf16), c.back);
    }
    EXPECT_EQ(kx::Utf8FromUtf16(std::u16string(1, u'\xd800')), "\xef\xbf\xbd");  // unpaired
}

// A file whose name is outside any 8-bit code page opens by its UTF-8 path.
TEST(Utf8, FileOfAnyNameOpens) {
    const std::string path = ::testing::TempDir() +
                             "\xe8\xa1\xa8 \xc5\x81\xc3\xb3"
                             "d\xc5\xba.txt";
    std::FILE* file = kx::OpenFile(path, "wb");
    ASSERT_NE(file, nullptr);
    EXPECT_GE(std::fputs("x", file), 0);
    std::fclose(file);
    file = kx::OpenFile(path, "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(std::fgetc(file), 'x');
    std::fclose(file);
    EXPECT_TRUE(std::filesystem::remove(kx::PathFromUtf8(path)));
}

}  // namespace
