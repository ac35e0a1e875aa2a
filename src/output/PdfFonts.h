// The fonts of the PDF writer's documents: each font request made into a font of the
// device (a face found through fontconfig at an em size, with its GDI metrics and the
// glyphs and whole-dot advances of its code page's bytes); for a UTF-8 font
// (FontSpec::utf8), what each character drawn does: its code in the font that draws it,
// the font's own face or a fallback face that has it (FontLookup::ResolveFallback), a
// font of its own on the same baseline. Fonts live as long as the device; what a
// document used of them (object numbers, bytes and characters drawn, glyphs) starts
// afresh with each document and is written at its end (PdfFontEmbedding).
//
// Codes of a UTF-8 font: CID n (from 1, in order of first use in the document) is the
// byte n up to 0x7F, then the two bytes 0x8000 + n - 0x80 up to 0xFFFF.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "output/CodePage.h"
#include "output/PageDevice.h"
#include "output/PdfGlyphFont.h"

namespace lpd {

class PdfFileWriter;
class FontFace;
struct OutputCacheSet;

constexpr int16_t PDF_NOT_LOOKED_UP = -2; // PdfDrawn::font of a character not yet seen
constexpr int16_t PDF_NO_FACE = -1;       // PdfDrawn::font of a character no face has
constexpr std::size_t PDF_ONE_BYTE_CODES = 0x80;
constexpr std::size_t PDF_MAX_CODES = PDF_ONE_BYTE_CODES - 1 + 0x8000;

// A font file (one face of it) embedded in the open document.
struct PdfFontFile {
    std::shared_ptr<const FontFace> font;
    int descriptorId = 0, fileId = 0;
    std::string tag;          // subset prefix
    std::vector<bool> glyphs; // glyphs drawn in this document
};

// What a UTF-8 font does with one character in the open document.
struct PdfDrawn {
    int16_t font = PDF_NOT_LOOKED_UP; // the font that draws it; PDF_NO_FACE: no face has it
    uint16_t code = 0;                // its code in that font
    int32_t advance = 0;              // dots
    char byte = 0;                    // its code as one byte that needs no escape, else 0
};

struct PdfFont {
    PdfFontFile* file = nullptr;
    uint8_t charSet = 0;
    double em = 0;
    bool fakeBold = false;
    TextMetrics metrics;
    int32_t ascent = 0;
    std::array<uint16_t, 256> glyph{};
    std::array<int32_t, 256> advance{};
    std::array<bool, 256> usedBytes{};
    std::string name;   // resource name, e.g. F1
    std::string select; // the operator that selects it, once made
    int id = 0;         // Type0 font object, 0 until first used in the document
    const CodePageTable* codePage = nullptr; // the characters of its bytes

    // UTF-8 fonts: the request (for fallback faces), the characters given codes in the
    // open document (code i + 1 is codes[i]), what each character looked up so far does,
    // in blocks of 256 code points, and the fallback fonts made for this one.
    bool unicode = false;
    FontSpec request;
    struct Code {
        char32_t c;
        uint16_t glyph;
        int32_t advance;
    };
    std::vector<Code> codes;
    std::vector<std::unique_ptr<std::array<PdfDrawn, 256>>> drawn;
    std::vector<std::pair<const FontFace*, int>> fallbacks;
    int32_t missingAdvance = 0; // a character no face has leaves this much room

    // Byte fonts: the bytes whose characters the face lacks (a Hebrew code page in a
    // Latin face), drawn through `twin`, the UTF-8 font of the same request, whose
    // fallback faces have them; -1 until first needed.
    std::array<bool, 256> lacking{};
    bool lacksAny = false;
    int twin = -1;

    // Glyph fonts (FontResource): glyphs drawn by id, with their texts; null for the
    // others.
    std::unique_ptr<PdfGlyphFont> glyphFont;
};

class PdfFonts {
  public:
    // Faces and code pages come from `caches`; object numbers from `file`. Both outlive
    // the fonts.
    PdfFonts(OutputCacheSet& caches, PdfFileWriter& file, int32_t dpi);
    PdfFonts(const PdfFonts&) = delete;
    PdfFonts& operator=(const PdfFonts&) = delete;

    // The font for a request (CreateFont), made at the first request: its index.
    int FontFor(const FontSpec& spec);
    PdfFont& At(int font) { return *fonts_[std::size_t(font)]; }
    std::size_t Count() const { return fonts_.size(); }

    // A UTF-8 font's character: the font that draws it, its code there and its advance,
    // looked up at its first use in the document.
    const PdfDrawn& Lookup(int font, char32_t c);
    // The font is drawn with in the open document: it gets its object number (and the
    // UTF-8 fonts their code map, at the first of them).
    void Use(int font) {
        PdfFont& f = At(font);
        if (!f.id) NumberFont(f);
    }

    // The glyph font of a face in the open document (shaped text: two-byte codes that
    // are the face's glyph ids, Identity-H), made at the first request: its index, whose
    // resource name is At(index).name. The page content sets it at the em size it draws.
    int FontResource(const std::shared_ptr<const FontFace>& face);
    // Marks a glyph of a glyph font drawn, standing for `text` (a ligature's several
    // characters; empty for a glyph that stands for no text of its own). True when the
    // font's ToUnicode map gives `text` for the glyph; false when it stood for another
    // text before, so the page must carry `text` as /ActualText.
    bool UseGlyph(int resource, uint32_t glyph, std::u32string_view text) {
        PdfFont& f = At(resource);
        if (!f.id) NumberFont(f);
        return f.glyphFont->Use(glyph, text);
    }
    // The UTF-8 font drawing a byte font's characters that its face lacks.
    int TwinOf(int font);

    // A new document: nothing of any font used yet; the byte fonts' code map numbered.
    void StartDocument();
    // The code maps of the open document: of the byte fonts (always numbered), and of
    // the UTF-8 fonts (0 until one is used).
    int ByteCmapId() const { return byteCmapId_; }
    int UnicodeCmapId() const { return unicodeCmapId_; }
    // Every font, in the order made, and every font file by file and face.
    std::vector<std::unique_ptr<PdfFont>>& Fonts() { return fonts_; }
    std::map<std::string, std::unique_ptr<PdfFontFile>>& Files() { return files_; }
    const CodePageTable& CodePage(uint8_t charSet);

  private:
    int FallbackFont(int font, const std::shared_ptr<const FontFace>& face);
    PdfFontFile* FileOf(const std::shared_ptr<const FontFace>& face);
    void NumberFont(PdfFont& f);

    OutputCacheSet& caches_;
    PdfFileWriter& file_;
    int32_t dpi_;
    std::vector<std::unique_ptr<PdfFont>> fonts_;
    std::map<std::string, std::unique_ptr<PdfFontFile>> files_;
    int byteCmapId_ = 0, unicodeCmapId_ = 0;
};

} // namespace lpd
