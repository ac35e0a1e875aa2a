// Start-up recovery: what a crash, a cut transfer or a failed job left in a queue
// directory is removed, every job whose files are all there is reloaded, and nothing
// a printable job needs, nor any file of the queue's own, is touched.
#include <map>
#include <set>

#include "RecordingEvents.h"
#include "SpoolFixture.h"
#include "spool/QueueScan.h"

namespace lpd::test {
namespace {

using Files = std::map<std::string, std::string>;
using Names = std::set<std::string>;

// The one l line and the one U line both name dfA001h, so that file must lie beside this one for
// the job to count as complete. The N line gives the document name, which is why the cases expect
// a.txt among the reloaded jobs.
const char* const COMPLETE_CF = "Hhost\nPjoe\nNa.txt\nldfA001h\nUdfA001h\n";

// Control file of a job with `count` data files dfA..dfZ, dfa..dfz (as RFC 1179 names
// them) and the data files themselves.
Files ManyDataFiles(int count) {
    Files f;
    std::string cf = "Hhost\nPjoe\nNmany\n";
    for (int i = 0; i < count; ++i) {
        // Index 0 to 25 gives A to Z, and 26 onwards gives a onwards: with a count of 45 the last
        // index, 44, gives 'a' + 18, so the last file is dfs010h. Above 52 the names would run
        // past the letter z.
        std::string df = std::string("df") + char(i < 26 ? 'A' + i : 'a' + i - 26) + "010h";
        cf += "l" + df + "\n";
        f[df] = "data " + df;
    }
    // The control file enters the map only after this loop, so the map holds data files alone here
    // and each gets a U line. All l lines thus come before the first U line.
    for (auto& [df, _] : Files(f))
        cf += "U" + df + "\n";
    f["cfA010h"] = cf;
    return f;
}

struct CleanUpCase {
    const char* name;
    Files files;    // in the queue directory "lp", besides its status file
    // A file of the case that is not named here must still be there afterwards with its content
    // unchanged, so an empty set is a strict expectation too.
    Names removed;  // what the start-up scan removes
    // Being a set, this would show two reloaded jobs with the same document name as one.
    Names reloaded; // documents of the jobs reloaded
};

class StartUpScan : public SpoolFixture {
  protected:
    // Hidden files and subdirectories are listed too, since a partial transfer lies under a name
    // starting with a dot. The queue directory must exist: directory_iterator throws if it cannot
    // open it.
    Names Left(const std::string& queue) {
        Names left;
        for (const auto& e : std::filesystem::directory_iterator(Path(queue)))
            left.insert(e.path().filename().string());
        return left;
    }
    // Goes through the whole slot table, so a job is found wherever it was put. The readiness
    // check is an EXPECT because an ASSERT cannot be used in a function that returns a value.
    Names Reloaded() {
        Names docs;
        for (int s = 0; s < JOB_SLOTS; ++s)
            if (jobs.Slot(s).inUse && jobs.Slot(s).row) {
                EXPECT_TRUE(jobs.IsReady(s)) << s;
                docs.insert(jobs.Slot(s).row->document);
            }
        return docs;
    }
};

TEST_F(StartUpScan, RemovesWhatNoPrintableJobOwnsAndReloadsTheRest) {
    // A leading # marks a print line already done. A job with only such lines has nothing left to
    // print and goes with its data files, while one that still has a usable l line stays: cfA012h
    // has one copy done and one to do, so it is reloaded. In the stale case cfB008h goes but
    // dfA008h stays despite the U line, because cfA008h still prints it.
    const CleanUpCase cases[] = {
        {"complete job",
         {{"cfA001h", COMPLETE_CF}, {"dfA001h", "x"}, {"config", "Pprinter\n"}},
         {},
         {"a.txt"}},
        {"partial spool files of a cut transfer",
         {{"cfA001h", COMPLETE_CF},
          {"dfA001h", "x"},
          {".cfA002h", "Pjoe\nldfA002h\n"},
          {".dfA002h", "half"},
          {".dfA001h", "an earlier attempt"}},
         {".cfA002h", ".dfA002h", ".dfA001h"},
         {"a.txt"}},
        {"control file arrived, data file cut off",
         {{"cfA005h", "Pjoe\nNcut\nldfA005h\nUdfA005h\n"}, {".dfA005h", "40 % of it"}},
         {"cfA005h", ".dfA005h"},
         {}},
        {"one of two data files missing",
         {{"cfA006h", "Pjoe\nNtwo\nldfA006h\nldfB006h\n"}, {"dfA006h", "first"}},
         {"cfA006h", "dfA006h"},
         {}},
        {"every print line done: killed between printing and clean-up",
         {{"cfA003h", "Pjoe\n#dfA003h\n#dfA003h\nUdfA003h\n"}, {"dfA003h", "printed"}},
         {"cfA003h", "dfA003h"},
         {}},
        {"empty and unparsable control files",
         {{"cfA004h", ""}, {"cfB004h", "Hhost\nPjoe\n"}, {"cfC004h", "ldfA004h"}},
         {"cfA004h", "cfB004h", "cfC004h"},
         {}},
        {"data file without a control file",
         {{"dfA007h", "orphan"}, {"dfA001h", "x"}, {"cfA001h", COMPLETE_CF}},
         {"dfA007h"},
         {"a.txt"}},
        {"a stale control file naming a printable job's data file",
         {{"cfA008h", "Pjoe\nNkept\nldfA008h\n"},
          {"dfA008h", "needed"},
          {"cfB008h", "Pjoe\n#dfA008h\nUdfA008h\n"}},
         {"cfB008h"},
         {"kept"}},
        {"half printed job: the copies not yet done",
         {{"cfA012h", "Pjoe\nNhalf\n#dfA012h\nldfA012h\nUdfA012h\n"}, {"dfA012h", "x"}},
         {},
         {"half"}},
        {"U lines naming the queue's own files and paths",
         {{"cfA009h", "Pjoe\n#dfA009h\nUconfig\nUstatus\nU../escape\nUnotes.txt\n"},
          {"config", "Pprinter\n"},
          {"notes.txt", "mine"}},
         {"cfA009h"},
         {}},
        {"files that are no job files",
         {{"notes.txt", "mine"},
          {".config", "x"},
          {".hidden", "x"},
          {"cf", "x"},
          {"df", "x"},
          {"cfAx", ""},
          {"dfA1h", "x"},
          {"dfnotes", "x"},
          {".df", "x"},
          {".cfA1", ""}},
         {},
         {}},
        {"a job with more data files than a parse keeps", ManyDataFiles(45), {}, {"many"}},
        {"print lines naming another job's data file and the queue's own files",
         {{"cfA011h", "Pjoe\nNsteal\nldfA012h\nlstatus\nlconfig\nUdfA012h\n"},
          {"dfA012h", "another job's"},
          {"config", "Pprinter\n"}},
         {"cfA011h", "dfA012h"},
         {}},
        {"a control file above the size limit, left by an older version",
         {{"cfA013h",
           "Pjoe\nNbig\nldfA013h\nJ" + std::string(std::size_t(CONTROL_FILE_MAX), 'x') + "\n"},
          {"dfA013h", "x"}},
         {"cfA013h", "dfA013h"},
         {}},
    };
    for (const CleanUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases reuse names such as cfA001h, so both the files and the slots of the previous
        // pass must go. A leftover file would change what the scan finds, and a leftover slot
        // would show up in Reloaded().
        std::filesystem::remove_all(Path("lp"));
        for (int s = 0; s < JOB_SLOTS; ++s)
            if (jobs.Slot(s).inUse) jobs.DiscardJob(s);
        Write("lp/status", "0Printer is ready");
        for (const auto& [name, body] : c.files)
            Write("lp/" + name, body);
        // Taken before the scan and including the status file, so the status file is expected to
        // survive in each case although no case lists it.
        Names before = Left("lp");
        // ReloadJobs works from the queue table, so the scan has to fill it first.
        ScanQueues(queues, settings.spooldir);
        ReloadJobs(jobs, queues);
        Names expectLeft;
        for (const std::string& n : before)
            if (!c.removed.count(n)) expectLeft.insert(n);
        EXPECT_EQ(Left("lp"), expectLeft);
        EXPECT_EQ(Reloaded(), c.reloaded);
        // The status file is in expectLeft but not in the case's files. Without the count test,
        // at() would throw for it.
        for (const std::string& n : expectLeft)
            if (c.files.count(n)) {
                EXPECT_EQ(Read("lp/" + n), c.files.at(n)) << n;
            }
    }
}

// Calls the clean-up directly, with no queue table or job table, to check its return value.
TEST_F(StartUpScan, CleanUpReportsWhatItRemovedAndLeavesDirectoriesAlone) {
    Write("lp/status", "0");
    Write("lp/.dfA001h", "half");
    Write("lp/dfA002h", "orphan");
    Write("lp/cfA003h", "");
    std::filesystem::create_directories(Path("lp/dfA004h"));
    std::filesystem::create_directories(Path("lp/cfA005h"));
    // The result is compared as a vector, so order counts: names come in byte order, with '.'
    // before 'c' before 'd', not in the order the files were written.
    EXPECT_EQ(CleanUpQueueDirectory(Path("lp")),
              (std::vector<std::string>{".dfA001h", "cfA003h", "dfA002h"}));
    // These two have the names of job files but are directories, and the clean-up removes files
    // only.
    EXPECT_TRUE(Exists("lp/dfA004h"));
    EXPECT_TRUE(Exists("lp/cfA005h"));
    EXPECT_TRUE(Exists("lp/status"));
    // A directory that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(CleanUpQueueDirectory(Path("missing")).empty());
}

TEST_F(StartUpScan, EachFileRemovedIsLoggedWithItsQueueAndWhy) {
    Write("lp/status", "0");
    // The first pair is a file's name and content; of the second pair only the second string is
    // read, a part of the reason to be logged. No dfA006h is written, so cfA006h would also fail
    // for missing data: its 10 + 262144 bytes must be reported as the size limit instead.
    const std::pair<std::string, std::string> cases[][2] = {
        {{".dfA001h", "half"}, {"", "a transfer that never ended"}},
        {{"cfA002h", "Pjoe\nldfA002h\n"}, {"", "its data file dfA002h is missing"}},
        {{"cfA003h", ""}, {"", "no print line left to print"}},
        {{"cfA004h", "#dfA004h\nlstatus\n"}, {"", "no print line left to print"}},
        {{"dfA005h", "orphan"}, {"", "no job to print names this data file"}},
        {{"cfA006h", "ldfA006h\nN" + std::string(std::size_t(CONTROL_FILE_MAX), 'n')},
         {"", "larger than the limit of 262144"}},
    };
    // All files lie in the queue together and are cleaned in one call. Each case has its own job
    // number, so none supplies or claims another's data file.
    for (const auto& c : cases)
        Write("lp/" + c[0].first, c[0].second);
    lpdtest::RecordingEvents recorded;
    CleanUpQueueDirectory(Path("lp"), EventLog(&recorded));
    const auto lines = recorded.Of(EventKind::QueueChanged);
    // The equal count rules out a second line for the same file, which the search below would not
    // notice.
    EXPECT_EQ(lines.size(), std::size(cases));
    for (const auto& c : cases) {
        // The clean-up is given only a path, so the queue name in the line has to come from the
        // directory's name.
        const std::string start = "queue lp: removed " + c[0].first + " at start-up: ";
        bool found = false;
        // Searching backwards from position 0 can match only at the start of the line, which makes
        // rfind a prefix test. The reason may stand anywhere in the line.
        for (const std::string& line : lines)
            found =
                found || (line.rfind(start, 0) == 0 && line.find(c[1].second) != std::string::npos);
        EXPECT_TRUE(found) << start << c[1].second;
    }
    EXPECT_EQ(Left("lp"), (Names{"status"}));
}

// Job 1 has three print lines and keeps one. The status file is no data file, and dfA002host
// exists but belongs to job 2, so both are skipped while the job still prints its own file.
TEST_F(StartUpScan, AReloadedJobsSkippedPrintLinesAreLogged) {
    Write("lp/status", "0");
    Write("lp/cfA001host", "Hhost\nPjoe\nNa.txt\nlstatus\nldfA001host\nldfA002host\n");
    Write("lp/dfA001host", "mine");
    Write("lp/dfA002host", "someone else's");
    Write("lp/cfA002host", "Hhost\nPann\nNb.txt\nldfA002host\n");
    ScanQueues(queues, settings.spooldir);
    lpdtest::RecordingEvents recorded;
    ReloadJobs(jobs, queues, EventLog(&recorded));
    EXPECT_EQ(Reloaded(), (Names{"a.txt", "b.txt"}));
    // Both skipped names are reported in a single event for the job, in the order of their lines.
    EXPECT_EQ(recorded.Of(EventKind::RequestRefused),
              (std::vector<std::string>{
                  "job 1 of queue lp from host host (user joe): 2 print lines skipped, naming no "
                  "data file of the job: \"status\", \"dfA002host\""}));
    EXPECT_TRUE(recorded.Of(EventKind::QueueChanged).empty()) << "nothing removed";
}

TEST_F(StartUpScan, ReloadedJobsGetTheirRowsAndPairWithLaterFiles) {
    Write("lp/status", "0Printer is ready");
    Write("lp/cfA001host", "Hhost\nPjoe\nNa.txt\n#dfA001host\nldfA001host\nUdfA001host\n");
    Write("lp/dfA001host", std::string(5000, 'x'));
    Write("lp/cfA002host", "Hhost\nPann\nNb.txt\nldfA002host\nldfA002host\n");
    Write("lp/dfA002host", "");
    ScanQueues(queues, settings.spooldir);
    ReloadJobs(jobs, queues);
    ASSERT_EQ(jobs.CountJobs(), 2);
    std::map<std::string, const JobRow*> byDoc;
    for (int s = 0; s < 2; ++s) {
        const JobRecord& rec = jobs.Slot(s);
        EXPECT_EQ(rec.controlReceived, 1);
        // The second job names its data file on two l lines, yet the file counts once: the counter
        // is for files, not copies.
        EXPECT_EQ(rec.dataReceived, 1);
        EXPECT_TRUE(jobs.IsReady(s));
        byDoc[rec.row->document] = rec.row;
    }
    // Indexing the map with a missing document would insert a null pointer, and the checks below
    // would dereference it.
    ASSERT_TRUE(byDoc.count("a.txt") && byDoc.count("b.txt"));
    EXPECT_EQ(byDoc["a.txt"]->owner, "joe");
    // The # line is not counted, so a job reloaded after one of two copies starts again as a job
    // of one copy.
    EXPECT_EQ(byDoc["a.txt"]->copiesTotal, 1);
    EXPECT_EQ(byDoc["a.txt"]->copiesLeft, 1);
    EXPECT_EQ(byDoc["a.txt"]->size, 5000);
    EXPECT_EQ(byDoc["a.txt"]->state, JobState::Idle);
    EXPECT_EQ(byDoc["b.txt"]->copiesTotal, 2);
    EXPECT_EQ(byDoc["b.txt"]->size, 0); // an empty data file is a complete one
    // A reloaded job's files still pair with the slot by key.
    EXPECT_EQ(jobs.AllocateJobSlot("lp", "dfA001host"), jobs.FindSlotByRow(byDoc["a.txt"]));
}

// The name hold is also the beginning of hold2, so a lookup by prefix would mix up the two queues
// as well.
TEST_F(StartUpScan, EveryQueueIsCleanedAndFilesPairOnlyWithinTheirQueue) {
    // The same job name in two queues: complete in one, cut off in the other.
    Write("hold/status", "0");
    Write("hold/cfA001h", COMPLETE_CF);
    Write("hold/dfA001h", "x");
    Write("hold2/status", "1Printer is paused");
    Write("hold2/cfA001h", COMPLETE_CF);
    Write("hold2/.dfA001h", "part");
    ScanQueues(queues, settings.spooldir);
    ReloadJobs(jobs, queues);
    EXPECT_EQ(Left("hold"), (Names{"status", "cfA001h", "dfA001h"}));
    // The control file goes along with the partial data file: the complete dfA001h in the other
    // queue does not make this job printable.
    EXPECT_EQ(Left("hold2"), (Names{"status"}));
    ASSERT_EQ(jobs.CountJobs(), 1);
    EXPECT_EQ(jobs.Slot(0).queueName, "hold");
}

} // namespace
} // namespace lpd::test
