// Captures what the code under test writes to the standard output stream.
#pragma once

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

// Redirects std::cout into its own buffer while it lives; the destructor puts the former buffer
// back, so nested captures must end in reverse order.
class CaptureStdout {
  public:
    CaptureStdout() : previous_(std::cout.rdbuf(stream_.rdbuf())) {}
    ~CaptureStdout() { std::cout.rdbuf(previous_); }
    CaptureStdout(const CaptureStdout&) = delete;
    CaptureStdout& operator=(const CaptureStdout&) = delete;

    std::string Text() const { return stream_.str(); }
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(stream_.str());
        // A last line without a line feed still counts; a final line feed adds no empty line.
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

  private:
    // Must stay declared before previous_, whose initializer already uses this stream's buffer.
    std::ostringstream stream_;
    std::streambuf* previous_;
};
