// The TAVIX camera library, bound at run time: its loader with the table of the 39
// entry points, the one process-wide loader, and the report sections that load the
// library from the search path and unload it at the end of the run.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "loader/runtime_loader.h"
#include "loader/tavix_contract.h"

// The resolved entry points in table order, each named after its export.
struct TavixApi {
#define TAVIX_DECLARE_API_ENTRY(name, params) name##_fn name;
    TAVIX_ENTRY_POINTS(TAVIX_DECLARE_API_ENTRY)
#undef TAVIX_DECLARE_API_ENTRY
};
static_assert(sizeof(TavixApi) == kTavixEntryPointCount * sizeof(void*),
              "one function address per entry point");

namespace kx {

class TavixRuntimeLoader : public RuntimeLoader {
  public:
    TavixRuntimeLoader() = default;
    ~TavixRuntimeLoader() override;
    TavixRuntimeLoader(const TavixRuntimeLoader&) = delete;
    TavixRuntimeLoader& operator=(const TavixRuntimeLoader&) = delete;

    // Deletes the entry table, then frees the library.
    void Unload() override;
    // Resolves all 39 entry points, once per load; raises on the first one missing.
    void LoadSymbols() override;
    // Loads "tavix64.dll" through the system's standard search order.
    void LoadTavix();

    // The entry table the program calls through; absent until LoadSymbols, absent again
    // after Unload. Each entry calls the library's own (library) and is metered
    // (kx::LibraryCalls), so that closing the window can tell a call in progress.
    std::unique_ptr<TavixApi> api;
    // The library's exports as resolved, in the same order.
    std::unique_ptr<TavixApi> library;
    // Called with the exports once every one is resolved, before any is called: the
    // capture puts its recorder in front of the library's entries there.
    std::function<void(TavixApi&)> interpose;
};

}  // namespace kx

namespace kx {

// The lines for a library that could not be loaded from the search path, and for one
// that lacks an entry point (and was unloaded again); reason is the loader's text.
std::string LoadFailureLine(const std::string& reason);
std::string SymbolsFailureLine(const std::string& reason);

}  // namespace kx

// The process-wide loader, created (unloaded) on first use; none only when it could
// not be allocated.
kx::TavixRuntimeLoader* GetTavixLoader();
// The process-wide loader if there is one, without creating it.
kx::TavixRuntimeLoader* CurrentTavixLoader();
// Loads the library from the search path, resolves its table and prints where it was
// found and its API version. True when the library is loaded with its full table;
// otherwise it has printed why and no loader is left.
bool LoadTavixFromPath();
// Unloads the library if it is loaded, destroys the loader and prints
// "TAVIX library unloaded".
void UnloadTavix();
// Deletes the process-wide loader (not the library it may hold).
void DestroyTavixLoader();
