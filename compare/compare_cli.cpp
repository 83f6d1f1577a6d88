#include "compare/compare_cli.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "compare/report_compare.h"

namespace compare {

namespace {

std::string Usage(const std::string& program) {
    return "usage: " + program + " [-h] [--tolerance PERCENT] [--fast-tolerance PERCENT]\n" +
           std::string(program.size() + 8, ' ') + "SITE.txt REPLAY.txt\n";
}

std::string Help(const std::string& program) {
    return Usage(program) +
           "\n"
           "Compares the camera phases of two saved Quervalis reports (from \"TAVIX API\n"
           "version\" through \"TAVIX library unloaded\"): equal except paths, the circular\n"
           "buffer's size and the measured rates within a tolerance. Exit status 0 when\n"
           "they match, 1 when they differ, 2 for bad arguments, a report that cannot be\n"
           "read or two reports without a camera phase.\n"
           "\n"
           "positional arguments:\n"
           "  SITE.txt              the site's report\n"
           "  REPLAY.txt            the replay's report\n"
           "\n"
           "options:\n"
           "  -h, --help            show this help message and exit\n"
           "  --tolerance PERCENT   largest difference of a rate, in percent of the site's\n"
           "                        (default 2)\n"
           "  --fast-tolerance PERCENT\n"
           "                        the same for rates above 100 fps (default:\n"
           "                        --tolerance)\n";
}

struct UsageError {
    std::string message;
};

// A number as Python's float() reads it: decimal, blanks around it allowed.
std::optional<double> Number(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    const std::string trimmed = text.substr(first, text.find_last_not_of(" \t\n\r\f\v") + 1 - first);
    // strtod also reads hexadecimal numbers, which float() does not.
    if (trimmed.find_first_of("xXpP") != std::string::npos &&
        trimmed.find_first_of("nN") == std::string::npos) {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(trimmed.c_str(), &end);
    if (end == trimmed.c_str() || *end != '\0') {
        return std::nullopt;
    }
    return value;
}

// Whether an argument is a negative number, which argparse takes as a value.
bool NegativeNumber(const std::string& text) {
    if (text.size() < 2 || text[0] != '-') {
        return false;
    }
    std::size_t i = 1;
    std::size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
            ++digits;
        }
    }
    return digits > 0 && i == text.size();
}

struct Options {
    bool help = false;
    double tolerance = kDefaultTolerance * 100;
    std::optional<double> fastTolerance;
    std::vector<std::string> positional;
};

Options Parse(const std::vector<std::string>& arguments) {
    static const char* const kLong[] = {"--help", "--tolerance", "--fast-tolerance"};
    Options options;
    std::vector<std::string> unknown;
    bool onlyPositional = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (onlyPositional || argument == "-" || argument.empty() || argument[0] != '-' ||
            NegativeNumber(argument)) {
            options.positional.push_back(argument);
            continue;
        }
        if (argument == "--") {
            onlyPositional = true;
            continue;
        }
        if (argument == "-h") {
            options.help = true;
            return options;
        }
        std::string name = argument;
        std::optional<std::string> value;
        if (const auto equals = argument.find('='); argument.rfind("--", 0) == 0 && equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argument.substr(equals + 1);
        }
        // A long option or a prefix of only one.
        std::string option;
        std::vector<std::string> matches;
        for (const char* known : kLong) {
            if (name == known) {
                matches = {known};
                break;
            }
            if (name.size() > 2 && std::string(known).rfind(name, 0) == 0) {
                matches.emplace_back(known);
            }
        }
        if (matches.size() > 1) {
            std::string list;
            for (const std::string& match : matches) {
                list += (list.empty() ? "" : ", ") + match;
            }
            std::string message = "ambiguous option: ";
            message += name;
            message += " could match ";
            message += list;
            throw UsageError{message};
        }
        if (matches.empty()) {
            unknown.push_back(argument);
            continue;
        }
        option = matches[0];
        if (option == "--help") {
            if (value) {
                throw UsageError{"argument -h/--help: ignored explicit argument '" + *value + "'"};
            }
            options.help = true;
            return options;
        }
        if (!value) {
            if (i + 1 >= arguments.size() ||
                (arguments[i + 1].size() > 1 && arguments[i + 1][0] == '-' &&
                 !NegativeNumber(arguments[i + 1]))) {
                throw UsageError{"argument " + option + ": expected one argument"};
            }
            value = arguments[++i];
        }
        const std::optional<double> number = Number(*value);
        if (!number) {
            throw UsageError{"argument " + option + ": invalid float value: '" + *value + "'"};
        }
        (option == "--tolerance" ? options.tolerance : options.fastTolerance.emplace()) = *number;
    }
    if (options.positional.size() < 2) {
        throw UsageError{std::string("the following arguments are required: ") +
                         (options.positional.empty() ? "SITE.txt, REPLAY.txt" : "REPLAY.txt")};
    }
    for (std::size_t i = 2; i < options.positional.size(); ++i) {
        unknown.push_back(options.positional[i]);
    }
    if (!unknown.empty()) {
        std::string list;
        for (const std::string& argument : unknown) {
            list += (list.empty() ? "" : " ") + argument;
        }
        throw UsageError{"unrecognized arguments: " + list};
    }
    if (!(options.tolerance >= 0)) {
        throw UsageError{"--tolerance must be 0 or more"};
    }
    if (options.fastTolerance && !(*options.fastTolerance >= 0)) {
        throw UsageError{"--fast-tolerance must be 0 or more"};
    }
    return options;
}

}  // namespace

int RunCompare(const std::vector<std::string>& arguments, const std::string& program,
               std::string& out, std::string& err) {
    Options options;
    try {
        options = Parse(arguments);
    } catch (const UsageError& e) {
        err += Usage(program) + program + ": error: " + e.message + "\n";
        return 2;
    }
    if (options.help) {
        out += Help(program);
        return 0;
    }
    Tolerances tolerances;
    tolerances.rate = options.tolerance / 100;
    if (options.fastTolerance) {
        tolerances.fast = *options.fastTolerance / 100;
    }
    try {
        const std::string& sitePath = options.positional[0];
        const std::string& replayPath = options.positional[1];
        ReportLines site(FileSource(sitePath));
        ReportLines replay(FileSource(replayPath));
        const Comparison result = CompareReports(site, replay, tolerances, sitePath, replayPath);
        out += result.message + "\n";
        return static_cast<int>(result.status);
    } catch (const ReportError& e) {
        err += program + ": " + e.what() + "\n";
        return 2;
    }
}

}  // namespace compare
