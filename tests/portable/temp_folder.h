// A folder of the test's own under the temporary folder, removed with everything in it
// when the object ends: two builds or checkouts running the same test at once never
// share one.
#pragma once

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class ScopedTempFolder {
  public:
    explicit ScopedTempFolder(const std::string& prefix) {
        std::random_device random;
        for (;;) {
            path_ = std::filesystem::temp_directory_path() /
                    (prefix + "-" +
                     std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) +
                     "-" + std::to_string(random()));
            // create_directory is false for a folder that is there already: another name.
            if (std::filesystem::create_directory(path_)) {
                return;
            }
        }
    }
    ~ScopedTempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    ScopedTempFolder(const ScopedTempFolder&) = delete;
    ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};
