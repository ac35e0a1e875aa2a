// A line of text made into glyphs: its characters put in visual order by the Unicode
// bidirectional algorithm (FriBidi), cut into runs of one direction, script and face
// (a face that lacks a character gives way to a fallback face, a cluster at a time), and
// each run shaped by HarfBuzz (ligatures, joining, reordering, marks on their bases).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct hb_buffer_t;
struct hb_font_t;

namespace lpd {

// The faces a line is drawn in: face 0 is the one asked for, the others are fallbacks
// found for characters it lacks. The shaper asks for a face's font each time it shapes
// a run in it; the faces' owner keeps them and their numbers.
class ShapingFaces {
  public:
    virtual ~ShapingFaces() = default;
    // A face's HarfBuzz font, scaled so that positions come back in font units.
    virtual hb_font_t* Font(int face) = 0;
    // Fixed-pitch faces are shaped without kerning: their columns stay straight.
    virtual bool FixedPitch(int face) = 0;
    // A face other than 0 that has a glyph for `c`; -1 when no face on the machine has.
    virtual int FallbackFor(char32_t c) = 0;
};

struct ShapedGlyph {
    uint32_t glyph = 0;
    // Font units of the run's face; y upwards.
    int32_t advance = 0, xOffset = 0, yOffset = 0;
    // The characters the glyph stands for, text[cluster, clusterEnd): a ligature or a
    // conjunct stands for several. Where several glyphs make one cluster the first in
    // logical order has firstOfCluster (it carries the text; the others none).
    uint32_t cluster = 0, clusterEnd = 0;
    bool firstOfCluster = true;
};

struct ShapedRun {
    int face = 0;                // of ShapingFaces
    bool rtl = false;            // glyphs given right to left (they are stored in visual order)
    uint32_t start = 0, end = 0; // the characters of the run, text[start, end)
    uint32_t firstGlyph = 0, glyphCount = 0; // in ShapedLine::glyphs
    int32_t advance = 0;                     // font units of the run's face
};

struct ShapedLine {
    bool rtl = false;            // the paragraph's direction, from its first strong character
    std::vector<ShapedRun> runs; // in visual order, left to right
    std::vector<ShapedGlyph> glyphs;
    void Clear() {
        rtl = false;
        runs.clear();
        glyphs.clear();
    }
};

// Whether the line holds anything that the bidirectional algorithm can turn right to
// left (a right-to-left letter or an explicit direction mark); cheap, for the common
// case of lines without.
bool MayHoldRtl(std::u32string_view text);

// The paragraph direction of a line: right to left when its first strong character
// (skipping isolates) is a right-to-left letter.
bool ParagraphIsRtl(std::u32string_view text);

// Resolved embedding levels of the line's characters (rules X1 to I2, and L1 for the
// blanks at its end); returns whether the paragraph is right to left.
bool BidiLevels(std::u32string_view text, std::vector<uint8_t>& levels);
// The same, always by FriBidi: BidiLevels takes a shorter way for right-to-left lines
// of letters, numbers and blanks alone, and must come to the same levels.
bool FriBidiLevels(std::u32string_view text, std::vector<uint8_t>& levels);

// The line's characters in visual order, left to right, as indexes into `text`: the
// order before shaping (rule L2), without mirroring.
std::vector<uint32_t> VisualOrder(std::u32string_view text);

// Whether a line holding `c` must be shaped: anything but the characters that print as
// one glyph each from the character map, whatever follows them (Latin without combining
// marks, Greek, Cyrillic, punctuation and symbols, CJK ideographs, kana and Hangul
// syllables). Lines of those alone are drawn glyph by glyph, as fast as before.
bool NeedsShaping(char32_t c);

// Columns a character takes on a text line: 2 for East Asian wide and fullwidth
// characters, 0 for combining marks and format characters (general category Mn, Me or
// Cf), 1 for the others.
int ColumnWidth(char32_t c);

// True when `c` belongs to the character before it: it never starts a cluster (a
// combining or spacing mark, a joiner, a variation selector), so lines are never broken
// before it.
bool ContinuesCluster(char32_t c);

class TextShaper {
  public:
    TextShaper();
    ~TextShaper();
    TextShaper(const TextShaper&) = delete;
    TextShaper& operator=(const TextShaper&) = delete;

    // Shapes one line (no line breaks in it) into `line`.
    void Shape(std::u32string_view text, ShapingFaces& faces, ShapedLine& line);

  private:
    struct Item {
        uint32_t start, end;
        uint8_t level;
        uint32_t script;
        int face;
    };
    void ChooseFaces(std::u32string_view text, ShapingFaces& faces);
    void ShapeItem(std::u32string_view text, const Item& item, ShapingFaces& faces,
                   ShapedLine& line);
    void ShapePiece(std::u32string_view text, uint32_t start, uint32_t end, const Item& item,
                    ShapingFaces& faces, bool context, std::vector<ShapedGlyph>& out);

    // Words shaped before, by face, direction, script and kerning: a report's words
    // recur line after line. Emptied when it holds MAX_CACHED_WORDS.
    static constexpr std::size_t MAX_CACHED_WORDS = 16384;
    static constexpr uint32_t MAX_CACHED_WORD = 64;  // characters; longer ones are not kept
    static constexpr uint32_t MAX_CACHED_DIGITS = 4; // nor those with more digits
    std::unordered_map<std::u32string, std::vector<ShapedGlyph>> words_;
    std::u32string key_;
    std::vector<ShapedGlyph> piece_;
    std::vector<std::pair<uint32_t, uint32_t>> pieces_;

    bool FaceHas(hb_font_t* font, char32_t c);
    bool FaceCovers(hb_font_t* font, std::u32string_view text, uint32_t start, uint32_t end);

    struct Covered {
        hb_font_t* font = nullptr;
        char32_t c = 0;
        bool has = false;
    };
    std::vector<Covered> covered_ = std::vector<Covered>(4096);
    hb_buffer_t* buffer_;
    std::vector<uint8_t> levels_;
    std::vector<uint32_t> scripts_;
    std::vector<int> faces_;
    std::vector<Item> items_;
};

} // namespace lpd
