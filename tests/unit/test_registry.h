// A registry key under HKEY_LOCAL_MACHINE that a test writes and removes itself:
// SOFTWARE\QuervalisTest\<process id>\<leaf>. Tests run as separate processes, so the
// process id keeps them apart.
#pragma once

#include <windows.h>

#include <string>

namespace test {

class TestRegistryKey {
  public:
    explicit TestRegistryKey(const std::string& leaf)
        : root_(std::string(kBase) + "\\" + std::to_string(GetCurrentProcessId())),
          path_(root_ + "\\" + leaf) {}
    ~TestRegistryKey() {
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, root_.c_str());
        RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBase);  // fails while other tests still use it
    }
    TestRegistryKey(const TestRegistryKey&) = delete;
    TestRegistryKey& operator=(const TestRegistryKey&) = delete;

    // The key's path under HKEY_LOCAL_MACHINE.
    const std::string& Path() const { return path_; }

    // Removes the key with its values.
    void Remove() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str()); }

    // Replaces the key by an empty one; false when it cannot be created.
    bool Recreate() {
        Remove();
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr) != ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // Writes a value of exactly these bytes (a text without its terminating zero when
    // the bytes have none).
    bool SetBytes(const std::string& name, const std::string& bytes, DWORD type = REG_SZ) {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_SET_VALUE, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        const LSTATUS result =
            RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                           static_cast<DWORD>(bytes.size()));
        RegCloseKey(key);
        return result == ERROR_SUCCESS;
    }

    // Writes a text value with its terminating zero.
    bool SetText(const std::string& name, const std::string& text) {
        return SetBytes(name, std::string(text.c_str(), text.size() + 1));
    }

  private:
    static constexpr const char* kBase = "SOFTWARE\\QuervalisTest";
    std::string root_;
    std::string path_;
};

}  // namespace test
