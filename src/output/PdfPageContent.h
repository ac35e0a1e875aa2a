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

namespace lpd {

class PdfFonts;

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
    // The page's content, whole; it stays until the next Begin or Clear.
    const std::string& End();
    void Clear() { content_.clear(); }

  private:
    void SetPageFont(int font);
    // What SetPageFont writes into the page, the font then being the page's.
    const std::string& FontOperators(int font);

    PdfFonts& fonts_;
    int32_t sheetHeight_ = 0, originX_ = 0, originY_ = 0;
    int pageFont_ = -1;           // font set in the page's content, -1 none yet
    int32_t pageCharSpacing_ = 0; // Tc in force in the page's content, dots
    int pageRender_ = -1;         // Tr in force in the page's content, -1 none yet
    std::string content_;
    std::string run_; // a UTF-8 font's line being put together
    std::string fontOperators_;
};

} // namespace lpd
