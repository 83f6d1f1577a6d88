#include "app/output_capture.h"

#include <fcntl.h>
#include <io.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/resource.h"
#include "test_support.h"

namespace {

TEST(ConvertReportChunk, LineEndsBecomeCarriageReturnLineFeed) {
    struct Case {
        const char* chunk;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {"a\nb\n", L"a\r\nb\r\n"},
        {"\n\n", L"\r\n\r\n"},
        {"keep\r\nthis", L"keep\r\r\nthis"},  // a carriage return already there stays
        {"no line end", L"no line end"},
        {"", L""},
        {"cut\0after", L"cut"},           // a chunk ends at its first zero byte
        {"caf\xe9\n", L"caf\u00e9\r\n"},  // ANSI (Windows-1252) to UTF-16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chunk);
        EXPECT_EQ(ConvertReportChunk(c.chunk), c.expected);
    }
}

// The report's bytes, read after read, in the code pages of the labs (given, so that
// this runs under any ANSI code page). A character that two reads split arrives whole;
// a lead byte that a text cut off (no trail byte follows: a quote, a line end, the end
// of the report) is one U+FFFD and the byte after it is itself.
TEST(ReportTextDecoder, CharactersSplitOrCutByTheReads) {
    struct Case {
        UINT codePage;
        std::vector<std::string> reads;  // the last one is the last tick's
        const wchar_t* expected;
    };
    const Case cases[] = {
        {932, {"\x82", "\xa0\n"}, L"\u3042\r\n"},  // split between two reads
        {932, {"ab\x93\xfa", "\x96", "\x7b\n"}, L"ab\u65e5\u672c\r\n"},
        {936, {"\xc4", "\xe3\xba\xc3\n"}, L"\u4f60\u597d\r\n"},
        {932, {"'name\x82'\n"}, L"'name\ufffd'\r\n"},  // cut before the quote
        {936, {"'name\xc4'\n"}, L"'name\ufffd'\r\n"},
        {932, {"info\x82\n", "next\n"}, L"info\ufffd\r\nnext\r\n"},  // before a line end
        {936, {"info\xc4\r\n"}, L"info\ufffd\r\r\n"},
        {932, {"end\x82"}, L"end\ufffd"},  // the last byte of the report
        {936, {"\xc4", ""}, L"\ufffd"},
        {932,
         {"1\x82"
          "2"},
         L"1\ufffd"
         L"2"},                                               // before a digit
        {1252, {"caf\xe9 \x82\n"}, L"caf\u00e9 \u201a\r\n"},  // no lead bytes
        {CP_UTF8, {"\xe8\xa1", "\xa8\n"}, L"\u8868\r\n"},     // a UTF-8 sequence split
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.codePage << ": " << c.reads.front());
        ReportTextDecoder decoder(c.codePage);
        std::wstring text;
        for (size_t i = 0; i < c.reads.size(); ++i) {
            text += decoder.Convert(c.reads[i], i + 1 == c.reads.size());
        }
        EXPECT_EQ(text, c.expected);
    }
}

// A character cut by the end of one tick's bytes is not shown until its trail byte has
// come, and nothing of it is lost.
TEST(ReportTextDecoder, HoldsBackTheLeadByteOfTheLastRead) {
    ReportTextDecoder decoder(932);
    EXPECT_EQ(decoder.Convert("ab\x82", false), L"ab");
    EXPECT_EQ(decoder.Convert("\xa0", false), L"\u3042");
    EXPECT_EQ(decoder.Convert("", true), L"");
}

class PipeTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(_pipe(fds_, 4096, _O_BINARY), 0); }
    void TearDown() override {
        _close(fds_[0]);
        _close(fds_[1]);
    }
    void Write(const std::string& text) {
        ASSERT_EQ(_write(fds_[1], text.data(), static_cast<unsigned>(text.size())),
                  static_cast<int>(text.size()));
    }
    int fds_[2] = {-1, -1};
};

TEST_F(PipeTest, EmptyPipeHasNothingWaiting) {
    EXPECT_EQ(PipeBytesWaiting(fds_[0]), 0);
    EXPECT_EQ(DrainPipe(fds_[0]), L"");
}

TEST_F(PipeTest, BytesWaitingAreCounted) {
    Write("12345");
    EXPECT_EQ(PipeBytesWaiting(fds_[0]), 5);
}

// Text that is read in several chunks of 4096 bytes arrives whole, every line ended
// by carriage return plus line feed, also where a chunk boundary splits a line end.
TEST_F(PipeTest, ChunkBoundariesLoseNothing) {
    std::string written;
    std::wstring expected;
    // 4095 bytes of text, then a line feed as the 4096th byte, then more lines.
    written += std::string(4095, 'x') + "\n";
    expected += std::wstring(4095, L'x') + L"\r\n";
    for (int i = 0; i < 150; ++i) {
        const std::string line = "line " + std::to_string(i) + " of the report";
        written += line + "\n";
        expected += std::wstring(line.begin(), line.end()) + L"\r\n";
    }
    // The pipe holds 4096 bytes; write from a thread while draining here.
    std::wstring drained;
    std::thread writer([&] { Write(written); });
    {
        // A writer blocked on the full pipe could not be joined: a drain that never
        // completes ends the process with its message.
        test::Watchdog watchdog(30, "the drained text never reached its full length");
        while (drained.size() < expected.size()) {
            drained += DrainPipe(fds_[0]);
            Sleep(1);
        }
    }
    writer.join();
    EXPECT_EQ(drained, expected);
}

TEST_F(PipeTest, DiscardEmptiesThePipe) {
    Write(std::string(3000, 'y'));
    DiscardPipe(fds_[0]);
    EXPECT_EQ(PipeBytesWaiting(fds_[0]), 0);
}

// The main window's dialog made from the program's resource, without the window's
// class, and its text box prepared as the window prepares it.
class ReportDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        dialog_ =
            CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_QUERVALIS_DIALOG),
                               nullptr, &NoHandling, 0);
        ASSERT_NE(dialog_, nullptr);
        edit_ = GetDlgItem(dialog_, IDC_REPORT_TEXT);
        ASSERT_NE(edit_, nullptr);
        PrepareReportTextBox(edit_);
    }
    void TearDown() override { DestroyWindow(dialog_); }
    std::wstring Text() const { return test::WindowText(edit_); }
    HWND dialog_ = nullptr;
    HWND edit_ = nullptr;

  private:
    static INT_PTR CALLBACK NoHandling(HWND, UINT, WPARAM, LPARAM) { return FALSE; }
};

class TextBoxTest : public ReportDialog {
  protected:
    std::pair<DWORD, DWORD> Selection() const {
        DWORD start = 0;
        DWORD end = 0;
        SendMessageW(edit_, EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                     reinterpret_cast<LPARAM>(&end));
        return {start, end};
    }
};

TEST_F(TextBoxTest, AppendsAtTheEndAndTheCaretFollows) {
    AppendToTextBox(edit_, L"one\r\n");
    AppendToTextBox(edit_, L"two\r\n");
    EXPECT_EQ(Text(), L"one\r\ntwo\r\n");
    EXPECT_EQ(Selection(), std::make_pair(DWORD{10}, DWORD{10}));
}

TEST_F(TextBoxTest, UserSelectionSurvivesAnAppend) {
    AppendToTextBox(edit_, L"first line\r\nsecond line\r\n");
    SendMessageW(edit_, EM_SETSEL, 2, 7);
    AppendToTextBox(edit_, L"third line\r\n");
    EXPECT_EQ(Text(), L"first line\r\nsecond line\r\nthird line\r\n");
    EXPECT_EQ(Selection(), std::make_pair(DWORD{2}, DWORD{7}));
}

TEST_F(TextBoxTest, CaretWithoutSelectionMovesToTheNewEnd) {
    AppendToTextBox(edit_, L"abc\r\n");
    SendMessageW(edit_, EM_SETSEL, 1, 1);  // a caret, no selection
    AppendToTextBox(edit_, L"def\r\n");
    EXPECT_EQ(Selection(), std::make_pair(DWORD{10}, DWORD{10}));
}

// The text box, prepared as the window prepares it, takes a report longer than an edit
// control's default limit. The report comes in a few large appends, as the window's
// ticks bring it: every append redraws the visible text box's scroll bars at once, which
// costs Wine's themed scroll bars about 15 ms of processor time, so that 500 appends of
// one line each took more than 30 s on a busy machine.
TEST_F(TextBoxTest, LongReportIsKeptWhole) {
    std::wstring hundredLines;
    for (int i = 0; i < 100; ++i) {
        hundredLines += std::wstring(99, L'z') + L"\r\n";
    }
    for (int i = 0; i < 5; ++i) {
        AppendToTextBox(edit_, hundredLines);
    }
    EXPECT_EQ(Text().size(), 500u * 101u);
}

// This process's standard output redirected by the program's own redirection for the
// life of the object, and put back afterwards.
class RedirectedStdout {
  public:
    RedirectedStdout() : redirection_(kx::StdoutRedirection::Redirect()) {}
    const kx::StdoutRedirection& Redirection() const { return redirection_; }

  private:
    test::StandardOutputRestorer restorer_;  // constructed first, so that it acts last
    kx::StdoutRedirection redirection_;
};

// The dialog with an output timer that never fires by itself: the test runs the ticks.
class TickTest : public ReportDialog {
  protected:
    static constexpr UINT_PTR kTimer = 1;
    void SetUp() override {
        ReportDialog::SetUp();
        ASSERT_EQ(SetTimer(dialog_, kTimer, 3600 * 1000, nullptr), kTimer);
    }
    void Tick(int readEnd, bool runDone) {
        PumpOutput(dialog_, kTimer, runDone, readEnd, edit_, decoder_);
    }
    ReportTextDecoder decoder_;
};

// A writer that fills the pipe between two ticks blocks inside its write while holding
// the standard-output stream's lock. The tick must still drain the pipe: everything
// written arrives, in order, and no tick waits for the writer.
TEST_F(TickTest, DrainsWhileAWriterBlocksOnTheFullPipe) {
    RedirectedStdout redirected;
    ASSERT_TRUE(redirected.Redirection().Succeeded());
    const int readEnd = redirected.Redirection().ReadEnd();

    std::wstring expected;
    std::vector<std::string> lines;
    for (int i = 0; i < 400; ++i) {  // 400 lines of 60 characters: six times the pipe
        std::string line = "line " + std::to_string(1000 + i) + " ";
        line += std::string(60 - line.size(), static_cast<char>('a' + i % 26));
        expected += std::wstring(line.begin(), line.end()) + L"\r\n";
        lines.push_back(std::move(line));
    }
    std::thread writer([&] {
        for (const std::string& line : lines) {
            std::cout << line << std::endl;
        }
    });
    // While the writer blocks it holds the stream's lock, and this process's own
    // messages on standard output would wait for it: a wait that fails ends the process
    // with its message on the standard error stream.
    {
        test::Watchdog watchdog(30, "the writer never filled the pipe");
        while (PipeBytesWaiting(readEnd) < 4096) {
            Sleep(10);
        }
    }
    {
        test::Watchdog watchdog(30, "a tick blocked, or the text never arrived whole");
        while (Text().size() < expected.size()) {
            Tick(readEnd, false);
        }
    }
    writer.join();
    Tick(readEnd, true);
    EXPECT_TRUE(Text() == expected) << "the text arrived changed or out of order";
}

// The tick that sees the run done kills the timer and still drains what is left.
TEST_F(TickTest, LastTickKillsTheTimerAndDrainsTheRest) {
    int ends[2] = {-1, -1};
    ASSERT_EQ(_pipe(ends, 4096, _O_BINARY), 0);
    ASSERT_EQ(_write(ends[1], "first\n", 6), 6);
    Tick(ends[0], false);
    EXPECT_TRUE(KillTimer(dialog_, kTimer) && SetTimer(dialog_, kTimer, 3600 * 1000, nullptr))
        << "a tick of a running report killed the timer";
    ASSERT_EQ(_write(ends[1], "last\n", 5), 5);
    Tick(ends[0], true);
    EXPECT_FALSE(KillTimer(dialog_, kTimer)) << "the last tick left the timer running";
    EXPECT_EQ(Text(), L"first\r\nlast\r\n");
    _close(ends[0]);
    _close(ends[1]);
}

// A report of about 1 MB through the ticks, as fast as they can follow the writer: it
// arrives whole (double-byte text under 932 and 936, accented text else), and the time
// the ticks took is printed, the drain's figure of docs/performance.md ("The window's
// drain"). A figure only: nothing is asserted on it.
TEST_F(TickTest, MegabyteReportArrivesWholeAndItsDrainTimeIsPrinted) {
    std::string line;
    for (wchar_t c = 0x4E00; line.size() < 90; ++c) {
        char pair[2];
        BOOL unmapped = FALSE;
        const wchar_t accented = static_cast<wchar_t>(0xE0 + c % 16);
        const int size = WideCharToMultiByte(CP_ACP, 0, IsDBCSLeadByte(0x82) ? &c : &accented, 1,
                                             pair, 2, nullptr, &unmapped);
        if (size > 0 && !unmapped) {
            line.append(pair, static_cast<size_t>(size));
        }
    }
    std::string report;
    for (int i = 0; report.size() < 1000000; ++i) {
        report += "  line " + std::to_string(i) + ": " + line + "\n";
    }
    // The whole report converted in one piece.
    const int length =
        MultiByteToWideChar(CP_ACP, 0, report.data(), static_cast<int>(report.size()), nullptr, 0);
    std::wstring converted(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, report.data(), static_cast<int>(report.size()), converted.data(),
                        length);
    std::wstring expected;
    for (const wchar_t c : converted) {
        expected += c == L'\n' ? std::wstring(L"\r\n") : std::wstring(1, c);
    }
    std::chrono::steady_clock::duration ticking{};
    int ticks = 0;
    {
        RedirectedStdout redirected;
        ASSERT_TRUE(redirected.Redirection().Succeeded());
        const int readEnd = redirected.Redirection().ReadEnd();
        std::thread writer([&] { std::fwrite(report.data(), 1, report.size(), stdout); });
        {
            test::Watchdog watchdog(300, "the report never arrived whole");
            while (static_cast<size_t>(GetWindowTextLengthW(edit_)) < expected.size()) {
                const auto start = std::chrono::steady_clock::now();
                Tick(readEnd, false);
                ticking += std::chrono::steady_clock::now() - start;
                ++ticks;
            }
        }
        writer.join();
        Tick(readEnd, true);
    }
    EXPECT_TRUE(Text() == expected) << "the text arrived changed";
    // The conversion alone, of the whole report at once.
    const auto start = std::chrono::steady_clock::now();
    ReportTextDecoder decoder;
    const size_t characters = decoder.Convert(report, true).size();
    const auto conversion = std::chrono::steady_clock::now() - start;
    std::printf(
        "drain: %zu bytes (code page %u) in %d ticks, %.1f ms in the ticks; its conversion "
        "alone %.1f ms (%zu characters)\n",
        report.size(), GetACP(), ticks, std::chrono::duration<double, std::milli>(ticking).count(),
        std::chrono::duration<double, std::milli>(conversion).count(), characters);
}

}  // namespace
