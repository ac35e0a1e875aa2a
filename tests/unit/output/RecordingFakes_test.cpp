// The recording fakes that other tests rely on: the short write after N bytes, the
// default-first enumeration and the landscape size swap must behave like the real ones.
#include <gtest/gtest.h>

#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"

namespace lpd::test {
namespace {

// Drives the recording fakes through the calls of a print job, then checks the return values and
// the log left behind. Where a whole sequence is compared, the handle or device is released first,
// because its release is logged too, as Close or DeleteDC.
TEST(RecordingSpooler, ShortWriteAfterLimitAndSequence) {
    RecordingSpooler s;
    s.failAfterBytes = 5;
    auto h = s.OpenPrinter("Printer A");
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->StartDocPrinter("doc"));
    EXPECT_TRUE(h->StartPagePrinter());
    EXPECT_EQ(h->WritePrinter("abc", 3), 3u);
    // Three of the 5 bytes are used up, so only 2 of these 4 fit; the next write gets 0.
    EXPECT_EQ(h->WritePrinter("defg", 4), 2u);
    EXPECT_EQ(h->WritePrinter("h", 1), 0u);
    EXPECT_EQ(h->WritePrinter(nullptr, 0), 0u);
    EXPECT_TRUE(h->EndPagePrinter());
    EXPECT_TRUE(h->EndDocPrinter());
    h.reset();
    EXPECT_EQ(s.Bytes(), "abcde");
    // The log keeps the sizes asked for, not those accepted, and includes the empty write.
    EXPECT_EQ(s.WriteSizes(), (std::vector<std::size_t>{3, 4, 1, 0}));
    // The four writes in a row appear as a single Write.
    EXPECT_EQ(s.Sequence(), "Open StartDoc StartPage Write EndPage EndDoc Close");
    EXPECT_FALSE(s.OpenPrinter("nobody"));
}

TEST(RecordingSpooler, DefaultFirstAndRefusedRaw) {
    RecordingSpooler s;
    s.printers = {"a", "b", "c"};
    s.defaultPrinter = "b";
    s.refuseRaw = {"c"};
    // Only the default moves to the front; the others keep their order.
    EXPECT_EQ(s.EnumPrinters(true), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(s.EnumPrinters(false), (std::vector<std::string>{"a", "b", "c"}));
    // A refused printer still opens; the refusal comes when the document starts.
    EXPECT_FALSE(s.OpenPrinter("c")->StartDocPrinter("x"));
}

TEST(RecordingPageDevice, LandscapeSwapsSizesAndPagesGroupText) {
    RecordingPageDeviceFactory f;
    f.SetMetrics("Courier New", -71, {80, 4, 43});
    auto dc = f.CreateDC("Printer A");
    ASSERT_TRUE(dc);
    EXPECT_EQ(dc->VertRes(), 6600);
    dc->ResetDC(Orientation::Landscape);
    EXPECT_EQ(dc->VertRes(), 4800);
    EXPECT_EQ(dc->HorzRes(), 6600);
    auto m = dc->SelectFont({-71, 400, 0, 0, "Courier New"});
    // 80 + 4 = 84, the line step that puts the second line at 70 + 84 = 154.
    EXPECT_EQ(m.height + m.externalLeading, 84);
    dc->StartDoc("job");
    dc->StartPage();
    dc->TextOut(70, 70, "one");
    dc->TextOut(70, 154, "two");
    dc->EndPage();
    dc->StartPage();
    dc->TextOut(70, 70, "three");
    dc->EndPage();
    dc->EndDoc();
    dc.reset();
    auto pages = f.Pages();
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0][1].text, "two");
    EXPECT_EQ(pages[0][1].y, 154);
    EXPECT_EQ(pages[0][1].font.face, "Courier New");
    // The two TextOut calls of the first page count once, and SelectFont is not logged.
    EXPECT_EQ(f.Sequence(),
              "CreateDC ResetDC StartDoc StartPage TextOut EndPage StartPage TextOut EndPage "
              "EndDoc DeleteDC");
    EXPECT_EQ(f.liveDevices, 0);
    EXPECT_FALSE(f.CreateDC("nobody"));
}

} // namespace
} // namespace lpd::test
