// The start check with the print worker: a copy prints on the worker's thread while the
// UI thread goes on (new jobs come in, the rows show the states), jobs and copies print
// in the same order as without it, a printer that cannot begin passes the check on to
// the next slot, and a job removed while it prints leaves no document behind.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "PrintFixture.h"
#include "RecordingEvents.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "output/FilePrinter.h"
#include "print/PrintScheduler.h"

using namespace lpd;
using namespace lpd::test;
using namespace std::chrono_literals;

namespace {

// Page devices whose first TextOut of a document waits until the gate is opened, so a
// test can act while a copy is being printed. Records what reaches the devices.
class GatedDevices : public PageDeviceFactory {
  public:
    explicit GatedDevices(PageDeviceFactory& inner) : inner_(inner) {}

    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool Waiting() {
        std::lock_guard lock(m_);
        return waiting_;
    }
    // Document names in the order they were started, with the text of each.
    struct Doc {
        std::string name, text;
        bool ended = false, aborted = false;
    };
    std::vector<Doc> Docs() {
        std::lock_guard lock(m_);
        return docs_;
    }

    std::unique_ptr<PageDevice> CreateDC(const std::string& printer) override {
        auto dc = inner_.CreateDC(printer);
        if (!dc) return nullptr;
        return std::make_unique<Device>(*this, std::move(dc));
    }

  private:
    class Device : public ForwardingPageDevice {
      public:
        Device(GatedDevices& g, std::unique_ptr<PageDevice> inner)
            : ForwardingPageDevice(std::move(inner)), g_(g) {}
        void TextOut(int32_t x, int32_t y, std::string_view bytes) override {
            {
                std::unique_lock lock(g_.m_);
                g_.waiting_ = true;
                g_.cv_.wait(lock, [this] { return g_.open_; });
                g_.waiting_ = false;
                g_.docs_.back().text += std::string(bytes) + "\n";
            }
            Inner().TextOut(x, y, bytes);
        }
        void StartDoc(const std::string& name) override {
            {
                std::lock_guard lock(g_.m_);
                g_.docs_.push_back({name, {}});
            }
            Inner().StartDoc(name);
        }
        void EndDoc() override {
            {
                std::lock_guard lock(g_.m_);
                g_.docs_.back().ended = true;
            }
            Inner().EndDoc();
        }
        void AbortDoc() override {
            {
                std::lock_guard lock(g_.m_);
                g_.docs_.back().aborted = true;
            }
            Inner().AbortDoc();
        }

      private:
        GatedDevices& g_;
    };

    PageDeviceFactory& inner_;
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
    bool waiting_ = false;
    std::vector<Doc> docs_;
};

class WorkerTest : public SpoolFixture {
  protected:
    void SetUp() override {
        SpoolFixture::SetUp();
        ebcdic.fill(' ');
        output = settings.spooldir + "/out";
        files = std::make_unique<FilePrinter>(output, &spooler, &recorded, PaperSize{210, 297});
        gated = std::make_unique<GatedDevices>(*files);
        scheduler = std::make_unique<PrintScheduler>(jobs, queues, *files, *gated, messages, ebcdic,
                                                     settings);
        scheduler->SetWorker(std::make_unique<PrintWorker>(*files, *gated, clock));
        scheduler->SetPacedLimit(-1); // the gated device would hold the test's own thread
        scheduler->SetEventLog(EventLog(&events));
    }
    void TearDown() override {
        if (gated) gated->Open();
        scheduler.reset();
    }

    void PageQueue(const std::string& name, const std::string& printer = BUILTIN_PRINTER_NAME) {
        MakeQueue(name, PageQueueConfig(printer));
        queues.Add(name, QueueState::Online);
    }
    int Job(const std::string& queue, int number, int copies = 1) {
        return AddTextJob(queue, "job " + std::to_string(number) + "\n", number, copies, "Pjoe\n");
    }
    std::vector<std::string> OutputFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(output, ec))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    JobState State(int slot) { return jobs.Slot(slot).row->state; }
    // The control file still names its data file in a print line not marked done.
    bool CopyLeft(int number) {
        std::string cf = ReadFile(QueuePath("lp", "cfA00" + std::to_string(number) + "host"));
        return cf.find("\nldfA00" + std::to_string(number)) != std::string::npos ||
               cf.rfind("ldfA00" + std::to_string(number), 0) == 0;
    }
    bool Idle() { return !scheduler->IsBusy(); }

    QueueTable queues;
    RecordingSpooler spooler;
    RecordingPageDeviceFactory recorded;
    class : public MessageSink {
      public:
        MessageAnswer Show(int, const std::string&, MessageButtons, MessageIcon) override {
            return MessageAnswer::Ok;
        }
    } messages;
    EbcdicTable ebcdic;
    std::string output;
    std::unique_ptr<FilePrinter> files;
    std::unique_ptr<GatedDevices> gated;
    std::unique_ptr<PrintScheduler> scheduler;
    lpdtest::RecordingEvents events;
};

} // namespace

TEST_F(WorkerTest, JobsArriveWhileOnePrintsAndPrintAfterItInOrder) {
    PageQueue("lp");
    int first = Job("lp", 1, 2);
    scheduler->StartNextJob();
    // The start check returned with the copy on the worker, which waits at its first line.
    ASSERT_TRUE(Drive([&] { return gated->Waiting(); }));
    EXPECT_TRUE(scheduler->IsBusy());
    ASSERT_TRUE(Drive([&] { return State(first) == JobState::Printing; }))
        << "the row shows Printing while the copy prints";
    // Meanwhile the UI thread takes new jobs; a start check does not start them.
    int second = Job("lp", 2);
    int third = Job("lp", 3);
    scheduler->StartNextJob();
    EXPECT_EQ(State(second), JobState::Idle);
    EXPECT_EQ(gated->Docs().size(), 1u);

    gated->Open();
    ASSERT_TRUE(Drive([&] { return Idle() && State(third) == JobState::Completed; }));
    auto docs = gated->Docs();
    std::vector<std::string> texts;
    for (const auto& d : docs) {
        texts.push_back(d.text);
        EXPECT_TRUE(d.ended && !d.aborted);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"job 1\n", "job 1\n", "job 2\n", "job 3\n"}))
        << "both copies of the first job, then the others in slot order";
    EXPECT_EQ(State(first), JobState::Completed);
    EXPECT_EQ(jobs.Slot(first).row->copiesLeft, 1);
    EXPECT_EQ(State(second), JobState::Completed);
    EXPECT_EQ(OutputFiles().size(), 4u) << "one PDF per copy";
    for (int n : {1, 2, 3}) {
        std::string cf = ReadFile(QueuePath("lp", "cfA00" + std::to_string(n) + "host"));
        EXPECT_EQ(cf.find("\nl"), std::string::npos) << "every print line marked done: " << cf;
    }
}

TEST_F(WorkerTest, RemovedWhilePrintingLeavesNoDocumentAndTheNextPrints) {
    PageQueue("lp");
    int first = Job("lp", 1, 3);
    int second = Job("lp", 2);
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return gated->Waiting(); }));
    ASSERT_TRUE(Drive([&] { return State(first) == JobState::Printing; }));
    // A remove request: the job is discarded at once, as when it is not printing.
    ASSERT_TRUE(jobs.DiscardJob(first));
    EXPECT_EQ(jobs.Slot(first).inUse, 0);
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp", "cfA001host")));

    gated->Open();
    ASSERT_TRUE(Drive([&] { return Idle() && State(second) == JobState::Completed; }));
    auto docs = gated->Docs();
    ASSERT_EQ(docs.size(), 2u) << "no further copy of the removed job";
    EXPECT_TRUE(docs[0].aborted);
    EXPECT_FALSE(docs[0].ended);
    EXPECT_EQ(docs[1].text, "job 2\n");
    auto out = OutputFiles();
    ASSERT_EQ(out.size(), 1u) << "only the second job's PDF, no hidden part file";
    EXPECT_EQ(out[0].substr(out[0].size() - 4), ".pdf");
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp", ".output.cfA001host")));
}

TEST_F(WorkerTest, PrinterThatCannotBeginPassesTheCheckToTheNextSlot) {
    PageQueue("nowhere", "No Such Printer");
    PageQueue("lp");
    gated->Open();
    int held = Job("nowhere", 1);
    int ready = Job("lp", 2);
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return Idle() && State(ready) == JobState::Completed; }));
    EXPECT_EQ(State(held), JobState::Idle) << "its printer cannot be opened: it waits";
    EXPECT_EQ(gated->Docs().size(), 1u);
}

TEST_F(WorkerTest, ASmallJobOnTheBuiltInPrinterPacesTheNextStartCheckALargerOneDoesNot) {
    PageQueue("lp");
    scheduler->SetPacedLimit(64);
    // The rows carry the sizes the receive path gives them.
    int large = AddTextJob("lp", std::string(200, 'x') + "\n", 1, 1, "Pjoe\n");
    jobs.Slot(large).row->size = 201;
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return gated->Waiting(); }));
    int afterLarge = AddTextJob("lp", "next\n", 2, 1, "Pjoe\n");
    jobs.Slot(afterLarge).row->size = 5;
    scheduler->StartNextJob(); // returns at once: the large copy is still being printed
    EXPECT_TRUE(scheduler->Worker()->Busy());
    EXPECT_EQ(State(afterLarge), JobState::Idle);
    gated->Open();
    ASSERT_TRUE(Drive([&] { return Idle() && State(afterLarge) == JobState::Completed; }));

    // Small jobs: each is handed to the worker, and the next start check waits for it,
    // then hands over the next job (in slot order), whose data arrived meanwhile.
    int first = AddTextJob("lp", "short 1\n", 3, 1, "Pjoe\n");
    jobs.Slot(first).row->size = 8;
    scheduler->StartNextJob();
    EXPECT_TRUE(scheduler->Worker()->Busy()) << "the small copy prints on the worker";
    int second = AddTextJob("lp", "short 2\n", 4, 1, "Pjoe\n");
    jobs.Slot(second).row->size = 8;
    scheduler->StartNextJob();
    EXPECT_EQ(State(first), JobState::Completed) << "finished before the start check returned";
    EXPECT_TRUE(scheduler->Worker()->Busy());
    EXPECT_EQ(scheduler->Worker()->Current().slot, second) << "the next job was handed over";
    ASSERT_TRUE(Drive([&] { return Idle() && State(second) == JobState::Completed; }));
    auto docs = gated->Docs();
    ASSERT_EQ(docs.size(), 4u);
    EXPECT_EQ(docs[2].text, "short 1\n");
    EXPECT_EQ(docs[3].text, "short 2\n");
    EXPECT_EQ(OutputFiles().size(), 4u);
}

// A copy on the worker is laid out as one printed inline: long lines wrap where the
// printer's own text widths say (here 120-dot CJK characters on a 4700-dot line: 39 fit),
// not at the font's column count.
TEST_F(WorkerTest, WrappedLinesAreMeasuredByThePrinter) {
    QueueConfig c = PageQueueConfig("Printer A");
    c.wrapLines = 1;
    c.textEncoding = TEXT_UTF8;
    MakeQueue("lp", c);
    queues.Add("lp", QueueState::Online);
    recorded.vertRes = 6600;
    recorded.horzRes = 4800;
    recorded.SetMetrics("Courier New", 71, {90, 10, 60});
    recorded.charWidths[U'中'] = 120;
    std::string wide;
    for (int i = 0; i < 50; ++i)
        wide += "中";
    int slot = AddTextJob("lp", wide + "\n", 1);
    gated->Open();
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return Idle() && State(slot) == JobState::Completed; }));
    std::vector<std::string> lines;
    for (const auto& e : recorded.TextOuts())
        lines.push_back(e.text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], wide.substr(0, 39 * 3));
    EXPECT_EQ(lines[1], wide.substr(39 * 3));
}

// The shut-down with a copy on a printer that stalls: the copy gets its bound to end;
// past it the copy is given up (its document dropped, its print line left for the next
// start) and the thread gets a second bound to come out of the printer; a printer that
// never gives it back leaves Stop false within both bounds, and the copy not done.
struct StopCase {
    const char* name;
    int reopenAfterMs; // when the stalled printer goes on; -1: only after Stop returned
    int finishMs, dropMs;
    bool joined;  // StopWorker's result
    bool printed; // the copy ended: its PDF written, its line marked done
    const char* logged;
};

class WorkerStopTest : public WorkerTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(WorkerStopTest, StopWaitsBoundedTimesForACopyOnAPrinterThatStalls) {
    const StopCase& c = GetParam();
    PageQueue("lp");
    int slot = Job("lp", 1);
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return gated->Waiting(); }));
    std::thread reopen;
    if (c.reopenAfterMs >= 0)
        reopen = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.reopenAfterMs));
            gated->Open();
        });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(scheduler->StopWorker(std::chrono::milliseconds(c.finishMs),
                                    std::chrono::milliseconds(c.dropMs)),
              c.joined);
    EXPECT_LT(std::chrono::steady_clock::now() - started,
              std::chrono::milliseconds(std::max(c.reopenAfterMs, c.finishMs + c.dropMs) + 1000));
    EXPECT_EQ(CopyLeft(1), !c.printed) << "a copy given up is not done";
    std::vector<std::string> lines =
        events.Of(c.printed ? EventKind::JobPrinted : EventKind::JobFailed);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(c.logged), std::string::npos) << lines[0];
    EXPECT_EQ(State(slot) == JobState::Completed, c.printed);
    if (reopen.joinable()) reopen.join();
    gated->Open();
    scheduler.reset(); // a thread left in the printer comes out now and is joined
    auto docs = gated->Docs();
    ASSERT_EQ(docs.size(), 1u);
    EXPECT_EQ(docs[0].ended, c.printed);
    EXPECT_EQ(docs[0].aborted, !c.printed);
    EXPECT_EQ(OutputFiles().size(), c.printed ? 1u : 0u) << "no PDF, no part file of it";
    EXPECT_EQ(CopyLeft(1), !c.printed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkerStopTest,
    ::testing::Values(
        StopCase{"EndsWithinItsBound", 50, 5000, 1000, true, true, "printed on"},
        StopCase{"GivenUpThenBack", 400, 100, 5000, true, false,
                 "the shut-down stopped its printing after 1 s; the copy prints again at the "
                 "next start"},
        StopCase{"NeverBack", -1, 50, 50, false, false,
                 "its printer did not answer within 1 s of the shut-down; the copy prints "
                 "again at the next start"}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// A small copy that paces the start checks, on a printer that stalls: the next start
// check waits for it only a bounded time, and the copy's end, when it comes, runs the
// check that hands over the next job.
TEST_F(WorkerTest, APacedCopyThatStallsHoldsTheStartCheckOnlyForItsBound) {
    PageQueue("lp");
    scheduler->SetPacedLimit(64);
    int first = AddTextJob("lp", "short 1\n", 1, 1, "Pjoe\n");
    jobs.Slot(first).row->size = 8;
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return gated->Waiting(); }));
    int second = AddTextJob("lp", "short 2\n", 2, 1, "Pjoe\n");
    jobs.Slot(second).row->size = 8;
    // Should the check wait for ever, the printer goes on after 5 s.
    std::mutex m;
    std::condition_variable cv;
    bool checked = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        cv.wait_for(lock, 5s, [&] { return checked; });
        gated->Open();
    });
    const auto started = std::chrono::steady_clock::now();
    scheduler->StartNextJob();
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, PrintScheduler::PACED_WAIT);
    EXPECT_LT(waited, PrintScheduler::PACED_WAIT + 1s);
    EXPECT_EQ(State(first), JobState::Printing);
    EXPECT_EQ(State(second), JobState::Idle);
    {
        std::lock_guard lock(m);
        checked = true;
    }
    cv.notify_all();
    ASSERT_TRUE(Drive([&] { return Idle() && State(second) == JobState::Completed; }));
    EXPECT_EQ(State(first), JobState::Completed);
    watchdog.join();
}

// What the worker hands to the UI thread (rows, the copy's end) is seen whole however
// the UI thread comes to run it: here by a loop that only sends the posted events, as a
// paced start check does, never waiting on the event loop's wake-up. Each copy on the
// worker is logged with the pages it drew itself, whatever devices the worker prints on.
TEST_F(WorkerTest, HandOverHoldsWhicheverWayTheLoopRunsItAndEachCopyCountsItsPages) {
    PageQueue("lp");
    gated->Open();
    std::string text;
    for (int i = 0; i < 150; ++i)
        text += "line " + std::to_string(i) + "\n";
    int slot = AddTextJob("lp", text, 1, 2, "Pjoe\n");
    scheduler->StartNextJob();
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (
        !(Idle() && State(slot) == JobState::Completed && jobs.Slot(slot).row->copiesLeft == 1)) {
        ASSERT_LT(std::chrono::steady_clock::now(), end);
        QCoreApplication::sendPostedEvents();
        std::this_thread::sleep_for(200us);
    }
    std::vector<std::string> printed = events.Of(EventKind::JobPrinted);
    ASSERT_EQ(printed.size(), 2u);
    for (const std::string& line : printed)
        EXPECT_NE(line.find(": 2 pages, "), std::string::npos) << line;
}

// A spooler whose printers take a while to open (a CUPS that is slow to answer): each
// OpenPrinter waits until the gate opens.
class SlowToOpen : public PrintSpooler {
  public:
    explicit SlowToOpen(PrintSpooler& inner) : inner_(inner) {}
    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        return inner_.EnumPrinters(defaultFirst);
    }
    std::unique_ptr<RawPrinterHandle> OpenPrinter(const std::string& name) override {
        {
            std::unique_lock lock(m_);
            waiting_ = true;
            cv_.wait(lock, [this] { return open_; });
        }
        return inner_.OpenPrinter(name);
    }
    Orientation DefaultOrientation(const std::string& name) override {
        return inner_.DefaultOrientation(name);
    }
    void Open() {
        std::lock_guard lock(m_);
        open_ = true;
        cv_.notify_all();
    }
    bool Waiting() {
        std::lock_guard lock(m_);
        return waiting_;
    }

  private:
    PrintSpooler& inner_;
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false, waiting_ = false;
};

class ToldMessages : public MessageSink {
  public:
    MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        return MessageAnswer::Ok;
    }
    std::vector<int> ids;
};

// A raw job removed while its printer is still being opened: once the printer answers,
// no document of it is begun, and the operator is not told that the printer refused raw
// data (what the print path then meets is the removal's doing).
TEST_F(WorkerTest, ACopyGivenUpBeforeItsDocumentBeginsWarnsOfNothing) {
    SlowToOpen slow(*files);
    ToldMessages told;
    auto worker = std::make_unique<PrintWorker>(slow, *gated, clock);
    worker->SetMessages(&told);
    scheduler->SetWorker(std::move(worker));
    QueueConfig c = PageQueueConfig("Printer A");
    c.rawMode = 1;
    MakeQueue("lp", c);
    queues.Add("lp", QueueState::Online);
    int removed = Job("lp", 1);
    scheduler->StartNextJob();
    ASSERT_TRUE(Drive([&] { return slow.Waiting(); }));
    ASSERT_TRUE(jobs.DiscardJob(removed));
    slow.Open();
    ASSERT_TRUE(Drive([&] { return Idle(); }));
    EXPECT_EQ(told.ids, std::vector<int>{}) << "no warning for a copy given up";
    EXPECT_EQ(spooler.Formats(), std::vector<std::string>{}) << "no document begun";
}
