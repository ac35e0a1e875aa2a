// Generations of the output caches.
#include "output/OutputCaches.h"

namespace lpd {

OutputCaches::OutputCaches()
    : fontconfig_(std::make_shared<std::mutex>()),
      current_(std::make_shared<OutputCacheSet>(fontconfig_)) {}

OutputCaches::~OutputCaches() = default;

std::shared_ptr<OutputCacheSet> OutputCaches::Take() const {
    std::lock_guard lock(mutex_);
    return current_;
}

void OutputCaches::Clear() {
    auto fresh = std::make_shared<OutputCacheSet>(fontconfig_);
    std::shared_ptr<OutputCacheSet> old;
    {
        std::lock_guard lock(mutex_);
        old = std::move(current_);
        current_ = std::move(fresh);
    }
    // `old` goes here, outside the lock, unless a device still holds it.
}

} // namespace lpd
