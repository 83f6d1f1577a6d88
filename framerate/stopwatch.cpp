/*
 * Measures elapsed seconds as the difference of two performance counter readings divided by the
 * counter's frequency, which is read once per object.
 */
#include "framerate/stopwatch.h"

#include <windows.h>

namespace kx {

namespace {

double CounterFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(frequency.QuadPart);
}

std::int64_t CounterNow() {
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    return counter.QuadPart;
}

}  // namespace

Stopwatch::Stopwatch() : frequency_(CounterFrequency()), start_(CounterNow()) {}

void Stopwatch::Restart() {
    start_ = CounterNow();
}

double Stopwatch::ElapsedSeconds() const {
    // Subtracted as integers first, so that large counter values lose no precision in the
    // conversion.
    return static_cast<double>(CounterNow() - start_) / frequency_;
}

}  // namespace kx
