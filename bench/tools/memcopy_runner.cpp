// Runs the report's memory-copy measurement on its own, for comparing its figures
// with native copies: memcopy_runner <MiB per buffer> <threads>...
// Prints how long allocating and preparing the buffers took, then the section's line
// for every thread count.
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "bench/memcopy.h"

namespace {

double Seconds(LONGLONG from, LONGLONG to) {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(to - from) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "usage: memcopy_runner <MiB per buffer> <threads>...\n";
        return 2;
    }
    const std::uint64_t mib = std::strtoull(argv[1], nullptr, 10);
    std::vector<std::uint64_t> threadCounts;
    for (int i = 2; i < argc; ++i) {
        threadCounts.push_back(std::strtoull(argv[i], nullptr, 10));
    }
    if (mib == 0) {
        std::cerr << "buffer size must be at least 1 MiB\n";
        return 2;
    }
    for (std::uint64_t t : threadCounts) {
        if (t == 0) {
            std::cerr << "thread counts must be at least 1\n";
            return 2;
        }
    }

    ReportContext context;
    const LONGLONG start = Now();
    kx::CopyBuffers buffers(mib << 20);
    const LONGLONG allocated = Now();
    kx::PrepareCopyBuffers(context, buffers);
    const LONGLONG prepared = Now();
    std::cout << "allocation " << Seconds(start, allocated) << " s, preparation "
              << Seconds(allocated, prepared) << " s" << std::endl;

    for (std::uint64_t t : threadCounts) {
        MeasureMemoryCopy(context, t, buffers.Source(), buffers.Destination(), buffers.Length());
    }
    context.threadPool.Reset();
    return 0;
}
