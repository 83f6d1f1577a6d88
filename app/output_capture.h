// Standard output redirected into a pipe, and the moving of captured report text from
// the pipe into the window's text box.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "report/code_page_text.h"
#include "report/win_owners.h"

namespace kx {

// The process's standard output pointed at the write end of a pipe whose read end the
// window drains. The process holds a console for the lifetime of the object (attached
// to its parent's or created and hidden), so that standard output is a valid stream.
class StdoutRedirection {
  public:
    // Nothing redirected.
    StdoutRedirection() = default;
    // Runs every step of the redirection. When one fails, nothing is held (the console
    // is released, the pipe closed) and Succeeded() is false.
    static StdoutRedirection Redirect();

    bool Succeeded() const { return static_cast<bool>(readEnd_); }
    int ReadEnd() const { return readEnd_.Get(); }

  private:
    // Released in reverse order: the read end, the write end, then the console.
    ConsoleAttachment console_;
    UniqueDescriptor writeEnd_;
    UniqueDescriptor readEnd_;
};

}  // namespace kx

// Number of bytes waiting in the pipe behind a descriptor, or -1 when it cannot be
// told.
long PipeBytesWaiting(int descriptor);

// One chunk of report bytes as the text box wants it: every line feed becomes carriage
// return plus line feed (a carriage return already there stays), converted from the
// thread's ANSI code page to UTF-16. The chunk ends at its first zero byte.
std::wstring ConvertReportChunk(const char* chunk);

// The report's bytes as the text box shows them, read after read: converted from a code
// page (the thread's ANSI code page unless told) to UTF-16, every line feed becoming
// carriage return plus line feed. A double-byte character whose two bytes arrive in two
// reads is held back until the second arrives; a lead byte that no trail byte follows
// (a text cut inside a character) becomes one U+FFFD, and the byte after it is shown as
// itself. Converts with one call of the system per conversion, not per byte.
class ReportTextDecoder {
  public:
    explicit ReportTextDecoder(UINT codePage = CP_THREAD_ACP);
    // The text of these bytes (and of those held back before). last: no more bytes
    // follow, so nothing is held back.
    std::wstring Convert(std::string_view bytes, bool last);
    UINT CodePage() const { return page_.CodePage(); }

  private:
    kx::CodePageText page_;
    std::string held_;  // the start of a character cut by the end of a read
};

// Reads everything waiting in the pipe, in reads of at most 4096 bytes (each ending at
// its first zero byte), and returns it converted by the decoder; last: the run is done.
std::wstring DrainPipe(int descriptor, ReportTextDecoder& decoder, bool last);
// The same with a decoder of its own for the thread's ANSI code page.
std::wstring DrainPipe(int descriptor);

// Reads and drops everything waiting in the pipe, so that its writer cannot block.
void DiscardPipe(int descriptor);

// Makes the text box ready for a report: no length limit below the edit control's
// largest (the default of 32767 characters would cut a long report).
void PrepareReportTextBox(HWND edit);

// Appends text at the end of an edit control with one replace-selection. A selection
// the user made stays and is scrolled into view; without one the view follows the end.
void AppendToTextBox(HWND edit, const std::wstring& text);

// One tick of the output timer timerId of window. When the run is done the timer is
// killed first; this tick still drains, and it is the last one. Then all text waiting
// in the pipe behind readEnd goes into the text box with one replace. The tick never
// waits for a writer. The decoder carries a character cut by the end of one tick's
// bytes over to the next.
void PumpOutput(HWND window, UINT_PTR timerId, bool runDone, int readEnd, HWND edit,
                ReportTextDecoder& decoder);
