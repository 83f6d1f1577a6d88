// The memory-copy throughput section.
#pragma once

#include "app/report_context.h"

void RunMemoryCopyTests(ReportContext& context);
