// Copying one large memory block as fast as the memory bus allows.
#pragma once

#include <cstddef>
#include <string_view>

namespace kx {

// Blocks at least this large bypass the caches: their data is not read again soon,
// and pulling it through the caches would only evict everything else.
inline constexpr std::size_t kStreamingCopyThreshold = std::size_t{1} << 20;

// Copies size bytes; the regions must not overlap. Large blocks are written with
// non-temporal (streaming) stores on x86-64, in the way that suits this processor
// (ChooseCopyMethod), small ones with memcpy.
void CopyBlock(void* destination, const void* source, std::size_t size);

// The ways the streaming copy can go. Each writes from a destination aligned to a cache
// line, with plain stores for the unaligned head and the tail.
enum class CopyMethod {
    Sse2Stream,     // 16-byte stores, one stream
    Avx2Stream,     // 32-byte stores, one stream
    Avx2FourPages,  // 32-byte stores over four pages at a time
};

std::string_view CopyMethodName(CopyMethod method);

// What the copy's choice depends on, as the processor reports it (CPUID).
struct ProcessorTraits {
    enum class Maker { Intel, Amd, Other };
    Maker maker = Maker::Other;
    bool avx2 = false;  // and the system saves its registers
};

ProcessorTraits ThisProcessor();

// The copy that comes closest to the memory bus's limit on a processor with these traits.
CopyMethod ChooseCopyMethod(const ProcessorTraits& processor);

// Whether the method can run on this processor (every method but SSE2 needs AVX2; off
// x86-64 none can, and the copy is memcpy).
bool CanRunHere(CopyMethod method);

// The streaming copy itself, whatever the size: with the method chosen for this
// processor, or with the one given (which must be able to run here). Exposed for tests
// and benchmarks.
void StreamingCopy(void* destination, const void* source, std::size_t size);
void StreamingCopy(void* destination, const void* source, std::size_t size, CopyMethod method);

}  // namespace kx
