// Streams that recur unchanged in every document of a font (the code maps of a byte
// font, the codes of the UTF-8 fonts), as last deflated, for one generation of the
// output caches: deflating them was a tenth of the cost of a one-page document.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "output/Deflater.h"

namespace lpd {

class PdfKeptStreams {
  public:
    static constexpr std::size_t KEPT = 32; // streams kept; the oldest made goes first

    PdfKeptStreams() = default;
    PdfKeptStreams(const PdfKeptStreams&) = delete;
    PdfKeptStreams& operator=(const PdfKeptStreams&) = delete;

    // `in` deflated at `level`: as kept, else deflated now with `deflaters` and kept.
    // Empty when zlib failed. Any thread.
    std::string Deflated(const std::string& in, int level, DeflaterSet& deflaters);

  private:
    struct Kept {
        std::string in, out;
        int level;
    };
    std::mutex mutex_;
    std::deque<Kept> kept_;
};

} // namespace lpd
