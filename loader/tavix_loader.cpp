#include "loader/tavix_loader.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "report/library_calls.h"
#include "report/program_identity.h"
#include "report/report_text.h"

namespace {

std::unique_ptr<kx::TavixRuntimeLoader> tavixLoader;

// The resolved exports the metered entries call: those of the loader resolved last
// (one library is loaded at a time).
const TavixApi* meteredLibrary = nullptr;

template <auto Member>
struct Metered;

template <typename R, typename... A, R (*TavixApi::*Member)(A...)>
struct Metered<Member> {
    static R Call(A... args) {
        const kx::MeteredLibraryCall call;
        return (meteredLibrary->*Member)(args...);
    }
};

}  // namespace

namespace kx {

TavixRuntimeLoader::~TavixRuntimeLoader() = default;

void TavixRuntimeLoader::Unload() {
    api.reset();
    if (meteredLibrary == library.get()) {
        meteredLibrary = nullptr;
    }
    library.reset();
    RuntimeLoader::Unload();
}

void TavixRuntimeLoader::LoadSymbols() {
    if (api) {
        return;
    }
    // Value-initialised: every entry null until it is resolved.
    std::unique_ptr<TavixApi> table(new (std::nothrow) TavixApi());
    std::unique_ptr<TavixApi> exports(new (std::nothrow) TavixApi());
    if (table == nullptr || exports == nullptr) {
        throw Exception("Memory allocation failed");
    }
    // Kept while resolving: a table left incomplete by a missing entry is deleted by the
    // next Unload.
    api = std::move(table);
    library = std::move(exports);
    meteredLibrary = library.get();
#define TAVIX_RESOLVE_API_ENTRY(name, params)                      \
    library->name = reinterpret_cast<name##_fn>(GetSymbol(#name)); \
    api->name = &Metered<&TavixApi::name>::Call;
    TAVIX_ENTRY_POINTS(TAVIX_RESOLVE_API_ENTRY)
#undef TAVIX_RESOLVE_API_ENTRY
    if (interpose) {
        interpose(*library);
    }
}

void TavixRuntimeLoader::LoadTavix() {
    // The library of the program's own bitness.
    const std::string name = "tavix" + std::to_string(kProgramBitness) + ".dll";
    Load(name.c_str());
}

}  // namespace kx

namespace kx {

std::string LoadFailureLine(const std::string& reason) {
    return "Failed to load native TAVIX library from PATH (" + reason + ")";
}

std::string SymbolsFailureLine(const std::string& reason) {
    return "Failed to load all required symbols, library unloaded (" + reason + ")";
}

}  // namespace kx

kx::TavixRuntimeLoader* GetTavixLoader() {
    // After DestroyTavixLoader the next call makes a fresh, unloaded loader.
    if (tavixLoader == nullptr) {
        tavixLoader =
            std::unique_ptr<kx::TavixRuntimeLoader>(new (std::nothrow) kx::TavixRuntimeLoader);
    }
    return tavixLoader.get();
}

kx::TavixRuntimeLoader* CurrentTavixLoader() {
    return tavixLoader.get();
}

bool LoadTavixFromPath() {
    kx::TavixRuntimeLoader* loader = GetTavixLoader();
    if (loader == nullptr) {
        return false;
    }
    try {
        loader->LoadTavix();
        kx::PrintLine("Found native TAVIX in PATH: " + loader->GetFileName());
        kx::PrintLine("Path: '" + loader->GetFolder() + "'");
        loader->LoadSymbols();
        std::uint16_t version = 0;
        if (loader->api->tv_tavix_get_ver(&version) == kTavixSuccess) {
            kx::PrintLine("TAVIX API version: " + TavixVersionText(version));
        } else {
            kx::PrintLine("TAVIX API version UNKNOWN, library unloaded");
            // Makes the IsLoaded test at the end fail. If freeing throws, the handler below finds
            // the module already cleared and reports a load failure.
            loader->Unload();
        }
    } catch (const kx::RuntimeLoader::Exception& e) {
        // A module still held means the throw came after LoadLibraryA succeeded. It has to be
        // freed here, because destroying the loader does not free it.
        if (loader->IsLoaded()) {
            kx::PrintLine(kx::SymbolsFailureLine(e.what()));
            try {
                loader->Unload();
            } catch (const kx::RuntimeLoader::Exception& unloadError) {
                // FreeLibrary failed right after the failed resolution: reported like the
                // other failures; the loader is unloaded all the same.
                kx::PrintLine(kx::LoadFailureLine(unloadError.what()));
            }
        } else {
            kx::PrintLine(kx::LoadFailureLine(e.what()));
        }
    }
    if (loader->IsLoaded()) {
        return true;
    }
    DestroyTavixLoader();
    return false;
}

void UnloadTavix() {
    kx::TavixRuntimeLoader* loader = GetTavixLoader();
    if (loader == nullptr) {
        return;
    }
    if (loader->IsLoaded()) {
        try {
            loader->Unload();
        } catch (const kx::RuntimeLoader::Exception& e) {
            kx::PrintLine("Failure while unloading TAVIX (" + std::string(e.what()) + ")");
        }
    }
    // Reached also when nothing was loaded or freeing failed, so the closing line is printed in
    // those cases as well.
    DestroyTavixLoader();
    kx::PrintLine("TAVIX library unloaded");
}

// Pointers obtained earlier from GetTavixLoader or CurrentTavixLoader dangle after this.
void DestroyTavixLoader() {
    tavixLoader.reset();
}
