// A copy is marked done in its control file only once its document has been ended, on
// the raw and on the page path: a crash before the end then prints the copy again after
// the restart instead of losing it. Each probe reads the control file at the moment the
// printer is told the document is complete.
#include <gtest/gtest.h>

#include <functional>

#include "PrintFixture.h"
#include "print/PagePrinter.h"
#include "print/RawPrinter.h"

using namespace lpd;
using namespace lpd::test;

namespace {

using Probe = std::function<void()>;

class NoMessages : public MessageSink {
  public:
    MessageAnswer Show(int, const std::string&, MessageButtons, MessageIcon) override {
        return MessageAnswer::Ok;
    }
};

class ProbeSpooler : public PrintSpooler {
  public:
    explicit ProbeSpooler(Probe probe) : probe_(std::move(probe)) {}
    std::vector<std::string> EnumPrinters(bool) override { return {"Printer A"}; }
    Orientation DefaultOrientation(const std::string&) override { return Orientation::Portrait; }
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string&) override {
        return std::make_unique<Handle>(*this);
    }
    bool refuseData = false; // every write comes up short

  private:
    struct Handle : RawPrinterHandle {
        explicit Handle(ProbeSpooler& s) : s_(s) {}
        bool StartDocPrinter(const std::string&) override { return true; }
        bool StartPagePrinter() override { return true; }
        std::size_t WritePrinter(const void*, std::size_t count) override {
            return s_.refuseData ? 0 : count;
        }
        bool EndPagePrinter() override { return true; }
        bool EndDocPrinter() override {
            s_.probe_();
            return true;
        }
        ProbeSpooler& s_;
    };
    Probe probe_;
};

class ProbeDevices : public PageDeviceFactory {
  public:
    explicit ProbeDevices(Probe probe) : probe_(std::move(probe)) {}
    std::unique_ptr<PageDevice> CreateDC(const std::string&) override {
        return std::make_unique<Device>(probe_);
    }

  private:
    struct Device : PageDevice {
        explicit Device(Probe& probe) : probe_(probe) {}
        void ResetDC(Orientation) override {}
        int32_t LogPixelsY() override { return 600; }
        int32_t VertRes() override { return 6600; }
        int32_t HorzRes() override { return 4800; }
        TextMetrics SelectFont(const FontSpec&) override { return {90, 10, 60}; }
        void TextOut(int32_t, int32_t, std::string_view) override {}
        void StartDoc(const std::string&) override {}
        void StartPage() override {}
        void EndPage() override {}
        void EndDoc() override { probe_(); }
        Probe& probe_;
    };
    Probe probe_;
};

class CopyDoneOrder : public SpoolFixture {
  protected:
    // The control file as the printer saw it when the document was ended.
    std::vector<std::string> seenAtEnd;
    Probe probe = [this] { seenAtEnd.push_back(ReadFile(QueuePath("lp", "cfA001host"))); };
    ProbeSpooler spooler{probe};
    ProbeDevices devices{probe};
    PrintContext context;
    NoMessages messages;

    // Prints one copy of a two-copy job on queue "lp", raw or as pages.
    void PrintOneCopy(bool raw) {
        QueueConfig queue;
        queue.printerName = "Printer A";
        queue.rawMode = raw ? 1 : 0;
        queue.fontFace = "Courier New";
        queue.fontHeight = -17;
        MakeQueue("lp", queue);
        int slot = AddTextJob("lp", "some text\n", 1, 2);
        if (raw) {
            RawPrinter printer(spooler, messages, context);
            PrintCopy(printer, slot);
        } else {
            PagePrinter printer(devices, context, clock);
            PrintCopy(printer, slot);
        }
    }
};

TEST_F(CopyDoneOrder, CopyIsMarkedDoneOnlyOnceItsDocumentIsEnded) {
    struct Case {
        const char* name;
        bool raw;
        bool refuseData;
    } cases[] = {
        {"raw", true, false},
        {"raw, the spooler takes none of the data", true, true},
        {"pages", false, false},
    };
    const std::string unmarked =
        "Hunix1\nPjoe\nldfA001host\nldfA001host\nUdfA001host\nNreport.txt\n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seenAtEnd.clear();
        spooler.refuseData = c.refuseData;
        PrintOneCopy(c.raw);
        EXPECT_EQ(seenAtEnd, std::vector<std::string>{unmarked}) << "the document was ended once, "
                                                                    "before the copy was marked";
        EXPECT_EQ(ReadFile(QueuePath("lp", "cfA001host")),
                  "Hunix1\nPjoe\n#dfA001host\nldfA001host\nUdfA001host\nNreport.txt\n")
            << "the copy counts as done afterwards";
        jobs.DiscardJob(jobs.FindSlotByRow(jobs.Slot(0).row));
    }
}

} // namespace
