// The glyphs a PDF document draws by glyph id in one face, as shaped text is drawn: its
// codes are two bytes, the glyph ids themselves (Identity-H; the CID is the glyph id,
// and the subset keeps glyph ids), and each glyph maps back to the text it stands for,
// several characters for a ligature, for text extraction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/FontFace.h"

namespace lpd {

class PdfGlyphFont {
  public:
    explicit PdfGlyphFont(std::shared_ptr<const FontFace> face);

    const std::shared_ptr<const FontFace>& Face() const { return face_; }

    // Marks `glyph` drawn, standing for `text`. The ToUnicode map gives each glyph the
    // first text it was drawn for: true when that is `text`; false when the glyph stood
    // for another text before (the same glyph for two spellings), so the page must
    // carry `text` itself (/ActualText). A glyph the face does not have is not marked.
    bool Use(uint32_t glyph, std::u32string_view text);
    // A glyph's width as /W gives it, in thousandths of the em (0 for one not drawn).
    double Width(uint32_t glyph) const {
        const int32_t slot = glyph < slot_.size() ? slot_[glyph] : -1;
        return slot < 0 ? 0 : width_[size_t(slot)];
    }
    // Nothing drawn yet (a new document).
    bool Empty() const { return drawn_.empty(); }
    void Clear();

    // Marks the glyphs drawn in `glyphs` (by glyph id, as long as the face has glyphs).
    void MarkGlyphs(std::vector<bool>& glyphs) const;
    // The CID font's widths (the value of /W): each glyph drawn at its advance in
    // thousandths of the em, as the page content's positions take them.
    std::string Widths() const;
    // The ToUnicode CMap: each glyph drawn to its text.
    std::string ToUnicode() const;

  private:
    struct Text {
        uint32_t start = 0, length = 0; // in texts_
    };
    std::shared_ptr<const FontFace> face_;
    std::vector<int32_t> slot_;   // by glyph: index into drawn_, -1 not drawn
    std::vector<uint32_t> drawn_; // glyphs drawn, in the order first drawn
    std::vector<Text> text_;      // by index into drawn_
    std::vector<double> width_;   // by index into drawn_: as written in /W
    std::u32string texts_;
};

} // namespace lpd
