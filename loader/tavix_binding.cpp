// Placeholder until the camera library binding lands.
#include "loader/tavix_binding.h"

#include "report/report_text.h"

bool LoadTavixFromPath() {
    kx::PrintLine("Failed to load native TAVIX library from PATH (not built yet)");
    return false;
}
void UnloadTavix() {}
void InitializeTavix() {}
void UninitializeTavix() noexcept {}
