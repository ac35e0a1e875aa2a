// The QPrinter page device draws every character on the same dot as the PDF device,
// with the same metrics and the same Unicode text, and begins no empty sheet for a page
// started and never used.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <condition_variable>
#include <mutex>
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
