// The memory-copy throughput section: how fast this machine copies one large block
// with 1, 2, 4, 8 and 16 threads.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>

#include "app/report_context.h"
#include "report/win_owners.h"

// Prints the whole section: sizes and prepares two buffers from the free physical
// memory, then measures every thread count the machine has hardware threads for.
void RunMemoryCopyTests(ReportContext& context);

// Copies length bytes ten times with a pool of threadCount workers (published in
// context.threadPool, so that closing the window can stop it) and prints the median
// and average rate. Prints nothing when an abort is requested meanwhile.
void MeasureMemoryCopy(ReportContext& context, std::uint64_t threadCount,
                       const std::uint8_t* source, std::uint8_t* destination, std::uint64_t length);

namespace kx {

namespace testing {
// Called by MeasureMemoryCopy right after it has published its pool in the context and
// before the first copy; a test stops the run there. Empty in the program.
extern std::function<void(ReportContext&)> afterPoolPublished;
}  // namespace testing

// The two blocks the section copies between: committed pages, zero-filled by the
// system (so they are not written a second time), given back when the object goes.
class CopyBuffers {
  public:
    // Throws std::bad_alloc when either block cannot be allocated.
    explicit CopyBuffers(std::uint64_t length);

    std::uint8_t* Source() const { return static_cast<std::uint8_t*>(source_.Get()); }
    std::uint8_t* Destination() const { return static_cast<std::uint8_t*>(destination_.Get()); }
    std::uint64_t Length() const { return length_; }

  private:
    std::uint64_t length_ = 0;
    UniqueVirtualMemory source_;
    UniqueVirtualMemory destination_;
};

// Writes one byte into every page of both buffers ('S' into the source, 'D' into the
// destination), so that no copy pays for first touches. Returns false as soon as an
// abort is requested.
bool PrepareCopyBuffers(ReportContext& context, CopyBuffers& buffers);

// The system's page size, read once at program start.
std::uint64_t SystemPageSize();

struct PhysicalMemory {
    std::uint64_t totalBytes = 0;
    std::uint64_t availableBytes = 0;
};
// Total and available physical memory; empty when the system does not say.
std::optional<PhysicalMemory> QueryPhysicalMemory();

// What the section takes from the system. The program uses the defaults; tests put
// in their own memory figures and thread counts, small buffers and a measurement that
// can interfere.
struct MemoryCopyEnvironment {
    std::function<std::optional<PhysicalMemory>()> queryMemory = QueryPhysicalMemory;
    std::function<std::uint64_t()> hardwareThreads = [] {
        return std::uint64_t{std::thread::hardware_concurrency()};
    };
    // Bytes per MiB of buffer size: 2^20 in the program.
    std::uint64_t bytesPerMiB = std::uint64_t{1} << 20;
    std::function<void(ReportContext&, std::uint64_t, const std::uint8_t*, std::uint8_t*,
                       std::uint64_t)>
        measure = MeasureMemoryCopy;
};

void RunMemoryCopyTests(ReportContext& context, const MemoryCopyEnvironment& environment);

}  // namespace kx
