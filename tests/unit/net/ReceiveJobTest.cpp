// Receiving jobs over a connection: whole sessions as byte strings, each run whole, byte
// by byte and in pieces, checked by the acknowledgements and the files left in the spool.
#include <random>

#include "NetFixture.h"

namespace lpd::test {
namespace {

// Plays complete receive-job sessions into a connection through a scripted transport, then
// compares the answer bytes, the job table and the spool directory with what is expected. Sessions
// that can be judged by their end result sit in a table, and one parameterized test replays them
// in different splits. The other tests send their bytes in steps, because they look at rows,
// connection state or the log along the way. The fixture is built anew for each test, so the first
// job is looked for in slot 0. An answer byte of 0 means accepted and 1 means refused.
struct SessionCase {
    const char* name;
    std::string input;                       // everything the client sends
    std::string acks;                        // everything the server answers
    std::map<std::string, std::string> files; // spool files of queue lp afterwards
    bool closedByServer;
};

// Names its data file as dfA123host, so a session that sends this text has to announce the data
// under that same name for the two to form one job.
const std::string CF = ControlFile(123, "host", "joe", "report.txt");
const std::string DATA = "line one\nline two\n";

// Answers add up as one for the receive-job command and two per stored file, one for its
// subcommand and one for its body with the closing zero byte: 1 + 2 + 2 = 5 for a whole job. An
// abort adds one more. A refused subcommand gives 0 then 1, after which the server closes.
std::vector<SessionCase> SessionCases() {
    using std::string;
    // Where a digit follows a code byte, the literals below are split, as in "\x02" "12\n". A hex
    // escape takes in all hex digits after it, so the joined form would be one oversized
    // character. Here the l of lp ends the escape by itself.
    string rj = string("\x02lp\n");
    // Made from a count and a character, since a string built from the literal "\0" would stop at
    // the NUL and be empty.
    string z(1, '\0');
    return {
        {"control first",
         rj + FileSubcommand(2, CF.size(), "cfA123host") + CF + z +
             FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z,
         string(5, '\0'), {{"cfA123host", CF}, {"dfA123host", DATA}}, false},
        {"data first",
         rj + FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z +
             FileSubcommand(2, CF.size(), "cfA123host") + CF + z,
         string(5, '\0'), {{"cfA123host", CF}, {"dfA123host", DATA}}, false},
        {"control file of 0 bytes takes just its zero byte",
         rj + FileSubcommand(2, 0, "cfA001host") + z + "\x01\n", string(4, '\0'),
         {}, false},
        {"terminating byte is never stored, whatever its value",
         rj + FileSubcommand(3, 4, "dfA009host") + "abcdX", string(3, '\0'),
         {{"dfA009host", "abcd"}}, false},
        {"abort deletes the last announced file",
         rj + FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z + "\x01\n",
         string(4, '\0'), {}, false},
        {"subcommand byte 4 is refused", rj + "\x04" "12 cfA1host\n", string("\0\x01", 2), {},
         true},
        {"missing name is malformed", rj + "\x02" "12\n", string("\0\x01", 2), {}, true},
        {"missing count is malformed", rj + "\x02 cfA123host\n", string("\0\x01", 2), {}, true},
        {"negative count is malformed", rj + "\x03-5 dfA123host\n", string("\0\x01", 2), {},
         true},
        {"file name with a path separator is refused",
         rj + FileSubcommand(2, 3, "cfA1../../x") + "abc" + z, string("\0\x01", 2), {}, true},
        {"subcommand line of 254 characters is refused",
         rj + "\x02" "1 cfA" + string(249, 'h') + "\n", string("\0\x01", 2), {}, true},
        {"nothing after a failure byte is handled",
         rj + "\x04\n" + FileSubcommand(2, 3, "cfA001host") + "abc" + z, string("\0\x01", 2),
         {}, true},
    };
}

// The tuple holds an index into SessionCases and a piece size for Send, where 0 means the whole
// input at once.
class ReceiveSession : public ServerFixture,
                       public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

TEST_P(ReceiveSession, AcksAndFilesDoNotDependOnHowBytesArrive) {
    const auto cases = SessionCases();
    // A reference into the local vector, which therefore has to live until the last check.
    const auto& c = cases[std::size_t(std::get<0>(GetParam()))];
    std::size_t piece = std::get<1>(GetParam());
    AddQueue("lp");
    Client client = Connect();
    std::string acks;
    // 7777 is a marker for random splitting and is not passed on as a piece size. The output of
    // mt19937 for a fixed seed is laid down by the C++ standard, so a failing split comes back on
    // the next run.
    if (piece == 7777) {
        // random pieces, reproducibly
        std::mt19937 rng(12345);
        std::size_t at = 0;
        while (at < c.input.size()) {
            // Gives 1 to 40 bytes, never 0, so the loop moves on. At the end substr cuts the piece
            // to what is left, and the overshooting position ends the loop.
            std::size_t n = 1 + rng() % 40;
            // Send returns just the bytes the server sent during that call, so they are collected
            // to compare the whole conversation. Once the server has closed, further pieces are
            // not read and add nothing.
            acks += Send(client, c.input.substr(at, n));
            at += n;
        }
    } else {
        acks = Send(client, c.input, piece);
    }
    EXPECT_EQ(acks, c.acks) << c.name;
    // The comparison is of the whole map, hidden transfer files included, so a leftover
    // .dfA123host fails a case as surely as a missing file does.
    EXPECT_EQ(SpoolFiles("lp"), c.files) << c.name;
    EXPECT_EQ(client.transport->closedByServer, c.closedByServer) << c.name;
}

// The range ends at the size of the table, so a new case is run without a change here. With 12
// cases and 3 ways of splitting, this makes 36 tests.
INSTANTIATE_TEST_SUITE_P(Sessions, ReceiveSession,
                         ::testing::Combine(::testing::Range(0, int(SessionCases().size())),
                                            ::testing::Values(std::size_t(0), std::size_t(1),
                                                              std::size_t(7777))));

using ReceiveJob = ServerFixture;

TEST_F(ReceiveJob, BothFilesOfOneJobShareOneSlotAndMakeItReady) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(3, DATA.size(), "dfA123host") + DATA +
                std::string(1, '\0'));
    ASSERT_EQ(jobs.CountJobs(), 1);
    // This pointer is used again after the second file has arrived, which works because that file
    // joins the same slot and row instead of making new ones.
    const JobRow* row = jobs.Slot(0).row;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, JobState::Idle);
    EXPECT_FALSE(jobs.IsReady(0)) << "no control file yet";
    // No receive-job command comes first, because the connection still waits for subcommands of
    // queue lp after the data file.
    Send(c, FileSubcommand(2, CF.size(), "cfA123host") + CF + std::string(1, '\0'));
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_EQ(row->document, "report.txt");
    EXPECT_EQ(row->owner, "joe");
    EXPECT_EQ(row->copiesTotal, 1);
    // The size counts the 18 bytes of the data file alone, without its closing zero byte or the
    // control file.
    EXPECT_EQ(row->size, int64_t(DATA.size()));
    EXPECT_EQ(jobs.Slot(0).controlPath, QueuePath("lp") + "/cfA123host");
    Close(c);
    EXPECT_EQ(startChecks, 1) << "a connection that delivered a job runs the start check";
}

TEST_F(ReceiveJob, ProgressFollowsTheDataFile) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(3, 10240, "dfA001host"));
    // Without the remaining bytes the file stays open. Of 10240 announced bytes 2048 have come, so
    // 8192 are left and the cell shows 2KB of 10KB.
    Send(c, std::string(2048, 'x'));
    const JobRow* row = jobs.Slot(0).row;
    EXPECT_EQ(row->state, JobState::ReceivingPrint);
    EXPECT_EQ(row->size, 10240);
    EXPECT_EQ(row->bytesLeft, 10240 - 2048);
    EXPECT_EQ(rows.CellText(*row, JobRowModel::Size), "2KB - 10KB");
}

TEST_F(ReceiveJob, QueueWithoutDirectoryIsRefusedWithAnErrorRow) {
    settings.log_enable = 1;
    log.OpenTrafficLog();
    Client c = Connect();
    // The receive-job command is still answered with 0 although no such directory exists. The
    // refusal comes with the first file subcommand, when a file would have to be created.
    std::string acks = Send(c, std::string("\x02nosuch\n") + FileSubcommand(2, 3, "cfA001host"));
    EXPECT_EQ(acks, std::string("\0\x01", 2));
    ASSERT_NE(jobs.Slot(0).row, nullptr);
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Error);
    EXPECT_NE(LogText().find("(Cannot create a file for input)"), std::string::npos);
}

TEST_F(ReceiveJob, MalformedSubcommandMakesAnErrorRowOfItsOwn) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n\x04\n"));
    ASSERT_EQ(jobs.CountJobs(), 1);
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Error);
    // The refused line names no file, so there is nothing to take a job key from.
    EXPECT_TRUE(jobs.Slot(0).jobKey.empty());
}

TEST_F(ReceiveJob, AbortShowsASeparateAbortedRowAndExpectsACommandAgain) {
    AddQueue("lp");
    Client c = Connect();
    // Four answers: the command, the data subcommand, the body and the abort itself.
    std::string acks = Send(c, std::string("\x02lp\n") + FileSubcommand(3, 3, "dfA005host") +
                                   "abc" + std::string(1, '\0') + "\x01\n");
    EXPECT_EQ(acks, std::string(4, '\0'));
    ASSERT_EQ(jobs.CountJobs(), 2);
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Idle) << "the job's own row keeps its state";
    EXPECT_EQ(jobs.Slot(1).row->state, JobState::Aborted);
    // After the abort the client has to send a new receive-job command before it can announce
    // another file.
    EXPECT_EQ(c.connection->state, ConnectionState::AwaitCommand);
    EXPECT_FALSE(Exists(QueuePath("lp") + "/dfA005host"));
}

TEST_F(ReceiveJob, SecondFileForASlotWithAnOpenFileIsRefused) {
    AddQueue("lp");
    Client a = Connect();
    // Only 7 of the 100 bytes are sent, which keeps the data file open while the second client
    // tries the same job.
    Send(a, std::string("\x02lp\n") + FileSubcommand(3, 100, "dfA007host") + "partial");
    settings.log_enable = 1;
    log.OpenTrafficLog();
    Client b = Connect();
    // cfA007host and dfA007host belong to one job and so to one slot, which takes one open file at
    // a time, even from another connection.
    std::string acks = Send(b, std::string("\x02lp\n") + FileSubcommand(2, 5, "cfA007host"));
    EXPECT_EQ(acks, std::string("\0\x01", 2));
    EXPECT_NE(LogText().find("(Already an open file for input)"), std::string::npos);
}

TEST_F(ReceiveJob, RetryAfterAConnectionCutInTheMiddleOfAFileSucceeds) {
    AddQueue("lp");
    Client a = Connect();
    // The control file is complete, but the data file is cut after 4 of its 18 bytes.
    Send(a, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                std::string(1, '\0') + FileSubcommand(3, DATA.size(), "dfA123host") + "line");
    Close(a);
    EXPECT_FALSE(jobs.Slot(0).spoolFile) << "the cut transfer's file is closed";
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::ReceivingPrint);
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp") + "/dfA123host"))
        << "a partial file never stands under the job's name";
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp") + "/.dfA123host"))
        << "the cut transfer's bytes are dropped";

    Client b = Connect();
    std::string acks = Send(b, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") +
                                   CF + std::string(1, '\0') +
                                   FileSubcommand(3, DATA.size(), "dfA123host") + DATA +
                                   std::string(1, '\0'));
    EXPECT_EQ(acks, std::string(5, '\0'));
    // The retry found the slot of the cut job by its name, so there is still one job.
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA123host"), DATA);
}

TEST_F(ReceiveJob, DataFileOfCountZeroRunsUntilTheClientCloses) {
    AddQueue("lp");
    Client c = Connect();
    std::string acks = Send(c, std::string("\x02lp\n") + FileSubcommand(3, 0, "dfA001host"));
    EXPECT_EQ(acks, std::string(2, '\0'));
    EXPECT_EQ(rows.CellText(*jobs.Slot(0).row, JobRowModel::Size), "  -  ");
    // The explicit length of 7 keeps the NUL in the middle. With count 0 there is no announced
    // end, so zero bytes are data and the final size is 7 + 1 = 8.
    Send(c, std::string("abc\0def", 7));
    Send(c, std::string(1, '\0'));
    Close(c);
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host"), std::string("abc\0def\0", 8))
        << "every byte the client sent is in the file";
    EXPECT_EQ(jobs.Slot(0).dataReceived, 1);
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Idle);
    EXPECT_EQ(jobs.Slot(0).row->size, 8);
}

TEST_F(ReceiveJob, CountZeroWithALoneZeroByteCompletesAsAnEmptyFile) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(3, 0, "dfA001host"));
    std::string acks = Send(c, std::string(1, '\0'));
    EXPECT_EQ(acks, "") << "not acknowledged before the client has had time to send more";
    // Called directly, so the test needs neither an event loop nor a real delay.
    c.connection->CompleteEmptyDataFile(); // what the short wait's timer does
    EXPECT_EQ(c.transport->sent, std::string(3, '\0'));
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host"), "");
    EXPECT_EQ(jobs.Slot(0).dataReceived, 1);
    EXPECT_EQ(c.connection->state, ConnectionState::AwaitSubcommand);
    // The job goes on normally afterwards.
    std::string cf = ControlFile(1, "host", "joe", "empty");
    acks = Send(c, FileSubcommand(2, cf.size(), "cfA001host") + cf + std::string(1, '\0'));
    EXPECT_EQ(acks, std::string(2, '\0'));
    EXPECT_TRUE(jobs.IsReady(0));
}

TEST_F(ReceiveJob, CountZeroWithMoreThanTheZeroByteKeepsEveryByte) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(3, 0, "dfA001host"));
    Send(c, std::string(1, '\0'));
    Send(c, "xyz");
    c.connection->CompleteEmptyDataFile(); // a stale timer does nothing now
    Close(c);
    // The leading zero byte looked like the end of an empty file until more bytes followed. From
    // then on it counts as the first byte of the data.
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host"), std::string("\0xyz", 4));
}

TEST_F(ReceiveJob, ClientClosingAfterAllAnnouncedBytesWithoutZeroByteCompletesTheFile) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                std::string(1, '\0') + FileSubcommand(3, DATA.size(), "dfA123host") + DATA);
    Close(c);
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA123host"), DATA);
    EXPECT_TRUE(jobs.IsReady(0));
}

TEST_F(ReceiveJob, CountsBeyondTwoGigabytesAreKeptWhole) {
    AddQueue("lp");
    Client c = Connect();
    std::string acks = Send(c, std::string("\x02lp\n") + "\x03" "3000000000 dfA001host\n");
    EXPECT_EQ(acks, std::string(2, '\0'));
    // The count is above 2147483647, the largest signed 32-bit value, so it would be damaged if
    // any step kept it in an int. The closing zero byte is not part of the number.
    EXPECT_EQ(c.connection->bytesRemaining, 3000000000LL);
    Send(c, std::string(1000, 'x'));
    EXPECT_EQ(jobs.Slot(0).row->bytesLeft, 3000000000LL - 1000);
    EXPECT_EQ(rows.CellText(*jobs.Slot(0).row, JobRowModel::Size), "  -  ");
}

TEST_F(ReceiveJob, WriteFailureAnswersOneAndMarksTheRow) {
    AddQueue("lp");
    // The data file arrives under its hidden name: a link to a device that is always full.
    std::filesystem::create_symlink("/dev/full", QueuePath("lp") + "/.dfA001host");
    Client c = Connect();
    std::string acks = Send(c, std::string("\x02lp\n") + FileSubcommand(3, 5, "dfA001host") +
                                   "hello" + std::string(1, '\0'));
    // The link opens without trouble, so the subcommand still gets 0. The error shows when the
    // five bytes are written, and the body is answered with 1.
    EXPECT_EQ(acks, std::string("\0\0\x01", 3));
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Error);
    EXPECT_FALSE(jobs.Slot(0).spoolFile);
}

TEST_F(ReceiveJob, FiftyFirstJobIsRefusedAndLeavesNoTrace) {
    AddQueue("lp");
    // Each connection stores one data file and no control file, which is enough to hold a slot.
    // The names run from dfA000host upwards, so no two share a job.
    for (int i = 0; i < JOB_SLOTS; ++i) {
        Client c = Connect();
        char name[32];
        std::snprintf(name, sizeof name, "dfA%03dhost", i);
        ASSERT_EQ(Send(c, std::string("\x02lp\n") + FileSubcommand(3, 1, name) + "x" +
                              std::string(1, '\0')),
                  std::string(3, '\0'));
    }
    auto before = SpoolFiles("lp");
    Client c = Connect();
    std::string acks = Send(c, std::string("\x02lp\n") + FileSubcommand(2, 3, "cfA999host"));
    EXPECT_EQ(acks, std::string("\0\x01", 2));
    EXPECT_EQ(jobs.CountJobs(), JOB_SLOTS);
    EXPECT_EQ(rows.rowCount(), JobRowModel::MAX_ROWS);
    EXPECT_EQ(SpoolFiles("lp"), before);
    // A file of a job already in the table is still accepted.
    Client d = Connect();
    // Job 007 was stored by the loop above, so its control file needs no new slot even though the
    // table is full.
    acks = Send(d, std::string("\x02lp\n") + FileSubcommand(2, 3, "cfA007host") + "abc" +
                       std::string(1, '\0'));
    EXPECT_EQ(acks, std::string(3, '\0'));
}

TEST_F(ReceiveJob, SeveralJobsOnOneConnectionEachFindTheirSlot) {
    AddQueue("lp");
    Client c = Connect();
    std::string session = "\x02lp\n";
    for (int n : {10, 11}) {
        std::string cf = ControlFile(n, "host", "ann", "doc" + std::to_string(n));
        char cname[32], dname[32];
        std::snprintf(cname, sizeof cname, "cfA%03dhost", n);
        std::snprintf(dname, sizeof dname, "dfA%03dhost", n);
        session += FileSubcommand(2, cf.size(), cname) + cf + std::string(1, '\0') +
                   FileSubcommand(3, 2, dname) + "ok" + std::string(1, '\0');
    }
    // One answer for the command and two for each of the four files: 1 + 4 * 2 = 9.
    EXPECT_EQ(Send(c, session), std::string(9, '\0'));
    EXPECT_EQ(jobs.CountJobs(), 2);
    EXPECT_EQ(jobs.Slot(0).row->document, "doc10");
    EXPECT_EQ(jobs.Slot(1).row->document, "doc11");
}

} // namespace
} // namespace lpd::test
