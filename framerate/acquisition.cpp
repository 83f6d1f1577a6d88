#include "framerate/acquisition.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kx {

CircularBuffer::CircularBuffer(std::uint64_t bytes)
    : bytes_(bytes),
      data_(static_cast<std::uint8_t*>(VirtualAlloc(nullptr, static_cast<SIZE_T>(bytes),
                                                    MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE))) {
    if (data_ == nullptr) {
        throw std::bad_alloc();
    }
}

namespace {
// The fill's unit of work between two looks at the abort flag: a few milliseconds of
// page touching, so that a close does not wait for a fill of gigabytes.
constexpr std::uint64_t kFillChunkBytes = std::uint64_t{4} << 20;
}  // namespace

void CircularBuffer::Fill() {
    std::memset(data_, 0, static_cast<std::size_t>(bytes_));
}

bool CircularBuffer::Fill(const std::atomic<bool>& stop) {
    for (std::uint64_t offset = 0; offset < bytes_; offset += kFillChunkBytes) {
        if (stop.load(std::memory_order_seq_cst)) {
            return false;
        }
        const std::uint64_t chunk = std::min(kFillChunkBytes, bytes_ - offset);
        std::memset(data_ + offset, 0, static_cast<std::size_t>(chunk));
    }
    return true;
}

CircularBuffer::~CircularBuffer() {
    VirtualFree(data_, 0, MEM_RELEASE);
}

RunningAcquisition::~RunningAcquisition() {
    if (!aborted_) {
        api_.tv_exp_abort(handle_, 1);
    }
}

TavixResult RunningAcquisition::Abort() {
    aborted_ = true;
    return api_.tv_exp_abort(handle_, 1);
}

}  // namespace kx
