#include "bench/block_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <emmintrin.h>
#define KX_HAVE_SSE2_STREAMING 1
#endif

namespace kx {

void StreamingCopy(void* destination, const void* source, std::size_t size) {
#if KX_HAVE_SSE2_STREAMING
    constexpr std::size_t kLine = 64;  // one cache line per loop step
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);

    // Head: plain stores up to the first cache-line boundary of the destination, so
    // every streaming store below fills whole lines of the write-combining buffers.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(to) % kLine;
    std::size_t head = misalignment == 0 ? 0 : kLine - misalignment;
    if (head > size) {
        head = size;
    }
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;

    const std::size_t lines = size / kLine;
    auto* out = reinterpret_cast<__m128i*>(to);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    if (reinterpret_cast<std::uintptr_t>(from) % 16 == 0) {
        for (std::size_t i = 0; i < lines; ++i, in += 4, out += 4) {
            const __m128i a = _mm_load_si128(in);
            const __m128i b = _mm_load_si128(in + 1);
            const __m128i c = _mm_load_si128(in + 2);
            const __m128i d = _mm_load_si128(in + 3);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
            _mm_stream_si128(out + 3, d);
        }
    } else {
        for (std::size_t i = 0; i < lines; ++i, in += 4, out += 4) {
            const __m128i a = _mm_loadu_si128(in);
            const __m128i b = _mm_loadu_si128(in + 1);
            const __m128i c = _mm_loadu_si128(in + 2);
            const __m128i d = _mm_loadu_si128(in + 3);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
            _mm_stream_si128(out + 3, d);
        }
    }
    // Streaming stores are weakly ordered: make them visible before the caller tells
    // another thread that the copy is done.
    _mm_sfence();

    const std::size_t done = lines * kLine;
    std::memcpy(to + done, from + done, size - done);
#else
    std::memcpy(destination, source, size);
#endif
}

void CopyBlock(void* destination, const void* source, std::size_t size) {
    if (size >= kStreamingCopyThreshold) {
        StreamingCopy(destination, source, size);
    } else {
        std::memcpy(destination, source, size);
    }
}

}  // namespace kx
