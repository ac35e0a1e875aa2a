// Raw printing with the recording spooler: call sequence, banner lines, translation,
// block sizes, test page, and what each failure leaves behind.
#include <gtest/gtest.h>

#include "PrintFixture.h"
#include "RecordingSpooler.h"
#include "print/RawPrinter.h"
#include "print/ScsInterpreter.h"

using namespace lpd;
using namespace lpd::test;

namespace {

class RecordingMessages : public MessageSink {
  public:
    struct Shown {
        int id;
        std::string text;
    };
    std::vector<Shown> shown;
    MessageAnswer Show(int id, const std::string& text, MessageButtons, MessageIcon) override {
        shown.push_back({id, text});
        return MessageAnswer::Ok;
    }
};

class RawPrinterTest : public SpoolFixture {
  protected:
    RawPrinterTest() : printer(spooler, messages, context) {}

    void SetUp() override {
        SpoolFixture::SetUp();
        queue.printerName = "Printer A";
        queue.rawMode = 1;
    }

    int AddRawJob(const std::string& control, const std::string& data) {
        MakeQueue("raw", queue);
        return AddJob("raw", control, "cfA017host", {{"dfA017host", data}});
    }

    QueueConfig queue;
    RecordingSpooler spooler;
    RecordingMessages messages;
    PrintContext context;
    RawPrinter printer;
};

std::string TestPageBytes(const std::string& lineEnd) {
    std::string s;
    char buf[64];
    for (int n = 1; n <= 25; ++n) {
        std::snprintf(buf, sizeof buf, "Line %02d of 25 in raw mode", n);
        s += buf + lineEnd;
    }
    return s;
}

} // namespace

TEST_F(RawPrinterTest, DataGoesThroughUnchanged) {
    std::string data("\x1b"
                     "E\x00\xff"
                     "page\r\n\f",
                     10);
    int slot = AddRawJob("Nreport\nPjoe\nldfA017host\nUdfA017host\n", data);
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.Sequence(), "Open StartDoc StartPage Write EndPage EndDoc Close");
    EXPECT_EQ(spooler.events[0].printer, "Printer A");
    EXPECT_EQ(spooler.events[1].text, "report"); // the row's document name
    EXPECT_EQ(spooler.Bytes(), data);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_EQ(ReadFile(QueuePath("raw", "cfA017host")),
              "Nreport\nPjoe\n#dfA017host\nUdfA017host\n");
    EXPECT_FALSE(context.IsSet());
}

TEST_F(RawPrinterTest, BannerLines) {
    queue.bannerPage = 1;
    struct Case {
        const char* control;
        const char* banner;
    } cases[] = {
        {"Creport\nJpayroll\nNsrc\nPjoe\n", " report\r\n payroll\r\n\f"},
        {"Nsrc.txt\nPjoe\n", " src.txt\r\n joe\r\n\f"},
        {"Hhost\n", " N/A\r\n N/A\r\n\f"},
        {"C\nN\nJ\nP\n", " N/A\r\n N/A\r\n\f"}, // empty operands count as missing
    };
    for (const auto& c : cases) {
        spooler.events.clear();
        int slot = AddRawJob(std::string(c.control) + "ldfA017host\n", "DATA");
        EXPECT_TRUE(PrintCopy(printer, slot));
        EXPECT_EQ(spooler.Bytes(), std::string(c.banner) + "DATA") << c.control;
        // Each banner line is its own write, then the data.
        EXPECT_EQ(spooler.Count(SpoolEvent::Write), 3u) << c.control;
        jobs.DiscardJob(slot);
    }
}

TEST_F(RawPrinterTest, TranslationAppliesToBannerAndData) {
    queue.bannerPage = 1;
    queue.useTranslation = 1;
    queue.translation['\n'] = {2, {'\r', '\n', 0, 0, 0}};
    queue.translation[0x1a].count = 0;
    queue.translation['a'] = {5, {'1', '2', '3', '4', '5'}};
    int slot = AddRawJob("Cclass\nJjob\nldfA017host\n", "one\ntwo\x1a\na");
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.Bytes(), " cl12345ss\r\r\n job\r\r\n\fone\r\ntwo\r\n12345");
}

TEST_F(RawPrinterTest, FileOfTwoFullBlocksEndsWithAnEmptyWrite) {
    std::string data;
    for (int i = 0; i < 8192; ++i)
        data.push_back(char(i * 7));
    int slot = AddRawJob("ldfA017host\n", data);
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.WriteSizes(), (std::vector<std::size_t>{4096, 4096, 0}));
    EXPECT_EQ(spooler.Bytes(), data);

    // With translation the empty last block is still written (as nothing).
    spooler.events.clear();
    queue.useTranslation = 1;
    queue.translation[0].count = 0;
    slot = AddRawJob("ldfA017host\n", std::string(4096, 'x'));
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.WriteSizes(), (std::vector<std::size_t>{4096, 0}));
    spooler.events.clear();
    slot = AddRawJob("ldfA017host\n", std::string(5000, 'y'));
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.WriteSizes(), (std::vector<std::size_t>{4096, 904}));
}

TEST_F(RawPrinterTest, TestPage) {
    queue.bannerPage = 1; // the test page never has a banner
    config = queue;
    EXPECT_TRUE(PrintTestPage(printer));
    EXPECT_EQ(spooler.events[1].text, "TEST PAGE");
    EXPECT_EQ(spooler.Bytes(), TestPageBytes("\n\r"));
    EXPECT_EQ(spooler.Count(SpoolEvent::Write), 25u);

    spooler.events.clear();
    config.useTranslation = 1;
    config.translation['\n'] = {2, {'\r', '\n', 0, 0, 0}};
    EXPECT_TRUE(PrintTestPage(printer));
    EXPECT_EQ(spooler.Bytes(), TestPageBytes("\r\n\r"));
}

TEST_F(RawPrinterTest, EachCallPrintsTheNextPrintLine) {
    MakeQueue("raw", queue);
    int slot = AddJob("raw", "ldfA017host\nldfB017host\nldfA017host\n", "cfA017host",
                      {{"dfA017host", "A"}, {"dfB017host", "B"}});
    for (int i = 0; i < 3; ++i) {
        jobs.Slot(slot).row->state = JobState::Idle;
        EXPECT_TRUE(PrintCopy(printer, slot));
    }
    EXPECT_EQ(spooler.Bytes(), "ABA");
    // No print line left: the copy completes as an empty document.
    spooler.events.clear();
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.Bytes(), "");
    EXPECT_EQ(spooler.Sequence(), "Open StartDoc StartPage EndPage EndDoc Close");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(RawPrinterTest, MissingDataFileCompletesWithNothingSent) {
    MakeQueue("raw", queue);
    int slot = AddJob("raw", "ldfA017host\n", "cfA017host");
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.Count(SpoolEvent::Write), 0u);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_EQ(ReadFile(QueuePath("raw", "cfA017host")), "#dfA017host\n");
}

TEST_F(RawPrinterTest, FailuresBeforeOutputLeaveTheJobIdle) {
    struct Case {
        const char* name;
        std::string printerName;
        bool refuseRaw;
        bool failStartPage;
        const char* sequence;
        bool warned;
    } cases[] = {
        {"no printer", "", false, false, "", false},
        {"unknown printer", "Nowhere", false, false, "Open", false},
        {"raw refused", "Printer A", true, false, "Open StartDoc Close", true},
        {"page refused", "Printer A", false, true, "Open StartDoc StartPage EndDoc Close", false},
    };
    for (const auto& c : cases) {
        spooler.events.clear();
        spooler.refuseRaw.clear();
        messages.shown.clear();
        if (c.refuseRaw) spooler.refuseRaw.insert(c.printerName);
        spooler.failStartPage = c.failStartPage;
        queue.printerName = c.printerName;
        int slot = AddRawJob("ldfA017host\n", "data");
        EXPECT_FALSE(PrintCopy(printer, slot)) << c.name;
        EXPECT_EQ(spooler.Sequence(), c.sequence) << c.name;
        EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle) << c.name;
        EXPECT_EQ(ReadFile(QueuePath("raw", "cfA017host")), "ldfA017host\n") << c.name;
        ASSERT_EQ(messages.shown.size(), c.warned ? 1u : 0u) << c.name;
        if (c.warned) {
            EXPECT_EQ(messages.shown[0].id, 32799);
            EXPECT_EQ(messages.shown[0].text,
                      "Your printer driver cannot handle data in raw mode.");
        }
        EXPECT_FALSE(context.IsSet());
        jobs.DiscardJob(slot);
    }
}

TEST_F(RawPrinterTest, ShortWriteOfDataMarksTheCopyAndLeavesTheJobPrinting) {
    spooler.failAfterBytes = 5000;
    int slot = AddRawJob("ldfA017host\nldfA017host\n", std::string(10000, 'd'));
    EXPECT_FALSE(PrintCopy(printer, slot));
    // The write that came up short ends the document; nothing more is offered.
    EXPECT_EQ(spooler.WriteSizes(), (std::vector<std::size_t>{4096, 4096}));
    EXPECT_EQ(spooler.Sequence(), "Open StartDoc StartPage Write EndPage EndDoc Close");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Printing);
    EXPECT_EQ(ReadFile(QueuePath("raw", "cfA017host")), "#dfA017host\nldfA017host\n");
}

TEST_F(RawPrinterTest, ShortWriteOfTheBannerDoesNotMarkTheCopy) {
    queue.bannerPage = 1;
    spooler.failAfterBytes = 3;
    int slot = AddRawJob("Cclass\nldfA017host\n", "data");
    EXPECT_FALSE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.Count(SpoolEvent::Write), 1u);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Printing);
    EXPECT_EQ(ReadFile(QueuePath("raw", "cfA017host")), "Cclass\nldfA017host\n");
}

TEST_F(RawPrinterTest, FailingEndOfDocumentReportsFailure) {
    spooler.failEndDoc = true;
    int slot = AddRawJob("ldfA017host\n", "data");
    EXPECT_FALSE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.Bytes(), "data");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(RawPrinterTest, BusyMarkKeepsASecondDocumentOut) {
    int slot = AddRawJob("ldfA017host\n", "data");
    context.rawDocument = true;
    EXPECT_FALSE(PrintCopy(printer, slot));
    EXPECT_TRUE(spooler.events.empty());
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle);
}

TEST_F(RawPrinterTest, JobPrintsByItsOwnQueuesDefinition) {
    // The current record holds another queue's definition; the job's own file wins, and
    // the record (the queue dialogs') is left as it was.
    config.printerName = "Printer B";
    config.useTranslation = 1;
    config.translation['d'].count = 0;
    int slot = AddRawJob("ldfA017host\n", "data");
    EXPECT_TRUE(PrintCopy(printer, slot));
    EXPECT_EQ(spooler.events[0].printer, "Printer A");
    EXPECT_EQ(spooler.Bytes(), "data");
    EXPECT_EQ(config.printerName, "Printer B");
}

TEST_F(RawPrinterTest, ScsDataGoesThroughTheInterpreterNotTheTranslationTable) {
    EbcdicTable ebcdic;
    ebcdic.fill(' ');
    ebcdic[0xc8] = 'H';
    ebcdic[0x85] = 'e';
    ebcdic[0x93] = 'l';
    ebcdic[0x96] = 'o';
    ScsInterpreter scs(ebcdic);
    RawPrinter scsPrinter(spooler, messages, context, &scs);
    queue.scsEbcdic = 1;
    queue.useTranslation = 1;
    queue.bannerPage = 1;
    queue.translation['H'].count = 0;
    queue.translation['\n'] = {2, {'\r', '\n', 0, 0, 0}};
    int slot = AddRawJob("Cas400\nJqprint\nldfA017host\n", "\xc8\x85\x93\x93\x96\x15");
    EXPECT_TRUE(PrintCopy(scsPrinter, slot));
    // The banner is translated; the interpreter's text is not.
    EXPECT_EQ(spooler.Bytes(), " as400\r\r\n qprint\r\r\n\fHello\n\r");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(RawPrinterTest, ShortWriteOfScsOutputCountsAsAFailedWrite) {
    EbcdicTable ebcdic;
    ebcdic.fill('x');
    ScsInterpreter scs(ebcdic);
    RawPrinter scsPrinter(spooler, messages, context, &scs);
    queue.scsEbcdic = 1;
    spooler.failAfterBytes = 10;
    int slot = AddRawJob("ldfA017host\n", std::string(100, '\xc1'));
    EXPECT_FALSE(PrintCopy(scsPrinter, slot));
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Printing);
    EXPECT_EQ(ReadFile(QueuePath("raw", "cfA017host")), "#dfA017host\n");
}
