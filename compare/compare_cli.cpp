#include <optional>

#include "compare/report_compare.h"
#include "report/program_version.h"

namespace compare {

namespace {

std::string Usage(const std::string& program) {
    return "usage: " + program +
           " [--tolerance PERCENT] [--fast-tolerance PERCENT] [--code-page N] SITE.txt "
           "REPLAY.txt\n";
}

std::string Help(const std::string& program) {
    return Usage(program) +
           "\n"
           "Compares the camera phases of two saved Quervalis reports (from \"TAVIX API\n"
           "version\" through \"TAVIX library unloaded\"): equal except paths, the circular\n"
           "buffer's size and the measured rates within a tolerance. A report is read\n"
           "whole, up to 16 MiB, as UTF-8 or UTF-16 after a byte-order mark, else UTF-8,\n"
           "else the ANSI code page of the machine that wrote it (--code-page; 1252 unless\n"
           "told). Exit status 0 when they match, 1 when they differ, 2\n"
           "for bad arguments, a report that cannot be read or two reports without a\n"
           "camera phase.\n"
           "\n"
           "  --tolerance PERCENT       largest difference of a rate, in percent of the\n"
           "                            site's (default 2)\n"
           "  --fast-tolerance PERCENT  the same for rates above 100 fps (default:\n"
           "                            --tolerance)\n"
           "  --code-page N             the ANSI code page of the machine that wrote the\n"
           "                            reports: 932 Japan, 936 China, 949 Korea, 1251\n"
           "                            Russia, 1254 Turkey (default 1252)\n"
           "  --help                    this text\n"
           "  --version                 the program's version\n"
           "  --                        the arguments after it are reports\n";
}

}  // namespace

int RunCompare(const std::vector<std::string>& arguments, const std::string& program,
               std::string& out, std::string& err, const CodePageDecoder& decoder) {
    const auto usageError = [&](const std::string& message) {
        err += program + ": " + message + "\n" + Usage(program);
        return 2;
    };
    Tolerances tolerances;
    unsigned codePage = kDefaultCodePage;
    std::vector<std::string> reports;
    bool options = true;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (!options || argument.size() < 2 || argument[0] != '-') {
            reports.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options = false;
        } else if (argument == "--help") {
            out += Help(program);
            return 0;
        } else if (argument == "--version") {
            out += program + " " + QV_VERSION_TEXT + "\n";
            return 0;
        } else {
            const std::string name = argument.substr(0, argument.find('='));
            if (name != "--tolerance" && name != "--fast-tolerance" && name != "--code-page") {
                return usageError("unknown option " + argument);
            }
            std::optional<std::string> value;
            if (name.size() < argument.size()) {
                value = argument.substr(name.size() + 1);
            } else if (i + 1 < arguments.size()) {
                value = arguments[++i];
            }
            if (name == "--code-page") {
                double number = 0;
                const bool known = value && ReportNumber(*value, number) && number >= 1 &&
                                   number <= 65535 && number == static_cast<unsigned>(number) &&
                                   (static_cast<unsigned>(number) == kDefaultCodePage ||
                                    (decoder && decoder("A", static_cast<unsigned>(number))));
                if (!known) {
                    return usageError("--code-page takes a Windows code page such as 932 or 1251" +
                                      (value ? ", not '" + *value + "'" : std::string()));
                }
                codePage = static_cast<unsigned>(number);
                continue;
            }
            double percent = 0;
            if (!value || !ReportNumber(*value, percent)) {
                return usageError(name + " takes a percentage such as 2 or 0.5" +
                                  (value ? ", not '" + *value + "'" : std::string()));
            }
            (name == "--tolerance" ? tolerances.rate : tolerances.fast.emplace()) = percent / 100;
        }
    }
    if (reports.size() != 2) {
        return usageError("two reports are compared, not " + std::to_string(reports.size()));
    }
    try {
        const std::string site = DecodeReport(ReadReport(reports[0]), codePage, decoder);
        const std::string replay = DecodeReport(ReadReport(reports[1]), codePage, decoder);
        const Comparison result = CompareReports(site, replay, tolerances, reports[0], reports[1]);
        out += result.message + "\n";
        return static_cast<int>(result.status);
    } catch (const ReportError& e) {
        err += program + ": " + e.what() + "\n";
        return 2;
    }
}

}  // namespace compare
