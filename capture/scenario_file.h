// A file written under a temporary name beside its final path and moved into place
// only when complete, so that an existing file is replaced only by a whole new one.
#pragma once

#include <windows.h>

#include <string>

namespace capture {

class PendingFile {
  public:
    // Creates the temporary file beside path; empty error when that worked, else the
    // reason as one line.
    PendingFile(const std::string& path, std::string& error);
    // Removes the temporary file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Writes the whole text, flushes it and moves the file over path; empty on success,
    // else the reason (the temporary file is removed then).
    std::string Commit(const std::string& text);

    const std::string& TemporaryPath() const { return temporary_; }

  private:
    std::string path_;
    std::string temporary_;
    HANDLE file_ = INVALID_HANDLE_VALUE;
    bool committed_ = false;
};

}  // namespace capture
