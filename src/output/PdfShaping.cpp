// Shaped lines of the PDF writer: decoded, shaped in the font's faces, placed glyph by
// glyph and drawn a run at a time.
#include "output/PdfShaping.h"

#include <cmath>

#include "output/CodePage.h"
#include "output/FontFace.h"
#include "output/FontLookup.h"
#include "output/PdfFonts.h"
#include "output/PdfPageContent.h"

namespace lpd {

// The faces one font's lines are shaped in: its own, then the fallback faces found for
// characters it lacks (fontconfig's choice for the font's request), each with its glyph
// font in the document once drawn.
class PdfShaping::Faces : public ShapingFaces {
  public:
    Faces(FontLookup& lookup, const FontSpec& request, std::shared_ptr<const FontFace> face)
        : lookup_(lookup), request_(request) {
        faces_.push_back(std::move(face));
    }

    hb_font_t* Font(int face) override { return Face(face).HbFont(); }
    bool FixedPitch(int face) override { return Face(face).IsFixedPitch(); }
    int FallbackFor(char32_t c) override {
        auto it = fallback_.find(c);
        if (it != fallback_.end()) return it->second;
        int index = -1;
        if (auto found =
                lookup_.ResolveFallback(request_.face, request_.weight, request_.italic != 0, c)) {
            index = 0;
            while (std::size_t(index) < faces_.size() && faces_[std::size_t(index)] != found)
                ++index;
            if (std::size_t(index) == faces_.size()) faces_.push_back(found);
        }
        fallback_.emplace(c, index);
        return index;
    }

    const FontFace& Face(int face) const { return *faces_[std::size_t(face)]; }
    const std::shared_ptr<const FontFace>& Shared(int face) const {
        return faces_[std::size_t(face)];
    }

  private:
    FontLookup& lookup_;
    FontSpec request_;
    std::vector<std::shared_ptr<const FontFace>> faces_;
    std::map<char32_t, int> fallback_;
};

PdfShaping::PdfShaping(PdfFonts& fonts, PdfPageContent& content, FontLookup& lookup)
    : fonts_(fonts), content_(content), lookup_(lookup) {}

PdfShaping::~PdfShaping() = default;

bool PdfShaping::Needed(int font, std::string_view bytes) {
    PdfFont& f = fonts_.At(font);
    if (!f.unicode) {
        const CodePageTable& table = fonts_.CodePage(f.charSet);
        for (unsigned char b : bytes)
            if (b >= 0x80 && NeedsShaping(table[b])) return true;
        return false;
    }
    // In UTF-8 only a character whose first byte is 0xCC or 0xCD (combining marks), 0xD2
    // (Cyrillic marks) or from 0xD6 up (Hebrew on) may.
    auto mayNeed = [](unsigned char b) { return b >= 0xD6 || b == 0xCC || b == 0xCD || b == 0xD2; };
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (!mayNeed(p[i])) continue;
        char32_t c;
        int n = DecodeUtf8At(p + i, bytes.size() - i, c);
        if (n > 0 && NeedsShaping(c)) return true;
    }
    return false;
}

PdfShaping::Faces& PdfShaping::FacesOf(int font) {
    auto& faces = faces_[font];
    if (!faces) {
        PdfFont& f = fonts_.At(font);
        faces = std::make_unique<Faces>(lookup_, f.request, f.file->font);
    }
    return *faces;
}

PdfShaping::Faces& PdfShaping::Shape(int font, std::string_view bytes) {
    // A right-to-left line is measured, then drawn: shaped once for both.
    if (font == shapedFont_ && bytes == shapedBytes_) return FacesOf(font);
    shapedFont_ = font;
    shapedBytes_.assign(bytes);
    PdfFont& f = fonts_.At(font);
    const CodePageTable& table = fonts_.CodePage(f.charSet);
    text_.clear();
    AppendDecoded(text_, bytes, f.unicode, table);
    Faces& faces = FacesOf(font);
    shaper_.Shape(text_, faces, line_);
    return faces;
}

namespace {

// A glyph's advance in dots: whole dots in the font's own face when it is fixed-pitch, so
// that its columns fall where those of unshaped lines do; fallback faces place their
// glyphs where HarfBuzz puts them.
double AdvanceDots(int32_t units, double scale, bool fixed) {
    double dots = units * scale;
    return fixed ? std::round(dots) : dots;
}

} // namespace

int32_t PdfShaping::Width(int font, std::string_view bytes) {
    Faces& faces = Shape(font, bytes);
    const double em = fonts_.At(font).em;
    double width = 0;
    for (const ShapedRun& run : line_.runs) {
        const FontFace& face = faces.Face(run.face);
        const double scale = em / face.UnitsPerEm();
        for (uint32_t k = 0; k < run.glyphCount; ++k)
            width +=
                AdvanceDots(line_.glyphs[run.firstGlyph + k].advance, scale, face.IsFixedPitch());
    }
    return int32_t(std::lround(width));
}

void PdfShaping::Draw(int font, int32_t x, int32_t y, std::string_view bytes) {
    Faces& faces = Shape(font, bytes);
    const PdfFont& f = fonts_.At(font);
    const double em = f.em;
    const double baseline = double(y) + f.ascent;
    double pen = 0;
    for (const ShapedRun& run : line_.runs) {
        const FontFace& face = faces.Face(run.face);
        const double scale = em / face.UnitsPerEm();
        const bool fixed = run.face == 0 && face.IsFixedPitch();
        placed_.clear();
        const double start = pen;
        for (uint32_t k = 0; k < run.glyphCount; ++k) {
            const ShapedGlyph& g = line_.glyphs[run.firstGlyph + k];
            // Glyph 0 stands for a character no face has: its room stays empty.
            if (g.glyph != 0) {
                PdfPlacedGlyph p;
                p.glyph = g.glyph;
                p.x = pen - start + g.xOffset * scale;
                p.y = g.yOffset * scale;
                if (g.firstOfCluster)
                    p.text = std::u32string_view(text_).substr(g.cluster, g.clusterEnd - g.cluster);
                placed_.push_back(p);
            }
            pen += AdvanceDots(g.advance, scale, fixed);
        }
        if (placed_.empty()) continue;
        // A cluster of several glyphs (a consonant with its reordered vowel sign, a
        // conjunct of half forms) has its text on one of them: a reader would take the
        // others for gaps. A left-to-right run with such clusters tells its text whole.
        // (Right to left, readers reverse what they read, so the glyphs' own texts
        // serve them better.)
        bool split = false;
        for (uint32_t k = 0; k < run.glyphCount && !run.rtl; ++k)
            split = split || !line_.glyphs[run.firstGlyph + k].firstOfCluster;
        if (split) {
            content_.BeginActualText(
                std::u32string_view(text_).substr(run.start, run.end - run.start));
            for (PdfPlacedGlyph& p : placed_) // (no spans of their own inside this one)
                p.text = {};
        }
        content_.DrawGlyphs(fonts_.FontResource(faces.Shared(run.face)), em, x + start, baseline,
                            placed_, fixed);
        if (split) content_.EndActualText();
    }
}

} // namespace lpd
