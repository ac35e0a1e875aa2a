// Text encodings and long lines on the page path, with the recording page device: what
// each kind of job data becomes under each text encoding (the lines drawn and whether
// their font takes UTF-8), columns of UTF-8 text, and lines wrapped at the printable
// width. The built-in printer's PDF of the same jobs is read back with pdftotext.
#include <gtest/gtest.h>

#include <QDir>
#include <mutex>

#include "../output/PdfTestUtil.h"
#include "PrintFixture.h"
#include "RecordingPageDevice.h"
#include "output/FilePrinter.h"
#include "output/FontFace.h"
#include "output/FontLookup.h"
#include "print/PagePrinter.h"

using namespace lpd;
using namespace lpd::test;

namespace {

class TextEncodingTest : public SpoolFixture {
  protected:
    TextEncodingTest() : printer(devices, context, clock) {}

    void SetUp() override {
        SpoolFixture::SetUp();
        queue.printerName = "Printer A";
        queue.topMargin = 70;
        queue.bottomMargin = 70;
        queue.leftMargin = 100;
        queue.fontFace = "Courier New";
        queue.fontHeight = -17; // 71 dots at 600 dpi
        devices.vertRes = 6600;
        devices.horzRes = 4800;
        devices.SetMetrics("Courier New", 71, {90, 10, 60}); // line height 100, column 60
    }

    int Print(const std::string& data) {
        MakeQueue("lp", queue);
        int slot = AddTextJob("lp", data);
        PrintCopy(printer, slot);
        jobs.DiscardJob(slot); // the next job takes the same name
        return slot;
    }

    QueueConfig queue;
    RecordingPageDeviceFactory devices;
    PrintContext context;
    PagePrinter printer;
};

const char* EncodingName(int32_t e) {
    return e == TEXT_CODE_PAGE ? "code page" : e == TEXT_UTF8 ? "UTF-8" : "automatic";
}

} // namespace

// Each row: job data, then for code page, UTF-8 and automatic the first line drawn and
// whether it was drawn as UTF-8. A byte that is not part of a UTF-8 character prints as
// the code page's character (CP1252 here).
TEST_F(TextEncodingTest, JobContentsTimesTextEncoding) {
    struct Outcome {
        std::string line;
        bool utf8;
    };
    struct Case {
        const char* name;
        std::string data;
        Outcome codePage, utf8, automatic;
    };
    const std::string blockEdge = [] { // "é" split by the 4096-byte read block
        std::string s;
        for (int i = 0; i < 2047; ++i)
            s += "a\n";
        return s + "b\xC3\xA9\n";
    }();
    const Case cases[] = {
        {"ASCII",
         "Hello, world\n",
         {"Hello, world", false},
         {"Hello, world", true},
         {"Hello, world", false}},
        {"Latin-1 bytes",
         "caf\xE9 na\xEFve\n",
         {"caf\xE9 na\xEFve", false},
         {"café naïve", true},
         {"caf\xE9 na\xEFve", false}},
        {"UTF-8 accents",
         "éàü Grüße\n",
         {"éàü Grüße", false},
         {"éàü Grüße", true},
         {"éàü Grüße", true}},
        {"Cyrillic",
         "Привет, мир\n",
         {"Привет, мир", false},
         {"Привет, мир", true},
         {"Привет, мир", true}},
        {"CJK",
         "中文打印 テスト\n",
         {"中文打印 テスト", false},
         {"中文打印 テスト", true},
         {"中文打印 テスト", true}},
        {"invalid UTF-8",
         "ok \xC3\x28 \xE2\x82\n",
         {"ok \xC3\x28 \xE2\x82", false},
         {"ok Ã( â‚", true},
         {"ok \xC3\x28 \xE2\x82", false}},
        {"overlong form",
         "\xC0\xAF x\n",
         {"\xC0\xAF x", false},
         {"À¯ x", true},
         {"\xC0\xAF x", false}},
        {"surrogate",
         "\xED\xA0\x80!\n",
         {"\xED\xA0\x80!", false},
         {"í\xC2\xA0€!", true},
         {"\xED\xA0\x80!", false}},
        {"cut short at the end",
         "é\xE4\xB8",
         {"é\xE4\xB8", false},
         {"éä¸", true},
         {"é\xE4\xB8", false}},
        {"byte order mark",
         "\xEF\xBB\xBFHi\n",
         {"\xEF\xBB\xBFHi", false},
         {"Hi", true},
         {"Hi", true}},
    };
    for (const auto& c : cases) {
        for (int32_t encoding : {TEXT_CODE_PAGE, TEXT_UTF8, TEXT_AUTOMATIC}) {
            SCOPED_TRACE(std::string(c.name) + ", " + EncodingName(encoding));
            devices.events.clear();
            queue.textEncoding = encoding;
            Print(c.data);
            const Outcome& want = encoding == TEXT_CODE_PAGE ? c.codePage
                                  : encoding == TEXT_UTF8    ? c.utf8
                                                             : c.automatic;
            auto lines = devices.TextOuts();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, want.line);
            EXPECT_EQ(lines[0].font.utf8, want.utf8);
            EXPECT_EQ(lines[0].x, 100);
            EXPECT_EQ(lines[0].y, 70);
        }
    }

    // Automatic looks at the whole file: a Latin-1 byte far behind UTF-8 text keeps the
    // code page; a character split across two read blocks still decodes.
    queue.textEncoding = TEXT_AUTOMATIC;
    devices.events.clear();
    Print("é\n" + std::string(5000, 'x') + "\n\xE9\n");
    auto lines = devices.TextOuts();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "é");
    EXPECT_FALSE(lines[0].font.utf8);
    devices.events.clear();
    Print(blockEdge);
    lines = devices.TextOuts();
    ASSERT_EQ(lines.size(), 2048u);
    EXPECT_EQ(lines.back().text, "bé");
    EXPECT_TRUE(lines.back().font.utf8);
}

// With the translation table on, the encoding is judged and decoded on the translated
// bytes: a table that turns 0xE9 into the two bytes of "é" makes Latin-1 data UTF-8.
TEST_F(TextEncodingTest, TranslatedBytesAreWhatIsDecoded) {
    queue.useTranslation = 1;
    queue.translation[0xE9] = {2, {0xC3, 0xA9, 0, 0, 0}};
    queue.textEncoding = TEXT_AUTOMATIC;
    Print("caf\xE9\n");
    auto lines = devices.TextOuts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "café");
    EXPECT_TRUE(lines[0].font.utf8);
}

// A UTF-8 character takes its columns: one, two for a wide character, none for a
// combining mark; tab stops, backspace and the 600-column line count them, where the
// code page counts bytes. The banner's texts follow the job's encoding.
TEST_F(TextEncodingTest, Utf8CharactersTakeTheirColumns) {
    struct Case {
        std::string data;
        std::string utf8Line;     // drawn under TEXT_UTF8
        std::string codePageLine; // the same bytes under TEXT_CODE_PAGE
    };
    std::string wide;
    for (int i = 0; i < 700; ++i)
        wide += i == 699 ? "я" : "ж";
    std::string wideCut; // the line's 599 columns; what lands on the last is not drawn
    for (int i = 0; i < 599; ++i)
        wideCut += "ж";
    const std::string xs(700, 'x');
    // Characters of one to four bytes, past the line's end: six columns a group, 99 of
    // them and "aé中" fill 598 columns; the emoji finds no room before the last.
    std::string mixed, mixedCut;
    for (int i = 0; i < 200; ++i)
        mixed += "aé中😀";
    for (int i = 0; i < 99; ++i)
        mixedCut += "aé中😀";
    std::string wideLine, wideLineCut; // two columns each: 299 of them, then a blank
    for (int i = 0; i < 400; ++i)
        wideLine += "中";
    for (int i = 0; i < 299; ++i)
        wideLineCut += "中";
    std::string marked, markedCut; // e + acute: one column each
    for (int i = 0; i < 700; ++i)
        marked += "e\xCC\x81";
    for (int i = 0; i < 599; ++i)
        markedCut += "e\xCC\x81";
    const Case cases[] = {
        {"é\tX\n", "é        X", "\xC3\xA9       X"},
        {"中文\tX\n", "中文     X", "\xE4\xB8\xAD\xE6\x96\x87   X"},
        {"e\xCC\x81\tX\n", "e\xCC\x81        X", "e\xCC\x81      X"},
        {"\xD7\xA9\xD6\xB8\xD7\x9C\tX\n", "\xD7\xA9\xD6\xB8\xD7\x9C       X",
         "\xD7\xA9\xD6\xB8\xD7\x9C   X"}, // Hebrew shin, qamats, lamed
        {"ab中\b\bX\n", "aX", "ab\xE4X"}, // back over the wide character, then a
        {"中\bX\n", "X", "\xE4\xB8X"},    // half of one blanks the whole
        {"x中\b\bXY\n", "XY", "x\xE4XY"},
        {"e\xCC\x81\bx\n", "x", "e\xCCx"},          // the mark goes with its letter
        {"a\b\xCC\x81\n", "a\xCC\x81", "\xCC\x81"}, // an accent struck over its letter
        {wideLine + "\n", wideLineCut + " ", wideLine.substr(0, 599)},
        {marked + "\n", markedCut, marked.substr(0, 599)},
        {"Жук\bЖ\n", "ЖуЖ", "Жу\xD0Ж"},
        {"Жук\bЖ\tX\n", "ЖуЖ      X", "Жу\xD0Ж  X"}, // a tab after the backspace
        {"\b\bé\tЖ\bX\n", "é        X", "\xC3\xA9       \xD0X"},
        {wide + "\n", wideCut, wide.substr(0, 599)},
        {mixed + "\n", mixedCut + "aé中 ", mixed.substr(0, 599)},
        {"é" + xs + "\n", "é" + xs.substr(0, 598), "\xC3\xA9" + xs.substr(0, 597)},
        // Controls are dropped and DEL is a character, inside runs of ASCII too.
        {"ab\x01"
         "cdefgh\rij\x7F"
         "klmnopq\x1F"
         "é\n",
         "abcdefghij\x7F"
         "klmnopqé",
         "abcdefghij\x7F"
         "klmnopq\xC3\xA9"},
        {"a\xEF\xBB\xBF"
         "b\xF0\x9F\x98\x80!\n",
         "ab\xF0\x9F\x98\x80!",
         "a\xEF\xBB\xBF"
         "b\xF0\x9F\x98\x80!"},
    };
    // (Automatic finds each of them UTF-8.)
    for (const auto& c : cases) {
        for (int32_t encoding : {TEXT_UTF8, TEXT_AUTOMATIC, TEXT_CODE_PAGE}) {
            SCOPED_TRACE(c.utf8Line.substr(0, 20) + ", " + EncodingName(encoding));
            queue.textEncoding = encoding;
            devices.events.clear();
            Print(c.data);
            auto lines = devices.TextOuts();
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].text, encoding == TEXT_CODE_PAGE ? c.codePageLine : c.utf8Line);
        }
    }

    queue.textEncoding = TEXT_UTF8;
    queue.bannerPage = 1;
    devices.events.clear();
    MakeQueue("lp", queue);
    int slot = AddTextJob("lp", "x\n", 1, 1, "Hunix1\nPjosé\n");
    PrintCopy(printer, slot);
    auto lines = devices.TextOuts();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].text, "User : josé");
    EXPECT_TRUE(lines[0].font.utf8);
}

// SCS/EBCDIC data is never decoded as UTF-8, whatever the queue's text encoding.
TEST_F(TextEncodingTest, ScsDataIsNotText) {
    queue.scsEbcdic = 1;
    queue.textEncoding = TEXT_UTF8;
    Print("\xC3\xA9");
    ASSERT_GT(devices.Count(PageEvent::SelectFont), 0u);
    for (const auto& e : devices.events) {
        if (e.kind == PageEvent::SelectFont) {
            EXPECT_FALSE(e.font.utf8);
        }
    }
}

// Wrapping: the printable width is 4800 - 100 = 4700 dots, 78 columns of 60 dots. Each
// row: the line, wrapping on or off, the pieces drawn (one line each, 100 dots apart).
TEST_F(TextEncodingTest, LongLinesWrapAtThePrintableWidth) {
    auto letters = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += char('A' + i % 26);
        return s;
    };
    const std::string l100 = letters(100), l1000 = letters(1000);
    std::string cjk50;
    for (int i = 0; i < 50; ++i)
        cjk50 += "中";
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i)
            out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::string line;
        int32_t wrap, encoding;
        std::vector<std::string> pieces;
    };
    std::vector<std::string> l1000Pieces;
    for (size_t at = 0; at < 1000; at += 78)
        l1000Pieces.push_back(l1000.substr(at, 78));
    const Case cases[] = {
        {"off: the whole line, cut by the device", l100, 0, TEXT_CODE_PAGE, {l100}},
        {"on: 78 columns, then the rest",
         l100,
         1,
         TEXT_CODE_PAGE,
         {l100.substr(0, 78), l100.substr(78)}},
        {"on: exactly the width", letters(78), 1, TEXT_CODE_PAGE, {letters(78)}},
        {"on: blanks past the edge make no line",
         letters(78) + "    ",
         1,
         TEXT_CODE_PAGE,
         {letters(78) + "    "}},
        {"on: longer than the line buffer, nothing lost", l1000, 1, TEXT_CODE_PAGE, l1000Pieces},
        // 120-dot characters: 39 fit.
        {"on: wide characters wrap by their width",
         cjk50,
         1,
         TEXT_UTF8,
         {repeat("中", 39), repeat("中", 11)}},
        {"on: UTF-8 columns are characters",
         repeat("é", 100),
         1,
         TEXT_UTF8,
         {repeat("é", 78), repeat("é", 22)}},
        {"on: UTF-8 longer than the line buffer, nothing lost", repeat("éa", 500), 1, TEXT_UTF8,
         [&] {
             std::vector<std::string> pieces(12, repeat("éa", 39));
             pieces.push_back(repeat("éa", 32));
             return pieces;
         }()},
        // A mark of 20 dots on each letter: 58 letters fit (4640 dots), and the 59th
        // letter would fit without its mark; it goes to the next line with it.
        {"on: a line breaks before a letter, never before its mark",
         repeat("e\xCC\x81", 100),
         1,
         TEXT_UTF8,
         {repeat("e\xCC\x81", 58), repeat("e\xCC\x81", 42)}},
        {"on: marked letters longer than the line buffer, nothing lost", repeat("e\xCC\x81", 700),
         1, TEXT_UTF8,
         [&] {
             std::vector<std::string> pieces(12, repeat("e\xCC\x81", 58));
             pieces.push_back(repeat("e\xCC\x81", 4));
             return pieces;
         }()},
    };
    devices.charWidths[U'中'] = 120;
    devices.charWidths[0x301] = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue.wrapLines = c.wrap;
        queue.textEncoding = c.encoding;
        devices.events.clear();
        Print(c.line + "\nnext\n");
        auto lines = devices.TextOuts();
        ASSERT_EQ(lines.size(), c.pieces.size() + 1);
        for (size_t i = 0; i < c.pieces.size(); ++i) {
            EXPECT_EQ(lines[i].text, c.pieces[i]) << "piece " << i;
            EXPECT_EQ(lines[i].x, 100);
            EXPECT_EQ(lines[i].y, 70 + int32_t(i) * 100);
        }
        EXPECT_EQ(lines.back().text, "next");
        EXPECT_EQ(lines.back().y, 70 + int32_t(c.pieces.size()) * 100);
    }

    // Landscape: the long side is the printable width (6600 - 100 dots, 108 columns);
    // pieces past the page's last line go on the next page.
    queue.textEncoding = TEXT_CODE_PAGE;
    queue.wrapLines = 1;
    queue.landscape = 1;
    queue.linesPerPage = 1; // two lines a page
    devices.events.clear();
    Print(letters(300) + "\n");
    auto pages = devices.Pages();
    ASSERT_GE(pages.size(), 2u);
    ASSERT_EQ(pages[0].size(), 2u);
    ASSERT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(pages[0][0].text, letters(300).substr(0, 108));
    EXPECT_EQ(pages[0][1].text, letters(300).substr(108, 108));
    EXPECT_EQ(pages[1][0].text, letters(300).substr(216));
    EXPECT_EQ(pages[1][0].y, 70);

    // The test page's ruler is never wrapped: it shows where the paper's edge cuts.
    config = queue;
    config.linesPerPage = 0;
    config.landscape = 0;
    devices.events.clear();
    PrintTestPage(printer);
    auto lines = devices.TextOuts();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0].text.size(), 400u);
    EXPECT_EQ(lines[1].text.substr(0, 2), "01");
}

// End to end on the built-in printer: the PDF of a UTF-8 job holds the job's text, and
// characters its face lacks are drawn in the fallback face fontconfig gives for them.
class BuiltInTextTest : public SpoolFixture {
  protected:
    BuiltInTextTest()
        : builtin(OutDir(), nullptr, nullptr, PaperSize{210, 297}),
          printer(builtin, context, clock) {}

    std::string OutDir() { return dir.filePath("out").toStdString(); }

    // Prints `data` on the built-in printer; the PDF file's path.
    std::string PrintPdf(const std::string& data) {
        QueueConfig q = NewQueueDefaults(BUILTIN_PRINTER_NAME);
        q.textEncoding = textEncoding;
        q.wrapLines = wrapLines;
        MakeQueue("lp", q);
        int slot = AddTextJob("lp", data, ++number);
        PrintCopy(printer, slot);
        jobs.DiscardJob(slot);
        QDir out(QString::fromStdString(OutDir()));
        auto files = out.entryInfoList({"*.pdf"}, QDir::Files, QDir::Time);
        return files.isEmpty() ? std::string() : files.first().filePath().toStdString();
    }

    int32_t textEncoding = TEXT_AUTOMATIC;
    int32_t wrapLines = 0;
    int number = 0;
    FilePrinter builtin;
    PrintContext context;
    PagePrinter printer;
};

TEST_F(BuiltInTextTest, PdfOfAUtf8JobReadsBackAsTheSameText) {
    const std::string text = "Grüße, café — naïve\n"
                             "Привет, мир! Ёлка\n"
                             "Ελληνικά και 中文打印 テスト\n";
    std::string pdf = PrintPdf(text);
    ASSERT_FALSE(pdf.empty());
    std::string back = RunCommand("pdftotext -layout -enc UTF-8 '" + pdf + "' -");
    for (const char* line :
         {"Grüße, café — naïve", "Привет, мир! Ёлка", "Ελληνικά και 中文打印 テスト"})
        EXPECT_NE(back.find(line), std::string::npos) << line << "\nread back:\n" << back;

    // The CJK characters are in the face fontconfig gives for them, embedded.
    std::mutex fontconfig;
    FontLookup lookup(fontconfig);
    auto main = lookup.Resolve("Courier New", 0, false);
    auto cjk = lookup.ResolveFallback("Courier New", 0, false, U'中');
    ASSERT_TRUE(main && cjk) << "no face for CJK: run scripts/install-deps.sh";
    EXPECT_NE(cjk->PostScriptName(), main->PostScriptName());
    std::string fonts = RunCommand("pdffonts '" + pdf + "'");
    EXPECT_NE(fonts.find("+" + cjk->PostScriptName()), std::string::npos) << fonts;
    EXPECT_NE(fonts.find("+" + main->PostScriptName()), std::string::npos) << fonts;

    // The same bytes on a code-page queue come back as the code page's characters.
    textEncoding = TEXT_CODE_PAGE;
    back = RunCommand("pdftotext -enc UTF-8 '" + PrintPdf("Grüße\n") + "' -");
    EXPECT_NE(back.find("GrÃ¼ÃŸe"), std::string::npos) << back;
}

// More characters than one-byte codes serve (127 a font): the later ones take two-byte
// codes, in the text font and in the fallback face alike, and still read back.
TEST_F(BuiltInTextTest, ManyDistinctCharactersReadBack) {
    // Cyrillic, CJK ideographs and Greek letters, 40 a line: 440 distinct characters.
    struct Range {
        char32_t first, last;
    } ranges[] = {{0x0410, 0x044F}, {0x0400, 0x040F}, {0x4E00, 0x4F2B},
                  {0x0391, 0x03A1}, {0x03A3, 0x03A9}, {0x03B1, 0x03C9}};
    std::string text;
    int n = 0;
    for (const Range& r : ranges)
        for (char32_t c = r.first; c <= r.last; ++c) {
            AppendUtf8(text, c);
            if (++n % 40 == 0) text += '\n';
        }
    text += '\n';
    std::string pdf = PrintPdf(text);
    std::string back = RunCommand("pdftotext -enc UTF-8 '" + pdf + "' -");
    size_t from = 0;
    for (size_t at = 0; at <= text.size(); ++at) {
        if (at < text.size() && text[at] != '\n') continue;
        std::string line = text.substr(from, at - from);
        from = at + 1;
        if (!line.empty()) {
            EXPECT_NE(back.find(line), std::string::npos) << line;
        }
    }
}

// Words keep their columns around a character of another face: after "中" (as wide as
// its face makes it) the next character starts where the pen left it.
TEST_F(BuiltInTextTest, FallbackCharactersKeepThePenPosition) {
    std::string pdf = PrintPdf("ab 中 cd\n");
    auto words = PdfWords(pdf);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].text, "ab");
    EXPECT_EQ(words[1].text, "中");
    EXPECT_EQ(words[2].text, "cd");
    // Liberation Mono's advance is 0.6 em; the fallback glyph's own advance follows it.
    double column = words[0].xMax - words[0].xMin;
    column /= 2;
    EXPECT_NEAR(words[1].xMin, words[0].xMin + 3 * column, 0.6);
    EXPECT_NEAR(words[2].xMin, words[1].xMax + column, 0.6);
}

// Wrapping seen in the PDF: off, a 200-character line runs past the sheet's edge; on,
// it continues on the next lines inside the sheet, and pdftotext reads all of it.
TEST_F(BuiltInTextTest, WrappedLinesStayInsideTheSheet) {
    std::string line;
    for (int i = 0; i < 20; ++i)
        line += "word" + std::to_string(10 + i) + "_xx"; // 20 words of 9 characters
    const double sheetWidth = 210 / 25.4 * 72;
    for (int32_t wrap : {0, 1}) {
        SCOPED_TRACE(wrap ? "wrapping" : "cut");
        wrapLines = wrap;
        auto words = PdfWords(PrintPdf(line + "\n"));
        ASSERT_FALSE(words.empty());
        std::string all;
        double right = 0, top = words[0].yMin, bottom = words[0].yMin;
        for (const auto& w : words) {
            all += w.text;
            right = std::max(right, w.xMax);
            bottom = std::max(bottom, w.yMin);
        }
        if (wrap) {
            EXPECT_EQ(all, line);
            EXPECT_LE(right, sheetWidth + 0.5);
            EXPECT_GT(bottom, top); // more than one line
        } else {
            EXPECT_GT(right, sheetWidth); // drawn past the edge: the sheet cuts it
            EXPECT_EQ(bottom, top);
        }
    }
}

// A right-to-left paragraph (its first strong character a Hebrew or Arabic letter) starts
// at the right edge of the printable area, 4800 dots, in UTF-8 and in the Hebrew and
// Arabic code pages alike; a line that starts with a Latin letter stays at the margin.
TEST_F(TextEncodingTest, RightToLeftParagraphsEndAtTheRightEdge) {
    struct Case {
        const char* name;
        std::string data;
        int32_t encoding;
        uint8_t charSet;
        bool rtl;
    };
    const Case cases[] = {
        {"Hebrew", "שלום abc 123\n", TEXT_UTF8, 0, true},
        {"number first, then Hebrew", "12 שקל\n", TEXT_UTF8, 0, true},
        {"Arabic", "مرحبا بالعالم\n", TEXT_UTF8, 0, true},
        {"Latin first", "abc שלום\n", TEXT_UTF8, 0, false},
        {"Latin", "plain text\n", TEXT_UTF8, 0, false},
        {"CP1255 Hebrew", "\xF9\xEC\xE5\xED 1\n", TEXT_CODE_PAGE, 177, true},
        {"CP1256 Arabic", "\xE3\xD1\xCD\xC8\xC7\n", TEXT_CODE_PAGE, 178, true},
        {"CP1252 accents", "\xE9t\xE9\n", TEXT_CODE_PAGE, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        queue.textEncoding = c.encoding;
        queue.fontCharSet = c.charSet;
        devices.events.clear();
        Print(c.data);
        auto lines = devices.TextOuts();
        ASSERT_EQ(lines.size(), 1u);
        const int32_t extent = devices.ExtentOf(lines[0].font, lines[0].text);
        EXPECT_EQ(lines[0].x, c.rtl ? 4800 - extent : 100);
    }
}
