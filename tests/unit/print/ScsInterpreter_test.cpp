// The SCS/EBCDIC interpreter: byte streams from an AS/400 host against the printer text
// of the raw entry and the characters drawn by the page entry, with the state that one
// job leaves to the next.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "print/EbcdicMap.h"
#include "print/ScsInterpreter.h"

using namespace lpd;
using lpd::test::PageEvent;
using lpd::test::RecordingPageDeviceFactory;
using lpd::test::RecordingSpooler;

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values)
        s.push_back(char(v));
    return s;
}
std::string Repeat(int value, int n) {
    return std::string(std::size_t(n), char(value));
}

// The US mapping file of the distribution: C1 is A, 85 is e, 40 is a blank...
EbcdicTable UsTable() {
    EbcdicTable t = BlankEbcdicTable();
    EXPECT_TRUE(LoadEbcdicMap(LPD_SOURCE_DIR "/res/ebcdic/ebcdic52.map", t));
    return t;
}

class Scs : public ::testing::Test {
  protected:
    // One raw job (state reset first, as the raw path does); the bytes the spooler took.
    std::string RawJob(const std::string& in) {
        scs_.ResetState();
        return RawFeed(in);
    }
    std::string RawFeed(const std::string& in) {
        RecordingSpooler spooler;
        auto printer = spooler.OpenPrinter("Printer A");
        EXPECT_TRUE(scs_.ScsToPrinter(*printer, in));
        return spooler.Bytes();
    }
    // One page job: the device's calls from its first page on.
    // sheetLines: lines the sheet holds (0: no limit).
    std::vector<PageEvent> PageJob(const std::string& in, int32_t sheetLines = 0) {
        scs_.ResetPageState();
        return PageFeed(in, sheetLines);
    }
    std::vector<PageEvent> PageFeed(const std::string& in, int32_t sheetLines = 0) {
        pages_.events.clear();
        auto dc = pages_.CreateDC("Printer A");
        pages_.events.clear();
        dc->StartPage();
        ScsPageSetup page = PageSetupFor(dc.get());
        page.sheetLines = sheetLines;
        scs_.ScsToPage(page, in);
        dc.reset();
        pages_.events.pop_back(); // DeleteDC
        return pages_.events;
    }
    ScsPageSetup PageSetupFor(PageDevice* dc) {
        ScsPageSetup page;
        page.device = dc;
        page.textFont.face = "Courier New";
        page.textFont.height = -50;
        page.textFont.weight = 400;
        page.boldFont = page.textFont;
        page.boldFont.weight = 800;
        page.leftMargin = 100;
        page.topMargin = 200;
        page.lineHeight = 60;
        page.charWidth = 30;
        page.currentLine = &currentLine_;
        return page;
    }
    static std::vector<PageEvent> Only(const std::vector<PageEvent>& events, PageEvent::Kind k) {
        std::vector<PageEvent> out;
        for (const auto& e : events)
            if (e.kind == k) out.push_back(e);
        return out;
    }
    static std::string Kinds(const std::vector<PageEvent>& events) {
        std::string s;
        for (const auto& e : events) {
            if (e.kind == PageEvent::SelectFont) continue;
            s += e.kind == PageEvent::TextOut     ? 'T'
                 : e.kind == PageEvent::StartPage ? 'S'
                 : e.kind == PageEvent::EndPage   ? 'E'
                                                  : '?';
        }
        return s;
    }

    EbcdicTable table_ = UsTable();
    ScsInterpreter scs_{table_};
    RecordingPageDeviceFactory pages_;
    int32_t currentLine_ = 0;
};

// Raw entry: one row per stream.
struct RawCase {
    const char* name;
    std::string in;
    std::string out;
};

TEST_F(Scs, RawStreamsGiveThePrinterText) {
    const std::string hundred = Repeat(0xC1, 100), hundredA(100, 'A');
    const RawCase cases[] = {
        {"Hello and new line", Bytes({0xC8, 0x85, 0x93, 0x93, 0x96, 0x15}), "Hello\n\r"},
        {"absolute horizontal position", Bytes({0x34, 0xC0, 0x0B, 0xC1}), "          A"},
        {"absolute position behind the column emits nothing",
         Bytes({0xC1, 0xC1, 0xC1, 0x34, 0xC0, 0x02, 0xC2}), "AAAB"},
        {"relative horizontal position", Bytes({0xC1, 0x34, 0xC8, 0x04, 0xC2}), "A   B"},
        {"absolute vertical position", Bytes({0x34, 0xC4, 0x03, 0xC1}), "\n\nA"},
        {"relative vertical position", Bytes({0x25, 0x34, 0x4C, 0x03, 0xC1}), "\n\n\nA"},
        {"position value 0 does nothing", Bytes({0x34, 0xC0, 0x00, 0xC1}), "A"},
        {"unknown byte after 0x34 is dropped", Bytes({0x34, 0xC1, 0xC2}), "B"},
        {"line width 80 wraps a 100-character line without added bytes",
         Bytes({0x2B, 0xC1, 0x03, 0x50, 0xC3}) + hundred + Bytes({0x15}), hundredA + "\n\r"},
        {"set vertical format then 66 line feeds: the 66th is a form feed",
         Bytes({0x2B, 0xC2, 0x02, 0x42}) + Repeat(0x25, 66) + Bytes({0xC1}),
         std::string(65, '\n') + "\fA"},
        {"66 lines per page: the 66th new line is a form feed",
         Bytes({0x2B, 0xC2, 0x02, 0x42}) + Repeat(0x15, 66),
         [] {
             std::string s;
             for (int i = 0; i < 65; ++i)
                 s += "\n\r";
             return s + "\f";
         }()},
        {"D4 takes its first parameter, the rest prints",
         Bytes({0x2B, 0xD4, 0x04, 0x01, 0xC1, 0xC2}), "AB"},
        {"FE takes its first parameter, the rest prints",
         Bytes({0x2B, 0xFE, 0x05, 0x01, 0xC1, 0xC2}), "AB"},
        {"line density control is skipped whole", Bytes({0x2B, 0xC6, 0x04, 0x01, 0x02, 0x03, 0xC1}),
         "A"},
        {"D1 with its length is skipped whole",
         Bytes({0x2B, 0xD1, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0xC1}), "A"},
        {"unknown format control is dropped", Bytes({0x2B, 0x40, 0xC1}), "A"},
        {"ignored control as length ends the control", Bytes({0x2B, 0xC1, 0x00, 0xC1}), "A"},
        {"transparent count 3: exactly the three data bytes are dropped",
         Bytes({0x35, 0x03, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5}), "DE"},
        {"transparent count 1", Bytes({0x35, 0x01, 0xC1, 0xC2}), "B"},
        {"transparent count 2", Bytes({0x35, 0x02, 0xC1, 0xC2, 0xC3}), "C"},
        {"ASCII transparent 0x03 alike", Bytes({0x03, 0x02, 0x1B, 0x45, 0xC1}), "A"},
        {"transparent count 0 (an ignored control) ends at once", Bytes({0x35, 0x00, 0xC1}), "A"},
        {"0x19 in text", Bytes({0xC1, 0x19, 0xC2}), "AB"},
        {"0x19 between 0x2B and its command", Bytes({0x2B, 0x19, 0xC1, 0x03, 0x50, 0xC3}) + hundred,
         hundredA},
        {"0x19 between 0x34 and its command", Bytes({0x34, 0x19, 0xC0, 0x19, 0x0B, 0xC1}),
         "          A"},
        {"ignored controls print nothing", Bytes({0xC1, 0x00, 0x09, 0x0A, 0x1A, 0x23, 0xC2}), "AB"},
        {"underscore prints", Bytes({0x6D, 0x6D}), "__"},
        {"0x01 in text prints through the table", Bytes({0x01, 0xC1}), " A"},
        {"form feed", Bytes({0xC1, 0x0C, 0x3A}), "A\f\f"},
        {"carriage return", Bytes({0xC1, 0x0D, 0xC2}), "A\rB"},
        {"backspace emits 0x08 even at column 0", Bytes({0x16, 0xC1, 0x36}), "\bA\b"},
        {"line feed", Bytes({0xC1, 0x25, 0xC2}), "A\nB"},
        {"tab from column 1 to 9", Bytes({0xC1, 0x05, 0xC2}), "A        B"},
        {"tab from 9 to 17", Bytes({0x39, 0x05, 0xC1}), std::string(17, ' ') + "A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScsInterpreter fresh(table_);
        RecordingSpooler spooler;
        auto printer = spooler.OpenPrinter("Printer A");
        fresh.ScsToPrinter(*printer, c.in);
        EXPECT_EQ(spooler.Bytes(), c.out);
    }
}

TEST_F(Scs, SetHorizontalFormatSetsTheWidthAndDropsTheRestOfTheControl) {
    RawJob(Bytes({0x2B, 0xC1, 0x03, 0x50, 0xC1}));
    EXPECT_EQ(scs_.State().maxPrintPosition, 80);
    EXPECT_EQ(scs_.State().column, 0) << "the byte after the parameter was dropped";
    EXPECT_EQ(RawJob(Repeat(0xC1, 100)), Repeat('A', 100));
    EXPECT_EQ(scs_.State().column, 20);
    EXPECT_EQ(scs_.State().scsLine, 1);
    // A length of 1 (no parameter) or a width of 0 give back the default.
    RawJob(Bytes({0x2B, 0xC1, 0x01}));
    EXPECT_EQ(scs_.State().maxPrintPosition, 132);
    RawJob(Bytes({0x2B, 0xC1, 0x03, 0x50, 0x00, 0x2B, 0xC1, 0x02, 0x00}));
    EXPECT_EQ(scs_.State().maxPrintPosition, 132);
    RawJob(Bytes({0x2B, 0xC2, 0x02, 0x42}));
    EXPECT_EQ(scs_.State().maxPrintLine, 66);
    RawJob(Bytes({0x2B, 0xC2, 0x01}));
    EXPECT_EQ(scs_.State().maxPrintLine, 255);
}

TEST_F(Scs, AJobEndingInsideAControlLeavesItsSkipCountToTheNextJob) {
    // 2B C1 05 50: the width is set and three more bytes of the control are to come.
    EXPECT_EQ(RawJob(Bytes({0xC1, 0x2B, 0xC1, 0x05, 0x50})), "A");
    EXPECT_EQ(scs_.State().skipCount, 3);
    EXPECT_EQ(RawJob(Bytes({0xC1, 0xC2, 0xC3, 0xC4, 0xC5})), "DE");
    EXPECT_EQ(scs_.State().maxPrintPosition, 80) << "the line width outlives the job";
    // A control cut off before its parameter does not carry: the parser state is reset.
    EXPECT_EQ(RawJob(Bytes({0x2B, 0xC1})), "");
    EXPECT_EQ(RawJob(Bytes({0xC1})), "A");
    // The page path takes over what the raw path left.
    RawJob(Bytes({0x35, 0x04, 0xC1}));
    auto texts = Only(PageJob(Bytes({0xC1, 0xC2, 0xC3, 0xC4})), PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "D");
}

TEST_F(Scs, ResetClearsPositionButKeepsFormat) {
    RawJob(Bytes({0x2B, 0xC2, 0x02, 0x0A, 0x34, 0xC0, 0x0B, 0x34, 0xC4, 0x03}));
    EXPECT_EQ(scs_.State().column, 10);
    EXPECT_EQ(scs_.State().scsLine, 2);
    EXPECT_EQ(RawJob(Bytes({0xC1})), "A");
    EXPECT_EQ(scs_.State().column, 1);
    EXPECT_EQ(scs_.State().scsLine, 0);
    EXPECT_EQ(scs_.State().maxPrintLine, 10);
}

TEST_F(Scs, OutputIsTheSameWholeByteByByteAndInRandomPieces) {
    std::string in = Bytes({0x2B, 0xC1, 0x03, 0x28, 0x40}) + Repeat(0xC1, 50) +
                     Bytes({0x2B, 0xC2, 0x02, 0x05, 0x15, 0x34, 0xC0, 0x0B, 0x85, 0x05, 0x93,
                            0x35, 0x03, 0x01, 0x02, 0x03, 0x96, 0x25, 0x25, 0x25, 0x25, 0x25,
                            0x2B, 0xD4, 0x04, 0x01, 0xC1, 0x16, 0x0D, 0xC2, 0x0C, 0x19, 0xC3,
                            0x34, 0x4C, 0x04, 0xC4, 0x2B, 0xC6, 0x05, 0x01, 0x02, 0x03, 0x04});
    const std::string whole = RawJob(in);
    std::string byByte;
    scs_.ResetState();
    for (char c : in)
        byByte += RawFeed(std::string(1, c));
    EXPECT_EQ(byByte, whole);
    std::mt19937 rng(4);
    for (int round = 0; round < 20; ++round) {
        scs_.ResetState();
        std::string pieces;
        for (std::size_t at = 0; at < in.size();) {
            std::size_t n = std::min<std::size_t>(in.size() - at, 1 + rng() % 9);
            pieces += RawFeed(in.substr(at, n));
            at += n;
        }
        EXPECT_EQ(pieces, whole) << "round " << round;
    }
    // The page path alike: the same calls whole and byte by byte.
    RawJob(Bytes({0x2B, 0xC1, 0x01, 0x2B, 0xC2, 0x01}));
    auto pageWhole = PageJob(in);
    scs_.ResetPageState();
    pages_.events.clear();
    auto dc = pages_.CreateDC("Printer A");
    pages_.events.clear();
    dc->StartPage();
    ScsPageSetup page = PageSetupFor(dc.get());
    for (char c : in)
        scs_.ScsToPage(page, uint8_t(c));
    ASSERT_EQ(pages_.events.size(), pageWhole.size());
    for (std::size_t i = 0; i < pageWhole.size(); ++i) {
        EXPECT_EQ(pages_.events[i].kind, pageWhole[i].kind) << i;
        EXPECT_EQ(pages_.events[i].x, pageWhole[i].x) << i;
        EXPECT_EQ(pages_.events[i].y, pageWhole[i].y) << i;
        EXPECT_EQ(pages_.events[i].text, pageWhole[i].text) << i;
    }
}

TEST_F(Scs, RandomStreamsGiveTheSameOutputHoweverTheyAreFedAndWithTheLogOn) {
    // Mostly characters, with every control byte often enough to matter.
    std::mt19937 rng(7);
    const std::string controls =
        Bytes({0x34, 0x2B, 0xC0, 0xC1, 0xC2, 0xC4, 0xC6, 0xC8, 0x4C, 0xD1, 0xD2, 0xD3, 0xD4,
               0xFE, 0x00, 0x15, 0x25, 0x0C, 0x0D, 0x35, 0x03, 0x01, 0x16, 0x05, 0x19, 0x06});
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        // Odd rounds: short lines and pages, few controls, so lines wrap and pages fill
        // while characters are printed.
        std::string in = round % 2 ? Bytes({0x2B, 0xC1, 0x02, 0x0A, 0x2B, 0xC2, 0x02, 0x05}) : "";
        const unsigned controlEvery = round % 2 ? 60 : 4;
        for (int i = 0; i < 20000; ++i)
            in += rng() % controlEvery == 0 ? controls[rng() % controls.size()] : char(rng() % 256);
        ScsInterpreter a(table_), b(table_);
        RecordingSpooler whole, pieces;
        auto pa = whole.OpenPrinter("Printer A");
        auto pb = pieces.OpenPrinter("Printer A");
        a.ScsToPrinter(*pa, in);
        std::size_t logged = 0;
        b.SetLog([&](const char*) { ++logged; });
        for (std::size_t at = 0; at < in.size();) {
            std::size_t n = std::min<std::size_t>(in.size() - at, rng() % 300);
            b.ScsToPrinter(*pb, in.substr(at, n));
            at += n;
        }
        EXPECT_EQ(pieces.Bytes(), whole.Bytes()) << "the logged path prints what the fast one does";
        EXPECT_EQ(logged, whole.Bytes().size()) << "one log line per byte sent";
        EXPECT_GE(a.State().parserState, 0);
        EXPECT_LE(a.State().parserState, 5);
        EXPECT_GE(a.State().skipCount, 0);
        EXPECT_LE(a.State().skipCount, 255);

        // Page path: the same characters at the same places whole and byte by byte.
        auto draw = [&](bool split) {
            RecordingPageDeviceFactory f;
            auto dc = f.CreateDC("Printer A");
            ScsInterpreter scs(table_);
            scs.ResetPageState();
            ScsPageSetup page = PageSetupFor(dc.get());
            if (!split) scs.ScsToPage(page, in);
            // Byte by byte no run outlives a call: each character takes the plain steps,
            // which the bulk stretches of a whole feed must match.
            for (std::size_t at = 0; split && at < in.size(); ++at)
                scs.ScsToPage(page, uint8_t(in[at]));
            std::string trace;
            for (const auto& e : f.events) {
                if (e.kind == PageEvent::TextOut)
                    trace += std::to_string(e.x) + "," + std::to_string(e.y) + "," + e.text +
                             std::to_string(e.font.weight) + ";";
                if (e.kind == PageEvent::StartPage) trace += "|";
            }
            return trace;
        };
        EXPECT_EQ(draw(true), draw(false));
    }
}

TEST_F(Scs, RawOutputIsWrittenInFewCallsAndWriteFailuresAreReported) {
    RecordingSpooler spooler;
    auto printer = spooler.OpenPrinter("Printer A");
    const std::string in = Repeat(0xC1, 200000);
    scs_.ResetState();
    EXPECT_TRUE(scs_.ScsToPrinter(*printer, in));
    // 132 columns by 255 lines: the printer wraps the lines itself, a full page is a form feed.
    std::string expected;
    for (int i = 1; i <= 200000; ++i) {
        expected += 'A';
        if (i % (132 * 255) == 0) expected += '\f';
    }
    EXPECT_EQ(spooler.Bytes(), expected);
    EXPECT_LE(spooler.Count(lpd::test::SpoolEvent::Write), 4u);
    // A block whose output is empty makes no write.
    EXPECT_TRUE(scs_.ScsToPrinter(*printer, Bytes({0x00, 0x2B})));
    EXPECT_LE(spooler.Count(lpd::test::SpoolEvent::Write), 4u);

    RecordingSpooler full;
    full.failAfterBytes = 3;
    scs_.ResetState();
    auto refusing = full.OpenPrinter("Printer A");
    EXPECT_FALSE(scs_.ScsToPrinter(*refusing, Bytes({0x0C, 0xC1, 0xC2, 0xC3, 0xC4})));
    EXPECT_EQ(full.Bytes(), "\fAB");
}

TEST_F(Scs, RawEntryLogsEveryByteItEmitsWhileTheLogIsOpen) {
    std::vector<std::string> log;
    bool open = true;
    scs_.SetLog([&](const char* m) { log.emplace_back(m); }, [&] { return open; });
    RawJob(Bytes({0xC1, 0x15, 0x2B, 0xC1, 0x03, 0x50, 0x00}));
    const std::vector<std::string> expected = {"x=0,y=0, value 41", "x=0,y=1, value 0a",
                                               "x=0,y=1, value 0d"};
    EXPECT_EQ(log, expected);
    open = false;
    log.clear();
    RawJob(Bytes({0xC1, 0x15}));
    EXPECT_TRUE(log.empty());
}

TEST_F(Scs, TheTableIsReadAsItStandsAtEachByte) {
    table_[0xC1] = 0x1C1; // only the low byte counts
    EXPECT_EQ(RawJob(Bytes({0xC1})), "\xc1");
    EbcdicTable blank = BlankEbcdicTable();
    ScsInterpreter unloaded(blank);
    RecordingSpooler spooler;
    auto printer = spooler.OpenPrinter("Printer A");
    unloaded.ScsToPrinter(*printer, Bytes({0xC8, 0x85, 0x15}));
    EXPECT_EQ(spooler.Bytes(), "  \n\r") << "without a mapping file every character is a blank";
}

// Page entry.

TEST_F(Scs, PageEntryDrawsEachCharacterAtItsColumnAndLine) {
    auto events =
        PageJob(Bytes({0xC8, 0x85, 0x15, 0x34, 0xC0, 0x0B, 0xC1, 0x25, 0xC2, 0x05, 0xC3, 0x16, 0xC4,
                       0x0D, 0x34, 0xC4, 0x05, 0x34, 0xC8, 0x03, 0xC5, 0x34, 0x4C, 0x02, 0xC6}));
    auto texts = Only(events, PageEvent::TextOut);
    struct Expect {
        std::string text;
        int column, line;
    };
    const std::vector<Expect> expected = {
        {"H", 0, 0},  {"e", 1, 0},  {"A", 10, 1}, {"B", 11, 2},
        {"C", 17, 2}, {"D", 17, 2}, {"E", 2, 4},  {"F", 3, 5},
    };
    ASSERT_EQ(texts.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(texts[i].text, expected[i].text);
        EXPECT_EQ(texts[i].x, 100 + expected[i].column * 30);
        EXPECT_EQ(texts[i].y, 200 + expected[i].line * 60);
        EXPECT_EQ(texts[i].font.weight, 400);
    }
    EXPECT_EQ(Kinds(events), "STTTTTTTT") << "no blanks drawn, no page made";
    EXPECT_EQ(currentLine_, 1);
}

TEST_F(Scs, OverstrikeOnThePagePathIsDrawnInBold) {
    auto texts = Only(PageJob(Bytes({0xC1, 0x0D, 0xC1, 0x0D, 0xC2, 0x16, 0xC1, 0x15, 0xC1})),
                      PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_EQ(texts[0].font.weight, 400);
    EXPECT_EQ(texts[1].font.weight, 800) << "A over A";
    EXPECT_EQ(texts[1].x, texts[0].x);
    EXPECT_EQ(texts[1].y, texts[0].y);
    EXPECT_EQ(texts[2].font.weight, 400) << "B over A is no overstrike";
    EXPECT_EQ(texts[3].font.weight, 400) << "A over B: the memory holds the last character";
    EXPECT_EQ(texts[4].font.weight, 400) << "the next line is fresh";
    EXPECT_EQ(texts[4].font.face, "Courier New");
    EXPECT_EQ(scs_.PageMemoryAt(0, 0), 'A');
    EXPECT_EQ(scs_.PageMemoryAt(1, 0), 'A');

    // Past column 254 nothing is remembered, so nothing is bold.
    const std::string far = Bytes({0x34, 0xC4, 0x01, 0x34, 0xC0, 0xFF, 0x34, 0xC8, 0x03});
    texts = Only(PageJob(far + Bytes({0xC1, 0x0D}) + far + Bytes({0xC1})), PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0].x, 100 + 256 * 30);
    EXPECT_EQ(texts[1].font.weight, 400);
}

TEST_F(Scs, FormFeedMakesThePageBreakOnlyAtTheNextCharacter) {
    // Two form feeds in a row make one break; one at the end adds no page.
    auto events = PageJob(Bytes({0xC1, 0x0C, 0x3A, 0x25, 0xC2, 0x0C}));
    EXPECT_EQ(Kinds(events), "STEST");
    auto texts = Only(events, PageEvent::TextOut);
    EXPECT_EQ(texts[1].y, 200 + 60) << "the line feed after the form feed still counts";
    EXPECT_TRUE(scs_.State().pageBreakPending);
    // The new page forgets what was drawn: A over the old page's A is not bold.
    texts = Only(PageJob(Bytes({0xC1, 0x0C, 0xC1})), PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1].font.weight, 400);
    // A reset drops a pending break left by the previous job.
    PageJob(Bytes({0xC1, 0x0C}));
    EXPECT_EQ(Kinds(PageJob(Bytes({0xC1}))), "ST");
}

TEST_F(Scs, PageLengthComesFromTheStream) {
    // 66 lines: the 66th line feed ends the page before the next character.
    auto events = PageJob(Bytes({0x2B, 0xC2, 0x02, 0x42, 0xC1}) + Repeat(0x25, 65) +
                          Bytes({0xC2, 0x25, 0xC3}));
    EXPECT_EQ(Kinds(events), "STTEST");
    auto texts = Only(events, PageEvent::TextOut);
    EXPECT_EQ(texts[1].y, 200 + 65 * 60);
    EXPECT_EQ(texts[2].y, 200);
    EXPECT_EQ(texts[2].x, 100);
    // Line width 80: the 81st character starts the next line.
    texts = Only(PageJob(Bytes({0x2B, 0xC1, 0x03, 0x50, 0x40}) + Repeat(0xC1, 100)),
                 PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 100u);
    EXPECT_EQ(texts[79].x, 100 + 79 * 30);
    EXPECT_EQ(texts[80].x, 100);
    EXPECT_EQ(texts[80].y, 200 + 60);
    // A page length set below the current line, in the middle of a run of text on it:
    // the next character still goes on that line, the one after it on a new page.
    events = PageJob(Bytes({0xC1, 0x15, 0xC1, 0x2B, 0xC2, 0x02, 0x01, 0xC2, 0xC3}));
    EXPECT_EQ(Kinds(events), "STTTEST");
    texts = Only(events, PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2].y, 200 + 60);
    EXPECT_EQ(texts[3].y, 200) << "C at the top of the next page";
    PageJob(Bytes({0x2B, 0xC2, 0x02, 0x00})); // the default page length again
}

TEST_F(Scs, APageEndsWhereTheSheetEndsWhenTheStreamsPageIsLonger) {
    // The default page length (255 lines) on a sheet of 3 lines: the 4th line starts the
    // next sheet instead of being drawn below the bottom.
    std::string fourLines = Bytes({0xC1, 0x15, 0xC2, 0x15, 0xC3, 0x15, 0xC4});
    auto events = PageJob(fourLines, 3);
    EXPECT_EQ(Kinds(events), "STTTEST");
    auto texts = Only(events, PageEvent::TextOut);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[2].y, 200 + 2 * 60);
    EXPECT_EQ(texts[3].y, 200) << "D at the top of the second sheet";
    // A page length set by the host that is shorter than the sheet still rules.
    events = PageJob(Bytes({0x2B, 0xC2, 0x02, 0x02}) + fourLines, 3);
    EXPECT_EQ(Kinds(events), "STTESTT") << "pages of two lines";
    // Without a sheet size only the stream's page length counts (set back to its
    // default here, as the page length carries from job to job).
    EXPECT_EQ(Kinds(PageJob(Bytes({0x2B, 0xC2, 0x02, 0x00}) + fourLines)), "STTTT");
}

TEST_F(Scs, WithoutAPrintContextNothingIsDrawnAndNoBreakIsPending) {
    scs_.ResetPageState();
    ScsPageSetup page = PageSetupFor(nullptr);
    scs_.ScsToPage(page, Bytes({0xC1, 0x0C, 0xC1}));
    EXPECT_FALSE(scs_.State().pageBreakPending);
    EXPECT_EQ(currentLine_, 1);
}

TEST_F(Scs, PageEntrySelectsAFontOnlyWhenItChanges) {
    auto events = PageJob(Repeat(0xC1, 10) + Bytes({0x0D, 0xC1, 0xC1, 0xC2}));
    auto fonts = Only(events, PageEvent::SelectFont);
    ASSERT_EQ(fonts.size(), 3u);
    EXPECT_EQ(fonts[0].font.weight, 400);
    EXPECT_EQ(fonts[1].font.weight, 800);
    EXPECT_EQ(fonts[2].font.weight, 400);
    // After a page break the font is selected again.
    events = PageJob(Bytes({0xC1, 0x0C, 0xC2}));
    EXPECT_EQ(Only(events, PageEvent::SelectFont).size(), 2u);
}

// A device that draws fixed-pitch runs in one call, to see how the runs are cut.
class RunDevice : public PageDevice {
  public:
    struct Call {
        int32_t x, y, pitch;
        std::string text;
        int32_t weight;
    };
    void ResetDC(Orientation) override {}
    int32_t LogPixelsY() override { return 600; }
    int32_t VertRes() override { return 6600; }
    int32_t HorzRes() override { return 4800; }
    TextMetrics SelectFont(const FontSpec& f) override {
        weight_ = f.weight;
        return {};
    }
    void TextOut(int32_t x, int32_t y, std::string_view b) override {
        calls.push_back({x, y, 0, std::string(b), weight_});
    }
    void TextOutAtPitch(int32_t x, int32_t y, std::string_view b, int32_t pitch) override {
        calls.push_back({x, y, pitch, std::string(b), weight_});
    }
    void StartDoc(const std::string&) override {}
    void StartPage() override { calls.push_back({0, 0, 0, "<page>", 0}); }
    void EndPage() override {}
    void EndDoc() override {}
    std::vector<Call> calls;

  private:
    int32_t weight_ = 0;
};

TEST_F(Scs, CharactersInARowAreDrawnAsOneFixedPitchRun) {
    RunDevice dc;
    scs_.ResetPageState();
    ScsPageSetup page = PageSetupFor(&dc);
    // "ABC" NL "DE" CR "D" (bold) "X" BS BS "Z"... in two calls, the second ending on a
    // form feed that is followed by one more character.
    scs_.ScsToPage(page, Bytes({0xC1, 0xC2, 0xC3, 0x15, 0xC4, 0xC5, 0x0D, 0xC4, 0xE7}));
    scs_.ScsToPage(page, Bytes({0xC6, 0x34, 0xC0, 0x05, 0xC7, 0xC8, 0x0C, 0xC9}));
    struct Expect {
        int32_t x, y, pitch;
        const char* text;
        int32_t weight;
    };
    const Expect expected[] = {
        {100, 200, 30, "ABC", 400}, {100, 260, 30, "DE", 400},
        {100, 260, 0, "D", 800}, // overstruck: bold, and a run of its own
        {130, 260, 0, "X", 400}, // the end of the first call ends the run
        {160, 260, 0, "F", 400},    {220, 260, 30, "GH", 400}, // placed by an absolute position
        {0, 0, 0, "<page>", 0},     {100, 200, 0, "I", 400},
    };
    ASSERT_EQ(dc.calls.size(), std::size(expected));
    for (std::size_t i = 0; i < dc.calls.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(dc.calls[i].text, expected[i].text);
        EXPECT_EQ(dc.calls[i].x, expected[i].x);
        EXPECT_EQ(dc.calls[i].y, expected[i].y);
        EXPECT_EQ(dc.calls[i].pitch, expected[i].pitch);
        EXPECT_EQ(dc.calls[i].weight, expected[i].weight);
    }
    // A new job starts with an empty page memory: the same A again is not bold.
    dc.calls.clear();
    scs_.ResetPageState();
    scs_.ScsToPage(page, Bytes({0xC1}));
    scs_.ResetPageState();
    scs_.ScsToPage(page, Bytes({0xC1}));
    ASSERT_EQ(dc.calls.size(), 2u);
    EXPECT_EQ(dc.calls[1].weight, 400);
}

TEST_F(Scs, HugeMovesStayWithinRange) {
    std::string in;
    for (int i = 0; i < 20000; ++i)
        in += Bytes({0x34, 0xC8, 0xFF, 0x34, 0x4C, 0xFF});
    scs_.ResetPageState();
    auto dc = pages_.CreateDC("Printer A");
    ScsPageSetup page = PageSetupFor(dc.get());
    page.charWidth = 100000;
    scs_.ScsToPage(page, in);
    EXPECT_GT(scs_.State().column, 1000000);
    scs_.ScsToPage(page, Bytes({0xC1}));
    auto texts = pages_.TextOuts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].x, INT32_MAX);
    EXPECT_EQ(scs_.State().column, 0) << "the print wrapped the line";
}

} // namespace
