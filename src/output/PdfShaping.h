// Shaped text on the PDF writer's pages: a line that must be shaped (TextShaper's
// NeedsShaping: right-to-left text, joined or reordered scripts, combining marks) is put
// in visual order and shaped by TextShaper in the font's face and its fallback faces, and
// drawn as glyph runs, one a face, in the faces' glyph fonts (PdfPageContent::DrawGlyphs),
// so that text extraction returns the characters in their logical order. Other lines
// keep the unshaped runs of PdfPageContent, glyph by glyph from the character map.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/TextShaper.h"

namespace lpd {

class FontFace;
class FontLookup;
class PdfFonts;
class PdfPageContent;
struct PdfFont;
struct PdfPlacedGlyph;

class PdfShaping {
  public:
    PdfShaping(PdfFonts& fonts, PdfPageContent& content, FontLookup& lookup);
    ~PdfShaping();
    PdfShaping(const PdfShaping&) = delete;
    PdfShaping& operator=(const PdfShaping&) = delete;

    // Whether TextOut of `bytes` in `font` must be shaped.
    bool Needed(int font, std::string_view bytes);
    // TextOut of a line that must be shaped: (x, y) dots from the top left of the
    // printable area, the line's left end and the top of its cell.
    void Draw(int font, int32_t x, int32_t y, std::string_view bytes);
    // Its width in dots.
    int32_t Width(int font, std::string_view bytes);

  private:
    class Faces;
    Faces& FacesOf(int font);
    // The line decoded and shaped into text_ and line_; the faces it was shaped in.
    Faces& Shape(int font, std::string_view bytes);

    PdfFonts& fonts_;
    PdfPageContent& content_;
    FontLookup& lookup_;
    TextShaper shaper_;
    std::map<int, std::unique_ptr<Faces>> faces_; // by font
    std::u32string text_;
    ShapedLine line_;
    int shapedFont_ = -1; // the font and bytes line_ was shaped from
    std::string shapedBytes_;
    std::vector<PdfPlacedGlyph> placed_;
};

} // namespace lpd
