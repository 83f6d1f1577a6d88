// Copying one large memory block as fast as the memory bus allows.
#pragma once

#include <cstddef>

namespace kx {

// Blocks at least this large bypass the caches: their data is not read again soon,
// and pulling it through the caches would only evict everything else.
inline constexpr std::size_t kStreamingCopyThreshold = std::size_t{1} << 20;

// Copies size bytes; the regions must not overlap. Large blocks are written with
// non-temporal (streaming) stores on x86-64 (32-byte ones where the processor has
// AVX2, else 16-byte SSE2 ones), small ones with memcpy.
void CopyBlock(void* destination, const void* source, std::size_t size);

// Which streaming stores the copy may use: the widest the processor has, or 16-byte
// SSE2 ones even where it has AVX2 (so that tests reach that path on every machine).
enum class StreamingStores { Widest, Sse2 };

// The streaming copy itself, whatever the size (memcpy where the processor has no
// streaming stores). Exposed for tests and benchmarks.
void StreamingCopy(void* destination, const void* source, std::size_t size,
                   StreamingStores stores = StreamingStores::Widest);

}  // namespace kx
