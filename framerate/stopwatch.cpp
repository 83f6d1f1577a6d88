#include "framerate/stopwatch.h"

#include <windows.h>

namespace kx {

namespace {

std::int64_t CounterNow() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

Stopwatch::Stopwatch() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    frequency_ = static_cast<double>(frequency.QuadPart);
    start_ = CounterNow();
}

void Stopwatch::Restart() {
    start_ = CounterNow();
}

double Stopwatch::ElapsedSeconds() const {
    return static_cast<double>(CounterNow() - start_) / frequency_;
}

}  // namespace kx
