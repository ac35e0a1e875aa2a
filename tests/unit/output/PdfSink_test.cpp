// The PDF writer's output side: a sink that takes pages as they end gets each page before
// the document ends, a dropped document is discarded and never closed, and the printable
// area of a sheet with margins is the sheet less its margins, with text placed from the
// area's corner (turned with the sheet in landscape).
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <cmath>
#include <string>

#include "PdfTestUtil.h"
#include "output/OutputCaches.h"
#include "output/PdfPageDevice.h"

namespace lpd::test {
namespace {

class RecordingSink : public PdfSink {
  public:
    bool pageByPage = true;
    std::string bytes;
    int opens = 0, closes = 0, discards = 0;
    bool Open(const std::string&) override {
        ++opens;
        bytes.clear();
        return true;
    }
    bool Write(const char* b, std::size_t n) override {
        bytes.append(b, n);
        return true;
    }
    bool PageByPage() const override { return pageByPage; }
    bool Close(const NamingHook&) override {
        ++closes;
        return true;
    }
    void Discard() override { ++discards; }
};

int Count(const std::string& s, const std::string& what) {
    int n = 0;
    for (std::size_t p = 0; (p = s.find(what, p)) != std::string::npos; p += what.size())
        ++n;
    return n;
}

const FontSpec COURIER{-100, 400, 0, 0, "Courier New"};

TEST(PdfSinkTest, PagesReachAPageByPageSinkAsTheyEnd) {
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink& sink = *owned;
    OutputCaches caches;
    PdfPageDevice dc(caches, std::move(owned), PaperSize{210, 297}, 600);
    dc.StartDoc("doc");
    for (int page = 1; page <= 3; ++page) {
        dc.StartPage();
        dc.SelectFont(COURIER);
        dc.TextOut(100, 100, "page");
        dc.EndPage();
        EXPECT_EQ(Count(sink.bytes, "/Type /Page "), page) << "page " << page << " handed over";
    }
    EXPECT_EQ(sink.closes, 0);
    dc.EndDoc();
    EXPECT_EQ(sink.closes, 1);
    EXPECT_EQ(sink.discards, 0);
    EXPECT_EQ(sink.bytes.substr(0, 5), "%PDF-");
    EXPECT_NE(sink.bytes.find("%%EOF"), std::string::npos);
}

TEST(PdfSinkTest, AbortedDocumentIsDiscardedNotClosed) {
    auto owned = std::make_unique<RecordingSink>();
    RecordingSink& sink = *owned;
    OutputCaches caches;
    PdfPageDevice dc(caches, std::move(owned), PaperSize{210, 297}, 600);
    dc.StartDoc("doc");
    dc.StartPage();
    dc.SelectFont(COURIER);
    dc.TextOut(100, 100, "dropped");
    dc.EndPage();
    dc.AbortDoc();
    EXPECT_EQ(sink.discards, 1);
    EXPECT_EQ(sink.closes, 0);
    dc.EndDoc(); // nothing open any more
    EXPECT_EQ(sink.closes, 0);
    // The next document starts afresh.
    dc.StartDoc("next");
    dc.EndDoc();
    EXPECT_EQ(sink.opens, 2);
    EXPECT_EQ(sink.closes, 1);
}

// A4 with margins left 10, top 20, right 5, bottom 15 mm, at 600 dpi.
TEST(PdfSinkTest, PrintableAreaIsTheSheetLessItsMargins) {
    QTemporaryDir dir;
    OutputCaches caches;
    auto dots = [](double mm) { return int32_t(std::lround(mm / 25.4 * 600)); };
    struct Case {
        Orientation orientation;
        int32_t horz, vert;      // printable size, dots
        double sheetW, sheetH;   // points
        double cornerX, cornerY; // the area's top left corner on the sheet, points
    } cases[] = {
        {Orientation::Portrait, dots(210) - dots(10) - dots(5), dots(297) - dots(20) - dots(15),
         595.28, 841.89, 10 / 25.4 * 72, 20 / 25.4 * 72},
        // Turned a quarter anticlockwise: the portrait top margin is on the left, the
        // portrait right margin at the top.
        {Orientation::Landscape, dots(297) - dots(20) - dots(15), dots(210) - dots(10) - dots(5),
         841.89, 595.28, 20 / 25.4 * 72, 5 / 25.4 * 72},
    };
    for (const Case& c : cases) {
        std::string path =
            dir.filePath(c.orientation == Orientation::Portrait ? "p.pdf" : "l.pdf").toStdString();
        PdfPageDevice dc(
            caches, [path](const std::string&) { return path; }, PaperSize{210, 297, 10, 20, 5, 15},
            600);
        dc.ResetDC(c.orientation);
        EXPECT_EQ(dc.HorzRes(), c.horz);
        EXPECT_EQ(dc.VertRes(), c.vert);
        dc.StartDoc("margins");
        dc.StartPage();
        dc.SelectFont(COURIER);
        dc.TextOut(600, 600, "Corner");
        dc.EndPage();
        dc.EndDoc();
        PdfInfo info = PdfInfoOf(path);
        EXPECT_NEAR(info.width, c.sheetW, 0.5);
        EXPECT_NEAR(info.height, c.sheetH, 0.5);
        auto words = PdfWords(path);
        ASSERT_EQ(words.size(), 1u);
        // One inch right of and below the printable area's corner.
        EXPECT_NEAR(words[0].xMin, c.cornerX + 72, 0.3);
        EXPECT_NEAR(words[0].yMin, c.cornerY + 72, 3.0);
    }
}

} // namespace
} // namespace lpd::test
