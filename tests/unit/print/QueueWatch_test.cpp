// The running server's queue watch: each queue's reason for not printing, the lines it
// logs (once per change), held jobs, and queue directories made and removed while it
// runs.
#include <gtest/gtest.h>

#include <QTest>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "PrintFixture.h"
#include "RecordingEvents.h"
#include "RecordingSpooler.h"
#include "output/FilePrinter.h"
#include "print/QueueWatch.h"
#include "spool/QueueScan.h"

using namespace lpd;
using namespace lpd::test;

namespace {

// The queue watch over a temporary spool directory, asking `Spooler` for its printers.
template <class Spooler> class WatchFixture : public SpoolFixture {
  protected:
    WatchFixture() : watch(queues, jobs, settings, spooler) {
        spooler.printers = {"office", BUILTIN_PRINTER_NAME};
        watch.SetEventLog(EventLog(&events));
    }
    // A queue directory with its status file and, unless `printer` is null, a config
    // file naming that printer.
    void Queue(const std::string& name, const char* printer) {
        std::filesystem::create_directories(QueuePath(name));
        WriteFile(QueuePath(name, "status"), "0Printer is ready");
        if (printer) MakeQueue(name, NewQueueDefaults(printer));
    }
    std::string Problem(const std::string& queue) const {
        int q = queues.FindExact(queue);
        return q < 0 ? "(no queue)" : queues.At(q).problem;
    }

    QueueTable queues;
    Spooler spooler;
    lpdtest::RecordingEvents events;
    QueueWatch watch;
};

using QueueWatchTest = WatchFixture<RecordingSpooler>;

struct ReasonCase {
    const char* queue;
    const char* printer; // null: no config file
    const char* reason;
};

TEST_F(QueueWatchTest, EachQueueSaysWhyItCannotPrintOncePerChange) {
    const ReasonCase cases[] = {
        {"ok", "office", ""},
        {"builtin", BUILTIN_PRINTER_NAME, ""},
        {"bare", nullptr, "no printer configured (the queue has no config file)"},
        {"none", "", "no printer configured"},
        {"gone", "basement", "printer not found: basement"},
    };
    for (const ReasonCase& c : cases)
        Queue(c.queue, c.printer);
    ScanQueues(queues, settings.spooldir);
    watch.Check(true);
    for (const ReasonCase& c : cases)
        EXPECT_EQ(Problem(c.queue), c.reason) << c.queue;
    std::vector<std::string> lines = events.Of(EventKind::QueueChanged);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "queue bare cannot print: no printer configured (the queue has no config "
                         "file)",
                         "queue gone cannot print: printer not found: basement",
                         "queue none cannot print: no printer configured"}));

    // Nothing changed: nothing more is said.
    events.Clear();
    watch.Check(true);
    EXPECT_TRUE(events.lines.empty()) << events.lines[0];

    // The printer appears in the spooler; a config file is written for the bare queue;
    // the office printer goes away.
    spooler.printers = {"basement", BUILTIN_PRINTER_NAME};
    MakeQueue("bare", NewQueueDefaults(BUILTIN_PRINTER_NAME));
    watch.Check(true);
    EXPECT_EQ(Problem("gone"), "");
    EXPECT_EQ(Problem("bare"), "");
    EXPECT_EQ(Problem("ok"), "printer not found: office");
    lines = events.Of(EventKind::QueueChanged);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "queue bare prints on LPD PDF Output", "queue gone prints on basement",
                         "queue ok cannot print: printer not found: office"}));
}

TEST_F(QueueWatchTest, ThePrinterListIsAskedForAtMostEveryFewSeconds) {
    Queue("ok", "office");
    ScanQueues(queues, settings.spooldir);
    watch.Check();
    const int asked = spooler.enumCalls;
    EXPECT_GE(asked, 1);
    for (int i = 0; i < 5; ++i)
        watch.Check();
    EXPECT_EQ(spooler.enumCalls, asked) << "a check every second must not ask CUPS each time";
    watch.Check(true);
    EXPECT_EQ(spooler.enumCalls, asked + 1);
}

TEST_F(QueueWatchTest, HeldJobsAreLoggedOncePerJobAndReason) {
    Queue("none", "");
    Queue("ok", "office");
    ScanQueues(queues, settings.spooldir);
    watch.Check(true);
    AddTextJob("none", "data", 7);
    AddTextJob("ok", "data", 8);
    watch.LogHeldJobs();
    watch.LogHeldJobs();
    EXPECT_EQ(events.Of(EventKind::JobHeld),
              std::vector<std::string>{
                  "job 7 of queue none from host unix1 (user joe) held: no printer configured"});
    // Another reason is told again.
    events.Clear();
    MakeQueue("none", NewQueueDefaults("basement"));
    watch.Check(true);
    EXPECT_EQ(events.Of(EventKind::JobHeld),
              std::vector<std::string>{"job 7 of queue none from host unix1 (user joe) held: "
                                       "printer not found: basement"});
    // A job whose queue is not in the table (the table was full) is held too.
    events.Clear();
    std::filesystem::create_directories(QueuePath("extra"));
    AddTextJob("extra", "data", 9);
    watch.LogHeldJobs();
    EXPECT_EQ(events.Of(EventKind::JobHeld),
              std::vector<std::string>{"job 9 of queue extra from host unix1 (user joe) held: its "
                                       "queue is not in the queue table (at most 20 queues)"});
}

TEST_F(QueueWatchTest, DirectoriesMadeAndRemovedWhileRunningAreFoundWithinTwoSeconds) {
    Queue("lp", "office");
    ScanQueues(queues, settings.spooldir);
    int changed = 0;
    watch.SetQueuesChanged([&] { ++changed; });
    watch.Start();

    Queue("late", nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return queues.FindExact("late") >= 0; }, 2000));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return Problem("late") == "no printer configured (the queue has no config file)"; },
        2000));
    EXPECT_EQ(events.Of(EventKind::QueueChanged)[0], "queue late found");
    EXPECT_GE(changed, 1) << "the start check runs for the new queue";

    // Removed with a job in it: the job went with its files.
    int slot = AddTextJob("late", "data", 3);
    ASSERT_GE(slot, 0);
    std::filesystem::remove_all(QueuePath("late"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return queues.FindExact("late") < 0; }, 2000));
    EXPECT_EQ(jobs.Slot(slot).inUse, 0);
    std::vector<std::string> lines = events.lines;
    EXPECT_NE(std::find(lines.begin(), lines.end(), "queue late removed"), lines.end());
    // Named as its control file named it when it was stored (H line unix1), not by
    // the file name's host: the job's lines all name it alike.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "job 3 of queue late from host unix1 (user joe) failed: its queue "
                        "directory was removed"),
              lines.end())
        << lines.back();
    EXPECT_EQ(queues.FindExact("lp"), 0) << "the other queue stays";
}

TEST_F(QueueWatchTest, AJobsArrivalLooksAgainOnlyAtHeldQueuesWhoseFilesChanged) {
    // No watcher and no periodic check (Start is not called): only the look at the
    // queues of the waiting jobs can bring a change in.
    Queue("lp", nullptr);
    Queue("paused", "office");
    WriteFile(QueuePath("paused", "status"), "1Printer is paused");
    ScanQueues(queues, settings.spooldir);
    watch.Check(true);
    int changed = 0;
    watch.SetQueuesChanged([&] { ++changed; });
    ASSERT_GE(AddTextJob("lp", "data", 1), 0);
    ASSERT_GE(AddTextJob("paused", "data", 2), 0);
    EXPECT_FALSE(watch.RescanHeldQueues()) << "nothing changed since the check";
    EXPECT_FALSE(watch.RescanHeldQueues());

    struct Step {
        const char* what;
        std::function<void()> change;
        const char* queue;
        const char* problem; // of `queue` after the look
    };
    const Step steps[] = {
        {"a config file written", [&] { MakeQueue("lp", NewQueueDefaults("office")); }, "lp", ""},
        {"the status file set to ready",
         [&] { WriteFile(QueuePath("paused", "status"), "0Printer is ready"); }, "paused", ""},
        {"a queue directory made", [&] { Queue("late", "office"); }, "late", ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int before = changed;
        step.change();
        if (std::string(step.queue) == "late") {
            // Its job arrives before any rescan has found the queue.
            ASSERT_GE(AddTextJob("late", "data", 3), 0);
        }
        EXPECT_TRUE(watch.RescanHeldQueues());
        EXPECT_EQ(Problem(step.queue), step.problem);
        EXPECT_GT(changed, before) << "the start check runs";
        EXPECT_FALSE(watch.RescanHeldQueues()) << "once per change";
    }
    EXPECT_EQ(queues.At(queues.FindExact("paused")).state, QueueState::Online);
}

TEST_F(QueueWatchTest, AJobStillInAQueueTheTableLetGoIsKept) {
    Queue("lp", "office");
    ScanQueues(queues, settings.spooldir);
    int slot = AddTextJob("lp", "data", 4);
    // The table lost the queue (its entry removed) but the directory is still there with
    // the job's files: the rescan finds the queue again, and the job stays.
    queues.Remove("lp");
    watch.Rescan();
    EXPECT_EQ(jobs.Slot(slot).inUse, 1);
    EXPECT_EQ(queues.FindExact("lp"), 0) << "found again";
}

} // namespace

namespace {

TEST_F(QueueWatchTest, AQueueFoundBringsItsSpooledJobsAndARescanOfAllQueuesTheRest) {
    Queue("lp", "office");
    ScanQueues(queues, settings.spooldir);
    watch.Check(true);
    // A queue directory made with a job already in it (moved from another server).
    std::filesystem::create_directories(QueuePath("moved"));
    WriteFile(QueuePath("moved", "cfA010pc1"), "Hpc1\nPjoe\nldfA010pc1\n");
    WriteFile(QueuePath("moved", "dfA010pc1"), "data");
    EXPECT_TRUE(watch.Rescan());
    EXPECT_EQ(jobs.CountJobs(), 1);
    // A job dropped by hand into a queue the table knows: the periodic rescan leaves it,
    // the rescan of a reload (every queue) loads it.
    WriteFile(QueuePath("lp", "cfA011pc1"), "Hpc1\nPann\nldfA011pc1\n");
    WriteFile(QueuePath("lp", "dfA011pc1"), "data");
    EXPECT_FALSE(watch.Rescan());
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_TRUE(watch.Rescan(true));
    EXPECT_EQ(jobs.CountJobs(), 2);
    EXPECT_FALSE(watch.Rescan(true)) << "loaded once";
}

} // namespace

// A job whose control file was deleted outside the server (the shell's cancel) leaves
// the table at the next check, as the window's delete takes it out; a job whose files
// are all there stays.
TEST_F(QueueWatchTest, AJobWhoseControlFileWasDeletedOutsideLeavesTheTable) {
    Queue("lp", "office");
    ScanQueues(queues, settings.spooldir);
    const int waiting = AddTextJob("lp", "data", 1);
    const int printing = AddTextJob("lp", "data", 2);
    const int stays = AddTextJob("lp", "data", 3);
    jobs.SetJobProgress(printing, JobState::Printing, -1, -1);
    // A job still arriving: its control file is there, its data file on its way.
    const int arriving = AddTextJob("lp", "partial", 4);
    std::filesystem::remove(QueuePath("lp", "dfA004host"));
    jobs.Slot(arriving).dataReceived = 0;
    jobs.Slot(arriving).spoolFile = std::make_unique<SpoolFile>(QueuePath("lp", "dfA004host"));
    ASSERT_TRUE(std::filesystem::exists(QueuePath("lp", ".dfA004host")));
    ASSERT_EQ(jobs.CountJobs(), 4);
    int removedRows = 0;
    QObject::connect(
        &jobs.Rows(), &QAbstractItemModel::rowsAboutToBeRemoved,
        [&](const QModelIndex&, int first, int last) { removedRows += last - first + 1; });

    watch.Rescan();
    EXPECT_EQ(jobs.CountJobs(), 4) << "nothing deleted yet";
    for (const char* f : {"cfA001host", "dfA001host", "cfA002host", "dfA002host", "cfA004host"})
        std::filesystem::remove(QueuePath("lp", f));
    watch.Rescan();
    EXPECT_EQ(jobs.Slot(waiting).inUse, 0);
    EXPECT_EQ(jobs.Slot(printing).inUse, 0) << "its row went, which stops its print";
    EXPECT_EQ(jobs.Slot(arriving).inUse, 0);
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp", ".dfA004host")))
        << "what arrived of a job still arriving goes with it";
    EXPECT_EQ(jobs.Slot(stays).inUse, 1);
    EXPECT_EQ(removedRows, 3);
    // Each named by the parse made when its control file was stored.
    EXPECT_EQ(events.Of(EventKind::JobRemoved),
              (std::vector<std::string>{
                  "job 1 of queue lp from host unix1 (user joe) removed: its control file was "
                  "deleted outside the server",
                  "job 2 of queue lp from host unix1 (user joe) removed: its control file was "
                  "deleted outside the server",
                  "job 4 of queue lp from host unix1 (user joe) removed: its control file was "
                  "deleted outside the server"}));
    watch.Rescan();
    EXPECT_EQ(events.Of(EventKind::JobRemoved).size(), 3u) << "each said once";
}

// Folders that are not served as queues are said once each, when first seen, and
// again only when they come back.
TEST_F(QueueWatchTest, FoldersThatAreNoQueuesAreSaidOnce) {
    Queue("lp", "office");
    Queue("sales dept", "office");
    ScanQueues(queues, settings.spooldir);
    watch.Start();
    const std::string line =
        "folder sales dept of the spool directory is not a queue: it holds a blank or a control "
        "character (RFC 1179 ends a queue name at a blank)";
    EXPECT_EQ(events.Of(EventKind::QueueChanged), std::vector<std::string>{line});
    watch.Rescan();
    watch.Rescan(true);
    EXPECT_EQ(events.Of(EventKind::QueueChanged).size(), 1u);
    std::filesystem::create_directory_symlink(QueuePath("lp"), QueuePath("alias"));
    watch.Rescan();
    EXPECT_EQ(events.Of(EventKind::QueueChanged).back(),
              "folder alias of the spool directory is not a queue: it is a symbolic link, not a "
              "folder of the spool directory");
    EXPECT_EQ(queues.Count(), 1);
}

TEST_F(QueueWatchTest, AStateWrittenIntoTheStatusFileFromOutsideIsTakenByTheNextCheck) {
    Queue("lp", "office");
    Queue("sales", "office");
    ScanQueues(queues, settings.spooldir);
    ASSERT_EQ(queues.At(queues.FindExact("lp")).state, QueueState::Online);
    // What the queue command writes for "pause lp"; then "start" again.
    WriteFile(QueuePath("lp", "status"), "1Printer is paused");
    watch.Check();
    EXPECT_EQ(queues.At(queues.FindExact("lp")).state, QueueState::Paused);
    EXPECT_EQ(queues.At(queues.FindExact("sales")).state, QueueState::Online);
    WriteFile(QueuePath("lp", "status"), "0Printer is ready");
    watch.Check();
    EXPECT_EQ(queues.At(queues.FindExact("lp")).state, QueueState::Online);
    // A status file that cannot be read changes nothing: the queue keeps its state.
    std::filesystem::remove(QueuePath("lp", "status"));
    watch.Check();
    EXPECT_EQ(queues.At(queues.FindExact("lp")).state, QueueState::Online);
}

namespace {

// A spooler that does not answer until told to (cupsd stopped or swamped): each call of
// EnumPrinters waits at the gate while it is shut.
class StalledSpooler : public RecordingSpooler {
  public:
    std::vector<std::string> EnumPrinters(bool defaultFirst) override {
        std::unique_lock<std::mutex> lock(m_);
        ++asked_;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
        return RecordingSpooler::EnumPrinters(defaultFirst);
    }
    void Open(bool open) {
        std::lock_guard<std::mutex> lock(m_);
        open_ = open;
        changed_.notify_all();
    }
    int Asked() {
        std::lock_guard<std::mutex> lock(m_);
        return asked_;
    }

  private:
    std::mutex m_;
    std::condition_variable changed_;
    bool open_ = false;
    int asked_ = 0;
};

class StalledSpoolerTest : public WatchFixture<StalledSpooler> {
  protected:
    StalledSpoolerTest() { watch.SetPrinterListWait(50); }
    void SetUp() override {
        WatchFixture::SetUp();
        Queue("ok", "office");
        Queue("none", "");
        Queue("gone", "basement");
        ScanQueues(queues, settings.spooldir);
    }
    ~StalledSpoolerTest() override {
        // The question still with the spooler ends before the spooler goes.
        spooler.Open(true);
        watch.SetPrinterListWait(10000);
    }
    // Runs a check; true when it returned while the spooler still had not answered. A
    // check that waits for the spooler is let go after 3 s by opening the gate.
    bool ReturnsWithoutAnAnswer(bool fresh) {
        std::mutex m;
        std::condition_variable cv;
        bool done = false, forced = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            if (!cv.wait_for(lock, std::chrono::seconds(3), [&] { return done; })) {
                forced = true;
                spooler.Open(true);
            }
        });
        watch.Check(fresh);
        {
            std::lock_guard<std::mutex> lock(m);
            done = true;
        }
        cv.notify_all();
        watchdog.join();
        return !forced;
    }
};

TEST_F(StalledSpoolerTest, ASpoolerThatDoesNotAnswerNeverHoldsTheChecks) {
    // No answer yet: a queue naming a printer is tried; one naming none is held.
    ASSERT_TRUE(ReturnsWithoutAnAnswer(false));
    EXPECT_EQ(Problem("ok"), "");
    EXPECT_EQ(Problem("gone"), "") << "not known to be missing before the spooler says so";
    EXPECT_EQ(Problem("none"), "no printer configured");
    // The question still with the spooler is not asked again; a fresh list is waited
    // for, but not for ever.
    ASSERT_TRUE(ReturnsWithoutAnAnswer(false));
    EXPECT_EQ(spooler.Asked(), 1);
    ASSERT_TRUE(ReturnsWithoutAnAnswer(true));

    // The spooler answers: a later check takes the list.
    spooler.Open(true);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            watch.Check();
            return Problem("gone") == "printer not found: basement";
        },
        3000));
    EXPECT_EQ(Problem("ok"), "");
    const std::vector<std::string> lines = events.Of(EventKind::QueueChanged);
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "queue gone cannot print: printer not found: basement"),
              lines.end());

    // Silent again: the last answer stands.
    spooler.Open(false);
    ASSERT_TRUE(ReturnsWithoutAnAnswer(true));
    EXPECT_EQ(Problem("gone"), "printer not found: basement");
    EXPECT_EQ(Problem("ok"), "");
}

} // namespace
