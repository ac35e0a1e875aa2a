// The built-in printer's PDF device: text comes back from the file with the right
// Unicode at the dots it was drawn at, metrics are those of the font, pages are the
// pages that were ended, and a document that cannot be written fails quietly.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "PdfTestUtil.h"
#include "output/FontFace.h"
#include "output/OutputCaches.h"
#include "output/PdfPageDevice.h"

namespace lpd::test {
namespace {

constexpr double LETTER_W = 215.9, LETTER_H = 279.4;

class PdfPageDeviceTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    OutputCaches caches;
    std::string Path(const std::string& name) { return dir.filePath(name.c_str()).toStdString(); }
    PdfPageDevice Device(const std::string& file) {
        return PdfPageDevice(
            caches, [p = Path(file)](const std::string&) { return p; },
            PaperSize{LETTER_W, LETTER_H}, 600);
    }
    static FontSpec Courier(int32_t height, uint8_t charSet = 0) {
        return FontSpec{height, 400, 0, charSet, "Courier New"};
    }
};

TEST_F(PdfPageDeviceTest, TextComesBackAtItsDotsInOrder) {
    auto dev = Device("pos.pdf");
    dev.StartDoc("positions");
    dev.StartPage();
    TextMetrics m = dev.SelectFont(Courier(-50));
    // Lines as the page path draws them: x = left margin, y = top + line * lineHeight.
    struct Line {
        int32_t x, y;
        const char* text;
    } lines[] = {{70, 70, "first line"},
                 {70, 70 + 1 * (m.height + m.externalLeading), "(2) \\"},
                 {300, 70 + 2 * (m.height + m.externalLeading), "x=300"},
                 {70, 6000, "near bottom"},
                 {4000, 200, "right"}};
    for (const auto& l : lines)
        dev.TextOut(l.x, l.y, l.text);
    dev.EndPage();
    dev.EndDoc();
    ASSERT_FALSE(dev.Failed());

    auto words = PdfWords(Path("pos.pdf"));
    // One word per entry: text, x and y of its top in dots.
    struct Expect {
        std::string text;
        double x, y;
    };
    double adv = m.maxCharWidth; // Courier: every glyph has the same whole-dot advance
    std::vector<Expect> expect = {{"first", 70, 70},
                                  {"line", 70 + 6 * adv, 70},
                                  {"(2)", 70, 70.0 + m.height},
                                  {"\\", 70 + 4 * adv, 70.0 + m.height},
                                  {"x=300", 300, 70.0 + 2 * m.height},
                                  {"near", 70, 6000},
                                  {"bottom", 70 + 5 * adv, 6000},
                                  {"right", 4000, 200}};
    // pdftotext orders words by reading order; compare as a set keyed by text.
    ASSERT_EQ(words.size(), expect.size());
    for (const auto& e : expect) {
        bool found = false;
        for (const auto& w : words) {
            if (w.text != e.text) continue;
            found = true;
            EXPECT_NEAR(w.xMin * 600 / 72, e.x, 0.5) << e.text;
            EXPECT_NEAR(w.yMin * 600 / 72, e.y, 1.0) << e.text;
            // Width of the word = characters × advance.
            EXPECT_NEAR((w.xMax - w.xMin) * 600 / 72, adv * double(e.text.size()), 0.5) << e.text;
        }
        EXPECT_TRUE(found) << e.text;
    }
}

TEST_F(PdfPageDeviceTest, LinesOfAPageComeBackInDrawingOrder) {
    auto dev = Device("order.pdf");
    dev.StartDoc("order");
    dev.StartPage();
    TextMetrics m = dev.SelectFont(Courier(-71));
    for (int i = 0; i < 64; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "L%02d", i);
        dev.TextOut(70, 70 + i * (m.height + m.externalLeading), line);
    }
    dev.EndPage();
    dev.EndDoc();
    auto words = PdfWords(Path("order.pdf"));
    ASSERT_EQ(words.size(), 64u);
    for (int i = 0; i < 64; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "L%02d", i);
        EXPECT_EQ(words[size_t(i)].text, line);
        EXPECT_NEAR(words[size_t(i)].yMin * 600 / 72, 70 + i * (m.height + m.externalLeading), 1.0);
    }
}

TEST_F(PdfPageDeviceTest, BytesPrintAsTheGlyphsOfTheFontCharSet) {
    struct Case {
        uint8_t charSet;
        std::string bytes;
        std::string utf8;
    } cases[] = {
        {0, "caf\xE9", "café"}, // CP1252
        {0,
         "\x80"
         "5",
         "€5"},                                      // CP1252 euro sign
        {204, "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"}, // CP1251
        {238, "\xB9\xE8", "ąč"},                     // CP1250
        {255, "\x82\x9B", "é¢"},                     // CP437
        {161, "\xC1\xE2", "Αβ"},                     // CP1253
    };
    auto dev = Device("cs.pdf");
    dev.StartDoc("charsets");
    dev.StartPage();
    int32_t y = 100;
    for (const auto& c : cases) {
        dev.SelectFont(Courier(-60, c.charSet));
        dev.TextOut(100, y, c.bytes);
        y += 200;
    }
    dev.EndPage();
    dev.EndDoc();
    auto words = PdfWords(Path("cs.pdf"));
    ASSERT_EQ(words.size(), std::size(cases));
    for (size_t i = 0; i < words.size(); ++i) {
        EXPECT_EQ(words[i].text, cases[i].utf8) << "charset " << int(cases[i].charSet);
        EXPECT_NEAR(words[i].xMin * 600 / 72, 100, 0.5);
    }
}

TEST_F(PdfPageDeviceTest, LandscapeSwapsPrintableSizeAndSheet) {
    auto dev = Device("land.pdf");
    EXPECT_EQ(dev.VertRes(), 6600);
    EXPECT_EQ(dev.HorzRes(), 5100);
    EXPECT_EQ(dev.LogPixelsY(), 600);
    dev.ResetDC(Orientation::Landscape);
    EXPECT_EQ(dev.VertRes(), 5100);
    EXPECT_EQ(dev.HorzRes(), 6600);
    dev.StartDoc("landscape");
    dev.StartPage();
    dev.SelectFont(Courier(-50));
    dev.TextOut(6000, 4900, "corner");
    dev.EndPage();
    dev.EndDoc();
    auto info = PdfInfoOf(Path("land.pdf"));
    EXPECT_NEAR(info.width, 792, 0.01);
    EXPECT_NEAR(info.height, 612, 0.01);
    auto words = PdfWords(Path("land.pdf"));
    ASSERT_EQ(words.size(), 1u);
    EXPECT_NEAR(words[0].xMin * 600 / 72, 6000, 0.5);
    EXPECT_NEAR(words[0].yMin * 600 / 72, 4900, 1.0);
}

TEST_F(PdfPageDeviceTest, CourierNewMetricsAreThoseOfItsMetricCompatibleFace) {
    // Courier New (and Liberation Mono): 2048 units per em, win ascent 1705, win
    // descent 615, no line gap, every advance 1229 units.
    struct Case {
        int32_t height;
        TextMetrics expect;
    } cases[] = {
        {-71, {59 + 21, 0, 43}},  // em 71 dots: ascent 59.1, descent 21.3, advance 42.6
        {-100, {83 + 30, 0, 60}}, // em 100: 83.3 + 30.0, advance 60.0
        {113, {83 + 30, 0, 60}},  // positive: cell height 113 → em 99.9
        {-17, {14 + 5, 0, 10}},
    };
    auto dev = Device("m.pdf");
    for (const auto& c : cases) {
        TextMetrics m = dev.SelectFont(Courier(c.height));
        EXPECT_EQ(m.height, c.expect.height) << c.height;
        EXPECT_EQ(m.externalLeading, c.expect.externalLeading) << c.height;
        EXPECT_EQ(m.maxCharWidth, c.expect.maxCharWidth) << c.height;
    }
    auto face = caches.Take()->fonts.Resolve("Courier New", 400, false);
    ASSERT_TRUE(face);
    EXPECT_NE(face->Path().find("LiberationMono-Regular"), std::string::npos) << face->Path();
    auto bold = caches.Take()->fonts.Resolve("Courier New", 800, false);
    ASSERT_TRUE(bold);
    EXPECT_TRUE(bold->IsBold());
}

TEST_F(PdfPageDeviceTest, PagesAreThePagesEnded) {
    struct Case {
        const char* name;
        int drawnPages;       // pages with text, each ended
        bool trailingStarted; // one more page started and left empty before EndDoc
        bool trailingDrawn;   // one more page drawn on and never ended
        int expectPages;
    } cases[] = {
        {"three", 3, false, false, 3},
        {"trailing empty page", 2, true, false, 2},
        {"unended drawn page", 2, false, true, 3},
        {"nothing: a PDF needs one page, left blank", 0, true, false, 1},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string file = "pages" + std::to_string(n++) + ".pdf";
        auto dev = Device(file);
        dev.StartDoc(c.name);
        auto m = dev.SelectFont(Courier(-71));
        for (int p = 0; p < c.drawnPages; ++p) {
            dev.StartPage();
            for (int l = 0; l < 65; ++l)
                dev.TextOut(70, 70 + l * m.height, "page text");
            dev.EndPage();
        }
        if (c.trailingStarted) dev.StartPage();
        if (c.trailingDrawn) {
            dev.StartPage();
            dev.TextOut(70, 70, "last");
        }
        dev.EndDoc();
        EXPECT_EQ(PdfInfoOf(Path(file)).pages, c.expectPages) << c.name;
        auto words = PdfWords(Path(file));
        size_t expectWords = size_t(c.drawnPages) * 65 * 2 + (c.trailingDrawn ? 1 : 0);
        EXPECT_EQ(words.size(), expectWords) << c.name;
        if (!words.empty()) {
            EXPECT_EQ(words.back().page, c.expectPages - 1) << c.name;
        }
    }
}

TEST_F(PdfPageDeviceTest, DocumentThatCannotBeWrittenFailsQuietly) {
    // A folder that does not exist, and a file that exists already (never replaced).
    { std::ofstream(Path("taken.pdf")) << "keep me"; }
    for (std::string file : {"no/such/dir/x.pdf", "taken.pdf"}) {
        auto dev = Device(file);
        dev.StartDoc("doc");
        dev.StartPage();
        dev.SelectFont(Courier(-50));
        dev.TextOut(10, 10, "text");
        dev.EndPage();
        dev.EndDoc();
        EXPECT_TRUE(dev.Failed()) << file;
        EXPECT_TRUE(dev.OutputPath().empty()) << file;
    }
    std::ifstream in(Path("taken.pdf"));
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

TEST_F(PdfPageDeviceTest, RunsAtAPitchLandWhereByteByByteDrawingPutsThem) {
    // The same runs drawn in one operation and byte by byte (the interface's default);
    // both files must give the same words at the same places. Pitches wider, equal and
    // narrower than the font's own advance; a proportional face takes the slow road.
    struct Run {
        FontSpec font;
        int32_t pitch;
        const char* text;
    } runs[] = {{Courier(-71), 60, "WIDE pitch"},
                {Courier(-71), 43, "own pitch"},
                {Courier(-71), 30, "narrow"},
                {Courier(-50, 204), 40, "\xCF\xF0\xE8"},
                {{-60, 400, 0, 0, "Arial"}, 50, "iWi"}};
    for (bool oneRun : {true, false}) {
        auto dev = Device(oneRun ? "run.pdf" : "bytes.pdf");
        dev.StartDoc("pitch");
        dev.StartPage();
        int32_t y = 100;
        for (const auto& r : runs) {
            dev.SelectFont(r.font);
            if (oneRun)
                dev.TextOutAtPitch(200, y, r.text, r.pitch);
            else
                dev.PageDevice::TextOutAtPitch(200, y, r.text, r.pitch);
            dev.TextOut(200, y + 100, "plain after");
            y += 300;
        }
        dev.EndPage();
        dev.EndDoc();
    }
    auto a = PdfWords(Path("run.pdf")), b = PdfWords(Path("bytes.pdf"));
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 10u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].text, b[i].text);
        EXPECT_NEAR(a[i].xMin, b[i].xMin, 0.05) << a[i].text;
        EXPECT_NEAR(a[i].xMax, b[i].xMax, 0.05) << a[i].text;
        EXPECT_NEAR(a[i].yMin, b[i].yMin, 0.05) << a[i].text;
    }
    // The first "plain after" (Courier, advance 43) keeps the font's own advance after
    // a run at another pitch.
    auto plain =
        std::find_if(a.begin(), a.end(), [](const PdfWord& w) { return w.text == "plain"; });
    ASSERT_NE(plain, a.end());
    EXPECT_NEAR((plain->xMax - plain->xMin) * 600 / 72, 5 * 43, 0.5);
}

TEST_F(PdfPageDeviceTest, FontIsEmbeddedAsSubset) {
    auto dev = Device("emb.pdf");
    dev.StartDoc("embedded");
    dev.StartPage();
    dev.SelectFont(Courier(-50));
    dev.TextOut(10, 100, "ABC");
    dev.SelectFont(FontSpec{-50, 800, 0, 0, "Courier New"});
    dev.TextOut(10, 300, "bold");
    dev.EndPage();
    dev.EndDoc();
    std::string fonts = RunCommand("pdffonts '" + Path("emb.pdf") + "' 2>/dev/null");
    // Two faces, both embedded subsets (emb yes, sub yes).
    EXPECT_NE(fonts.find("LiberationMono "), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("LiberationMono-Bold"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find(" no "), std::string::npos) << fonts;
    EXPECT_LT(std::filesystem::file_size(Path("emb.pdf")), 30000u);
}

// The embedded font program of a file with one font: the stream after /Length1.
std::string FontProgramBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string pdf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = pdf.find("/Length1 ");
    if (at == std::string::npos) return {};
    std::size_t begin = pdf.find("stream\n", at);
    std::size_t end = pdf.find("\nendstream", begin);
    if (begin == std::string::npos || end == std::string::npos) return {};
    return pdf.substr(begin + 7, end - begin - 7);
}

TEST_F(PdfPageDeviceTest, EachDocumentEmbedsTheGlyphsItDraws) {
    // Documents one after another, as a stream of jobs prints them: the same text gives
    // the same font program, other text another one, whatever came in between.
    const std::vector<std::string> texts = {"ABC", "ABC", "xyz", "ABC", "xyzA", "xyz"};
    std::vector<std::string> programs;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        SCOPED_TRACE(texts[i]);
        std::string name = "doc" + std::to_string(i) + ".pdf";
        auto dev = Device(name);
        dev.StartDoc(name);
        dev.StartPage();
        dev.SelectFont(Courier(-50));
        dev.TextOut(10, 100, texts[i]);
        dev.EndPage();
        dev.EndDoc();
        auto words = PdfWords(Path(name));
        ASSERT_EQ(words.size(), 1u);
        EXPECT_EQ(words[0].text, texts[i]);
        programs.push_back(FontProgramBytes(Path(name)));
        ASSERT_FALSE(programs.back().empty());
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_EQ(programs[i] == programs[j], texts[i] == texts[j])
                << texts[j] << " (" << j << ") and " << texts[i] << " (" << i << ")";
}

// A UTF-8 font drawing bytes as they come: a byte that is not part of a character is
// the code page's character, a sequence cut short gives each of its bytes, characters
// its face lacks come from the fallback face, and every character, whatever drew it,
// moves the pen by its own advance.
TEST_F(PdfPageDeviceTest, Utf8TextWithStrayBytesAndFallbackCharacters) {
    auto cjk = caches.Take()->fonts.ResolveFallback("Courier New", 400, false, U'中');
    ASSERT_TRUE(cjk) << "no face for CJK: run scripts/install-deps.sh";
    struct Case {
        std::string bytes;
        std::vector<std::string> words; // as pdftotext reads them
    } cases[] = {
        {"ok \xC3( \xE2\x82 end", {"ok", "Ã(", "â‚", "end"}},
        {"\xFF\xC0\xAF x\xE4\xB8", {"ÿÀ¯", "xä¸"}},
        {"ab中cd \xE4\xB8\xADz\xE0\x9F\x80", {"ab中cd", "中zàŸ€"}},
        {"\xF0\x9F\x98\x80\xF0\x9F\x98 Ж", {"\xF0\x9F\x98\x80ðŸ˜", "Ж"}},
    };
    auto dev = Device("stray.pdf");
    dev.StartDoc("stray");
    dev.StartPage();
    FontSpec font = Courier(-60);
    font.utf8 = true;
    dev.SelectFont(font);
    std::vector<int32_t> extents;
    for (size_t i = 0; i < std::size(cases); ++i) {
        dev.TextOut(100, 100 + int32_t(i) * 200, cases[i].bytes);
        extents.push_back(dev.TextExtent(cases[i].bytes));
    }
    dev.EndPage();
    dev.EndDoc();
    auto words = PdfWords(Path("stray.pdf"));
    std::vector<std::string> got, want;
    for (const auto& w : words)
        got.push_back(w.text);
    for (const auto& c : cases)
        want.insert(want.end(), c.words.begin(), c.words.end());
    // pdftotext reads a character no face has as nothing; the emoji may be such.
    bool emoji = caches.Take()->fonts.ResolveFallback("Courier New", 400, false, U'😀') != nullptr;
    if (!emoji) want[want.size() - 2] = "ðŸ˜";
    EXPECT_EQ(got, want);
    // Each line ends where the sum of its characters' advances puts it.
    size_t w = 0;
    for (size_t i = 0; i < std::size(cases) && w < words.size(); ++i) {
        w += cases[i].words.size();
        EXPECT_NEAR(words[w - 1].xMax * 600 / 72, 100 + extents[i], 1.0) << cases[i].bytes;
    }
}

} // namespace
} // namespace lpd::test
