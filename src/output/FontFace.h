// A font face read for printing: TrueType or CFF-flavoured OpenType (.ttf, .otf, .ttc,
// .otc), loaded through FreeType, with its GDI-style metrics, its HarfBuzz font for
// shaping, and a subset of its glyphs for embedding in PDF documents. Faces are found
// for font requests, and fallback faces for characters a face lacks, by FontLookup.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/PageDevice.h"

typedef struct hb_blob_t hb_blob_t;
typedef struct hb_face_t hb_face_t;
typedef struct hb_font_t hb_font_t;

namespace lpd {

class FontFace {
  public:
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // Loads face `index` of a font file; null unless it is a scalable sfnt face with
    // TrueType (glyf) or CFF outlines and a character map. The file is mapped, not read:
    // a large face (CJK) is touched only where it is used.
    static std::shared_ptr<const FontFace> Load(const std::string& path, int index = 0);

    // The HarfBuzz font of the face, scaled to UnitsPerEm(): shaping positions come back
    // in font units. HarfBuzz's own OpenType functions read it, so it may be shaped with
    // on several threads at once; it lives as long as the face.
    hb_font_t* HbFont() const { return font_; }
    hb_face_t* HbFace() const { return face_; }

    const std::string& Path() const { return path_; }
    int Index() const { return index_; }
    const std::string& PostScriptName() const { return psName_; }
    int UnitsPerEm() const { return unitsPerEm_; }
    // True for CFF outlines (embedded as an OpenType font program), false for TrueType.
    bool IsCff() const { return cff_; }
    // True when the face itself is bold (weight class 600 or more).
    bool IsBold() const { return weightClass_ >= 600; }
    bool IsItalic() const { return italic_; }
    bool IsFixedPitch() const { return fixedPitch_; }

    // GDI font mapping for CreateFont's height: negative = character (em) height,
    // positive = cell height (ascent + descent), 0 = a default 12-point font at dpi.
    // The result is the em size in dots.
    double EmSizeForHeight(int32_t height, int32_t dpi) const;
    // GetTextMetrics for that em size: cell height, external leading, maximum advance,
    // all rounded to whole dots.
    TextMetrics MetricsAt(double emSize) const;
    int32_t AscentAt(double emSize) const;
    // Advance of a glyph at an em size, rounded to whole dots as GDI does.
    int32_t AdvanceAt(uint32_t glyph, double emSize) const;
    // Advance of a glyph in font units; 0 for a glyph the face does not have.
    int32_t AdvanceUnits(uint32_t glyph) const;

    // Glyph id of a Unicode code point; 0 (.notdef) when the face has none.
    uint32_t GlyphFor(char32_t codePoint) const;
    uint32_t GlyphCount() const { return numGlyphs_; }

    // FontDescriptor values, in font units.
    int16_t XMin() const { return xMin_; }
    int16_t YMin() const { return yMin_; }
    int16_t XMax() const { return xMax_; }
    int16_t YMax() const { return yMax_; }
    int16_t Ascender() const { return winAscent_; }
    int16_t Descender() const { return int16_t(-winDescent_); }
    int16_t CapHeight() const { return capHeight_; }
    int16_t ItalicAngle() const { return italicAngle_; }

    // A font program holding glyph 0 and the glyphs in `used` (with what they are made
    // of: composite components, CFF subroutines), every glyph keeping its id; made with
    // hb-subset, without the tables a PDF reader does not use (layout, kerning).
    // TrueType gives a TrueType file (FontFile2), CFF an OpenType file with a CFF table
    // (FontFile3 /OpenType). Empty when the subsetter fails.
    std::string Subset(const std::vector<bool>& used) const;
    // The whole face as a standalone font file (the file itself unless it is a
    // collection), for loading into other font engines.
    std::string Standalone() const;

  private:
    FontFace() = default;
    bool Read();

    std::string path_, psName_;
    int index_ = 0;
    hb_blob_t* blob_ = nullptr; // the file, mapped
    hb_face_t* face_ = nullptr;
    hb_font_t* font_ = nullptr;
    bool cff_ = false, collection_ = false;
    int unitsPerEm_ = 2048;
    uint32_t numGlyphs_ = 0;
    int16_t xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;
    int16_t hheaAscender_ = 0, hheaDescender_ = 0, hheaLineGap_ = 0;
    uint16_t winAscent_ = 0, winDescent_ = 0, advanceWidthMax_ = 0;
    int16_t capHeight_ = 0, italicAngle_ = 0;
    uint16_t weightClass_ = 400;
    bool italic_ = false, fixedPitch_ = false;
};

} // namespace lpd
