/* Preloaded into the processes of the tests (scripts/test, cmake/wine-run.sh): asks the
 * kernel for transparent huge pages on every large anonymous writable mapping. On the
 * virtual machines the tests run on, every first touch of a 4 KiB page costs about 11
 * microseconds; a 2 MiB page costs a 512th of that per byte, and fewer pages also mean
 * fewer address-translation misses.
 * - Wine makes such a mapping for VirtualAlloc's committed memory. The programs under
 *   test touch up to 1792 MiB for the frame-rate section and two buffers of up to 8 GiB
 *   for the memory copy: the frame-rate buffer's fill took 5 to 6 s of processor time,
 *   0.2 s with large pages.
 * - The compilers and clang-tidy grow their heaps in such mappings: a compile takes
 *   about a tenth less processor time.
 * What the processes do is unchanged: only the size of the pages the kernel backs that
 * memory with. Where transparent huge pages are off ("never") the advice does nothing.
 * Linux only, built by scripts/common.sh (build_large_pages) with the host's compiler;
 * not for the sanitizer builds' tests, whose run-times must come first. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>
#include <sys/mman.h>
#include <sys/types.h>

/* A mapping that can hold one large page; smaller ones are left as they are. */
#define LARGE_MAPPING ((size_t)2 << 20)

typedef void* (*MmapFunction)(void*, size_t, int, int, int, off_t);

static void* Advised(void* address, size_t length, int protection, int flags) {
    if (address != MAP_FAILED && (flags & MAP_ANONYMOUS) != 0 && (protection & PROT_WRITE) != 0 &&
        length >= LARGE_MAPPING) {
        madvise(address, length, MADV_HUGEPAGE);
    }
    return address;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static MmapFunction next;
    if (next == NULL) {
        next = (MmapFunction)dlsym(RTLD_NEXT, "mmap");
    }
    return Advised(next(address, length, protection, flags, fd, offset), length, protection, flags);
}

void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    static MmapFunction next;
    if (next == NULL) {
        next = (MmapFunction)dlsym(RTLD_NEXT, "mmap64");
    }
    return Advised(next(address, length, protection, flags, fd, offset), length, protection, flags);
}
