#include "loader/tavix_error.h"

#include <algorithm>

#include "loader/tavix_loader.h"

namespace {

std::string ComposeMessage(const std::string& text) {
    const std::string libraryText = GetTavixErrorText();
    return text + ", " + libraryText;
}

}  // namespace

TavixError::TavixError(const std::string& text) : std::runtime_error(ComposeMessage(text)) {}

std::string GetTavixErrorText() {
    kx::TavixRuntimeLoader* loader = GetTavixLoader();
    if (loader == nullptr || !loader->api) {
        return "unable to get error message, TAVIX library not loaded";
    }
    const TavixApi& api = *loader->api;
    const std::int16_t code = static_cast<std::int16_t>(api.tv_error_code());
    std::string text = "error code: " + std::to_string(code);
    char message[kTavixErrorMessageSize] = {};
    if (api.tv_error_message(code, message) == kTavixSuccess) {
        // The library need not end a message that fills the whole buffer with a NUL.
        const char* const end = std::find(message, message + kTavixErrorMessageSize, '\0');
        text += " (" + std::string(message, static_cast<std::size_t>(end - message)) + ")";
    } else {
        text += " (unable to get error message)";
    }
    return text;
}
