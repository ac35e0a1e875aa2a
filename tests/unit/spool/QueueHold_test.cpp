// Queues that cannot print: what their listing's status line and their jobs' rows say,
// and the rescan that keeps the queue table in step with the spool directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "SpoolFixture.h"
#include "spool/JobEvents.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"

using namespace lpd;
using namespace lpd::test;

namespace {

struct StatusCase {
    const char* what;
    QueueState state;
    const char* problem;
    const char* status; // the status line as read
    const char* shown;
};

TEST(QueueProblemStatus, TheListingSaysWhyAQueueCannotPrint) {
    const StatusCase cases[] = {
        {"ready queue that can print", QueueState::Online, "", "Printer is ready\n",
         "Printer is ready\n"},
        {"no printer: ready would be untrue", QueueState::Online, "no printer configured",
         "Printer is ready\n", "Printer cannot print: no printer configured\n"},
        {"paused: both", QueueState::Paused, "printer not found: office", "Printer is paused\n",
         "Printer is paused\nPrinter cannot print: printer not found: office\n"},
        {"no status file: both", QueueState::Error, "no printer configured",
         "Cannot open status file for the given print queue\n",
         "Cannot open status file for the given print queue\nPrinter cannot print: no printer "
         "configured\n"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        QueueTable queues;
        queues.Add("other", QueueState::Online);
        queues.Add("lp", c.state);
        queues.At(1).problem = c.problem;
        queues.At(0).problem = "printer not found: elsewhere"; // another queue's reason
        std::string status = c.status;
        AddQueueProblem(status, queues, "lp", c.state);
        EXPECT_EQ(status, c.shown);
    }
    // The status file says paused (the queue command just wrote it) while the table
    // still has the queue online: the listing follows the file it shows.
    {
        QueueTable queues;
        queues.Add("lp", QueueState::Online);
        queues.At(0).problem = "no printer configured";
        std::string status = "Printer is paused\n";
        AddQueueProblem(status, queues, "lp", QueueState::Paused);
        EXPECT_EQ(status, "Printer is paused\nPrinter cannot print: no printer configured\n");
    }
    // A queue not in the table has no reason of its own.
    QueueTable queues;
    queues.Add("lp", QueueState::Online);
    queues.At(0).problem = "no printer configured";
    std::string status = "Printer is ready\n";
    AddQueueProblem(status, queues, "lp2", QueueState::Online);
    EXPECT_EQ(status, "Printer is ready\n");
}

struct RowCase {
    const char* what;
    const char* queue;
    JobState state;
    QueueState queueState;
    const char* progress;
};

TEST(QueueProblemRows, AWaitingJobSaysWhyItWaits) {
    const RowCase cases[] = {
        {"waiting", "lp", JobState::Idle, QueueState::Online, "Held: printer not found: office"},
        {"paused comes first", "lp", JobState::Idle, QueueState::Paused, "Paused"},
        {"printing", "lp", JobState::Printing, QueueState::Online, "Printing"},
        {"receiving", "lp", JobState::ReceivingPrint, QueueState::Online, "Receiving Print"},
        {"another queue, whole names", "lp2", JobState::Idle, QueueState::Online, "Idle"},
    };
    for (const RowCase& c : cases) {
        SCOPED_TRACE(c.what);
        QueueTable queues;
        queues.Add("lp", c.queueState);
        queues.Add("lp2", QueueState::Online);
        queues.At(0).problem = "printer not found: office";
        JobRowModel rows(&queues);
        JobRow row;
        row.queue = c.queue;
        row.state = c.state;
        EXPECT_EQ(rows.CellText(row, JobRowModel::Progress), c.progress);
    }
}

class Rescan : public SpoolFixture {
  protected:
    void Queue(const std::string& name, const char* status = "0Printer is ready") {
        std::filesystem::create_directories(Path(name));
        if (status) Write(name + "/status", status);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> out;
        for (int i = 0; i < queues.Count(); ++i)
            out.push_back(queues.At(i).name);
        return out;
    }
};

TEST_F(Rescan, TheTableFollowsTheDirectoryAndQueuesKeepTheirState) {
    Queue("lp");
    Queue("raw", "1Printer is paused");
    ScanQueues(queues, settings.spooldir);
    ASSERT_EQ(Names(), (std::vector<std::string>{"lp", "raw"}));
    // The operator paused lp meanwhile: the table's state, not the file's, is the queue's.
    queues.At(0).state = QueueState::Paused;
    queues.At(0).problem = "no printer configured";

    Queue("new", "1Printer is paused");
    Queue(".hidden");
    Queue("nostatus", nullptr);
    Write("notes.txt", "not a queue");
    std::filesystem::remove_all(Path("raw"));
    QueueChanges changes = RescanQueues(queues, settings.spooldir);
    EXPECT_EQ(changes.removed, std::vector<std::string>{"raw"});
    std::vector<std::string> added = changes.added;
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added, (std::vector<std::string>{"new", "nostatus"}));
    ASSERT_EQ(Names().size(), 3u);
    EXPECT_EQ(Names()[0], "lp");
    EXPECT_EQ(queues.At(0).state, QueueState::Paused);
    EXPECT_EQ(queues.At(0).problem, "no printer configured");
    EXPECT_EQ(queues.At(queues.FindExact("new")).state, QueueState::Paused);
    EXPECT_EQ(queues.At(queues.FindExact("nostatus")).state, QueueState::Error);

    // Nothing changed: nothing to tell.
    changes = RescanQueues(queues, settings.spooldir);
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.removed.empty());
}

TEST_F(Rescan, AtMostTwentyQueuesAndAnUnreadableDirectoryDropsNothing) {
    for (int i = 0; i < MAX_QUEUES + 2; ++i)
        Queue("q" + std::to_string(i));
    QueueChanges changes = RescanQueues(queues, settings.spooldir);
    EXPECT_EQ(int(changes.added.size()), MAX_QUEUES);
    EXPECT_EQ(queues.Count(), MAX_QUEUES);
    // A queue leaving makes room for one that was left out.
    std::string gone = queues.At(3).name;
    std::filesystem::remove_all(Path(gone));
    changes = RescanQueues(queues, settings.spooldir);
    EXPECT_EQ(changes.removed, std::vector<std::string>{gone});
    ASSERT_EQ(changes.added.size(), 1u);
    EXPECT_NE(changes.added[0], gone);
    EXPECT_EQ(queues.Count(), MAX_QUEUES);

    // The spool directory unreadable for a moment (gone): the queues stay.
    std::string spool = settings.spooldir;
    settings.spooldir = spool + "-elsewhere";
    changes = RescanQueues(queues, settings.spooldir);
    EXPECT_TRUE(changes.removed.empty());
    EXPECT_EQ(queues.Count(), MAX_QUEUES);
}

TEST_F(Rescan, AJobWhoseControlFileIsGoneIsStillNamed) {
    Queue("lp");
    Write("lp/cfA042pc1", "Hpc1\nPjoe\nldfA042pc1\n");
    int slot = jobs.AllocateJobSlot("lp", "cfA042pc1");
    ASSERT_GE(slot, 0);
    jobs.Slot(slot).controlPath = Path("lp/cfA042pc1");
    JobEventInfo info = JobEventInfoOf(jobs, slot);
    EXPECT_EQ(info.number, 42);
    EXPECT_EQ(info.host, "pc1");
    EXPECT_EQ(info.user, "joe");
    std::filesystem::remove_all(Path("lp"));
    info = JobEventInfoOf(jobs, slot);
    EXPECT_EQ(info.queue, "lp");
    EXPECT_EQ(info.number, 42);
    EXPECT_EQ(info.host, "pc1");
}

} // namespace

namespace {

TEST_F(Rescan, JobsSpooledInAQueueAreLoadedOnceAndNoTransferIsTouched) {
    Queue("lp");
    Write("lp/cfA001pc1", "Hpc1\nPjoe\nldfA001pc1\nNone.txt\n");
    Write("lp/dfA001pc1", "first");
    // A job the table holds already, its control file in place (a transfer under way,
    // or a job waiting).
    Write("lp/cfA002pc1", "Hpc1\nPann\nldfA002pc1\n");
    Write("lp/dfA002pc1", "second");
    int held = jobs.AllocateJobSlot("lp", "cfA002pc1");
    ASSERT_GE(held, 0);
    jobs.Slot(held).controlPath = Path("lp/cfA002pc1");
    // A data file still arriving, under its hidden name, and a control file without its
    // data file: neither is a job, and the rescan removes nothing.
    Write("lp/.dfA003pc1", "partial");
    Write("lp/cfA004pc1", "Hpc1\nPbob\nldfA004pc1\n");

    EXPECT_EQ(ReloadUnclaimedJobs(jobs, {"lp"}), 1);
    EXPECT_EQ(jobs.CountJobs(), 2);
    int loaded = -1;
    for (int s = 0; s < JOB_SLOTS; ++s)
        if (jobs.Slot(s).inUse && s != held) loaded = s;
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(jobs.Slot(loaded).controlPath, Path("lp/cfA001pc1"));
    EXPECT_TRUE(jobs.IsReady(loaded));
    ASSERT_NE(jobs.Slot(loaded).row, nullptr);
    EXPECT_EQ(jobs.Slot(loaded).row->owner, "joe");
    EXPECT_EQ(jobs.Slot(loaded).row->size, 5);
    EXPECT_TRUE(Exists("lp/.dfA003pc1"));
    EXPECT_TRUE(Exists("lp/cfA004pc1"));

    // Again: each job is in the table once.
    EXPECT_EQ(ReloadUnclaimedJobs(jobs, {"lp"}), 0);
    EXPECT_EQ(jobs.CountJobs(), 2);
}

} // namespace
