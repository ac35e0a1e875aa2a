// The built-in file printer beside the system's printers: listed last, raw documents
// land byte for byte in files of the output folder, page documents as PDF files there,
// names from the network never leave the folder, other printers go to the system.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PdfTestUtil.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "platform/FilePrinter.h"

namespace lpd::test {
namespace {

namespace fs = std::filesystem;

class FilePrinterTest : public ::testing::Test {
  protected:
    QTemporaryDir tmp;
    std::string folder = tmp.filePath("out/LPD-Output").toStdString();
    RecordingSpooler system;
    RecordingPageDeviceFactory systemPages;
    FilePrinter printer{folder, &system, &systemPages, PaperSize{210, 297}};

    std::vector<fs::path> Files() {
        std::vector<fs::path> files;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(folder, ec))
            files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(FilePrinterTest, BuiltInPrinterComesAfterTheSystemPrinters) {
    system.printers = {"alpha", "beta"};
    system.defaultPrinter = "beta";
    EXPECT_EQ(printer.EnumPrinters(true),
              (std::vector<std::string>{"beta", "alpha", BUILTIN_PRINTER_NAME}));
    EXPECT_EQ(printer.EnumPrinters(false),
              (std::vector<std::string>{"alpha", "beta", BUILTIN_PRINTER_NAME}));
    FilePrinter alone(folder, nullptr, nullptr);
    EXPECT_EQ(alone.EnumPrinters(true), (std::vector<std::string>{BUILTIN_PRINTER_NAME}));
    EXPECT_FALSE(alone.OpenPrinter("alpha"));
    EXPECT_FALSE(alone.CreateDC("alpha"));
}

TEST_F(FilePrinterTest, RawDocumentsLandByteForByte) {
    std::string data;
    for (int b = 0; b < 256; ++b)
        data += char(b);
    data += std::string(10000, '\f');
    for (int copy = 0; copy < 2; ++copy) { // the same name twice in the same second
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h);
        ASSERT_TRUE(h->StartDocPrinter("report.txt"));
        ASSERT_TRUE(h->StartPagePrinter());
        for (size_t at = 0; at < data.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, data.size() - at);
            ASSERT_EQ(h->WritePrinter(data.data() + at, n), n);
        }
        EXPECT_EQ(h->WritePrinter("", 0), 0u);
        EXPECT_TRUE(h->EndPagePrinter());
        EXPECT_TRUE(h->EndDocPrinter());
    }
    auto files = Files();
    ASSERT_EQ(files.size(), 2u);
    for (const auto& f : files) {
        EXPECT_EQ(Read(f), data);
        EXPECT_EQ(f.extension(), ".prn");
        EXPECT_NE(f.filename().string().find(" report.txt"), std::string::npos) << f;
    }
    EXPECT_NE(files[0], files[1]);
    EXPECT_TRUE(system.events.empty()); // nothing went to the system spooler
}

TEST_F(FilePrinterTest, DocumentNamesFromTheNetworkStayInTheFolder) {
    const std::string names[] = {"../../escape", "/etc/passwd",        "..", "",
                                 "a/b\\c\n\x01", std::string(300, 'x')};
    for (const auto& name : names) {
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h->StartDocPrinter(name)) << name;
        EXPECT_EQ(h->WritePrinter("x", 1), 1u);
        EXPECT_TRUE(h->EndDocPrinter());
    }
    auto files = Files();
    EXPECT_EQ(files.size(), std::size(names));
    for (const auto& f : files) {
        EXPECT_EQ(f.parent_path(), fs::path(folder)) << f;
        EXPECT_LE(f.filename().string().size(), 120u) << f;
        EXPECT_EQ(Read(f), "x");
    }
    EXPECT_FALSE(fs::exists(tmp.filePath("escape").toStdString()));
}

TEST_F(FilePrinterTest, RawDocumentClosedHalfwayLeavesNoFile) {
    {
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h->StartDocPrinter("half"));
        EXPECT_EQ(h->WritePrinter("abc", 3), 3u);
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(FilePrinterTest, PageDocumentsBecomePdfFilesInTheFolder) {
    auto dc = printer.CreateDC(BUILTIN_PRINTER_NAME);
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->VertRes(), 7016); // A4 at 600 dots per inch
    dc->StartDoc("letter.txt");
    dc->StartPage();
    dc->SelectFont({-71, 400, 0, 0, "Courier New"});
    dc->TextOut(70, 70, "Dear sir");
    dc->EndPage();
    dc->EndDoc();
    dc.reset();
    auto files = Files();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".pdf");
    auto words = PdfWords(files[0].string());
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "Dear");
    EXPECT_EQ(PdfInfoOf(files[0].string()).pages, 1);
}

TEST_F(FilePrinterTest, OtherPrintersGoToTheSystem) {
    system.printers = {"alpha"};
    systemPages.printers = {"alpha"};
    auto h = printer.OpenPrinter("alpha");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->StartDocPrinter("doc"));
    EXPECT_EQ(system.Count(SpoolEvent::StartDoc), 1u);
    EXPECT_TRUE(printer.CreateDC("alpha"));
    EXPECT_EQ(systemPages.Count(PageEvent::CreateDC), 1u);
    EXPECT_FALSE(printer.OpenPrinter("nobody"));
    EXPECT_FALSE(printer.CreateDC("nobody"));
    system.orientations["alpha"] = Orientation::Landscape;
    EXPECT_EQ(printer.DefaultOrientation("alpha"), Orientation::Landscape);
    EXPECT_EQ(printer.DefaultOrientation(BUILTIN_PRINTER_NAME), Orientation::Portrait);
}

} // namespace
} // namespace lpd::test
