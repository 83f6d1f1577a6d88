/* wake_first NICE SLICE_US PID...: gives the processes the nice value and asks the
 * scheduler for a slice of SLICE_US microseconds (sched_setattr, SCHED_OTHER); what they
 * start afterwards inherits both. scripts/common.sh (raise_wine_test_priority) runs it
 * on the shell that starts the Wine tests.
 *
 * Why the slice: a thread that counts a 1000 fps stream must get a core within a
 * millisecond of each frame. Linux's EEVDF scheduler lets a busy thread run out its
 * slice (0.7 ms times 1 + log2 of the CPUs: 1.4 ms on 2 CPUs, 2.8 ms on 15) before a
 * woken thread of higher priority takes the core, unless the woken thread asked for a
 * shorter slice (Linux 6.12 and later). Beside two busy loops on two cores the nice value
 * alone left a 1000 fps stream 16 to 20 % low; with a 0.1 ms slice it read within the
 * band. Kernels before 6.12 ignore the slice of SCHED_OTHER and keep the nice value.
 *
 * Raising the priority needs root (or a nice limit that allows it): then only the slice
 * is asked for. Exit status 0 when the nice value was set, 1 when only the slice or
 * nothing was, 2 for a wrong command line. Linux only, built by scripts/common.sh with
 * the host's compiler. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

/* The kernel's struct sched_attr (include/uapi/linux/sched/types.h), which glibc 2.36
 * does not declare. */
struct SchedAttr {
    uint32_t size;
    uint32_t sched_policy;
    uint64_t sched_flags;
    int32_t sched_nice;
    uint32_t sched_priority;
    uint64_t sched_runtime;
    uint64_t sched_deadline;
    uint64_t sched_period;
};

static int Number(const char* text, long min, long max, long* value) {
    char* end = NULL;
    errno = 0;
    *value = strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value >= min && *value <= max;
}

static int Set(pid_t pid, int nice, uint64_t sliceNs) {
    struct SchedAttr attr;
    memset(&attr, 0, sizeof attr);
    attr.size = sizeof attr;
    attr.sched_policy = 0; /* SCHED_OTHER */
    attr.sched_nice = nice;
    attr.sched_runtime = sliceNs;
    return (int)syscall(SYS_sched_setattr, pid, &attr, 0u);
}

int main(int argc, char** argv) {
    long nice = 0, sliceUs = 0;
    if (argc < 4 || !Number(argv[1], -20, 19, &nice) || !Number(argv[2], 100, 100000, &sliceUs)) {
        fprintf(stderr, "usage: wake_first NICE SLICE_US PID...\n");
        return 2;
    }
    int status = 0;
    for (int i = 3; i < argc; ++i) {
        long pid = 0;
        if (!Number(argv[i], 1, INT32_MAX, &pid)) {
            fprintf(stderr, "wake_first: not a process id: %s\n", argv[i]);
            return 2;
        }
        const uint64_t sliceNs = (uint64_t)sliceUs * 1000u;
        if (Set((pid_t)pid, (int)nice, sliceNs) == 0) {
            continue;
        }
        /* Not allowed to raise it: the slice at the nice value the process has. */
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, (id_t)pid);
        if (errno != 0 || Set((pid_t)pid, current, sliceNs) != 0) {
            fprintf(stderr, "wake_first: process %ld: %s\n", pid, strerror(errno));
        }
        status = 1;
    }
    return status;
}
