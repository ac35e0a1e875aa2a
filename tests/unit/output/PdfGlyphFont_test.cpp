// Glyph fonts of shaped text: every glyph maps back to the text it was first drawn for
// (a ligature to its characters), widths follow the face's advances, and the CMaps keep
// to their format (code lengths by code space, at most 100 entries a block).
#include <gtest/gtest.h>

#include <hb.h>

#include <map>
#include <regex>

#include "output/FontFace.h"
#include "output/FontLookup.h"
#include "output/PdfCMaps.h"
#include "output/PdfGlyphFont.h"

namespace lpd {
namespace {

// The faces of the machine, as the page devices find them.
FontLookup& Fonts() {
    static std::mutex fontconfig;
    static FontLookup lookup(fontconfig);
    return lookup;
}

// The entries of a CMap's bfchar or cidchar blocks, code (hex, as written) to value;
// fails the test when a block holds more than 100 entries or its count is wrong.
std::map<std::string, std::string> Entries(const std::string& cmap, const char* block) {
    std::map<std::string, std::string> out;
    std::regex head(std::string("(\\d+) begin") + block + "\n");
    for (auto it = std::sregex_iterator(cmap.begin(), cmap.end(), head);
         it != std::sregex_iterator(); ++it) {
        int count = std::stoi((*it)[1]);
        EXPECT_LE(count, 100);
        size_t at = size_t(it->position() + it->length());
        size_t end = cmap.find(std::string("end") + block, at);
        std::string body = cmap.substr(at, end - at);
        std::regex entry("<([0-9A-F]+)> <?([0-9A-F]*|\\d+)>?\n");
        int n = 0;
        for (auto e = std::sregex_iterator(body.begin(), body.end(), entry);
             e != std::sregex_iterator(); ++e, ++n)
            out[(*e)[1]] = (*e)[2];
        EXPECT_EQ(n, count);
    }
    return out;
}

hb_codepoint_t GlyphByName(const FontFace& face, const char* name) {
    hb_codepoint_t g = 0;
    hb_font_get_glyph_from_name(face.HbFont(), name, -1, &g);
    return g;
}

TEST(PdfGlyphFont, GlyphsMapBackToTheirFirstText) {
    auto face = Fonts().Resolve("DejaVu Sans", 400, false);
    ASSERT_TRUE(face);
    uint32_t fi = GlyphByName(*face, "fi"), a = face->GlyphFor(U'A'), alef = face->GlyphFor(U'א');
    ASSERT_NE(fi, 0u);
    ASSERT_NE(a, 0u);
    ASSERT_NE(alef, 0u);
    PdfGlyphFont font(face);
    EXPECT_TRUE(font.Empty());
    struct Use {
        uint32_t glyph;
        std::u32string text;
        bool mapped; // the ToUnicode map gives this text
    };
    for (const Use& u : {Use{fi, U"fi", true}, Use{a, U"A", true}, Use{fi, U"fi", true},
                         Use{fi, U"\uFB01", false}, Use{a, U"\u0041\u030A", false},
                         Use{alef, U"א", true}, Use{face->GlyphCount(), U"x", false}})
        EXPECT_EQ(font.Use(u.glyph, u.text), u.mapped) << u.glyph;
    auto uni = Entries(font.ToUnicode(), "bfchar");
    char hex[8];
    auto code = [&](uint32_t g) {
        return std::snprintf(hex, sizeof hex, "%04X", g), std::string(hex);
    };
    EXPECT_EQ(uni.size(), 3u);
    EXPECT_EQ(uni[code(fi)], "00660069");
    EXPECT_EQ(uni[code(a)], "0041");
    EXPECT_EQ(uni[code(alef)], "05D0");

    std::vector<bool> glyphs(face->GlyphCount(), false);
    font.MarkGlyphs(glyphs);
    EXPECT_EQ(std::count(glyphs.begin(), glyphs.end(), true), 3);
    EXPECT_TRUE(glyphs[fi] && glyphs[a] && glyphs[alef]);

    font.Clear();
    EXPECT_TRUE(font.Empty());
    EXPECT_TRUE(font.Use(fi, U"\uFB01")); // a new document maps it afresh
    EXPECT_EQ(Entries(font.ToUnicode(), "bfchar")[code(fi)], "FB01");
}

TEST(PdfGlyphFont, WidthsAreTheAdvancesInThousandthsOfTheEm) {
    auto face = Fonts().Resolve("Nimbus Mono PS", 400, false);
    ASSERT_TRUE(face);
    PdfGlyphFont font(face);
    EXPECT_EQ(font.Widths(), "[]");
    uint32_t a = face->GlyphFor(U'A');
    ASSERT_TRUE(font.Use(a + 1, U"?"));
    ASSERT_TRUE(font.Use(a, U"A"));
    ASSERT_TRUE(font.Use(a + 5, U"?"));
    std::string expect = std::to_string(a) + " [600 600] " + std::to_string(a + 5) + " [600]";
    EXPECT_EQ(font.Widths(), "[" + expect + "]");

    auto sans = Fonts().Resolve("DejaVu Sans", 400, false);
    ASSERT_TRUE(sans);
    PdfGlyphFont prop(sans);
    uint32_t i = sans->GlyphFor(U'i');
    ASSERT_TRUE(prop.Use(i, U"i"));
    double k = 1000.0 / sans->UnitsPerEm();
    EXPECT_NEAR(std::stod(prop.Widths().substr(prop.Widths().find('[', 1) + 1)),
                sans->AdvanceUnits(i) * k, 0.01);
}

TEST(PdfCMaps, CodesTakeTheLengthOfTheirCodeSpace) {
    std::vector<pdf::CodeSpace> spaces{{0x00, 0x7F, 1}, {0x8000, 0xFFFF, 2}};
    std::vector<std::pair<uint32_t, uint32_t>> cids;
    std::vector<std::pair<uint32_t, std::u32string>> texts;
    for (uint32_t code = 0x70; code < 0x80; ++code)
        cids.emplace_back(code, code * 3), texts.emplace_back(code, U"a");
    for (uint32_t code = 0x8000; code < 0x8100; ++code)
        cids.emplace_back(code, code - 0x7F00), texts.emplace_back(code, U"\U0001D400");
    texts.emplace_back(0x8200, U"");                       // no text: left out
    texts.emplace_back(0x8201, std::u32string(300, U'x')); // longer than one entry takes
    texts.emplace_back(0x8202, U"\xD800");                 // not a character
    auto cidMap = Entries(pdf::CidCMap("Test-Codes", spaces, cids), "cidchar");
    EXPECT_EQ(cidMap.size(), cids.size());
    EXPECT_EQ(cidMap["7F"], std::to_string(0x7F * 3));
    EXPECT_EQ(cidMap["8000"], "256");
    std::string cmap = pdf::ToUnicodeCMap(spaces, texts);
    EXPECT_NE(cmap.find("2 begincodespacerange\n<00> <7F>\n<8000> <FFFF>\nendcodespacerange"),
              std::string::npos);
    auto uni = Entries(cmap, "bfchar");
    EXPECT_EQ(uni.size(), 16u + 256u + 2u);
    EXPECT_EQ(uni["70"], "0061");
    EXPECT_EQ(uni["80FF"], "D835DC00");
    EXPECT_EQ(uni.count("8200"), 0u);
    EXPECT_EQ(uni["8201"].size(), 256u * 4);
    EXPECT_EQ(uni["8202"], "FFFD");
}

} // namespace
} // namespace lpd
