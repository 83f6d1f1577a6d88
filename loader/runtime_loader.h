// Loading one shared library at run time by its file name, recording where the system
// really found it, resolving its exports by name and unloading it again.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

namespace kx {

// The system's message text for the calling thread's last error code, without line
// breaks; "Unknown error" when the system has no text for the code.
std::string GetLastErrorText();

// Base of the loaders of particular libraries: a derived class resolves its own entry
// table in LoadSymbols with GetSymbol. Every failure raises Exception, whose message is
// a complete report line. Used by one thread at a time; no locking.
class RuntimeLoader {
  public:
    class Exception : public std::runtime_error {
      public:
        explicit Exception(const char* message) : std::runtime_error(message) {}
        explicit Exception(const std::string& message) : std::runtime_error(message) {}
    };

    // The system calls the loader makes that a real library cannot be made to fail.
    // They default to the system's own functions; tests replace them to reach the
    // failure paths and put them back afterwards.
    using FreeLibraryFunction = BOOL(WINAPI*)(HMODULE module);
    using GetModuleFileNameFunction = DWORD(WINAPI*)(HMODULE module, LPSTR buffer, DWORD size);
    static FreeLibraryFunction freeLibrary;
    static GetModuleFileNameFunction getModuleFileName;

    RuntimeLoader() = default;
    // Releases the texts only: a library still loaded stays loaded for the rest of the
    // process. Unload first.
    virtual ~RuntimeLoader();
    RuntimeLoader(const RuntimeLoader&) = delete;
    RuntimeLoader& operator=(const RuntimeLoader&) = delete;

    // Loads the library by file name or path (a bare name goes through the system's
    // standard search order) and records the final path of the file the system loaded.
    virtual void Load(const char* name);
    virtual bool IsLoaded() const;
    // Frees the library. Always ends unloaded, also when it raises.
    virtual void Unload();
    // Resolves the derived loader's entry table.
    virtual void LoadSymbols() = 0;

    HMODULE GetModule() const { return module; }
    // The parts of the loaded library's final path; empty while nothing is loaded.
    const std::string& GetFileName() const { return fileName; }
    const std::string& GetFolder() const { return folder; }  // with its trailing separator
    const std::string& GetFullPath() const { return fullPath; }

  protected:
    // The untyped address of an export of the loaded library.
    void* GetSymbol(const char* name) const;

  private:
    void Clear();

    HMODULE module = nullptr;
    std::string fileName;
    std::string folder;
    std::string fullPath;
};

}  // namespace kx
