#include "loader/tavix_loader.h"

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "report/program_identity.h"
#include "report/report_text.h"

namespace {

std::unique_ptr<kx::TavixRuntimeLoader> tavixLoader;

}  // namespace

namespace kx {

TavixRuntimeLoader::~TavixRuntimeLoader() = default;

void TavixRuntimeLoader::Unload() {
    api.reset();
    RuntimeLoader::Unload();
}

void TavixRuntimeLoader::LoadSymbols() {
    if (api) {
        return;
    }
    // Value-initialised: every entry null until it is resolved.
    std::unique_ptr<TavixApi> table(new (std::nothrow) TavixApi());
    if (table == nullptr) {
        throw Exception("Memory allocation failed");
    }
    // Kept while resolving: a table left incomplete by a missing entry is deleted by the
    // next Unload.
    api = std::move(table);
#define TAVIX_RESOLVE_API_ENTRY(name, params) \
    api->name = reinterpret_cast<name##_fn>(GetSymbol(#name));
    TAVIX_ENTRY_POINTS(TAVIX_RESOLVE_API_ENTRY)
#undef TAVIX_RESOLVE_API_ENTRY
    if (interpose) {
        interpose(*api);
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
            loader->Unload();
        }
    } catch (const kx::RuntimeLoader::Exception& e) {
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
    DestroyTavixLoader();
    kx::PrintLine("TAVIX library unloaded");
}

void DestroyTavixLoader() {
    tavixLoader.reset();
}
