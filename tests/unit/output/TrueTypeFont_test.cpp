// Font files are read without an outside font library: a damaged or cut-off file must be
// refused or read within its bounds (the sanitizer build runs this), and a subset must
// keep every glyph id and be a font that loads again.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fstream>
#include <mutex>
#include <random>
#include <sstream>

#include "output/FontLookup.h"
#include "output/TrueTypeFont.h"

namespace lpd {
namespace {

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(TrueTypeFont, SubsetKeepsGlyphIdsAndLoadsAgain) {
    std::mutex fontconfig;
    auto font = FontLookup(fontconfig).Resolve("Courier New", 400, false);
    ASSERT_TRUE(font);
    std::vector<bool> used(font->GlyphCount(), false);
    uint16_t a = font->GlyphFor(U'A'), e = font->GlyphFor(U'é'), zhe = font->GlyphFor(U'Ж');
    ASSERT_NE(a, 0);
    ASSERT_NE(e, 0);
    ASSERT_NE(zhe, 0);
    used[a] = used[e] = used[zhe] = true;
    QTemporaryDir dir;
    std::string path = dir.filePath("subset.ttf").toStdString();
    std::string subset = font->Subset(used);
    std::ofstream(path, std::ios::binary) << subset;
    EXPECT_LT(subset.size(), Slurp(font->Path()).size() / 2);
    auto again = TrueTypeFont::Load(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->GlyphCount(), font->GlyphCount());
    EXPECT_EQ(again->GlyphFor(U'A'), a);
    EXPECT_EQ(again->AdvanceUnits(zhe), font->AdvanceUnits(zhe));
    EXPECT_EQ(again->UnitsPerEm(), font->UnitsPerEm());
}

TEST(TrueTypeFont, DamagedFilesAreRefusedOrReadWithinBounds) {
    std::mutex fontconfig;
    auto font = FontLookup(fontconfig).Resolve("Courier New", 400, false);
    ASSERT_TRUE(font);
    std::string data = Slurp(font->Path());
    QTemporaryDir dir;
    std::string path = dir.filePath("bad.ttf").toStdString();
    std::mt19937 rng(515);
    std::vector<bool> all(4096, true);
    auto exercise = [&](const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        if (auto f = TrueTypeFont::Load(path)) {
            for (char32_t c : {U'A', U'é', U'€', char32_t(0x10348)})
                f->GlyphFor(c);
            f->MetricsAt(71);
            (void)f->Subset(all).size();
        }
    };
    for (size_t cut :
         {size_t(0), size_t(11), size_t(12 + 16 * 3), data.size() / 3, data.size() - 1})
        exercise(data.substr(0, cut));
    for (int round = 0; round < 40; ++round) {
        std::string bad = data;
        for (int k = 0; k < 64; ++k)
            bad[rng() % std::min<size_t>(bad.size(), 4096)] = char(rng());
        for (int k = 0; k < 64; ++k)
            bad[rng() % bad.size()] = char(rng());
        exercise(bad);
    }
    EXPECT_FALSE(TrueTypeFont::Load(dir.filePath("missing.ttf").toStdString()));
}

} // namespace
} // namespace lpd
