// Fuzz target of the report comparison. The input is the site's report, the separator
// "\0SPLIT\0" and the replay's report (without it: one report compared with itself).
// The comparison must end with a bounded message of well-formed UTF-8, and a report
// compared with itself never differs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compare/report_compare.h"
#include "report/utf8.h"

namespace {

void Check(bool ok, const char* what, const std::string& detail) {
    if (!ok) {
        std::fprintf(stderr, "FAULT: %s\n%s\n", what, detail.substr(0, 4000).c_str());
        std::abort();
    }
}

compare::Comparison Compare(const std::string& site, const std::string& replay,
                            const compare::Tolerances& tolerances) {
    return compare::CompareReports(compare::DecodeReport(site), compare::DecodeReport(replay),
                                   tolerances, "site.txt", "replay.txt");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    constexpr std::string_view separator("\0SPLIT\0", 7);
    const std::size_t split = input.find(separator);
    const std::string site = input.substr(0, split);
    const std::string replay =
        split == std::string::npos ? site : input.substr(split + separator.size());
    compare::Tolerances tolerances;
    if (!site.empty() && (site[0] & 1) != 0) {
        tolerances.fast = 0.25;
    }

    const compare::Comparison result = Compare(site, replay, tolerances);
    const int status = static_cast<int>(result.status);
    Check(status >= 0 && status <= 2, "a status out of range", result.message);
    // At most kMaxDifferences differences of at most kMaxShownLines shown lines a side,
    // each an excerpt, and a few words around them.
    const std::size_t difference =
        2 * compare::kMaxShownLines * (compare::kMaxShownLine + 100) + 300;
    Check(result.message.size() <= compare::kMaxDifferences * difference + 300,
          "a message longer than its bound", result.message);
    Check(result.differences.size() <= compare::kMaxDifferences, "more differences than listed",
          result.message);
    Check(kx::IsUtf8(result.message), "a message that is not UTF-8", result.message);
    Check(result.status != compare::Status::Differ ||
              result.message.find("differ") != std::string::npos,
          "a difference without its reason", result.message);

    const compare::Comparison itself = Compare(site, site, tolerances);
    Check(itself.status != compare::Status::Differ, "a report differs from itself", itself.message);
    return 0;
}
