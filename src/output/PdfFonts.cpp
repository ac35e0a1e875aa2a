// Fonts of the PDF writer: made from requests, characters looked up in their faces and
// in fallback faces.
#include "output/PdfFonts.h"

#include <cstring>

#include "output/FontFace.h"
#include "output/OutputCaches.h"
#include "output/PdfFileWriter.h"

namespace lpd {

namespace {

constexpr char32_t LAST_CODE_POINT = 0x10FFFF;
constexpr PdfDrawn OUTSIDE{PDF_NO_FACE, 0, 0, 0}; // what a value past Unicode does

} // namespace

PdfFonts::PdfFonts(OutputCacheSet& caches, PdfFileWriter& file, int32_t dpi)
    : caches_(caches), file_(file), dpi_(dpi) {}

const CodePageTable& PdfFonts::CodePage(uint8_t charSet) {
    return caches_.codePages.Table(charSet);
}

PdfFontFile* PdfFonts::FileOf(const std::shared_ptr<const FontFace>& face) {
    // Path and PostScript name together tell apart the faces of one collection file, while fonts
    // of one face at different sizes share the entry. The map owns it, so the returned pointer
    // stays good as files_ grows.
    auto& file = files_[face->Path() + "#" + face->PostScriptName()];
    if (!file) {
        file = std::make_unique<PdfFontFile>();
        file->font = face;
        // Subset prefix: six capitals, different per font file of the document.
        size_t n = files_.size();
        file->tag = "LPDAA";
        file->tag += char('A' + n % 26);
    }
    return file.get();
}

int PdfFonts::FontFor(const FontSpec& spec) {
    auto tt = caches_.fonts.Resolve(spec.face, spec.weight, spec.italic != 0);
    double em = tt ? tt->EmSizeForHeight(spec.height, dpi_) : 0;
    uint8_t charSet = spec.charSet;
    // Weight 700 resolved to a regular face is emboldened when drawn; resolved to a bold face it
    // is not.
    bool fakeBold = tt && spec.weight >= 600 && !tt->IsBold();
    for (size_t i = 0; i < fonts_.size(); ++i) {
        const PdfFont& f = *fonts_[i];
        // Byte fonts are shared once face, em size, code page and boldness agree, so weights 400
        // and 500 that resolve to one face give one font. UTF-8 fonts must also agree in the
        // request itself, because Lookup passes it to ResolveFallback. Glyph fonts are passed
        // over: they carry no em or request.
        if (f.file && tt && !f.glyphFont && f.file->font == tt && f.em == em &&
            f.charSet == charSet && f.fakeBold == fakeBold && f.unicode == spec.utf8 &&
            (!f.unicode || (f.request.weight == spec.weight && f.request.italic == spec.italic &&
                            f.request.face == spec.face)))
            return int(i);
    }
    auto f = std::make_unique<PdfFont>();
    f->unicode = spec.utf8;
    f->request = spec;
    f->charSet = charSet;
    f->em = em;
    f->fakeBold = fakeBold;
    f->name = "F" + std::to_string(fonts_.size() + 1);
    if (tt) {
        f->file = FileOf(tt);
        f->metrics = tt->MetricsAt(em);
        f->ascent = tt->AscentAt(em);
        f->missingAdvance = tt->AdvanceAt(0, em);
        const auto& table = CodePage(charSet);
        for (int b = 0; b < 256; ++b) {
            f->glyph[b] = uint16_t(tt->GlyphFor(table[b]));
            f->advance[b] = tt->AdvanceAt(f->glyph[b], em);
            // Controls (C0, DEL, C1) have no glyph anywhere worth a search.
            char32_t c = table[b];
            // Glyph 0 means the face lacks the character. A byte standing for U+05D0 in a face
            // without Hebrew is marked, one standing for U+0085 is not. UTF-8 fonts mark none, as
            // Lookup finds their fallbacks by character.
            f->lacking[b] = !spec.utf8 && f->glyph[b] == 0 && c >= 0x20 && !(c >= 0x7F && c < 0xA0);
            f->lacksAny = f->lacksAny || f->lacking[b];
        }
    }
    fonts_.push_back(std::move(f));
    return int(fonts_.size() - 1);
}

int PdfFonts::FontResource(const std::shared_ptr<const FontFace>& face) {
    for (size_t i = 0; i < fonts_.size(); ++i)
        if (fonts_[i]->glyphFont && fonts_[i]->glyphFont->Face() == face) return int(i);
    auto f = std::make_unique<PdfFont>();
    f->name = "F" + std::to_string(fonts_.size() + 1);
    f->file = FileOf(face);
    f->glyphFont = std::make_unique<PdfGlyphFont>(face);
    fonts_.push_back(std::move(f));
    return int(fonts_.size() - 1);
}

int PdfFonts::TwinOf(int font) {
    if (At(font).twin < 0) {
        FontSpec spec = At(font).request;
        spec.utf8 = true;
        int twin = FontFor(spec);
        // Kept across documents, so FontFor searches for the twin once per byte font.
        At(font).twin = twin;
    }
    return At(font).twin;
}

void PdfFonts::StartDocument() {
    for (auto& f : fonts_) {
        f->id = 0, f->usedBytes.fill(false);
        // Both go together: entries in drawn hold positions in codes, also in those of fallback
        // fonts, so a leftover entry would name a code that the new document has not given out.
        f->codes.clear(), f->drawn.clear();
        if (f->glyphFont) f->glyphFont->Clear();
    }
    for (auto& [k, file] : files_)
        file->descriptorId = file->fileId = 0, file->glyphs.clear();
    byteCmapId_ = file_.NewObject();
    unicodeCmapId_ = 0;
}

void PdfFonts::NumberFont(PdfFont& f) {
    f.id = file_.NewObject();
    if (f.unicode && !unicodeCmapId_) unicodeCmapId_ = file_.NewObject();
}

// Answers from the font's table, filling the entry at the first request. The reference stays valid
// until StartDocument, since blocks are allocated one by one and do not move.
const PdfDrawn& PdfFonts::Lookup(int font, char32_t c) {
    PdfFont& f = *fonts_[size_t(font)];
    if (c > LAST_CODE_POINT) return OUTSIDE;
    size_t block = size_t(c >> 8);
    // Sized at once for all of Unicode, 0x1100 blocks, so DrawUnicode can index any valid
    // character's block without a bounds check. U+05D0 is entry 0xD0 of block 5.
    if (f.drawn.size() <= block) f.drawn.resize(size_t(LAST_CODE_POINT >> 8) + 1);
    if (!f.drawn[block]) f.drawn[block] = std::make_unique<std::array<PdfDrawn, 256>>();
    PdfDrawn& d = (*f.drawn[block])[c & 0xFF];
    if (d.font != PDF_NOT_LOOKED_UP) return d;
    // Stored before the search, so a character found nowhere is remembered too and not searched
    // for again in this document.
    d = PdfDrawn{PDF_NO_FACE, 0, f.missingAdvance};
    int by = -1;
    uint16_t glyph = f.file ? uint16_t(f.file->font->GlyphFor(c)) : 0;
    if (glyph) {
        by = font;
    } else if (c >= 0x20) { // controls have no glyph anywhere worth a search
        auto face = caches_.fonts.ResolveFallback(f.request.face, f.request.weight,
                                                  f.request.italic != 0, c);
        // FallbackFont may grow fonts_, but that moves only the pointers to the fonts; f and d
        // stay valid.
        if (face) {
            by = FallbackFont(font, face);
            glyph = uint16_t(face->GlyphFor(c));
        }
    }
    if (by < 0) return d;
    PdfFont& drawer = *fonts_[size_t(by)];
    if (drawer.codes.size() >= PDF_MAX_CODES) return d; // no code left: leaves the room
    // The code belongs to the font that draws, not the one asked, so its advance is taken at that
    // font's em.
    drawer.codes.push_back({c, glyph, drawer.file->font->AdvanceAt(glyph, drawer.em)});
    d.font = int16_t(by);
    // The size after the push, so codes start at 1 and codes[code - 1] is the character. The limit
    // above, 32895, fits the 16 bits.
    d.code = uint16_t(drawer.codes.size());
    d.advance = drawer.codes.back().advance;
    // The 40th character of a font gets code 40, which is '(' and needs an escape: byte stays 0
    // and the caller writes it the longer way.
    if (d.code < PDF_ONE_BYTE_CODES && !std::strchr("()\\\r\n", char(d.code)))
        d.byte = char(d.code);
    return d;
}

int PdfFonts::FallbackFont(int font, const std::shared_ptr<const FontFace>& face) {
    for (const auto& [tt, index] : fonts_[size_t(font)]->fallbacks)
        if (tt == face.get()) return index;
    const PdfFont& main = *fonts_[size_t(font)];
    auto f = std::make_unique<PdfFont>();
    f->unicode = true;
    f->request = main.request;
    f->charSet = main.charSet;
    f->em = main.em;
    // Decided anew for this face: a bold fallback needs no emboldening even where the main font
    // does.
    f->fakeBold = main.request.weight >= 600 && !face->IsBold();
    f->name = "F" + std::to_string(fonts_.size() + 1);
    f->file = FileOf(face);
    f->metrics = main.metrics;
    f->ascent = main.ascent; // on the baseline of the font it stands in for
    f->missingAdvance = main.missingAdvance;
    fonts_.push_back(std::move(f));
    int index = int(fonts_.size() - 1);
    fonts_[size_t(font)]->fallbacks.emplace_back(face.get(), index);
    return index;
}

} // namespace lpd
