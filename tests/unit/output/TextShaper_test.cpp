// Shaping is checked against HarfBuzz's own hb-shape on the same font file, the order of
// mixed lines against what the bidirectional algorithm gives, and the face chosen per
// cluster against the faces that have the characters.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <hb.h>

#include "output/TextShaper.h"

namespace lpd {
namespace {

const std::string NOTO = "/usr/share/fonts/truetype/noto/";
const std::string ARABIC = NOTO + "NotoSansArabic-Regular.ttf";
const std::string HEBREW = NOTO + "NotoSansHebrew-Regular.ttf";
const std::string DEVANAGARI = NOTO + "NotoSansDevanagari-Regular.ttf";
const std::string SANS = NOTO + "NotoSans-Regular.ttf";
const std::string MONO = "/usr/share/fonts/truetype/liberation/LiberationMono-Regular.ttf";

std::u32string U32(const std::string& utf8) {
    std::u32string out;
    for (std::size_t i = 0; i < utf8.size();) {
        auto b = uint8_t(utf8[i]);
        int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        char32_t c = n == 1 ? b : b & (0xFF >> (n + 1));
        for (int k = 1; k < n; ++k)
            c = c << 6 | (uint8_t(utf8[i + std::size_t(k)]) & 0x3F);
        out += c;
        i += std::size_t(n);
    }
    return out;
}

// Faces read straight from font files; a fallback is the first later face that has
// the character.
class FileFaces : public ShapingFaces {
  public:
    explicit FileFaces(const std::vector<std::string>& paths, bool fixedFirst = false)
        : fixedFirst_(fixedFirst) {
        for (const auto& path : paths) {
            hb_blob_t* blob = hb_blob_create_from_file_or_fail(path.c_str());
            EXPECT_NE(blob, nullptr) << path;
            hb_face_t* face = hb_face_create(blob, 0);
            fonts_.push_back(hb_font_create(face));
            hb_face_destroy(face);
            hb_blob_destroy(blob);
        }
    }
    ~FileFaces() override {
        for (hb_font_t* f : fonts_)
            hb_font_destroy(f);
    }
    hb_font_t* Font(int face) override { return fonts_[std::size_t(face)]; }
    bool FixedPitch(int face) override { return face == 0 && fixedFirst_; }
    int FallbackFor(char32_t c) override {
        ++fallbackCalls;
        for (std::size_t i = 1; i < fonts_.size(); ++i) {
            hb_codepoint_t g;
            if (hb_font_get_nominal_glyph(fonts_[i], c, &g)) return int(i);
        }
        return -1;
    }
    int fallbackCalls = 0;

  private:
    std::vector<hb_font_t*> fonts_;
    bool fixedFirst_;
};

struct Glyph {
    uint32_t glyph, cluster;
    int32_t advance, x, y;
    bool operator==(const Glyph&) const = default;
};

std::ostream& operator<<(std::ostream& o, const Glyph& g) {
    return o << g.glyph << '=' << g.cluster << '@' << g.x << ',' << g.y << '+' << g.advance;
}

// hb-shape's glyphs for a text in one face: "[gid=cluster@x,y+advance|...]".
std::vector<Glyph> HbShape(const std::string& font, const std::string& text,
                           const std::string& features = "") {
    std::string command = "hb-shape --no-glyph-names --font-file='" + font + "' --text='" + text +
                          "'" + (features.empty() ? "" : " --features=" + features);
    std::vector<Glyph> glyphs;
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe) return glyphs;
    std::string out;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe.get()))
        out.append(buf, n);
    std::size_t i = out.find('[');
    while (i != std::string::npos && i + 1 < out.size() && out[i] != ']') {
        Glyph g{};
        int x = 0, y = 0;
        int used = 0;
        const char* p = out.c_str() + i + 1;
        if (std::sscanf(p, "%u=%u%n", &g.glyph, &g.cluster, &used) != 2) break;
        p += used;
        if (*p == '@' && std::sscanf(p, "@%d,%d%n", &x, &y, &used) == 2) p += used;
        if (*p == '+') std::sscanf(p, "+%d%n", &g.advance, &used), p += used;
        g.x = x, g.y = y;
        glyphs.push_back(g);
        i = std::size_t(p - out.c_str());
        if (out[i] != '|') break;
    }
    return glyphs;
}

std::vector<Glyph> Glyphs(const ShapedLine& line, std::size_t run) {
    std::vector<Glyph> out;
    const ShapedRun& r = line.runs[run];
    for (uint32_t k = 0; k < r.glyphCount; ++k) {
        const ShapedGlyph& g = line.glyphs[r.firstGlyph + k];
        out.push_back({g.glyph, g.cluster, g.advance, g.xOffset, g.yOffset});
    }
    return out;
}

struct ShapeCase {
    const char* name;
    std::string font;
    const char* text;
    bool rtl;
};

class ShapeLikeHbShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ShapeLikeHbShape, GlyphsAndAdvances) {
    const ShapeCase& c = GetParam();
    std::vector<Glyph> expected = HbShape(c.font, c.text);
    ASSERT_FALSE(expected.empty()) << "hb-shape gave nothing for " << c.name;
    FileFaces faces({c.font});
    TextShaper shaper;
    ShapedLine line;
    shaper.Shape(U32(c.text), faces, line);
    EXPECT_EQ(line.rtl, c.rtl);
    ASSERT_EQ(line.runs.size(), 1u);
    EXPECT_EQ(line.runs[0].rtl, c.rtl);
    EXPECT_EQ(Glyphs(line, 0), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, ShapeLikeHbShape,
    ::testing::Values(
        // Joined letters: initial, medial and final forms, and the lam-alef ligature.
        ShapeCase{"Arabic", ARABIC, "مرحبا بالعالم", true},
        ShapeCase{"ArabicMarks", ARABIC, "كَتَبَ الْوَلَدُ", true},
        ShapeCase{"Hebrew", HEBREW, "שלום עולם", true},
        ShapeCase{"HebrewPoints", HEBREW, "שָׁלוֹם", true},
        // A conjunct (k + virama + ssa) and the i-vowel sign drawn before its consonant.
        ShapeCase{"Devanagari", DEVANAGARI, "क्षत्रिय हिन्दी", false},
        ShapeCase{"CombiningMarks", SANS, "cafe\xCC\x81 n\xCC\x83o a\xCC\xA3\xCC\x82", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Proof that the comparison tells wrong shaping from right: the Arabic word shaped as
// isolated letters, left to right, is not what hb-shape gives.
TEST(TextShaper, UnjoinedArabicDiffersFromShaped) {
    std::vector<Glyph> joined = HbShape(ARABIC, "مرحبا");
    std::vector<Glyph> isolated;
    for (const char* letter : {"ا", "ب", "ح", "ر", "م"})
        isolated.push_back(HbShape(ARABIC, letter).at(0));
    ASSERT_EQ(joined.size(), isolated.size());
    int same = 0;
    for (std::size_t i = 0; i < joined.size(); ++i)
        same += joined[i].glyph == isolated[i].glyph;
    EXPECT_LT(same, int(joined.size()) - 2);
}

TEST(TextShaper, FixedPitchFacesAreNotKerned) {
    // Noto Sans kerns "AV"; taken as fixed pitch it must not.
    std::vector<Glyph> kerned = HbShape(SANS, "AVAV");
    std::vector<Glyph> plain = HbShape(SANS, "AVAV", "-kern");
    ASSERT_NE(kerned, plain);
    TextShaper shaper;
    ShapedLine line;
    FileFaces proportional({SANS});
    shaper.Shape(U"AVAV", proportional, line);
    EXPECT_EQ(Glyphs(line, 0), kerned);
    FileFaces fixed({SANS}, true);
    shaper.Shape(U"AVAV", fixed, line);
    EXPECT_EQ(Glyphs(line, 0), plain);
}

// A face without Arabic: the whole Arabic word goes to the fallback face, joined as there,
// and the Latin around it stays in the face asked for.
TEST(TextShaper, ScriptRunGoesWholeToTheFallbackFace) {
    FileFaces faces({MONO, HEBREW, ARABIC});
    TextShaper shaper;
    ShapedLine line;
    shaper.Shape(U32("Total: مرحبا!"), faces, line);
    EXPECT_FALSE(line.rtl);
    ASSERT_EQ(line.runs.size(), 3u);
    EXPECT_EQ(line.runs[0].face, 0);
    EXPECT_FALSE(line.runs[0].rtl);
    EXPECT_EQ(line.runs[1].face, 2);
    EXPECT_TRUE(line.runs[1].rtl);
    EXPECT_EQ(line.runs[2].face, 0);
    std::vector<Glyph> arabic = HbShape(ARABIC, "مرحبا");
    std::vector<Glyph> got = Glyphs(line, 1);
    ASSERT_EQ(got.size(), arabic.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].glyph, arabic[i].glyph);
        EXPECT_EQ(got[i].advance, arabic[i].advance);
        EXPECT_EQ(got[i].cluster, arabic[i].cluster + 7); // "Total: " before it
    }
}

// A combining mark the face lacks takes its base with it into a face that has both, so
// the mark sits on its letter.
TEST(TextShaper, ClusterStaysInOneFace) {
    FileFaces faces({MONO, SANS});
    TextShaper shaper;
    ShapedLine line;
    // U+1DC4 (macron-acute) is in Noto Sans, not in Liberation Mono.
    shaper.Shape(U"xa\u1DC4y", faces, line);
    ASSERT_EQ(line.runs.size(), 3u);
    EXPECT_EQ(line.runs[1].face, 1);
    EXPECT_EQ(line.runs[1].start, 1u);
    EXPECT_EQ(line.runs[1].end, 3u);
}

TEST(TextShaper, GlyphsCarryTheTextOfTheirClusters) {
    FileFaces faces({DEVANAGARI});
    TextShaper shaper;
    ShapedLine line;
    const std::u32string text = U32("क्षि");
    shaper.Shape(text, faces, line);
    std::u32string fromGlyphs;
    for (const ShapedGlyph& g : line.glyphs)
        if (g.firstOfCluster) fromGlyphs += text.substr(g.cluster, g.clusterEnd - g.cluster);
    EXPECT_EQ(fromGlyphs, text);
}

struct OrderCase {
    const char* name;
    const char* logical;
    const char* visual; // left to right
    bool rtl;
};

class BidiOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(BidiOrder, VisualOrderAndDirection) {
    const OrderCase& c = GetParam();
    std::u32string text = U32(c.logical);
    std::u32string visual;
    for (uint32_t i : VisualOrder(text))
        visual += text[i];
    EXPECT_EQ(visual, U32(c.visual));
    EXPECT_EQ(ParagraphIsRtl(text), c.rtl);
    std::vector<uint8_t> levels;
    EXPECT_EQ(BidiLevels(text, levels), c.rtl);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, BidiOrder,
    ::testing::Values(
        OrderCase{"Latin", "plain text 42", "plain text 42", false},
        OrderCase{"LatinWithHebrewRun", "abc אבג 123", "abc 123 גבא", false},
        OrderCase{"HebrewWithLatinAndNumber", "שלום 123 abc", "abc 123 םולש", true},
        OrderCase{"HebrewNumberWithSeparators", "סך 1,234.50 ש\"ח", "ח\"ש 1,234.50 ךס", true},
        OrderCase{"NumberFirstThenHebrew", "12 שקל", "לקש 12", true},
        OrderCase{"ArabicWithEuropeanNumber", "السعر 25 دولار", "رالود 25 رعسلا", true},
        OrderCase{"ArabicWithArabicDigits", "العدد ٣٤٥ هنا", "انه ٣٤٥ ددعلا", true},
        OrderCase{"ArabicWithLatinWords", "ملف report.txt جاهز", "زهاج report.txt فلم", true},
        OrderCase{"TrailingBlanksStayAtTheEnd", "אבג  ", "  גבא", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Right-to-left lines of letters, numbers, blanks and separators take a shorter way
// than FriBidi's: they must come to FriBidi's levels, and the lines it cannot take
// (left-to-right letters, brackets, currency signs, tabs) go to FriBidi.
TEST(BidiLevels, ShortWayGivesTheLevelsOfFriBidi) {
    const char* const lines[] = {
        "السعر 25 دولار",
        "000123 الحساب 3.14 19.99 مدين 2048 ",
        "١٢٣ مرحبا ٤٥,٦",
        "סך 1,234.50 שקל",
        "א 1+2 ב 3-4 ג 5:6 ד 7/8",
        "ا 1.2.3 ب ,1 ج 1, د .5",
        "بِسْمِ 12ِ ٣ِ4",
        "ا ٣,٤ ب ٣.٤ ج 3,٤ د ٣+٤",
        "ש 12 ۴۵ ا 12 ۴۵",
        ". ا",
        "1 .ا",
        "א\u00A01\u00A02",
        "abc שלום",
        "ש (1)",
        "ש $5 5%",
        "ש\t1",
        "שלום   ",
        "٣٤٥",
    };
    std::vector<std::u32string> cases;
    for (const char* l : lines)
        cases.push_back(U32(l));
    // And random lines of those characters, now and then one the short way declines.
    const std::u32string common = U"اببشש0123456789٣٤۴    .,+-:\u064E\u00A0";
    const std::u32string other = U"a($\t\u200F";
    uint32_t seed = 4711;
    auto next = [&](uint32_t n) {
        seed = seed * 1664525u + 1013904223u;
        return (seed >> 8) % n;
    };
    for (int k = 0; k < 5000; ++k) {
        std::u32string t;
        for (uint32_t len = 1 + next(30), i = 0; i < len; ++i)
            t += next(40) == 0 ? other[next(uint32_t(other.size()))]
                               : common[next(uint32_t(common.size()))];
        cases.push_back(t);
    }
    int shortWay = 0;
    for (const std::u32string& t : cases) {
        std::vector<uint8_t> fast, full;
        const bool rtl = BidiLevels(t, fast);
        EXPECT_EQ(rtl, FriBidiLevels(t, full));
        EXPECT_EQ(fast, full) << "line of " << t.size() << " characters, first U+" << std::hex
                              << uint32_t(t[0]);
        bool declined = false;
        for (char32_t c : t)
            declined = declined || other.find(c) != std::u32string::npos;
        shortWay += !declined && rtl;
    }
    // (most of the lines are of the short way's kind)
    EXPECT_GT(shortWay, 2000);
}

TEST(TextShaper, ShapedRunsFollowVisualOrder) {
    FileFaces faces({MONO, HEBREW});
    TextShaper shaper;
    ShapedLine line;
    const std::u32string text = U32("שלום 123 abc");
    shaper.Shape(text, faces, line);
    EXPECT_TRUE(line.rtl);
    // Left to right on the page: "abc", "123" and the Hebrew word last.
    ASSERT_GE(line.runs.size(), 3u);
    const ShapedRun& left = line.runs.front();
    const ShapedRun& right = line.runs.back();
    EXPECT_EQ(text.substr(left.start, left.end - left.start), U"abc");
    EXPECT_FALSE(left.rtl);
    EXPECT_TRUE(right.rtl);
    EXPECT_EQ(right.start, 0u);
}

struct WidthCase {
    char32_t c;
    int columns;
};

TEST(ColumnWidth, ByEastAsianWidthAndGeneralCategory) {
    const WidthCase cases[] = {
        {U'a', 1},   {U'é', 1},    {0x00AD, 0}, // soft hyphen (Cf)
        {0x0301, 0}, {0x05B4, 0},  {0x064E, 0}, // combining acute, hiriq, fatha (Mn)
        {0x093F, 1}, {0x094D, 0},               // Devanagari i-vowel (Mc), virama (Mn)
        {0x20DD, 0},                            // enclosing circle (Me)
        {0x200B, 0}, {0x200D, 0},  {0xFEFF, 0}, // zero width space, joiner, BOM (Cf)
        {0x4E00, 2}, {0x3042, 2},  {0xAC00, 2}, // CJK, hiragana, hangul (W)
        {0xFF21, 2}, {0x1F600, 2},              // fullwidth A (F), emoji (W)
        {0xFF61, 1}, {0x05D0, 1},  {0x0627, 1}, // halfwidth katakana, alef, alif
    };
    for (const WidthCase& w : cases)
        EXPECT_EQ(ColumnWidth(w.c), w.columns) << std::hex << uint32_t(w.c);
}

TEST(ColumnWidth, ClustersContinueOnMarksAndJoiners) {
    EXPECT_TRUE(ContinuesCluster(0x0301));
    EXPECT_TRUE(ContinuesCluster(0x093F)); // spacing mark
    EXPECT_TRUE(ContinuesCluster(0x200D));
    EXPECT_TRUE(ContinuesCluster(0xFE0F));
    EXPECT_FALSE(ContinuesCluster(U'a'));
    EXPECT_FALSE(ContinuesCluster(0x0915));
    EXPECT_FALSE(ContinuesCluster(U' '));
}

} // namespace
} // namespace lpd
