// zlib deflate states for the PDF writer's streams, kept from one document to the next:
// making a state costs a quarter of a megabyte of fresh memory, more than deflating a
// short page takes.
#pragma once

#include <zlib.h>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace lpd {

// One deflate state at one level, reset for each stream. One thread at a time.
class Deflater {
  public:
    // `level` 0 to 9; any other value is zlib's default level.
    explicit Deflater(int level);
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    int Level() const { return level_; }
    // `in` deflated; empty when zlib failed.
    std::string Run(const std::string& in);

  private:
    z_stream z_{};
    int level_;
    bool ok_;
};

// The states not in use, by level. A document takes those it needs and gives them back
// when it is done (DeflaterSet); any thread.
class DeflaterPool {
  public:
    DeflaterPool() = default;
    DeflaterPool(const DeflaterPool&) = delete;
    DeflaterPool& operator=(const DeflaterPool&) = delete;

    // A state at `level`: one given back earlier, else a new one.
    std::unique_ptr<Deflater> Take(int level);
    void Give(std::unique_ptr<Deflater> deflater);

  private:
    static constexpr std::size_t LEVELS = 11; // 0 to 9, and zlib's default
    static std::size_t Slot(int level) {
        return level >= 0 && level <= 9 ? std::size_t(level) : 10;
    }
    std::mutex mutex_;
    std::array<std::vector<std::unique_ptr<Deflater>>, LEVELS> idle_;
};

// The states one document deflates with, taken from a pool at their first use and given
// back when the set goes. One thread at a time.
class DeflaterSet {
  public:
    explicit DeflaterSet(DeflaterPool& pool) : pool_(pool) {}
    ~DeflaterSet();
    DeflaterSet(const DeflaterSet&) = delete;
    DeflaterSet& operator=(const DeflaterSet&) = delete;

    // `in` deflated at `level` (0 to 9; else zlib's default); empty when zlib failed.
    std::string Deflate(const std::string& in, int level);

  private:
    DeflaterPool& pool_;
    std::array<std::unique_ptr<Deflater>, 11> taken_;
};

} // namespace lpd
