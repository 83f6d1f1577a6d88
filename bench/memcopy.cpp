// Placeholder until the memory-copy benchmark lands.
#include "bench/memcopy.h"

void RunMemoryCopyTests(ReportContext&) {}
