// A TrueType font file read for printing (a face FontLookup found through fontconfig):
// its GDI-style metrics, its character map and advances, and a subset of its glyphs for
// embedding in PDF documents.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "output/PageDevice.h"

namespace lpd {

class TrueTypeFont {
  public:
    ~TrueTypeFont();
    TrueTypeFont(const TrueTypeFont&) = delete;
    TrueTypeFont& operator=(const TrueTypeFont&) = delete;

    // Loads face `index` of a .ttf or .ttc file; null when it is not a TrueType font
    // with glyph outlines (the PDF writer embeds only those).
    static std::shared_ptr<const TrueTypeFont> Load(const std::string& path, int index = 0);

    const std::string& Path() const { return path_; }
    const std::string& PostScriptName() const { return psName_; }
    int UnitsPerEm() const { return unitsPerEm_; }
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
    int32_t AdvanceAt(uint16_t glyph, double emSize) const;
    uint16_t AdvanceUnits(uint16_t glyph) const;

    // Glyph id of a Unicode code point; 0 (.notdef) when the font has none.
    uint16_t GlyphFor(char32_t codePoint) const;
    uint16_t GlyphCount() const { return numGlyphs_; }

    // FontDescriptor values, in font units.
    int16_t XMin() const { return xMin_; }
    int16_t YMin() const { return yMin_; }
    int16_t XMax() const { return xMax_; }
    int16_t YMax() const { return yMax_; }
    int16_t Ascender() const { return winAscent_; }
    int16_t Descender() const { return int16_t(-winDescent_); }
    int16_t CapHeight() const { return capHeight_; }
    int16_t ItalicAngle() const { return italicAngle_; }

    // A standalone TrueType file holding the glyphs in `used` (and the components of
    // composite glyphs); every other glyph is emptied, so glyph ids stay the same.
    std::string Subset(const std::vector<bool>& used) const;
    // The whole face as a standalone TrueType file (the file itself unless it is a
    // collection), for loading into other font engines.
    std::string Standalone() const;

  private:
    TrueTypeFont() = default;
    struct Table {
        uint32_t offset = 0, length = 0;
    };
    bool Parse(int index);
    int index_ = 0;
    std::string_view TableData(const char* tag) const;

    std::string path_, psName_;
    // The file's bytes: mapped into memory (a large face is touched only where it is
    // read), or read whole where it cannot be mapped.
    std::string_view data_;
    std::string readData_;
    void* mapped_ = nullptr;
    size_t mappedSize_ = 0;
    std::vector<std::pair<std::string, Table>> tables_;
    int unitsPerEm_ = 2048;
    int16_t xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;
    int16_t hheaAscender_ = 0, hheaDescender_ = 0, hheaLineGap_ = 0;
    uint16_t winAscent_ = 0, winDescent_ = 0, advanceWidthMax_ = 0;
    int16_t capHeight_ = 0, italicAngle_ = 0;
    uint16_t weightClass_ = 400;
    bool italic_ = false, fixedPitch_ = false, longLoca_ = false;
    uint16_t numGlyphs_ = 0, numHMetrics_ = 0;
    std::vector<uint16_t> advances_;
    std::vector<uint16_t> bmp_; // Unicode BMP code point → glyph, from the cmap
    std::vector<std::pair<char32_t, uint16_t>> astral_;
    bool symbolCmap_ = false;
};

} // namespace lpd
