// Documents on page-mode queues: which data starts as PDF, PostScript or PJL/PCL, and
// what a start check sends to the spooler and the page device for each kind of job
// contents on each kind of queue.
#include <gtest/gtest.h>

#include "PrintFixture.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "print/DocumentFormat.h"
#include "print/PrintScheduler.h"
#include "spool/ControlFile.h"

using namespace lpd;
using namespace lpd::test;

namespace {

TEST(DocumentFormat, OnlyTheStartOfTheDataCounts) {
    struct Row {
        std::string head;
        DocumentFormat want;
    };
    const Row rows[] = {
        {"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", DocumentFormat::Pdf},
        {"%PDF-", DocumentFormat::Pdf},
        {"%!PS-Adobe-3.0\n", DocumentFormat::PostScript},
        {"%!", DocumentFormat::PostScript},
        {"\x1b%-12345X@PJL JOB\r\n", DocumentFormat::Pcl},
        {"\x1b"
         "E\x1b&l1O",
         DocumentFormat::Pcl},
        {"plain text\n", DocumentFormat::Text},
        {"", DocumentFormat::Text},
        {"%PDF", DocumentFormat::Text}, // the signature is cut short
        {"%", DocumentFormat::Text},
        {"\x1b", DocumentFormat::Text},
        {"\x1b%-1234", DocumentFormat::Text},
        {"\x1b"
         "e",
         DocumentFormat::Text},              // not PCL's reset
        {" %PDF-1.4", DocumentFormat::Text}, // not at the very start
        {"\n%!PS", DocumentFormat::Text},
        {"a mail that quotes %!PS and %PDF-1.4\n", DocumentFormat::Text},
        {std::string("\0%PDF-", 6), DocumentFormat::Text},
        {"\xef\xbb\xbf%!PS", DocumentFormat::Text}, // a byte-order mark makes it text
    };
    for (const Row& r : rows)
        EXPECT_EQ(DetectDocumentFormat(r.head), r.want) << r.head;
}

// The kinds of queue a job can meet.
enum QueueKind { Pass, PassBanner, PassTranslated, NoPass, Raw, Scs, QUEUE_KINDS };
const char* const QUEUE_NAMES[] = {"passDocuments 1",
                                   "passDocuments 1 + banner",
                                   "passDocuments 1 + LF translation",
                                   "passDocuments 0",
                                   "raw mode",
                                   "SCS on pages"};

QueueConfig MakeQueueConfig(QueueKind kind) {
    QueueConfig c;
    c.printerName = "Printer A";
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    c.passDocuments = kind == NoPass ? 0 : 1;
    c.bannerPage = kind == PassBanner;
    c.bannerFontFace = "Courier New";
    c.bannerFontHeight = -17;
    c.rawMode = kind == Raw;
    c.scsEbcdic = kind == Scs;
    if (kind == PassTranslated) {
        c.useTranslation = 1;
        c.translation[0x0a] = {2, {0x0d, 0x0a}};
    }
    return c;
}

// What a start check printed: 'P' pages on the page device; 'D' a PDF document, 'S' a
// PostScript document, 'R' a raw document (PCL, or a raw-mode job) on the spooler.
struct ContentCase {
    const char* name;
    std::string data;
    const char* routes; // one letter per QueueKind
};

const std::string PDF = std::string("%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<<>>\nendobj\n"
                                    "xref\n0 1\n0000000000 65535 f\r\ntrailer\n<<>>\n%%EOF\n") +
                        std::string("\0\x0c\xff", 3);
const std::string POSTSCRIPT = "%!PS-Adobe-3.0\n%%Pages: 1\n/Courier findfont 12 scalefont\n"
                               "showpage\n\x04";
const std::string PJL = "\x1b%-12345X@PJL JOB NAME=\"x\"\r\n@PJL ENTER LANGUAGE=PCL\r\n"
                        "\x1b"
                        "E\x1b&l0O text\n\x0c\x1b%-12345X";
const std::string PCL = "\x1b"
                        "E\x1b(s0p12h10v0s0b3T hello\r\n\x0c\x1b"
                        "E";

const ContentCase CONTENTS[] = {
    //                                              Pass PassB PassT NoPass Raw Scs
    {"ASCII text", "hello\nworld\n", "PPPPRP"},
    {"PDF", PDF, "DDDPRP"},
    {"PostScript", POSTSCRIPT, "SSSPRP"},
    {"PJL", PJL, "RRRPRP"},
    {"PCL reset", PCL, "RRRPRP"},
    {"text holding %! later", "see %!PS and %PDF-1.4 in this text\n", "PPPPRP"},
};

class DocumentJobs : public SpoolFixture {
  protected:
    DocumentJobs() : scheduler(jobs, queues, spooler, devices, messages, ebcdic, settings) {
        ebcdic.fill(' ');
    }
    class NoMessages : public MessageSink {
      public:
        std::vector<int> ids;
        MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
            ids.push_back(id);
            return MessageAnswer::Ok;
        }
    };
    QueueTable queues;
    RecordingSpooler spooler;
    RecordingPageDeviceFactory devices;
    NoMessages messages;
    EbcdicTable ebcdic;
    PrintScheduler scheduler;
};

// The banner of a raw document for AddTextJob's control file (no C or J line).
const std::string RAW_BANNER = " report.txt\r\n joe\r\n\f";

TEST_F(DocumentJobs, EachContentOnEachQueue) {
    for (int q = 0; q < QUEUE_KINDS; ++q) {
        const auto kind = QueueKind(q);
        const std::string queue = "q" + std::to_string(q);
        MakeQueue(queue, MakeQueueConfig(kind));
        queues.Add(queue, QueueState::Online);
        for (const ContentCase& c : CONTENTS) {
            SCOPED_TRACE(std::string(c.name) + " on " + QUEUE_NAMES[q]);
            spooler.events.clear();
            devices.events.clear();
            int slot = AddTextJob(queue, c.data);
            ASSERT_GE(slot, 0);
            scheduler.StartNextJob();
            const char route = c.routes[q];
            EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
            if (route == 'P') {
                EXPECT_TRUE(spooler.events.empty()) << spooler.Sequence();
                EXPECT_EQ(devices.Count(PageEvent::StartDoc), 1u);
                if (kind != Scs) {
                    // A banner queue's text starts on the page after the banner page.
                    const auto pages = devices.Pages();
                    const std::size_t textPage = kind == PassBanner ? 1 : 0;
                    ASSERT_GT(pages.size(), textPage);
                    ASSERT_FALSE(pages[textPage].empty());
                    if (kind == PassBanner) {
                        EXPECT_EQ(pages[0][0].text, "User : joe");
                    }
                    // The first line as text: its control bytes are not drawn.
                    std::string first;
                    for (char ch : c.data.substr(0, c.data.find('\n')))
                        if (static_cast<unsigned char>(ch) >= 0x20) first += ch;
                    EXPECT_EQ(pages[textPage][0].text, first);
                }
            } else {
                EXPECT_TRUE(devices.events.empty()) << "no page device for a document";
                EXPECT_EQ(spooler.Sequence(), "Open StartDoc StartPage Write EndPage EndDoc Close");
                const char* format = route == 'D'   ? DOCUMENT_FORMAT_PDF
                                     : route == 'S' ? DOCUMENT_FORMAT_POSTSCRIPT
                                                    : DOCUMENT_FORMAT_RAW;
                EXPECT_EQ(spooler.Formats(), (std::vector<std::string>{format}));
                // The document itself, untranslated; only PCL takes the raw banner.
                const bool banner = kind == PassBanner && route == 'R';
                EXPECT_EQ(spooler.Bytes(), (banner ? RAW_BANNER : "") + c.data);
            }
            EXPECT_EQ(FirstPrintLineOffset(jobs.Slot(slot).controlPath), -1)
                << "the copy is marked done";
            jobs.DiscardJob(slot);
        }
    }
    EXPECT_TRUE(messages.ids.empty());
}

TEST_F(DocumentJobs, CopiesOfADocumentAreWholeDocuments) {
    MakeQueue("lp", MakeQueueConfig(Pass));
    queues.Add("lp", QueueState::Online);
    int slot = AddTextJob("lp", PDF, 7, 3);
    for (int i = 0; i < 4; ++i)
        scheduler.StartNextJob();
    EXPECT_EQ(spooler.Formats(), std::vector<std::string>(3, DOCUMENT_FORMAT_PDF));
    EXPECT_EQ(spooler.Bytes(), PDF + PDF + PDF);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_EQ(jobs.Slot(slot).row->copiesLeft, 1);
    EXPECT_TRUE(devices.events.empty());
}

TEST_F(DocumentJobs, EachFileOfAJobIsJudgedByItsOwnStart) {
    // lpr a.pdf b.txt: the first copy is the PDF, the second the text.
    MakeQueue("lp", MakeQueueConfig(Pass));
    queues.Add("lp", QueueState::Online);
    int slot = AddJob("lp", "Hunix1\nPjoe\nldfA001host\nldfB001host\nNmixed\n", "cfA001host",
                      {{"dfA001host", PDF}, {"dfB001host", "just text\n"}});
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Formats(), (std::vector<std::string>{DOCUMENT_FORMAT_PDF}));
    EXPECT_EQ(spooler.Bytes(), PDF);
    EXPECT_TRUE(devices.events.empty());
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Count(SpoolEvent::StartDoc), 1u);
    ASSERT_EQ(devices.TextOuts().size(), 1u);
    EXPECT_EQ(devices.TextOuts()[0].text, "just text");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(DocumentJobs, PrinterThatRefusesTheDocumentLeavesTheJobIdle) {
    MakeQueue("lp", MakeQueueConfig(Pass));
    queues.Add("lp", QueueState::Online);
    spooler.refuseRaw = {"Printer A"};
    int slot = AddTextJob("lp", POSTSCRIPT);
    scheduler.StartNextJob();
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle);
    EXPECT_EQ(messages.ids, (std::vector<int>{IDS_NO_RAW_MODE}));
    EXPECT_NE(FirstPrintLineOffset(jobs.Slot(slot).controlPath), -1) << "the copy is not done";
    EXPECT_TRUE(devices.events.empty()) << "not laid out as text instead";
    spooler.refuseRaw.clear();
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), POSTSCRIPT);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(DocumentJobs, MissingDataFileIsADoneCopyAsOnThePagePath) {
    MakeQueue("lp", MakeQueueConfig(Pass));
    queues.Add("lp", QueueState::Online);
    int slot = AddJob("lp", "Pjoe\nldfA001host\nNgone\n");
    scheduler.StartNextJob();
    EXPECT_TRUE(spooler.events.empty());
    EXPECT_EQ(devices.Count(PageEvent::StartDoc), 1u);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

} // namespace
