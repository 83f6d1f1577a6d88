#include "framerate/acquisition.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace kx {

CircularBuffer::CircularBuffer(std::uint64_t bytes) : bytes_(bytes), pages_(CommitPages(bytes)) {}

namespace {
// The fill's unit of work between two looks at the abort flag: a few milliseconds of
// page touching, so that a close does not wait for a fill of gigabytes.
constexpr std::uint64_t kFillChunkBytes = std::uint64_t{4} << 20;
}  // namespace

void CircularBuffer::Fill() {
    std::memset(Data(), 0, static_cast<std::size_t>(bytes_));
}

bool CircularBuffer::Fill(const std::atomic<bool>& stop) {
    for (std::uint64_t offset = 0; offset < bytes_; offset += kFillChunkBytes) {
        if (stop.load(std::memory_order_seq_cst)) {
            return false;
        }
        const std::uint64_t chunk = std::min(kFillChunkBytes, bytes_ - offset);
        std::memset(Data() + offset, 0, static_cast<std::size_t>(chunk));
    }
    return true;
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
