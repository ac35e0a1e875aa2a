// The print scheduler with recording printers: which job a start check picks, copy
// repetition, clean-up, the tray picture, the title refresh and the start-up sequence.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "PrintFixture.h"
#include "RecordingPageDevice.h"
#include "RecordingSpooler.h"
#include "print/PrintScheduler.h"
#include "spool/Strings.h"

using namespace lpd;
using namespace lpd::test;

namespace {

class ScriptedMessages : public MessageSink {
  public:
    std::vector<int> ids;
    std::function<void()> onShow;
    MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
        ids.push_back(id);
        if (onShow) onShow();
        return MessageAnswer::Ok;
    }
};

class SchedulerTest : public SpoolFixture {
  protected:
    SchedulerTest() : scheduler(jobs, queues, spooler, devices, messages, ebcdic, settings) {
        ebcdic.fill(' ');
    }

    // A raw queue printing on `printer` (empty: no printer), in the queue table.
    void RawQueue(const std::string& name, const std::string& printer = "Printer A",
                  QueueState state = QueueState::Online) {
        QueueConfig c;
        c.printerName = printer;
        c.rawMode = 1;
        MakeQueue(name, c);
        queues.Add(name, state);
    }

    // A raw job whose data is its own name, so the spooler shows which job printed.
    int Job(const std::string& queue, int number, int copies = 1) {
        char tag[16];
        std::snprintf(tag, sizeof tag, "[%d]", number);
        return AddTextJob(queue, tag, number, copies, "Pjoe\n");
    }

    // Takes every free slot below `slot` for a job that is not ready (no files), so the
    // next job lands in `slot`.
    void FillUpTo(int slot) {
        for (int s = 0; s < slot; ++s)
            if (!jobs.Slot(s).inUse) {
                ASSERT_EQ(jobs.AllocateJobSlot("filler", nullptr), s);
            }
    }

    QueueTable queues;
    RecordingSpooler spooler;
    RecordingPageDeviceFactory devices;
    ScriptedMessages messages;
    EbcdicTable ebcdic;
    PrintScheduler scheduler;
};

} // namespace

TEST_F(SchedulerTest, TimersAsSpecified) {
    EXPECT_TRUE(scheduler.Timer(STARTUP_TIMER_ID).isSingleShot());
    EXPECT_EQ(scheduler.Timer(STARTUP_TIMER_ID).interval(), 1000);
    EXPECT_EQ(scheduler.Timer(SCHEDULER_TIMER_ID).interval(), 2000);
    EXPECT_EQ(scheduler.Timer(CLEANUP_TIMER_ID).interval(), 5000);
    EXPECT_FALSE(scheduler.Timer(SCHEDULER_TIMER_ID).isActive());
    scheduler.Start();
    EXPECT_TRUE(scheduler.Timer(STARTUP_TIMER_ID).isActive());
    EXPECT_FALSE(scheduler.Timer(SCHEDULER_TIMER_ID).isActive()) << "nothing runs before start-up";
}

TEST_F(SchedulerTest, LowestReadySlotFirstOneCopyPerCheck) {
    RawQueue("lp");
    FillUpTo(2);
    int a = Job("lp", 2);
    FillUpTo(4);
    int b = Job("lp", 4);
    ASSERT_EQ(a, 2);
    ASSERT_EQ(b, 4);
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[2]");
    EXPECT_TRUE(scheduler.PrintStarted());
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[2][4]");
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[2][4]");
}

TEST_F(SchedulerTest, TheNextCopyOrJobStartsAsSoonAsOneFinishes) {
    // One start check, then only the event loop: no timer runs (start-up has not run),
    // so whatever prints after the first copy was started by the finish before it.
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> jobs; // queue, copies; numbered 1, 2, ...
        const char* printed;
    };
    const Case cases[] = {
        {"two jobs", {{"lp", 1}, {"lp", 1}}, "[1][2]"},
        {"copies first, in slot order", {{"lp", 3}, {"lp", 1}}, "[1][1][1][2]"},
        {"a paused queue's job waits", {{"lp", 1}, {"held", 1}, {"lp", 2}}, "[1][3][3]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int s = 0; s < JOB_SLOTS; ++s)
            if (jobs.Slot(s).inUse) jobs.DiscardJob(s);
        spooler.events.clear();
        if (queues.FindExact("lp") < 0) RawQueue("lp");
        if (queues.FindExact("held") < 0) RawQueue("held", "Printer A", QueueState::Paused);
        int number = 0;
        for (const auto& [queue, copies] : c.jobs)
            Job(queue, ++number, copies);
        scheduler.StartNextJob();
        EXPECT_EQ(spooler.Bytes(), "[1]");
        // Each posted check is one pass of the loop; more passes than copies to print.
        for (int pass = 0; pass < 10; ++pass)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        EXPECT_EQ(spooler.Bytes(), c.printed);
        EXPECT_FALSE(scheduler.Timer(SCHEDULER_TIMER_ID).isActive());
    }
}

TEST_F(SchedulerTest, PausedAndUnknownQueuesWait) {
    RawQueue("held", "Printer A", QueueState::Paused);
    RawQueue("lp");
    int held = Job("held", 1);
    FillUpTo(3);
    int ready = Job("lp", 3);
    ASSERT_EQ(held, 0);
    ASSERT_EQ(ready, 3);
    int orphan = Job("gone", 5); // a queue directory the table does not list
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[3]");
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[3]");
    queues.At(queues.FindExact("held")).state = QueueState::Online;
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[3][1]");
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[3][1]") << "a job of no known queue never prints";
    EXPECT_EQ(jobs.Slot(orphan).row->state, JobState::Idle);
    queues.At(queues.FindExact("lp")).state = QueueState::Error;
}

TEST_F(SchedulerTest, AJobIsGovernedByTheQueueOfItsWholeName) {
    // "lp" comes first in the table and is a prefix of "lp2": it still has no say over
    // lp2's jobs. lp2's own state and its own raw/formatted choice apply.
    QueueConfig lp;
    lp.printerName = "Printer A";
    lp.rawMode = 0;
    MakeQueue("lp", lp);
    queues.Add("lp", QueueState::Online);
    RawQueue("lp2", "Printer B", QueueState::Paused);
    int job = Job("lp2", 2);
    scheduler.StartNextJob();
    EXPECT_TRUE(spooler.events.empty()) << "lp2 is paused although lp is online";
    EXPECT_TRUE(devices.events.empty());
    EXPECT_EQ(jobs.Slot(job).row->state, JobState::Idle);

    queues.At(queues.FindExact("lp")).state = QueueState::Paused;
    queues.At(queues.FindExact("lp2")).state = QueueState::Online;
    scheduler.StartNextJob();
    ASSERT_FALSE(spooler.events.empty()) << "lp2 prints while lp is paused";
    EXPECT_EQ(spooler.events[0].printer, "Printer B");
    EXPECT_EQ(spooler.Bytes(), "[2]");
    EXPECT_TRUE(devices.events.empty()) << "lp2's own raw mode, not lp's formatted one";
}

TEST_F(SchedulerTest, CopiesPrintAgainThenCleanUpRemovesTheJobAndItsUnlinkedFiles) {
    RawQueue("lp");
    int slot = Job("lp", 7, 3);
    // A second data file named only in a print line stays on disk.
    WriteFile(QueuePath("lp", "dfB007host"), "kept");
    std::string control = ReadFile(QueuePath("lp", "cfA007host"));
    WriteFile(QueuePath("lp", "cfA007host"), control);
    ASSERT_EQ(jobs.Slot(slot).row->copiesLeft, 3);
    for (int i = 0; i < 3; ++i) {
        scheduler.OnTimer(CLEANUP_TIMER_ID); // nothing to remove while copies are left
        ASSERT_TRUE(jobs.Slot(slot).inUse);
        scheduler.StartNextJob();
    }
    EXPECT_EQ(spooler.Bytes(), "[7][7][7]");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_EQ(jobs.Slot(slot).row->copiesLeft, 1);
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[7][7][7]");
    scheduler.OnTimer(CLEANUP_TIMER_ID);
    EXPECT_FALSE(jobs.Slot(slot).inUse);
    EXPECT_EQ(jobs.Slot(slot).row, nullptr);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp", "cfA007host")));
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp", "dfA007host")));
    EXPECT_TRUE(std::filesystem::exists(QueuePath("lp", "dfB007host")));
}

TEST_F(SchedulerTest, CleanUpLeavesJobsThatAreNotCompleted) {
    RawQueue("lp");
    int idle = Job("lp", 1);
    int printing = Job("lp", 2);
    int failed = Job("lp", 3);
    jobs.Slot(printing).row->state = JobState::Printing;
    jobs.Slot(failed).row->state = JobState::Error;
    scheduler.CleanUpFinishedJobs();
    EXPECT_TRUE(jobs.Slot(idle).inUse);
    EXPECT_TRUE(jobs.Slot(printing).inUse);
    EXPECT_TRUE(jobs.Slot(failed).inUse);
}

TEST_F(SchedulerTest, QueueWithoutPrinterDoesNotHoldBackHigherSlots) {
    // A fresh "anyqueue" with no configuration file: its job is passed over each time.
    std::filesystem::create_directories(QueuePath("anyqueue"));
    queues.Add("anyqueue", QueueState::Online);
    RawQueue("lp");
    int stuck = Job("anyqueue", 1);
    int next = Job("lp", 2);
    ASSERT_LT(stuck, next);
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[2]");
    EXPECT_EQ(jobs.Slot(stuck).row->state, JobState::Idle);
    EXPECT_EQ(ReadFile(QueuePath("anyqueue", "cfA001host")).find('#'), std::string::npos);
    // Once the queue gets a printer, its job prints at the next check.
    QueueConfig c;
    c.printerName = "Printer B";
    c.rawMode = 1;
    SaveQueueConfig(c, settings, "anyqueue");
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[2][1]");
}

TEST_F(SchedulerTest, UnavailablePrinterDoesNotHoldBackHigherSlots) {
    RawQueue("old", "Removed Printer");
    QueueConfig page;
    page.printerName = "Gone Too";
    MakeQueue("pages", page);
    queues.Add("pages", QueueState::Online);
    RawQueue("lp");
    int a = Job("old", 1);
    int b = Job("pages", 2);
    Job("lp", 3);
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[3]");
    EXPECT_EQ(jobs.Slot(a).row->state, JobState::Idle);
    EXPECT_EQ(jobs.Slot(b).row->state, JobState::Idle);
    // Still one copy per check: the next check tries the two again and prints nothing.
    spooler.events.clear();
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "");
    EXPECT_EQ(spooler.Count(SpoolEvent::Open), 1u) << "the old queue's printer is tried again";
}

TEST_F(SchedulerTest, BusyMarkAndNestedStartChecks) {
    RawQueue("refusing", "Printer B");
    RawQueue("lp");
    spooler.refuseRaw.insert("Printer B");
    Job("refusing", 1);
    Job("lp", 2);
    std::size_t opensInsideTheBox = 0;
    messages.onShow = [&] {
        // A tick while the warning is open: the start check must not start anything.
        std::size_t before = spooler.Count(SpoolEvent::Open);
        EXPECT_TRUE(scheduler.IsBusy());
        scheduler.OnTimer(SCHEDULER_TIMER_ID);
        opensInsideTheBox += spooler.Count(SpoolEvent::Open) - before;
    };
    scheduler.StartNextJob();
    EXPECT_EQ(messages.ids, (std::vector<int>{IDS_NO_RAW_MODE}));
    EXPECT_EQ(opensInsideTheBox, 0u);
    EXPECT_EQ(spooler.Bytes(), "[2]") << "the refused job is passed over";
    EXPECT_FALSE(scheduler.IsBusy());
}

// While a copy prints its control file carries the printing lock, which the shell's job
// list reads as "printing"; the lock goes with the copy.
TEST_F(SchedulerTest, TheCopyBeingPrintedIsMarkedOnItsControlFile) {
    RawQueue("refusing", "Printer B");
    spooler.refuseRaw.insert("Printer B");
    const int slot = Job("refusing", 1);
    const std::string control = jobs.Slot(slot).controlPath;
    ASSERT_FALSE(control.empty());
    bool markedWhilePrinting = false;
    messages.onShow = [&] { markedWhilePrinting = IsBeingPrinted(control); };
    EXPECT_FALSE(IsBeingPrinted(control));
    scheduler.StartNextJob();
    EXPECT_EQ(messages.ids, (std::vector<int>{IDS_NO_RAW_MODE}));
    EXPECT_TRUE(markedWhilePrinting);
    EXPECT_FALSE(IsBeingPrinted(control));
}

TEST_F(SchedulerTest, OneAttemptPerUnavailablePrinterAndCheck) {
    RawQueue("refusing", "Printer B");
    RawQueue("lp");
    spooler.refuseRaw.insert("Printer B");
    int a = Job("refusing", 1);
    int b = Job("refusing", 2);
    Job("lp", 3);
    scheduler.StartNextJob();
    EXPECT_EQ(messages.ids.size(), 1u) << "one warning, not one per job";
    EXPECT_EQ(spooler.Bytes(), "[3]");
    scheduler.StartNextJob();
    EXPECT_EQ(messages.ids.size(), 2u);
    EXPECT_EQ(jobs.Slot(a).row->state, JobState::Idle);
    EXPECT_EQ(jobs.Slot(b).row->state, JobState::Idle);
    // Once the printer takes raw data the jobs print in slot order, one per check.
    spooler.refuseRaw.clear();
    spooler.events.clear();
    scheduler.StartNextJob();
    scheduler.StartNextJob();
    EXPECT_EQ(spooler.Bytes(), "[1][2]");
}

TEST_F(SchedulerTest, FormattedQueuesPrintPages) {
    QueueConfig c;
    c.printerName = "Printer A";
    c.fontFace = "Courier New";
    c.fontHeight = -17;
    MakeQueue("text", c);
    queues.Add("text", QueueState::Online);
    int slot = AddTextJob("text", "hello\n");
    scheduler.StartNextJob();
    ASSERT_EQ(devices.TextOuts().size(), 1u);
    EXPECT_EQ(devices.TextOuts()[0].text, "hello");
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    EXPECT_FALSE(scheduler.IsBusy());
}

TEST_F(SchedulerTest, TrayPicture) {
    QSignalSpy tray(&scheduler, &PrintScheduler::trayStateRequested);
    scheduler.UpdateTrayState();
    EXPECT_EQ(tray.count(), 0) << "idle and nothing to do";

    RawQueue("lp");
    int slot = Job("lp", 1);
    scheduler.OnTimer(SCHEDULER_TIMER_ID); // busy job: busy picture, then the job prints
    ASSERT_EQ(tray.count(), 1);
    EXPECT_EQ(tray.takeFirst().at(0).toInt(), PrintScheduler::TRAY_BUSY);
    EXPECT_EQ(jobs.Slot(slot).row->state, JobState::Completed);
    // A job started since the last tick shows busy even though it has completed.
    scheduler.UpdateTrayState();
    ASSERT_EQ(tray.count(), 1);
    EXPECT_EQ(tray.takeFirst().at(0).toInt(), PrintScheduler::TRAY_BUSY);
    // Nothing busy any more: idle.
    scheduler.UpdateTrayState();
    ASSERT_EQ(tray.count(), 1);
    EXPECT_EQ(tray.takeFirst().at(0).toInt(), PrintScheduler::TRAY_IDLE);
    scheduler.UpdateTrayState();
    EXPECT_EQ(tray.count(), 0);
    EXPECT_EQ(scheduler.TrayState(), PrintScheduler::TRAY_IDLE);
}

TEST_F(SchedulerTest, TitleRefreshAtTheNextTickOfTimerThreeOrFour) {
    QSignalSpy title(&scheduler, &PrintScheduler::titleRefreshRequested);
    for (int id : {SCHEDULER_TIMER_ID, CLEANUP_TIMER_ID}) {
        scheduler.OnTimer(id);
        EXPECT_EQ(title.count(), 0);
        scheduler.SetTitleRefreshPending();
        scheduler.OnTimer(id);
        EXPECT_EQ(title.count(), 1);
        EXPECT_FALSE(scheduler.TitleRefreshPending());
        title.clear();
    }
    scheduler.SetTitleRefreshPending();
    scheduler.OnTimer(5);
    scheduler.OnTimer(1105);
    EXPECT_EQ(title.count(), 0) << "other timer ids do nothing";
    EXPECT_TRUE(scheduler.TitleRefreshPending());
}

TEST_F(SchedulerTest, StartupSequence) {
    std::vector<std::string> calls;
    bool listens = true;
    bool mapLoads = false;
    int reloaded = 0;
    RawQueue("lp");
    PrintScheduler::StartupSteps steps;
    steps.updateTitle = [&] { calls.push_back("title"); };
    steps.loadEbcdicMap = [&] {
        calls.push_back("ebcdic");
        if (reloaded == 0) {
            EXPECT_FALSE(scheduler.Timer(SCHEDULER_TIMER_ID).isActive());
        }
        return mapLoads;
    };
    steps.openTrafficLog = [&] {
        calls.push_back("log");
        EXPECT_TRUE(scheduler.Timer(SCHEDULER_TIMER_ID).isActive());
        EXPECT_TRUE(scheduler.Timer(CLEANUP_TIMER_ID).isActive());
    };
    steps.scanQueues = [&] { calls.push_back("scan"); };
    steps.ensureQueueExists = [&] { calls.push_back("ensure"); };
    steps.reloadJobs = [&] {
        calls.push_back("reload");
        Job("lp", ++reloaded);
    };
    steps.startListening = [&] {
        calls.push_back("listen");
        EXPECT_TRUE(spooler.events.empty()) << "nothing prints before listening";
        return listens;
    };
    steps.askRunAsIcon = [&] { calls.push_back("ask"); };
    scheduler.SetStartupSteps(steps);
    messages.onShow = [&] { calls.push_back("warning"); };

    settings.world = 1;
    scheduler.Start();
    scheduler.OnTimer(STARTUP_TIMER_ID);
    EXPECT_EQ(calls, (std::vector<std::string>{"title", "ebcdic", "warning", "log", "scan",
                                               "ensure", "reload", "listen", "ask"}));
    EXPECT_EQ(messages.ids, (std::vector<int>{IDS_NO_EBCDIC_FILE}));
    EXPECT_FALSE(scheduler.Timer(STARTUP_TIMER_ID).isActive());
    EXPECT_EQ(spooler.Bytes(), "[1]") << "the start check follows a successful listen";

    // Offline and not a first run: no start check from start-up, no question, and the
    // job waits for the next tick of timer 3.
    calls.clear();
    messages.ids.clear();
    spooler.events.clear();
    settings.world = 0;
    listens = false;
    mapLoads = true;
    scheduler.OnTimer(STARTUP_TIMER_ID);
    EXPECT_EQ(calls, (std::vector<std::string>{"title", "ebcdic", "log", "scan", "ensure", "reload",
                                               "listen"}));
    EXPECT_TRUE(messages.ids.empty());
    EXPECT_TRUE(spooler.events.empty());
    scheduler.OnTimer(SCHEDULER_TIMER_ID);
    EXPECT_EQ(spooler.Bytes(), "[2]");
}

TEST_F(SchedulerTest, StartupTimerFiresOnceAfterASecond) {
    int runs = 0;
    PrintScheduler::StartupSteps steps;
    steps.updateTitle = [&] { ++runs; };
    scheduler.SetStartupSteps(steps);
    scheduler.Start();
    QSignalSpy fired(&scheduler.Timer(STARTUP_TIMER_ID), &QTimer::timeout);
    ASSERT_TRUE(fired.wait(3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(runs, 1);
    EXPECT_FALSE(scheduler.Timer(STARTUP_TIMER_ID).isActive());
    EXPECT_TRUE(scheduler.Timer(SCHEDULER_TIMER_ID).isActive());
    scheduler.Timer(SCHEDULER_TIMER_ID).stop();
    scheduler.Timer(CLEANUP_TIMER_ID).stop();
}
