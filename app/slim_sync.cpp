#include "app/slim_sync.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace kx {

#if defined(_WIN32)

namespace {
// The system's types are one pointer each, all bits zero when initialised
// (SRWLOCK_INIT, CONDITION_VARIABLE_INIT), so the members stand for them.
static_assert(sizeof(SRWLOCK) == sizeof(void*) && alignof(SRWLOCK) <= alignof(void*));
static_assert(sizeof(CONDITION_VARIABLE) == sizeof(void*) &&
              alignof(CONDITION_VARIABLE) <= alignof(void*));

PSRWLOCK AsSrwLock(void*& storage) {
    return reinterpret_cast<PSRWLOCK>(&storage);
}
PCONDITION_VARIABLE AsConditionVariable(void*& storage) {
    return reinterpret_cast<PCONDITION_VARIABLE>(&storage);
}
}  // namespace

void SlimMutex::lock() {
    AcquireSRWLockExclusive(AsSrwLock(srwLock_));
}

void SlimMutex::unlock() {
    ReleaseSRWLockExclusive(AsSrwLock(srwLock_));
}

void SlimCondition::notify_all() {
    WakeAllConditionVariable(AsConditionVariable(conditionVariable_));
}

void SlimCondition::WaitOnce(std::unique_lock<SlimMutex>& lock, std::chrono::nanoseconds longest) {
    // Whole milliseconds, rounded up, below INFINITE.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(longest).count();
    const auto timeout = static_cast<DWORD>(ms < 1 ? 1 : (ms >= INFINITE ? INFINITE - 1 : ms));
    // A time-out (ERROR_TIMEOUT) is not an error: the caller looks at the clock.
    SleepConditionVariableSRW(AsConditionVariable(conditionVariable_),
                              AsSrwLock(lock.mutex()->srwLock_), timeout, 0);
}

#else

void SlimMutex::lock() {
    mutex_.lock();
}

void SlimMutex::unlock() {
    mutex_.unlock();
}

void SlimCondition::notify_all() {
    condition_.notify_all();
}

void SlimCondition::WaitOnce(std::unique_lock<SlimMutex>& lock, std::chrono::nanoseconds longest) {
    condition_.wait_for(lock, longest);
}

#endif

}  // namespace kx
