#include "bench/block_copy.h"

#include <cstdint>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#include <immintrin.h>
#define KX_HAVE_SSE2_STREAMING 1
#if defined(__GNUC__)
#define KX_HAVE_AVX2_STREAMING 1
#endif
#endif

namespace kx {

std::string_view CopyMethodName(CopyMethod method) {
    switch (method) {
        case CopyMethod::Sse2Stream:
            return "SSE2, one stream";
        case CopyMethod::Avx2Stream:
            return "AVX2, one stream";
        case CopyMethod::Avx2FourPages:
            return "AVX2, four pages";
    }
    return "unknown";
}

// Measured with the section's slices (one per thread, 2 GiB per buffer), each method
// against the others in one process, interleaved, medians in MiB/s:
//   Intel Xeon VM (2 vCPUs, AVX2), 2026-12-13: one stream of 32-byte stores 7500 to 9200
//     with one thread, four pages 10200 to 10600 (glibc memcpy 9100 to 10600); two
//     threads 7700 to 8800 against 9300 to 10700.
//   AMD EPYC VM (2 vCPUs, AVX2, AVX-512, ERMS, FSRM), 2026-12-15, 30 rounds of 512 MiB:
//     one thread: one stream of 32-byte stores 16500, four pages 12900 (0.77 of it, the
//     same with or without the prefetch, and with 64-byte stores), 16-byte stores 15200,
//     64-byte stores 16200, rep movsb 16700, glibc memcpy 13800; two threads 27600
//     against 24600 (0.89), 25200, 27000, 27000 and 24200. A prefetch 512 bytes ahead
//     changed nothing within the spread.
// So the four-page copy stays where it was measured to win, and every other processor
// gets the plain stream of the widest stores that helped.
CopyMethod ChooseCopyMethod(const ProcessorTraits& processor) {
    if (!processor.avx2) {
        return CopyMethod::Sse2Stream;
    }
    if (processor.maker == ProcessorTraits::Maker::Intel) {
        return CopyMethod::Avx2FourPages;
    }
    return CopyMethod::Avx2Stream;
}

#if KX_HAVE_SSE2_STREAMING
namespace {

constexpr std::size_t kLine = 64;

ProcessorTraits ReadProcessorTraits() {
    ProcessorTraits traits;
    unsigned int highest = 0;
    unsigned int vendor[3] = {};
    if (__get_cpuid(0, &highest, &vendor[0], &vendor[2], &vendor[1]) != 0) {
        char name[sizeof(vendor)];
        std::memcpy(name, vendor, sizeof(name));
        const std::string_view maker(name, sizeof(name));
        if (maker == "GenuineIntel") {
            traits.maker = ProcessorTraits::Maker::Intel;
        } else if (maker == "AuthenticAMD" || maker == "HygonGenuine") {
            traits.maker = ProcessorTraits::Maker::Amd;
        }
    }
#if KX_HAVE_AVX2_STREAMING
    // Also asks the system whether it saves the AVX registers (XGETBV).
    traits.avx2 = __builtin_cpu_supports("avx2") != 0;
#endif
    return traits;
}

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

// 32-byte streaming stores, two cache lines per step.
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

// The same stores over four pages at a time, a line pair of each in turn: four streams
// to memory instead of one keep more of the memory bus busy on some processors.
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
#endif

}  // namespace

ProcessorTraits ThisProcessor() {
    static const ProcessorTraits traits = ReadProcessorTraits();
    return traits;
}

bool CanRunHere(CopyMethod method) {
    return method == CopyMethod::Sse2Stream || ThisProcessor().avx2;
}

void StreamingCopy(void* destination, const void* source, std::size_t size, CopyMethod method) {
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
    if (method == CopyMethod::Avx2FourPages) {
        done = StreamAvx2Pages(to, from, size);
    }
    if (method != CopyMethod::Sse2Stream) {
        done += StreamAvx2(to + done, from + done, size - done);
    }
#endif
    done += StreamSse2(to + done, from + done, size - done);
    // Streaming stores are weakly ordered: make them visible before the caller tells
    // another thread that the copy is done.
    _mm_sfence();

    std::memcpy(to + done, from + done, size - done);
}

void StreamingCopy(void* destination, const void* source, std::size_t size) {
    static const CopyMethod chosen = ChooseCopyMethod(ThisProcessor());
    StreamingCopy(destination, source, size, chosen);
}

#else

ProcessorTraits ThisProcessor() {
    return {};
}

bool CanRunHere(CopyMethod /*method*/) {
    return false;
}

void StreamingCopy(void* destination, const void* source, std::size_t size, CopyMethod /*method*/) {
    std::memcpy(destination, source, size);
}

void StreamingCopy(void* destination, const void* source, std::size_t size) {
    std::memcpy(destination, source, size);
}

#endif

void CopyBlock(void* destination, const void* source, std::size_t size) {
    if (size >= kStreamingCopyThreshold) {
        StreamingCopy(destination, source, size);
    } else {
        std::memcpy(destination, source, size);
    }
}

}  // namespace kx
