// Font faces: TrueType and CFF faces resolve and load with the metrics the page layout
// has always had, fallback faces cover scripts the text face lacks, subsets keep every
// glyph id and load again, and damaged files are refused or read within their bounds.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <hb.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "output/FontFace.h"
#include "output/FontLookup.h"

namespace lpd {
namespace {

// The faces of the machine, as the page devices find them.
FontLookup& Fonts() {
    // Both statics are built on the first call in this order, so the mutex exists before the
    // lookup that is given it and outlives it at exit. The tests here share this one lookup.
    static std::mutex fontconfig;
    static FontLookup lookup(fontconfig);
    return lookup;
}

// Reads in binary so that the bytes can be compared with what a face returns. A file that can't be
// opened gives an empty string, not an error.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Compares with zero rather than asking for positive sizes, because HarfBuzz gives a negative
// height for glyphs measured from the top down. A blank glyph such as a space has zero extents and
// counts as having no outline.
bool HasOutline(const FontFace& face, uint32_t glyph) {
    hb_glyph_extents_t e{};
    return hb_font_get_glyph_extents(face.HbFont(), glyph, &e) && e.width != 0 && e.height != 0;
}

// Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole string comes back.
std::string FileName(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// TrueType faces give the metrics and glyphs that the page layout has always had (GDI's
// mapping of a height to an em, whole-dot cells and advances), as read from the tables.
TEST(FontFace, TrueTypeFacesKeepTheirMetrics) {
    // A requested height and what must follow from it. A negative height is the em itself, a
    // positive one is the cell height that the em is derived from, and 0 takes the default size.
    struct AtHeight {
        int32_t height;
        double em;
        int32_t cell, maxWidth, ascent;
    };
    struct Case {
        const char* face;
        int weight;
        bool italic;
        const char* file;
        const char* psName;
        bool fixed, bold;
        // The cap height is in font units, like the advances below; the angle is negative for a
        // face leaning right.
        int16_t capHeight, italicAngle;
        std::vector<AtHeight> heights;
        std::vector<std::pair<uint32_t, int32_t>> glyphs; // of "Agé Ж€": id, advance in units
    };
    // In this face the cell is 2320/2048 of the em. Height 71 gives an em of 71 * 2048 / 2320 =
    // 62.68, while -50 gives an em of 50 and a cell of 56.64, rounded to 57. Height 0 ends in a
    // whole cell of 113, hence its fractional em of 99.75.
    const std::vector<AtHeight> mono = {{-50, 50, 57, 30, 42},
                                        {0, 99.751724137931035, 113, 60, 83},
                                        {71, 62.675862068965515, 71, 38, 52}};
    // The ids differ but the advance doesn't, as a fixed-pitch face requires; 1229 units at an em
    // of 50 make the 30 dots of maxWidth above.
    const std::vector<std::pair<uint32_t, int32_t>> monoGlyphs = {
        {36, 1229}, {74, 1229}, {169, 1229}, {434, 1229}, {547, 1229}};
    for (const Case& c : {
             Case{"Courier New", 400, false, "LiberationMono-Regular.ttf", "LiberationMono", true,
                  false, 1349, 0, mono, monoGlyphs},
             Case{"Courier New", 700, false, "LiberationMono-Bold.ttf", "LiberationMono-Bold", true,
                  true, 1349, 0, mono, monoGlyphs},
             Case{"DejaVu Sans",
                  400,
                  true,
                  "DejaVuSans-Oblique.ttf",
                  "DejaVuSans-Oblique",
                  false,
                  false,
                  1330,
                  -11,
                  {{-50, 50, 58, 84, 46},
                   {0, 99.651006711409394, 116, 168, 92},
                   {71, 60.993288590604024, 71, 103, 57}},
                  {{36, 1401}, {74, 1300}, {171, 1260}, {939, 2206}, {2700, 1303}}},
         }) {
        SCOPED_TRACE(c.file);
        auto face = Fonts().Resolve(c.face, c.weight, c.italic);
        ASSERT_TRUE(face);
        EXPECT_EQ(FileName(face->Path()), c.file);
        EXPECT_FALSE(face->IsCff());
        EXPECT_EQ(face->PostScriptName(), c.psName);
        EXPECT_EQ(face->UnitsPerEm(), 2048);
        EXPECT_EQ(face->IsFixedPitch(), c.fixed);
        EXPECT_EQ(face->IsBold(), c.bold);
        EXPECT_EQ(face->IsItalic(), c.italic);
        EXPECT_EQ(face->CapHeight(), c.capHeight);
        EXPECT_EQ(face->ItalicAngle(), c.italicAngle);
        for (const AtHeight& h : c.heights) {
            // The em stays fractional and feeds the calls below, which round to whole dots.
            // Rounding it here first could move a cell or ascent by a dot.
            double em = face->EmSizeForHeight(h.height, 600);
            EXPECT_DOUBLE_EQ(em, h.em) << h.height;
            EXPECT_EQ(face->MetricsAt(em).height, h.cell) << h.height;
            EXPECT_EQ(face->MetricsAt(em).externalLeading, 0) << h.height;
            EXPECT_EQ(face->MetricsAt(em).maxCharWidth, h.maxWidth) << h.height;
            EXPECT_EQ(face->AscentAt(em), h.ascent) << h.height;
        }
        // One element per character, in the order of the glyph table, so the same index serves
        // both.
        std::u32string text = U"AgéЖ€";
        for (size_t i = 0; i < text.size(); ++i) {
            uint32_t g = face->GlyphFor(text[i]);
            EXPECT_EQ(g, c.glyphs[i].first) << uint32_t(text[i]);
            EXPECT_EQ(face->AdvanceUnits(g), c.glyphs[i].second) << uint32_t(text[i]);
            // For example 1229 units at an em of 71 are 42.6 dots, which rounds to 43.
            EXPECT_EQ(face->AdvanceAt(g, 71), std::lround(c.glyphs[i].second * 71 / 2048.0));
        }
        // A character the face lacks maps to glyph 0, and the id one past the last glyph has an
        // advance of 0 instead of being an error.
        EXPECT_EQ(face->GlyphFor(U'\u0001'), 0u);
        EXPECT_EQ(face->AdvanceUnits(face->GlyphCount()), 0);
    }
}

// A queue naming a CFF face gets that face, not a stand-in.
TEST(FontFace, CffFacesResolveByName) {
    auto mono = Fonts().Resolve("Nimbus Mono PS", 400, false);
    ASSERT_TRUE(mono);
    EXPECT_EQ(FileName(mono->Path()), "NimbusMonoPS-Regular.otf");
    EXPECT_TRUE(mono->IsCff());
    EXPECT_TRUE(mono->IsFixedPitch());
    EXPECT_EQ(mono->PostScriptName(), "NimbusMonoPS-Regular");
    uint32_t a = mono->GlyphFor(U'A');
    ASSERT_NE(a, 0u);
    EXPECT_TRUE(HasOutline(*mono, a));
    // Multiplying before dividing matters in integers: 600 / 1000 alone would be 0.
    EXPECT_EQ(mono->AdvanceUnits(a), mono->UnitsPerEm() * 600 / 1000); // Courier's 600 units
    // The height -50 fixes the em at 50, and the cell, ascent and descent together, must come out
    // taller than that.
    EXPECT_GT(mono->MetricsAt(mono->EmSizeForHeight(-50, 600)).height, 50);

    auto bold = Fonts().Resolve("Nimbus Mono PS", 700, false);
    ASSERT_TRUE(bold);
    EXPECT_EQ(FileName(bold->Path()), "NimbusMonoPS-Bold.otf");
    EXPECT_TRUE(bold->IsBold());

    auto cjk = Fonts().Resolve("Noto Sans CJK JP", 400, false);
    ASSERT_TRUE(cjk);
    EXPECT_TRUE(cjk->IsCff());
    EXPECT_EQ(cjk->PostScriptName(), "NotoSansCJKjp-Regular");
    EXPECT_TRUE(HasOutline(*cjk, cjk->GlyphFor(U'中')));
}

// Characters of scripts the text face lacks come from a face on the machine that has
// them, CFF faces included; a character no face has finds none.
TEST(FontFace, FallbackFacesCoverOtherScripts) {
    auto main = Fonts().Resolve("Courier New", 400, false);
    ASSERT_TRUE(main);
    for (char32_t c : {U'א', U'ש', U'ب', U'क', U'中', U'ก', U'ア'}) {
        SCOPED_TRACE(uint32_t(c));
        // Shows first that the text face lacks the character; otherwise the fallback below could
        // be the same face and prove nothing.
        EXPECT_EQ(main->GlyphFor(c), 0u);
        auto face = Fonts().ResolveFallback("Courier New", 400, false, c);
        ASSERT_TRUE(face);
        EXPECT_NE(face->GlyphFor(c), 0u);
        // A face may map a character to a blank glyph, so a non-zero id alone isn't enough.
        EXPECT_TRUE(HasOutline(*face, face->GlyphFor(c)));
    }
    // The last private-use character and an unassigned one, for which the lookup must return null
    // rather than a face that would draw a box.
    EXPECT_FALSE(Fonts().ResolveFallback("Courier New", 400, false, char32_t(0x10FFFD)));
    EXPECT_FALSE(Fonts().ResolveFallback("Courier New", 400, false, char32_t(0xE0FFF)));
}

// A subset holds the glyphs drawn, at their ids, with their outlines and advances, and
// little else.
TEST(FontFace, SubsetsKeepGlyphIdsAndLoadAgain) {
    struct Case {
        const char* face;
        std::u32string text;
        bool cff;
    };
    QTemporaryDir dir;
    for (const Case& c : {Case{"Courier New", U"AéЖ", false}, Case{"Nimbus Mono PS", U"Aé{", true},
                          Case{"Noto Sans CJK JP", U"中文字", true}}) {
        SCOPED_TRACE(c.face);
        auto font = Fonts().Resolve(c.face, 400, false);
        ASSERT_TRUE(font);
        ASSERT_EQ(font->IsCff(), c.cff);
        // One flag per glyph id of the full face, indexed by the id itself.
        std::vector<bool> used(font->GlyphCount(), false);
        std::vector<uint32_t> glyphs;
        for (char32_t ch : c.text) {
            glyphs.push_back(font->GlyphFor(ch));
            ASSERT_NE(glyphs.back(), 0u);
            used[glyphs.back()] = true;
        }
        // A glyph that no text above draws, to show later that the subset dropped it. The second
        // character serves a face without Latin letters.
        uint32_t unused = font->GlyphFor(U'B') ? font->GlyphFor(U'B') : font->GlyphFor(U'日');
        ASSERT_NE(unused, 0u);
        std::string subset = font->Subset(used);
        ASSERT_FALSE(subset.empty());
        EXPECT_LT(subset.size(), std::filesystem::file_size(font->Path()) / 4);
        std::string path = dir.filePath("subset").toStdString();
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before Load reads them. The cases share the path, and trunc removes the previous subset.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << subset;
        auto again = FontFace::Load(path);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->IsCff(), c.cff);
        EXPECT_EQ(again->UnitsPerEm(), font->UnitsPerEm());
        for (uint32_t g : glyphs) {
            EXPECT_LT(g, again->GlyphCount());
            EXPECT_TRUE(HasOutline(*again, g)) << g;
            EXPECT_EQ(again->AdvanceUnits(g), font->AdvanceUnits(g));
        }
        // A subset may end before this id, and then the glyph is gone anyway. If the id still
        // exists, it must be an empty slot that keeps the later ids in place.
        if (unused < again->GlyphCount()) {
            EXPECT_FALSE(HasOutline(*again, unused));
        }
    }
}

// A face of a collection is written out as a font file of its own.
TEST(FontFace, StandaloneFaceOfACollectionLoadsAgain) {
    auto cjk = Fonts().Resolve("Noto Sans CJK KR", 400, false);
    ASSERT_TRUE(cjk);
    // The tag that opens a font collection. Without this check the test could pass on a plain font
    // file, where nothing has to be extracted.
    ASSERT_EQ(Slurp(cjk->Path()).substr(0, 4), "ttcf");
    QTemporaryDir dir;
    std::string path = dir.filePath("face.otf").toStdString();
    std::ofstream(path, std::ios::binary) << cjk->Standalone();
    auto again = FontFace::Load(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->PostScriptName(), cjk->PostScriptName());
    EXPECT_EQ(again->GlyphCount(), cjk->GlyphCount());
    EXPECT_EQ(again->GlyphFor(U'한'), cjk->GlyphFor(U'한'));

    auto mono = Fonts().Resolve("Courier New", 400, false);
    ASSERT_TRUE(mono);
    // A file that holds a single face comes back byte for byte.
    EXPECT_EQ(mono->Standalone(), Slurp(mono->Path()));
}

// Files that are no face we can embed are refused: Type 1, missing, not a font.
TEST(FontFace, OtherFilesAreRefused) {
    QTemporaryDir dir;
    std::string text = dir.filePath("text.ttf").toStdString();
    // The name ends like a font's, so the refusal has to come from the content.
    std::ofstream(text) << "not a font at all, just some words";
    for (const std::string& path :
         {std::string("/usr/share/fonts/type1/urw-base35/NimbusMonoPS-Regular.t1"), text,
          dir.filePath("missing.ttf").toStdString(), std::string("/")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(FontFace::Load(path));
    }
    auto mono = Fonts().Resolve("Courier New", 400, false);
    ASSERT_TRUE(mono);
    // A file that is no collection has only face 0, so an index on either side of it is refused.
    EXPECT_FALSE(FontFace::Load(mono->Path(), 1));
    EXPECT_FALSE(FontFace::Load(mono->Path(), -1));
}

// Nothing is expected of the damaged bytes themselves: Load may return null or a face, and a face
// it returns must survive the calls made on it.
TEST(FontFace, DamagedFilesAreRefusedOrReadWithinBounds) {
    // The fixed seed makes the damage the same on each run, so a failure can be repeated.
    std::mt19937 rng(515);
    QTemporaryDir dir;
    std::string path = dir.filePath("bad.font").toStdString();
    for (const char* name : {"Courier New", "Nimbus Mono PS"}) {
        SCOPED_TRACE(name);
        auto font = Fonts().Resolve(name, 400, false);
        ASSERT_TRUE(font);
        std::string data = Slurp(font->Path());
        // The length is deliberately unrelated to the glyph count of the face, which damage may
        // also have changed.
        std::vector<bool> some(600, true);
        auto exercise = [&](const std::string& bytes) {
            std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
            if (auto f = FontFace::Load(path)) {
                // The last character lies above U+FFFF, beyond what a 16-bit character map can
                // hold.
                for (char32_t c : {U'A', U'é', U'€', char32_t(0x10348)})
                    f->AdvanceAt(f->GlyphFor(c), 71);
                f->MetricsAt(71);
                (void)f->Subset(some).size();
            }
        };
        // The cuts leave an empty file, one byte less than the 12-byte header, the header with
        // three 16-byte table records (60 bytes), a third of the file, and all but its last byte.
        for (size_t cut :
             {size_t(0), size_t(11), size_t(12 + 16 * 3), data.size() / 3, data.size() - 1})
            exercise(data.substr(0, cut));
        // Each round starts from a fresh copy, so damage doesn't pile up.
        for (int round = 0; round < 20; ++round) {
            std::string bad = data;
            // Aims at the first 4096 bytes, where the header and table directory lie; the next
            // loop spreads as many writes over the whole file to reach the tables' contents.
            for (int k = 0; k < 64; ++k)
                bad[rng() % std::min<size_t>(bad.size(), 4096)] = char(rng());
            for (int k = 0; k < 64; ++k)
                bad[rng() % bad.size()] = char(rng());
            exercise(bad);
        }
    }
}

} // namespace
} // namespace lpd
