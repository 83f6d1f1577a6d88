// Seconds on the performance counter.
#pragma once

#include <cstdint>

namespace kx {

class Stopwatch {
  public:
    // Reads the counter's frequency and starts timing now.
    Stopwatch();
    // Starts timing again from now.
    void Restart();
    // Seconds since construction or the last Restart.
    double ElapsedSeconds() const;

  private:
    double frequency_ = 1.0;
    std::int64_t start_ = 0;
};

}  // namespace kx
