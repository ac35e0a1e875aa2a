// Daemon commands: queue name folding and resolution, queue listings, job removal,
// and the framing of command lines and replies.
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "NetFixture.h"
#include "RecordingEvents.h"

namespace lpd::test {
namespace {

class Commands : public ServerFixture {
  protected:
    // A complete job in the queue directory and the job table, as a client leaves it.
    void Deliver(const std::string& queue, int number, const std::string& user,
                 const std::string& document) {
        Client c = Connect();
        std::string cf = ControlFile(number, "host", user, document);
        char cname[32], dname[32];
        std::snprintf(cname, sizeof cname, "cfA%03dhost", number);
        std::snprintf(dname, sizeof dname, "dfA%03dhost", number);
        ASSERT_EQ(Send(c, "\x02" + queue + "\n" + FileSubcommand(2, cf.size(), cname) + cf +
                              std::string(1, '\0') + FileSubcommand(3, 4, dname) + "data" +
                              std::string(1, '\0')),
                  std::string(5, '\0'));
        Close(c);
    }
    std::string Ask(const std::string& line, bool local = true) {
        Client c = Connect(local);
        return Send(c, line);
    }
};

TEST_F(Commands, ReceiveCommandFoldsTheQueueName) {
    AddQueue("lp");
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x02LP\n"), std::string(1, '\0'));
    EXPECT_EQ(c.connection->queueName, "lp");
    EXPECT_EQ(c.connection->state, ConnectionState::AwaitSubcommand);
}

TEST_F(Commands, UnknownQueueResolvesToAnyqueueWhenItExists) {
    AddQueue("lp");
    Client c = Connect();
    Send(c, "\x02nosuch\n");
    EXPECT_EQ(c.connection->queueName, "nosuch");
    AddQueue("anyqueue");
    Client d = Connect();
    Send(d, "\x02nosuch\n");
    EXPECT_EQ(d.connection->queueName, "anyqueue");
    Client e = Connect();
    Send(e, "\x02lp\n");
    EXPECT_EQ(e.connection->queueName, "lp");
}

TEST_F(Commands, CommandLineSplitOverTwoReadsIsHandledOnce) {
    AddQueue("lp");
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x02l"), "");
    EXPECT_EQ(Send(c, "p\n"), std::string(1, '\0'));
}

TEST_F(Commands, EmptyLinesPrintWaitingAndIllegalCommandsLeaveTheConnectionOpen) {
    settings.log_enable = 1;
    log.OpenTrafficLog();
    AddQueue("lp");
    Client c = Connect();
    EXPECT_EQ(Send(c, std::string("\n\x01lp\n", 5)), "");
    EXPECT_EQ(Send(c, std::string("\x00lp\n", 4)), "");
    EXPECT_EQ(Send(c, "\x06lp\n"), "");
    EXPECT_EQ(c.connection->state, ConnectionState::AwaitCommand);
    EXPECT_FALSE(c.transport->closedByServer);
    std::string text = LogText();
    std::size_t first = text.find("(Illegal service request)");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("(Illegal service request)", first + 1), std::string::npos);
    EXPECT_EQ(Send(c, "\x02lp\n"), std::string(1, '\0')) << "a later command still works";
}

// An HTTP or IPP client on the LPD port gets a 400 reply that says what the port speaks,
// its connection ends, and the event log names the request; lines that only look a little
// like one stay unknown daemon commands on an open connection.
TEST_F(Commands, HttpAndIppRequestsAreToldWhatThePortSpeaks) {
    lpdtest::RecordingEvents events;
    context.events.SetSink(&events);
    struct Row {
        const char* bytes;
        const char* logged; // empty: an unknown daemon command
    };
    const Row rows[] = {
        {"GET / HTTP/1.1\r\nHost: printserver\r\n\r\n", "an HTTP request (\"GET /\")"},
        {"POST /printers/lp HTTP/1.1\r\nContent-Type: application/ipp\r\n\r\n",
         "an IPP or HTTP request (\"POST /printers/lp\")"},
        {"HEAD /x HTTP/1.0\n", "an HTTP request (\"HEAD /x\")"},
        {"GET /\n", ""},
        {"GET / FTP/1.0\n", ""},
        {"get / HTTP/1.1\n", ""},
        {"Hlp\n", ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.bytes);
        events.Clear();
        Client c = Connect();
        std::string reply = Send(c, r.bytes);
        auto refused = events.Of(EventKind::RequestRefused);
        ASSERT_EQ(refused.size(), 1u) << "one line per request, not one per header";
        if (*r.logged) {
            EXPECT_EQ(reply.rfind("HTTP/1.0 400 Bad Request\r\n", 0), 0u) << reply;
            EXPECT_NE(reply.find("lpd://HOST/QUEUE"), std::string::npos) << reply;
            EXPECT_TRUE(c.transport->closedByServer);
            EXPECT_EQ(refused[0].rfind(std::string("refused a request: ") + r.logged, 0), 0u)
                << refused[0];
            EXPECT_NE(refused[0].find("rlpr"), std::string::npos) << refused[0];
        } else {
            EXPECT_EQ(reply, "");
            EXPECT_FALSE(c.transport->closedByServer);
            EXPECT_EQ(refused[0].rfind("refused a request: unknown daemon command", 0), 0u)
                << refused[0];
        }
    }
    context.events.SetSink(nullptr);
}

TEST_F(Commands, LineThatCanNeverCompleteIsRefused) {
    Client c = Connect();
    std::string acks = Send(c, std::string(RECV_CAPACITY + 100, 'a'));
    EXPECT_EQ(acks, std::string(1, '\x01'));
    EXPECT_TRUE(c.transport->closedByServer);
}

TEST_F(Commands, ListingOfAnEmptyQueueIsStatusAndHeading) {
    AddQueue("lp");
    std::string expected = "Printer is ready\nOwner\tJob\tFiles\t\n";
    EXPECT_EQ(Ask("\x03lp\n"), expected);
    EXPECT_EQ(Ask("\x04lp\n"), expected) << "the long form gives the same bytes";
}

TEST_F(Commands, ListingOfAQueueWithoutStatusFileSaysSo) {
    std::filesystem::create_directories(QueuePath("bare"));
    queues.Add("bare", QueueState::Error);
    EXPECT_EQ(Ask("\x03"
                  "bare\n"),
              "Cannot open status file for the given print queue\nOwner\tJob\tFiles\t\n");
    EXPECT_EQ(Ask("\x03../etc\n"),
              "Cannot open status file for the given print queue\nOwner\tJob\tFiles\t\n");
}

TEST_F(Commands, ListingFiltersByNumberThenByUser) {
    AddQueue("lp");
    Deliver("lp", 12, "joe", "a.txt");
    Deliver("lp", 13, "ann", "b.txt");
    Deliver("lp", 14, "joe", "c.txt");
    std::string heading = "Printer is ready\nOwner\tJob\tFiles\t\n";
    std::string all = Ask("\x03lp\n");
    for (const char* line : {"joe\t12\ta.txt\n", "ann\t13\tb.txt\n", "joe\t14\tc.txt\n"})
        EXPECT_NE(all.find(line), std::string::npos) << line;
    EXPECT_EQ(all.size(), heading.size() + 3 * 13);

    std::string filtered = Ask("\x03lp 13 joe\n");
    ASSERT_EQ(filtered.compare(0, heading.size() + 13, heading + "ann\t13\tb.txt\n"), 0)
        << filtered;
    EXPECT_EQ(filtered.size(), heading.size() + 3 * 13);
    EXPECT_EQ(Ask("\x03lp 12 joe\n").size(), heading.size() + 3 * 13)
        << "job 12 is listed twice when joe owns it";
    EXPECT_EQ(Ask("\x03lp 0\n"), heading) << "job number 0 lists nothing";
    EXPECT_EQ(Ask("\x03lp Joe\n"), heading) << "user names are case-sensitive";
}

TEST_F(Commands, ListingNeverOverrunsTheSendBuffer) {
    AddQueue("lp");
    std::string doc(150, 'd');
    for (int i = 0; i < 20; ++i) {
        std::string cf = ControlFile(100 + i, "host", "joe", doc);
        std::ofstream(QueuePath("lp") + "/cfA" + std::to_string(100 + i) + "host") << cf;
    }
    std::string reply = Ask("\x03lp\n");
    EXPECT_LE(reply.size(), std::size_t(SEND_CAPACITY));
    EXPECT_EQ(reply.back(), '\n') << "only whole job lines";
    EXPECT_GT(reply.size(), std::size_t(SEND_CAPACITY - 170)) << "as many lines as fit";
}

TEST_F(Commands, ReplyTakenInPiecesIsSentWhole) {
    AddQueue("lp");
    Client c = Connect();
    c.transport->sendLimit = 5;
    Send(c, "\x03lp\n");
    for (int i = 0; i < 20 && !c.transport->closedByServer; ++i) {
        EXPECT_TRUE(c.transport->writeArmed);
        c.transport->writeArmed = false;
        c.connection->OnWritable();
    }
    EXPECT_EQ(c.transport->sent, "Printer is ready\nOwner\tJob\tFiles\t\n");
    EXPECT_TRUE(c.transport->closedByServer);
}

TEST_F(Commands, RemoveWithoutAgentGetsNoAnswer) {
    AddQueue("lp");
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x05lp\n"), "");
    EXPECT_FALSE(c.transport->closedByServer);
}

TEST_F(Commands, RemoveWithoutNumberAsksForOne) {
    AddQueue("lp");
    EXPECT_EQ(Ask("\x05lp joe\n"), "Varnix LPD says: Please give job # to delete\n");
}

TEST_F(Commands, RemoveStopsAtTheFirstJobTheAgentDoesNotOwn) {
    AddQueue("lp");
    Deliver("lp", 12, "ann", "a.txt");
    Deliver("lp", 13, "joe", "b.txt");
    EXPECT_EQ(Ask("\x05lp joe 12 13\n"), "Varnix LPD says: Cannot remove job number 12\n");
    EXPECT_EQ(jobs.CountJobs(), 2) << "job 13 is left alone";
    EXPECT_EQ(Ask("\x05lp joe 13\n"), "Varnix LPD says: Remove job command was a success\n");
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_FALSE(Exists(QueuePath("lp") + "/cfA013host"));
    EXPECT_FALSE(Exists(QueuePath("lp") + "/dfA013host")) << "the U line's file is deleted";
    EXPECT_TRUE(Exists(QueuePath("lp") + "/cfA012host"));
}

TEST_F(Commands, RootRemovesAnyJobOnlyFromThisMachine) {
    AddQueue("lp");
    Deliver("lp", 12, "ann", "a.txt");
    Deliver("lp", 13, "joe", "b.txt");
    EXPECT_EQ(Ask("\x05lp root 12 13\n", /*local=*/false),
              "Varnix LPD says: Cannot remove job number 12\n");
    EXPECT_EQ(jobs.CountJobs(), 2);
    EXPECT_EQ(Ask("\x05lp root 12 13\n", /*local=*/true),
              "Varnix LPD says: Remove job command was a success\n");
    EXPECT_EQ(jobs.CountJobs(), 0);
    EXPECT_EQ(rows.rowCount(), 0);
}

TEST_F(Commands, RemoveJobZeroWorksLikeAnyNumber) {
    AddQueue("lp");
    Deliver("lp", 0, "joe", "a.txt");
    EXPECT_EQ(Ask("\x05lp joe 0\n"), "Varnix LPD says: Remove job command was a success\n");
}

TEST_F(Commands, RemoveOnlyMatchesJobsOfTheNamedQueue) {
    AddQueue("lp");
    AddQueue("raw");
    Deliver("raw", 12, "joe", "a.txt");
    EXPECT_EQ(Ask("\x05lp joe 12\n"), "Varnix LPD says: Cannot remove job number 12\n");
}

// Removing by user name (`lprm joe`, and `lprm -`, which sends the agent's own name):
// every job of that user in the queue goes when the agent owns it or is root on this
// machine; at the first job the agent may not remove the answer names it and the rest
// stay. Each row starts from the same jobs: lp 12 ann, 13 joe, 14 joe; raw 15 joe.
TEST_F(Commands, RemoveByUserNameTakesOnlyJobsTheAgentMayRemove) {
    AddQueue("lp");
    AddQueue("raw");
    const std::string success = "Varnix LPD says: Remove job command was a success\n";
    const std::string cannot = "Varnix LPD says: Cannot remove job number ";
    struct Row {
        const char* line;
        bool local;
        std::string answer;
        std::vector<int> leftInLp; // job numbers still in lp afterwards
    } rows[] = {
        {"\x05lp joe joe\n", true, success, {12}},
        {"\x05lp joe ann\n", true, cannot + "12\n", {12, 13, 14}},
        {"\x05lp ann joe\n", true, cannot + "13\n", {12, 13, 14}},
        {"\x05lp joe 13 ann\n", true, cannot + "12\n", {12, 14}},
        {"\x05lp joe joe ann\n", true, cannot + "12\n", {12}},
        {"\x05lp joe nosuch\n", true, success, {12, 13, 14}},
        {"\x05lp root joe\n", false, cannot + "13\n", {12, 13, 14}},
        {"\x05lp root joe ann\n", true, success, {}},
    };
    for (const Row& row : rows) {
        for (int s = 0; s < JOB_SLOTS; ++s)
            if (jobs.Slot(s).inUse) jobs.DiscardJob(s);
        Deliver("lp", 12, "ann", "a.txt");
        Deliver("lp", 13, "joe", "b.txt");
        Deliver("lp", 14, "joe", "c.txt");
        Deliver("raw", 15, "joe", "d.txt");
        EXPECT_EQ(Ask(row.line, row.local), row.answer) << row.line;
        std::vector<int> left;
        for (int n : {12, 13, 14})
            if (Exists(QueuePath("lp") + "/cfA0" + std::to_string(n) + "host")) left.push_back(n);
        EXPECT_EQ(left, row.leftInLp) << row.line;
        EXPECT_EQ(jobs.CountJobs(), int(row.leftInLp.size()) + 1) << row.line;
        EXPECT_TRUE(Exists(QueuePath("raw") + "/cfA015host")) << "another queue's job stays";
    }
}

TEST_F(Commands, MoreThanFiftyOperandsAreDroppedAndLogged) {
    settings.log_enable = 1;
    log.OpenTrafficLog();
    AddQueue("lp");
    std::string line = "\x03lp";
    for (int i = 1; i <= 51; ++i)
        line += " " + std::to_string(i);
    for (int i = 1; i <= 51; ++i)
        line += " u" + std::to_string(i);
    Ask(line + "\n");
    std::string text = LogText();
    EXPECT_NE(text.find("(Too many requests)"), std::string::npos);
    EXPECT_NE(text.find("(Too many users)"), std::string::npos);
}

TEST_F(Commands, ConnectionThatClosesWithoutAJobRunsNoStartCheck) {
    Client c = Connect();
    Close(c);
    EXPECT_EQ(startChecks, 0);
    EXPECT_EQ(jobs.CountJobs(), 0);
}

// Makes a directory read-only for this process: without root by its permissions, as root
// by a read-only bind mount in a mount namespace of the process's own (root may write
// anywhere else). False when neither can be done here.
bool MakeReadOnly(const std::string& dir) {
    if (::geteuid() != 0) return ::chmod(dir.c_str(), 0555) == 0;
    if (::unshare(CLONE_NEWNS) != 0) return false;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (::mount(dir.c_str(), dir.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return ::mount(nullptr, dir.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
}
void MakeWritable(const std::string& dir) {
    if (::geteuid() != 0)
        ::chmod(dir.c_str(), 0755);
    else
        ::umount2(dir.c_str(), MNT_DETACH);
}

TEST_F(Commands, RemoveOnAReadOnlySpoolSaysItFailedAndKeepsTheJob) {
    AddQueue("lp");
    Deliver("lp", 12, "joe", "a.txt");
    if (!MakeReadOnly(QueuePath("lp"))) GTEST_SKIP() << "cannot make a directory read-only here";
    std::string answer = Ask("\x05lp joe 12\n");
    MakeWritable(QueuePath("lp"));
    EXPECT_EQ(answer, "Varnix LPD says: Cannot remove job number 12\n");
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_EQ(rows.rowCount(), 1);
    EXPECT_TRUE(Exists(QueuePath("lp") + "/cfA012host"));
    EXPECT_EQ(Ask("\x05lp joe 12\n"), "Varnix LPD says: Remove job command was a success\n");
    EXPECT_EQ(jobs.CountJobs(), 0);
}

TEST_F(Commands, EmptyAgentOwnsNoJob) {
    AddQueue("lp");
    // A job without a P line: its owner is empty.
    Client c = Connect();
    std::string cf = "Hhost\nldfA005host\nUdfA005host\nNnobody.txt\n";
    ASSERT_EQ(Send(c, "\x02lp\n" + FileSubcommand(2, cf.size(), "cfA005host") + cf +
                          std::string(1, '\0') + FileSubcommand(3, 1, "dfA005host") + "x" +
                          std::string(1, '\0')),
              std::string(5, '\0'));
    Close(c);
    EXPECT_EQ(Ask("\x05lp  5\n"), "Varnix LPD says: Cannot remove job number 5\n");
    EXPECT_EQ(jobs.CountJobs(), 1);
    EXPECT_EQ(Ask("\x05lp root 5\n"), "Varnix LPD says: Remove job command was a success\n");
}

TEST_F(Commands, CarriageReturnBeforeTheLineFeedIsNoPartOfTheQueueName) {
    AddQueue("lp");
    Deliver("lp", 12, "joe", "a.txt");
    Deliver("lp", 13, "ann", "b.txt");
    Client c = Connect();
    EXPECT_EQ(Send(c, "\x02lp\r\n"), std::string(1, '\0'));
    EXPECT_EQ(c.connection->queueName, "lp");
    const std::string heading = "Printer is ready\nOwner\tJob\tFiles\t\n";
    EXPECT_EQ(Ask("\x03lp joe\r\n"), heading + "joe\t12\ta.txt\n");
    EXPECT_EQ(Ask("\x04lp\r\n"), Ask("\x04lp\n"));
    EXPECT_EQ(Ask("\x05lp ann 13\r\n"), "Varnix LPD says: Remove job command was a success\n");
}

TEST_F(Commands, QueuesWithNonAsciiNamesAreListedAndServed) {
    const std::string utf8 = "b\xc3\xbcro";
    AddQueue("my");
    AddQueue(utf8);
    Deliver(utf8, 14, "joe", "c.txt");
    Deliver("my", 15, "queue", "d.txt");
    const std::string heading = "Printer is ready\nOwner\tJob\tFiles\t\n";
    EXPECT_EQ(Ask("\x04" + utf8 + "\n"), heading + "joe\t14\tc.txt\n");
    EXPECT_EQ(Ask("\x03my\n"), heading + "queue\t15\td.txt\n");
    EXPECT_EQ(Ask("\x03my 15\n"), heading + "queue\t15\td.txt\n")
        << "operands after a plain name as RFC 1179 has them";
    EXPECT_EQ(Ask("\x05" + utf8 + " joe 14\n"),
              "Varnix LPD says: Remove job command was a success\n");
    EXPECT_EQ(jobs.CountJobs(), 1);
}

// A folder whose name holds a blank is no queue (RFC 1179 ends a queue name at a
// blank): a receive command naming it takes no job there, even with the folder made
// by hand.
TEST_F(Commands, AFolderWithABlankInItsNameTakesNoJob) {
    AddQueue("my queue");
    Client c = Connect();
    std::string cf = ControlFile(12, "host", "joe", "a.txt");
    EXPECT_EQ(Send(c, "\x02my queue\n" + FileSubcommand(2, cf.size(), "cfA012host")),
              std::string(1, '\0') + std::string(1, '\1'));
    EXPECT_EQ(jobs.CountJobs(), 0);
    std::vector<std::string> stored;
    for (const auto& e : std::filesystem::directory_iterator(QueuePath("my queue")))
        stored.push_back(e.path().filename());
    EXPECT_EQ(stored, std::vector<std::string>{"status"}) << "nothing stored in the folder";
}

} // namespace
} // namespace lpd::test
