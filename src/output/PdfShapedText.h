// Shaped lines in a PDF page's content: each run of one face one TJ of two-byte glyph
// ids (Identity-H), the glyphs' shaped advances and offsets given as adjustments to the
// widths the font declares, marks raised with Ts; a run whose glyphs cannot tell their
// text through the font's ToUnicode map (a glyph drawn before for other text, a run
// drawn right to left) carries its characters in logical order as /ActualText.
//
// Positions are in dots, y upwards; the content's text matrix scale is one dot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "output/TextShaper.h"

namespace lpd {

// The faces of a shaped line as the PDF document holds them.
class ShapedTextFonts : public ShapingFaces {
  public:
    // The operators that make `face` the font in force at the line's size ("/G2 71 Tf"),
    // empty when it is in force already; the caller keeps track of the page's state.
    virtual std::string_view Select(int face) = 0;
    // The size the face is drawn at (its em), dots.
    virtual double Em(int face) = 0;
    virtual int UnitsPerEm(int face) = 0;
    // The advance the font declares for the glyph (its /W entry), font units.
    virtual int32_t DeclaredAdvance(int face, uint32_t glyph) = 0;
    // The glyph is drawn for `text`; false when the font's ToUnicode map gives it
    // another text (the page then carries the text itself).
    virtual bool UseGlyph(int face, uint32_t glyph, std::u32string_view text) = 0;
};

// Appends the line's runs, left to right from x on the baseline; returns the line's
// width in dots. Glyph 0 (a character no face has) leaves its room empty. Fixed-pitch
// faces advance by whole dots a glyph, as text drawn unshaped does.
double AppendShapedLine(std::string& content, const ShapedLine& line, std::u32string_view text,
                        double x, double baseline, ShapedTextFonts& fonts);

// The width of the shaped line in dots, as AppendShapedLine draws it.
double ShapedLineWidth(const ShapedLine& line, ShapedTextFonts& fonts);

} // namespace lpd
