#include "bench/block_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define KX_HAVE_SSE2_STREAMING 1
#if defined(__GNUC__)
#define KX_HAVE_AVX2_STREAMING 1
#endif
#endif

namespace kx {

#if KX_HAVE_SSE2_STREAMING
namespace {

constexpr std::size_t kLine = 64;

// The copy loops below start at a destination aligned to a cache line and return the
// number of bytes they copied (whole steps only). Every streaming store of a step lands
// in the same line, so the write-combining buffers are flushed as full lines.

std::size_t StreamSse2(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    const std::size_t steps = size / kLine;
    auto* out = reinterpret_cast<__m128i*>(to);
    const auto* in = reinterpret_cast<const __m128i*>(from);
    for (std::size_t i = 0; i < steps; ++i, in += 4, out += 4) {
        const __m128i a = _mm_loadu_si128(in);
        const __m128i b = _mm_loadu_si128(in + 1);
        const __m128i c = _mm_loadu_si128(in + 2);
        const __m128i d = _mm_loadu_si128(in + 3);
        _mm_stream_si128(out, a);
        _mm_stream_si128(out + 1, b);
        _mm_stream_si128(out + 2, c);
        _mm_stream_si128(out + 3, d);
    }
    return steps * kLine;
}

#if KX_HAVE_AVX2_STREAMING
// Two cache lines (128 bytes) with four 32-byte loads and four streaming stores.
__attribute__((target("avx2"), always_inline)) inline void StreamLinePairAvx2(__m256i* out,
                                                                              const __m256i* in) {
    const __m256i a = _mm256_loadu_si256(in);
    const __m256i b = _mm256_loadu_si256(in + 1);
    const __m256i c = _mm256_loadu_si256(in + 2);
    const __m256i d = _mm256_loadu_si256(in + 3);
    _mm256_stream_si256(out, a);
    _mm256_stream_si256(out + 1, b);
    _mm256_stream_si256(out + 2, c);
    _mm256_stream_si256(out + 3, d);
}

// 32-byte streaming stores, two cache lines per step: on processors that have them
// they come closer to the memory bus's limit than 16-byte ones.
__attribute__((target("avx2"))) std::size_t StreamAvx2(std::uint8_t* to, const std::uint8_t* from,
                                                       std::size_t size) {
    const std::size_t steps = size / (2 * kLine);
    auto* out = reinterpret_cast<__m256i*>(to);
    const auto* in = reinterpret_cast<const __m256i*>(from);
    for (std::size_t i = 0; i < steps; ++i, in += 4, out += 4) {
        StreamLinePairAvx2(out, in);
    }
    _mm256_zeroupper();
    return steps * 2 * kLine;
}

// The same stores over four pages at a time, a quarter line-pair of each in turn:
// four streams to memory instead of one keep more of the memory bus busy.
__attribute__((target("avx2"))) std::size_t StreamAvx2Pages(std::uint8_t* to,
                                                            const std::uint8_t* from,
                                                            std::size_t size) {
    constexpr std::size_t kPage = 4096;
    constexpr std::size_t kPages = 4;
    constexpr std::size_t kStep = 2 * kLine;
    const std::size_t blocks = size / (kPages * kPage);
    for (std::size_t block = 0; block < blocks; ++block) {
        std::uint8_t* blockTo = to + block * kPages * kPage;
        const std::uint8_t* blockFrom = from + block * kPages * kPage;
        for (std::size_t offset = 0; offset < kPage; offset += kStep) {
            for (std::size_t page = 0; page < kPages; ++page) {
                const auto* in =
                    reinterpret_cast<const __m256i*>(blockFrom + page * kPage + offset);
                auto* out = reinterpret_cast<__m256i*>(blockTo + page * kPage + offset);
                _mm_prefetch(reinterpret_cast<const char*>(in) + 4 * kStep, _MM_HINT_T0);
                StreamLinePairAvx2(out, in);
            }
        }
    }
    _mm256_zeroupper();
    return blocks * kPages * kPage;
}

bool HasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

}  // namespace
#endif

void StreamingCopy(void* destination, const void* source, std::size_t size,
                   [[maybe_unused]] StreamingStores stores) {
#if KX_HAVE_SSE2_STREAMING
    auto* to = static_cast<std::uint8_t*>(destination);
    const auto* from = static_cast<const std::uint8_t*>(source);

    // Head: plain stores up to the first cache-line boundary of the destination.
    const std::size_t misalignment = reinterpret_cast<std::uintptr_t>(to) % kLine;
    std::size_t head = misalignment == 0 ? 0 : kLine - misalignment;
    if (head > size) {
        head = size;
    }
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;

    std::size_t done = 0;
#if KX_HAVE_AVX2_STREAMING
    if (stores == StreamingStores::Widest && HasAvx2()) {
        done = StreamAvx2Pages(to, from, size);
        done += StreamAvx2(to + done, from + done, size - done);
    }
#endif
    done += StreamSse2(to + done, from + done, size - done);
    // Streaming stores are weakly ordered: make them visible before the caller tells
    // another thread that the copy is done.
    _mm_sfence();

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
