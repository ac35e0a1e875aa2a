// The built-in file printer beside the system's printers: listed last, raw documents
// land byte for byte in files of the output folder, page documents as PDF files there,
// names from the network never leave the folder, other printers go to the system; a
// document shows under its name only when complete, and a killed writer's hidden file
// goes at the next start.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "PdfTestUtil.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "output/FilePrinter.h"
#include "output/OutputFile.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

    // Lists everything in the folder, hidden files included, sorted because directory order is
    // unspecified. A folder that does not exist sets the error code and gives an empty list, so
    // "no files" also holds before anything was written.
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
    // Only the default moves: alpha, beta with default beta becomes beta, alpha, while the call
    // with false keeps the system's own order. The built-in printer stays last either way.
    EXPECT_EQ(printer.EnumPrinters(true),
              (std::vector<std::string>{"beta", "alpha", BUILTIN_PRINTER_NAME}));
    EXPECT_EQ(printer.EnumPrinters(false),
              (std::vector<std::string>{"alpha", "beta", BUILTIN_PRINTER_NAME}));
    // With null for both system sides, the built-in printer is the only one left, and any other
    // name must give a null handle or device instead of reaching through the null pointers.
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
        // The data is 256 + 10000 = 10256 bytes, so the writes are 4096, 4096 and a short last one
        // of 2064.
        for (size_t at = 0; at < data.size(); at += 4096) {
            size_t n = std::min<size_t>(4096, data.size() - at);
            ASSERT_EQ(h->WritePrinter(data.data() + at, n), n);
        }
        // Zero is the full count for an empty write, not a failure: the document must still end
        // successfully after it.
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

TEST_F(FilePrinterTest, DocumentsLandAsFilesOfTheirOwnFormat) {
    struct Row {
        const char* format;
        const char* extension;
        std::string bytes;
    };
    // The explicit length 18 keeps the NUL inside the PDF sample; built from the bare literal, the
    // string would stop after 9 bytes. The raw sample is split before "E" because E is a hex digit
    // and would be read as part of the \x1b escape. An unknown format falls back to .prn.
    const Row rows[] = {
        {DOCUMENT_FORMAT_PDF, ".pdf", std::string("%PDF-1.7\n\0\r\n%%EOF\n", 18)},
        {DOCUMENT_FORMAT_POSTSCRIPT, ".ps", "%!PS-Adobe-3.0\r\nshowpage\n\x04"},
        {DOCUMENT_FORMAT_RAW, ".prn",
         "\x1b%-12345X@PJL\r\n\x1b"
         "E"},
        {"application/x-unknown", ".prn", "bytes"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.format);
        // Removing the folder leaves exactly one file to find per row, and also requires the
        // printer to make the folder again for the next document.
        fs::remove_all(folder);
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h->StartDocument("job.bin", r.format));
        // The refused second start must not disturb the first document: the writes below still go
        // to it, and the file carries the name job.bin.
        EXPECT_FALSE(h->StartDocument("again", r.format)) << "one document per handle";
        ASSERT_TRUE(h->StartPagePrinter());
        ASSERT_EQ(h->WritePrinter(r.bytes.data(), r.bytes.size()), r.bytes.size());
        ASSERT_TRUE(h->EndPagePrinter());
        ASSERT_TRUE(h->EndDocPrinter());
        auto files = Files();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].extension(), r.extension) << files[0];
        // The document's own extension stays part of the name and the format's is added after it,
        // as in "job.bin.pdf".
        EXPECT_NE(files[0].filename().string().find(" job.bin."), std::string::npos) << files[0];
        EXPECT_EQ(Read(files[0]), r.bytes);
    }
    // Another printer is told the format.
    system.printers = {"alpha"};
    auto h = printer.OpenPrinter("alpha");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->StartDocument("doc", DOCUMENT_FORMAT_PDF));
    EXPECT_EQ(system.Formats(), (std::vector<std::string>{DOCUMENT_FORMAT_PDF}));
}

TEST_F(FilePrinterTest, DocumentNamesFromTheNetworkStayInTheFolder) {
    // Climbing paths, an absolute path, separators, control characters, an empty name and one of
    // 300 characters: each must still be accepted and give a file of its own, so names are made
    // harmless, not refused.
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
    // From out/LPD-Output, "../../escape" would resolve to "escape" directly in the temporary
    // directory, so that is where a name followed literally would show up.
    EXPECT_FALSE(fs::exists(tmp.filePath("escape").toStdString()));
}

TEST_F(FilePrinterTest, RawDocumentClosedHalfwayLeavesNoFile) {
    {
        // The handle is destroyed at the end of this block without EndDocPrinter, which has to
        // count as giving the document up, even though its bytes were accepted.
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h->StartDocPrinter("half"));
        EXPECT_EQ(h->WritePrinter("abc", 3), 3u);
    }
    EXPECT_TRUE(Files().empty());
}

TEST_F(FilePrinterTest, PageDocumentsBecomePdfFilesInTheFolder) {
    auto dc = printer.CreateDC(BUILTIN_PRINTER_NAME);
    ASSERT_TRUE(dc);
    // 297 mm / 25.4 * 600 = 7015.7, rounded to 7016.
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

// Each completed document is counted with its name, raw and page alike; one that was
// dropped or never completed is not, and a new folder takes the next document.
TEST_F(FilePrinterTest, CompletedDocumentsAreCountedByName) {
    // Held by reference, so the checks further down see the printer's own record change as
    // documents complete.
    const WrittenDocuments& written = printer.Written();
    EXPECT_EQ(written.Count(), 0u);
    EXPECT_EQ(written.Last(), "");
    {
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h->StartDocPrinter("raw job"));
        h->WritePrinter("abc", 3);
        ASSERT_TRUE(h->EndDocPrinter());
    }
    ASSERT_EQ(Files().size(), 1u);
    EXPECT_EQ(written.Count(), 1u);
    EXPECT_EQ(written.Last(), Files()[0].string());
    {
        auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
        ASSERT_TRUE(h->StartDocPrinter("dropped"));
        h->WritePrinter("abc", 3);
    }
    auto dc = printer.CreateDC(BUILTIN_PRINTER_NAME);
    dc->StartDoc("aborted");
    dc->StartPage();
    dc->AbortDoc();
    EXPECT_EQ(written.Count(), 1u) << "nothing was completed";

    const std::string moved = tmp.filePath("moved").toStdString();
    // The device was created before the folder changed and is used again after AbortDoc. The next
    // document must land in the new folder, so a device may not fix its folder when it is created.
    printer.SetFolder(moved);
    EXPECT_EQ(printer.Folder(), moved);
    dc->StartDoc("letter.txt");
    dc->StartPage();
    dc->SelectFont({-71, 400, 0, 0, "Courier New"});
    dc->TextOut(70, 70, "Dear sir");
    dc->EndPage();
    dc->EndDoc();
    EXPECT_EQ(written.Count(), 2u);
    EXPECT_EQ(fs::path(written.Last()).parent_path(), fs::path(moved));
    EXPECT_TRUE(written.Last().ends_with(" letter.txt.pdf")) << written.Last();
    EXPECT_TRUE(fs::exists(written.Last()));
}

// PDF pages, documents passed through and raw bytes all get the mode the writer's umask
// leaves of 0666: the desktop user's 0644, the service's 0600.
TEST_F(FilePrinterTest, EveryDocumentGetsTheModeTheUmaskGives) {
    for (mode_t mask : {mode_t(022), mode_t(077)}) {
        SCOPED_TRACE(mask);
        fs::remove_all(folder);
        // The umask belongs to the whole process and acts when a file is created, so it has to be
        // set before the documents start. The old value is kept to be put back afterwards.
        mode_t before = ::umask(mask);
        for (const char* format : {DOCUMENT_FORMAT_PDF, DOCUMENT_FORMAT_RAW}) {
            auto h = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
            ASSERT_TRUE(h->StartDocument(format, format));
            ASSERT_EQ(h->WritePrinter("%PDF-", 5), 5u);
            ASSERT_TRUE(h->EndDocPrinter());
        }
        auto dc = printer.CreateDC(BUILTIN_PRINTER_NAME);
        dc->StartDoc("pages.txt");
        dc->StartPage();
        dc->SelectFont({-71, 400, 0, 0, "Courier New"});
        dc->TextOut(70, 70, "text");
        dc->EndPage();
        dc->EndDoc();
        dc.reset();
        ::umask(before);
        auto files = Files();
        ASSERT_EQ(files.size(), 3u);
        for (const auto& f : files) {
            struct stat st {};
            ASSERT_EQ(::stat(f.c_str(), &st), 0);
            // 07777 strips the file type from st_mode and keeps the permission and special bits.
            // For mask 022 the result is 0644, for 077 it is 0600.
            EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask) << f;
        }
    }
}

TEST_F(FilePrinterTest, OtherPrintersGoToTheSystem) {
    // Raw handles and default orientations come from one recorder, page devices from the other, so
    // both must know "alpha" for the two paths to succeed.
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

// One document on the built-in printer, raw or as pages, driven step by step.
struct Document {
    // Decides which of the two pointers below is set: the handle for raw documents, the device for
    // pages. The other stays null, so every method has to branch on this first.
    bool raw;
    std::unique_ptr<RawPrinterHandle> handle;
    std::unique_ptr<PageDevice> dc;

    // Leaves the document open with its first page started, which Add and End rely on.
    Document(FilePrinter& printer, bool isRaw, const std::string& name) : raw(isRaw) {
        if (raw) {
            handle = printer.OpenPrinter(BUILTIN_PRINTER_NAME);
            EXPECT_TRUE(handle->StartDocPrinter(name));
            EXPECT_TRUE(handle->StartPagePrinter());
        } else {
            dc = printer.CreateDC(BUILTIN_PRINTER_NAME);
            dc->StartDoc(name);
            dc->StartPage();
            dc->SelectFont({-71, 400, 0, 0, "Courier New"});
        }
    }
    // False when the printer did not take every byte.
    bool Add(const std::string& text) {
        if (raw) return handle->WritePrinter(text.data(), text.size()) == text.size();
        // The lines run from 70 to 5970 dots down, within the 7016 of an A4 sheet. Ending the page
        // and starting another makes each call one page, with a fresh page open for the next call.
        for (int line = 0; line < 60; ++line)
            dc->TextOut(100, 70 + line * 100, text);
        dc->EndPage();
        dc->StartPage();
        return true;
    }
    // Results are not checked here, because a test also ends documents whose writes have failed
    // and looks at the folder instead.
    void End() {
        if (raw) {
            handle->EndPagePrinter();
            handle->EndDocPrinter();
        } else {
            dc->EndDoc(); // the page started last has nothing on it: no sheet
        }
    }
};

bool Hidden(const fs::path& p) {
    return p.filename().string()[0] == '.';
}

TEST_F(FilePrinterTest, DocumentTakesItsNameOnlyWhenComplete) {
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "pages");
        fs::remove_all(folder);
        Document doc(printer, raw, "report.txt");
        for (int i = 0; i < 20; ++i)
            ASSERT_TRUE(doc.Add(std::string(4000, 'a' + i % 26)));
        auto open = Files();
        ASSERT_EQ(open.size(), 1u);
        EXPECT_TRUE(Hidden(open[0])) << open[0] << ": a document still open has no name";
        EXPECT_EQ(open[0].extension(), ".part");
        doc.End();
        auto done = Files();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_FALSE(Hidden(done[0])) << done[0];
        EXPECT_EQ(done[0].extension(), raw ? ".prn" : ".pdf");
        // The hidden name is the final one between a leading dot and ".part", so the extension is
        // already settled while the document is open. The clean-up at start-up depends on this
        // shape.
        EXPECT_EQ(open[0].filename().string(), "." + done[0].filename().string() + ".part");
        if (raw) {
            EXPECT_EQ(Read(done[0]).size(), 20u * 4000);
        } else {
            EXPECT_EQ(PdfInfoOf(done[0].string()).pages, 20);
        }
    }
}

TEST_F(FilePrinterTest, DocumentThatCannotBeWrittenWholeLeavesNoFile) {
    // A file size limit stands in for a full disk: writes beyond it fail.
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    // SIGXFSZ kills the process by default when a write passes the size limit. Ignored, it lets
    // the write fail with an error the printer can handle.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "pages");
        fs::remove_all(folder);
        Document doc(printer, raw, "big");
        struct rlimit small = old;
        // Only the soft limit is lowered; the hard one stays, so the old value can be restored
        // without privileges. The raw document offers 100 * 4000 = 400000 bytes, four times what
        // fits.
        small.rlim_cur = 100000;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        bool allTaken = true;
        // Add stands left of the &&, so it is still called after an earlier refusal: the printer
        // keeps being fed once writing has failed, and one failure is remembered to the end.
        for (int i = 0; i < 100; ++i)
            allTaken = doc.Add(std::string(4000, 'a' + i % 26)) && allTaken;
        doc.End();
        setrlimit(RLIMIT_FSIZE, &old);
        // Only the raw path can report a refusal, since Add returns true for every page. For
        // pages, the empty folder is the evidence.
        if (raw) {
            EXPECT_FALSE(allTaken);
        }
        EXPECT_TRUE(Files().empty()) << Files().size() << " files left";
    }
    std::signal(SIGXFSZ, oldHandler);
}

TEST_F(FilePrinterTest, KilledWriterLeavesOnlyAHiddenFileThatTheNextStartRemoves) {
    for (bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "pages");
        fs::remove_all(folder);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            FilePrinter alone(folder, nullptr, nullptr, PaperSize{210, 297});
            Document doc(alone, raw, "killed.txt");
            for (int i = 0; i < 10; ++i)
                doc.Add(std::string(4000, 'k'));
            // SIGKILL runs no destructors, so the open document is neither completed nor dropped,
            // and the child's copy of the temporary directory object does not delete the folder
            // the parent still needs.
            raise(SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));
        auto left = Files();
        ASSERT_EQ(left.size(), 1u);
        EXPECT_TRUE(Hidden(left[0])) << left[0];
        // A document being written now, by a live writer, keeps its hidden file.
        Document live(printer, raw, "live.txt");
        live.Add("still being written");
        EXPECT_EQ(Files().size(), 2u);
        // Construction does the clean-up. The live document belongs to another printer in this
        // same process, so its hidden file must be recognised as in use even there.
        FilePrinter next(folder, nullptr, nullptr, PaperSize{210, 297});
        auto after = Files();
        ASSERT_EQ(after.size(), 1u) << "the killed document's hidden file is gone";
        EXPECT_NE(after[0].filename().string().find("live.txt"), std::string::npos) << after[0];
        // Completing the live document afterwards shows that the clean-up left it usable, not
        // merely present.
        live.End();
        after = Files();
        ASSERT_EQ(after.size(), 1u);
        EXPECT_FALSE(Hidden(after[0]));
    }
}

TEST_F(FilePrinterTest, StartUpRemovesOnlyItsOwnAbandonedFiles) {
    fs::create_directories(folder);
    // The accepted shape is a dot, eight digits, a dash, six digits, a space, the name, then .pdf,
    // .prn or .ps, and .part. A "-2" before the extension is accepted too.
    const char* const abandoned[] = {".20261220-105055 report.txt.pdf.part",
                                     ".20261220-105055 report.txt-2.prn.part",
                                     ".20261220-105055 report.txt.ps.part"};
    // Each of these misses part of that shape: no time stamp, a foreign extension (.eps must not
    // pass for .ps), no leading dot, a date of seven digits, a finished document, or just a hidden
    // name.
    const char* const others[] = {".notes.part",
                                  ".20261220-105055 report.txt.doc.part",
                                  ".20261220-105055 report.txt.eps.part",
                                  "20261220-105055 report.txt.pdf.part",
                                  ".2026122-105055 x.pdf.part",
                                  "20261220-105055 report.txt.pdf",
                                  ".hidden"};
    for (const char* n : abandoned)
        std::ofstream(folder + "/" + n) << "partial";
    for (const char* n : others)
        std::ofstream(folder + "/" + n) << "not ours";
    // The name fits exactly, but it is a directory, and those are left alone.
    fs::create_directories(folder + "/.20261220-105055 dir.pdf.part");
    // The fixture's printer was built before these files existed, so it cannot have removed them.
    // The temporary one does so in its constructor, which leaves its explicit call nothing to
    // count.
    EXPECT_EQ(FilePrinter(folder, nullptr, nullptr).RemoveAbandonedDocuments(), 0)
        << "construction already removed them";
    for (const char* n : abandoned)
        EXPECT_FALSE(fs::exists(folder + "/" + n)) << n;
    for (const char* n : others)
        EXPECT_EQ(Read(folder + "/" + n), "not ours") << n;
    EXPECT_TRUE(fs::is_directory(folder + "/.20261220-105055 dir.pdf.part"));
}

TEST(OutputFileTest, FinalNameIsNeverTakenFromAnotherFile) {
    QTemporaryDir tmp;
    auto read = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    };
    std::string path = tmp.filePath("doc.pdf").toStdString();
    std::string other = tmp.filePath("doc-2.pdf").toStdString();
    {
        OutputFile file;
        ASSERT_TRUE(file.Create(path));
        ASSERT_TRUE(file.Write("mine", 4));
        // The name can be taken here because the open document is kept under its hidden name.
        // Commit must notice this and not replace the newcomer, as a plain rename would.
        std::ofstream(path) << "came first";
        EXPECT_FALSE(OutputFile().Create(path)) << "a taken name is not created again";
        // The function supplies another name when the first is taken, and Path then gives the name
        // really used.
        EXPECT_TRUE(file.Commit([&] { return other; }));
        EXPECT_EQ(file.Path(), other);
    }
    EXPECT_EQ(read(path), "came first");
    EXPECT_EQ(read(other), "mine");
    {
        OutputFile file;
        ASSERT_TRUE(file.Create(tmp.filePath("third.pdf").toStdString()));
        std::ofstream(tmp.filePath("third.pdf").toStdString()) << "came first";
        EXPECT_FALSE(file.Commit()) << "no other name: the document is given up";
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tmp.path().toStdString()))
        left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    // The third.pdf listed is the newcomer's file. No .part file is left, so a failed Commit also
    // has its hidden file removed by the time the object is gone.
    EXPECT_EQ(left, (std::vector<std::string>{"doc-2.pdf", "doc.pdf", "third.pdf"}));
}

} // namespace
} // namespace lpd::test
