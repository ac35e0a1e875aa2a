// zlib states reset for each stream, and the pool that keeps them between documents.
#include "output/Deflater.h"

namespace lpd {

// level_ is declared before ok_, so deflateInit already gets the normalized level; z_ starts
// zeroed, which makes zlib use its own allocator.
Deflater::Deflater(int level)
    : level_(level >= 0 && level <= 9 ? level : Z_DEFAULT_COMPRESSION),
      ok_(deflateInit(&z_, level_) == Z_OK) {}

Deflater::~Deflater() {
    if (ok_) deflateEnd(&z_);
}

std::string Deflater::Run(const std::string& in) {
    if (!ok_ || deflateReset(&z_) != Z_OK) return {};
    // deflateBound covers the worst case for this state's settings, so one deflate call with
    // Z_FINISH can reach the end of the stream; what is left in avail_out is cut off below.
    std::string out(deflateBound(&z_, uLong(in.size())), '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = uInt(in.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = uInt(out.size());
    if (deflate(&z_, Z_FINISH) != Z_STREAM_END) return {};
    out.resize(out.size() - z_.avail_out);
    return out;
}

std::unique_ptr<Deflater> DeflaterPool::Take(int level) {
    {
        // The lock ends with this block, so a new state is built without holding up other threads.
        std::lock_guard lock(mutex_);
        auto& idle = idle_[Slot(level)];
        if (!idle.empty()) {
            std::unique_ptr<Deflater> d = std::move(idle.back());
            idle.pop_back();
            return d;
        }
    }
    return std::make_unique<Deflater>(level);
}

void DeflaterPool::Give(std::unique_ptr<Deflater> deflater) {
    if (!deflater) return;
    std::lock_guard lock(mutex_);
    idle_[Slot(deflater->Level())].push_back(std::move(deflater));
}

DeflaterSet::~DeflaterSet() {
    for (auto& d : taken_)
        pool_.Give(std::move(d));
}

std::string DeflaterSet::Deflate(const std::string& in, int level) {
    // Level 12 becomes Z_DEFAULT_COMPRESSION, which is negative and so uses entry 10, as in
    // DeflaterPool::Slot.
    if (level < 0 || level > 9) level = Z_DEFAULT_COMPRESSION;
    auto& d = taken_[std::size_t(level < 0 ? 10 : level)];
    if (!d) d = pool_.Take(level);
    return d->Run(in);
}

} // namespace lpd
