/*
 * Turns bytes of a numbered code page into UTF-8 through iconv and writes UTF-8 to a stream
 * unchanged. Each decoder call opens and closes its own converter, so calls share no state.
 */
#include <iconv.h>

#include <cerrno>
#include <string>

#include "compare/report_compare.h"

namespace compare {

CodePageDecoder SystemCodePages() {
    return [](std::string_view bytes, unsigned codePage) -> std::optional<std::string> {
        // iconv names Windows' code pages CP932, CP936, CP1251, ...; a byte it cannot
        // read becomes U+FFFD and the conversion goes on after it.
        const std::string name = "CP" + std::to_string(codePage);
        const iconv_t converter = iconv_open("UTF-8", name.c_str());
        // NOLINTNEXTLINE(performance-no-int-to-ptr): iconv_open's failure value, (iconv_t)-1
        if (converter == reinterpret_cast<iconv_t>(-1)) {
            // DecodeReport takes an empty result as its cue to read the bytes as Windows-1252.
            return std::nullopt;
        }
        std::string text;
        std::string input(bytes);
        char* in = input.data();
        std::size_t inLeft = input.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* out = buffer;
            std::size_t outLeft = sizeof buffer;
            const std::size_t done = iconv(converter, &in, &inLeft, &out, &outLeft);
            text.append(buffer, static_cast<std::size_t>(out - buffer));
            // E2BIG only means the buffer is full: 10000 ASCII bytes take three rounds, of 4096,
            // 4096 and 1808.
            if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
                text += "\xEF\xBF\xBD";
                ++in;
                --inLeft;
                // Puts the converter back in its initial shift state before the next byte.
                iconv(converter, nullptr, nullptr, nullptr, nullptr);
            }
        }
        iconv_close(converter);
        return text;
    };
}

bool WriteText(std::FILE* stream, const std::string& utf8) {
    // Flushing here brings out errors that buffering would hide; empty text succeeds if the flush
    // does.
    return std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size() &&
           std::fflush(stream) == 0;
}

}  // namespace compare
