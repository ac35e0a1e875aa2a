// Recurring PDF streams, deflated once.
#include "output/PdfKeptStreams.h"

namespace lpd {

std::string PdfKeptStreams::Deflated(const std::string& in, int level, DeflaterSet& deflaters) {
    {
        std::lock_guard lock(mutex_);
        for (const Kept& k : kept_)
            if (k.level == level && k.in == in) return k.out;
    }
    // Deflated outside the lock, so other threads need not wait; two that miss together may both
    // keep the same stream.
    std::string out = deflaters.Deflate(in, level);
    // A failure is not kept, so the next call tries again.
    if (out.empty()) return out;
    std::lock_guard lock(mutex_);
    kept_.push_front({in, out, level});
    if (kept_.size() > KEPT) kept_.pop_back();
    return out;
}

} // namespace lpd
