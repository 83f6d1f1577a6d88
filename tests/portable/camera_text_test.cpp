/*
 * Compares small text and number functions with tables of expected results: the indenting of
 * continuation lines, a pixel time written as a frequency, the step to the next gain index and a
 * packed version number. The indenting is also held against a regular expression that serves as
 * its definition, so both must give the same text for the samples. The loops trace their input, so
 * a failure names the row it came from.
 */
#include "camera/camera_text.h"

#include <gtest/gtest.h>

// GCC 12 warns falsely inside std::regex's own code when sanitizers are on.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>

#include "loader/tavix_contract.h"

namespace {

// The indent is defined as this replacement: every line feed followed by two blanks.
std::string RegexIndent(const std::string& text) {
    // "$&" puts the matched line feed back, so "a\nb" becomes "a\n  b"; a carriage return before
    // it is not matched and stays.
    return std::regex_replace(text, std::regex("\n"), "$&  ");
}
#pragma GCC diagnostic pop

TEST(IndentContinuationLines, EqualsTheRegexReplacementOfEveryLineFeed) {
    const char* const texts[] = {
        "",          "one line", "a\nb",     "ends in a line feed\n", "\n",
        "\n\nx\n\n", "cr\r\nlf", "\r alone", "  blanks kept  \n  ",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        EXPECT_EQ(kx::IndentContinuationLines(text), RegexIndent(text));
    }
    // A literal result, independent of the regular expression: the last line feed gets its blanks
    // too, although no text follows.
    EXPECT_EQ(kx::IndentContinuationLines("a\nb\n"), "a\n  b\n  ");
}

TEST(MegahertzText, WritesTheFrequencyAsADefaultStreamWritesADouble) {
    struct Case {
        std::uint16_t pixelTime;
        const char* expected;
    };
    // The frequency is 1000 / pixelTime with six significant digits: 30 gives 33.3333. Zero must
    // give "0", not a division by zero.
    const Case cases[] = {
        {10, "100"},    {30, "33.3333"},     {0, "0"}, {1, "1000"}, {3, "333.333"},
        {7, "142.857"}, {65535, "0.015259"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pixelTime);
        EXPECT_EQ(kx::MegahertzText(c.pixelTime), c.expected);
    }
}

TEST(NextGainIndex, StepsForwardWithinTheSigned16BitRangeOnly) {
    struct Case {
        std::int16_t current;
        std::int16_t increment;
        std::optional<std::int16_t> expected;
    };
    // Only the increment must be positive; the index itself may be negative, as in -5 + 3 = -2.
    // The sum needs more than 16 bits to be judged: 32000 + 1000 is 33000, above 32767.
    const Case cases[] = {
        {1, 1, 2},
        {1, 2, 3},
        {-5, 3, -2},
        {32766, 1, 32767},
        {32767, 1, std::nullopt},     // past the largest index
        {32000, 1000, std::nullopt},  // would wrap to a negative index
        {4, 0, std::nullopt},         // no step
        {4, -1, std::nullopt},        // backwards
        {-32768, 32767, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.current) + " + " + std::to_string(c.increment));
        EXPECT_EQ(kx::NextGainIndex(c.current, c.increment), c.expected);
    }
}

TEST(TavixVersionText, WritesMajorMinorAndBuildInDecimal) {
    // The high byte is the major number, then four bits each for minor and build: 0x0312 splits
    // into 3, 1 and 2.
    EXPECT_EQ(TavixVersionText(0x0312), "3.1.2");
    EXPECT_EQ(TavixVersionText(0), "0.0.0");
    EXPECT_EQ(TavixVersionText(0xFFFF), "255.15.15");
    EXPECT_EQ(TavixVersionText(0x0A0B), "10.0.11");
}

}  // namespace
