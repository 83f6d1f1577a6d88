/*
 * Checks how the frame rate tests size their circular buffer from the machine's RAM, how frames
 * and seconds become a rate, and how both are worded in the report. The expected lines are spelled
 * out here, so a change of wording fails just as a change of arithmetic does. The tests share only
 * constant text and can run in any order.
 */
#include "framerate/frame_rate_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "report/report_text.h"

namespace {

const std::string kNotEnoughForBuffer =
    "Not enough free RAM to safely allocate circ. buffer (min. 1024 MiB) for FPS tests";

std::string Preparing(int mib) {
    return "Preparing frame rate tests with " + std::to_string(mib) + " MiB circular buffer...";
}

TEST(FrameBufferSize, FromTotalAndAvailableMemory) {
    struct Case {
        std::uint64_t totalMiB;
        std::uint64_t availableMiB;
        std::string line;
        const char* what;
    };
    // Sums such as 819 + 1279 are the reserve plus what it leaves: here 1279, which whole steps of
    // 256 cut to 1024. Rows one MiB apart pin both sides of a limit.
    const Case cases[] = {
        {65536, 40960, Preparing(1792), "reserve capped at 2048; 2047 rounds down to 1792"},
        {8192, 2300, Preparing(1280), "reserve a tenth (819), free 1481"},
        // At 32 GiB the cap decides: a tenth (3276) would leave nothing, a lower cap more.
        {32768, 3072, Preparing(1024), "the reserve's cap of 2048 MiB leaves 1024 of 3 GiB"},
        {32768, 2048 + 1023, kNotEnoughForBuffer, "the reserve's cap of 2048 MiB leaves 1023"},
        {20470, 2047 + 1024, Preparing(1024), "a tenth (2047) just under the cap leaves 1024"},
        {20470, 2047 + 1023, kNotEnoughForBuffer, "a tenth (2047) just under the cap leaves 1023"},
        {8192, 819 + 1024, Preparing(1024), "exactly the smallest size"},
        {8192, 819 + 1023, kNotEnoughForBuffer, "one MiB below the smallest size"},
        {8192, 819 + 1279, Preparing(1024), "whole steps of 256 only"},
        {8192, 819 + 1280, Preparing(1280), "a whole step more"},
        {8192, 818, kNotEnoughForBuffer, "less available than the reserve"},
        {8192, 0, kNotEnoughForBuffer, "nothing available"},
        {0, 1536, Preparing(1536), "no total: no reserve"},
        {std::numeric_limits<std::uint64_t>::max() >> 20,
         std::numeric_limits<std::uint64_t>::max() >> 20, Preparing(1792), "the largest sizes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " (" + std::to_string(c.totalMiB) + " MiB total, " +
                     std::to_string(c.availableMiB) + " MiB available)");
        // The size goes straight into the line, so one that is too small shows up as the refusal
        // text.
        EXPECT_EQ(kx::FrameBufferLine(kx::FrameBufferMiB(c.totalMiB, c.availableMiB)), c.line);
    }
}

// Six significant digits: 1234567 needs an exponent, and 29.99999999 rounds to a bare 30.
TEST(FrameRateText, NumbersAsADefaultStreamWritesThem) {
    EXPECT_EQ(kx::DefaultFormat(30.0), "30");
    EXPECT_EQ(kx::DefaultFormat(0.5), "0.5");
    EXPECT_EQ(kx::DefaultFormat(1234567.0), "1.23457e+06");
    EXPECT_EQ(kx::DefaultFormat(29.99999999), "30");
}

// The rate counts the gaps between frames: 151 frames in 5 s give 150 / 5 = 30. Without elapsed
// time there is no rate, even for two frames.
TEST(FrameRateText, RateFromFramesAndSeconds) {
    EXPECT_EQ(kx::FrameRate(0, 0.0), std::nullopt);
    EXPECT_EQ(kx::FrameRate(1, 0.0), std::nullopt);
    EXPECT_EQ(kx::FrameRate(2, 0.0), std::nullopt);
    EXPECT_EQ(kx::FrameRate(5, 8.0), 0.5);
    EXPECT_EQ(kx::FrameRate(151, 5.0), 30.0);
    EXPECT_EQ(kx::FrameRate(std::numeric_limits<std::uint32_t>::max(), 1.0), 4294967294.0);
}

// The names bring their own quotes; the line adds just the parentheses.
TEST(FrameRateText, LineWithRateOrNA) {
    EXPECT_EQ(kx::FrameRateLine("P0", "'Sensitivity'", "S1", "'200 MHz'", 40.0),
              "P0 ('Sensitivity'), S1 ('200 MHz'): 40 FPS");
    EXPECT_EQ(kx::FrameRateLine("P1", "''", "S0", "333.333 MHz", 1.0 / 3.0),
              "P1 (''), S0 (333.333 MHz): 0.333333 FPS");
    EXPECT_EQ(kx::FrameRateLine("P1", "'Speed'", "S0", "100 MHz", std::nullopt),
              "P1 ('Speed'), S0 (100 MHz): N/A FPS");
}

}  // namespace
