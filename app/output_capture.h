// Moving captured report text from the pipe into the window's text box.
#pragma once

#include <windows.h>

#include <string>

// Number of bytes waiting in the pipe behind a descriptor, or -1 when it cannot be
// told.
long PipeBytesWaiting(int descriptor);

// One chunk of report bytes as the text box wants it: every line feed becomes carriage
// return plus line feed (a carriage return already there stays), converted from the
// thread's ANSI code page to UTF-16. The chunk ends at its first zero byte.
std::wstring ConvertReportChunk(const char* chunk);

// Reads everything waiting in the pipe, in reads of at most 4096 bytes, and returns it
// converted.
std::wstring DrainPipe(int descriptor);

// Reads and drops everything waiting in the pipe, so that its writer cannot block.
void DiscardPipe(int descriptor);

// Appends text at the end of an edit control with one replace-selection. A selection
// the user made stays and is scrolled into view; without one the view follows the end.
void AppendToTextBox(HWND edit, const std::wstring& text);
