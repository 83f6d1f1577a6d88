// Native reference figures for the memory-copy section, measured the way the section
// measures (one block cut into one slice per thread, ten timed copies, median and
// average in MiB/s), with the C library's memcpy, plain 16-byte and 32-byte
// streaming-store copies, the processor's own string copy (rep movsb) and the section's
// own block copy (bench/block_copy.cpp) built natively: against the last one, the
// report's figure shows what Wine and the pool cost and nothing else; against the best
// of the others, how far it is from what the machine can do.
// Linux only; scripts/bench-memcopy builds it with the host compiler, together with
// the section's block copy and statistics:
//   memcopy_reference <MiB per buffer> <threads>...
#include <sys/mman.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "bench/block_copy.h"
#include "bench/memcopy_stats.h"

namespace {

using Copy = void (*)(std::uint8_t*, const std::uint8_t*, std::size_t);

void LibcCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    std::memcpy(to, from, size);
}

// Non-temporal stores from a 16-byte aligned destination; unaligned head and tail
// with memcpy.
void StreamCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
#if defined(__x86_64__)
    std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(to) % 16) % 16;
    head = std::min(head, size);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;
    std::size_t i = 0;
    for (; i + 64 <= size; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i + 48), d);
    }
    _mm_sfence();
    std::memcpy(to + i, from + i, size - i);
#else
    std::memcpy(to, from, size);
#endif
}

// The same with 32-byte stores, where the processor has AVX2 (else nothing is measured).
#if defined(__x86_64__)
__attribute__((target("avx2"))) void Stream32Copy(std::uint8_t* to, const std::uint8_t* from,
                                                  std::size_t size) {
    std::size_t head = (32 - reinterpret_cast<std::uintptr_t>(to) % 32) % 32;
    head = std::min(head, size);
    std::memcpy(to, from, head);
    to += head;
    from += head;
    size -= head;
    std::size_t i = 0;
    for (; i + 128 <= size; i += 128) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 32));
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 64));
        const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + i + 96));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 32), b);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 64), c);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(to + i + 96), d);
    }
    _mm_sfence();
    _mm256_zeroupper();
    std::memcpy(to + i, from + i, size - i);
}

// The processor's string copy, which those with fast strings (ERMS) run at full width.
void MovsbCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
}
#endif

// The section's own copy of one slice, as its copy task does it.
void ProjectCopy(std::uint8_t* to, const std::uint8_t* from, std::size_t size) {
    kx::CopyBlock(to, from, size);
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::uint8_t* Allocate(std::size_t length) {
    void* block = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (block == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    return static_cast<std::uint8_t*>(block);
}

struct Method {
    const char* name;
    Copy copy;
};

// The threads are started once per thread count and then wait at a barrier between
// copies, as the report's pool workers wait for their next task. The methods take
// turns copy by copy (each method's ten copies spread over the whole measurement), so
// that a change of the machine's load while it runs hits every method alike.
void Measure(const std::vector<Method>& methods, std::uint64_t threads, const std::uint8_t* source,
             std::uint8_t* destination, std::uint64_t length) {
    constexpr int kRuns = 10;
    const std::size_t copies = kRuns * methods.size();
    std::barrier<> start(static_cast<std::ptrdiff_t>(threads + 1));
    std::barrier<> done(static_cast<std::ptrdiff_t>(threads + 1));
    std::vector<std::thread> workers;
    const std::uint64_t slice = length / threads;
    for (std::uint64_t i = 0; i < threads; ++i) {
        const std::uint64_t size = i == threads - 1 ? slice + length % threads : slice;
        workers.emplace_back([&, i, size] {
            for (std::size_t run = 0; run < copies; ++run) {
                start.arrive_and_wait();
                methods[run % methods.size()].copy(destination + i * slice, source + i * slice,
                                                   size);
                done.arrive_and_wait();
            }
        });
    }
    std::vector<std::vector<double>> rates(methods.size());
    for (std::size_t run = 0; run < copies; ++run) {
        const double t0 = Now();
        start.arrive_and_wait();
        done.arrive_and_wait();
        const double seconds = Now() - t0;
        rates[run % methods.size()].push_back(static_cast<double>(length) / 1048576.0 / seconds);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    for (std::size_t m = 0; m < methods.size(); ++m) {
        const kx::RateStatistics statistics = kx::ComputeRateStatistics(rates[m]);
        std::printf("%s %llu threads: median %g MiB/s, avg. %g MiB/s\n", methods[m].name,
                    static_cast<unsigned long long>(threads), statistics.median,
                    statistics.average);
    }
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: memcopy_reference <MiB per buffer> <threads>...\n");
        return 2;
    }
    const std::uint64_t length = std::strtoull(argv[1], nullptr, 10) << 20;
    const double t0 = Now();
    std::uint8_t* source = Allocate(length);
    std::uint8_t* destination = Allocate(length);
    const double t1 = Now();
    for (std::uint64_t offset = 0; offset < length; offset += 4096) {
        source[offset] = 'S';
        destination[offset] = 'D';
    }
    std::printf("allocation %g s, preparation %g s\n", t1 - t0, Now() - t1);
    std::printf("the section's copy here: %s\n",
                std::string(kx::CopyMethodName(kx::ChooseCopyMethod(kx::ThisProcessor()))).c_str());
    std::vector<Method> methods = {{"memcpy", LibcCopy}, {"stream", StreamCopy}};
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        methods.push_back({"stream32", Stream32Copy});
    }
    methods.push_back({"movsb", MovsbCopy});
#endif
    methods.push_back({"kxcopy", ProjectCopy});
    for (int i = 2; i < argc; ++i) {
        const std::uint64_t threads = std::strtoull(argv[i], nullptr, 10);
        if (threads == 0) {
            continue;
        }
        Measure(methods, threads, source, destination, length);
    }
    munmap(destination, length);
    munmap(source, length);
    return 0;
}
