// The content stream of the PDF writer's open page: text runs in the document's fonts
// at device dots, one Tm and one Tj per run (no shaping, no per-glyph operators), the
// font, character spacing and rendering mode written only when they change.
//
// Coordinates are device dots from the top left of the printable area; the stream works
// in dots with y upwards from the bottom of the sheet. A byte font's run is the bytes
// themselves; a UTF-8 run is the codes of its characters, split where a character comes
// from another face (a fallback), each piece at the pen position, which advances by the
// whole-dot advance of each character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lpd {

class PdfFonts;

// A glyph placed by shaping: its id in a glyph font's face, its position in dots from
// the run's start on the baseline (x to the right, y upwards), and the text it stands
// for (empty for a glyph that only continues its cluster).
struct PdfPlacedGlyph {
    uint32_t glyph = 0;
    double x = 0, y = 0;
    std::u32string_view text;
};

class PdfPageContent {
  public:
    explicit PdfPageContent(PdfFonts& fonts) : fonts_(fonts) {}
    PdfPageContent(const PdfPageContent&) = delete;
    PdfPageContent& operator=(const PdfPageContent&) = delete;

    // A new page: `sheetHeight` dots high, the printable area's top left corner at
    // (originX, originY) dots on it, `dpi` dots an inch.
    void Begin(int32_t sheetHeight, int32_t originX, int32_t originY, int32_t dpi);
    // A run of a byte font: the bytes, with `charSpacing` dots between characters.
    void DrawRun(int font, int32_t x, int32_t y, std::string_view bytes, int32_t charSpacing);
    // A run of a UTF-8 font: its characters in their faces; a character no face has
    // leaves a gap. Stray bytes stand for the code page's characters.
    void DrawUnicode(int font, int32_t x, int32_t y, std::string_view utf8);
    // A shaped run in a glyph font (PdfFonts::FontResource) at `em` dots: the glyphs at
    // their positions from (x, baseline), the baseline `baseline` dots below the top of
    // the printable area. Each glyph is marked drawn with its text; one whose ToUnicode
    // text is another (the same glyph for two spellings) carries its text as /ActualText.
    // `wholeDots`: the glyphs are those of a fixed-pitch face, placed at its advance
    // rounded to whole dots.
    void DrawGlyphs(int resource, double em, double x, double baseline,
                    const std::vector<PdfPlacedGlyph>& glyphs, bool wholeDots = false);
    // Marked content that tells the text of what is drawn inside it (/ActualText): the
    // characters of a run whose clusters are several glyphs each, which text extraction
    // would otherwise take apart.
    void BeginActualText(std::u32string_view text);
    void EndActualText();
    // The page's content, whole; it stays until the next Begin or Clear.
    const std::string& End();
    void Clear() { content_.clear(); }

  private:
    void SetPageFont(int font);
    // What SetPageFont writes into the page, the font then being the page's.
    const std::string& FontOperators(int font);

    PdfFonts& fonts_;
    int32_t sheetHeight_ = 0, originX_ = 0, originY_ = 0;
    int pageFont_ = -1;          // font set in the page's content, -1 none yet
    double pageCharSpacing_ = 0; // Tc in force in the page's content, dots
    int glyphFont_ = -1;         // glyph font set by DrawGlyphs and still in force, -1 none
    double glyphEm_ = 0;         // and its size
    // The text position after the last glyph run, while no other text moved it.
    bool textKnown_ = false;
    double textX_ = 0, textY_ = 0;
    int pageRender_ = -1; // Tr in force in the page's content, -1 none yet
    std::string content_;
    std::string run_; // a UTF-8 font's line being put together
    std::string fontOperators_;
};

} // namespace lpd
