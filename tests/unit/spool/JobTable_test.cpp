// The job table: pairing files by key, limits, discarding, row operations.
#include "SpoolFixture.h"

namespace lpd::test {
namespace {

using Jobs = SpoolFixture;

TEST_F(Jobs, FilesOfOneJobPairByKeyAcrossCalls) {
    int a = jobs.AllocateJobSlot("lp", "cfA123host");
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "dfA123host"), a);
    int other = jobs.AllocateJobSlot("other", "dfA123host");
    EXPECT_NE(other, a) << "the same number and host in another queue is another job";
    EXPECT_EQ(jobs.Slot(a).queueName, "lp");
    EXPECT_EQ(jobs.Slot(other).queueName, "other");
    EXPECT_EQ(jobs.AllocateJobSlot("other", "cfA123host"), other);
    int b = jobs.AllocateJobSlot("lp", "dfA124host");
    EXPECT_NE(b, a);
    EXPECT_EQ(jobs.Slot(a).jobKey, "123host");
    EXPECT_EQ(rows.rowCount(), 3);
}

TEST_F(Jobs, ShortNamesNeverPair) {
    int a = jobs.AllocateJobSlot("lp", "cfA12");
    int b = jobs.AllocateJobSlot("lp", "cfA12");
    EXPECT_NE(a, b);
    EXPECT_TRUE(jobs.Slot(a).jobKey.empty());
    int c = jobs.AllocateJobSlot("lp", nullptr);
    EXPECT_NE(c, b);
}

TEST_F(Jobs, FullTableRefusesNewJobsButNotFilesOfKnownOnes) {
    for (int i = 0; i < JOB_SLOTS; ++i)
        ASSERT_EQ(jobs.AllocateJobSlot("lp", ("cfA" + std::to_string(100 + i) + "h").c_str()), i);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA999h"), -1);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", nullptr), -1);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "dfA107h"), 7);
    EXPECT_EQ(jobs.CountJobs(), JOB_SLOTS);
}

TEST_F(Jobs, NewRowStartsEmpty) {
    int s = jobs.AllocateJobSlot("lp", "cfA001h");
    const JobRow* row = jobs.Slot(s).row;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->document, "-");
    EXPECT_EQ(row->queue, "lp");
    EXPECT_EQ(row->state, JobState::Idle);
    EXPECT_EQ(row->owner, "");
    EXPECT_GT(row->startTime, 0);
    EXPECT_EQ(jobs.FindSlotByRow(row), s);
    JobRow other;
    EXPECT_EQ(jobs.FindSlotByRow(&other), JOB_SLOTS);
}

TEST_F(Jobs, DiscardDeletesTheControlFileAndTheUnlinkedFilesOnly) {
    Write("lp/cfA001h", "Pjoe\nldfA001h\nldfB001h\nUdfA001h\n");
    Write("lp/dfA001h", "a");
    Write("lp/dfB001h", "b");
    int s = jobs.AllocateJobSlot("lp", "cfA001h");
    jobs.Slot(s).controlPath = Path("lp/cfA001h");
    jobs.DiscardJob(s);
    EXPECT_FALSE(Exists("lp/cfA001h"));
    EXPECT_FALSE(Exists("lp/dfA001h"));
    EXPECT_TRUE(Exists("lp/dfB001h")) << "named only in a print line";
    EXPECT_EQ(jobs.Slot(s).inUse, 0);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA001h"), s) << "the slot is free again";
}

TEST_F(Jobs, UnlinkLinesRemoveOnlyTheJobsOwnFiles) {
    Write("lp/config", "queue configuration");
    Write("lp/status", "0Printer is ready");
    Write("lp/dfA002h", "another job's data");
    Write("lp/cfA001h",
          "Pjoe\nldfA001h\nUdfA001h\nUdfB001h\nUconfig\nUstatus\nUdfA002h\nUcfA002h\n");
    Write("lp/dfA001h", "a");
    Write("lp/dfB001h", "b");
    Write("lp/cfA002h", "Pann\nldfA002h\n");
    int s = jobs.AllocateJobSlot("lp", "cfA001h");
    jobs.Slot(s).controlPath = Path("lp/cfA001h");
    EXPECT_TRUE(jobs.DiscardJob(s));
    EXPECT_FALSE(Exists("lp/dfA001h"));
    EXPECT_FALSE(Exists("lp/dfB001h"));
    for (const char* kept : {"lp/config", "lp/status", "lp/dfA002h", "lp/cfA002h"})
        EXPECT_TRUE(Exists(kept)) << kept;
}

TEST_F(Jobs, DiscardThatCannotDeleteTheControlFileKeepsTheJob) {
    // A control file that cannot be deleted, as on a read-only spool: here a directory
    // with something in it, which no one can remove as a file, root included.
    Write("lp/cfA001h/inside", "x");
    Write("lp/dfA001h", "a");
    int s = jobs.AllocateJobSlot("lp", "cfA001h");
    jobs.Slot(s).controlPath = Path("lp/cfA001h");
    EXPECT_FALSE(jobs.DiscardJob(s));
    EXPECT_EQ(jobs.Slot(s).inUse, 1);
    EXPECT_NE(jobs.Slot(s).row, nullptr);
    EXPECT_EQ(rows.rowCount(), 1);
    EXPECT_TRUE(Exists("lp/dfA001h"));
    std::filesystem::remove_all(Path("lp/cfA001h"));
    EXPECT_TRUE(jobs.DiscardJob(s)) << "a file already gone counts as deleted";
    EXPECT_EQ(jobs.Slot(s).inUse, 0);
}

TEST_F(Jobs, AbandonRemovesWhatArrivedOfAnUnfinishedJob) {
    Write("lp/cfA001h", "Pjoe\nldfA001h\n");
    Write("lp/dfB001h", "b");
    Write("lp/dfC001h", "not stored for this job");
    int s = jobs.AllocateJobSlot("lp", "cfA001h");
    jobs.Slot(s).controlPath = Path("lp/cfA001h");
    jobs.MarkControlReceived(s);
    jobs.Slot(s).dataFiles = {"dfB001h"};
    uint64_t generation = jobs.Slot(s).generation;
    jobs.AbandonJob(s);
    EXPECT_FALSE(Exists("lp/cfA001h"));
    EXPECT_FALSE(Exists("lp/dfB001h"));
    EXPECT_TRUE(Exists("lp/dfC001h"));
    EXPECT_EQ(jobs.Slot(s).inUse, 0);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA001h"), s);
    EXPECT_GT(jobs.Slot(s).generation, generation) << "the slot holds another job now";
}

TEST_F(Jobs, SetJobProgressKeepsFieldsGivenAsMinusOne) {
    int s = jobs.AllocateJobSlot("lp", "dfA001h");
    jobs.SetJobProgress(s, JobState::ReceivingPrint, 100, 200);
    jobs.SetJobProgress(s, JobState::Idle, -1, -1);
    EXPECT_EQ(jobs.Slot(s).row->bytesLeft, 100);
    EXPECT_EQ(jobs.Slot(s).row->size, 200);
    EXPECT_EQ(jobs.Slot(s).row->state, JobState::Idle);
    jobs.SetJobProgress(60, JobState::Error, 1, 1); // outside the table: nothing
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

// Several jobs of one number on one connection (rlpr names them cfA/dfA, cfB/dfB, ...)
// stay separate jobs, while a job with several data files stays one.
class SameNumberJobs : public SpoolFixture {
  protected:
    // The files of one job as the receive path stores them: allocate, then mark.
    int Control(const std::string& name, const std::string& content, int connectionSlot) {
        int s = jobs.AllocateJobSlot("lp", name.c_str(), connectionSlot);
        if (s < 0) return s;
        Write("lp/" + name, content);
        jobs.Slot(s).controlPath = Path("lp/" + name);
        jobs.MarkControlReceived(s);
        return s;
    }
    int Data(const std::string& name, int connectionSlot) {
        int s = jobs.AllocateJobSlot("lp", name.c_str(), connectionSlot);
        if (s >= 0) jobs.MarkDataReceived(s);
        return s;
    }
};

TEST_F(SameNumberJobs, ControlFirst) {
    int a = Control("cfA912vm", "Pjoe\nldfA912vm\n", -1);
    EXPECT_EQ(Data("dfA912vm", a), a);
    int b = Control("cfB912vm", "Pjoe\nldfB912vm\n", a);
    EXPECT_NE(b, a);
    EXPECT_EQ(Data("dfB912vm", b), b);
    EXPECT_EQ(jobs.CountJobs(), 2);
}

TEST_F(SameNumberJobs, DataFirst) {
    int a = Data("dfA912vm", -1);
    EXPECT_EQ(Control("cfA912vm", "Pjoe\nldfA912vm\n", a), a);
    int b = Data("dfB912vm", a);
    EXPECT_NE(b, a) << "job A is complete and does not name dfB";
    EXPECT_EQ(Control("cfB912vm", "Pjoe\nldfB912vm\n", b), b);
    EXPECT_EQ(jobs.CountJobs(), 2);
}

TEST_F(SameNumberJobs, OneJobWithTwoDataFiles) {
    int a = Control("cfA100host", "Pjoe\nldfA100host\nldfB100host\n", -1);
    EXPECT_EQ(Data("dfA100host", a), a);
    EXPECT_EQ(Data("dfB100host", a), a);
    EXPECT_EQ(jobs.CountJobs(), 1);
}

TEST_F(SameNumberJobs, RetriedControlFileJoinsItsJob) {
    int a = Control("cfA100host", "Pjoe\nldfA100host\n", -1);
    EXPECT_EQ(Control("cfA100host", "Pjoe\nldfA100host\n", -1), a);
    EXPECT_EQ(Data("dfA100host", -1), a) << "on another connection, by key";
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

// A full table gives the slot of a finished job to a new one: the job that finished
// first goes, with its files, as the clean-up would have removed it a moment later.
class FullTable : public SpoolFixture {
  protected:
    // Fills all 50 slots with complete jobs cfA1nnh / dfA1nnh (nn = the slot).
    void SetUp() override {
        SpoolFixture::SetUp();
        for (int i = 0; i < JOB_SLOTS; ++i) {
            std::string n = std::to_string(100 + i) + "h";
            Write("lp/cfA" + n, "Pjoe\nldfA" + n + "\nUdfA" + n + "\n");
            Write("lp/dfA" + n, "data");
            ASSERT_EQ(jobs.AllocateJobSlot("lp", ("cfA" + n).c_str()), i);
            jobs.Slot(i).controlPath = Path("lp/cfA" + n);
            jobs.MarkControlReceived(i);
            jobs.MarkDataReceived(i);
            jobs.Slot(i).row->copiesLeft = jobs.Slot(i).row->copiesTotal = 1;
        }
    }
    // What the print paths do when a copy is done.
    void Finish(int slot, int copiesLeft = 1) {
        jobs.Slot(slot).row->copiesLeft = copiesLeft;
        jobs.Slot(slot).row->state = JobState::Completed;
        jobs.UpdateJobRow(slot);
    }
    std::string Job(int slot) const { return "lp/cfA" + std::to_string(100 + slot) + "h"; }
};

TEST_F(FullTable, NewJobsTakeTheSlotsOfFinishedJobsInTheOrderTheyFinished) {
    // Finished in the order 30, 5, 41; none of the others can give its slot up.
    jobs.Slot(1).row->state = JobState::Printing;
    jobs.Slot(2).row->state = JobState::Error;
    jobs.Slot(3).row->state = JobState::Aborted;
    Finish(9, 2); // a copy is still to come
    Finish(30);
    Finish(5);
    Finish(41);
    jobs.UpdateJobRow(30); // redrawn again: still its first finish
    struct Case {
        const char* file;
        int slot;      // the slot it gets, -1 refused
        int discarded; // the finished job that gave its slot up
    };
    const Case cases[] = {
        {"cfA900x", 30, 30}, {"dfA901x", 5, 5}, {"cfA902x", 41, 41}, {"cfA903x", -1, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        auto before = rows.rowCount();
        EXPECT_EQ(jobs.AllocateJobSlot("lp", c.file), c.slot);
        EXPECT_EQ(rows.rowCount(), before) << "one row went, one came (or neither)";
        EXPECT_EQ(jobs.CountJobs(), JOB_SLOTS);
        if (c.slot < 0) continue;
        EXPECT_FALSE(Exists(Job(c.discarded)));
        EXPECT_FALSE(Exists("lp/dfA" + std::to_string(100 + c.discarded) + "h"));
        EXPECT_EQ(jobs.Slot(c.slot).jobKey, std::string(c.file).substr(3));
        EXPECT_EQ(jobs.Slot(c.slot).row->state, JobState::Idle) << "a new row";
        EXPECT_EQ(jobs.Slot(c.slot).controlReceived, 0);
    }
    for (int kept : {1, 2, 3, 9})
        EXPECT_TRUE(Exists(Job(kept))) << kept;
    EXPECT_EQ(jobs.Slot(9).row->state, JobState::Completed);
}

TEST_F(FullTable, WithoutAFinishedJobNothingChanges) {
    Finish(7, 3); // copies left: not finished
    auto before = rows.rowCount();
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA900x"), -1);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", nullptr), -1);
    EXPECT_EQ(rows.rowCount(), before);
    for (int i = 0; i < JOB_SLOTS; ++i)
        ASSERT_TRUE(Exists(Job(i))) << i;
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "dfA107h"), 7) << "a file of a known job still joins";
}

TEST_F(FullTable, ACopyPrintedAgainFinishesAnew) {
    Finish(4, 2);
    Finish(6);
    // The copy repetition sets the row back to Idle without a redraw, then the last
    // copy finishes: slot 4 finished after slot 6 now.
    jobs.Slot(4).row->copiesLeft = 1;
    jobs.Slot(4).row->state = JobState::Idle;
    Finish(4);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA900x"), 6);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA901x"), 4);
}

TEST_F(FullTable, AFinishedJobWhoseFilesStayKeepsItsSlotAndTheNextOneGoes) {
    Finish(12);
    Finish(13);
    // Its control file cannot be deleted: a directory with something in it.
    std::filesystem::remove(Path(Job(12)));
    Write(Job(12) + "/inside", "x");
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA900x"), 13);
    EXPECT_EQ(jobs.Slot(12).row->state, JobState::Completed);
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "cfA901x"), -1);
}

} // namespace
} // namespace lpd::test
