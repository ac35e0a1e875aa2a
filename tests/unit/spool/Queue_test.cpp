// Queue status files, name resolution, the start-up scan and the job reload.
#include "SpoolFixture.h"
#include "spool/QueueScan.h"
#include "spool/QueueStatus.h"

namespace lpd::test {
namespace {

using Queues = SpoolFixture;

// The file holds the state's digit and text with no newline at the end.
TEST_F(Queues, StatusFileHoldsExactlyTheStateText) {
    // Writing any file creates the queue directory, which WriteQueueStatus does not do itself, as
    // the last check shows.
    Write("lp/.keep", "");
    WriteQueueStatus(settings.spooldir, "lp", QueueState::Paused);
    EXPECT_EQ(Read("lp/status"), "1Printer is paused");
    WriteQueueStatus(settings.spooldir, "lp", QueueState::Online);
    EXPECT_EQ(Read("lp/status"), "0Printer is ready");
    // A value outside the named states is written as the error state.
    WriteQueueStatus(settings.spooldir, "lp", QueueState(7));
    EXPECT_EQ(Read("lp/status"), "2Printer in error state");
    WriteQueueStatus(settings.spooldir, "nosuch", QueueState::Online);
    EXPECT_FALSE(Exists("nosuch"));
}

TEST_F(Queues, ReadStatus) {
    std::string text;
    // The text read back keeps the leading digit and gains a newline that the file does not have.
    Write("lp/status", "0Printer is ready");
    EXPECT_TRUE(ReadQueueStatus(text, settings.spooldir, "lp"));
    EXPECT_EQ(text, "0Printer is ready\n");
    // An empty file still counts as read: the text stays empty, without the added newline, and the
    // state taken from it is Online.
    Write("lp/status", "");
    EXPECT_TRUE(ReadQueueStatus(text, settings.spooldir, "lp"));
    EXPECT_EQ(text, "");
    EXPECT_EQ(QueueStateFromStatus(true, text), QueueState::Online);
    // Only the first 79 characters are kept, and with the newline the text is 80 long.
    Write("lp/status", std::string(100, 'x'));
    EXPECT_TRUE(ReadQueueStatus(text, settings.spooldir, "lp"));
    EXPECT_EQ(text, std::string(79, 'x') + "\n");
    // On failure the text is replaced by a message for the listing, so the caller must pass the
    // returned flag on to QueueStateFromStatus to get Error.
    EXPECT_FALSE(ReadQueueStatus(text, settings.spooldir, "missing"));
    EXPECT_EQ(text, "Cannot open status file for the given print queue\n");
    EXPECT_EQ(QueueStateFromStatus(false, text), QueueState::Error);
    Write("secret", "0not a status file");
    EXPECT_FALSE(ReadQueueStatus(text, settings.spooldir + "/lp", "../secret"));
}

// The name is changed in place. A name in the table stays, an unknown one becomes anyqueue if the
// table has that queue, and otherwise it stays as asked. An empty name is left empty even when
// anyqueue exists.
TEST_F(Queues, ResolveQueueName) {
    struct Case {
        std::vector<std::string> table;
        std::string asked, resolved;
    } cases[] = {
        {{"lp", "anyqueue"}, "lp", "lp"},
        {{"lp", "anyqueue"}, "lpx", "anyqueue"},
        {{"lp"}, "lpx", "lpx"},
        {{"lp", "anyqueue"}, "", ""},
        {{"lp2", "anyqueue"}, "lp", "anyqueue"}, // whole names, no prefix test here
    };
    for (const auto& c : cases) {
        QueueTable table;
        for (const auto& q : c.table)
            table.Add(q, QueueState::Online);
        std::string name = c.asked;
        ResolveQueueName(name, table);
        EXPECT_EQ(name, c.resolved) << c.asked;
    }
}

// The result is the queue's position in the table, here the order of adding, or -1 when no whole
// name matches.
TEST_F(Queues, LookupMatchesTheWholeName) {
    queues.Add("lp", QueueState::Paused);
    queues.Add("lp2", QueueState::Online);
    EXPECT_EQ(queues.FindExact("lp2"), 1);
    EXPECT_EQ(queues.FindExact("lp"), 0);
    EXPECT_EQ(queues.FindExact("l"), -1);
}

TEST_F(Queues, ScanTakesSubdirectoriesWithTheirStates) {
    Write("lp/status", "0Printer is ready");
    Write("raw/status", "1Printer is paused");
    Write(".old/status", "0Printer is ready");
    Write("nostatus/cfA001h", "x");
    Write("notes.txt", "not a queue");
    ScanQueues(queues, settings.spooldir);
    ASSERT_EQ(queues.Count(), 3);
    // Collected by name, so this test does not depend on the order in which the scan adds queues.
    std::map<std::string, QueueState> found;
    for (int i = 0; i < queues.Count(); ++i)
        found[queues.At(i).name] = queues.At(i).state;
    // The hidden directory and the plain file are left out. A directory without a status file is
    // still a queue, in the error state.
    EXPECT_EQ(found, (std::map<std::string, QueueState>{{"lp", QueueState::Online},
                                                        {"raw", QueueState::Paused},
                                                        {"nostatus", QueueState::Error}}));
}

TEST_F(Queues, ScanStopsAtTwentyQueues) {
    for (int i = 0; i < 21; ++i)
        Write("q" + std::to_string(i) + "/status", "0");
    ScanQueues(queues, settings.spooldir);
    EXPECT_EQ(queues.Count(), 20);
    // Emptied first, so that the count of 0 shows a missing spool directory adds no queue and
    // raises no error.
    queues.Clear();
    ScanQueues(queues, settings.spooldir + "/missing");
    EXPECT_EQ(queues.Count(), 0);
}

// Answers Cancel to each message and records how many were shown and the last id, so a test can
// check what the operator was told.
class CancellingMessages final : public MessageSink {
  public:
    int shown = 0;
    int lastId = 0;
    MessageAnswer Show(int id, const std::string&, MessageButtons, MessageIcon) override {
        ++shown;
        lastId = id;
        return MessageAnswer::Cancel;
    }
};

TEST_F(Queues, WithoutQueuesTheOperatorIsToldAndStartUpGoesOn) {
    CancellingMessages messages;
    int asked = 0;
    // The callback adds no queue and the answer is Cancel, so the table is still empty afterwards.
    // The function must return all the same and not ask again.
    EnsureQueueExists(queues, messages, [&] { ++asked; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(messages.shown, 1);
    EXPECT_EQ(messages.lastId, 32807);
    queues.Add("lp", QueueState::Online);
    // With one queue in the table neither the message nor the callback is used, so both counters
    // stay at 1.
    EnsureQueueExists(queues, messages, [&] { ++asked; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(messages.shown, 1);
}

TEST_F(Queues, ListingStopsAtTheCapacity) {
    // No data files are written: the listing needs only the control files.
    for (int i = 0; i < 10; ++i)
        Write("lp/cfA00" + std::to_string(i) + "h",
              "Pjoe\nNdoc\nldfA00" + std::to_string(i) + "h\n");
    std::string out = "head\n";
    // "joe\t%d\tdoc\n" is 10 bytes for one-digit numbers; room for three and a half lines
    std::size_t added = ListQueueJobs(out, 5 + 35, settings.spooldir, "lp", std::nullopt, nullptr);
    EXPECT_EQ(added, 3u * 10) << out;
    EXPECT_EQ(out.size(), 5u + 30);
}

} // namespace
} // namespace lpd::test

namespace lpd::test {
namespace {

using Order = SpoolFixture;

// Queues and jobs come in name order, so after a restart jobs of one host print in the
// order of their numbers, and the first of two prefix-matching queues is the shorter.
TEST_F(Order, QueuesJobsAndListingsAreInNameOrder) {
    // Created out of name order on purpose, as are the jobs below, because the order in which a
    // directory is iterated is unspecified.
    for (const char* q : {"lp2", "anyqueue", "lp"})
        Write(std::string(q) + "/status", "0");
    for (const char* n : {"cfA003h", "cfA001h", "cfA002h"}) {
        // Adding 3 to the pointer skips "cfA", so cfA003h gives 003h and the print line names
        // dfA003h. The document is named after the control file, which lets the slots show the
        // order of loading.
        Write(std::string("lp/") + n, std::string("Pjoe\nN") + n + "\nldfA" + (n + 3) + "\n");
        Write(std::string("lp/dfA") + (n + 3), "data");
    }
    ScanQueues(queues, settings.spooldir);
    ASSERT_EQ(queues.Count(), 3);
    EXPECT_EQ(queues.At(0).name, "anyqueue");
    EXPECT_EQ(queues.At(1).name, "lp");
    EXPECT_EQ(queues.At(2).name, "lp2");
    ReloadJobs(jobs, queues);
    ASSERT_EQ(jobs.CountJobs(), 3);
    EXPECT_EQ(jobs.Slot(0).row->document, "cfA001h");
    EXPECT_EQ(jobs.Slot(1).row->document, "cfA002h");
    EXPECT_EQ(jobs.Slot(2).row->document, "cfA003h");
    std::string out;
    ListQueueJobs(out, 2000, settings.spooldir, "lp", std::nullopt, nullptr);
    EXPECT_EQ(out, "joe\t1\tcfA001h\njoe\t2\tcfA002h\njoe\t3\tcfA003h\n");
}

} // namespace
} // namespace lpd::test
