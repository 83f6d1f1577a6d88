// Placeholder until the thread pool lands.
#include "bench/thread_pool.h"

namespace kx {
void ThreadPool::Stop() {
    stopRequested = true;
}
}  // namespace kx
