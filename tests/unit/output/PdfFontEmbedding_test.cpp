// Fonts embedded in the PDF writer's documents and read back as a reader would: CFF
// faces (Nimbus Mono PS, Noto Sans CJK) and TrueType faces are embedded as subsets that
// are much smaller than their faces, text extraction returns the text drawn (also for
// a ligature glyph standing for several characters), and a single-byte code page's
// characters that the queue's face lacks come from a fallback face, never as boxes.
#include <gtest/gtest.h>

#include <QString>
#include <QTemporaryDir>

#include <hb.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "PdfTestUtil.h"
#include "output/FontFace.h"
#include "output/OutputCaches.h"
#include "output/PdfFileWriter.h"
#include "output/PdfFontEmbedding.h"
#include "output/PdfFonts.h"
#include "output/PdfPageContent.h"
#include "output/PdfPageDevice.h"
#include "output/PdfSink.h"

namespace lpd::test {
namespace {

struct PdfFontRow {
    std::string name, type;
    bool embedded = false, subset = false, unicode = false;
};

// pdffonts' table: name (without the subset tag), type, emb, sub, uni.
std::vector<PdfFontRow> FontsOf(const std::string& path) {
    std::string out = RunCommand("pdffonts '" + path + "' 2>/dev/null");
    std::vector<PdfFontRow> rows;
    std::regex row(
        R"(^(?:[A-Z]{6}\+)?(\S+)\s+(.+?)\s+(Identity-H|Custom|Builtin|Standard|WinAnsi)\s+(yes|no)\s+(yes|no)\s+(yes|no)\s+\d+\s+\d+$)");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, row))
            rows.push_back({m[1], m[2], m[4] == "yes", m[5] == "yes", m[6] == "yes"});
    }
    return rows;
}

std::string Text(const std::string& path) {
    return RunCommand("pdftotext -enc UTF-8 '" + path + "' - 2>/dev/null");
}

class PdfFontEmbeddingTest : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    OutputCaches caches;
    std::string Path(const std::string& name) { return dir.filePath(name.c_str()).toStdString(); }
    PdfPageDevice Device(const std::string& file) {
        return PdfPageDevice(
            caches, [p = Path(file)](const std::string&) { return p; }, PaperSize{215.9, 279.4},
            600);
    }
    // One page of lines in one font.
    std::string Print(const std::string& file, const FontSpec& font,
                      const std::vector<std::string>& lines) {
        auto dev = Device(file);
        dev.StartDoc(file);
        dev.StartPage();
        dev.SelectFont(font);
        for (size_t i = 0; i < lines.size(); ++i)
            dev.TextOut(300, 300 + int32_t(i) * 200, lines[i]);
        dev.EndPage();
        dev.EndDoc();
        return Path(file);
    }
};

TEST_F(PdfFontEmbeddingTest, FacesAreEmbeddedAsSubsetsAndReadBack) {
    struct Case {
        const char* face;
        bool utf8;
        std::string text;
        const char* psName;
        const char* type; // as pdffonts names it
    };
    for (const Case& c : {
             Case{"Nimbus Mono PS", false, "Nimbus Mono \xE9t\xE9 {x}", "NimbusMonoPS-Regular",
                  "CID Type 0C (OT)"},
             Case{"Nimbus Mono PS", true, "Nimbus Mono été {x}", "NimbusMonoPS-Regular",
                  "CID Type 0C (OT)"},
             Case{"Noto Sans CJK JP", true, "日本語のテキスト", "NotoSansCJKjp-Regular",
                  "CID Type 0C (OT)"},
             Case{"Courier New", false, "Courier \xE9t\xE9", "LiberationMono", "CID TrueType"},
             Case{"DejaVu Sans", true, "Юникод текст", "DejaVuSans", "CID TrueType"},
         }) {
        SCOPED_TRACE(std::string(c.face) + (c.utf8 ? " utf8" : " bytes"));
        FontSpec spec{-60, 400, 0, 0, c.face};
        spec.utf8 = c.utf8;
        std::string path = Print("face.pdf", spec, {c.text});
        auto rows = FontsOf(path);
        ASSERT_EQ(rows.size(), 1u) << RunCommand("pdffonts '" + path + "'");
        EXPECT_EQ(rows[0].name, c.psName);
        EXPECT_EQ(rows[0].type, c.type);
        EXPECT_TRUE(rows[0].embedded);
        EXPECT_TRUE(rows[0].subset);
        EXPECT_TRUE(rows[0].unicode);
        std::string want = c.utf8 ? c.text : DecodeToUtf8(BuildCodePageTable(0), c.text);
        EXPECT_EQ(Text(path).substr(0, want.size()), want);
        // The page renders: pdftoppm reads the program without complaint.
        std::string err = RunCommand("pdftoppm -r 30 -png '" + path + "' " + Path("r") + " 2>&1");
        EXPECT_EQ(err, "");
        auto face = caches.Take()->fonts.Resolve(c.face, 400, false);
        ASSERT_TRUE(face);
        EXPECT_LT(std::filesystem::file_size(path), std::filesystem::file_size(face->Path()) / 4);
        std::filesystem::remove(path);
    }
}

// Hebrew and Arabic text in their Windows code pages, in a face without those scripts:
// the letters come from a fallback face, and extraction gives them back.
TEST_F(PdfFontEmbeddingTest, CodePageCharactersTheFaceLacksComeFromAFallbackFace) {
    struct Case {
        uint8_t charSet;
        std::string bytes;
        std::string utf8;
    };
    for (const Case& c : {Case{177, "abc \xF9\xEC\xE5\xED", "abc שלום"},
                          Case{178, "abc \xE3\xD1\xCD\xC8\xC7", "abc مرحبا"}}) {
        SCOPED_TRACE(int(c.charSet));
        auto main = caches.Take()->fonts.Resolve("Courier New", 400, false);
        ASSERT_TRUE(main);
        ASSERT_EQ(main->GlyphFor(U'ש'), 0u) << "the test needs a face without Hebrew";
        std::string path = Print("cp" + std::to_string(c.charSet) + ".pdf",
                                 FontSpec{-60, 400, 0, c.charSet, "Courier New"}, {c.bytes});
        auto rows = FontsOf(path);
        ASSERT_GE(rows.size(), 2u);
        EXPECT_EQ(rows[0].name, "LiberationMono");
        for (const auto& r : rows) {
            EXPECT_TRUE(r.embedded && r.subset) << r.name;
        }
        std::string text = Text(path);
        // No box: every letter comes back (pdftotext may give a right-to-left word in
        // either order).
        for (char32_t ch : QString::fromStdString(c.utf8).toStdU32String()) {
            if (ch > 0x7F) {
                EXPECT_NE(QString::fromStdString(text).toStdU32String().find(ch),
                          std::u32string::npos)
                    << uint32_t(ch) << " in " << text << RunCommand("pdffonts '" + path + "'");
            }
        }
    }
}

// Shaped text drawn by glyph id: a ligature glyph gives back its characters, a glyph
// drawn for a second spelling gives back that spelling (/ActualText), in TrueType and
// CFF faces alike.
TEST_F(PdfFontEmbeddingTest, GlyphRunsGiveBackTheirTextLigaturesToo) {
    struct Case {
        const char* face;
        const char* type;
    };
    for (const Case& c :
         {Case{"DejaVu Sans", "CID TrueType"}, Case{"Nimbus Roman", "CID Type 0C (OT)"}}) {
        SCOPED_TRACE(c.face);
        auto set = caches.Take();
        auto face = set->fonts.Resolve(c.face, 400, false);
        ASSERT_TRUE(face);
        std::string path = Path(std::string(c.face) + ".pdf");
        FilePdfSink sink([&](const std::string&) { return path; });
        ASSERT_TRUE(sink.Open("glyphs"));
        PdfFileWriter file(sink, *set);
        PdfFonts fonts(*set, file, 600);
        PdfPageContent content(fonts);
        file.Begin();
        fonts.StartDocument();
        content.Begin(6600, 0, 0, 600);
        int resource = fonts.FontResource(face);
        EXPECT_EQ(fonts.FontResource(face), resource);
        const double em = 100;
        // "office" as HarfBuzz shapes it: o, the ffi ligature, c, e.
        std::u32string text = U"office";
        hb_buffer_t* buffer = hb_buffer_create();
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(text.data()),
                            int(text.size()), 0, int(text.size()));
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(face->HbFont(), buffer, nullptr, 0);
        unsigned int n = 0;
        hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer, &n);
        hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer, nullptr);
        ASSERT_EQ(n, 4u) << "the face has no ffi ligature";
        std::vector<PdfPlacedGlyph> glyphs;
        double pen = 0, k = em / face->UnitsPerEm();
        for (unsigned int i = 0; i < n; ++i) {
            uint32_t end = i + 1 < n ? info[i + 1].cluster : uint32_t(text.size());
            glyphs.push_back(
                {info[i].codepoint, pen + pos[i].x_offset * k, pos[i].y_offset * k,
                 std::u32string_view(text).substr(info[i].cluster, end - info[i].cluster)});
            pen += pos[i].x_advance * k;
        }
        uint32_t ffi = info[1].codepoint;
        hb_buffer_destroy(buffer);
        content.DrawGlyphs(resource, em, 600, 600, glyphs);
        // The ligature's glyph again, for the ligature character U+FB03, twice.
        std::u32string single = U"\uFB03";
        double width = face->AdvanceUnits(ffi) * k;
        content.DrawGlyphs(resource, em, 600, 900,
                           {{ffi, 0, 0, single}, {ffi, width + 5, 0, single}});
        file.AddPage(612, 792, content.End());
        EmbedFonts(fonts, file, set->fontPrograms);
        file.End("<FEFF>");
        ASSERT_TRUE(sink.Close(nullptr));
        auto rows = FontsOf(path);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].name, face->PostScriptName());
        EXPECT_EQ(rows[0].type, c.type);
        EXPECT_TRUE(rows[0].embedded && rows[0].subset && rows[0].unicode);
        auto words = PdfWords(path);
        ASSERT_EQ(words.size(), 2u) << RunCommand("pdftotext '" + path + "' -");
        EXPECT_EQ(words[0].text, "office");
        EXPECT_EQ(words[1].text, "\uFB03\uFB03");
        // The run ends where its advances put it.
        EXPECT_NEAR(words[0].xMin * 600 / 72, 600, 3);
        EXPECT_NEAR(words[0].xMax * 600 / 72, 600 + pen, 3);
        EXPECT_EQ(RunCommand("pdftoppm -r 30 -png '" + path + "' " + Path("g") + " 2>&1"), "");
    }
}

} // namespace
} // namespace lpd::test
