// The QPrinter page device draws every character on the same dot as the PDF device,
// with the same metrics and the same Unicode text, and begins no empty sheet for a page
// started and never used.
#include <gtest/gtest.h>

#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "PdfTestUtil.h"
#include "output/OutputCaches.h"
#include "output/PdfPageDevice.h"
#include "output/QtPageDevice.h"

namespace lpd::test {
namespace {

// The same calls on any page device: two pages of text in three fonts, then a page
// started and left empty.
void DrawSample(PageDevice& dc) {
    dc.StartDoc("sample");
    dc.StartPage();
    TextMetrics m = dc.SelectFont({-71, 400, 0, 0, "Courier New"});
    int32_t lh = m.height + m.externalLeading;
    dc.TextOut(70, 70, "Account 000123 caf\xE9 (balance) 19.99");
    dc.TextOut(70, 70 + lh, "second line at the next line height");
    dc.SelectFont({-71, 800, 0, 0, "Courier New"});
    dc.TextOut(400, 70 + 2 * lh, "BOLD overstrike");
    dc.SelectFont({-50, 400, 0, 204, "Courier New"});
    dc.TextOut(1000, 3000, "\xCF\xF0\xE8\xE2\xE5\xF2 \xEC\xE8\xF0");
    dc.EndPage();
    dc.StartPage();
    dc.SelectFont({-71, 400, 0, 0, "Courier New"});
    dc.TextOut(70, 6000, "page two");
    dc.TextOutAtPitch(70, 5000, "PITCH 60 run", 60); // SCS columns: wider than the font
    // UTF-8 text, with characters from a fallback face between the font's own.
    FontSpec utf8{-71, 400, 0, 0, "Courier New"};
    utf8.utf8 = true;
    dc.SelectFont(utf8);
    // (Not 文: in the CJK fallback face, Noto Sans CJK, its glyph is also the Kangxi
    // radical U+2F42, and Qt's PDF engine maps a glyph back to the first character of
    // the face that has it.)
    dc.TextOut(70, 4000, "Grüße Привет 中国 ok");
    dc.EndPage();
    dc.StartPage(); // never drawn on
    dc.EndDoc();
}

TEST(QtPageDevice, DrawsLikeThePdfDevice) {
    QTemporaryDir dir;
    std::string qtPath = dir.filePath("qt.pdf").toStdString();
    std::string ourPath = dir.filePath("ours.pdf").toStdString();
    OutputCaches caches;
    {
        QtPageDevice qt(caches, "unused", qtPath);
        EXPECT_EQ(qt.LogPixelsY(), 600);
        PdfPageDevice ours(
            caches, [&](const std::string&) { return ourPath; },
            PaperSize{qt.HorzRes() * 25.4 / 600, qt.VertRes() * 25.4 / 600}, 600);
        EXPECT_EQ(ours.VertRes(), qt.VertRes());
        EXPECT_EQ(ours.HorzRes(), qt.HorzRes());
        EXPECT_EQ(qt.SelectFont({-71, 400, 0, 0, "Courier New"}).height,
                  ours.SelectFont({-71, 400, 0, 0, "Courier New"}).height);
        FontSpec utf8{-71, 400, 0, 0, "Courier New"};
        utf8.utf8 = true;
        qt.SelectFont(utf8);
        ours.SelectFont(utf8);
        EXPECT_EQ(qt.TextExtent("Grüße 中国"), ours.TextExtent("Grüße 中国"));
        EXPECT_GT(ours.TextExtent("中"), ours.TextExtent("x")); // the fallback's own width
        qt.ResetDC(Orientation::Landscape);
        ours.ResetDC(Orientation::Landscape);
        EXPECT_EQ(qt.VertRes(), ours.VertRes());
        EXPECT_LT(qt.VertRes(), qt.HorzRes());
        qt.ResetDC(Orientation::Portrait);
        ours.ResetDC(Orientation::Portrait);
        DrawSample(qt);
        DrawSample(ours);
    }
    EXPECT_EQ(PdfInfoOf(qtPath).pages, 2);
    EXPECT_EQ(PdfInfoOf(ourPath).pages, 2);
    auto a = PdfWords(qtPath), b = PdfWords(ourPath);
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GT(a.size(), 10u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].text, b[i].text);
        EXPECT_EQ(a[i].page, b[i].page) << a[i].text;
        EXPECT_NEAR(a[i].xMin, b[i].xMin, 0.1) << a[i].text;
        EXPECT_NEAR(a[i].xMax, b[i].xMax, 0.1) << a[i].text;
        // Baselines agree; the boxes' tops come from each file's font ascent.
        EXPECT_NEAR(a[i].yMax, b[i].yMax, 1.5) << a[i].text;
    }
    EXPECT_EQ(a[2].text, "café");
    bool cjk = false;
    for (const auto& w : a)
        cjk = cjk || w.text == "中国";
    EXPECT_TRUE(cjk);
    EXPECT_EQ(a.back().page, 1);
}

// Two documents at once, one on another thread, as a job on the print worker and a
// test page on the UI thread, each in many faces, in opposite orders: every font file
// either of them meets first is registered with Qt's font database while the other
// looks its own up, and both documents come out whole, the same text on the same dots.
TEST(QtPageDevice, TwoThreadsPrintAtOnceInManyFaces) {
    std::vector<FontSpec> fonts;
    for (const char* face :
         {"Liberation Mono", "Liberation Sans", "Liberation Serif", "Liberation Sans Narrow",
          "DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono"})
        for (int32_t weight : {400, 700})
            for (int32_t italic : {0, 1})
                fonts.push_back({-50, weight, italic, 0, face});
    QTemporaryDir dir;
    const std::string forward = dir.filePath("forward.pdf").toStdString();
    const std::string backward = dir.filePath("backward.pdf").toStdString();
    std::mutex m;
    std::condition_variable cv;
    int ready = 0;
    OutputCaches caches; // shared, as the server's devices share theirs
    auto print = [&](const std::string& path, bool reversed) {
        QtPageDevice dc(caches, "unused", path);
        dc.StartDoc("faces");
        dc.StartPage();
        {
            std::unique_lock lock(m);
            ++ready;
            cv.notify_all();
            cv.wait(lock, [&] { return ready == 2; });
        }
        for (std::size_t i = 0; i < fonts.size(); ++i) {
            const std::size_t n = reversed ? fonts.size() - 1 - i : i;
            dc.SelectFont(fonts[n]);
            dc.TextOut(100, 100 + int32_t(n) * 150, "face" + std::to_string(n));
        }
        dc.EndPage();
        dc.EndDoc();
    };
    std::thread other([&] { print(backward, true); });
    print(forward, false);
    other.join();
    auto a = PdfWords(forward), b = PdfWords(backward);
    EXPECT_EQ(PdfInfoOf(forward).pages, 1);
    EXPECT_EQ(PdfInfoOf(backward).pages, 1);
    ASSERT_EQ(a.size(), fonts.size());
    ASSERT_EQ(b.size(), fonts.size());
    std::sort(b.begin(), b.end(),
              [](const PdfWord& x, const PdfWord& y) { return x.yMax < y.yMax; });
    std::sort(a.begin(), a.end(),
              [](const PdfWord& x, const PdfWord& y) { return x.yMax < y.yMax; });
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].text, "face" + std::to_string(i));
        EXPECT_EQ(a[i].text, b[i].text);
        EXPECT_NEAR(a[i].xMax, b[i].xMax, 0.1) << a[i].text;
    }
}

TEST(QtPageDevice, UnknownPrinterHasNoDevice) {
    OutputCaches caches;
    QtPageDeviceFactory factory(caches);
    EXPECT_FALSE(factory.CreateDC("no such printer anywhere"));
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

// The dark pixels of a grey image, from their bounding box's top left corner.
struct Ink {
    QSize size;
    std::set<std::pair<int, int>> points;
};

Ink InkOf(const QImage& image) {
    Ink ink;
    int x0 = image.width(), y0 = image.height(), x1 = -1, y1 = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x),
                y1 = std::max(y1, y);
    if (x1 < 0) return ink;
    ink.size = QSize(x1 - x0 + 1, y1 - y0 + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
            if (qGray(image.pixel(x, y)) < 128) ink.points.insert({x - x0, y - y0});
    return ink;
}

// The share of ink of either drawing with no ink of the other within a pixel; 1 when
// their boxes differ by more than two pixels.
double Mismatch(const Ink& a, const Ink& b) {
    if (a.points.empty() || b.points.empty() || std::abs(a.size.width() - b.size.width()) > 2 ||
        std::abs(a.size.height() - b.size.height()) > 2)
        return 1;
    auto lost = [](const Ink& from, const Ink& other) {
        int n = 0;
        for (auto [x, y] : from.points) {
            bool near = false;
            for (int dx = -1; dx <= 1 && !near; ++dx)
                for (int dy = -1; dy <= 1 && !near; ++dy)
                    near = other.points.count({x + dx, y + dy}) > 0;
            n += !near;
        }
        return n;
    };
    return double(lost(a, b) + lost(b, a)) / double(a.points.size() + b.points.size());
}

// The top of the page (where the line is), rendered grey.
QImage Render(const std::string& pdf, int dpi, const std::string& base) {
    RunCommand("pdftoppm -r " + std::to_string(dpi) + " -gray -singlefile -W 5000 -H 1000 '" + pdf +
               "' '" + base + "'");
    return QImage(QString::fromStdString(base + ".pgm"));
}

// The QPrinter device lays out lines that must be shaped through Qt's text layout: each
// script's word, drawn alone on a page, looks as hb-view draws it in the face Qt
// embedded, at the same size (words: Qt takes blanks from the queue's face); unjoined Arabic,
// Hebrew left to right or the Devanagari i-vowel after its consonant would not.
TEST(QtPageDevice, ShapedLinesLookAsHarfBuzzDrawsThem) {
    struct Case {
        const char* name;
        const char* line;
        const char* wrongOptions; // hb-view options of a wrong drawing
    };
    const Case cases[] = {
        {"arabic", "مرحبا", "--features=-init,-medi,-fina,-rlig,-liga"},
        {"arabic-lam-alef", "بالعالم", "--features=-init,-medi,-fina,-rlig,-liga"},
        {"hebrew", "שלום", "--direction=ltr"},
        {"devanagari", "क्षत्रिय", "--script=Latn"},
        {"devanagari-i", "हिन्दी", "--script=Latn"},
    };
    QTemporaryDir dir;
    OutputCaches caches;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string base = dir.filePath(c.name).toStdString();
        const std::string pdf = base + ".pdf";
        {
            QtPageDevice qt(caches, "unused", pdf);
            FontSpec utf8{-71, 400, 0, 0, "Courier New"};
            utf8.utf8 = true;
            qt.StartDoc(c.name);
            qt.StartPage();
            qt.SelectFont(utf8);
            qt.TextOut(300, 300, c.line);
            qt.EndPage();
            qt.EndDoc();
        }
        // (Qt's PDF engine maps Arabic glyphs to presentation forms: its files are not
        // read back here, only looked at. The QPrinter device prints on printers.)
        // The faces Qt embedded (its own fallback chose them): the line is compared in
        // the one that draws it best.
        std::vector<std::string> files;
        std::istringstream lines(RunCommand("pdffonts '" + pdf + "'"));
        for (std::string l; std::getline(lines, l);) {
            if (l.size() < 3 || l[0] == '-' || l.rfind("name", 0) == 0) continue;
            std::string face = l.substr(0, l.find(' '));
            face = face.substr(face.find('+') + 1);
            std::string file = RunCommand("fc-list ':postscriptname=" + face + "' file");
            if (!file.empty()) files.push_back(file.substr(0, file.find(':')));
        }
        ASSERT_FALSE(files.empty());
        QImage pageImage = Render(pdf, 600, base + "-page");
        ASSERT_FALSE(pageImage.isNull());
        Ink page = InkOf(pageImage);
        auto reference = [&](const std::string& file, const std::string& options,
                             const std::string& name) {
            std::string out = base + "-" + name + ".pdf";
            RunCommand("hb-view --font-size=71 --margin=0 -O pdf -o '" + out + "' " + options +
                       " '" + file + "' '" + c.line + "'");
            return InkOf(Render(out, 72, base + "-" + name));
        };
        double best = 2;
        std::string bestFile;
        for (const auto& file : files) {
            double m = Mismatch(page, reference(file, "", "ref"));
            if (m < best) best = m, bestFile = file;
        }
        EXPECT_LE(best, 0.05) << page.size.width() << "x" << page.size.height();
        EXPECT_GT(Mismatch(page, reference(bestFile, c.wrongOptions, "wrong")), 0.05) << bestFile;
    }
}

} // namespace
} // namespace lpd::test
