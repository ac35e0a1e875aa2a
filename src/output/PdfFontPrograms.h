// Font programs as last written into PDF documents, subset and compressed, for one
// generation of the output caches. Making them is most of the cost of a short document
// (deflating a subset of a few hundred glyph outlines), and the documents of one stream
// draw the same glyphs of the same fonts again and again. A program depends only on the
// font file, the glyph set and the level; documents may be written on several threads.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "output/Deflater.h"

namespace lpd {

class FontFace;

class PdfFontPrograms {
  public:
    struct Program {
        std::string key;
        std::size_t length = 0; // of the program itself (/Length1)
        std::string bytes;      // as written: deflated, or the program when that failed
        bool deflated = false;
    };
    static constexpr std::size_t KEPT = 16; // programs kept; the oldest made goes first

    PdfFontPrograms() = default;
    PdfFontPrograms(const PdfFontPrograms&) = delete;
    PdfFontPrograms& operator=(const PdfFontPrograms&) = delete;

    // The program of `font` (named `fontKey`: its file and face) holding `glyphs`,
    // deflated at `level`: as kept, else made now (deflated with `deflaters`) and kept.
    // Any thread.
    Program Get(const FontFace& font, const std::string& fontKey, const std::vector<bool>& glyphs,
                int level, DeflaterSet& deflaters);

  private:
    std::mutex mutex_;
    std::deque<Program> kept_;
};

} // namespace lpd
