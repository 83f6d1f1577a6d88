// The exception for a TAVIX call that did not return 1: the caller's text followed by
// the library's own error code and message.
#pragma once

#include <stdexcept>
#include <string>

class TavixError : public std::runtime_error {
  public:
    // Reads the library's last error first, while it still belongs to the failed call.
    explicit TavixError(const std::string& text);
};

// "error code: <code> (<library message>)", "error code: <code> (unable to get error
// message)" when the message cannot be read, or "unable to get error message, TAVIX
// library not loaded" when there is no entry table to ask.
std::string GetTavixErrorText();
