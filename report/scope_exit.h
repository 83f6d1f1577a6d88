// A one-off clean-up run when a scope is left, whichever way it is left: for what needs
// no owner type of its own (a pool to empty, a library to uninitialise). The clean-up
// must not throw. No Windows header.
#pragma once

#include <utility>

namespace kx {

template <class CleanUp>
class ScopeExit {
  public:
    explicit ScopeExit(CleanUp cleanUp) : cleanUp_(std::move(cleanUp)) {}
    ~ScopeExit() { cleanUp_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;
    ScopeExit(ScopeExit&&) = delete;
    ScopeExit& operator=(ScopeExit&&) = delete;

  private:
    CleanUp cleanUp_;
};

}  // namespace kx
