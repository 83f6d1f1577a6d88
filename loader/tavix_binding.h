// The report sections that load, initialise, uninitialise and unload the TAVIX library.
#pragma once

#include "loader/tavix_error.h"
#include "loader/tavix_loader.h"

// LoadTavixFromPath and UnloadTavix: see loader/tavix_loader.h.

// tv_tavix_init through the process-wide loader; throws TavixError
// ("Failure initializing TAVIX") when it does not return 1.
void InitializeTavix();
// tv_tavix_uninit through the process-wide loader; its result is ignored.
void UninitializeTavix() noexcept;
