// The job list model under Qt's model tester: every insert, removal, change and sort
// keeps the model consistent for its views (row counts, signals, persistent indexes).
#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "SpoolFixture.h"
#include "spool/JobRowModel.h"

namespace lpd::test {
namespace {

// What the tester reports, collected: it writes each inconsistency as a warning of the
// category qt.modeltest.
class TesterFindings {
  public:
    // Qt takes a plain function as its handler, so the findings are static and one object at a
    // time can collect them. It is declared before the tester in each test, so it catches what the
    // tester reports from its construction on and is destroyed after it.
    TesterFindings() {
        found_.clear();
        previous_ = qInstallMessageHandler(&TesterFindings::Handle);
    }
    // Puts back the handler that was there, so later tests in the same process log as before.
    ~TesterFindings() { qInstallMessageHandler(previous_); }
    // What was reported since the last call.
    std::vector<std::string> Take() { return std::exchange(found_, {}); }

  private:
    // Messages of other categories go on to the earlier handler and so stay visible. The category
    // can be null and is tested before it is made into a string.
    static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
        if (context.category && std::string(context.category) == "qt.modeltest")
            found_.push_back(text.toStdString());
        else if (previous_)
            previous_(type, context, text);
    }
    static inline std::vector<std::string> found_;
    static inline QtMessageHandler previous_ = nullptr;
};

// The start time grows with the size, so both give the same order. The size is what sets rows
// apart when a test sorts them.
std::unique_ptr<JobRow> Row(const std::string& document, const std::string& queue = "lp",
                            int64_t size = 100) {
    auto row = std::make_unique<JobRow>();
    row->document = document;
    row->queue = queue;
    row->owner = "joe";
    row->size = size;
    row->copiesTotal = 1;
    row->copiesLeft = 1;
    row->startTime = 1700000000 + size;
    return row;
}

// Joins the names with single spaces, as in "a b c", and gives an empty string for an empty list,
// so one comparison checks both order and count.
std::string Documents(const JobRowModel& model) {
    std::string out;
    for (int i = 0; i < model.rowCount(); ++i)
        out += (i ? " " : "") + model.RowAt(i)->document;
    return out;
}

struct Step {
    const char* what;
    std::function<void(JobRowModel&)> run;
    const char* documents; // the rows afterwards, top to bottom
};

// Each step runs under the tester on the rows the steps before left.
TEST(JobRowModelTester, InsertsRemovalsChangesAndSortsStayConsistent) {
    // The order of these declarations counts: the model holds a pointer to the queue table and the
    // tester one to the model, so each is destroyed before what it points to.
    TesterFindings findings;
    QueueTable queues;
    queues.Add("lp", QueueState::Online);
    queues.Add("slow", QueueState::Paused);
    JobRowModel model(&queues);
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    // The sizes are 0: 10, e: 50, d: 100, c: 200, b: 300, a: 400. The sort by size therefore gives
    // 0 e d c b a. The sort by queue then takes the lp rows 0 c b a and the slow rows e d in just
    // that order, which an unstable sort could mix.
    const std::vector<Step> steps = {
        {"a change of an empty list", [](JobRowModel& m) { m.RefreshAll(); }, ""},
        {"the first row", [](JobRowModel& m) { m.AddRow(0, Row("b", "lp", 300)); }, "b"},
        {"a row at the end", [](JobRowModel& m) { m.AddRow(1, Row("d", "slow", 100)); }, "b d"},
        {"a row in the middle", [](JobRowModel& m) { m.AddRow(1, Row("c", "lp", 200)); }, "b c d"},
        {"a row at the top", [](JobRowModel& m) { m.AddRow(0, Row("a", "lp", 400)); }, "a b c d"},
        {"a position past the end is the end",
         [](JobRowModel& m) { m.AddRow(99, Row("e", "slow", 50)); }, "a b c d e"},
        {"a position before the start is the start",
         [](JobRowModel& m) { m.AddRow(-5, Row("0", "lp", 10)); }, "0 a b c d e"},
        {"one row changes",
         [](JobRowModel& m) {
             // The row is changed behind the model's back, so UpdateRow has to follow to tell the
             // views.
             m.RowAt(2)->state = JobState::Printing;
             m.UpdateRow(m.RowAt(2));
         },
         "0 a b c d e"},
        {"every row changes", [](JobRowModel& m) { m.RefreshAll(); }, "0 a b c d e"},
        {"sorted by size", [](JobRowModel& m) { m.sort(JobRowModel::Size); }, "0 e d c b a"},
        {"sorted by queue (stable)", [](JobRowModel& m) { m.sort(JobRowModel::Queue); },
         "0 c b a e d"},
        {"sorted by document", [](JobRowModel& m) { m.sort(JobRowModel::Document); },
         "0 a b c d e"},
        {"a column that is none sorts nothing", [](JobRowModel& m) { m.sort(99); }, "0 a b c d e"},
        {"the top row goes", [](JobRowModel& m) { m.RemoveRow(m.RowAt(0)); }, "a b c d e"},
        {"a middle row goes", [](JobRowModel& m) { m.RemoveRow(m.RowAt(2)); }, "a b d e"},
        {"the bottom row goes", [](JobRowModel& m) { m.RemoveRow(m.RowAt(3)); }, "a b d"},
        {"a row the list does not hold",
         [](JobRowModel& m) {
             // This row was never added, so neither call may change the list or send a signal that
             // does not fit it.
             JobRow stranger;
             m.RemoveRow(&stranger);
             m.UpdateRow(&stranger);
         },
         "a b d"},
        {"every row goes",
         [](JobRowModel& m) {
             // The rows move up after each removal, so the top one is taken until none is left.
             while (m.rowCount() > 0)
                 m.RemoveRow(m.RowAt(0));
         },
         ""},
    };
    for (const Step& step : steps) {
        step.run(model);
        EXPECT_EQ(Documents(model), step.documents) << step.what;
        // Taking the findings empties the collection, so a report is charged to the step that
        // caused it.
        EXPECT_EQ(findings.Take(), std::vector<std::string>{}) << step.what;
    }
}

// A full list refuses the next row and tells its views nothing.
TEST(JobRowModelTester, FullListRefusesWithoutASignal) {
    TesterFindings findings;
    JobRowModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    for (int i = 0; i < JobRowModel::MAX_ROWS; ++i)
        ASSERT_NE(model.AddRow(i, Row("job" + std::to_string(i))), nullptr);
    // The spy starts after the list is filled, so it counts no signal from the accepted rows. It
    // watches the signal sent before an insertion, which would already show an insertion begun and
    // then given up.
    QSignalSpy inserting(&model, &QAbstractItemModel::rowsAboutToBeInserted);
    EXPECT_EQ(model.AddRow(0, Row("one too many")), nullptr);
    EXPECT_EQ(model.AddRow(0, nullptr), nullptr);
    EXPECT_EQ(inserting.count(), 0);
    EXPECT_EQ(model.rowCount(), JobRowModel::MAX_ROWS);
    EXPECT_EQ(findings.Take(), std::vector<std::string>{});
}

// A sort moves the views' persistent indexes (a selection, the current row) with their
// rows, so a selected job stays selected when the list is sorted.
TEST(JobRowModelTester, SortKeepsPersistentIndexesOnTheirRows) {
    TesterFindings findings;
    JobRowModel model;
    QAbstractItemModelTester tester(&model,
                                    QAbstractItemModelTester::FailureReportingMode::Warning);
    // AddRow gives back a pointer to the row the model now owns. It stays valid through the sort
    // and finds the row at its new place.
    const JobRow* big = model.AddRow(0, Row("big", "lp", 900));
    model.AddRow(1, Row("small", "lp", 10));
    const JobRow* middle = model.AddRow(2, Row("middle", "lp", 500));
    // The two cells lie in different columns, so a sort that moved the rows but mixed up the
    // columns would be noticed.
    QPersistentModelIndex bigCell(model.index(0, JobRowModel::Owner));
    QPersistentModelIndex middleCell(model.index(2, JobRowModel::Size));
    model.sort(JobRowModel::Size);
    EXPECT_EQ(Documents(model), "small middle big");
    // The sizes 900, 10, 500 sort to 10, 500, 900: big moves from row 0 to 2 and middle from 2 to
    // 1, so neither index passes by standing still.
    EXPECT_EQ(bigCell.row(), model.IndexOf(big));
    EXPECT_EQ(bigCell.column(), JobRowModel::Owner);
    EXPECT_EQ(middleCell.row(), model.IndexOf(middle));
    EXPECT_EQ(middleCell.column(), JobRowModel::Size);
    EXPECT_EQ(findings.Take(), std::vector<std::string>{});
}

// The job table drives the rows as the server does: a job received (a row per slot),
// its progress, its copies printed, its files discarded or abandoned.
using JobRowModelTesterOnJobs = SpoolFixture;

TEST_F(JobRowModelTesterOnJobs, RowsFollowTheJobTable) {
    TesterFindings findings;
    QAbstractItemModelTester tester(&rows, QAbstractItemModelTester::FailureReportingMode::Warning);
    queues.Add("lp", QueueState::Online);
    Write("lp/cfA001h", "Pjoe\nNreport\nldfA001h\nUdfA001h\n");
    Write("lp/dfA001h", "data");
    const int first = jobs.AllocateJobSlot("lp", "cfA001h");
    // A refused job gives -1, which must not be used as a slot below.
    ASSERT_GE(first, 0);
    // The test stores the file itself, so it also has to enter the path; DiscardJob deletes the
    // control file by it.
    jobs.Slot(first).controlPath = Path("lp/cfA001h");
    jobs.SetJobProgress(first, JobState::ReceivingPrint, 4, 4);
    // These names carry other job numbers, so each opens a slot and a row of its own instead of
    // joining the first job.
    const int second = jobs.AllocateJobSlot("lp", "dfA002h");
    const int third = jobs.AllocateJobSlot("lp", "dfA003h");
    ASSERT_GE(second, 0);
    ASSERT_GE(third, 0);
    EXPECT_EQ(rows.rowCount(), 3);
    // No bytes are left, and -1 keeps the size of 4 set before.
    jobs.SetJobProgress(first, JobState::Printing, 0, -1);
    jobs.UpdateJobRow(first);
    jobs.AbandonJob(second);
    EXPECT_EQ(rows.rowCount(), 2);
    EXPECT_TRUE(jobs.DiscardJob(first));
    EXPECT_FALSE(Exists("lp/cfA001h"));
    EXPECT_EQ(rows.rowCount(), 1);
    // The last row is now at position 0, but its slot has not changed: rows move up when others
    // go, slots do not.
    EXPECT_EQ(jobs.FindSlotByRow(rows.RowAt(0)), third);
    jobs.RemoveJobRow(third);
    EXPECT_EQ(rows.rowCount(), 0);
    // Taken once, at the end, so this covers each change the job table made to the rows.
    EXPECT_EQ(findings.Take(), std::vector<std::string>{});
}

} // namespace
} // namespace lpd::test
