/*
 * Composes the exception's text during its construction, by asking the library through the
 * process-wide loader for its last error code and then for that code's message.
 */
#include "loader/tavix_error.h"

#include "loader/tavix_loader.h"
#include "report/report_text.h"

namespace {

std::string ComposeMessage(const std::string& text) {
    const std::string libraryText = GetTavixErrorText();
    return text + ", " + libraryText;
}

}  // namespace

TavixError::TavixError(const std::string& text) : std::runtime_error(ComposeMessage(text)) {}

std::string GetTavixErrorText() {
    // Creates an empty loader if there is none; having no table, it takes the "not loaded" branch
    // too.
    kx::TavixRuntimeLoader* loader = GetTavixLoader();
    if (loader == nullptr || !loader->api) {
        return "unable to get error message, TAVIX library not loaded";
    }
    const TavixApi& api = *loader->api;
    const TavixErrorCode code = api.tv_error_code();
    std::string text = "error code: " + std::to_string(code);
    char message[kTavixErrorMessageSize] = {};
    if (api.tv_error_message(code, message) == kTavixSuccess) {
        // The library need not end a message that fills the whole buffer with a NUL.
        text += " (" + kx::TextUpToNul(message, kTavixErrorMessageSize) + ")";
    } else {
        text += " (unable to get error message)";
    }
    return text;
}
