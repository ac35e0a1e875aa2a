// CupsSpooler against a private cupsd (tests/support/cupsd_private.sh): raw bytes reach
// the printer byte for byte, printers come in CUPS's order with the default first, a
// queue that refuses jobs fails StartDocPrinter, a document abandoned halfway is not
// printed; page documents of the PDF writer arrive as PDF on the queue's default media.
// Skipped where no private cupsd can be started (not root, no cupsd).
#include <gtest/gtest.h>

#include <cups/cups.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "PdfTestUtil.h"
#include "output/CupsPdfDevice.h"
#include "output/CupsSpooler.h"
#include "output/OutputCaches.h"
#include "output/QtPageDevice.h"

namespace lpd::test {
namespace {

namespace fs = std::filesystem;

class CupsSpoolerTest : public ::testing::Test {
  protected:
    static inline std::string dir_;
    static inline std::string skip_;

    static std::string Script() { return LPD_SOURCE_DIR "/tests/support/cupsd_private.sh"; }
    static bool Run(const std::string& args) {
        return std::system((Script() + " " + args + " >/dev/null 2>&1").c_str()) == 0;
    }

    static void SetUpTestSuite() {
        if (geteuid() != 0 || std::system("command -v cupsd >/dev/null 2>&1") != 0) {
            skip_ = "needs root and cupsd for a private CUPS daemon";
            return;
        }
        char tmpl[] = "/tmp/lpd-cups-XXXXXX";
        if (!mkdtemp(tmpl)) {
            skip_ = "no temporary directory";
            return;
        }
        dir_ = tmpl;
        if (!Run("start " + dir_)) {
            skip_ = "private cupsd did not start";
            return;
        }
        std::string sock = dir_ + "/cups.sock";
        setenv("CUPS_SERVER", sock.c_str(), 1);
        cupsSetServer(sock.c_str());
        // Added out of name order; CUPS lists them by name.
        if (!Run("add-queue " + dir_ + " zeta") || !Run("add-queue " + dir_ + " pages") ||
            !Run("add-queue " + dir_ + " beta '' default") ||
            !Run("add-queue " + dir_ + " alpha") || !Run("add-queue " + dir_ + " closed '' reject"))
            skip_ = "lpadmin failed";
    }
    static void TearDownTestSuite() {
        if (!dir_.empty()) {
            Run("stop " + dir_);
            std::error_code ec;
            fs::remove_all(dir_, ec);
        }
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }

    static std::string Out(const std::string& queue) { return dir_ + "/out/" + queue; }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Waits until CUPS has no job left pending or printing.
    static void WaitIdle() { Run("wait-idle " + dir_ + " 30"); }
};

TEST_F(CupsSpoolerTest, PrintersInCupsOrderWithTheDefaultFirst) {
    CupsSpooler spooler;
    EXPECT_EQ(spooler.EnumPrinters(false),
              (std::vector<std::string>{"alpha", "beta", "closed", "pages", "zeta"}));
    EXPECT_EQ(spooler.EnumPrinters(true),
              (std::vector<std::string>{"beta", "alpha", "closed", "pages", "zeta"}));
}

TEST_F(CupsSpoolerTest, RawBytesArriveByteForByte) {
    // Every byte value (NUL, CR, LF, FF, ESC, 0xFF...), then random data, in 4096-byte
    // writes as the raw path makes them, with the empty final write it makes too.
    std::string data;
    for (int r = 0; r < 64; ++r)
        for (int b = 0; b < 256; ++b)
            data += char(b);
    std::mt19937 rng(1179);
    for (int i = 0; i < 3 * 1024 * 1024 + 17; ++i)
        data += char(rng() & 0xFF);

    CupsSpooler spooler;
    auto h = spooler.OpenPrinter("alpha");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->StartDocPrinter("raw test document"));
    ASSERT_TRUE(h->StartPagePrinter());
    for (size_t at = 0; at < data.size(); at += 4096) {
        size_t n = std::min<size_t>(4096, data.size() - at);
        ASSERT_EQ(h->WritePrinter(data.data() + at, n), n);
    }
    EXPECT_EQ(h->WritePrinter("", 0), 0u);
    EXPECT_TRUE(h->EndPagePrinter());
    EXPECT_TRUE(h->EndDocPrinter());
    h.reset();
    WaitIdle();
    std::string got = ReadFile(Out("alpha"));
    ASSERT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data) << "bytes differ";

    // The job carries the document name as its title.
    cups_job_t* jobs = nullptr;
    int n = cupsGetJobs(&jobs, "alpha", 0, CUPS_WHICHJOBS_ALL);
    ASSERT_GE(n, 1);
    bool titled = false;
    for (int i = 0; i < n; ++i)
        titled = titled || std::string(jobs[i].title) == "raw test document";
    cupsFreeJobs(n, jobs);
    EXPECT_TRUE(titled);
}

TEST_F(CupsSpoolerTest, DocumentsArriveInTheirOwnFormatByteForByte) {
    ASSERT_TRUE(Run("add-queue " + dir_ + " docs"));
    struct Row {
        const char* format;
        std::string bytes;
    };
    const Row rows[] = {
        {DOCUMENT_FORMAT_PDF,
         std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n\0\r\n\x0c trailer\n%%EOF\n", 34)},
        {DOCUMENT_FORMAT_POSTSCRIPT, "%!PS-Adobe-3.0\r\nshowpage\n\x04"},
        {DOCUMENT_FORMAT_RAW, "\x1b%-12345X@PJL\r\n\x1b"
                              "E text\x0c"},
    };
    CupsSpooler spooler;
    std::string all;
    for (const Row& r : rows) {
        auto h = spooler.OpenPrinter("docs");
        ASSERT_TRUE(h);
        ASSERT_TRUE(h->StartDocument("document", r.format)) << r.format;
        ASSERT_TRUE(h->StartPagePrinter());
        ASSERT_EQ(h->WritePrinter(r.bytes.data(), r.bytes.size()), r.bytes.size());
        EXPECT_TRUE(h->EndPagePrinter());
        EXPECT_TRUE(h->EndDocPrinter());
        h.reset();
        WaitIdle(); // one job after the other, so the output keeps their order
        all += r.bytes;
    }
    EXPECT_TRUE(ReadFile(Out("docs")) == all) << "bytes differ";
    EXPECT_EQ(ReadFile(Out("docs") + ".types"), std::string(DOCUMENT_FORMAT_PDF) + "\n" +
                                                    DOCUMENT_FORMAT_POSTSCRIPT + "\n" +
                                                    DOCUMENT_FORMAT_RAW + "\n");
    // A queue that takes no jobs refuses documents as it refuses raw data.
    auto closed = spooler.OpenPrinter("closed");
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->StartDocument("refused", DOCUMENT_FORMAT_PDF));
}

TEST_F(CupsSpoolerTest, QueueWithoutFiltersForTheFormatGetsTheDocumentRaw) {
    // A driver whose only filter takes plain text: CUPS cannot convert PDF for it, but
    // takes raw data, so the PDF goes to the printer as it is.
    const std::string ppd = dir_ + "/textonly.ppd";
    std::ofstream(ppd) << "*PPD-Adobe: \"4.3\"\n*FormatVersion: \"4.3\"\n*FileVersion: \"1.0\"\n"
                          "*LanguageVersion: English\n*LanguageEncoding: ISOLatin1\n"
                          "*PCFileName: \"TEXTONLY.PPD\"\n*Manufacturer: \"Test\"\n"
                          "*Product: \"(Text only)\"\n*ModelName: \"Text only\"\n"
                          "*ShortNickName: \"Text only\"\n*NickName: \"Text only\"\n"
                          "*PSVersion: \"(3010.000) 0\"\n*LanguageLevel: \"3\"\n"
                          "*ColorDevice: False\n*DefaultColorSpace: Gray\n*FileSystem: False\n"
                          "*Throughput: \"1\"\n*TTRasterizer: Type42\n"
                          "*cupsFilter2: \"text/plain text/plain 0 -\"\n"
                          "*OpenUI *PageSize/Media Size: PickOne\n"
                          "*OrderDependency: 10 AnySetup *PageSize\n*DefaultPageSize: Letter\n"
                          "*PageSize Letter/US Letter: \"<</PageSize[612 792]>>setpagedevice\"\n"
                          "*CloseUI: *PageSize\n*DefaultImageableArea: Letter\n"
                          "*ImageableArea Letter/US Letter: \"0 0 612 792\"\n"
                          "*DefaultPaperDimension: Letter\n"
                          "*PaperDimension Letter/US Letter: \"612 792\"\n";
    ASSERT_EQ(std::system(("CUPS_SERVER=" + dir_ +
                           "/cups.sock lpadmin -p textonly -E -v testfile:" + Out("textonly") +
                           " -P " + ppd + " >/dev/null 2>&1")
                              .c_str()),
              0);
    const std::string pdf = "%PDF-1.4\n%%EOF\n";
    CupsSpooler spooler;
    auto h = spooler.OpenPrinter("textonly");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->StartDocument("document", DOCUMENT_FORMAT_PDF));
    ASSERT_EQ(h->WritePrinter(pdf.data(), pdf.size()), pdf.size());
    EXPECT_TRUE(h->EndDocPrinter());
    h.reset();
    WaitIdle();
    EXPECT_EQ(ReadFile(Out("textonly")), pdf);
    EXPECT_EQ(ReadFile(Out("textonly") + ".types"), std::string(DOCUMENT_FORMAT_RAW) + "\n");
}

TEST_F(CupsSpoolerTest, RefusedAndUnknownPrinters) {
    CupsSpooler spooler;
    EXPECT_FALSE(spooler.OpenPrinter("no-such-printer"));
    EXPECT_FALSE(spooler.OpenPrinter(""));
    auto h = spooler.OpenPrinter("closed"); // exists, but rejects jobs
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->StartDocPrinter("refused"));
    EXPECT_EQ(h->WritePrinter("x", 1), 0u);
    EXPECT_FALSE(h->EndDocPrinter());
    h.reset();
    WaitIdle();
    EXPECT_FALSE(fs::exists(Out("closed")));
}

TEST_F(CupsSpoolerTest, DocumentClosedHalfwayIsNotPrinted) {
    CupsSpooler spooler;
    {
        auto h = spooler.OpenPrinter("zeta");
        ASSERT_TRUE(h);
        ASSERT_TRUE(h->StartDocPrinter("abandoned"));
        std::string block(4096, 'z');
        EXPECT_EQ(h->WritePrinter(block.data(), block.size()), block.size());
    } // ClosePrinter without EndDocPrinter
    WaitIdle();
    EXPECT_FALSE(fs::exists(Out("zeta")) && !ReadFile(Out("zeta")).empty());
    // The queue still prints the next document.
    auto h = spooler.OpenPrinter("zeta");
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->StartDocPrinter("next"));
    EXPECT_EQ(h->WritePrinter("next\n", 5), 5u);
    EXPECT_TRUE(h->EndDocPrinter());
    h.reset();
    WaitIdle();
    EXPECT_EQ(ReadFile(Out("zeta")), "next\n");
}

TEST_F(CupsSpoolerTest, DefaultOrientationFromTheQueueDefaults) {
    ASSERT_EQ(std::system(("CUPS_SERVER=" + dir_ +
                           "/cups.sock lpadmin -p beta -o orientation-requested-default=4")
                              .c_str()),
              0);
    CupsSpooler spooler;
    EXPECT_EQ(spooler.DefaultOrientation("beta"), Orientation::Landscape);
    EXPECT_EQ(spooler.DefaultOrientation("alpha"), Orientation::Portrait);
    EXPECT_EQ(spooler.DefaultOrientation("no-such-printer"), Orientation::Portrait);
}

// A page document on a CUPS printer: QPrinter hands CUPS a PDF, which this raw queue
// passes to its file unchanged, so the text can be read back with its positions.
TEST_F(CupsSpoolerTest, PageDocumentsPrintThroughQPrinter) {
    OutputCaches caches;
    QtPageDeviceFactory factory(caches);
    EXPECT_FALSE(factory.CreateDC("no-such-printer"));
    auto dc = factory.CreateDC("pages");
    ASSERT_TRUE(dc);
    dc->ResetDC(Orientation::Portrait);
    int32_t dpi = dc->LogPixelsY();
    ASSERT_GT(dpi, 0);
    dc->StartDoc("page document");
    dc->StartPage();
    TextMetrics m = dc->SelectFont({-MulDiv(10, dpi, 72), 400, 0, 0, "Courier New"});
    dc->TextOut(dpi, dpi, "first page");
    dc->EndPage();
    dc->StartPage();
    dc->TextOut(dpi, dpi + m.height, "second caf\xE9");
    dc->EndPage();
    dc->StartPage(); // left empty: no third sheet
    dc->EndDoc();
    dc.reset();
    WaitIdle();
    std::string out = Out("pages");
    ASSERT_TRUE(fs::exists(out));
    EXPECT_EQ(ReadFile(out).substr(0, 5), "%PDF-");
    EXPECT_EQ(PdfInfoOf(out).pages, 2);
    auto words = PdfWords(out);
    ASSERT_EQ(words.size(), 4u);
    EXPECT_EQ(words[0].text, "first");
    EXPECT_EQ(words[3].text, "café");
    EXPECT_EQ(words[3].page, 1);
    // One inch from the printable area's corner (plus the sheet's margin, if any).
    EXPECT_GE(words[0].xMin, 72 - 0.5);
    EXPECT_LT(words[0].xMin, 72 + 36);
}

// The PDF writer's CUPS jobs: each document one application/pdf job on the queue's
// default media; a document dropped half way is cancelled, nothing of it printed.
TEST_F(CupsSpoolerTest, PdfJobsOnTheQueueMedia) {
    OutputCaches caches;
    CupsPdfDeviceFactory factory(caches);
    EXPECT_FALSE(factory.CreateDC("no-such-printer"));
    struct Case {
        const char* media;
        double width, height; // points
    } cases[] = {{"iso_a5_148x210mm", 419.53, 595.28}, {"na_legal_8.5x14in", 612, 1008}};
    const std::string queue = "beta";
    std::size_t done = fs::exists(Out(queue)) ? ReadFile(Out(queue)).size() : 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.media);
        std::string cmd = std::string("CUPS_SERVER=") + dir_ + "/cups.sock lpadmin -p " + queue +
                          " -o media-default=" + c.media + " >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto dc = factory.CreateDC(queue);
        ASSERT_TRUE(dc);
        int32_t dpi = dc->LogPixelsY();
        EXPECT_NEAR(dc->HorzRes(), c.width / 72 * dpi, 1);
        EXPECT_NEAR(dc->VertRes(), c.height / 72 * dpi, 1);
        dc->StartDoc("media document");
        dc->StartPage();
        dc->SelectFont({-MulDiv(10, dpi, 72), 400, 0, 0, "Courier New"});
        dc->TextOut(dpi, dpi, "one inch in");
        dc->EndPage();
        dc->EndDoc();
        dc.reset();
        WaitIdle();
        std::string all = ReadFile(Out(queue));
        ASSERT_GT(all.size(), done);
        std::string pdf = all.substr(done);
        done = all.size();
        EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
        std::string path = dir_ + "/media.pdf";
        std::ofstream(path, std::ios::binary) << pdf;
        PdfInfo info = PdfInfoOf(path);
        EXPECT_EQ(info.pages, 1);
        EXPECT_NEAR(info.width, c.width, 0.6);
        EXPECT_NEAR(info.height, c.height, 0.6);
        auto words = PdfWords(path);
        ASSERT_EQ(words.size(), 3u);
        EXPECT_NEAR(words[0].xMin, 72, 0.3); // a raw queue prints the whole sheet
    }

    auto dc = factory.CreateDC(queue);
    ASSERT_TRUE(dc);
    dc->StartDoc("dropped document");
    dc->StartPage();
    dc->SelectFont({-100, 400, 0, 0, "Courier New"});
    dc->TextOut(100, 100, "never printed");
    dc->EndPage();
    dc->AbortDoc();
    dc.reset();
    WaitIdle();
    EXPECT_EQ(ReadFile(Out(queue)).size(), done) << "the dropped document printed";
}

} // namespace
} // namespace lpd::test
