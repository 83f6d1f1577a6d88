// A file written under a temporary name beside its final path and moved into place
// only when complete, so that an existing file is replaced only by a whole new one.
// Paths are UTF-8 and reach the system as UTF-16, so that any file name works.
#pragma once

#include <windows.h>

#include <string>

#include "report/win_owners.h"

namespace capture {

// A UTF-8 path as the system's wide calls take it; empty when the text is not UTF-8.
std::wstring WidePath(const std::string& utf8);
// A UTF-8 path as the messages carry it: UTF-8, which the program's console output
// shows as characters.
std::string DisplayText(const std::string& utf8);

class PendingFile {
  public:
    // Creates the temporary file beside path, after checking that path can be replaced
    // (not a folder, not read-only, writable); empty error when that worked, else the
    // reason as one line.
    PendingFile(const std::string& path, std::string& error);
    // Removes the temporary file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Writes the whole text, flushes it and moves the file over path; empty on success,
    // else the reason (the temporary file is removed then).
    std::string Commit(const std::string& text);

    // Removes the temporary file now, unless it was committed (for an end of the
    // process that runs no destructor).
    void Discard();

    const std::wstring& TemporaryPath() const { return temporary_; }

  private:
    // Why the file at path cannot be replaced; empty when it can (or does not exist).
    std::string CannotReplace() const;
    std::string Problem(const std::string& what) const;

    std::string path_;  // UTF-8, as given
    std::wstring widePath_;
    std::wstring temporary_;
    kx::UniqueFileHandle file_;  // open until committed or discarded
    bool committed_ = false;
};

}  // namespace capture
