// Receiving jobs over a connection: whole sessions as byte strings, each run whole, byte
// by byte and in pieces, checked by the acknowledgements and the files left in the spool.
#include <functional>
#include <random>

#include "NetFixture.h"

namespace lpd::test {
namespace {

// Checks how a connection receives print jobs, by playing client bytes into it through a scripted
// transport and reading back the answers, the job table, the log and the spool directory. A table
// of whole sessions is replayed in several splits by one parameterized test, while the other tests
// stop between steps to look at rows or to cut, remove or abort a job. A recurring demand is that
// a job that fails or stays incomplete gives back its slot, its row and its files. The fixture is
// new for each test, so slots fill from 0.
struct SessionCase {
    const char* name;
    std::string input;                        // everything the client sends
    std::string acks;                         // everything the server answers
    std::map<std::string, std::string> files; // spool files of queue lp afterwards
    bool closedByServer;
};

// The text refers to dfA123host as its data file, so the tests that send it announce the data
// under that name. A different number would make two separate jobs, neither of them ready.
const std::string CF = ControlFile(123, "host", "joe", "report.txt");
// Holds 18 bytes and no zero byte, so the byte that ends a body cannot be mistaken for part of the
// data.
const std::string DATA = "line one\nline two\n";

// A whole job is answered with five zero bytes: one for the command and two per file. A refused
// subcommand gives 0 then 1, and a body refused at its end gives 0, 0, 1, as with "abcdX", where X
// stands in the place of the zero byte. The count 9223372036854775807 is the largest signed 64-bit
// value, so adding the one closing byte to it would overflow. The long line has "1 cfA" and 249
// letters, 5 + 249 = 254 characters without its code byte and newline.
std::vector<SessionCase> SessionCases() {
    using std::string;
    // The command code 2 followed by the queue name. In the cases below, a code byte followed by a
    // digit stands in a literal of its own, because a hex escape would otherwise swallow the
    // digits after it.
    string rj = string("\x02lp\n");
    // One zero byte, built by count because a string made from the literal "\0" would be empty.
    // For the same reason the expected answers that contain zeros are given with their length.
    string z(1, '\0');
    return {
        {"control first",
         rj + FileSubcommand(2, CF.size(), "cfA123host") + CF + z +
             FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z,
         string(5, '\0'),
         {{"cfA123host", CF}, {"dfA123host", DATA}},
         false},
        {"data first",
         rj + FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z +
             FileSubcommand(2, CF.size(), "cfA123host") + CF + z,
         string(5, '\0'),
         {{"cfA123host", CF}, {"dfA123host", DATA}},
         false},
        {"control file of 0 bytes takes just its zero byte",
         rj + FileSubcommand(2, 0, "cfA001host") + z + "\x01\n",
         string(4, '\0'),
         {},
         false},
        {"a body not ended by the zero byte is refused and not kept",
         rj + FileSubcommand(3, 4, "dfA009host") + "abcdX",
         string("\0\0\x01", 3),
         {},
         true},
        {"a count whose zero byte would overflow is refused (control file)",
         rj +
             "\x02"
             "9223372036854775807 cfA001h\n" +
             "x",
         string("\0\x01", 2),
         {},
         true},
        {"a count whose zero byte would overflow is refused (data file)",
         rj +
             "\x03"
             "9223372036854775807 dfA001h\n" +
             "x",
         string("\0\x01", 2),
         {},
         true},
        {"a count beyond 64 bits is refused",
         rj + "\x03"
              "99999999999999999999 dfA001h\n",
         string("\0\x01", 2),
         {},
         true},
        {"a queue's own file name is refused",
         rj + FileSubcommand(3, 3, "config") + "abc" + z,
         string("\0\x01", 2),
         {},
         true},
        {"the abort removes the whole job",
         rj + FileSubcommand(2, CF.size(), "cfA123host") + CF + z +
             FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z + "\x01\n",
         string(6, '\0'),
         {},
         false},
        {"abort removes the file announced",
         rj + FileSubcommand(3, DATA.size(), "dfA123host") + DATA + z + "\x01\n",
         string(4, '\0'),
         {},
         false},
        {"subcommand byte 4 is refused",
         rj + "\x04"
              "12 cfA1host\n",
         string("\0\x01", 2),
         {},
         true},
        {"missing name is malformed",
         rj + "\x02"
              "12\n",
         string("\0\x01", 2),
         {},
         true},
        {"missing count is malformed", rj + "\x02 cfA123host\n", string("\0\x01", 2), {}, true},
        {"negative count is malformed", rj + "\x03-5 dfA123host\n", string("\0\x01", 2), {}, true},
        {"file name with a path separator is refused",
         rj + FileSubcommand(2, 3, "cfA1../../x") + "abc" + z,
         string("\0\x01", 2),
         {},
         true},
        {"subcommand line of 254 characters is refused",
         rj +
             "\x02"
             "1 cfA" +
             string(249, 'h') + "\n",
         string("\0\x01", 2),
         {},
         true},
        {"a control file announced above the size limit is refused before it is stored",
         rj + FileSubcommand(2, std::size_t(CONTROL_FILE_MAX) + 1, "cfA001host") + "Hhost\n",
         string("\0\x01", 2),
         {},
         true},
        {"nothing after a failure byte is handled",
         rj + "\x04\n" + FileSubcommand(2, 3, "cfA001host") + "abc" + z,
         string("\0\x01", 2),
         {},
         true},
    };
}

// The first parameter picks a case by its index in SessionCases, the second says how its input is
// split.
class ReceiveSession : public ServerFixture,
                       public ::testing::WithParamInterface<std::tuple<int, std::size_t>> {};

TEST_P(ReceiveSession, AcksAndFilesDoNotDependOnHowBytesArrive) {
    const auto cases = SessionCases();
    // Refers into the vector above, so that vector must stay in scope until the checks are done.
    const auto& c = cases[std::size_t(std::get<0>(GetParam()))];
    std::size_t piece = std::get<1>(GetParam());
    AddQueue("lp");
    Client client = Connect();
    std::string acks;
    // The value 7777 selects random splitting and never reaches Send as a size. The fixed seed
    // gives the same sequence with any standard library, so a failure can be repeated.
    if (piece == 7777) {
        // random pieces, reproducibly
        std::mt19937 rng(12345);
        std::size_t at = 0;
        while (at < c.input.size()) {
            // Between 1 and 40 bytes. A zero would leave the loop standing still, and a piece
            // reaching past the end is shortened by substr.
            std::size_t n = 1 + rng() % 40;
            // Each call returns only the answers given during it. After the server closes, Send
            // still queues the remaining pieces but no longer lets the connection read them, so
            // the sum ends with the failure byte.
            acks += Send(client, c.input.substr(at, n));
            at += n;
        }
    } else {
        acks = Send(client, c.input, piece);
    }
    EXPECT_EQ(acks, c.acks) << c.name;
    // Hidden files are in the map too, so this also proves that a refused or aborted transfer left
    // nothing under its temporary name.
    EXPECT_EQ(SpoolFiles("lp"), c.files) << c.name;
    EXPECT_EQ(client.transport->closedByServer, c.closedByServer) << c.name;
}

// The upper bound comes from the table itself, so added cases are picked up here. The 18 cases in
// 3 splits give 54 tests.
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
    // Kept across the second Send on purpose: the checks on document and owner below hold only if
    // the control file fills in this same row.
    const JobRow* row = jobs.Slot(0).row;
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->state, JobState::Idle);
    EXPECT_FALSE(jobs.IsReady(0)) << "no control file yet";
    // Sent without a new receive-job command, since the connection goes on taking subcommands for
    // lp after a stored file.
    Send(c, FileSubcommand(2, CF.size(), "cfA123host") + CF + std::string(1, '\0'));
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_EQ(row->document, "report.txt");
    EXPECT_EQ(row->owner, "joe");
    EXPECT_EQ(row->copiesTotal, 1);
    // Just the 18 data bytes count, not the control file and not the closing zero byte.
    EXPECT_EQ(row->size, int64_t(DATA.size()));
    EXPECT_EQ(jobs.Slot(0).controlPath, QueuePath("lp") + "/cfA123host");
    Close(c);
    EXPECT_EQ(startChecks, 1) << "a connection that delivered a job runs the start check";
}

TEST_F(ReceiveJob, TheRowTakesWhatTheStoredControlFileSaysAndItsTime) {
    // Parsed from the bytes received, as a listing reads the file afterwards.
    AddQueue("lp");
    // Asking for 3 copies writes the line that starts with l three times, and that repetition is
    // what the row must show as copiesTotal 3.
    const std::string cf = ControlFile(7, "host", "kim", "notes.txt", 3);
    Client c = Connect();
    ASSERT_EQ(Send(c, std::string("\x02lp\n") + FileSubcommand(2, cf.size(), "cfA007host") + cf +
                          std::string(1, '\0')),
              std::string(3, '\0'));
    const JobRecord& rec = jobs.Slot(0);
    ASSERT_NE(rec.row, nullptr);
    ASSERT_NE(rec.control, nullptr);
    ControlFileInfo read;
    // Reads the stored file back from disk as an independent reference. The row and the record
    // were filled from the bytes in memory, so times and print files must agree with what this
    // gives.
    ASSERT_TRUE(ParseControlFile(rec.controlPath, read));
    EXPECT_EQ(rec.row->document, "notes.txt");
    EXPECT_EQ(rec.row->owner, "kim");
    EXPECT_EQ(rec.row->copiesTotal, 3);
    EXPECT_EQ(rec.row->startTime, read.controlTime);
    EXPECT_EQ(rec.control->controlTime, read.controlTime);
    EXPECT_EQ(rec.control->printFiles, read.printFiles);
    EXPECT_TRUE(rec.storedControlText.empty()) << "the bytes are let go once parsed";
}

TEST_F(ReceiveJob, StartCheckSeesWhatTheControlFileSays) {
    // The row takes the control file's contents after the acknowledgement; every start
    // check must come later, whether the client closes at once or the acknowledgement
    // cannot be sent.
    struct Case {
        const char* name;
        bool sendFails;
    };
    AddQueue("lp");
    // The jobs of both rounds stay in the table, so the first is expected in slot 0 and the second
    // in slot 1.
    int slot = 0;
    // -1 means no start check has run yet, and -2 means one ran while the slot had no row. The two
    // failures can thus be told apart.
    int seenCopies = -1;
    std::string seenOwner;
    // Replaces the counting callback of the fixture. It captures local variables by reference, so
    // both connections have to be closed before the test body ends.
    context.startCheck = [&] { // what the first start check finds
        // Later checks are ignored, because a later one could see a finished row and hide that the
        // first came too early.
        if (seenCopies != -1) return;
        const JobRow* row = jobs.Slot(slot).row;
        seenCopies = row ? row->copiesTotal : -2;
        seenOwner = row ? row->owner : "";
    };
    for (const Case& k : {Case{"the client closes right after its last file", false},
                          Case{"the last acknowledgement cannot be sent", true}}) {
        // Gives A100host and then A101host, matching the numbers 100 and 101 passed to
        // ControlFile, so that both files fall to one job.
        const std::string key = "A10" + std::to_string(slot) + "host";
        const std::string cf = ControlFile(100 + slot, "host", "joe", "report.txt", 2);
        seenCopies = -1;
        seenOwner.clear();
        Client c = Connect();
        // The data file first: the job is complete with its control file.
        Send(c, std::string("\x02lp\n") + FileSubcommand(3, DATA.size(), "df" + key) + DATA +
                    std::string(1, '\0'));
        // Set after the data file has been acknowledged, so in the second round the sends that
        // fail are those for the control file.
        c.transport->sendError = k.sendFails ? EPIPE : 0;
        // Put straight into the transport instead of through Send, so that the close is already
        // waiting behind the last bytes when the connection first reads them.
        c.transport->inbound = FileSubcommand(2, cf.size(), "cf" + key) + cf + std::string(1, '\0');
        c.transport->peerClosed = true;
        // Several reads may be needed before the close is seen. The limit of 10 turns a connection
        // that never closes into a failed check instead of a hanging test.
        for (int i = 0; i < 10 && !c.connection->IsClosed(); ++i)
            c.connection->OnReadable();
        EXPECT_TRUE(c.connection->IsClosed()) << k.name;
        EXPECT_EQ(seenCopies, 2) << k.name;
        EXPECT_EQ(seenOwner, "joe") << k.name;
        EXPECT_TRUE(jobs.IsReady(slot)) << k.name;
        ++slot;
    }
}

TEST_F(ReceiveJob, ProgressFollowsTheDataFile) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(3, 10240, "dfA001host"));
    // Leaves the file open with 10240 - 2048 = 8192 bytes to come. The cell shows what has arrived
    // before the total, 2KB of 10KB.
    Send(c, std::string(2048, 'x'));
    const JobRow* row = jobs.Slot(0).row;
    EXPECT_EQ(row->state, JobState::ReceivingPrint);
    EXPECT_EQ(row->size, 10240);
    EXPECT_EQ(row->bytesLeft, 10240 - 2048);
    EXPECT_EQ(rows.CellText(*row, JobRowModel::Size), "2KB - 10KB");
}

TEST_F(ReceiveJob, QueueWithoutDirectoryIsRefusedAndLeavesNoRow) {
    settings.log_enable = 1;
    log.OpenTrafficLog();
    Client c = Connect();
    // The first answer is still 0, because the command alone does not fail. The missing directory
    // is met when the control file would have to be created.
    std::string acks = Send(c, std::string("\x02nosuch\n") + FileSubcommand(2, 3, "cfA001host"));
    EXPECT_EQ(acks, std::string("\0\x01", 2));
    // The refusal is visible only in the answer and the log, so a client naming unknown queues
    // cannot use up the table.
    EXPECT_EQ(jobs.CountJobs(), 0);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_NE(LogText().find("(Cannot create a file for input)"), std::string::npos);
}

TEST_F(ReceiveJob, RefusedStepsTakeNoRowAndSayWhyInTheLog) {
    settings.log_enable = 1;
    log.OpenTrafficLog();
    AddQueue("lp");
    // Pairs a subcommand line with the text the log must hold. The three texts differ, so one
    // found in the growing log cannot come from an earlier round.
    const std::pair<std::string, const char*> refused[] = {
        {"\x04\n", "(Illegal service request (subcommand))"},
        {"\x02"
         "12\n",
         "(Malformed count or name in a receive command)"},
        {"\x03"
         "5 status\n",
         "(Not a job file name in a receive command)"},
    };
    for (const auto& [line, text] : refused) {
        Client c = Connect();
        EXPECT_EQ(Send(c, "\x02lp\n" + line), std::string("\0\x01", 2)) << line;
        EXPECT_NE(LogText().find(text), std::string::npos) << text;
    }
    EXPECT_EQ(jobs.CountJobs(), 0);
    EXPECT_EQ(rows.rowCount(), 0);
}

TEST_F(ReceiveJob, AControlFileOfTheSizeLimitIsTakenAndOneByteMoreIsNot) {
    settings.log_enable = 1;
    log.OpenTrafficLog();
    AddQueue("lp");
    std::string cf = ControlFile(1, "host", "joe", "big.txt");
    // Pads the text with one more J line. The 2 taken off stand for the J and the newline: the 53
    // bytes from ControlFile plus 1 + (limit - 55) + 1 come to exactly the limit.
    cf += "J" + std::string(std::size_t(CONTROL_FILE_MAX) - cf.size() - 2, 'x') + "\n";
    ASSERT_EQ(cf.size(), std::size_t(CONTROL_FILE_MAX));
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x02lp\n" + FileSubcommand(2, cf.size(), "cfA001host") + cf +
                          std::string(1, '\0')),
              std::string(3, '\0'));
    EXPECT_EQ(SpoolFiles("lp"), (std::map<std::string, std::string>{{"cfA001host", cf}}));
    EXPECT_EQ(jobs.Slot(0).row->owner, "joe");

    Client d = Connect();
    // No body is sent, because the announced size alone must bring the refusal, before anything is
    // stored.
    EXPECT_EQ(Send(d, "\x02lp\n" + FileSubcommand(2, cf.size() + 1, "cfA002host")),
              std::string("\0\x01", 2));
    EXPECT_TRUE(d.transport->closedByServer);
    EXPECT_NE(LogText().find("(Control file too large)"), std::string::npos);
    EXPECT_EQ(SpoolFiles("lp").count("cfA002host"), 0u);
    EXPECT_EQ(jobs.CountJobs(), 1) << "the refused file takes no slot";
}

TEST_F(ReceiveJob, AbortRemovesEveryFileOfTheJobAndItsRow) {
    AddQueue("lp");
    Client c = Connect();
    std::string acks =
        Send(c, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                    std::string(1, '\0') + FileSubcommand(3, 3, "dfA123host") + "abc" +
                    std::string(1, '\0'));
    ASSERT_EQ(acks, std::string(5, '\0'));
    ASSERT_TRUE(jobs.IsReady(0));
    // Both files were already acknowledged and the job was ready. The abort still takes them back,
    // since this connection delivered them.
    EXPECT_EQ(Send(c, "\x01\n"), std::string(1, '\0'));
    EXPECT_EQ(jobs.CountJobs(), 0) << "nothing is left to print";
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(SpoolFiles("lp"), (std::map<std::string, std::string>{}));
    // The connection stays open after an abort, but the next job has to begin with a receive-job
    // command again.
    EXPECT_EQ(c.connection->state, ConnectionState::AwaitCommand);
}

TEST_F(ReceiveJob, AbortOfARetryLeavesTheCompleteJobAsItWas) {
    AddQueue("lp");
    Client a = Connect();
    ASSERT_EQ(Send(a, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                          std::string(1, '\0') + FileSubcommand(3, DATA.size(), "dfA123host") +
                          DATA + std::string(1, '\0')),
              std::string(5, '\0'));
    Close(a);
    // The stored files of the complete job, against which the spool is compared after both the cut
    // retry and the aborted one.
    auto before = SpoolFiles("lp");
    Client b = Connect();
    // Two of three announced bytes. They must stay apart from the stored dfA123host, or the cut
    // would damage a job that was already whole.
    EXPECT_EQ(Send(b, std::string("\x02lp\n") + FileSubcommand(3, 3, "dfA123host") + "xy"),
              std::string(2, '\0'));
    Close(b); // the retry is cut off
    EXPECT_EQ(SpoolFiles("lp"), before);
    EXPECT_TRUE(jobs.IsReady(0)) << "the complete job is ready as before";
    Client c = Connect();
    // This retry completes its control file before it aborts, so there are four answers: command,
    // subcommand, body and abort.
    EXPECT_EQ(Send(c, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                          std::string(1, '\0') + "\x01\n"),
              std::string(4, '\0'));
    Close(c);
    EXPECT_EQ(SpoolFiles("lp"), before) << "the abort concerns only what this connection added";
    EXPECT_TRUE(jobs.IsReady(0));
    // Once printed, a cut retry does not make it print again.
    jobs.Slot(0).row->state = JobState::Completed;
    Client d = Connect();
    // Cuts off a control file after its first byte. The row must stay Completed, since going back
    // to a waiting state would let the same job print twice.
    Send(d, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + "H");
    Close(d);
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Completed);
}

TEST_F(ReceiveJob, SecondFileForASlotWithAnOpenFileIsRefused) {
    AddQueue("lp");
    Client a = Connect();
    // Sends 7 of 100 bytes and keeps the connection open, so the job has a file under way when the
    // next client comes.
    Send(a, std::string("\x02lp\n") + FileSubcommand(3, 100, "dfA007host") + "partial");
    settings.log_enable = 1;
    log.OpenTrafficLog();
    Client b = Connect();
    // The control file has another name but the same job, 007host, and a slot takes only one
    // incoming file at a time.
    std::string acks = Send(b, std::string("\x02lp\n") + FileSubcommand(2, 5, "cfA007host"));
    EXPECT_EQ(acks, std::string("\0\x01", 2));
    EXPECT_NE(LogText().find("(Already an open file for input)"), std::string::npos);
}

TEST_F(ReceiveJob, RetryAfterAConnectionCutInTheMiddleOfAFileSucceeds) {
    AddQueue("lp");
    Client a = Connect();
    // The control file arrives whole and is acknowledged, then the data file stops after 4 of 18
    // bytes.
    Send(a, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                std::string(1, '\0') + FileSubcommand(3, DATA.size(), "dfA123host") + "line");
    Close(a);
    EXPECT_EQ(jobs.CountJobs(), 0) << "the incomplete job gives its slot back";
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp") + "/cfA123host"))
        << "with the control file of the job that never became whole";
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp") + "/dfA123host"))
        << "a partial file never stands under the job's name";
    EXPECT_FALSE(std::filesystem::exists(QueuePath("lp") + "/.dfA123host"))
        << "the cut transfer's bytes are dropped";

    Client b = Connect();
    std::string acks =
        Send(b, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                    std::string(1, '\0') + FileSubcommand(3, DATA.size(), "dfA123host") + DATA +
                    std::string(1, '\0'));
    EXPECT_EQ(acks, std::string(5, '\0'));
    // The retry starts from an empty table, so one job here means that nothing of the first
    // attempt was left beside it.
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA123host"), DATA);
}

TEST_F(ReceiveJob, DataFileOfCountZeroRunsUntilTheClientCloses) {
    AddQueue("lp");
    Client c = Connect();
    const std::string cf = ControlFile(1, "host", "joe", "stream");
    std::string acks =
        Send(c, std::string("\x02lp\n") + FileSubcommand(2, cf.size(), "cfA001host") + cf +
                    std::string(1, '\0') + FileSubcommand(3, 0, "dfA001host"));
    EXPECT_EQ(acks, std::string(4, '\0'));
    // With count 0 the client announces no length, so the end of the connection is the end of the
    // file. The size cell can show no figures until then.
    EXPECT_TRUE(c.connection->untilClose);
    EXPECT_EQ(rows.CellText(*jobs.Slot(0).row, JobRowModel::Size), "  -  ");
    Send(c, std::string("abc\0def", 7));
    // Usually a zero byte ends a body, but without a count it cannot be told from data and has to
    // be stored. That gives 7 + 1 = 8 bytes.
    Send(c, std::string(1, '\0'));
    Close(c);
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host"), std::string("abc\0def\0", 8))
        << "every byte the client sent is in the file";
    EXPECT_EQ(jobs.Slot(0).dataReceived, 1);
    EXPECT_EQ(jobs.Slot(0).row->state, JobState::Idle);
    EXPECT_EQ(jobs.Slot(0).row->size, 8);
    EXPECT_TRUE(jobs.IsReady(0));
}

// Windows' LPR port without byte counting announces a made-up count and closes after
// the real data. A count above MAX_TRUSTED_COUNT that the close cuts short leaves the
// bytes that came (every one, zero bytes too) as a complete file; a count up to the
// limit, or a reset connection, is a transfer cut short and leaves nothing.
TEST_F(ReceiveJob, LargeCountCutShortByTheClientsCloseKeepsWhatCame) {
    std::string tenKb;
    // The factor 131 is odd, so 256 steps in a row give 256 different values: 7, 138, 13 and so
    // on. The 10240 bytes hold that full set 40 times.
    for (int i = 0; i < 10 * 1024; ++i)
        tenKb += char((i * 131 + 7) & 0xFF); // every byte value, NULs included
    // Describes one announced count and what really comes. With reset the connection ends by an
    // error instead of an orderly close, and kept tells whether a complete file is expected.
    struct Row {
        const char* what;
        int64_t count;
        std::string data;
        bool reset;
        bool kept;
    };
    const Row rows[] = {
        {"4,000,000,000 announced, 10 KB sent", 4000000000LL, tenKb, false, true},
        {"just above the limit", MAX_TRUSTED_COUNT + 1, "abc", false, true},
        {"the until-close size as a count", LENGTH_UNTIL_CLOSE, std::string("abc\0def\0", 8), false,
         true},
        {"nothing sent", 4000000000LL, "", false, true},
        {"a count at the limit is taken at its word", MAX_TRUSTED_COUNT, "abc", false, false},
        {"a reset is no close", 4000000000LL, tenKb, true, false},
    };
    AddQueue("lp");
    // Grows over all rows and piece sizes, so the sessions use the names 101 to 116 and none can
    // find files of an earlier one.
    int number = 0;
    for (const Row& r : rows) {
        for (std::size_t piece : {std::size_t(0), std::size_t(1), std::size_t(1000)}) {
            SCOPED_TRACE(std::string(r.what) + ", pieces of " + std::to_string(piece));
            // Leaves out the two 10 KB rows for this split, so 6 * 3 - 2 = 16 sessions run.
            if (piece == 1 && r.data.size() > 100) continue; // byte by byte: small rows only
            ++number;
            const std::string cfName = "cfA" + std::to_string(100 + number) + "host";
            const std::string dfName = "dfA" + std::to_string(100 + number) + "host";
            // Set back for each session, because the check below wants exactly one start check
            // from this connection.
            startChecks = 0;
            Client c = Connect();
            const std::string cf = ControlFile(100 + number, "host", "joe", "windows");
            std::string acks = Send(c, "\x02lp\n" + FileSubcommand(2, cf.size(), cfName) + cf +
                                           std::string(1, '\0') + "\x03" + std::to_string(r.count) +
                                           " " + dfName + "\n");
            EXPECT_EQ(acks, std::string(4, '\0'));
            EXPECT_FALSE(c.connection->untilClose) << "a real count, not count 0";
            // For the row with no data this does nothing, and the close follows right after the
            // acknowledged subcommand.
            Send(c, r.data, piece);
            if (r.reset)
                c.connection->OnClose(ECONNRESET);
            else
                Close(c);
            // The four zeros are for the command, the control file's two steps and the data
            // subcommand. The client has gone by the time the data file is settled, so even a kept
            // file is not acknowledged.
            EXPECT_EQ(c.transport->sent, std::string(4, '\0')) << "no more answers";
            EXPECT_EQ(startChecks, 1);
            if (r.kept) {
                EXPECT_EQ(SpoolFiles("lp"),
                          (std::map<std::string, std::string>{{cfName, cf}, {dfName, r.data}}));
                ASSERT_EQ(jobs.CountJobs(), 1);
                const int slot = 0; // the lowest free slot
                EXPECT_TRUE(jobs.IsReady(slot));
                EXPECT_EQ(jobs.Slot(slot).row->size, int64_t(r.data.size()));
                // The row must drop the announced count for the real one. Otherwise it would show
                // nearly 4,000,000,000 bytes still to come for a finished file.
                EXPECT_EQ(jobs.Slot(slot).row->bytesLeft, 0);
                // Empties the table and the spool again, since the next session expects its own
                // files alone and its job in slot 0.
                jobs.DiscardJob(slot);
            } else {
                EXPECT_EQ(jobs.CountJobs(), 0);
                EXPECT_EQ(SpoolFiles("lp"), (std::map<std::string, std::string>{}));
            }
        }
    }
}

TEST_F(ReceiveJob, HonestLargeCountEndsAtItsZeroByteAndTheSessionGoesOn) {
    // A real count above the limit: the file ends after its count and zero byte, and the
    // next subcommand is read as one, not as file data.
    AddQueue("lp");
    Client c = Connect();
    // Three bytes over the limit, which puts the count in the range where an early close would
    // also be accepted as the end.
    const int64_t count = MAX_TRUSTED_COUNT + 3;
    const std::string body(std::size_t(count), 'b');
    const std::string cf = ControlFile(1, "host", "joe", "big");
    std::string acks = Send(c, "\x02lp\n" + FileSubcommand(3, std::size_t(count), "dfA001host"));
    // Pieces of 1 MiB keep the waiting input short. The transport removes what was read from the
    // front of its string, which moves all the bytes behind it on every read.
    acks += Send(c,
                 body + std::string(1, '\0') + FileSubcommand(2, cf.size(), "cfA001host") + cf +
                     std::string(1, '\0'),
                 1 << 20);
    EXPECT_EQ(acks, std::string(5, '\0'));
    Close(c);
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host").size(), std::size_t(count));
    // The control file came directly after the zero byte of the data. An exact match shows that
    // none of it was taken for data and none was lost.
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/cfA001host"), cf);
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_EQ(jobs.Slot(0).row->size, count);
}

TEST_F(ReceiveJob, CountZeroWithALoneZeroByteCompletesAsAnEmptyFile) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(3, 0, "dfA001host"));
    std::string acks = Send(c, std::string(1, '\0'));
    EXPECT_EQ(acks, "") << "not acknowledged before the client has had time to send more";
    // Runs the step without an event loop or a real wait, which keeps the test quick and its order
    // fixed.
    c.connection->CompleteEmptyDataFile(); // what the short wait's timer does
    // The third zero is the late answer for the empty file, after those for the command and the
    // subcommand.
    EXPECT_EQ(c.transport->sent, std::string(3, '\0'));
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host"), "");
    EXPECT_EQ(jobs.Slot(0).dataReceived, 1);
    EXPECT_EQ(c.connection->state, ConnectionState::AwaitSubcommand);
    // The job goes on normally afterwards.
    std::string cf = ControlFile(1, "host", "joe", "empty");
    // Two answers, for this subcommand and its body, show that the empty file left the connection
    // in step with the client.
    acks = Send(c, FileSubcommand(2, cf.size(), "cfA001host") + cf + std::string(1, '\0'));
    EXPECT_EQ(acks, std::string(2, '\0'));
    EXPECT_TRUE(jobs.IsReady(0));
}

TEST_F(ReceiveJob, CountZeroWithMoreThanTheZeroByteKeepsEveryByte) {
    AddQueue("lp");
    Client c = Connect();
    const std::string cf = ControlFile(1, "host", "joe", "stream");
    Send(c, std::string("\x02lp\n") + FileSubcommand(2, cf.size(), "cfA001host") + cf +
                std::string(1, '\0') + FileSubcommand(3, 0, "dfA001host"));
    Send(c, std::string(1, '\0'));
    Send(c, "xyz");
    // The bytes after the zero have already shown that the file is not empty. Completing it here
    // would lose them and answer in the middle of the data.
    c.connection->CompleteEmptyDataFile(); // a stale timer does nothing now
    Close(c);
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA001host"), std::string("\0xyz", 4));
}

TEST_F(ReceiveJob, ClientClosingAfterAllAnnouncedBytesWithoutZeroByteCompletesTheFile) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, std::string("\x02lp\n") + FileSubcommand(2, CF.size(), "cfA123host") + CF +
                std::string(1, '\0') + FileSubcommand(3, DATA.size(), "dfA123host") + DATA);
    // All 18 announced bytes are there and only the closing zero byte is missing. An orderly close
    // at this point counts as the end of the body.
    Close(c);
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA123host"), DATA);
    EXPECT_TRUE(jobs.IsReady(0));
}

TEST_F(ReceiveJob, CountsBeyondTwoGigabytesAreKeptWhole) {
    AddQueue("lp");
    Client c = Connect();
    std::string acks = Send(c, std::string("\x02lp\n") + "\x03"
                                                         "3000000000 dfA001host\n");
    EXPECT_EQ(acks, std::string(2, '\0'));
    // Too large for a signed 32-bit number, whose limit is 2147483647, so this shows that parsing
    // and counting down both work in 64 bits.
    EXPECT_EQ(c.connection->bytesRemaining, 3000000000LL);
    Send(c, std::string(1000, 'x'));
    EXPECT_EQ(jobs.Slot(0).row->bytesLeft, 3000000000LL - 1000);
    EXPECT_EQ(rows.CellText(*jobs.Slot(0).row, JobRowModel::Size), "  -  ");
}

TEST_F(ReceiveJob, ReadsOfTheLargestCountStayWithinTheFileBuffer) {
    AddQueue("lp");
    Client c = Connect();
    std::string acks = Send(c, std::string("\x02lp\n") + "\x03" + std::to_string(MAX_FILE_COUNT) +
                                   " dfA001host\n");
    EXPECT_EQ(acks, std::string(2, '\0'));
    Send(c, std::string(600 * 1024, 'x'));
    // The 614400 bytes must be counted down exactly from the largest count, without any wrap in
    // the arithmetic.
    EXPECT_EQ(c.connection->bytesRemaining, MAX_FILE_COUNT - 600 * 1024);
    // The transport records the largest capacity passed to it. That must follow the size of the
    // shared buffer, not the huge number of bytes still due.
    EXPECT_LE(c.transport->largestRead, context.fileBuffer.size());
}

TEST_F(ReceiveJob, WriteFailureAnswersOneAndGivesTheSlotBack) {
    AddQueue("lp");
    // The data file arrives under its hidden name: a link to a device that is always full.
    std::filesystem::create_symlink("/dev/full", QueuePath("lp") + "/.dfA001host");
    Client c = Connect();
    const std::string cf = ControlFile(1, "host", "joe", "full");
    std::string acks =
        Send(c, std::string("\x02lp\n") + FileSubcommand(2, cf.size(), "cfA001host") + cf +
                    std::string(1, '\0') + FileSubcommand(3, 5, "dfA001host") + "hello" +
                    std::string(1, '\0'));
    // Opening the link works, so four zeros come first: the command, the control file's two steps
    // and the data subcommand. Writing to the full device fails, which turns the last answer into
    // 1.
    EXPECT_EQ(acks, std::string("\0\0\0\0\x01", 5));
    EXPECT_EQ(jobs.CountJobs(), 0);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(SpoolFiles("lp"), (std::map<std::string, std::string>{}))
        << "the control file of the failed job goes too";
}

TEST_F(ReceiveJob, FiftyFirstJobIsRefusedAndLeavesNoTrace) {
    AddQueue("lp");
    // Fills the table with one data file per connection. The connections are left open, because
    // closing one would take its incomplete job out of the table again.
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
    // The refused job must not leave even an empty or hidden cfA999host behind.
    EXPECT_EQ(SpoolFiles("lp"), before);
    // A file of a job already in the table is still accepted.
    Client d = Connect();
    // Slot and row for job 007 already exist from the loop, so a full table does not stand in its
    // way.
    acks = Send(d, std::string("\x02lp\n") + FileSubcommand(2, 3, "cfA007host") + "abc" +
                       std::string(1, '\0'));
    EXPECT_EQ(acks, std::string(3, '\0'));
}

TEST_F(ReceiveJob, AQueueFolderReplacedWhileTheServerRunsTakesTheNextJobInTheNewFolder) {
    // The server keeps its queue folders open between jobs; the folder under the name at
    // each file is the one written, however the old one went.
    namespace fs = std::filesystem;
    // The replace function gets the path of the queue folder and a second path where it may put
    // the old folder.
    struct Case {
        const char* name;
        std::function<void(const std::string& lp, const std::string& aside)> replace;
        bool taken; // false: the name is no folder now, and the job is refused
    };
    const std::vector<Case> cases = {
        {"removed and made again",
         [](const std::string& lp, const std::string&) {
             fs::remove_all(lp);
             fs::create_directory(lp);
         },
         true},
        {"renamed away and made again",
         [](const std::string& lp, const std::string& aside) {
             fs::rename(lp, aside);
             fs::create_directory(lp);
         },
         true},
        {"renamed away and a link to it put in its place",
         [](const std::string& lp, const std::string& aside) {
             fs::rename(lp, aside);
             fs::create_directory_symlink(aside, lp);
         },
         false},
        {"removed", [](const std::string& lp, const std::string&) { fs::remove_all(lp); }, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string lp = QueuePath("lp"), aside = QueuePath("aside");
        // A link left by the third case is removed here as a link, since remove_all does not
        // follow it. The folder it pointed to is then removed through its own path.
        fs::remove_all(lp);
        fs::remove(lp);
        fs::remove_all(aside);
        AddQueue("lp");
        const std::string cf1 = ControlFile(1, "host", "ann", "one");
        Client first = Connect();
        // Makes the server use the folder once before it is replaced. Without this job there would
        // be no old folder for the server to hold on to.
        ASSERT_EQ(Send(first, std::string("\x02lp\n") +
                                  FileSubcommand(2, cf1.size(), "cfA001host") + cf1 +
                                  std::string(1, '\0') + FileSubcommand(3, 2, "dfA001host") + "ok" +
                                  std::string(1, '\0')),
                  std::string(5, '\0'));
        Close(first);
        k.replace(lp, aside);
        const std::string cf2 = ControlFile(2, "host", "ann", "two");
        Client second = Connect();
        const std::string acks =
            Send(second, std::string("\x02lp\n") + FileSubcommand(2, cf2.size(), "cfA002host") +
                             cf2 + std::string(1, '\0') + FileSubcommand(3, 2, "dfA002host") +
                             "ok" + std::string(1, '\0'));
        Close(second);
        if (k.taken) {
            EXPECT_EQ(acks, std::string(5, '\0'));
            EXPECT_EQ(ReadFile(lp + "/cfA002host"), cf2);
            EXPECT_EQ(ReadFile(lp + "/dfA002host"), "ok");
        } else {
            // A plain folder is required, so a link is refused like a missing one, even though it
            // leads to a real folder. The rest of the input is no longer read.
            EXPECT_EQ(acks, std::string("\0\x01", 2));
        }
        // Only the two renaming cases leave a folder here. Neither the final nor the hidden name
        // may appear in it, which would mean the server wrote through its old handle.
        if (fs::is_directory(aside)) {
            EXPECT_FALSE(Exists(aside + "/cfA002host")) << "written into the old folder";
            EXPECT_FALSE(Exists(aside + "/.cfA002host"));
        }
        // Clears whatever the case left in the table, so that its jobs do not meet the same names
        // in the next round.
        for (int slot = 0; slot < JOB_SLOTS; ++slot)
            if (jobs.Slot(slot).inUse) jobs.AbandonJob(slot);
    }
}

TEST_F(ReceiveJob, AFileArrivingWhileItsFolderIsReplacedIsStoredWhereItWasBegun) {
    // Another job reaches the new folder meanwhile, and the old one is let go of: the file
    // under way keeps its folder open until it is stored.
    namespace fs = std::filesystem;
    AddQueue("lp");
    const std::string lp = QueuePath("lp"), aside = QueuePath("aside");
    const std::string cf1 = ControlFile(1, "host", "ann", "one");
    Client first = Connect();
    // Stops after "Hhos", in the middle of the first line, so the file is open under its hidden
    // name when the folder is moved.
    ASSERT_EQ(Send(first, std::string("\x02lp\n") + FileSubcommand(2, cf1.size(), "cfA001host") +
                              cf1.substr(0, 4)),
              std::string(2, '\0'));
    fs::rename(lp, aside);
    fs::create_directory(lp);
    const std::string cf2 = ControlFile(2, "host", "ann", "two");
    Client second = Connect();
    // This job makes the server switch to the new folder while the first file still depends on the
    // old one.
    EXPECT_EQ(Send(second, std::string("\x02lp\n") + FileSubcommand(2, cf2.size(), "cfA002host") +
                               cf2 + std::string(1, '\0')),
              std::string(3, '\0'));
    // The remaining text and the zero byte finish the file. Its rename to the final name has to
    // happen in the folder it was opened in, wherever that folder is now.
    EXPECT_EQ(Send(first, cf1.substr(4) + std::string(1, '\0')), std::string(1, '\0'));
    EXPECT_EQ(ReadFile(aside + "/cfA001host"), cf1);
    EXPECT_EQ(ReadFile(lp + "/cfA002host"), cf2);
    EXPECT_FALSE(Exists(lp + "/cfA001host"));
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
    // Nine zeros: one for the single command and two for each of the four files.
    EXPECT_EQ(Send(c, session), std::string(9, '\0'));
    EXPECT_EQ(jobs.CountJobs(), 2);
    EXPECT_EQ(jobs.Slot(0).row->document, "doc10");
    EXPECT_EQ(jobs.Slot(1).row->document, "doc11");
}

// Sessions that fail or end without a complete job, each kind many times over: every one
// gives its slot back, so the table never fills, and a normal job still goes in.
struct HostileCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and get all
    // they need from the number.
    std::string (*session)(int number); // what the client sends for job `number`
    // Says who ends the session. For ServerCloses a failure byte is expected as the last answer,
    // for ClientCloses the test closes, and for IdleTimeOut it calls the idle handler itself.
    enum End { ServerCloses, ClientCloses, IdleTimeOut } end;
    bool diskFull = false; // the data file's hidden name is a link to /dev/full
};

// Pads the number to three digits, so "dfA" and 7 give dfA007host, the form ControlFile also
// writes into its text.
std::string Name(const char* prefix, int number) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%03dhost", prefix, number);
    return name;
}
std::string Cf(int number) {
    return ControlFile(number, "host", "joe", "doc");
}
// A complete control file with its announcement and closing zero byte, which should bring two zero
// answers. Sessions that start with it fail only at the data file, when the job already holds a
// slot and a stored file.
std::string CfSent(int number) {
    return FileSubcommand(2, Cf(number).size(), Name("cfA", number)) + Cf(number) +
           std::string(1, '\0');
}

// The first four fail before a file is accepted, the others after a slot was taken. Five rounds of
// these 12 kinds make 60 sessions.
const HostileCase HOSTILE[] = {
    {"overflowing count",
     [](int) {
         return std::string("\x02lp\n\x02"
                            "9223372036854775807 cfA001h\nx");
     },
     HostileCase::ServerCloses},
    {"malformed operands", [](int) { return std::string("\x02lp\n\x03 dfA001host\n"); },
     HostileCase::ServerCloses},
    {"illegal subcommand", [](int) { return std::string("\x02lp\n\x07\n"); },
     HostileCase::ServerCloses},
    {"refused name",
     [](int) {
         return std::string("\x02lp\n\x03"
                            "3 status\nabc");
     },
     HostileCase::ServerCloses},
    {"control file cut off",
     [](int n) { return "\x02lp\n" + FileSubcommand(2, 500, Name("cfA", n)) + "Hhost\n"; },
     HostileCase::ClientCloses},
    {"data file whose control file never comes",
     [](int n) {
         return "\x02lp\n" + FileSubcommand(3, 3, Name("dfA", n)) + "abc" + std::string(1, '\0');
     },
     HostileCase::ClientCloses},
    {"data file cut off",
     [](int n) { return "\x02lp\n" + CfSent(n) + FileSubcommand(3, 100, Name("dfA", n)) + "abc"; },
     HostileCase::ClientCloses},
    {"the largest trusted count cut off",
     [](int n) {
         return "\x02lp\n" + CfSent(n) + FileSubcommand(3, MAX_TRUSTED_COUNT, Name("dfA", n)) + "x";
     },
     HostileCase::ClientCloses},
    {"body not ended by the zero byte",
     [](int n) { return "\x02lp\n" + CfSent(n) + FileSubcommand(3, 3, Name("dfA", n)) + "abcd"; },
     HostileCase::ServerCloses},
    {"silent client",
     [](int n) { return "\x02lp\n" + CfSent(n) + FileSubcommand(3, 100, Name("dfA", n)); },
     HostileCase::IdleTimeOut},
    {"silent client of a count-0 file",
     [](int n) { return "\x02lp\n" + CfSent(n) + FileSubcommand(3, 0, Name("dfA", n)) + "abc"; },
     HostileCase::IdleTimeOut},
    {"disk full",
     [](int n) {
         return "\x02lp\n" + CfSent(n) + FileSubcommand(3, 3, Name("dfA", n)) + "abc" +
                std::string(1, '\0');
     },
     HostileCase::ServerCloses, true},
};

TEST_F(ReceiveJob, FailedAndUnfinishedSessionsGiveTheirSlotsBack) {
    AddQueue("lp");
    // Runs up to 160, a new number for each session, so none can pass or fail because of files
    // with the same name from an earlier one.
    int number = 100;
    int sessions = 0;
    for (int round = 0; round < 5; ++round) {
        for (const HostileCase& h : HOSTILE) {
            ++number;
            // The link has to exist before the subcommand is sent, because the data is written
            // under the hidden name with the leading dot.
            if (h.diskFull)
                std::filesystem::create_symlink("/dev/full",
                                                QueuePath("lp") + "/." + Name("dfA", number));
            Client c = Connect();
            std::string acks = Send(c, h.session(number));
            if (h.end == HostileCase::ServerCloses) {
                EXPECT_EQ(acks.back(), '\x01') << h.name;
                EXPECT_TRUE(c.connection->IsClosed()) << h.name;
            } else if (h.end == HostileCase::ClientCloses) {
                Close(c);
            } else {
                c.connection->OnIdleTimeout(); // what the idle timer does
                EXPECT_TRUE(c.transport->closedByServer) << h.name;
            }
            ++sessions;
            // Checked after each session and not only at the end, so a slot that is kept is
            // reported with the kind of session that kept it.
            EXPECT_EQ(jobs.CountJobs(), 0) << h.name;
        }
    }
    ASSERT_GE(sessions, 50);
    EXPECT_EQ(rows.rowCount(), 0);
    EXPECT_EQ(SpoolFiles("lp"), (std::map<std::string, std::string>{}));
    Client c = Connect();
    // An ordinary job at the end shows that the table still works after all the failures, not
    // merely that it looks empty.
    EXPECT_EQ(Send(c, "\x02lp\n" + CfSent(1) + FileSubcommand(3, DATA.size(), Name("dfA", 1)) +
                          DATA + std::string(1, '\0')),
              std::string(5, '\0'));
    EXPECT_TRUE(jobs.IsReady(0));
}

TEST_F(ReceiveJob, JobRemovedWhileArrivingTakesNoMoreBytes) {
    AddQueue("lp");
    Client a = Connect();
    // Leaves the data file open at 5 of 100 bytes, with slot 0 in use by this connection.
    ASSERT_EQ(Send(a, "\x02lp\n" + CfSent(123) + FileSubcommand(3, 100, "dfA123host") + "first"),
              std::string(4, '\0'));
    Client remover = Connect();
    // Code 5 asks to remove jobs: the queue, the user joe, who owns the job by its control file,
    // and the job number.
    EXPECT_EQ(Send(remover, "\x05lp joe 123\n"),
              "Varnix LPD says: Remove job command was a success\n");
    EXPECT_EQ(jobs.CountJobs(), 0);
    // Another client gets the freed slot and is in the middle of its data file.
    Client b = Connect();
    ASSERT_EQ(Send(b, "\x02lp\n" + CfSent(124) + FileSubcommand(3, 6, "dfA124host") + "sec"),
              std::string(4, '\0'));
    // The test has a point only if the new job really sits in the slot the first client was using,
    // hence the assertion.
    ASSERT_EQ(jobs.Slot(0).jobKey, "124host");
    // Exactly the 95 missing bytes and the zero byte, so to the client its file looks complete.
    // The answer must still be 1, and no A may reach the other client's file.
    EXPECT_EQ(Send(a, std::string(95, 'A') + std::string(1, '\0')), std::string(1, '\x01'));
    EXPECT_TRUE(a.connection->IsClosed());
    EXPECT_EQ(Send(b, "ond" + std::string(1, '\0')), std::string(1, '\0'));
    // Made up of "sec" and "ond" from one client, sent on both sides of the other client's late
    // bytes.
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/dfA124host"), "second");
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_FALSE(Exists(QueuePath("lp") + "/dfA123host"));
}

TEST_F(ReceiveJob, JobRemovedBetweenItsFilesTakesNoMoreFiles) {
    AddQueue("lp");
    Client a = Connect();
    ASSERT_EQ(Send(a, "\x02lp\n" + CfSent(123)), std::string(3, '\0'));
    Client remover = Connect();
    EXPECT_EQ(Send(remover, "\x05lp joe 123\n"),
              "Varnix LPD says: Remove job command was a success\n");
    // No file is open at the moment of removal, so the connection must remember that its job is
    // gone. Otherwise this subcommand would start a new job with data and no control file.
    EXPECT_EQ(Send(a, FileSubcommand(3, 3, "dfA123host")), std::string(1, '\x01'));
    EXPECT_EQ(jobs.CountJobs(), 0);
}

TEST_F(ReceiveJob, SameJobNumberInTwoQueuesIsTwoJobs) {
    AddQueue("hold");
    AddQueue("hold2");
    // One queue name is the beginning of the other, so a match on only part of the name would show
    // up as well.
    for (const char* queue : {"hold", "hold2"}) {
        Client c = Connect();
        // The text carries the queue name, so files that ended up in the wrong folder would be
        // noticed.
        std::string body = std::string("data for ") + queue;
        EXPECT_EQ(Send(c, std::string("\x02") + queue + "\n" + CfSent(1) +
                              FileSubcommand(3, body.size(), "dfA001host") + body +
                              std::string(1, '\0')),
                  std::string(5, '\0'))
            << queue;
        Close(c);
    }
    EXPECT_EQ(jobs.CountJobs(), 2);
    EXPECT_EQ(ReadFile(QueuePath("hold") + "/dfA001host"), "data for hold");
    EXPECT_EQ(ReadFile(QueuePath("hold2") + "/dfA001host"), "data for hold2");
    EXPECT_EQ(jobs.Slot(1).queueName, "hold2");
    EXPECT_TRUE(jobs.IsReady(0));
    EXPECT_TRUE(jobs.IsReady(1));
}

// Names a client may give its files: RFC 1179's, as real clients send them, and nothing
// that could be one of the spool's own files.
struct NameCase {
    // The code of the subcommand, 2 for a control file and 3 for a data file. Whether a name is
    // accepted depends on both: dfA123host is right with 3 and refused with 2.
    char code;
    const char* name;
    bool accepted;
};

TEST_F(ReceiveJob, OnlyJobFileNamesAreAccepted) {
    AddQueue("lp");
    const NameCase cases[] = {
        {2, "cfA123host", true},
        {3, "dfA123host", true},
        {2, "cfA042localhost", true},        // CUPS: number and up to 15 bytes of the host
        {3, "dfB001pc-7.example.org", true}, // second data file, dotted host
        {3, "dfa001HOST", true},
        {2, "cfA123456host", true}, // six-digit numbers
        {3, "config", false},
        {3, "status", false},
        {2, "cfA123host\x01", false},
        {3, ".dfA123host", false},
        {3, "cfA123host", false}, // a control file sent as data
        {2, "dfA123host", false},
        {3, "dfAabchost", false},
        {3, "dfA123", false},
        {3, "xfA123host", false},
        {3, "df1123host", false},
    };
    for (const NameCase& n : cases) {
        // A connection for each name, because a refusal closes the one it came on.
        Client c = Connect();
        std::string acks = Send(c, std::string("\x02lp\n") + FileSubcommand(n.code, 3, n.name) +
                                       "abc" + std::string(1, '\0'));
        // An accepted name is followed through to its stored body, giving three zeros. A refused
        // one stops at the subcommand, before any of the three body bytes can be written.
        EXPECT_EQ(acks, n.accepted ? std::string(3, '\0') : std::string("\0\x01", 2)) << n.name;
        Close(c);
    }
    // The status file must still hold the text AddQueue wrote. Had the name been let through,
    // "abc" would stand there instead.
    EXPECT_EQ(ReadFile(QueuePath("lp") + "/status"), "0Printer is ready");
    EXPECT_FALSE(Exists(QueuePath("lp") + "/config"));
}

} // namespace
} // namespace lpd::test
