/*
 * Turns the text of a call log into SimCall records and checks the order of the camera calls in
 * them. A path and a ready text both end in Parse, which hands each non-empty line to ParseLine;
 * that one cuts the line up with ReadPairs, which leaves it to ValueEnd to find where a value
 * stops. The records stay in calls_ in the order of the lines, and both checks depend on that
 * order, since they replay the calls and track state by process and handle. Arguments and outputs
 * stay as written until SimLogText undoes their quotes and escapes.
 */
#include "unit/sim_log.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <utility>

namespace test {

namespace {

// The end of a value that starts at pos: past the closing quote of a quoted text
// (its escapes skipped), else at the first of the stop texts.
std::size_t ValueEnd(const std::string& s, std::size_t pos, const std::vector<std::string>& stops) {
    // Stop texts do not count inside quotes, so "a, b" stays one value although it holds the
    // argument separator.
    if (pos < s.size() && s[pos] == '"') {
        ++pos;
        while (pos < s.size() && s[pos] != '"') {
            pos += s[pos] == '\\' ? 2 : 1;
        }
        // An unclosed quote, or a backslash as the last byte, leaves pos at or past the end; the
        // limit keeps the result a valid position for the caller's compare.
        return std::min(pos + 1, s.size());
    }
    std::size_t end = s.size();
    for (const std::string& stop : stops) {
        // find gives npos for a stop text that does not occur, which is larger than any end and so
        // changes nothing.
        end = std::min(end, s.find(stop, pos));
    }
    return end;
}

// Reads "name=value" pairs separated by separator, from pos up to the end or to
// a closing parenthesis after separator-less text; returns where it stopped.
std::size_t ReadPairs(const std::string& s, std::size_t pos, const std::string& separator,
                      const std::vector<std::string>& stops,
                      std::map<std::string, std::string>& into) {
    while (pos < s.size() && s[pos] != ')') {
        const std::size_t equals = s.find('=', pos);
        if (equals == std::string::npos) {
            return s.size();
        }
        const std::size_t end = ValueEnd(s, equals + 1, stops);
        // Each round gets past at least one equals sign, so the loop ends; a name given twice
        // keeps its last value.
        into[s.substr(pos, equals - pos)] = s.substr(equals + 1, end - equals - 1);
        pos = end;
        if (s.compare(pos, separator.size(), separator) == 0) {
            pos += separator.size();
        }
    }
    return pos;
}

SimCall ParseLine(const std::string& line, std::size_t number) {
    SimCall call;
    call.line = line;
    call.lineNumber = number;
    const std::size_t space = line.find(' ');
    call.pid = line.substr(0, space);
    if (space == std::string::npos) {
        return call;
    }
    const std::string rest = line.substr(space + 1);
    const std::size_t paren = rest.find('(');
    const std::size_t blank = rest.find(' ');
    // A blank before any parenthesis marks a line without arguments: "7 STATE at=init" gives the
    // entry STATE and the output at=init, even if a later text holds a parenthesis.
    if (paren == std::string::npos || (blank != std::string::npos && blank < paren)) {
        call.entry = rest.substr(0, blank);
        if (blank != std::string::npos) {
            ReadPairs(rest, blank + 1, " ", {" "}, call.outputs);
        }
        return call;
    }
    call.entry = rest.substr(0, paren);
    // The closing parenthesis is a stop text too, so an unquoted last argument ends before it and
    // pos lands on it, where the arrow is looked for. A line cut off earlier keeps what was read
    // and has an empty result.
    std::size_t pos = ReadPairs(rest, paren + 1, ", ", {", ", ")"}, call.args);
    const std::string arrow = ") -> ";
    if (rest.compare(pos, arrow.size(), arrow) != 0) {
        return call;
    }
    pos += arrow.size();
    const std::size_t end = std::min(rest.find(' ', pos), rest.size());
    call.result = rest.substr(pos, end - pos);
    if (end < rest.size()) {
        ReadPairs(rest, end + 1, " ", {" "}, call.outputs);
    }
    return call;
}

std::string Lookup(const std::map<std::string, std::string>& map, const std::string& name) {
    const auto found = map.find(name);
    return found == map.end() ? std::string() : found->second;
}

std::string Where(const SimCall& call) {
    return " (line " + std::to_string(call.lineNumber) + ": " + call.line + ")";
}

}  // namespace

std::string SimCall::Arg(const std::string& name) const {
    return Lookup(args, name);
}

std::string SimCall::Out(const std::string& name) const {
    return Lookup(outputs, name);
}

std::string SimLogText(const std::string& value) {
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') {
        return value;
    }
    std::string text;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        // A backslash right before the closing quote has nothing to escape and is kept as it is.
        if (value[i] != '\\' || i + 2 >= value.size()) {
            text += value[i];
            continue;
        }
        const char code = value[++i];
        if (code == 'n') {
            text += '\n';
        } else if (code == 'r') {
            text += '\r';
        } else if (code == 't') {
            text += '\t';
        } else if (code == 'x' && i + 2 < value.size()) {
            // Two hex digits make one byte: \x41 becomes "A", and i then stands on the second
            // digit.
            text += static_cast<char>(std::stoi(value.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // Covers the escaped quote and the escaped backslash, which stand for themselves.
            text += code;
        }
    }
    return text;
}

SimLog::SimLog(const std::string& path) {
    Parse(ReadFileText(path));
}

SimLog SimLog::FromText(const std::string& text) {
    SimLog log;
    log.Parse(text);
    return log;
}

void SimLog::Parse(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    std::size_t number = 0;
    while (std::getline(lines, line)) {
        // Empty lines are counted though not stored, so lineNumber matches the line in the text.
        ++number;
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!line.empty()) {
            calls_.push_back(ParseLine(line, number));
        }
    }
}

std::vector<SimCall> SimLog::CallsOf(const std::string& entry) const {
    std::vector<SimCall> found;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(found),
                 [&](const SimCall& call) { return call.entry == entry; });
    return found;
}

std::string SimLog::CheckCamerasClosedOnce() const {
    struct Open {
        // Points into calls_, which does not change while this const method runs.
        const SimCall* opened;
        int closes;
    };
    std::map<std::pair<std::string, std::string>, Open> cameras;  // by process and handle
    std::vector<std::pair<std::size_t, std::string>> violations;
    for (const SimCall& call : calls_) {
        if (call.entry == "tv_cam_open" && call.Succeeded()) {
            const auto key = std::make_pair(call.pid, call.Out("handle"));
            const auto found = cameras.find(key);
            if (found != cameras.end() && found->second.closes == 0) {
                violations.emplace_back(
                    found->second.opened->lineNumber,
                    "camera handle " + key.second + " opened again before its close" + Where(call));
            }
            // A new open starts a new count, so a handle value may come back after its close.
            cameras[key] = Open{&call, 0};
        } else if (call.entry == "tv_cam_close") {
            const auto key = std::make_pair(call.pid, call.Arg("handle"));
            const auto found = cameras.find(key);
            if (found == cameras.end()) {
                violations.emplace_back(call.lineNumber, "tv_cam_close of handle " + key.second +
                                                             ", which no open returned" +
                                                             Where(call));
            } else if (++found->second.closes == 2) {
                // Reported only when the count reaches 2; further closes of the same handle add
                // nothing.
                violations.emplace_back(call.lineNumber, "camera handle " + key.second +
                                                             " closed a second time" + Where(call));
            }
        }
    }
    for (const auto& [key, open] : cameras) {
        if (open.closes == 0) {
            violations.emplace_back(
                open.opened->lineNumber,
                "camera handle " + key.second + " never closed" + Where(*open.opened));
        }
    }
    if (violations.empty()) {
        return {};
    }
    return std::min_element(violations.begin(), violations.end())->second;
}

std::string SimLog::CheckNothingAfterClose() const {
    std::set<std::pair<std::string, std::string>> closed;  // by process and handle
    std::set<std::string> uninitialized;                   // processes after their uninit
    for (const SimCall& call : calls_) {
        if (call.entry.rfind("tv_", 0) != 0) {
            continue;
        }
        if (uninitialized.count(call.pid) != 0) {
            if (call.entry != "tv_tavix_get_ver" && call.entry != "tv_tavix_init") {
                return call.entry + " after tv_tavix_uninit" + Where(call);
            }
            // Either of the two calls lifts the mark for that process, so the calls after it pass
            // this test again.
            uninitialized.erase(call.pid);
        }
        const auto handle = call.args.find("handle");
        // Looked up before this call's own close is recorded below, so a first close passes and a
        // second one is a violation.
        if (handle != call.args.end() && closed.count({call.pid, handle->second}) != 0) {
            return call.entry + " with handle " + handle->second + " after its close" + Where(call);
        }
        if (call.entry == "tv_cam_close") {
            closed.insert({call.pid, call.Arg("handle")});
        } else if (call.entry == "tv_cam_open" && call.Succeeded()) {
            closed.erase({call.pid, call.Out("handle")});
        } else if (call.entry == "tv_tavix_uninit" && call.Succeeded()) {
            uninitialized.insert(call.pid);
        }
    }
    return {};
}

// Members are set up in their declared order, which this list needs: path_ is built from folder_,
// and variable_ from path_. They end in reverse, so variable_ goes before folder_.
ScopedSimLog::ScopedSimLog()
    : path_(folder_.Path() + "sim.log"), variable_("TAVIX_SIM_LOG", path_) {}

}  // namespace test
