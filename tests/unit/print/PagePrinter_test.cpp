// Formatted page printing with the recording page device: page geometry, line
// coordinates, plain-text controls, banner page, test page, translation, failures.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "PrintFixture.h"
#include "RecordingPageDevice.h"
#include "print/PagePrinter.h"
#include "print/ScsInterpreter.h"

using namespace lpd;
using namespace lpd::test;

namespace {

class PagePrinterTest : public SpoolFixture {
  protected:
    PagePrinterTest() : printer(devices, context, clock) {}

    void SetUp() override {
        SpoolFixture::SetUp();
        queue.printerName = "Printer A";
        queue.topMargin = 70;
        queue.bottomMargin = 70;
        queue.leftMargin = 100;
        queue.fontFace = "Courier New";
        queue.fontHeight = -17; // 71 dots at 600 dpi
        devices.vertRes = 6600;
        devices.SetMetrics("Courier New", 71, {90, 10, 60}); // line height 100
        devices.SetMetrics("Courier New", BOLD_FONT_WEIGHT, {1, 0, 1});
    }

    // Prints one text job on queue "lp" with the configuration `queue`.
    int Print(const std::string& data) {
        MakeQueue("lp", queue);
        int slot = AddTextJob("lp", data);
        PrintCopy(printer, slot);
        return slot;
    }

    // The text lines of every page that has any.
    std::vector<std::vector<PageEvent>> Pages() const {
        std::vector<std::vector<PageEvent>> pages;
        for (auto& p : devices.Pages())
            if (!p.empty()) pages.push_back(p);
        return pages;
    }

    static std::string Lines(int from, int to) {
        std::string s;
        for (int i = from; i <= to; ++i)
            s += "line " + std::to_string(i) + "\n";
        return s;
    }

    QueueConfig queue;
    RecordingPageDeviceFactory devices;
    PrintContext context;
    PagePrinter printer;
};

} // namespace

TEST(PageHelpers, TabStopsAndFontScale) {
    TabStops stops = BuildTabStops();
    struct {
        int32_t from, to;
    } tabs[] = {
        {0, 9},     {1, 9},     {8, 9},     {9, 17},    {16, 17},   {17, 25},
        {585, 593}, {593, 597}, {596, 597}, {597, 597}, {599, 597},
    };
    for (auto t : tabs)
        EXPECT_EQ(NextTabStop(stops, t.from), t.to) << "from " << t.from;
    EXPECT_EQ(PrinterFontHeight(-17, 600), 71);
    EXPECT_EQ(PrinterFontHeight(-17, 300), 35); // 70.83 -> 71, halved 35
    EXPECT_EQ(PrinterFontHeight(20, 600), -83); // positive heights come out negative
    EXPECT_EQ(PrinterFontHeight(0, 600), 0);
}

TEST(PageHelpers, CalendarTimeTextHasTwoDigitDayAndNoYear) {
    QDateTime t(QDate(2024, 1, 2), QTime(2, 3, 55));
    EXPECT_EQ(CalendarTimeText(t.toSecsSinceEpoch()), "Tue Jan 02 02:03:55");
    QDateTime u(QDate(2023, 12, 31), QTime(23, 59, 1));
    EXPECT_EQ(CalendarTimeText(u.toSecsSinceEpoch()), "Sun Dec 31 23:59:01");
}

TEST_F(PagePrinterTest, ComputedPageLinesAndCoordinates) {
    // (6600 - 70 - 70) / 100 = 64 lines, and a page holds 65 (indexes 0 to 64).
    int slot = Print(Lines(1, 131));
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].size(), 65u);
    EXPECT_EQ(pages[1].size(), 65u);
    EXPECT_EQ(pages[2].size(), 1u);
    int n = 1;
    for (const auto& page : pages)
        for (std::size_t i = 0; i < page.size(); ++i, ++n) {
            EXPECT_EQ(page[i].text, "line " + std::to_string(n));
            EXPECT_EQ(page[i].x, 100);
            EXPECT_EQ(page[i].y, 70 + int32_t(i) * 100) << "line " << n;
            EXPECT_EQ(page[i].font.height, 71);
            EXPECT_EQ(page[i].font.face, "Courier New");
        }
    EXPECT_EQ(devices.Count(PageEvent::StartPage), 3u);
    EXPECT_EQ(devices.Count(PageEvent::EndPage), 3u);
    EXPECT_EQ(devices.Sequence(),
              "CreateDC ResetDC StartDoc StartPage TextOut EndPage StartPage TextOut EndPage "
              "StartPage TextOut EndPage EndDoc DeleteDC");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_EQ(context.device, nullptr);
    EXPECT_EQ(devices.liveDevices, 0);
}

TEST_F(PagePrinterTest, FullPageAtTheEndLeavesTheNextPageUnended) {
    // 130 lines fill two pages exactly; the third page is started but never ended.
    Print(Lines(1, 130));
    EXPECT_EQ(Pages().size(), 2u);
    EXPECT_EQ(devices.Count(PageEvent::EndPage), 2u);
    EXPECT_EQ(devices.Count(PageEvent::StartPage), 3u);
}

TEST_F(PagePrinterTest, FixedLinesPerPage) {
    queue.linesPerPage = 60;
    Print(Lines(1, 62));
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), 61u);
    EXPECT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(pages[1][0].text, "line 62");
    EXPECT_EQ(pages[1][0].y, 70);
}

TEST_F(PagePrinterTest, LandscapeTakesTheShortSideAsHeight) {
    queue.landscape = 1;
    devices.horzRes = 4800;
    Print(Lines(1, 48));
    EXPECT_EQ(devices.events[1].kind, PageEvent::ResetDC);
    EXPECT_EQ(devices.events[1].orientation, Orientation::Landscape);
    // (4800 - 140) / 100 = 46 lines: 47 on the first page.
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), 47u);
}

TEST_F(PagePrinterTest, PlainTextControls) {
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::vector<std::string>> pages; // text of each line, page by page
    } cases[] = {
        {"CR continues the line", "AB\rCD\n", {{"ABCD"}}},
        {"TAB to column 9", "A\tB\n", {{"A        B"}}},
        {"two TABs", "\t\tX\n", {{std::string(17, ' ') + "X"}}},
        {"BS replaces", "ABC\bX\n", {{"ABX"}}},
        {"BS at column 0", "\bA\n", {{"A"}}},
        {"last line without LF", "one\ntwo", {{"one", "two"}}},
        {"NUL and other controls ignored",
         std::string("A\0B\x01\x1b"
                     "C\n",
                     8),
         {{"ABC"}}},
        {"empty lines count", "a\n\nb\n", {{"a", "", "b"}}},
        {"FF between pages", "p1\fp2\n", {{"p1"}, {"p2"}}},
        {"FF ends a pending line", "p1\fp2", {{"p1"}, {"p2"}}},
        {"two FFs make one break", "p1\f\fp2\n", {{"p1"}, {"p2"}}},
        {"FF at the very end", "p1\n\f", {{"p1"}}},
        {"FF at the start", "\fp1\n", {{"p1"}}},
    };
    for (const auto& c : cases) {
        devices.events.clear();
        Print(c.data);
        auto pages = Pages();
        ASSERT_EQ(pages.size(), c.pages.size()) << c.name;
        for (std::size_t p = 0; p < pages.size(); ++p) {
            ASSERT_EQ(pages[p].size(), c.pages[p].size()) << c.name << " page " << p;
            for (std::size_t i = 0; i < pages[p].size(); ++i) {
                EXPECT_EQ(pages[p][i].text, c.pages[p][i]) << c.name;
                EXPECT_EQ(pages[p][i].y, 70 + int32_t(i) * 100) << c.name;
            }
        }
        EXPECT_EQ(devices.Count(PageEvent::StartPage), devices.Count(PageEvent::EndPage)) << c.name;
    }
}

TEST_F(PagePrinterTest, FormFeedAfterAFullPageAddsNoEmptyPage) {
    Print(Lines(1, 65) + "\f" + Lines(66, 66));
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].size(), 65u);
    EXPECT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(devices.Count(PageEvent::EndPage), 2u);
}

TEST_F(PagePrinterTest, LongLinesKeepTheirLastPosition) {
    std::string data(650, 'x');
    data[598] = 'y';
    data[649] = 'z';
    Print(data + "\n");
    auto lines = devices.TextOuts();
    ASSERT_EQ(lines.size(), 1u);
    // Characters from the 600th on all land on position 599, which a line of 599
    // characters does not draw.
    EXPECT_EQ(lines[0].text.size(), 599u);
    EXPECT_EQ(lines[0].text[598], 'y');
}

TEST_F(PagePrinterTest, BannerPage) {
    queue.bannerPage = 1;
    queue.bannerFontFace = "Arial";
    queue.bannerFontHeight = -40; // 333 -> 166 at 600 dpi
    queue.bannerFontWeight = 700;
    queue.fontCharSet = 204;
    devices.SetMetrics("Arial", 166, {150, 0, 100});
    MakeQueue("lp", queue);
    int slot = AddJob("lp", "Hunix1\nPjoe\nNreport.txt\nldfA001host\n", "cfA001host",
                      {{"dfA001host", "text\n"}});
    std::filesystem::last_write_time(QueuePath("lp", "cfA001host"),
                                     std::filesystem::file_time_type::clock::now());
    ControlFileInfo info;
    ASSERT_TRUE(ParseControlFile(QueuePath("lp", "cfA001host"), info));
    PrintCopy(printer, slot);
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    ASSERT_EQ(pages[0].size(), 5u);
    const char* starts[] = {"User : joe", "From : unix1", "Title : report.txt",
                            "Job start : ", "Printed at : "};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(pages[0][std::size_t(i)].text.rfind(starts[i], 0), 0u)
            << pages[0][std::size_t(i)].text;
        EXPECT_EQ(pages[0][std::size_t(i)].y, 70 + i * 3 * 150); // each followed by two blank lines
        EXPECT_EQ(pages[0][std::size_t(i)].x, 100);
        EXPECT_EQ(pages[0][std::size_t(i)].font.face, "Arial");
        EXPECT_EQ(pages[0][std::size_t(i)].font.height, 166);
        EXPECT_EQ(pages[0][std::size_t(i)].font.weight, 700);
        EXPECT_EQ(pages[0][std::size_t(i)].font.charSet, 204); // the text font's set
    }
    // Times are local calendar times without the year.
    auto expectTime = [](int64_t t) {
        return QLocale::c()
            .toString(QDateTime::fromSecsSinceEpoch(t), "ddd MMM dd HH:mm:ss")
            .toStdString();
    };
    EXPECT_EQ(pages[0][3].text, "Job start : " + expectTime(info.controlTime));
    EXPECT_EQ(pages[0][4].text, "Printed at : " + expectTime(clock.now));
    ASSERT_EQ(pages[1].size(), 1u);
    EXPECT_EQ(pages[1][0].text, "text");
    EXPECT_EQ(pages[1][0].y, 70);
    EXPECT_EQ(pages[1][0].font.face, "Courier New");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}

TEST_F(PagePrinterTest, BannerFromLineWithClassButNoHost) {
    queue.bannerPage = 1;
    queue.bannerFontFace = "Courier New";
    queue.bannerFontHeight = -17;
    MakeQueue("lp", queue);
    int slot = AddJob("lp", "Creport\nldfA001host\n", "cfA001host", {{"dfA001host", "x\n"}});
    PrintCopy(printer, slot);
    auto pages = Pages();
    ASSERT_GE(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 3u); // no user, no title
    EXPECT_EQ(pages[0][0].text, "From : ");
    EXPECT_EQ(pages[0][1].text.rfind("Job start : ", 0), 0u);
}

TEST_F(PagePrinterTest, BannerFontOfHeightZeroEndsAPageAfterEveryLine) {
    // A font whose line height is 0 gives 0 lines per page.
    queue.bannerPage = 1;
    devices.SetMetrics("", 0, {0, 0, 0});
    Print("x\n");
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 6u); // user, from, title, job start, printed at; then the text
    EXPECT_EQ(pages[0][0].y, 70);
    EXPECT_EQ(pages[1][0].y, 70);
}

TEST_F(PagePrinterTest, TestPage) {
    queue.bannerPage = 1; // the test page has no banner
    config = queue;       // the test page prints the current configuration as it is
    PrintTestPage(printer);
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].size(), 64u);
    std::string ruler;
    for (int i = 0; i < 40; ++i)
        ruler += "1234567890";
    EXPECT_EQ(pages[0][0].text, ruler);
    EXPECT_EQ(pages[0][1].text, "01 ... Varnix W32 LPD Demo ...");
    EXPECT_EQ(pages[0][62].text, "62 ... Varnix W32 LPD Demo ...");
    EXPECT_EQ(pages[0][62].y, 70 + 62 * 100);
    EXPECT_EQ(pages[0][63].text, ruler);
    EXPECT_EQ(devices.events[2].kind, PageEvent::StartDoc);
    EXPECT_EQ(devices.events[2].text, "TEST PAGE");
    EXPECT_EQ(devices.Count(PageEvent::EndPage), 1u);
}

TEST_F(PagePrinterTest, TranslationAppliesToTheDataNotToTheBanner) {
    queue.useTranslation = 1;
    queue.bannerPage = 1;
    queue.bannerFontFace = "Courier New";
    queue.bannerFontHeight = -17;
    queue.translation['A'].bytes[0] = 'a';
    queue.translation['\f'].count = 0; // form feeds dropped: text runs on
    queue.translation['#'] = {2, {'\r', '\n', 0, 0, 0}};
    MakeQueue("lp", queue);
    int slot =
        AddJob("lp", "PANNA\nldfA001host\n", "cfA001host", {{"dfA001host", "ABBA\fAB#CA\n"}});
    PrintCopy(printer, slot);
    auto pages = Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0][0].text, "User : ANNA");
    ASSERT_EQ(pages[1].size(), 2u);
    EXPECT_EQ(pages[1][0].text, "aBBaaB");
    EXPECT_EQ(pages[1][1].text, "Ca");
}

TEST_F(PagePrinterTest, EachCallPrintsTheNextPrintLine) {
    MakeQueue("lp", queue);
    int slot = AddJob("lp", "ldfA001host\nldfB001host\n", "cfA001host",
                      {{"dfA001host", "first\n"}, {"dfB001host", "second\n"}});
    PrintCopy(printer, slot);
    jobs.Slot(slot).row->state = JobState::Idle;
    PrintCopy(printer, slot);
    auto lines = devices.TextOuts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "first");
    EXPECT_EQ(lines[1].text, "second");
    EXPECT_EQ(ReadFile(QueuePath("lp", "cfA001host")), "#dfA001host\n#dfB001host\n");
}

TEST_F(PagePrinterTest, MissingDataFileCompletesTheCopyWithoutText) {
    MakeQueue("lp", queue);
    int slot = AddJob("lp", "ldfA001host\nldfA001host\n", "cfA001host");
    PrintCopy(printer, slot);
    EXPECT_TRUE(devices.TextOuts().empty());
    EXPECT_EQ(devices.Count(PageEvent::EndDoc), 1u);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_EQ(ReadFile(QueuePath("lp", "cfA001host")), "#dfA001host\nldfA001host\n");
}

TEST_F(PagePrinterTest, NoPrinterOrUnknownPrinterLeavesTheJobIdle) {
    for (const char* name : {"", "No Such Printer"}) {
        queue.printerName = name;
        devices.events.clear();
        int slot = Print("x\n");
        EXPECT_TRUE(devices.events.empty()) << name;
        EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle) << name;
        EXPECT_EQ(context.device, nullptr);
        EXPECT_EQ(ReadFile(QueuePath("lp", "cfA001host")).substr(0, 1), "H") << "not marked";
        jobs.DiscardJob(slot);
    }
}

TEST_F(PagePrinterTest, BusyMarkKeepsASecondDocumentOut) {
    context.rawDocument = true;
    int slot = Print("x\n");
    EXPECT_TRUE(devices.events.empty());
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Idle);
}

TEST_F(PagePrinterTest, ScsDataIsPlacedByTheInterpreterInTheQueueFont) {
    EbcdicTable ebcdic;
    ebcdic.fill(' ');
    ebcdic[0xc1] = 'A';
    ebcdic[0xc2] = 'B';
    ScsInterpreter scs(ebcdic);
    PagePrinter scsPrinter(devices, context, clock, &scs);
    queue.scsEbcdic = 1;
    queue.useTranslation = 1;
    queue.translation[0xc1].count = 0; // not used for SCS data
    MakeQueue("lp", queue);
    // A, B, NL, carriage return... : C1 C2 15 C1 0D C1 (the last drawn twice: bold).
    int slot = AddTextJob("lp", "\xc1\xc2\x15\xc1\x0d\xc1");
    PrintCopy(scsPrinter, slot);
    auto text = devices.TextOuts();
    ASSERT_EQ(text.size(), 4u);
    EXPECT_EQ(text[0].text, "A");
    EXPECT_EQ(text[0].x, 100);
    EXPECT_EQ(text[0].y, 70);
    EXPECT_EQ(text[1].text, "B");
    EXPECT_EQ(text[1].x, 160); // one column = the maximum character width
    EXPECT_EQ(text[2].y, 170);
    EXPECT_EQ(text[2].font.weight, 0);
    EXPECT_EQ(text[3].x, 100);
    EXPECT_EQ(text[3].y, 170);
    EXPECT_EQ(text[3].font.weight, BOLD_FONT_WEIGHT);
    EXPECT_EQ(text[3].font.height, 71);
    EXPECT_EQ(devices.Count(PageEvent::EndPage), 1u) << "the page drawn by SCS is ended";
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
}
