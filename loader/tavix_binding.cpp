#include "loader/tavix_binding.h"

// Both run only between a LoadTavixFromPath that returned true and UnloadTavix, so the
// loader and its entry table are present.

void InitializeTavix() {
    if (GetTavixLoader()->api->tv_tavix_init() != kTavixSuccess) {
        throw TavixError("Failure initializing TAVIX");
    }
}

void UninitializeTavix() noexcept {
    GetTavixLoader()->api->tv_tavix_uninit();
}
